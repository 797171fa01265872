// The image as the engine sees it between reading and writing.
#ifndef DENSA_IMAGE_RECORD_H_
#define DENSA_IMAGE_RECORD_H_

#include <png.h>

#include <string>

// Views into the reading structure's info record (valid until it is destroyed).
struct dnsa_image {
  png_uint_32 width, height;
  int bit_depth, color_type, interlace_type, compression_type, filter_type;
  png_bytepp row_pointers;
  png_colorp palette;
  int num_palette;
  png_bytep trans_alpha;
  int num_trans;
  png_color_16p trans_color;
  png_color_16p background;
  png_uint_16p hist;
  png_color_8p sig_bit;
  png_unknown_chunkp unknowns;
  int num_unknowns;
};

void dnsa_image_clear(dnsa_image* image);
void dnsa_image_load(dnsa_image* image, png_structp png, png_infop info);
// "WxH pixels, 3x8 bits/pixel, RGB, interlaced" (WITH_SIZE) or "3x8 bits/pixel, RGB".
std::string dnsa_image_line(const dnsa_image& image, bool with_size);

#endif  // DENSA_IMAGE_RECORD_H_

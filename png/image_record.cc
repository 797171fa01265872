/*
 * Collects what libpng holds about an image into one flat record and describes it as text.
 * dnsa_image_load copies pointers, not data, and turns absent optional chunks into null pointers.
 * dnsa_image_line then works from the record alone, so the record must be loaded first.
 */
#include "png/image_record.h"

#include <cstdio>
#include <cstring>

void dnsa_image_clear(dnsa_image* image) { std::memset(image, 0, sizeof(*image)); }

void dnsa_image_load(dnsa_image* image, png_structp png, png_infop info) {
  dnsa_image_clear(image);
  if (png_get_IHDR(png, info, &image->width, &image->height, &image->bit_depth,
                   &image->color_type, &image->interlace_type, &image->compression_type,
                   &image->filter_type) == 0) {
    // With no header the optional fields keep the null and zero values set by the clear.
    return;
  }
  image->row_pointers = png_get_rows(png, info);
  png_get_PLTE(png, info, &image->palette, &image->num_palette);
  if (png_get_tRNS(png, info, &image->trans_alpha, &image->num_trans, &image->trans_color) == 0) {
    image->trans_alpha = nullptr;
    image->num_trans = 0;
    image->trans_color = nullptr;
  } else if (image->color_type == PNG_COLOR_TYPE_PALETTE) {
    // Only the form of transparency that fits the colour type is kept: alpha entries for a
    // palette, a single colour otherwise. A non-null trans_color therefore means one transparent
    // colour, which dnsa_image_line relies on.
    image->trans_color = nullptr;
  } else {
    image->trans_alpha = nullptr;
  }
  if (png_get_bKGD(png, info, &image->background) == 0) image->background = nullptr;
  if (png_get_hIST(png, info, &image->hist) == 0) image->hist = nullptr;
  if (png_get_sBIT(png, info, &image->sig_bit) == 0) image->sig_bit = nullptr;
  image->num_unknowns = png_get_unknown_chunks(png, info, &image->unknowns);
}

std::string dnsa_image_line(const dnsa_image& image, bool with_size) {
  char text[128];
  std::string line;
  if (with_size) {
    std::snprintf(text, sizeof(text), "%lux%lu pixels, ", static_cast<unsigned long>(image.width),
                  static_cast<unsigned long>(image.height));
    line += text;
  }
  const int ct = image.color_type;
  // Palette and grayscale images count as one channel and print no "Nx" prefix; 8-bit RGBA gives
  // "4x8 bits/pixel".
  const int channels = ct == PNG_COLOR_TYPE_RGB ? 3 : ct == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : ct == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
  if (channels == 1) {
    if (image.bit_depth == 1) {
      std::snprintf(text, sizeof(text), "1 bit/pixel");
    } else {
      std::snprintf(text, sizeof(text), "%d bits/pixel", image.bit_depth);
    }
  } else {
    std::snprintf(text, sizeof(text), "%dx%d bits/pixel", channels, image.bit_depth);
  }
  line += text;
  line += ", ";
  // A 4-bit palette image with 10 colours, one transparent, reads "4 bits/pixel, 10 colors (1
  // transparent) in palette".
  if (ct == PNG_COLOR_TYPE_PALETTE) {
    if (image.num_palette == 1) {
      line += "1 color";
    } else {
      std::snprintf(text, sizeof(text), "%d colors", image.num_palette);
      line += text;
    }
    if (image.num_trans > 0) {
      std::snprintf(text, sizeof(text), " (%d transparent)", image.num_trans);
      line += text;
    }
    line += " in palette";
  } else {
    line += (ct & PNG_COLOR_MASK_COLOR) ? "RGB" : "grayscale";
    if (ct & PNG_COLOR_MASK_ALPHA) {
      line += "+alpha";
    } else if (image.trans_color != nullptr) {
      line += "+transparency";
    }
  }
  if (with_size && image.interlace_type != PNG_INTERLACE_NONE) line += ", interlaced";
  return line;
}

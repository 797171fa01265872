// Images of other formats (BMP, GIF, PNM, TIFF) read into a PNG info record.
#ifndef DENSA_FOREIGN_IMPORT_H_
#define DENSA_FOREIGN_IMPORT_H_

#include <png.h>

#include <cstddef>
#include <cstdio>

// HEAD holds the first bytes of STREAM (up to 128), which is positioned at the
// start of the file. Returns the number of images read (> 0) with *SHORT_NAME
// set, or 0 when no foreign format matches. Decoding errors are raised as PNG
// library errors on PNG.
int dnsa_foreign_read(png_structp png, png_infop info, FILE* stream, const unsigned char* head,
                      size_t head_size, const char** short_name);

#endif  // DENSA_FOREIGN_IMPORT_H_

#include <cstdio>

#include "imageio/image_dec.h"

// TIFF sources are recognised but not decoded.
int ReadTIFF(const uint8_t* const, size_t, WebPPicture* const, int,
             Metadata* const) {
  std::fprintf(stderr,
               "TIFF support not compiled. Please install the libtiff "
               "development package before building.\n");
  return 0;
}

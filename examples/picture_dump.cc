/*
 * Stacks the planes of a picture into one grayscale image and stops at the first failed write. A
 * 5x3 picture gives lines of 6 bytes: 3 for Y, 2 for U and V, and 3 more with transparency.
 */
#include "examples/picture_dump.h"

#include <cstdio>

static int WriteRow(FILE* f, const uint8_t* row, int width, int padded) {
  if (std::fwrite(row, static_cast<size_t>(width), 1, f) != 1) return 0;
  return !padded || std::fputc(0, f) != EOF;
}

int DumpPicture(const WebPPicture* const picture, const char* PGM_name) {
  const int width = picture->width;
  const int height = picture->height;
  const int uv_width = (width + 1) / 2;
  const int uv_height = (height + 1) / 2;
  // Rounding up to even makes a U row and a V row fill one line: width 5 gives 3 + 3 = 6.
  const int stride = (width + 1) & ~1;
  const int has_alpha = (picture->a != nullptr) &&
                        WebPPictureHasTransparency(picture);
  const int alpha_height = has_alpha ? height : 0;
  const int odd = width & 1;
  FILE* const f = std::fopen(PGM_name, "wb");
  if (f == nullptr) return 0;
  int ok = std::fprintf(f, "P5\n%d %d\n255\n", stride,
                        height + uv_height + alpha_height) > 0;
  for (int y = 0; ok && y < height; ++y) {
    ok = WriteRow(f, picture->y + y * picture->y_stride, width, odd);
  }
  for (int y = 0; ok && y < uv_height; ++y) {
    ok = WriteRow(f, picture->u + y * picture->uv_stride, uv_width, 0) &&
         WriteRow(f, picture->v + y * picture->uv_stride, uv_width, 0);
  }
  for (int y = 0; ok && y < alpha_height; ++y) {
    ok = WriteRow(f, picture->a + y * picture->a_stride, width, odd);
  }
  // Closing flushes buffered data, so a write error may first show here.
  if (std::fclose(f) != 0) ok = 0;
  return ok;
}

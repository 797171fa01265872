/*
 * Derives output dimensions and source row counts for the rescaler with integer arithmetic alone.
 */
#include "src/utils/rescaler_utils.h"

#include <climits>

int WebPRescalerGetScaledDimensions(int src_width, int src_height,
                                    int* const scaled_width,
                                    int* const scaled_height) {
  if (scaled_width == nullptr || scaled_height == nullptr ||
      src_width <= 0 || src_height <= 0) {
    return 0;
  }
  int64_t width = *scaled_width;
  int64_t height = *scaled_height;
  if (width == 0) {
    // Rounds to nearest in 64 bits, which hold the product: a 3x2 source at height 3 gives (9 + 1)
    // / 2 = 5. Two zero requests stay zero and are refused below.
    width = (static_cast<int64_t>(src_width) * height + src_height / 2) /
            src_height;
  }
  if (height == 0) {
    height = (static_cast<int64_t>(src_height) * width + src_width / 2) /
             src_width;
  }
  if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
    return 0;
  }
  *scaled_width = static_cast<int>(width);
  *scaled_height = static_cast<int>(height);
  return 1;
}

int WebPRescaleNeededLines(const WebPRescaler* const wrk, int max_num_lines) {
  // Division rounding up: y_accum 5 with y_sub 4 gives 8 / 4 = 2 rows.
  const int num_lines = (wrk->y_accum + wrk->y_sub - 1) / wrk->y_sub;
  return (num_lines > max_num_lines) ? max_num_lines : num_lines;
}


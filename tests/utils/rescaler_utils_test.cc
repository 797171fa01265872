/*
 * Checks how a requested size is completed from the source's proportions, and which requests are
 * refused.
 */
#include "src/utils/rescaler_utils.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

TEST(ScaledDimensionsTest, Cases) {
  const struct {
    int sw, sh, w, h;
    int ok, ow, oh;
  } kCases[] = {
      {1000, 500, 0, 100, 1, 200, 100},
      {1000, 500, 300, 0, 1, 300, 150},
      {1000, 500, 40, 30, 1, 40, 30},
      {1000, 500, 0, 0, 0, 0, 0},
      {1000, 500, -5, 10, 0, -5, 10},
      {1000, 500, 0, -5, 0, 0, -5},
      {3, 1000, 0, 1, 0, 0, 1},  // rounds to a zero width
      {0, 5, 0, 5, 0, 0, 5},
      // Results beyond INT_MAX are refused rather than wrapped.
      {INT_MAX, 1, 0, 2, 0, 0, 2},
      {1, INT_MAX, 2, 0, 0, 2, 0},
      {2, 1, 0, INT_MAX / 2, 1, INT_MAX - 1, INT_MAX / 2},
  };
  for (const auto& c : kCases) {
    // w and h are both input and output, so each case works on copies. For 1000x500 with height
    // 100, width 0 becomes 1000 * 100 / 500 = 200; refused requests must come back unchanged.
    int w = c.w, h = c.h;
    EXPECT_EQ(WebPRescalerGetScaledDimensions(c.sw, c.sh, &w, &h), c.ok)
        << c.sw << "x" << c.sh << " " << c.w << "x" << c.h;
    EXPECT_EQ(w, c.ow);
    EXPECT_EQ(h, c.oh);
  }
}

}  // namespace

/*
 * Checks the dithering random generator: how strength maps to a clamped amplitude, the range of
 * its output, and the exact first draw computed by hand from the table.
 */
#include <gtest/gtest.h>

#include "src/utils/random_utils.h"

namespace {

TEST(RandomTest, AmplitudeFromDithering) {
  const struct {
    float dithering;
    int amp;
  } kCases[] = {{-0.5f, 0}, {0.f, 0}, {0.5f, 128}, {1.f, 256}, {3.f, 256}};
  for (const auto& c : kCases) {
    VP8Random rg;
    VP8InitRandom(&rg, c.dithering);
    EXPECT_EQ(rg.amp_, c.amp) << c.dithering;
    EXPECT_EQ(rg.index1_, 0);
    EXPECT_EQ(rg.index2_, 31);
  }
}

TEST(RandomTest, RangesAndZeroAmplitude) {
  VP8Random rg;
  VP8InitRandom(&rg, 1.f);
  int lo = 1000, hi = -1;
  for (int i = 0; i < 20000; ++i) {
    const int v = VP8RandomBits(&rg, 8);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 0);
  EXPECT_LE(hi, 255);
  EXPECT_LT(lo, 8);  // spread over the whole range
  EXPECT_GT(hi, 247);
  VP8Random zero;
  VP8InitRandom(&zero, 0.f);
  // With zero amplitude only the midpoint remains, 1 << (8 - 1) = 128.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(VP8RandomBits(&zero, 8), 128);
}

TEST(RandomTest, FirstDrawsFollowTheTable) {
  // diff = tab[0] - tab[31] = 232870448 - 651676444 < 0, so 2^31 is added.
  VP8Random rg;
  VP8InitRandom(&rg, 1.f);
  const uint32_t diff = 232870448u - 651676444u + (1u << 31);
  // Here diff is 1728677652. Doubled and read as signed it is -837611992, the shift by 16 gives
  // -12781, and centring on 32768 gives 19987.
  const int expected =
      ((static_cast<int32_t>(diff << 1) >> (32 - 16)) * 256 >> 8) + (1 << 15);
  EXPECT_EQ(VP8RandomBits(&rg, 16), expected);
  EXPECT_EQ(rg.tab_[0], diff);
  // Indices wrap from 54 to 0.
  for (int i = 1; i < 55; ++i) VP8RandomBits(&rg, 16);
  // The draw above and the 54 in the loop make 55, one full cycle for both indices.
  EXPECT_EQ(rg.index1_, 0);
  EXPECT_EQ(rg.index2_, 31);
}

}  // namespace

#include "imageio/png_filter_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The SSE2 sums against the byte-by-byte ones, at every length around the
// 16-byte steps and on bytes where one in four is an extreme.
TEST(PNGFilterChoice, SumsMatchThePortableOnes) {
  std::mt19937 rng(5);
  for (size_t bpp : {3u, 4u}) {
    for (size_t n = 1; n < 80; ++n) {
      std::vector<uint8_t> row(n), above(n);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rng();
        row[i] = (r & 3) == 0 ? 0 : (r & 3) == 1 ? 255 : static_cast<uint8_t>(r >> 8);
        above[i] = (r & 12) == 0 ? 0 : (r & 12) == 4 ? 255 : static_cast<uint8_t>(r >> 16);
      }
      uint64_t fast[5], ref[5];
      ImgIoPNGFilterSums(row.data(), above.data(), n, bpp, fast);
      ImgIoPNGFilterSumsPortable(row.data(), above.data(), n, bpp, ref);
      for (int f = 0; f < 5; ++f) {
        ASSERT_EQ(fast[f], ref[f]) << "bpp " << bpp << " n " << n << " f " << f;
      }
    }
  }
}

// Each filter wins on the row it suits, and a tie goes to the earlier one.
TEST(PNGFilterChoice, SmallestSumFirstOnATie) {
  const uint8_t zeros[8] = {0};
  const uint8_t small[8] = {1, 2, 1, 2, 1, 2, 1, 2};
  EXPECT_EQ(ImgIoChoosePNGFilter(small, small, 8, 4), 2);  // Up: all zeros
  EXPECT_EQ(ImgIoChoosePNGFilter(zeros, zeros, 8, 4), 0);  // all tie at 0
  const uint8_t ramp[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  const uint8_t flat[8] = {200, 200, 200, 200, 200, 200, 200, 200};
  EXPECT_EQ(ImgIoChoosePNGFilter(ramp, flat, 8, 4), 1);  // Sub
}

}  // namespace

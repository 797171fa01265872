/*
 * Compares the kernels that vortest::Variants yields for SSE accumulation and for the SSIM window
 * with the portable C functions, and demands exact equality, even for doubles. Random, identical
 * and dark inputs come from fixed seeds, so a failure repeats. The last test feeds hand-made
 * statistics straight to the final formula.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "src/dsp/ssim.h"
#include "tests/common/kernel_variants.h"

namespace {

const vortest::IdentityCoverage kCoverage{"VP8AccumulateSSE", "VP8SSIMGet"};

TEST(SsimDspTest, AccumulateSSEIdentical) {
  std::mt19937 rng(3);
  for (const auto& k : vortest::Variants(VP8SSIMDspInit, VP8AccumulateSSE)) {
    for (int len : {0, 1, 15, 16, 17, 100, 4096, 65535}) {
      const auto a = vortest::RandomBytes(rng, len);
      const auto b = vortest::RandomBytes(rng, len);
      ASSERT_EQ(k.fn(a.data(), b.data(), len), AccumulateSSE_C(a.data(), b.data(), len))
          << k.name << " len " << len;
    }
    // The largest sum the kernel must hold.
    std::vector<uint8_t> zero(65535, 0), full(65535, 255);
    // 65535 * 65025 is 4261413375, which fits 32 unsigned bits but not 31, so the literal must
    // stay unsigned.
    EXPECT_EQ(k.fn(zero.data(), full.data(), 65535), 65535u * 255 * 255) << k.name;
  }
}

TEST(SsimDspTest, WindowIdenticalAndMatchesClipped) {
  std::mt19937 rng(4);
  const int stride = 11;
  for (const auto& k : vortest::Variants(VP8SSIMDspInit, VP8SSIMGet)) {
    for (int iter = 0; iter < 200; ++iter) {
      auto a = vortest::RandomBytes(rng, stride * 7);
      auto b = vortest::RandomBytes(rng, stride * 7);
      if (iter % 4 == 0) b = a;                            // identical windows
      if (iter % 4 == 1) {
        for (auto& v : a) v = static_cast<uint8_t>(v / 32);  // dark
      }
      const double ref = SSIMGet_C(a.data(), stride, b.data(), stride);
      ASSERT_EQ(k.fn(a.data(), stride, b.data(), stride), ref) << k.name;
      // The unclipped window equals the clipped one at an inner position.
      VP8SSIMDspInit();
      // Around (3, 3) the window spans 0 to 6 both ways, just inside 8x7, so nothing is clipped.
      ASSERT_EQ(VP8SSIMGetClipped(a.data(), stride, b.data(), stride, 3, 3, 8, 7), ref);
      if (iter % 4 == 0) {
        ASSERT_EQ(ref, 1.0);
      }
    }
  }
}

TEST(SsimDspTest, DarkWindowCountsAsIdentical) {
  VP8DistoStats stats = {256, 256 * 2, 256 * 1, 0, 0, 0};
  EXPECT_EQ(VP8SSIMFromStats(&stats), 1.0);
}

}  // namespace

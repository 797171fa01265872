/*
 * Checks the lossless decoding kernels in two ways: portable functions are held to values worked
 * out by hand, and the SIMD members behind the dispatch pointers are held to the portable member
 * on random input. The comparisons go through ForEachSimdMember, which gathers the members of one
 * pointer, takes the first as the reference and hands each other one to a lambda that runs both on
 * the same input. One seeded generator feeds a whole test, so the input of a later kernel depends
 * on how many members ran before it.
 */
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "src/dsp/lossless.h"
#include "tests/common/kernel_variants.h"

namespace {

const vortest::IdentityCoverage kCoverage{"VP8LPredictorsAdd", "VP8LAddGreenToBlueAndRed",
    "VP8LTransformColorInverse", "VP8LConvertBGRAToRGB", "VP8LConvertBGRAToRGBA"};

TEST(LosslessPredictors, ModesFollowTheirDefinitions) {
  // top row: TL, T, TR ; left pixel L.
  const uint32_t top[3] = {0x10203040u, 0x20406080u, 0xff0000ffu};
  const uint32_t left = 0x80808080u;
  // Points at T, so that t[-1] is TL and t[1] is TR.
  const uint32_t* t = top + 1;
  EXPECT_EQ(VP8LPredictor0_C(&left, t), 0xff000000u);
  EXPECT_EQ(VP8LPredictor1_C(&left, t), left);
  EXPECT_EQ(VP8LPredictor2_C(&left, t), top[1]);
  EXPECT_EQ(VP8LPredictor3_C(&left, t), top[2]);
  EXPECT_EQ(VP8LPredictor4_C(&left, t), top[0]);
  EXPECT_EQ(VP8LPredictor7_C(&left, t), 0x50607080u);  // (L + T) / 2
  EXPECT_EQ(VP8LPredictor8_C(&left, t), 0x18304860u);
  // Select: |T - TL| sums to 160, |L - TL| to 352: the top gradient is
  // smaller, so the prediction is L.
  EXPECT_EQ(VP8LPredictor11_C(&left, t), left);
  // L + T - TL per byte: the top byte is 0x80 + 0x20 - 0x10 = 0x90.
  EXPECT_EQ(VP8LPredictor12_C(&left, t), 0x90a0b0c0u);
  const uint32_t black = 0x00000000u, white = 0xffffffffu;
  const uint32_t tw[3] = {white, black, black};
  EXPECT_EQ(VP8LPredictor12_C(&black, tw + 1), 0x00000000u);  // clamped at 0
  // Mode 13 halves toward zero: a = (1 + 0) / 2 = 0 and TL = 3 give
  // 0 + (0 - 3) / 2 = -1, clamped to 0; a = 0x80, TL = 0x7f give 0x80.
  const uint32_t l13 = 0x01010180u, tt13[3] = {0x0303037fu, 0x00000080u, 0};
  EXPECT_EQ(VP8LPredictor13_C(&l13, tt13 + 1), 0x00000080u);
}

TEST(LosslessPredictors, InverseRunsUseReconstructedLeftPixels) {
  VP8LDspInit();
  uint32_t row[5] = {0xff102030u, 0, 0, 0, 0};
  const uint32_t residual[4] = {0x01010101u, 0x01010101u, 0x01010101u,
                                0x01010101u};
  const uint32_t upper[6] = {0};
  // Mode 1 adds the pixel at the left, so row[0] must be set beforehand. The row becomes
  // 0x00112131, 0x01122232, 0x02132333, 0x03142434, with the alpha byte wrapping from 0xff to
  // 0x00.
  VP8LPredictorsAdd[1](residual, upper + 1, 4, row + 1);
  EXPECT_EQ(row[4], 0x03142434u);
}

template <typename Fn, typename Run>
void ForEachSimdMember(Fn& entry, Run run) {
  // With a single member the loop below has no turns and nothing is compared. A failed ASSERT
  // inside the lambda returns from that one call, so the remaining members still run.
  const auto variants = vortest::Variants(VP8LDspInit, entry);
  for (size_t i = 1; i < variants.size(); ++i) run(variants[0].fn, variants[i]);
}

// Every SIMD member of VP8LDspInit against its portable member.
TEST(LosslessDspIdentity, SimdMembersMatchPortable) {
  std::mt19937 rng(7);
  for (int mode = 0; mode < 16; ++mode) {
    ForEachSimdMember(VP8LPredictorsAdd[mode], [&](auto portable, const auto& v) {
      for (int trial = 0; trial < 30; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 67);
        auto in = vortest::RandomWords(rng, n);
        // Passed as data() + 1: the two extra words are the top-left of the first pixel and the
        // top-right of the last.
        auto upper = vortest::RandomWords(rng, n + 2);
        std::vector<uint32_t> ref(n + 1), got(n + 1);
        // Slot 0 is the left neighbour of the first output pixel, so both rows must start from the
        // same value.
        ref[0] = got[0] = rng();
        if (trial % 2) {  // components of 0..3: equal gradients, ties in Select
          for (auto& w : in) w &= 0x03030303u;
          for (auto& w : upper) w &= 0x03030303u;
          ref[0] = got[0] &= 0x03030303u;
        }
        portable(in.data(), upper.data() + 1, n, ref.data() + 1);
        v.fn(in.data(), upper.data() + 1, n, got.data() + 1);
        ASSERT_EQ(ref, got) << v.name << " mode " << mode << " n " << n;
      }
    });
  }
  ForEachSimdMember(VP8LAddGreenToBlueAndRed, [&](auto portable, const auto& v) {
    // 133 is 33 * 4 + 1 and 16 * 8 + 5, so loops over 4 or 8 pixels leave a tail.
    const auto in = vortest::RandomWords(rng, 133);
    std::vector<uint32_t> ref(133), got(133);
    portable(in.data(), 133, ref.data());
    v.fn(in.data(), 133, got.data());
    ASSERT_EQ(ref, got) << v.name;
  });
  ForEachSimdMember(VP8LTransformColorInverse, [&](auto portable, const auto& v) {
    for (int trial = 0; trial < 50; ++trial) {
      const auto mb = vortest::RandomBytes(rng, 3);
      const VP8LMultipliers m = {mb[0], mb[1], mb[2]};
      const auto in = vortest::RandomWords(rng, 37);
      std::vector<uint32_t> ref(37), got(37);
      portable(&m, in.data(), 37, ref.data());
      v.fn(&m, in.data(), 37, got.data());
      ASSERT_EQ(ref, got) << v.name;
    }
  });
  ForEachSimdMember(VP8LConvertBGRAToRGB, [&](auto portable, const auto& v) {
    for (int n = 1; n < 20; ++n) {  // every tail length, and the store's reach
      const auto in = vortest::RandomWords(rng, n);
      // The four bytes past the 3 * n of output are compared too, so a store that spills into them
      // shows up as a difference.
      std::vector<uint8_t> ref(n * 3 + 4, 0x5a), got(n * 3 + 4, 0x5a);
      portable(in.data(), n, ref.data());
      v.fn(in.data(), n, got.data());
      ASSERT_EQ(ref, got) << v.name << " n " << n;
    }
  });
  ForEachSimdMember(VP8LConvertBGRAToRGBA, [&](auto portable, const auto& v) {
    const auto in = vortest::RandomWords(rng, 41);
    std::vector<uint8_t> ref(41 * 4), got(41 * 4);
    portable(in.data(), 41, ref.data());
    v.fn(in.data(), 41, got.data());
    ASSERT_EQ(ref, got) << v.name;
  });
}

TEST(LosslessConversions, ByteOrders) {
  const uint32_t px = 0x11223344u;  // a=11 r=22 g=33 b=44
  uint8_t out[4];
  VP8LConvertBGRAToRGB_C(&px, 1, out);
  EXPECT_EQ(out[0], 0x22); EXPECT_EQ(out[1], 0x33); EXPECT_EQ(out[2], 0x44);
  VP8LConvertBGRAToBGR_C(&px, 1, out);
  EXPECT_EQ(out[0], 0x44); EXPECT_EQ(out[2], 0x22);
  VP8LConvertBGRAToRGBA4444_C(&px, 1, out);
  // One nibble per channel, the high one: r 0x22 and g 0x33 give 0x23, b 0x44 and a 0x11 give
  // 0x41.
  EXPECT_EQ(out[0], 0x23); EXPECT_EQ(out[1], 0x41);
  VP8LConvertBGRAToRGB565_C(&px, 1, out);
  // Green's six bits straddle the bytes: 0x20 | 0x01 = 0x21 here, then 0x80 | 0x08 = 0x88.
  EXPECT_EQ(out[0], (0x22 & 0xf8) | (0x33 >> 5));
  EXPECT_EQ(out[1], ((0x33 << 3) & 0xe0) | (0x44 >> 3));
}

}  // namespace

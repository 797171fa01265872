// Portable kernels of the lossy encoder: transforms against their inverses,
// the quantiser's thresholds, distortion, histograms and the predictions at
// the picture's borders.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "src/dsp/enc.h"
#include "src/utils/vp8_tables.h"

namespace {

// Checks the encoder kernels against properties and hand-worked values and not against another
// member. The fixture fills the dispatch entries before each of its tests, so a test calls
// whichever members VP8EncDspInit installs. Forward transforms are fed to their inverses, the
// quantiser is probed on both sides of its zero threshold and at its largest level, and
// distortion, histogram and predictions are compared with results derived in the tests. A separate
// test at the end covers the level cost tables.
constexpr int BPS = VP8_BPS;

struct Block {
  uint8_t px[BPS * 16] = {};
};

void Fill(Block* b, uint32_t seed, int amplitude) {
  uint32_t s = seed;
  // A linear congruential generator, so a seed gives the same block on any platform; the upper
  // half of the state is used because the low bits of such a generator repeat quickly. Values lie
  // in 128 - amplitude..128 + amplitude, so an amplitude of 100 gives 28..228, and one above 127
  // would wrap.
  for (auto& v : b->px) {
    s = s * 1103515245u + 12345u;
    v = static_cast<uint8_t>(128 + static_cast<int>((s >> 16) % (2 * amplitude + 1)) - amplitude);
  }
}

class LossyEncKernels : public ::testing::Test {
 protected:
  void SetUp() override { VP8EncDspInit(); }
};

TEST_F(LossyEncKernels, ForwardThenInverseTransformIsNearlyExact) {
  for (uint32_t seed = 1; seed < 200; ++seed) {
    Block src, ref, out;
    Fill(&src, seed, 100);
    Fill(&ref, seed * 7, 100);
    int16_t coeffs[16];
    VP8FTransform(src.px, ref.px, coeffs);
    VP8ITransform(ref.px, coeffs, out.px, 0);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        // The rounding in the two integer transforms may move a pixel by one. The source stays
        // within 28..228, so clamping to 0..255 cannot hide a larger error.
        ASSERT_LE(abs(out.px[x + y * BPS] - src.px[x + y * BPS]), 1) << seed;
      }
    }
  }
}

TEST_F(LossyEncKernels, WalshHadamardPairIsNearlyExact) {
  for (uint32_t seed = 1; seed < 200; ++seed) {
    int16_t blocks[16 * 16] = {};
    uint32_t s = seed;
    for (int k = 0; k < 16; ++k) {
      s = s * 1103515245u + 12345u;
      // The transform works on the first coefficient of each block, so the values, from -2000 to
      // 2000, are placed 16 apart, and the inverse spreads its results the same way.
      blocks[16 * k] = static_cast<int16_t>(static_cast<int>((s >> 16) % 4001) - 2000);
    }
    int16_t wht[16], back[16 * 16] = {};
    VP8FTransformWHT(blocks, wht);
    VP8TransformWHT(wht, back);
    for (int k = 0; k < 16; ++k) ASSERT_LE(abs(back[16 * k] - blocks[16 * k]), 1) << seed;
  }
}

VP8Matrix FlatMatrix(int q) {
  VP8Matrix m;
  memset(&m, 0, sizeof(m));
  for (int i = 0; i < 16; ++i) {
    m.q_[i] = static_cast<uint16_t>(q);
    m.iq_[i] = static_cast<uint16_t>((1 << QFIX) / q);
    m.bias_[i] = 110u << (QFIX - 8);
    // For a step of 20 and a bias of 110/256, values below about 20 * 146 / 256 = 11.4 become
    // zero, so the threshold is 11.
    m.zthresh_[i] = ((1u << QFIX) - 1 - m.bias_[i]) / m.iq_[i];
  }
  return m;
}

TEST_F(LossyEncKernels, QuantiserZeroThresholdAndLargestLevel) {
  const VP8Matrix m20 = FlatMatrix(20), m4 = FlatMatrix(4);
  const int z = static_cast<int>(m20.zthresh_[0]);
  struct Case {
    const VP8Matrix* m;
    int value;
    int level;
  };
  // With z = 11, an input of 11 gives level 0 and 12 gives level 1. A step of 4 would turn 32767
  // into about 8191, so the last two cases show the limit at MAX_LEVEL for both signs.
  const Case cases[] = {{&m20, z, 0},         {&m20, -z, 0},         {&m20, z + 1, 1},
                        {&m20, -(z + 1), -1}, {&m4, 32767, MAX_LEVEL}, {&m4, -32768, -MAX_LEVEL}};
  for (const Case& c : cases) {
    for (int pos = 0; pos < 16; ++pos) {
      int16_t in[16] = {}, out[16];
      // Input is in raster order and output in zigzag order, so one coefficient placed at
      // kZigzag[pos] must come out at index pos.
      in[kZigzag[pos]] = static_cast<int16_t>(c.value);
      const int nz = VP8EncQuantizeBlock(in, out, c.m);
      EXPECT_EQ(out[pos], c.level) << c.value;
      EXPECT_EQ(nz, c.level != 0);
      // An input of 12 comes back as 20, and one of 11 as 0. Reading q_[0] for any position is
      // right because FlatMatrix uses one step throughout.
      EXPECT_EQ(in[kZigzag[pos]], c.level * c.m->q_[0]);  // dequantised in place
    }
  }
}

TEST_F(LossyEncKernels, DistortionOfKnownBlocks) {
  Block a, b;
  Fill(&a, 3, 50);
  memcpy(b.px, a.px, sizeof(a.px));
  const uint16_t w[16] = {38, 32, 20, 9, 32, 28, 17, 7, 20, 17, 10, 4, 9, 7, 4, 2};
  EXPECT_EQ(VP8SSE16x16(a.px, b.px), 0);
  EXPECT_EQ(VP8TDisto16x16(a.px, b.px, w), 0);
  // Column 3 lies inside the smallest block, so all four sizes see it and each row adds 2 * 2 = 4.
  // The fill tops out at 178, so adding 2 cannot wrap.
  for (int y = 0; y < 16; ++y) b.px[y * BPS + 3] += 2;  // one column off by 2
  EXPECT_EQ(VP8SSE16x16(a.px, b.px), 16 * 4);
  EXPECT_EQ(VP8SSE16x8(a.px, b.px), 8 * 4);
  EXPECT_EQ(VP8SSE8x8(a.px, b.px), 8 * 4);
  EXPECT_EQ(VP8SSE4x4(a.px, b.px), 4 * 4);
  EXPECT_GT(VP8TDisto4x4(a.px, b.px, w), 0);
}

TEST_F(LossyEncKernels, HistogramOfAPerfectPrediction) {
  Block a;
  Fill(&a, 9, 60);
  VP8Histogram h;
  VP8CollectHistogram(a.px, a.px, 0, 16, &h);
  EXPECT_EQ(h.max_value, 16 * 16);  // every coefficient in bin 0
  EXPECT_EQ(h.last_non_zero, 0);
}

TEST_F(LossyEncKernels, WholeBlockPredictionsAtTheBorders) {
  std::vector<uint8_t> pred(PRED_SIZE_ENC);
  uint8_t left_mem[1 + 32], top[32];
  uint8_t* const left = left_mem + 1;
  for (int i = 0; i < 32; ++i) {
    left[i] = static_cast<uint8_t>(10 + i);
    top[i] = static_cast<uint8_t>(200 - i);
  }
  left[-1] = 90;
  struct Case {
    bool has_left, has_top;
    int dc, ve, he;  // -1: depends on the neighbours
  };
  // A missing top row predicts 127 and a missing left column 129; DC falls back to 128 when both
  // are missing.
  const Case cases[] = {{false, false, 128, 127, 129}, {true, false, -1, 127, -1},
                        {false, true, -1, -1, 129}, {true, true, -1, -1, -1}};
  for (const Case& c : cases) {
    const uint8_t* const l = c.has_left ? left : nullptr;
    const uint8_t* const t = c.has_top ? top : nullptr;
    VP8EncPredLuma16(pred.data(), l, t);
    const uint8_t* const dc = &pred[VP8I16ModeOffsets[DC_PRED]];
    const uint8_t* const tm = &pred[VP8I16ModeOffsets[TM_PRED]];
    const uint8_t* const ve = &pred[VP8I16ModeOffsets[V_PRED]];
    const uint8_t* const he = &pred[VP8I16ModeOffsets[H_PRED]];
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += (c.has_left ? left[i] : 0) + (c.has_top ? top[i] : 0);
    // With one edge its sum is doubled so that the same shift by 5 applies. The left samples sum
    // to 280 and the top ones to 3080, giving 18 for left alone, 193 for top alone and 105 for
    // both.
    const int expect_dc = (c.has_left && c.has_top) ? (sum + 16) >> 5
                          : (c.has_left || c.has_top) ? (2 * sum + 16) >> 5
                                                      : 128;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int at = x + y * BPS;
        ASSERT_EQ(dc[at], c.dc >= 0 ? c.dc : expect_dc);
        ASSERT_EQ(ve[at], c.ve >= 0 ? c.ve : top[x]);
        ASSERT_EQ(he[at], c.he >= 0 ? c.he : left[y]);
        int expect_tm;
        // With one neighbour missing, the expected gradient prediction is a plain copy of the
        // other edge. With both, the first pixel is 200 + 10 - 90 = 120.
        if (c.has_left && c.has_top) {
          const int v = top[x] + left[y] - left[-1];
          expect_tm = v < 0 ? 0 : v > 255 ? 255 : v;
        } else if (c.has_left) {
          expect_tm = left[y];
        } else if (c.has_top) {
          expect_tm = top[x];
        } else {
          expect_tm = 129;
        }
        ASSERT_EQ(tm[at], expect_tm) << c.has_left << c.has_top;
      }
    }
  }
}

}  // namespace

namespace {

TEST(LossyEncCosts, FixedLevelCostsKeepLevelsNineAndTenAlike) {
  VP8EncDspCostInit();
  // Sign plus extra bits; levels 9 and 10 have always cost the same.
  const struct {
    int level, cost;
  } cases[] = {{0, 0}, {1, 256}, {4, 256}, {5, 432}, {6, 618}, {7, 630}, {8, 731}, {9, 640}, {10, 640}};
  // Level 0 has no sign and costs nothing; levels 1 and 4 cost the sign bit alone, 256 being one
  // bit. From level 5 the extra bits are added: 432 is 256 + 176.
  for (const auto& c : cases) EXPECT_EQ(VP8LevelFixedCosts[c.level], c.cost) << c.level;
  EXPECT_EQ(VP8LevelCodes[0][0], 1);  // level 1: node 2 only, bit 0
  EXPECT_EQ(VP8LevelCodes[0][1], 0);
}

}  // namespace

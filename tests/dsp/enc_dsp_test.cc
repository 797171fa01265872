// Identity of the lossy-encoder kernels: every SIMD member gives the results
// of the portable one, on random input with extremes.
#include <cstring>
#include <random>
#include <vector>

#include "common/kernel_variants.h"
#include "gtest/gtest.h"
#include "src/dsp/enc.h"
#include "src/utils/vp8_tables.h"

namespace {

// Runs the variants of an encoder kernel on the same input and requires output identical to that
// of variant 0, the portable one. A test collects the variants once, checks their number with
// ExpectMembers, then loops from index 1 with index 0 as the reference. The dispatch entries and
// VP8GetCPUInfo are global state: Portable swaps them for the length of a reference call, and the
// variant under test runs after they are restored. The random engines have fixed seeds, so the
// iteration number in a failure message leads back to the same input.
const vortest::IdentityCoverage kCoverage{"VP8FTransform", "VP8FTransform2",
    "VP8FTransformWHT", "VP8ITransform", "VP8EncQuantizeBlock", "VP8EncQuantize2Blocks",
    "VP8EncQuantizeBlockWHT", "VP8SSE16x16", "VP8SSE16x8", "VP8SSE8x8", "VP8SSE4x4",
    "VP8TDisto4x4", "VP8TDisto16x16", "VP8CollectHistogram", "VP8Mean16x4", "VP8EncPredLuma16",
    "VP8EncPredChroma8", "VP8EncPredLuma4", "VP8SetResidualCoeffs", "VP8GetResidualCost"};

constexpr int kBps = VP8_BPS;
constexpr int kIters = 3000;

// Two work blocks (source and prediction/reconstruction), BPS-strided.
std::vector<uint8_t> Pixels(std::mt19937& rng) { return vortest::RandomBytes(rng, kBps * 56); }

// On average three values in sixteen are forced to 32767, -32768 or 0 whatever the range is, so
// even a narrow range contains 16-bit extremes. The rest lie in -range..range - 1; the bound is
// lopsided so that a range of 32768 still fits int16_t.
std::vector<int16_t> Coeffs(std::mt19937& rng, size_t n, int range) {
  std::vector<int16_t> c(n);
  std::uniform_int_distribution<int> d(-range, range - 1), pick(0, 15);
  for (auto& v : c) {
    const int p = pick(rng);
    v = (p == 0) ? 32767 : (p == 1) ? -32768 : (p == 2) ? 0 : static_cast<int16_t>(d(rng));
  }
  return c;
}

// Every entry named here has an SSE2 member (and those of `sse41` an SSE4.1
// one): a member that is not installed would pass unseen otherwise.
template <typename V>
void ExpectMembers(const V& variants, bool sse41) {
  // One for the portable member plus one for each SIMD level in use: with SSE2 and SSE4.1 both
  // present, an entry passed with `sse41` true must give 3 variants and one passed with false must
  // give 2. With neither, the count is 1 and the loops that start at index 1 do nothing.
  const size_t want =
      1 + (x86CPUInfo(kSSE2) ? 1 : 0) + (sse41 && vortest::SSE41MembersInUse() ? 1 : 0);
  EXPECT_EQ(want, variants.size());
}

// Runs a reference call with both families holding only portable members:
// portable members built on other entries (two blocks at once, 16x16 sums,
// histograms) then use portable parts too.
template <typename F>
auto Portable(F&& f) {
  // Tying the swap to a local object brings the saved CPU function back however f is left. Without
  // the swap, variants[0].fn would be a portable outer function working through whichever members
  // the global entries held at that moment, and an error in a shared SIMD part could appear on
  // both sides of the comparison and cancel out.
  struct Scope {
    VP8CPUInfo saved = VP8GetCPUInfo;
    Scope() { Fill(nullptr); }
    ~Scope() { Fill(saved); }
    static void Fill(VP8CPUInfo info) {
      // The init functions choose members by this global, so it has to be set before they run.
      // Both families are refilled on entry and again on exit.
      VP8GetCPUInfo = info;
      VP8EncDspInit();
      VP8EncDspCostInit();
    }
  } scope;
  // The result is formed before the destructor of `scope` restores the entries, so f has to finish
  // its kernel work inside this call.
  return f();
}

// A quantisation matrix as the encoder builds it, from random steps.
VP8Matrix RandomMatrix(std::mt19937& rng) {
  // The row is the matrix type and the column separates coefficient 0 from the other fifteen.
  // Values are in 1/256 of a step, so 128 would be rounding to nearest and 96 rounds up only from
  // a fraction of 0.625.
  static const int kBias[4][2] = {{96, 110}, {96, 108}, {110, 115}, {0, 127}};
  static const int kSharpen[16] = {0, 30, 60, 90, 30, 60, 90, 90, 60, 90, 90, 90, 90, 90, 90, 90};
  std::uniform_int_distribution<int> step(4, 314), type(0, 3);  // the tables start at 4
  VP8Matrix m;
  const int t = type(rng);
  const int q0 = step(rng), q1 = step(rng);
  for (int i = 0; i < 16; ++i) {
    const int q = (i == 0) ? q0 : q1;
    m.q_[i] = static_cast<uint16_t>(q);
    // The reciprocal of the step in QFIX fractional bits, rounded down, which turns the division
    // by q into a multiplication and a shift.
    m.iq_[i] = static_cast<uint16_t>((1 << QFIX) / q);
    m.bias_[i] = static_cast<uint32_t>(kBias[t][i > 0]) << (QFIX - 8);
    // The largest magnitude that still quantises to zero: the biggest x with x * iq + bias below 1
    // << QFIX. It depends on the two fields above, so it must be computed after them.
    m.zthresh_[i] = ((1u << QFIX) - 1 - m.bias_[i]) / m.iq_[i];
    // Sharpening applies to type 0 alone and grows with the step: a weight of 90 with q = 100
    // gives 9000 >> 11 = 4, and with the largest step, 314, it gives 13.
    m.sharpen_[i] = (t == 0) ? static_cast<uint16_t>((kSharpen[i] * q) >> 11) : 0;
  }
  return m;
}

TEST(EncDsp, TransformsMatchPortable) {
  std::mt19937 rng(1);
  const auto fwd = vortest::Variants(VP8EncDspInit, VP8FTransform);
  const auto fwd2 = vortest::Variants(VP8EncDspInit, VP8FTransform2);
  const auto wht = vortest::Variants(VP8EncDspInit, VP8FTransformWHT);
  const auto inv = vortest::Variants(VP8EncDspInit, VP8ITransform);
  ExpectMembers(fwd, false);
  ExpectMembers(fwd2, false);
  ExpectMembers(wht, false);
  ExpectMembers(inv, false);
  for (int iter = 0; iter < kIters; ++iter) {
    const std::vector<uint8_t> src = Pixels(rng), ref = Pixels(rng);
    // Moves the block by 0, 4, 8 or 12 columns and 0, 4 or 8 rows. As 4 and 3 share no factor,
    // twelve iterations in a row visit all twelve places; iteration 5, for instance, uses column 4
    // and row 8.
    const int off = (iter % 4) * 4 + (iter % 3) * 4 * kBps;
    for (size_t k = 1; k < fwd.size(); ++k) {
      int16_t a[16], b[16];
      Portable([&] { return fwd[0].fn(src.data() + off, ref.data() + off, a); });
      fwd[k].fn(src.data() + off, ref.data() + off, b);
      ASSERT_EQ(0, memcmp(a, b, sizeof(a))) << fwd[k].name << " " << iter;
    }
    for (size_t k = 1; k < fwd2.size(); ++k) {
      int16_t a[32], b[32];
      Portable([&] { return fwd2[0].fn(src.data() + off, ref.data() + off, a); });
      fwd2[k].fn(src.data() + off, ref.data() + off, b);
      ASSERT_EQ(0, memcmp(a, b, sizeof(a))) << fwd2[k].name << " " << iter;
    }
    // Real DCs stay within +-2048; the full range checks the 16-bit wrap.
    const std::vector<int16_t> dcs = Coeffs(rng, 256, (iter % 2) ? 32768 : 2048);
    for (size_t k = 1; k < wht.size(); ++k) {
      int16_t a[16], b[16];
      Portable([&] { return wht[0].fn(dcs.data(), a); });
      wht[k].fn(dcs.data(), b);
      ASSERT_EQ(0, memcmp(a, b, sizeof(a))) << wht[k].name << " " << iter;
    }
    // Reconstructed coefficients (the fast range of the SIMD members, up to
    // its limit) and, in one iteration of four, extremes.
    std::vector<int16_t> coeffs = Coeffs(rng, 32, 2201);
    if (iter % 4 != 0) {
      std::uniform_int_distribution<int> d(-2200, 2200), edge(0, 7);
      // The old value survives here just as a sign: about one coefficient in eight goes to the
      // limit, -2200 if it was negative and 2200 otherwise, and the others are redrawn within the
      // limits. The skipped iterations keep the 16-bit extremes from Coeffs.
      for (auto& v : coeffs)
        v = static_cast<int16_t>(edge(rng) == 0 ? (v < 0 ? -2200 : 2200) : d(rng));
    }
    for (size_t k = 1; k < inv.size(); ++k) {
      for (int do_two = 0; do_two <= 1; ++do_two) {
        // Both outputs start as copies of the same random pixels and are compared whole, so a
        // write outside the reconstructed block, or a second block written when do_two is 0, shows
        // up as a difference.
        std::vector<uint8_t> a = src, b = src;
        Portable(
            [&] { return inv[0].fn(ref.data() + off, coeffs.data(), a.data() + off, do_two); });
        inv[k].fn(ref.data() + off, coeffs.data(), b.data() + off, do_two);
        ASSERT_EQ(a, b) << inv[k].name << " " << iter;
      }
    }
  }
}

// The largest sums of the inverse transform come from coefficients of the
// largest magnitude: every sign pattern at the SIMD members' fast limit.
TEST(EncDsp, InverseTransformAtItsLimit) {
  const auto inv = vortest::Variants(VP8EncDspInit, VP8ITransform);
  std::mt19937 rng(7);
  const std::vector<uint8_t> ref = Pixels(rng);
  auto block = [](int pattern, int16_t in[32]) {
    // Bit i of the pattern gives the sign of coefficient i, and both blocks get the same set.
    // Pattern 5, for example, makes coefficients 0 and 2 negative and leaves the other fourteen at
    // 2200.
    for (int i = 0; i < 16; ++i) in[i] = in[16 + i] = ((pattern >> i) & 1) ? -2200 : 2200;
  };
  // The 4x8 reconstructions, rows packed.
  auto run = [&](VP8ITransformFunc fn) {
    // Each pattern takes 32 bytes, four rows of the two blocks side by side, so all 65536 patterns
    // need 2 MiB. Row 3 of pattern 2 starts at 2 * 32 + 8 * 3 = 88.
    std::vector<uint8_t> out(32 << 16), dst(4 * kBps);
    for (int pattern = 0; pattern < (1 << 16); ++pattern) {
      int16_t in[32];
      block(pattern, in);
      fn(ref.data(), in, dst.data(), 1);
      for (int y = 0; y < 4; ++y) memcpy(&out[pattern * 32 + 8 * y], &dst[y * kBps], 8);
    }
    return out;
  };
  // The whole sweep sits inside one Portable call, so the entries are refilled twice in all and
  // not twice for each pattern.
  const std::vector<uint8_t> want = Portable([&] { return run(inv[0].fn); });
  for (size_t k = 1; k < inv.size(); ++k) EXPECT_TRUE(want == run(inv[k].fn)) << inv[k].name;
}

TEST(EncDsp, QuantisersMatchPortable) {
  std::mt19937 rng(2);
  const auto one = vortest::Variants(VP8EncDspInit, VP8EncQuantizeBlock);
  const auto two = vortest::Variants(VP8EncDspInit, VP8EncQuantize2Blocks);
  const auto wht = vortest::Variants(VP8EncDspInit, VP8EncQuantizeBlockWHT);
  ExpectMembers(one, true);
  ExpectMembers(two, true);
  ExpectMembers(wht, true);
  for (int iter = 0; iter < kIters; ++iter) {
    const VP8Matrix m = RandomMatrix(rng);
    // Small ranges make zero levels and exact thresholds common.
    const int range = (iter % 3 == 0) ? 32768 : (iter % 3 == 1) ? 4096 : 400;
    const std::vector<int16_t> in = Coeffs(rng, 32, range);
    auto check = [&](const auto& variants, int n) {
      for (size_t k = 1; k < variants.size(); ++k) {
        // The quantisers also write the dequantised values back into their input, so each side
        // needs its own copy and both arrays are compared. The outputs are prefilled with 7: for
        // the one-block kernels this exposes a changed value in the unused upper sixteen.
        std::vector<int16_t> ia = in, ib = in, oa(32, 7), ob(32, 7);
        const int ra = Portable([&] { return variants[0].fn(ia.data(), oa.data(), &m); });
        const int rb = variants[k].fn(ib.data(), ob.data(), &m);
        ASSERT_EQ(ra, rb) << variants[k].name << " " << iter << " " << n;
        ASSERT_EQ(ia, ib) << variants[k].name << " " << iter;
        ASSERT_EQ(oa, ob) << variants[k].name << " " << iter;
      }
    };
    check(one, 1);
    check(two, 2);
    check(wht, 1);
  }
}

TEST(EncDsp, DistortionsMatchPortable) {
  std::mt19937 rng(3);
  // Holds the addresses of the dispatch entries, so that *e below is the global entry itself, as
  // in the direct calls to Variants, and not a copy of the function it held earlier.
  const std::vector<VP8MetricFunc*> sse = {&VP8SSE16x16, &VP8SSE16x8, &VP8SSE8x8, &VP8SSE4x4};
  std::vector<std::vector<vortest::KernelVariant<VP8MetricFunc>>> sse_variants;
  for (auto* e : sse) sse_variants.push_back(vortest::Variants(VP8EncDspInit, *e));
  const auto d4 = vortest::Variants(VP8EncDspInit, VP8TDisto4x4);
  const auto d16 = vortest::Variants(VP8EncDspInit, VP8TDisto16x16);
  for (const auto& v : sse_variants) ExpectMembers(v, false);
  ExpectMembers(d4, true);
  ExpectMembers(d16, true);
  static const uint16_t kWeightY[16] = {38, 32, 20, 9, 32, 28, 17, 7, 20, 17, 10, 4, 9, 7, 4, 2};
  std::uniform_int_distribution<int> weight(0, 255);
  for (int iter = 0; iter < kIters; ++iter) {
    const std::vector<uint8_t> a = Pixels(rng), b = Pixels(rng);
    // The six combinations of column 0 or 16 with row 0, 1 or 2 come round every six iterations;
    // iteration 5 uses column 16 and row 2.
    const int off = (iter % 2) * 16 + (iter % 3) * kBps;
    for (const auto& v : sse_variants) {
      for (size_t k = 1; k < v.size(); ++k) {
        ASSERT_EQ(Portable([&] { return v[0].fn(a.data() + off, b.data() + off); }),
                  v[k].fn(a.data() + off, b.data() + off))
            << v[k].name << " " << iter;
      }
    }
    uint16_t w[16];
    // kWeightY is symmetric, so a member that swapped rows and columns of the weights would still
    // agree under it. The random weights of the even iterations are in general not symmetric and
    // would tell the two apart.
    for (int i = 0; i < 16; ++i)
      w[i] = (iter % 2) ? kWeightY[i] : static_cast<uint16_t>(weight(rng));
    for (size_t k = 1; k < d4.size(); ++k) {
      ASSERT_EQ(Portable([&] { return d4[0].fn(a.data() + off, b.data() + off, w); }),
                d4[k].fn(a.data() + off, b.data() + off, w))
          << d4[k].name << " " << iter;
    }
    for (size_t k = 1; k < d16.size(); ++k) {
      ASSERT_EQ(Portable([&] { return d16[0].fn(a.data() + off, b.data() + off, w); }),
                d16[k].fn(a.data() + off, b.data() + off, w))
          << d16[k].name << " " << iter;
    }
  }
}

TEST(EncDsp, HistogramAndMeansMatchPortable) {
  std::mt19937 rng(4);
  const auto histo = vortest::Variants(VP8EncDspInit, VP8CollectHistogram);
  const auto mean = vortest::Variants(VP8EncDspInit, VP8Mean16x4);
  ExpectMembers(histo, true);
  ExpectMembers(mean, false);
  struct Range {
    int origin, start, end;
  };
  // `origin` is the offset of the plane in the work block, and start..end is a half-open range of
  // 4x4 block indices: sixteen luma blocks, eight chroma blocks, then a single block for the
  // shortest run.
  const Range ranges[] = {{Y_OFF_ENC, 0, 16}, {U_OFF_ENC, 16, 24}, {Y_OFF_ENC, 3, 4}};
  for (int iter = 0; iter < kIters; ++iter) {
    const std::vector<uint8_t> a = Pixels(rng);
    std::vector<uint8_t> b = Pixels(rng);
    if (iter % 3 == 0) b = a;  // flat residuals: one full bin
    for (const Range& r : ranges) {
      for (size_t k = 1; k < histo.size(); ++k) {
        // Starting from -1 makes a field that one member sets to a count and the other leaves
        // alone come out different.
        VP8Histogram ha = {-1, -1}, hb = {-1, -1};
        Portable([&] {
          return histo[0].fn(a.data() + r.origin, b.data() + r.origin, r.start, r.end, &ha);
        });
        histo[k].fn(a.data() + r.origin, b.data() + r.origin, r.start, r.end, &hb);
        ASSERT_EQ(ha.max_value, hb.max_value) << histo[k].name << " " << iter;
        ASSERT_EQ(ha.last_non_zero, hb.last_non_zero) << histo[k].name << " " << iter;
      }
    }
    for (size_t k = 1; k < mean.size(); ++k) {
      uint32_t da[4], db[4];
      Portable([&] { return mean[0].fn(a.data() + (iter % 12) * kBps, da); });
      mean[k].fn(a.data() + (iter % 12) * kBps, db);
      ASSERT_EQ(0, memcmp(da, db, sizeof(da))) << mean[k].name << " " << iter;
    }
  }
}

TEST(EncDsp, PredictionsMatchPortable) {
  std::mt19937 rng(5);
  const auto luma16 = vortest::Variants(VP8EncDspInit, VP8EncPredLuma16);
  const auto chroma = vortest::Variants(VP8EncDspInit, VP8EncPredChroma8);
  const auto luma4 = vortest::Variants(VP8EncDspInit, VP8EncPredLuma4);
  ExpectMembers(luma16, false);
  ExpectMembers(chroma, false);
  ExpectMembers(luma4, false);
  for (int iter = 0; iter < kIters; ++iter) {
    // Predictions are written into copies of this random buffer and the whole buffer is compared,
    // so bytes that one member touches and the other does not are caught along with wrong
    // predictions.
    const std::vector<uint8_t> start = vortest::RandomBytes(rng, PRED_SIZE_ENC);
    const std::vector<uint8_t> edges = vortest::RandomBytes(rng, 64);
    const uint8_t* left = edges.data() + 1;  // left[-1] is the corner
    const uint8_t* top = edges.data() + 32;
    // Every combination of absent neighbours (picture borders).
    const uint8_t* l = (iter & 1) ? left : nullptr;
    // The two low bits of the iteration choose the neighbours: 0 has none, 1 the left, 2 the top
    // and 3 both.
    const uint8_t* t = (iter & 2) ? top : nullptr;
    for (size_t k = 1; k < luma16.size(); ++k) {
      std::vector<uint8_t> a = start, b = start;
      Portable([&] { return luma16[0].fn(a.data(), l, t); });
      luma16[k].fn(b.data(), l, t);
      ASSERT_EQ(a, b) << luma16[k].name << " " << iter;
    }
    for (size_t k = 1; k < chroma.size(); ++k) {
      std::vector<uint8_t> a = start, b = start;
      Portable([&] { return chroma[0].fn(a.data(), l, t); });
      chroma[k].fn(b.data(), l, t);
      ASSERT_EQ(a, b) << chroma[k].name << " " << iter;
    }
    for (size_t k = 1; k < luma4.size(); ++k) {
      // The 13-sample boundary: top[-5..-2] left column, top[-1] corner.
      std::vector<uint8_t> a = start, b = start;
      // With the pointer at edges + 5, top[-5] is the first byte of the buffer and top[7] the
      // thirteenth, so the boundary lies fully inside it.
      Portable([&] { return luma4[0].fn(a.data(), edges.data() + 5); });
      luma4[k].fn(b.data(), edges.data() + 5);
      ASSERT_EQ(a, b) << luma4[k].name << " " << iter;
    }
  }
}

TEST(EncDsp, ResidualCostsMatchPortable) {
  std::mt19937 rng(6);
  const auto set = vortest::Variants(VP8EncDspCostInit, VP8SetResidualCoeffs);
  const auto cost = vortest::Variants(VP8EncDspCostInit, VP8GetResidualCost);
  ExpectMembers(set, false);
  ExpectMembers(cost, false);
  std::uniform_int_distribution<int> byte(0, 255), cost_value(0, 4000), level(-2047, 2047),
      small(-3, 3), last(-1, 15), first(0, 1), ctx(0, 2), type(0, 3);
  std::vector<uint16_t> rows(16 * 3 * (MAX_VARIABLE_LEVEL + 1));
  ProbaArray probas[NUM_BANDS];
  CostArrayMap map;
  for (int iter = 0; iter < kIters; ++iter) {
    for (auto& v : rows) v = static_cast<uint16_t>(cost_value(rng));
    for (auto& band : probas) {
      for (auto& c : band) {
        for (auto& p : c) p = static_cast<uint8_t>(byte(rng));
      }
    }
    for (int n = 0; n < 16; ++n) {
      // `rows` is one flat array with a row of costs for each position and context; position 2
      // with context 1 uses row 2 * 3 + 1 = 7. The pointers stay valid between iterations because
      // the vector is refilled but not resized.
      for (int c = 0; c < 3; ++c) map[n][c] = rows.data() + (n * 3 + c) * (MAX_VARIABLE_LEVEL + 1);
    }
    // Levels up to the maximum, mostly small, zero past a random last.
    int16_t levels[16];
    // -1 gives an all-zero block. The levels drawn up to `end` may be zero themselves, so the true
    // last non-zero position can come earlier.
    const int end = last(rng);
    for (int n = 0; n < 16; ++n) {
      const int v = (n > end) ? 0 : (iter % 2) ? small(rng) : level(rng);
      levels[n] = static_cast<int16_t>(v);
    }
    for (size_t k = 1; k < set.size(); ++k) {
      VP8Residual ra = {}, rb = {};
      Portable([&] { return set[0].fn(levels, &ra); });
      set[k].fn(levels, &rb);
      ASSERT_EQ(ra.last, rb.last) << set[k].name << " " << iter;
      ASSERT_EQ(ra.coeffs, rb.coeffs);
    }
    VP8Residual res = {};
    res.first = first(rng);
    // This has to come before the coefficients are set into `res`: if levels[0] were the one
    // non-zero level, `last` would be 0, a position before `first`.
    if (res.first == 1) levels[0] = 0;  // the coder zeroes the DC it skips
    res.coeff_type = type(rng);
    res.prob = probas;
    res.costs = map;
    // The portable setter prepares `res` once, so the cost members are compared on the same
    // residual whatever the SIMD setters do.
    Portable([&] { return set[0].fn(levels, &res); });
    const int c0 = ctx(rng);
    for (size_t k = 1; k < cost.size(); ++k) {
      ASSERT_EQ(Portable([&] { return cost[0].fn(c0, &res); }), cost[k].fn(c0, &res))
          << cost[k].name << " " << iter;
    }
  }
}

}  // namespace

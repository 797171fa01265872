/*
 * Compares the SIMD members of the lossless encoder's kernels with their portable member, and
 * checks the fast logarithms against std::log2. Each identity test draws random input from its own
 * seeded generator, and ForEachSimdMember runs the first member found for a dispatch pointer
 * beside each of the others. Kernels that work in place get two copies of one input, the others
 * two separate outputs. Floating-point results are compared by their bits, so a member that rounds
 * differently fails even when the value is close.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "src/dsp/lossless_enc.h"
#include "tests/common/kernel_variants.h"

namespace {

// The names are plain strings, so the compiler will not notice when a pointer is renamed; keep
// them in step with the entries the tests below pass to ForEachSimdMember.
const vortest::IdentityCoverage kCoverage{"VP8LSubtractGreenFromBlueAndRed",
    "VP8LTransformColor", "VP8LCollectColorRedTransforms", "VP8LCollectColorBlueTransforms",
    "VP8LBundleColorMap", "VP8LPredictorsSub", "VP8LAddVector", "VP8LAddVectorEq",
    "VP8LVectorMismatch", "VP8LCombinedShannonEntropy", "VP8LGetEntropyUnrefined",
    "VP8LGetCombinedEntropyUnrefined"};

template <typename Fn, typename Run>
void ForEachSimdMember(Fn& entry, Run run) {
  // Index 0 is taken as the portable member. The loop starts at 1, so a pointer with one member
  // leads to no comparison and no failure.
  const auto variants = vortest::Variants(VP8LEncDspInit, entry);
  for (size_t i = 1; i < variants.size(); ++i) run(variants[0].fn, variants[i]);
}

TEST(LosslessEncDspIdentity, TransformsMatchPortable) {
  std::mt19937 rng(11);
  // Guards against an empty pass: if the search for members found too few, the loops below would
  // silently compare less.
  if (vortest::SSE41MembersInUse()) {  // portable, SSE2 and SSE4.1 members
    EXPECT_EQ(vortest::Variants(VP8LEncDspInit, VP8LSubtractGreenFromBlueAndRed).size(), 3u);
  }
  ForEachSimdMember(VP8LSubtractGreenFromBlueAndRed, [&](auto portable, const auto& v) {
    // Lengths below, at and above one group of four pixels, with and without a tail (17 = 4 * 4 +
    // 1).
    for (int n : {1, 3, 4, 17, 64}) {
      auto ref = vortest::RandomWords(rng, n);
      // The kernel overwrites its input, so the copy has to be taken before either member runs.
      auto got = ref;
      portable(ref.data(), n);
      v.fn(got.data(), n);
      ASSERT_EQ(ref, got) << v.name;
    }
  });
  ForEachSimdMember(VP8LTransformColor, [&](auto portable, const auto& v) {
    for (int trial = 0; trial < 100; ++trial) {
      const auto mb = vortest::RandomBytes(rng, 3);
      const VP8LMultipliers m = {mb[0], mb[1], mb[2]};
      // 23 pixels leave a tail of 3 after groups of four and of 7 after groups of eight.
      auto ref = vortest::RandomWords(rng, 23);
      auto got = ref;
      portable(&m, ref.data(), 23);
      v.fn(&m, got.data(), 23);
      ASSERT_EQ(ref, got) << v.name;
    }
  });
  ForEachSimdMember(VP8LCollectColorRedTransforms, [&](auto portable, const auto& v) {
    // Rows are 40 words apart but only 37 are used, so a member that confuses stride with width
    // reads other pixels and gets different counts.
    const auto tile = vortest::RandomWords(rng, 40 * 9);
    // 200 lies outside the signed 8-bit range that the other values stay in; narrowed to a signed
    // byte it would be -56, so the members have to agree on how they treat it.
    for (int g2r : {-128, -33, -1, 0, 1, 17, 127, 200}) {
      std::vector<uint32_t> ref(256), got(256);
      portable(tile.data(), 40, 37, 9, g2r, ref.data());
      v.fn(tile.data(), 40, 37, 9, g2r, got.data());
      ASSERT_EQ(ref, got) << v.name;
    }
  });
  ForEachSimdMember(VP8LCollectColorBlueTransforms, [&](auto portable, const auto& v) {
    const auto tile = vortest::RandomWords(rng, 40 * 9);
    for (int trial = 0; trial < 30; ++trial) {
      // The cast comes before the subtraction because rng() is unsigned; the multipliers then
      // cover -128..127.
      const int g2b = static_cast<int>(rng() % 256) - 128, r2b = static_cast<int>(rng() % 256) - 128;
      std::vector<uint32_t> ref(256), got(256);
      portable(tile.data(), 40, 35, 9, g2b, r2b, ref.data());
      v.fn(tile.data(), 40, 35, 9, g2b, r2b, got.data());
      ASSERT_EQ(ref, got) << v.name;
    }
  });
  ForEachSimdMember(VP8LBundleColorMap, [&](auto portable, const auto& v) {
    for (int xbits = 0; xbits <= 3; ++xbits) {
      const int width = 45;
      auto row = vortest::RandomBytes(rng, width);
      // An index may use 8 >> xbits bits, giving masks of 255, 15, 3 and 1 for xbits 0 to 3.
      for (auto& b : row) b &= static_cast<uint8_t>((1 << (8 >> xbits)) - 1);
      // Rounds up so that a partly filled last word is counted. With xbits 2, four indices share a
      // word and (45 + 3) >> 2 = 12, the last word holding a single index.
      const int out_width = (width + (1 << xbits) - 1) >> xbits;
      std::vector<uint32_t> ref(out_width), got(out_width);
      portable(row.data(), width, xbits, ref.data());
      v.fn(row.data(), width, xbits, got.data());
      ASSERT_EQ(ref, got) << v.name << " xbits " << xbits;
    }
  });
}

TEST(LosslessEncDspIdentity, ResidualsMatchPortable) {
  std::mt19937 rng(12);
  for (int mode = 0; mode < 16; ++mode) {
    ForEachSimdMember(VP8LPredictorsSub[mode], [&](auto portable, const auto& v) {
      for (int trial = 0; trial < 40; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 70);
        // One word more than n: data() + 1 is the first pixel coded, and the word before it is its
        // left neighbour.
        const auto in = vortest::RandomWords(rng, n + 1);
        const auto upper = vortest::RandomWords(rng, n + 2);
        // The residuals go to a separate buffer, so the source row keeps the pixels that serve as
        // left neighbours.
        std::vector<uint32_t> ref(n), got(n);
        portable(in.data() + 1, upper.data() + 1, n, ref.data());
        v.fn(in.data() + 1, upper.data() + 1, n, got.data());
        ASSERT_EQ(ref, got) << v.name << " mode " << mode << " n " << n;
      }
    });
  }
}

TEST(LosslessEncDspIdentity, HistogramKernelsMatchPortable) {
  std::mt19937 rng(13);
  ForEachSimdMember(VP8LAddVector, [&](auto portable, const auto& v) {
    for (int n : {1, 40, 256, 280 + 1024}) {
      // Full 32-bit words, so many sums wrap; the members must agree modulo 2^32.
      const auto a = vortest::RandomWords(rng, n), b = vortest::RandomWords(rng, n);
      std::vector<uint32_t> ref(n), got(n);
      portable(a.data(), b.data(), ref.data(), n);
      v.fn(a.data(), b.data(), got.data(), n);
      ASSERT_EQ(ref, got) << v.name;
    }
  });
  ForEachSimdMember(VP8LAddVectorEq, [&](auto portable, const auto& v) {
    for (int n : {3, 40, 256}) {
      const auto a = vortest::RandomWords(rng, n);
      auto ref = vortest::RandomWords(rng, n);
      auto got = ref;
      portable(a.data(), ref.data(), n);
      v.fn(a.data(), got.data(), n);
      ASSERT_EQ(ref, got) << v.name;
    }
  });
  ForEachSimdMember(VP8LVectorMismatch, [&](auto portable, const auto& v) {
    for (int trial = 0; trial < 200; ++trial) {
      const int n = static_cast<int>(rng() % 40);
      // The extra word keeps the vectors non-empty when n is 0. It is equal in both and lies
      // outside the n words compared.
      std::vector<uint32_t> a = vortest::RandomWords(rng, n + 1), b = a;
      // About three quarters of the non-empty trials differ in a single bit of a single word; the
      // rest stay equal and take the path without a mismatch.
      if (n > 0 && rng() % 4 != 0) b[rng() % n] ^= 1u << (rng() % 32);
      ASSERT_EQ(portable(a.data(), b.data(), n), v.fn(a.data(), b.data(), n)) << v.name;
    }
  });
  ForEachSimdMember(VP8LCombinedShannonEntropy, [&](auto portable, const auto& v) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<uint32_t> x(256), y(256);
      for (int i = 0; i < 256; ++i) {
        // Mostly zeros in x and about half in y, so positions occur where both, one or neither of
        // the counts is zero.
        x[i] = (rng() % 3 == 0) ? rng() % 70000 : 0;
        y[i] = (rng() % 2 == 0) ? rng() % 300 : 0;
      }
      const float ref = portable(x.data(), y.data());
      const float got = v.fn(x.data(), y.data());
      // Comparing bytes is stricter than ==, which would accept 0 against -0. Members therefore
      // need the same rounding at each step that matters.
      ASSERT_EQ(std::memcmp(&ref, &got, sizeof(ref)), 0) << v.name;
    }
  });
}

// Histogram-like arrays: runs of zeros and of repeated counts, small and
// large counts (the largest force the members' exactness bound).
std::vector<uint32_t> RandomPopulation(std::mt19937& rng, int n, uint32_t max_count) {
  std::vector<uint32_t> v(n);
  // The inner loop advances i. A run has at least one element, so the outer loop ends, and the
  // last run is cut off at n.
  for (int i = 0; i < n;) {
    const int run = 1 + static_cast<int>(rng() % ((rng() % 4 == 0) ? 12 : 3));
    // max_count must stay below UINT32_MAX, or max_count + 1 wraps to a modulus of zero.
    const uint32_t value = (rng() % 3 == 0) ? 0 : static_cast<uint32_t>(rng() % (max_count + 1));
    for (int k = 0; k < run && i < n; ++k) v[i++] = value;
  }
  return v;
}

// Entropy is compared by its bits. VP8LStreaks is compared whole, so a new field there is covered
// at once, while a new field of VP8LBitEntropy has to be added here by hand.
bool SameEntropy(const VP8LBitEntropy& a, const VP8LBitEntropy& b, const VP8LStreaks& sa,
                 const VP8LStreaks& sb) {
  return std::memcmp(&a.entropy, &b.entropy, sizeof(a.entropy)) == 0 && a.sum == b.sum &&
         a.nonzeros == b.nonzeros && a.max_val == b.max_val &&
         a.nonzero_code == b.nonzero_code && std::memcmp(&sa, &sb, sizeof(sa)) == 0;
}

TEST(LosslessEncDspIdentity, EntropyWalksMatchPortable) {
  std::mt19937 rng(14);
  const int kLengths[] = {1, 2, 3, 5, 40, 256, 280, 280 + 1024, 280 + 2048};
  // 20000000 is above 2^24, the point from which a float can no longer hold each integer.
  const uint32_t kMaxCounts[] = {1, 7, 255, 300, 70000, 20000000};
  ForEachSimdMember(VP8LGetEntropyUnrefined, [&](auto portable, const auto& v) {
    for (int n : kLengths) {
      for (uint32_t max_count : kMaxCounts) {
        const auto x = RandomPopulation(rng, n, max_count);
        // Left uninitialised on purpose of the comparison: each member must itself set the fields
        // that SameEntropy reads.
        VP8LBitEntropy ref, got;
        VP8LStreaks ref_stats, got_stats;
        portable(x.data(), n, &ref, &ref_stats);
        v.fn(x.data(), n, &got, &got_stats);
        ASSERT_TRUE(SameEntropy(ref, got, ref_stats, got_stats))
            << v.name << " n " << n << " max " << max_count;
      }
    }
  });
  ForEachSimdMember(VP8LGetCombinedEntropyUnrefined, [&](auto portable, const auto& v) {
    for (int n : kLengths) {
      for (uint32_t max_count : kMaxCounts) {
        const auto x = RandomPopulation(rng, n, max_count);
        // Drawn separately from x, so the runs of x + y generally break where either array
        // changes.
        const auto y = RandomPopulation(rng, n, max_count);
        VP8LBitEntropy ref, got;
        VP8LStreaks ref_stats, got_stats;
        portable(x.data(), y.data(), n, &ref, &ref_stats);
        v.fn(x.data(), y.data(), n, &got, &got_stats);
        ASSERT_TRUE(SameEntropy(ref, got, ref_stats, got_stats))
            << v.name << " n " << n << " max " << max_count;
        portable(x.data(), x.data(), n, &ref, &ref_stats);  // X + X doubles every run
        v.fn(x.data(), x.data(), n, &got, &got_stats);
        ASSERT_TRUE(SameEntropy(ref, got, ref_stats, got_stats)) << v.name << " n " << n;
      }
    }
  });
}

TEST(LosslessEncDsp, FastLogarithms) {
  VP8LEncDspInit();
  // Zero has no logarithm; the helper returns 0 for it, so empty counts add nothing to a sum.
  EXPECT_EQ(VP8LFastLog2(0), 0.f);
  EXPECT_EQ(VP8LFastSLog2(1), 0.f);
  EXPECT_FLOAT_EQ(VP8LFastLog2(128), 7.f);
  // The values include pairs on both sides of 4096 and 65536, powers of two where an approximation
  // could switch method.
  for (uint32_t v : {300u, 4095u, 4096u, 50000u, 65535u, 65536u, 1000000u}) {
    EXPECT_NEAR(VP8LFastLog2(v), std::log2(static_cast<double>(v)), 0.01) << v;
    // VP8LFastSLog2 yields v * log2(v), so dividing by v lets the same tolerance of 0.01 apply.
    // That is about 0.7 percent in v.
    EXPECT_NEAR(VP8LFastSLog2(v) / v, std::log2(static_cast<double>(v)), 0.01) << v;
  }
}

}  // namespace

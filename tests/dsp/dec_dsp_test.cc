// Identity of the lossy-decoder kernels: every SIMD member gives the bytes of
// the portable one, on random input with extremes.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/kernel_variants.h"
#include "gtest/gtest.h"
#include "src/dsp/dec.h"

namespace {

// The tests below compare the variants of each kernel or kernel table named here. A new kernel
// needs both an entry and a comparison.
const vortest::IdentityCoverage kCoverage{"VP8Transform", "VP8TransformUV", "VP8TransformAC3",
    "VP8TransformDC", "VP8TransformDCUV", "VP8SimpleVFilter16", "VP8SimpleHFilter16",
    "VP8SimpleVFilter16i", "VP8SimpleHFilter16i", "VP8VFilter16", "VP8HFilter16",
    "VP8VFilter16i", "VP8HFilter16i", "VP8VFilter8", "VP8HFilter8", "VP8VFilter8i",
    "VP8HFilter8i", "VP8PredLuma4", "VP8PredLuma16", "VP8PredChroma8", "VP8DitherCombine8x8"};

// Distance in bytes between two rows of the work area.
constexpr int kBps = VP8_BPS;

// A work area large enough for any kernel, with a margin around `origin`.
struct Area {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBps * 40);
  // The origin lies 8 rows down and 8 bytes in, which leaves room for kernels that read pixels
  // above and to the left of the block. Take the pointer after assigning `bytes`, since an
  // assignment may move the storage.
  uint8_t* at() { return bytes.data() + kBps * 8 + 8; }
};

// Returns n coefficients. Ordinary ones lie in -2048 to 2047; extreme ones are 32767 or -32768 one
// time in eight each, and otherwise the low 16 bits of a random number.
std::vector<int16_t> RandomCoeffs(std::mt19937& rng, int n, bool extreme) {
  std::vector<int16_t> c(n);
  std::uniform_int_distribution<int> small(-2048, 2047), pick(0, 7);
  for (auto& v : c) {
    if (extreme) {
      const int p = pick(rng);
      v = (p == 0) ? 32767 : (p == 1) ? -32768 : static_cast<int16_t>(rng());
    } else {
      v = static_cast<int16_t>(small(rng));
    }
  }
  return c;
}

TEST(DecDsp, TransformsMatchPortable) {
  std::mt19937 rng(1);
  // Entry 0 of each variant list is the reference, so the comparison loops start at 1. On a
  // machine with no other variant they have nothing to compare.
  const auto two = vortest::Variants(VP8DspInit, VP8Transform);
  const auto uv = vortest::Variants(VP8DspInit, VP8TransformUV);
  const auto ac3 = vortest::Variants(VP8DspInit, VP8TransformAC3);
  const auto dc = vortest::Variants(VP8DspInit, VP8TransformDC);
  const auto dcuv = vortest::Variants(VP8DspInit, VP8TransformDCUV);
  for (int iter = 0; iter < 2000; ++iter) {
    const bool extreme = (iter % 2) == 1;  // products that wrap in 32 bits
    // 64 values are four blocks of 16, as many as the chroma transform takes.
    const std::vector<int16_t> coeffs = RandomCoeffs(rng, 64, extreme);
    // The AC3 form handles only coefficients 0, 1 and 4. The others must be 0 for it to stand in
    // for the full transform.
    std::vector<int16_t> sparse(16, 0);
    sparse[0] = coeffs[0];
    sparse[1] = coeffs[1];
    sparse[4] = coeffs[4];
    const std::vector<uint8_t> pixels = vortest::RandomBytes(rng, kBps * 40);
    // Each run starts from the same pixels, because the transforms add to what is already in the
    // block. Returning the whole area makes changes outside the block count as differences.
    auto run = [&](auto fn, const int16_t* in) {
      Area a;
      a.bytes = pixels;
      fn(in, a.at());
      return a.bytes;
    };
    for (size_t k = 1; k < two.size(); ++k) {
      SCOPED_TRACE(two[k].name);
      // With 0 only the first 16 coefficients are transformed; with 1 the next 16 also go into the
      // block to the right.
      for (int do_two = 0; do_two <= 1; ++do_two) {
        Area ref, got;
        ref.bytes = got.bytes = pixels;
        two[0].fn(coeffs.data(), ref.at(), do_two);
        two[k].fn(coeffs.data(), got.at(), do_two);
        ASSERT_EQ(ref.bytes, got.bytes) << iter;
      }
    }
    for (size_t k = 1; k < uv.size(); ++k) {
      ASSERT_EQ(run(uv[0].fn, coeffs.data()), run(uv[k].fn, coeffs.data())) << iter;
    }
    for (size_t k = 1; k < ac3.size(); ++k) {
      ASSERT_EQ(run(ac3[0].fn, sparse.data()), run(ac3[k].fn, sparse.data())) << iter;
    }
    for (size_t k = 1; k < dc.size(); ++k) {
      ASSERT_EQ(run(dc[0].fn, coeffs.data()), run(dc[k].fn, coeffs.data())) << iter;
    }
    for (size_t k = 1; k < dcuv.size(); ++k) {
      ASSERT_EQ(run(dcuv[0].fn, coeffs.data()), run(dcuv[k].fn, coeffs.data())) << iter;
    }
  }
}

TEST(DecDsp, TransformOfExtremeCoefficientsIsDefined) {
  // Coefficients whose products overflow 32 bits: the portable member must
  // run without undefined behaviour (checked by the sanitizer build) and
  // AC3 must agree with the full transform on its three coefficients.
  VP8DspInit();
  const int16_t values[] = {32767, -32768, 32767, -32768};
  std::vector<int16_t> in(16, 0);
  for (int i = 0; i < 16; ++i) in[i] = values[i % 4];
  std::vector<uint8_t> pixels(kBps * 40, 128);
  // The output of this call is not compared; the point is that it runs on such input.
  VP8Transform(in.data(), pixels.data() + kBps * 8 + 8, 0);
  std::vector<int16_t> sparse(16, 0);
  sparse[0] = 32767;
  sparse[1] = -32768;
  sparse[4] = 32767;
  std::vector<uint8_t> a(kBps * 40, 100), b(kBps * 40, 100);
  VP8TransformAC3(sparse.data(), a.data() + kBps * 8 + 8);
  VP8Transform(sparse.data(), b.data() + kBps * 8 + 8, 0);
  // Both buffers start as 100 everywhere and are compared whole, so the two forms must agree on
  // the block and leave the same surroundings.
  EXPECT_EQ(a, b);
}

TEST(DecDsp, LoopFiltersMatchPortable) {
  std::mt19937 rng(2);
  const int stride = 64;
  // Makes one picture of random values around a common base. The spread cycles through 255, 12 and
  // 40 with the round number, from rough content to nearly flat.
  auto pixels_for = [&](int iter) {
    // Smooth areas with small steps make every filter branch reachable.
    std::vector<uint8_t> p(stride * 40);
    const int base = rng() & 255, spread = (iter % 3 == 0) ? 255 : (iter % 3 == 1) ? 12 : 40;
    // The cast to int keeps the sum signed, so a value below 0 is clamped instead of wrapping.
    // With base 4 and spread 12 the raw values run from -2 to 10 and are stored as 0 to 10.
    for (auto& v : p) v = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % (spread + 1)) - spread / 2, 0, 255));
    return p;
  };
  // The lists hold addresses of the kernel pointers, so the loops below can hand the pointer
  // itself to Variants.
  const auto simple = {&VP8SimpleVFilter16, &VP8SimpleHFilter16, &VP8SimpleVFilter16i,
                       &VP8SimpleHFilter16i};
  const auto luma = {&VP8VFilter16, &VP8HFilter16, &VP8VFilter16i, &VP8HFilter16i};
  const auto chroma = {&VP8VFilter8, &VP8HFilter8, &VP8VFilter8i, &VP8HFilter8i};
  for (int iter = 0; iter < 600; ++iter) {
    const std::vector<uint8_t> pixels = pixels_for(iter);
    // Every tenth round takes limits beyond a byte (not met in decoding;
    // the byte-lane SIMD forms hand those to their 16-bit lanes).
    const bool wide = (iter % 10) == 9;
    // Ordinary rounds draw limits from 0 to 139, wide ones from 200 to 399. The threshold two
    // lines further down is then at most 279 in the first case and at least 401 in the second.
    const int limit = wide ? 200 + rng() % 200 : rng() % 140;
    const int ilevel = wide ? rng() % 300 : 1 + rng() % 63;
    const int hev = wide ? rng() % 300 : rng() % 3;
    const int t = 2 * limit + 1;
    // Eight rows and eight columns precede the filtered edge. The filters read and change pixels
    // on both sides of it, so this margin must remain.
    const size_t origin = stride * 8 + 8;
    for (auto* entry : simple) {
      const auto v = vortest::Variants(VP8DspInit, *entry);
      for (size_t k = 1; k < v.size(); ++k) {
        std::vector<uint8_t> a = pixels, b = pixels;
        // The simple filters take only the edge threshold; the luma and chroma filters below also
        // need the inner limit and the high edge variance threshold.
        v[0].fn(a.data() + origin, stride, t);
        v[k].fn(b.data() + origin, stride, t);
        ASSERT_EQ(a, b) << iter;
      }
    }
    for (auto* entry : luma) {
      const auto v = vortest::Variants(VP8DspInit, *entry);
      for (size_t k = 1; k < v.size(); ++k) {
        std::vector<uint8_t> a = pixels, b = pixels;
        v[0].fn(a.data() + origin, stride, t, ilevel, hev);
        v[k].fn(b.data() + origin, stride, t, ilevel, hev);
        ASSERT_EQ(a, b) << iter;
      }
    }
    for (auto* entry : chroma) {
      const auto v = vortest::Variants(VP8DspInit, *entry);
      for (size_t k = 1; k < v.size(); ++k) {
        std::vector<uint8_t> a = pixels, b = pixels;
        // Chroma filters take both planes in one call. The second starts 20 rows below the first,
        // at row 28 of 40, so the two 8-row blocks and their margins stay apart.
        v[0].fn(a.data() + origin, a.data() + origin + 20 * stride, stride, t, ilevel, hev);
        v[k].fn(b.data() + origin, b.data() + origin + 20 * stride, stride, t, ilevel, hev);
        ASSERT_EQ(a, b) << iter;
      }
    }
  }
}

TEST(DecDsp, PredictorsAndDitherMatchPortable) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 200; ++iter) {
    const std::vector<uint8_t> pixels = vortest::RandomBytes(rng, kBps * 40);
    // There are ten modes for 4x4 blocks, and each table entry has its own variants.
    for (int mode = 0; mode < 10; ++mode) {
      const auto v = vortest::Variants(VP8DspInit, VP8PredLuma4[mode]);
      for (size_t k = 1; k < v.size(); ++k) {
        Area a, b;
        // The random pixels above and to the left of the block are the input of the prediction, so
        // both areas must start out equal.
        a.bytes = b.bytes = pixels;
        v[0].fn(a.at());
        v[k].fn(b.at());
        ASSERT_EQ(a.bytes, b.bytes) << mode;
      }
    }
    // Seven entries: the four regular modes and three DC forms for blocks that lack the top row,
    // the left column or both.
    for (int mode = 0; mode < 7; ++mode) {
      for (auto* table : {VP8PredLuma16, VP8PredChroma8}) {
        const auto v = vortest::Variants(VP8DspInit, table[mode]);
        for (size_t k = 1; k < v.size(); ++k) {
          Area a, b;
          a.bytes = b.bytes = pixels;
          v[0].fn(a.at());
          v[k].fn(b.at());
          ASSERT_EQ(a.bytes, b.bytes) << mode;
        }
      }
    }
    // One dither value for each pixel of an 8x8 block.
    const std::vector<uint8_t> dither = vortest::RandomBytes(rng, 64);
    const auto d = vortest::Variants(VP8DspInit, VP8DitherCombine8x8);
    for (size_t k = 1; k < d.size(); ++k) {
      std::vector<uint8_t> a = pixels, b = pixels;
      // The block starts at the very first byte with a stride of 16. The rest of the buffer is
      // compared too and must match.
      d[0].fn(dither.data(), a.data(), 16);
      d[k].fn(dither.data(), b.data(), 16);
      ASSERT_EQ(a, b);
    }
  }
}

}  // namespace

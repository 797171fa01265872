// Every SIMD member of the RGB to YUV family against the portable one.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "src/dsp/rgb_to_yuv.h"
#include "tests/common/kernel_variants.h"

namespace {

// Lists the pointers that the tests below run through vortest::Variants; a string here does not
// follow a renamed pointer by itself.
const vortest::IdentityCoverage kCoverage{"WebPConvertARGBToY", "WebPConvertARGBToUV",
    "WebPConvertRGB24ToY", "WebPConvertBGR24ToY", "WebPConvertRGBA32ToUV",
    "WebPSharpYUVUpdateY", "WebPSharpYUVUpdateRGB", "WebPSharpYUVFilterRow"};

// Sizes around 8, 16 and 32 reach both full vectors and tails, and the odd ones end on a pixel
// without a partner for chroma.
const int kWidths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 101};

// Values in 0..max with the extremes over-represented.
template <typename T>
std::vector<T> RandomValues(std::mt19937& rng, size_t n, int lo, int hi) {
  // T must be able to hold lo and hi. The sequence from uniform_int_distribution may differ
  // between standard libraries, so a failing input need not recur on another platform even with
  // the same seed.
  std::vector<T> v(n);
  std::uniform_int_distribution<int> d(lo, hi), pick(0, 7);
  for (auto& x : v) {
    // Two of the eight picks force lo or hi, so each limit turns up in at least an eighth of the
    // values.
    const int p = pick(rng);
    x = static_cast<T>(p == 0 ? lo : p == 1 ? hi : d(rng));
  }
  return v;
}

TEST(RgbToYuvTest, BaseFormulas) {
  // Black and white map to 16 and 235, the ends of the limited luma range.
  EXPECT_EQ(VP8RGBToY(0, 0, 0, YUV_HALF), 16);
  EXPECT_EQ(VP8RGBToY(255, 255, 255, YUV_HALF), 235);
  // Chroma takes sums over four pixels, so white is 4 * 255 = 1020 per channel and the rounding
  // term is scaled by 4 as well. Grey gives the neutral 128; pure blue and pure red reach the
  // upper limit of 240.
  EXPECT_EQ(VP8RGBToU(1020, 1020, 1020, YUV_HALF << 2), 128);
  EXPECT_EQ(VP8RGBToV(1020, 1020, 1020, YUV_HALF << 2), 128);
  EXPECT_EQ(VP8RGBToU(0, 0, 1020, YUV_HALF << 2), 240);
  EXPECT_EQ(VP8RGBToV(1020, 0, 0, YUV_HALF << 2), 240);
  // A last odd pixel counts four times: same as a pair of equal pixels.
  const uint32_t px[2] = {0xff123456u, 0xff123456u};
  uint8_t u1, v1, u2[1], v2[1];
  WebPConvertARGBToUV_C(px, &u1, &v1, 1, 1);
  WebPConvertARGBToUV_C(px, u2, v2, 2, 1);
  EXPECT_EQ(u1, u2[0]);
  EXPECT_EQ(v1, v2[0]);
}

TEST(RgbToYuvTest, ARGBToYIdentical) {
  std::mt19937 rng(1);
  // The reference is the _C function called by name, so this loop does not rely on the order of
  // the members and may include the portable one itself.
  for (const auto& k : vortest::Variants(WebPInitConvertARGBToYUV, WebPConvertARGBToY)) {
    for (int w : kWidths) {
      const auto argb = vortest::RandomWords(rng, w);
      std::vector<uint8_t> ref(w), got(w);
      ConvertARGBToY_C(argb.data(), ref.data(), w);
      k.fn(argb.data(), got.data(), w);
      ASSERT_EQ(got, ref) << k.name << " width " << w;
    }
  }
}

TEST(RgbToYuvTest, ARGBToUVIdentical) {
  std::mt19937 rng(2);
  for (const auto& k : vortest::Variants(WebPInitConvertARGBToYUV, WebPConvertARGBToUV)) {
    for (int w : kWidths) {
      for (int do_store : {0, 1}) {
        const auto argb = vortest::RandomWords(rng, w);
        // Rounds up, as an odd last pixel still produces a chroma sample: width 7 gives 4.
        const int uv_w = (w + 1) / 2;
        const auto old_u = vortest::RandomBytes(rng, uv_w);
        const auto old_v = vortest::RandomBytes(rng, uv_w);
        // Both sides start from the same old bytes, because with do_store 0 the previous output
        // can enter the result. Different starting contents would make equal kernels look
        // different.
        auto ru = old_u, rv = old_v, gu = old_u, gv = old_v;
        WebPConvertARGBToUV_C(argb.data(), ru.data(), rv.data(), w, do_store);
        k.fn(argb.data(), gu.data(), gv.data(), w, do_store);
        ASSERT_EQ(gu, ru) << k.name << " width " << w << " store " << do_store;
        ASSERT_EQ(gv, rv) << k.name << " width " << w << " store " << do_store;
      }
    }
  }
}

TEST(RgbToYuvTest, Packed24ToYIdentical) {
  std::mt19937 rng(3);
  // Holds the addresses of the dispatch pointers, since the value in each changes as members are
  // selected; the address also tells which portable function belongs to it.
  for (auto* entry : {&WebPConvertRGB24ToY, &WebPConvertBGR24ToY}) {
    const auto portable = (entry == &WebPConvertRGB24ToY) ? ConvertRGB24ToY_C
                                                          : ConvertBGR24ToY_C;
    for (const auto& k : vortest::Variants(WebPInitConvertARGBToYUV, *entry)) {
      for (int w : kWidths) {
        const auto px = vortest::RandomBytes(rng, 3 * w);
        std::vector<uint8_t> ref(w), got(w);
        portable(px.data(), ref.data(), w);
        k.fn(px.data(), got.data(), w);
        ASSERT_EQ(got, ref) << k.name << " width " << w;
      }
    }
  }
}

TEST(RgbToYuvTest, RGBA32ToUVIdentical) {
  std::mt19937 rng(4);
  for (const auto& k : vortest::Variants(WebPInitConvertARGBToYUV, WebPConvertRGBA32ToUV)) {
    for (int w : kWidths) {
      // Four 16-bit values per chroma sample, each a sum of up to four bytes, hence the limit of
      // 1020. Here w counts chroma samples rather than pixels, so the outputs have w entries, not
      // half as many.
      const auto rgba = RandomValues<uint16_t>(rng, 4 * w, 0, 1020);
      std::vector<uint8_t> ru(w), rv(w), gu(w), gv(w);
      WebPConvertRGBA32ToUV_C(rgba.data(), ru.data(), rv.data(), w);
      k.fn(rgba.data(), gu.data(), gv.data(), w);
      ASSERT_EQ(gu, ru) << k.name << " width " << w;
      ASSERT_EQ(gv, rv) << k.name << " width " << w;
    }
  }
}

TEST(RgbToYuvTest, SharpStepsIdentical) {
  std::mt19937 rng(5);
  for (const auto& k : vortest::Variants(WebPInitConvertARGBToYUV, WebPSharpYUVUpdateY)) {
    for (int w : kWidths) {
      const auto ref = RandomValues<uint16_t>(rng, w, 0, 1023);
      const auto src = RandomValues<uint16_t>(rng, w, 0, 1023);
      // The destination is updated in place, so it is filled with random values and copied before
      // the calls.
      auto d0 = RandomValues<uint16_t>(rng, w, 0, 1023), d1 = d0;
      const uint64_t s0 = SharpYUVUpdateY_C(ref.data(), src.data(), d0.data(), w);
      const uint64_t s1 = k.fn(ref.data(), src.data(), d1.data(), w);
      // The returned total is checked apart from the row: a member can write the right pixels and
      // still add up its lanes wrongly.
      ASSERT_EQ(s1, s0) << k.name << " width " << w;
      ASSERT_EQ(d1, d0) << k.name << " width " << w;
    }
  }
  for (const auto& k : vortest::Variants(WebPInitConvertARGBToYUV, WebPSharpYUVUpdateRGB)) {
    for (int w : kWidths) {
      // The full 16-bit range makes ref - src as large as 65535, so the members must also agree on
      // results that leave 16 bits.
      const auto ref = RandomValues<int16_t>(rng, w, -32768, 32767);
      const auto src = RandomValues<int16_t>(rng, w, -32768, 32767);
      auto d0 = RandomValues<int16_t>(rng, w, -32768, 32767), d1 = d0;
      SharpYUVUpdateRGB_C(ref.data(), src.data(), d0.data(), w);
      k.fn(ref.data(), src.data(), d1.data(), w);
      ASSERT_EQ(d1, d0) << k.name << " width " << w;
    }
  }
  for (const auto& k : vortest::Variants(WebPInitConvertARGBToYUV, WebPSharpYUVFilterRow)) {
    for (int len : kWidths) {
      // The smaller range stays near the 10-bit size of y; the larger one makes sums of neighbours
      // exceed 16 bits.
      for (int range : {1100, 32767}) {
        // One entry more than len, so the last position still has a right-hand neighbour. Each
        // position yields two outputs, which is why y and the results have 2 * len entries.
        const auto A = RandomValues<int16_t>(rng, len + 1, -range, range);
        const auto B = RandomValues<int16_t>(rng, len + 1, -range, range);
        const auto y = RandomValues<uint16_t>(rng, 2 * len, 0, 1023);
        std::vector<uint16_t> o0(2 * len), o1(2 * len);
        SharpYUVFilterRow_C(A.data(), B.data(), len, y.data(), o0.data());
        k.fn(A.data(), B.data(), len, y.data(), o1.data());
        ASSERT_EQ(o1, o0) << k.name << " len " << len << " range " << range;
      }
    }
  }
}

}  // namespace

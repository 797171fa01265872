// YUV to RGB conversion: the pixel formulas against a plain reference, and
// every SIMD member of the sampler, YUV444 and upsampler families against the
// portable one.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "src/dsp/upsampling.h"
#include "src/dsp/yuv.h"
#include "tests/common/kernel_variants.h"

namespace {

const vortest::IdentityCoverage kCoverage{"WebPSamplers", "WebPYUV444Converters",
    "WebPUpsamplers"};

// Values carry 6 fractional bits, so 16384 is 256 << 6, the first value past the byte range. 16383
// still gives 255 by the shift, and negatives are cut to 0 before they could be shifted.
int RefClip8(int v) { return v < 0 ? 0 : v >= 16384 ? 255 : v >> 6; }
int RefR(int y, int v) {
  // Each product is shifted down on its own before the sum; adding first and shifting once could
  // round differently. For y = v = 128 this is 9538 + 13074 - 14234 = 8378, and 8378 >> 6 = 130.
  return RefClip8((y * 19077 >> 8) + (v * 26149 >> 8) - 14234);
}
int RefG(int y, int u, int v) {
  // Green falls as either chroma value grows, so both products are subtracted and the offset is
  // positive. With all inputs at 128: 9538 - 3209 - 6660 + 8708 = 8377, which again gives 130.
  return RefClip8((y * 19077 >> 8) - (u * 6419 >> 8) - (v * 13320 >> 8) + 8708);
}
int RefB(int y, int u) {
  return RefClip8((y * 19077 >> 8) + (u * 33050 >> 8) - 17685);
}

// Reference bytes of one pixel in a packed mode.
std::vector<uint8_t> RefPixel(int mode, int y, int u, int v) {
  const int r = RefR(y, v), g = RefG(y, u, v), b = RefB(y, u);
  switch (mode) {
    case MODE_RGB: return {uint8_t(r), uint8_t(g), uint8_t(b)};
    case MODE_BGR: return {uint8_t(b), uint8_t(g), uint8_t(r)};
    // The modes with a small "a" premultiply colour by alpha. Alpha is 255 here, so they give the
    // same bytes as the plain modes and can share a case.
    case MODE_RGBA: case MODE_rgbA: return {uint8_t(r), uint8_t(g), uint8_t(b), 255};
    case MODE_BGRA: case MODE_bgrA: return {uint8_t(b), uint8_t(g), uint8_t(r), 255};
    case MODE_ARGB: case MODE_Argb: return {255, uint8_t(r), uint8_t(g), uint8_t(b)};
    case MODE_RGBA_4444: case MODE_rgbA_4444:
      // Two bytes hold four nibbles, with opaque alpha as the low nibble of the second. For r =
      // 0x12, g = 0x34, b = 0x56 the result is 0x13, 0x5f.
      return {uint8_t((r & 0xf0) | (g >> 4)), uint8_t((b & 0xf0) | 0x0f)};
    default:  // MODE_RGB_565
      // Green keeps six bits split over both bytes: the top three end the first byte and the next
      // three start the second. For g = 0xb4 these parts are 0x05 and 0xa0.
      return {uint8_t((r & 0xf8) | (g >> 5)), uint8_t(((g << 3) & 0xe0) | (b >> 3))};
  }
}

TEST(YuvConversion, PixelFormulasMatchReferenceEverywhere) {
  uint8_t rgb[3];
  // All 256 * 256 * 256 = 16777216 inputs are tried, so no clipping boundary can be missed.
  for (int y = 0; y < 256; ++y) {
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) {
        VP8YuvToRgb(y, u, v, rgb);
        ASSERT_EQ(rgb[0], RefR(y, v)) << y << " " << u << " " << v;
        ASSERT_EQ(rgb[1], RefG(y, u, v)) << y << " " << u << " " << v;
        ASSERT_EQ(rgb[2], RefB(y, u)) << y << " " << u << " " << v;
      }
    }
  }
}

TEST(YuvConversion, MidGreyGives130) {
  uint8_t rgba[4];
  VP8YuvToRgba(128, 128, 128, rgba);
  EXPECT_EQ(rgba[0], 130);
  EXPECT_EQ(rgba[1], 130);
  EXPECT_EQ(rgba[2], 130);
  EXPECT_EQ(rgba[3], 255);
}

// Row kernels against per-pixel reference bytes.
TEST(YuvConversion, PortableRowsMatchReferenceInEveryMode) {
  WebPInitSamplers();
  WebPInitYUV444Converters();
  std::mt19937 rng(7);
  // An odd length leaves the last pixel without a partner: pixel 36 alone uses chroma sample 18.
  const int len = 37;
  const auto y = vortest::RandomBytes(rng, len);
  const auto u = vortest::RandomBytes(rng, len);
  const auto v = vortest::RandomBytes(rng, len);
  // MODE_YUV ends the packed RGB modes and serves as the exclusive bound. The converter table in
  // the loop is indexed by mode, so its order must follow the mode enumeration.
  for (int mode = 0; mode < MODE_YUV; ++mode) {
    const int bpp = kModeBpp[mode];
    std::vector<uint8_t> s(len * bpp), f(len * bpp);
    WebPSamplersC[mode](y.data(), u.data(), v.data(), s.data(), len);
    WebPYuv444ToRgb_C(y.data(), u.data(), v.data(), f.data(), 0);
    const WebPYUV444Converter c444[] = {
        WebPYuv444ToRgb_C,  WebPYuv444ToRgba_C,     WebPYuv444ToBgr_C,
        WebPYuv444ToBgra_C, WebPYuv444ToArgb_C,     WebPYuv444ToRgba4444_C,
        WebPYuv444ToRgb565_C, WebPYuv444ToRgba_C,   WebPYuv444ToBgra_C,
        WebPYuv444ToArgb_C, WebPYuv444ToRgba4444_C};
    c444[mode](y.data(), u.data(), v.data(), f.data(), len);
    for (int x = 0; x < len; ++x) {
      // The sampler takes one chroma pair for two neighbouring pixels, hence x / 2, while the
      // YUV444 converter takes one for each pixel. The same random u and v serve both; the sampler
      // just reads the first half.
      const auto sampled = RefPixel(mode, y[x], u[x / 2], v[x / 2]);
      const auto full = RefPixel(mode, y[x], u[x], v[x]);
      ASSERT_EQ(0, memcmp(&s[x * bpp], sampled.data(), bpp)) << mode << " " << x;
      ASSERT_EQ(0, memcmp(&f[x * bpp], full.data(), bpp)) << mode << " " << x;
    }
  }
}

// Straightforward per-channel fancy upsampling of one output row.
std::vector<int> RefUpsampledRow(const std::vector<uint8_t>& near,
                                 const std::vector<uint8_t>& far, int len) {
  std::vector<int> out(len);
  // At the row ends there is no horizontal neighbour, so only the two chroma rows are blended, 3
  // to 1 with rounding. near = 10 and far = 20 give (30 + 20 + 2) >> 2 = 13.
  auto edge = [&](int k) { return (3 * near[k] + far[k] + 2) >> 2; };
  out[0] = edge(0);
  // Step k fills pixels 2k - 1 and 2k, which lie between chroma samples k - 1 and k. A length of 1
  // never enters the loop, and a length of 4 ends with pixel 3 alone in step 2.
  for (int k = 1; 2 * k - 1 < len; ++k) {
    if (2 * k >= len) {  // even length: last pixel alone
      out[2 * k - 1] = edge(k - 1);
      break;
    }
    const int tl = near[k - 1], t = near[k], l = far[k - 1], c = far[k];
    const int avg = tl + t + l + c + 8;
    // This is (9 * tl + 3 * t + 3 * l + c + 8) / 16 done in two truncating shifts. With tl = 100,
    // t = 20, l = 60, c = 0: avg is 188, (188 + 160) >> 3 = 43, and (43 + 100) >> 1 = 71.
    out[2 * k - 1] = (((avg + 2 * (t + l)) >> 3) + tl) >> 1;
    out[2 * k] = (((avg + 2 * (tl + c)) >> 3) + t) >> 1;
  }
  return out;
}

TEST(YuvConversion, FancyUpsamplerMatchesReference) {
  WebPInitUpsamplers();
  std::mt19937 rng(11);
  for (int len : {1, 2, 3, 4, 5, 16, 17, 33, 64, 65}) {
    const int uv_len = (len + 1) / 2;
    const auto ty = vortest::RandomBytes(rng, len), by = vortest::RandomBytes(rng, len);
    const auto tu = vortest::RandomBytes(rng, uv_len), tv = vortest::RandomBytes(rng, uv_len);
    const auto cu = vortest::RandomBytes(rng, uv_len), cv = vortest::RandomBytes(rng, uv_len);
    std::vector<uint8_t> top(len * 4), bottom(len * 4);
    WebPUpsamplersC[MODE_RGBA](ty.data(), by.data(), tu.data(), tv.data(), cu.data(),
                               cv.data(), top.data(), bottom.data(), len);
    const auto top_u = RefUpsampledRow(tu, cu, len), top_v = RefUpsampledRow(tv, cv, len);
    // The bottom row lies nearer to the second chroma row, so the near and far arguments swap
    // places.
    const auto bot_u = RefUpsampledRow(cu, tu, len), bot_v = RefUpsampledRow(cv, tv, len);
    for (int x = 0; x < len; ++x) {
      const auto t = RefPixel(MODE_RGBA, ty[x], top_u[x], top_v[x]);
      const auto b = RefPixel(MODE_RGBA, by[x], bot_u[x], bot_v[x]);
      ASSERT_EQ(0, memcmp(&top[4 * x], t.data(), 4)) << len << " " << x;
      ASSERT_EQ(0, memcmp(&bottom[4 * x], b.data(), 4)) << len << " " << x;
    }
  }
}

// Lengths just below, at and above powers of two reach the vector loops as well as their leftover
// pixels.
const int kLengths[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 47, 64, 255, 256, 257, 1001};

TEST(YuvKernelIdentity, SamplersAndYuv444Converters) {
  std::mt19937 rng(3);
  for (int mode = 0; mode < MODE_YUV; ++mode) {
    const int bpp = kModeBpp[mode];
    const auto samplers = vortest::Variants(WebPInitSamplers, WebPSamplers[mode]);
    const auto convs = vortest::Variants(WebPInitYUV444Converters, WebPYUV444Converters[mode]);
    if (x86CPUInfo(kSSE2)) {
      // Without a second member the comparison loops below would run zero times and the test would
      // pass without checking anything.
      ASSERT_GE(samplers.size(), 2u);
      ASSERT_GE(convs.size(), 2u);
    }
    if (vortest::SSE41MembersInUse() && (mode == MODE_RGB || mode == MODE_BGR)) {
      ASSERT_EQ(samplers.size(), 3u);
      ASSERT_EQ(convs.size(), 3u);
    }
    for (int len : kLengths) {
      const auto y = vortest::RandomBytes(rng, len);
      const auto u = vortest::RandomBytes(rng, len);
      const auto v = vortest::RandomBytes(rng, len);
      // The 8 extra bytes are guards. Whole vectors are compared, so a kernel that writes past its
      // row changes a 0xaa and fails, provided the reference left it alone.
      std::vector<uint8_t> ref(len * bpp + 8, 0xaa), out(len * bpp + 8, 0xaa);
      samplers[0].fn(y.data(), u.data(), v.data(), ref.data(), len);
      for (size_t k = 1; k < samplers.size(); ++k) {
        // Refilling removes the previous kernel's output, which could otherwise hide pixels that
        // this one fails to write.
        std::fill(out.begin(), out.end(), 0xaa);
        samplers[k].fn(y.data(), u.data(), v.data(), out.data(), len);
        ASSERT_EQ(ref, out) << "sampler " << samplers[k].name << " mode " << mode << " len " << len;
      }
      std::fill(ref.begin(), ref.end(), 0xaa);
      convs[0].fn(y.data(), u.data(), v.data(), ref.data(), len);
      for (size_t k = 1; k < convs.size(); ++k) {
        std::fill(out.begin(), out.end(), 0xaa);
        convs[k].fn(y.data(), u.data(), v.data(), out.data(), len);
        ASSERT_EQ(ref, out) << "yuv444 " << convs[k].name << " mode " << mode << " len " << len;
      }
    }
  }
}

TEST(YuvKernelIdentity, Upsamplers) {
  std::mt19937 rng(5);
  for (int mode = 0; mode < MODE_YUV; ++mode) {
    const int bpp = kModeBpp[mode];
    const auto ups = vortest::Variants(WebPInitUpsamplers, WebPUpsamplers[mode]);
    if (x86CPUInfo(kSSE2)) {
      ASSERT_GE(ups.size(), 2u);
    }
    for (int len : kLengths) {
      // With single set, the bottom luma and the bottom output are null, which asks for one row
      // only. Both bottom buffers then keep their 0x55 fill and compare equal.
      for (int single = 0; single < 2; ++single) {
        const int uv_len = (len + 1) / 2;
        const auto ty = vortest::RandomBytes(rng, len), by = vortest::RandomBytes(rng, len);
        const auto tu = vortest::RandomBytes(rng, uv_len), tv = vortest::RandomBytes(rng, uv_len);
        const auto cu = vortest::RandomBytes(rng, uv_len), cv = vortest::RandomBytes(rng, uv_len);
        auto run = [&](WebPUpsampleLinePairFunc fn, std::vector<uint8_t>& top,
                       std::vector<uint8_t>& bottom) {
          top.assign(len * bpp + 8, 0x55);
          bottom.assign(len * bpp + 8, 0x55);
          fn(ty.data(), single ? nullptr : by.data(), tu.data(), tv.data(), cu.data(),
             cv.data(), top.data(), single ? nullptr : bottom.data(), len);
        };
        std::vector<uint8_t> rt, rb, ot, ob;
        run(ups[0].fn, rt, rb);
        for (size_t k = 1; k < ups.size(); ++k) {
          run(ups[k].fn, ot, ob);
          ASSERT_EQ(rt, ot) << ups[k].name << " mode " << mode << " len " << len;
          ASSERT_EQ(rb, ob) << ups[k].name << " mode " << mode << " len " << len;
        }
      }
    }
  }
}

}  // namespace

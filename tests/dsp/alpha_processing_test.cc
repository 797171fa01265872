// Alpha kernels: portable members against the formulas, SIMD members
// against the portable ones.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "src/dsp/alpha_processing.h"
#include "tests/common/kernel_variants.h"

namespace {

// Each name listed here has a loop over its variants in the identity tests below. Keep the list
// and those loops in step when a kernel is added or removed.
const vortest::IdentityCoverage kCoverage{"WebPMultARGBRow", "WebPMultRow",
    "WebPApplyAlphaMultiply", "WebPApplyAlphaMultiply4444", "WebPDispatchAlpha",
    "WebPDispatchAlphaToGreen", "WebPExtractAlpha", "WebPExtractGreen", "WebPHasAlpha8b",
    "WebPHasAlpha32b", "WebPPackRGB"};

using vortest::RandomBytes;
using vortest::RandomWords;
using vortest::Variants;

// Scales x by a/255, or by 255/a when `inverse` is set, in fixed point with 24 fraction bits and
// rounding to nearest. For x 200 and a 100 the forward result is 78 (78.43 before rounding), while
// the inverse gives 510 and is capped at 255. `a` must not be 0 for the inverse. The products need
// 64 bits: x 255 with a 1 exceeds 32.
uint32_t RefScale(uint32_t x, uint32_t a, bool inverse) {
  const uint64_t f = inverse ? (255ull << 24) / a : a * 65793ull;
  const uint64_t v = (x * f + (1ull << 23)) >> 24;
  return v > 255 ? 255 : static_cast<uint32_t>(v);
}

TEST(AlphaKernels, PortableMembersFollowTheFormulas) {
  WebPInitAlphaProcessing();
  std::mt19937 rng(1);
  for (int inverse = 0; inverse < 2; ++inverse) {
    auto px = RandomWords(rng, 500);
    auto ref = px;
    WebPMultARGBRow_C(px.data(), 500, inverse);
    for (size_t i = 0; i < ref.size(); ++i) {
      const uint32_t a = ref[i] >> 24;
      uint32_t want = ref[i];
      // The two ends bypass the arithmetic: alpha 0 clears the whole pixel, colours included, and
      // alpha 255 leaves it as it is. This also keeps RefScale from dividing by 0.
      if (a == 0) {
        want = 0;
      } else if (a != 255) {
        want = (a << 24) | (RefScale((ref[i] >> 16) & 0xff, a, inverse) << 16) |
               (RefScale((ref[i] >> 8) & 0xff, a, inverse) << 8) |
               RefScale(ref[i] & 0xff, a, inverse);
      }
      ASSERT_EQ(px[i], want) << i << " inverse " << inverse;
    }
  }
  // Premultiply 4-byte pixels: c * a * 32897 >> 23 on the colour bytes.
  for (int alpha_first = 0; alpha_first < 2; ++alpha_first) {
    auto rgba = RandomBytes(rng, 4 * 100);
    const auto orig = rgba;
    // The 100 pixels are passed as two rows of 50 with a stride of 200 bytes, so the row step is
    // exercised without padding.
    WebPApplyAlphaMultiply_C(rgba.data(), alpha_first, 50, 2, 200);
    for (int i = 0; i < 100; ++i) {
      // Position of the alpha byte within the pixel: first or last, depending on the flag. That
      // byte must come out unchanged.
      const int ai = 4 * i + (alpha_first ? 0 : 3);
      const uint32_t a = orig[ai];
      for (int c = 0; c < 4; ++c) {
        const int k = 4 * i + c;
        // 32897 / 2^23 is very close to 1/255, and the shift truncates. A colour of 100 with alpha
        // 150 gives 58 (from 58.82), where the rounding RefScale would give 59, so the two
        // formulas are not interchangeable.
        const uint32_t want = (k == ai || a == 255) ? orig[k] : (orig[k] * a * 32897u) >> 23;
        ASSERT_EQ(rgba[k], want) << i << " " << c;
      }
    }
  }
  // 4444: opaque pixels unchanged, transparent ones cleared to alpha 0.
  uint8_t p4444[6] = {0xab, 0xcf, 0xab, 0xc0, 0xff, 0xf8};
  // Three pixels of two bytes each, red and green in the first byte, blue and alpha in the second.
  // Their alphas are 15, 0 and 8. The call goes through the kernel pointer, which the init call at
  // the top has set.
  WebPApplyAlphaMultiply4444(p4444, 3, 1, 6);
  EXPECT_EQ(p4444[0], 0xab);
  EXPECT_EQ(p4444[1], 0xcf);
  EXPECT_EQ(p4444[2], 0x00);
  EXPECT_EQ(p4444[3], 0x00);
  // 0xf * 17 * 8 * 0x1111 >> 16 = 0x88 -> nibble 8.
  EXPECT_EQ(p4444[4], 0x88);
  // The upper nibble is blue, scaled like red and green; the lower one is the alpha 8, kept as it
  // was.
  EXPECT_EQ(p4444[5], 0x88);

  uint32_t packed[2];
  const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  // The three pointers start at the red, green and blue byte of the first pixel, and step 3 moves
  // each to the next pixel. The packed word gets alpha 0xff on top.
  WebPPackRGB_C(rgb, rgb + 1, rgb + 2, 2, 3, packed);
  EXPECT_EQ(packed[0], 0xff010203u);
  EXPECT_EQ(packed[1], 0xff040506u);
}

TEST(AlphaKernels, InverseOfAColourAboveItsAlphaSaturates) {
  // Undoing the premultiplication would give 255 * 255 / 16 = 4064 for red, which must stop at 255
  // and not spill into the alpha bits. Green and blue are 0 and stay so, hence the pixel comes out
  // unchanged.
  uint32_t px = 0x10ff0000u;  // alpha 16, red 255
  WebPMultARGBRow_C(&px, 1, 1);
  EXPECT_EQ(px, 0x10ff0000u);
  uint8_t y = 200;
  const uint8_t a = 100;
  // 200 * 255 / 100 = 510, so the single-channel form has to saturate as well.
  WebPMultRow_C(&y, &a, 1, 1);
  EXPECT_EQ(y, 255);
}

// Widths below, at and above common vector sizes, so block loops, leftover pixels and rows too
// short for a single block all run.
const int kWidths[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100};

TEST(AlphaKernelIdentity, RowKernels) {
  std::mt19937 rng(2);
  for (int w : kWidths) {
    for (int inverse = 0; inverse < 2; ++inverse) {
      const auto words = RandomWords(rng, w);
      // Each variant starts from a fresh copy because the kernel works in place. The reference
      // here is the portable function itself, called by name.
      for (const auto& v : Variants(WebPInitAlphaProcessing, WebPMultARGBRow)) {
        auto ref = words, out = words;
        WebPMultARGBRow_C(ref.data(), w, inverse);
        v.fn(out.data(), w, inverse);
        ASSERT_EQ(ref, out) << v.name << " w " << w;
      }
      const auto bytes = RandomBytes(rng, w), alpha = RandomBytes(rng, w);
      for (const auto& v : Variants(WebPInitAlphaProcessing, WebPMultRow)) {
        auto ref = bytes, out = bytes;
        WebPMultRow_C(ref.data(), alpha.data(), w, inverse);
        v.fn(out.data(), alpha.data(), w, inverse);
        ASSERT_EQ(ref, out) << v.name << " w " << w;
      }
    }
    // Five bytes beyond the pixels of each row hold random data. Whole buffers are compared, so a
    // variant that changes padding left alone by the reference fails too.
    const int h = 3, stride = 4 * w + 5;
    const auto img = RandomBytes(rng, stride * h);
    for (int alpha_first = 0; alpha_first < 2; ++alpha_first) {
      const auto vs = Variants(WebPInitAlphaProcessing, WebPApplyAlphaMultiply);
      auto ref = img;
      // The first entry of the variants serves as the reference for all of them, itself included.
      vs[0].fn(ref.data(), alpha_first, w, h, stride);
      for (const auto& v : vs) {
        auto out = img;
        v.fn(out.data(), alpha_first, w, h, stride);
        ASSERT_EQ(ref, out) << v.name << " w " << w;
      }
    }
    {
      // A 4444 pixel takes two bytes, so only the first 2 * w bytes of each row are pixels and the
      // rest of the stride acts as padding.
      const auto vs = Variants(WebPInitAlphaProcessing, WebPApplyAlphaMultiply4444);
      auto ref = img;
      vs[0].fn(ref.data(), w, h, stride);
      for (const auto& v : vs) {
        auto out = img;
        v.fn(out.data(), w, h, stride);
        ASSERT_EQ(ref, out) << v.name << " w " << w;
      }
    }
  }
}

TEST(AlphaKernelIdentity, DispatchAndExtract) {
  std::mt19937 rng(3);
  for (int w : kWidths) {
    // Tight rows: any access past the last pixel is caught by the sanitizers.
    const int h = 3, astride = w + 3, dstride = 4 * w;
    for (int opaque = 0; opaque < 2; ++opaque) {
      auto alpha = RandomBytes(rng, astride * h);
      // The fill covers the row padding too. The random case has to contain some alpha below 255,
      // since the return values are checked against `opaque`.
      if (opaque) std::fill(alpha.begin(), alpha.end(), 0xff);
      const auto img = RandomBytes(rng, dstride * h);

      const auto ds = Variants(WebPInitAlphaProcessing, WebPDispatchAlpha);
      auto ref = img;
      // The destination pointer is moved to the alpha byte of the first pixel, and the last write
      // lands on the final byte of the buffer. The return value is 1 when some alpha differs from
      // 255.
      const int ref_ret = ds[0].fn(alpha.data(), astride, w, h, ref.data() + 3, dstride);
      EXPECT_EQ(ref_ret, !opaque);
      for (const auto& v : ds) {
        auto out = img;
        ASSERT_EQ(ref_ret, v.fn(alpha.data(), astride, w, h, out.data() + 3, dstride)) << v.name;
        ASSERT_EQ(ref, out) << v.name << " w " << w;
      }

      const auto gs = Variants(WebPInitAlphaProcessing, WebPDispatchAlphaToGreen);
      // Four words with the value 7 follow the pixels, so a write beyond the last row shows up in
      // the comparison. The destination stride counts words, not bytes.
      std::vector<uint32_t> gref(w * h + 4, 7), gout;
      gs[0].fn(alpha.data(), astride, w, h, gref.data(), w);
      for (const auto& v : gs) {
        gout.assign(w * h + 4, 7);
        v.fn(alpha.data(), astride, w, h, gout.data(), w);
        ASSERT_EQ(gref, gout) << v.name;
      }

      auto src = img;  // alpha byte at offset 3 of each pixel
      for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) src[j * dstride + 4 * i + 3] = alpha[j * astride + i];
      }
      const auto es = Variants(WebPInitAlphaProcessing, WebPExtractAlpha);
      // The padding starts as 9 in the reference and in each output, so stray writes between the
      // rows are visible.
      std::vector<uint8_t> eref(astride * h, 9), eout;
      const int eret = es[0].fn(src.data() + 3, dstride, w, h, eref.data(), astride);
      // The sense is the reverse of WebPDispatchAlpha: here 1 means that all alphas are 255.
      EXPECT_EQ(eret, opaque);
      for (const auto& v : es) {
        eout.assign(astride * h, 9);
        ASSERT_EQ(eret, v.fn(src.data() + 3, dstride, w, h, eout.data(), astride)) << v.name;
        ASSERT_EQ(eref, eout) << v.name;
      }
      for (const auto& v : Variants(WebPInitAlphaProcessing, WebPHasAlpha32b)) {
        // Exact-size copy so that any read past the last pixel is caught.
        std::vector<uint8_t> row(src.begin(), src.begin() + 4 * w);
        // The expected answer comes from a plain loop, not from a reference variant, so the
        // portable member is checked by it as well.
        int want = 0;
        for (int i = 0; i < w; ++i) want |= (row[4 * i + 3] != 0xff);
        ASSERT_EQ(want, v.fn(row.data() + 3, w)) << v.name;
      }
      for (const auto& v : Variants(WebPInitAlphaProcessing, WebPHasAlpha8b)) {
        std::vector<uint8_t> row(alpha.begin(), alpha.begin() + w);
        int want = 0;
        for (uint8_t a : row) want |= (a != 0xff);
        ASSERT_EQ(want, v.fn(row.data(), w)) << v.name;
      }
    }
    const auto words = RandomWords(rng, w);
    const auto xs = Variants(WebPInitAlphaProcessing, WebPExtractGreen);
    std::vector<uint8_t> ref(w), out(w);
    xs[0].fn(words.data(), ref.data(), w);
    // The reference is first held to the definition, bits 8 to 15 of each word; the variants are
    // then compared with it.
    for (int i = 0; i < w; ++i) ASSERT_EQ(ref[i], (words[i] >> 8) & 0xff);
    for (const auto& v : xs) {
      v.fn(words.data(), out.data(), w);
      ASSERT_EQ(ref, out) << v.name;
    }
  }
}

TEST(AlphaKernelIdentity, PackRGB) {
  std::mt19937 rng(4);
  for (int w : kWidths) {
    for (int step : {1, 3, 4}) {
      // Exact-size source so that over-reads are caught by the sanitizers.
      const auto src = RandomBytes(rng, (w - 1) * step + 3);
      const auto vs = Variants(WebPInitAlphaProcessing, WebPPackRGB);
      std::vector<uint32_t> ref(w), out(w);
      // Blue comes first in this source, so the red pointer starts at offset 2. With step 1 the
      // channels overlap, which is harmless as they are only read.
      WebPPackRGB_C(src.data() + 2, src.data() + 1, src.data(), w, step, ref.data());
      for (const auto& v : vs) {
        v.fn(src.data() + 2, src.data() + 1, src.data(), w, step, out.data());
        ASSERT_EQ(ref, out) << v.name << " w " << w << " step " << step;
      }
    }
  }
}

}  // namespace

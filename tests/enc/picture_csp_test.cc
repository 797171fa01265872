// Colour import and conversion, checked against a plain reading of the
// conversion formulas.
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "src/api/encode.h"
#include "src/dsp/cpu.h"

namespace {

// Ties the library's init and free calls to scope, so the pixel memory is released even when a
// failing ASSERT leaves the test early. Pass it by pointer: the implicit copy would duplicate the
// raw pointers, and both destructors would free them.
struct Picture {
  Picture() { WebPPictureInit(&pic); }
  ~Picture() { WebPPictureFree(&pic); }
  WebPPicture pic;
};

// The averaging conversion written out per sample.
class Reference {
 public:
  Reference() {
    for (int i = 0; i < 256; ++i) {
      // Maps an 8-bit sample to a 12-bit linear value, rounded by the 0.5: 0 gives 0 and 255 gives
      // 4095.
      to_linear_[i] = static_cast<int>(4095 * pow(i / 255., 0.8) + 0.5);
    }
    for (int i = 0; i <= 32; ++i) {
      // Knots of the inverse curve, 128 linear units apart. The last one sits at 4096, just past
      // 4095, yet still truncates to 255, so white stays white.
      to_gamma_[i] = static_cast<int>(255 * pow(i * 128 / 4095., 1.25) + 0.5);
    }
  }
  static int Y(int r, int g, int b) {
    // The weights sum to 56318, below 65536, so no clipping is needed: black gives 16.5 and white
    // about 235.6, which the shift truncates to 16 and 235. The last two terms are the rounding
    // half and the offset of 16.
    return (16839 * r + 33059 * g + 6420 * b + (1 << 15) + (16 << 16)) >> 16;
  }
  static int Clip8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
  // Takes samples at four times their 8-bit value, which is why it shifts by 18 where Y shifts by
  // 16. The weights sum to zero, as they do in V, so any gray gives exactly 128.
  static int U(int r, int g, int b) {
    return Clip8((-9719 * r - 19081 * g + 28800 * b + (1 << 17) + (128 << 18)) >> 18);
  }
  static int V(int r, int g, int b) {
    return Clip8((28800 * r - 24116 * g - 4684 * b + (1 << 17) + (128 << 18)) >> 18);
  }
  int Gamma(int s) const {  // sum of four linear values -> 4x sample
    // Four 12-bit values sum to at most 16380, so p is at most 31 and p + 1 stays inside the
    // table. One knot step of 128 becomes 512 in the sum, hence the split into 9 low bits.
    const int p = s >> 9, x = s & 511;
    // Interpolates between two knots. The weights add up to 512, and shifting by 7 instead of 9
    // leaves the result at four times the sample: a sum of 16380 gives (245 * 4 + 255 * 508 + 64)
    // >> 7 = 1020, or 4 * 255.
    return (to_gamma_[p] * (512 - x) + to_gamma_[p + 1] * x + 64) >> 7;
  }
  // 4x chroma sample of channel c over up to four pixels (x0,y0)..(x1,y1).
  int Average(const std::vector<uint8_t>& rgba, int w, int x0, int y0, int x1,
              int y1, int c, bool alpha) const {
    // Always four entries. At an odd right or bottom edge the caller passes x1 == x0 or y1 == y0,
    // so the edge pixels are counted twice and the sums keep their scale.
    const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    int A = 0, S = 0, L = 0;
    for (int k = 0; k < 4; ++k) {
      const uint8_t* p = &rgba[4 * (ys[k] * w + xs[k])];
      // A sums the alphas, S the linear values weighted by alpha, and L the linear values alone.
      A += p[3];
      S += p[3] * to_linear_[p[c]];
      L += to_linear_[p[c]];
    }
    // A of 0 would divide by zero below, so a fully transparent block uses the plain sum. A of
    // 1020 is four opaque pixels, where weighting changes nothing, so such a block takes the plain
    // sum even in a row pair that has transparency.
    if (!alpha || A == 0 || A == 1020) return Gamma(L);
    // Computes 4 * S / A in fixed point, bringing the weighted mean back to the scale of a sum of
    // four. S is at most 4095 * A, so the product is at most 4095 * 2^19, which just fits a 32-bit
    // int. The truncated quotient can lose a unit: with A = 255 and a linear value of 4095 the
    // result is 16379, not 16380.
    return Gamma((S * ((1 << 19) / A)) >> 17);
  }
  // Filled once by the constructor and only read afterwards. The 33rd gamma entry exists for the p
  // + 1 lookup in Gamma.
  int to_linear_[256], to_gamma_[33];
};

// Y, U, V (and A) planes from RGBA rows by the reference.
void ReferenceYUVA(const std::vector<uint8_t>& rgba, int w, int h,
                   std::vector<uint8_t>* y, std::vector<uint8_t>* u,
                   std::vector<uint8_t>* v) {
  // Built on the first call and shared by later ones, since the tables depend on no input.
  static const Reference ref;
  y->resize(w * h);
  // Chroma sizes round up, so an odd last column or row still gets a sample: 5x3 has 3x2 chroma.
  const int uw = (w + 1) / 2, uh = (h + 1) / 2;
  u->resize(uw * uh);
  v->resize(uw * uh);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const uint8_t* p = &rgba[4 * (j * w + i)];
      (*y)[j * w + i] = static_cast<uint8_t>(Reference::Y(p[0], p[1], p[2]));
    }
  }
  for (int j = 0; j < uh; ++j) {
    // With an odd height the last row is paired with itself.
    const int y0 = 2 * j, y1 = std::min(2 * j + 1, h - 1);
    // The weighted average is used when any alpha of the row pair is not 255.
    bool rows_alpha = false;
    for (int i = 0; i < w; ++i) {
      rows_alpha |= rgba[4 * (y0 * w + i) + 3] != 255;
      rows_alpha |= rgba[4 * (y1 * w + i) + 3] != 255;
    }
    for (int i = 0; i < uw; ++i) {
      const int x0 = 2 * i, x1 = std::min(2 * i + 1, w - 1);
      // R, G and B are at four times sample scale, as U and V expect, while the luma loop above
      // passes plain bytes to Y.
      const int R = ref.Average(rgba, w, x0, y0, x1, y1, 0, rows_alpha);
      const int G = ref.Average(rgba, w, x0, y0, x1, y1, 1, rows_alpha);
      const int B = ref.Average(rgba, w, x0, y0, x1, y1, 2, rows_alpha);
      (*u)[j * uw + i] = static_cast<uint8_t>(Reference::U(R, G, B));
      (*v)[j * uw + i] = static_cast<uint8_t>(Reference::V(R, G, B));
    }
  }
}

// Random RGBA bytes with extra weight on the extremes 0 and 255, where rounding and clipping
// matter most. An alpha_mode of 0 makes all pixels opaque, 1 leaves alpha as random as the
// colours, and 2 allows only 0 or 255. The generator is shared and advances with each call, so
// adding a case changes the data of those after it.
std::vector<uint8_t> RandomRGBA(std::mt19937& rng, int w, int h, int alpha_mode) {
  std::vector<uint8_t> px(4 * w * h);
  for (size_t i = 0; i < px.size(); ++i) {
    const int p = rng() % 8;
    px[i] = p == 0 ? 0 : p == 1 ? 255 : static_cast<uint8_t>(rng());
    // Each fourth byte is alpha. It is drawn like a colour first and then kept or replaced
    // according to the mode.
    if (i % 4 == 3) {
      px[i] = alpha_mode == 0 ? 255 : alpha_mode == 1 ? px[i]
                                    : (rng() % 2 ? 255 : 0);
    }
  }
  return px;
}

// Copies w bytes of each row and drops the stride padding, so that planes can be compared as whole
// vectors with tightly packed ones.
std::vector<uint8_t> Plane(const uint8_t* p, int stride, int w, int h) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y) out.insert(out.end(), p + y * stride, p + y * stride + w);
  return out;
}

// Runs each size and alpha mode through direct import, import to ARGB followed by conversion, and,
// when opaque, the 3-byte imports. All must match the reference bit for bit, with the CPU hook in
// place and with it cleared.
TEST(PictureCspTest, ImportMatchesReferenceFormulas) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(11);
  for (int simd : {0, 1}) {
    // The hook is a global, so it is saved here and put back at the end of each pass; otherwise
    // the second pass and later tests would run with it cleared.
    const VP8CPUInfo saved = VP8GetCPUInfo;
    if (!simd) VP8GetCPUInfo = nullptr;
    // Mostly odd sizes, to exercise the repeated edge column and row, and single-pixel dimensions,
    // where a chroma block has only one or two distinct pixels.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{
             {1, 1}, {1, 6}, {7, 1}, {2, 2}, {5, 3}, {16, 9}, {33, 17}}) {
      for (int alpha_mode : {0, 1, 2}) {
        const auto rgba = RandomRGBA(rng, w, h, alpha_mode);
        std::vector<uint8_t> ry, ru, rv;
        ReferenceYUVA(rgba, w, h, &ry, &ru, &rv);
        Picture p;
        p.pic.width = w;
        p.pic.height = h;
        ASSERT_TRUE(WebPPictureImportRGBA(&p.pic, rgba.data(), 4 * w));
        const int uw = (w + 1) / 2, uh = (h + 1) / 2;
        EXPECT_EQ(Plane(p.pic.y, p.pic.y_stride, w, h), ry) << w << "x" << h;
        EXPECT_EQ(Plane(p.pic.u, p.pic.uv_stride, uw, uh), ru)
            << w << "x" << h << " alpha " << alpha_mode << " simd " << simd;
        EXPECT_EQ(Plane(p.pic.v, p.pic.uv_stride, uw, uh), rv)
            << w << "x" << h << " alpha " << alpha_mode << " simd " << simd;
        // Decided from the bytes rather than from alpha_mode: in modes 1 and 2 a small picture
        // such as 1x1 can happen to be fully opaque.
        bool any_alpha = false;
        for (size_t k = 3; k < rgba.size(); k += 4) any_alpha |= rgba[k] != 255;
        if (!any_alpha) {
          EXPECT_EQ(p.pic.colorspace, WEBP_YUV420);
          EXPECT_EQ(p.pic.a, nullptr);
        } else {
          // Must stop the test on failure, because the loop below reads through the pointer.
          ASSERT_NE(p.pic.a, nullptr);
          for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
              ASSERT_EQ(p.pic.a[j * p.pic.a_stride + i], rgba[4 * (j * w + i) + 3]);
            }
          }
        }

        // Through an ARGB picture (the Y kernel on words): the same planes.
        Picture w2;
        // Set before the import, so that the pixels land in the ARGB array and the planes come
        // from the separate conversion call.
        w2.pic.use_argb = 1;
        w2.pic.width = w;
        w2.pic.height = h;
        ASSERT_TRUE(WebPPictureImportRGBA(&w2.pic, rgba.data(), 4 * w));
        ASSERT_TRUE(WebPPictureARGBToYUVA(&w2.pic, WEBP_YUV420));
        EXPECT_EQ(Plane(w2.pic.y, w2.pic.y_stride, w, h), ry);
        EXPECT_EQ(Plane(w2.pic.u, w2.pic.uv_stride, uw, uh), ru);
        EXPECT_EQ(Plane(w2.pic.v, w2.pic.uv_stride, uw, uh), rv);

        // The packed 3-byte path (kernel tables) gives the same planes.
        if (alpha_mode == 0) {
          // Only for opaque input: the 3-byte formats carry no alpha, so the alpha-weighted chroma
          // of the other modes could not be reproduced from them.
          std::vector<uint8_t> rgb, bgr;
          for (size_t k = 0; k < rgba.size(); k += 4) {
            rgb.insert(rgb.end(), {rgba[k], rgba[k + 1], rgba[k + 2]});
            bgr.insert(bgr.end(), {rgba[k + 2], rgba[k + 1], rgba[k]});
          }
          Picture q, r;
          q.pic.width = r.pic.width = w;
          q.pic.height = r.pic.height = h;
          ASSERT_TRUE(WebPPictureImportRGB(&q.pic, rgb.data(), 3 * w));
          ASSERT_TRUE(WebPPictureImportBGR(&r.pic, bgr.data(), 3 * w));
          EXPECT_EQ(Plane(q.pic.y, q.pic.y_stride, w, h), ry);
          EXPECT_EQ(Plane(r.pic.y, r.pic.y_stride, w, h), ry);
          EXPECT_EQ(Plane(q.pic.u, q.pic.uv_stride, uw, uh), ru);
          EXPECT_EQ(Plane(r.pic.v, r.pic.uv_stride, uw, uh), rv);
        }
      }
    }
    VP8GetCPUInfo = saved;
  }
}

// One pixel that is not fully opaque is enough to select the colour space with alpha, and an
// opaque import leaves the alpha pointer null.
TEST(PictureCspTest, AlphaDecidesColorspace) {
  std::vector<uint8_t> px(4 * 4 * 4, 0xff);
  Picture opaque;
  opaque.pic.width = opaque.pic.height = 4;
  ASSERT_TRUE(WebPPictureImportRGBA(&opaque.pic, px.data(), 16));
  EXPECT_EQ(opaque.pic.colorspace, WEBP_YUV420);
  EXPECT_EQ(opaque.pic.a, nullptr);
  EXPECT_FALSE(WebPPictureHasTransparency(&opaque.pic));
  // The alpha of pixel (1, 1), lowered by the smallest possible step.
  px[4 * 5 + 3] = 254;
  Picture one;
  one.pic.width = one.pic.height = 4;
  ASSERT_TRUE(WebPPictureImportRGBA(&one.pic, px.data(), 16));
  EXPECT_EQ(one.pic.colorspace, WEBP_YUV420A);
  EXPECT_TRUE(WebPPictureHasTransparency(&one.pic));
  // RGBX ignores the fourth byte.
  Picture x;
  // px still holds the 254 from above, so an import that read the fourth byte would choose
  // WEBP_YUV420A here.
  x.pic.width = x.pic.height = 4;
  ASSERT_TRUE(WebPPictureImportRGBX(&x.pic, px.data(), 16));
  EXPECT_EQ(x.pic.colorspace, WEBP_YUV420);
  // A null source or a null picture is reported as failure.
  EXPECT_FALSE(WebPPictureImportRGBA(&x.pic, nullptr, 16));
  EXPECT_FALSE(WebPPictureImportRGBA(nullptr, px.data(), 16));
}

// Imports the same block twice with different colours under the transparent pixels and expects
// equal chroma. A 2x2 picture has a single U and a single V sample, so index 0 covers all of it.
TEST(PictureCspTest, HiddenColoursDoNotReachChroma) {
  // A 2x2 block with alphas 255, 0, 0, 0: only the opaque pixel counts.
  uint8_t px[16] = {200, 30, 90, 255, 1, 2, 3, 0, 250, 250, 0, 0, 0, 255, 9, 0};
  Picture a;
  a.pic.width = a.pic.height = 2;
  ASSERT_TRUE(WebPPictureImportRGBA(&a.pic, px, 8));
  // These are the colour bytes of the three transparent pixels. The alpha bytes 7, 11 and 15 are
  // left out so that the weights stay the same, and XOR with a nonzero constant changes every
  // listed byte.
  for (int k : {4, 5, 6, 8, 9, 10, 12, 13, 14}) px[k] = static_cast<uint8_t>(px[k] ^ 0x5a);
  Picture b;
  b.pic.width = b.pic.height = 2;
  ASSERT_TRUE(WebPPictureImportRGBA(&b.pic, px, 8));
  EXPECT_EQ(a.pic.u[0], b.pic.u[0]);
  EXPECT_EQ(a.pic.v[0], b.pic.v[0]);
  // And it is (within the rounding of the alpha division) its own chroma.
  const uint8_t solid[16] = {200, 30, 90, 255, 200, 30, 90, 255,
                             200, 30, 90, 255, 200, 30, 90, 255};
  Picture c;
  c.pic.width = c.pic.height = 2;
  ASSERT_TRUE(WebPPictureImportRGBA(&c.pic, solid, 8));
  EXPECT_LE(abs(a.pic.u[0] - c.pic.u[0]), 1);
  EXPECT_LE(abs(a.pic.v[0] - c.pic.v[0]), 1);
}

// ARGB picture of random content.
void MakeARGB(Picture* p, std::mt19937& rng, int w, int h, bool alpha) {
  p->pic.use_argb = 1;
  p->pic.width = w;
  p->pic.height = h;
  ASSERT_TRUE(WebPPictureAlloc(&p->pic));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = rng();
      if (!alpha) v |= 0xff000000u;
      // Smooth-ish content with sharp edges, so the sharp conversion works.
      if ((x / 3 + y / 5) % 2) v = (v & 0xff000000u) | 0x00e02010u;
      p->pic.argb[y * p->pic.argb_stride + x] = v;
    }
  }
}

// Compares the plain, dithered and sharp conversions of one picture, byte by byte over all planes.
TEST(PictureCspTest, DitheringAndSharpConversion) {
  std::mt19937 rng(5);
  Picture base;
  MakeARGB(&base, rng, 13, 11, true);
  // Converts a fresh copy of base, so every call starts from the same pixels. Mode 0 is plain, 1
  // dithered, and any other value sharp; dithering matters only in mode 1. It uses EXPECT
  // throughout, as ASSERT cannot be used in a function that returns a value.
  auto convert = [&](int mode, float dithering, bool simd) {
    Picture p;
    EXPECT_TRUE(WebPPictureCopy(&base.pic, &p.pic));
    const VP8CPUInfo saved = VP8GetCPUInfo;
    if (!simd) VP8GetCPUInfo = nullptr;
    const int ok = mode == 0 ? WebPPictureARGBToYUVA(&p.pic, WEBP_YUV420)
                   : mode == 1
                       ? WebPPictureARGBToYUVADithered(&p.pic, WEBP_YUV420, dithering)
                       : WebPPictureSharpARGBToYUVA(&p.pic);
    // Restored right after the conversion, before any check runs.
    VP8GetCPUInfo = saved;
    EXPECT_TRUE(ok);
    EXPECT_EQ(p.pic.use_argb, 0);
    EXPECT_NE(p.pic.argb, nullptr);  // the ARGB array stays
    // The result is Y, U, V, then A: 143 + 42 + 42 + 143 = 370 bytes for 13x11 with 7x6 chroma.
    std::vector<uint8_t> all = Plane(p.pic.y, p.pic.y_stride, 13, 11);
    const auto u = Plane(p.pic.u, p.pic.uv_stride, 7, 6);
    const auto v = Plane(p.pic.v, p.pic.uv_stride, 7, 6);
    const auto a = Plane(p.pic.a, p.pic.a_stride, 13, 11);
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    all.insert(all.end(), a.begin(), a.end());
    return all;
  };
  const auto plain = convert(0, 0.f, true);
  // A dithering strength of zero must reduce to the plain conversion.
  EXPECT_EQ(convert(1, 0.f, true), plain);
  const auto dithered = convert(1, 1.f, true);
  EXPECT_NE(dithered, plain);
  for (size_t i = 0; i < plain.size(); ++i) {
    // Even at full strength, dithering moves a byte by at most one level.
    ASSERT_LE(abs(dithered[i] - plain[i]), 1) << i;
  }
  const auto sharp = convert(2, 0.f, true);
  EXPECT_NE(sharp, plain);
  EXPECT_EQ(convert(2, 0.f, false), sharp);  // SIMD steps are exact
  // Alpha is copied whichever conversion ran.
  EXPECT_TRUE(std::equal(sharp.end() - 143, sharp.end(), plain.end() - 143));

  // Too small for the sharp conversion: the averaging result.
  Picture small;
  MakeARGB(&small, rng, 3, 3, false);
  Picture s2;
  // Copied before either conversion, so both start from the same ARGB pixels.
  ASSERT_TRUE(WebPPictureCopy(&small.pic, &s2.pic));
  ASSERT_TRUE(WebPPictureSharpARGBToYUVA(&small.pic));
  ASSERT_TRUE(WebPPictureARGBToYUVA(&s2.pic, WEBP_YUV420));
  EXPECT_EQ(Plane(small.pic.y, small.pic.y_stride, 3, 3),
            Plane(s2.pic.y, s2.pic.y_stride, 3, 3));
  EXPECT_EQ(Plane(small.pic.u, small.pic.uv_stride, 2, 2),
            Plane(s2.pic.u, s2.pic.uv_stride, 2, 2));
}

TEST(PictureCspTest, ConversionErrors) {
  Picture p;
  p.pic.width = p.pic.height = 4;
  // Only the size is set and nothing was allocated, so neither direction has a source to read.
  EXPECT_FALSE(WebPPictureARGBToYUVA(&p.pic, WEBP_YUV420));
  EXPECT_EQ(p.pic.error_code, VP8_ENC_ERROR_NULL_PARAMETER);
  EXPECT_FALSE(WebPPictureYUVAToARGB(&p.pic));
  EXPECT_EQ(p.pic.error_code, VP8_ENC_ERROR_NULL_PARAMETER);
  std::mt19937 rng(1);
  Picture q;
  MakeARGB(&q, rng, 4, 4, false);
  // The value 1 is not an accepted colour space. The picture itself is valid, which isolates this
  // error from the null checks.
  EXPECT_FALSE(WebPPictureARGBToYUVA(&q.pic, static_cast<WebPEncCSP>(1)));
  EXPECT_EQ(q.pic.error_code, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  Picture r;
  r.pic.width = r.pic.height = 4;
  r.pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&r.pic));
  // The colour space still announces alpha, so the missing plane has to be reported as a null
  // parameter.
  r.pic.a = nullptr;
  EXPECT_FALSE(WebPPictureYUVAToARGB(&r.pic));
  EXPECT_EQ(r.pic.error_code, VP8_ENC_ERROR_NULL_PARAMETER);
}

// Uses flat colour planes under random alpha: the colour must come out uniform while each alpha
// passes through unchanged.
TEST(PictureCspTest, YUVAToARGB) {
  std::mt19937 rng(8);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {5, 4}, {9, 7}}) {
    Picture p;
    p.pic.width = w;
    p.pic.height = h;
    p.pic.colorspace = WEBP_YUV420A;
    ASSERT_TRUE(WebPPictureAlloc(&p.pic));
    // A flat colour comes back (nearly) as it went in.
    memset(p.pic.y, 120, w * h);
    // Filling each plane with one memset relies on a fresh allocation having strides equal to the
    // plane widths.
    memset(p.pic.u, 90, ((w + 1) / 2) * ((h + 1) / 2));
    memset(p.pic.v, 160, ((w + 1) / 2) * ((h + 1) / 2));
    for (int i = 0; i < w * h; ++i) p.pic.a[i] = static_cast<uint8_t>(rng());
    ASSERT_TRUE(WebPPictureYUVAToARGB(&p.pic));
    EXPECT_EQ(p.pic.use_argb, 1);
    EXPECT_NE(p.pic.y, nullptr);  // the planes stay
    // The planes are flat, so the first pixel's colour serves as the expected value for the rest,
    // and no exact RGB needs to be written down.
    const uint32_t first = p.pic.argb[0] & 0xffffffu;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t px = p.pic.argb[y * p.pic.argb_stride + x];
        EXPECT_EQ(px >> 24, p.pic.a[y * p.pic.a_stride + x]);
        EXPECT_EQ(px & 0xffffffu, first);
      }
    }
    // Converting back lands on the same planes.
    Picture back;
    ASSERT_TRUE(WebPPictureCopy(&p.pic, &back.pic));
    ASSERT_TRUE(WebPPictureARGBToYUVA(&back.pic, WEBP_YUV420));
    // Luma is computed per pixel without alpha, so even the transparent pixels must return to 120,
    // give or take one for the two roundings.
    for (int i = 0; i < w * h; ++i) EXPECT_LE(abs(back.pic.y[i] - 120), 1);
  }
}

// Checks the channel order of each import by packing known bytes into words with alpha on top,
// then red, green and blue. In hex the first pixel is 0a 14 1e 28: read as RGBA it becomes
// 0x280a141e, read as BGRA 0x281e140a, and the X forms replace 0x28 with 0xff.
TEST(PictureCspTest, ImportIntoARGB) {
  const uint8_t px[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  const struct {
    int (*import)(WebPPicture*, const uint8_t*, int);
    uint32_t first, second;
  } kCases[] = {
      {WebPPictureImportRGBA, 0x280a141eu, 0x50323c46u},
      {WebPPictureImportBGRA, 0x281e140au, 0x50463c32u},
      {WebPPictureImportRGBX, 0xff0a141eu, 0xff323c46u},
      {WebPPictureImportBGRX, 0xff1e140au, 0xff463c32u},
  };
  for (const auto& k : kCases) {
    Picture p;
    p.pic.use_argb = 1;
    p.pic.width = 2;
    p.pic.height = 1;
    ASSERT_TRUE(k.import(&p.pic, px, 8));
    EXPECT_EQ(p.pic.argb[0], k.first);
    EXPECT_EQ(p.pic.argb[1], k.second);
  }
  Picture rgb;
  rgb.pic.use_argb = 1;
  rgb.pic.width = 2;
  rgb.pic.height = 1;
  ASSERT_TRUE(WebPPictureImportRGB(&rgb.pic, px, 6));
  // With three bytes per pixel, the second pixel is bytes 3 to 5, that is 40, 50, 60, or 28 32 3c
  // in hex; alpha is filled in as 0xff.
  EXPECT_EQ(rgb.pic.argb[1], 0xff28323cu);
  ASSERT_TRUE(WebPPictureImportBGR(&rgb.pic, px, 6));
  EXPECT_EQ(rgb.pic.argb[1], 0xff3c3228u);
}

// Equal R, G and B must give chroma of exactly 128 and luma within one level of the plain formula,
// even though neighbouring pixels differ sharply.
TEST(PictureCspTest, SharpConversionOfGrayHasNeutralChroma) {
  Picture p;
  p.pic.use_argb = 1;
  p.pic.width = 9;
  p.pic.height = 6;
  ASSERT_TRUE(WebPPictureAlloc(&p.pic));
  for (int i = 0; i < 54; ++i) {
    // 37 is odd, so the 54 values are all different modulo 256, and neighbours in a row are far
    // apart: 0, 37, 74 and so on, wrapping from 222 to 3.
    const uint32_t v = (i * 37) & 0xff;
    p.pic.argb[i] = 0xff000000u | (v << 16) | (v << 8) | v;
  }
  // The expected luma comes from this copy, so the check does not depend on the conversion leaving
  // the ARGB array alone.
  std::vector<uint32_t> src(p.pic.argb, p.pic.argb + 54);
  ASSERT_TRUE(WebPPictureSharpARGBToYUVA(&p.pic));
  // 9x6 pixels have 5x3 chroma samples.
  for (int i = 0; i < 5 * 3; ++i) {
    EXPECT_EQ(p.pic.u[i], 128) << i;
    EXPECT_EQ(p.pic.v[i], 128) << i;
  }
  for (int i = 0; i < 54; ++i) {
    const int v = src[i] & 0xff;
    const int y = (16839 * v + 33059 * v + 6420 * v + (1 << 15) + (16 << 16)) >> 16;
    EXPECT_LE(abs(p.pic.y[(i / 9) * p.pic.y_stride + i % 9] - y), 1) << i;
  }
}

}  // namespace

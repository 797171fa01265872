// Arithmetic shared by the SSE2 and SSE4.1 members of the RGB to YUV family:
// the exact integer formulas on eight 16-bit lanes, with 32-bit products.
// Included by rgb_to_yuv_sse2.cc and rgb_to_yuv_sse41.cc only.
#ifndef VOR_DSP_RGB_TO_YUV_SIMD_H_
#define VOR_DSP_RGB_TO_YUV_SIMD_H_

#include <emmintrin.h>

#include "src/dsp/rgb_to_yuv.h"

// Two 16-bit coefficients for the even and odd lanes of a madd.
static inline __m128i CoeffPair(int even, int odd) {
  return _mm_set1_epi32(static_cast<int>(
      (static_cast<uint32_t>(odd) << 16) | (static_cast<uint32_t>(even) & 0xffff)));
}

// 8 lanes of r, g, b (0..255) -> 8 lanes of Y. The green weight 33059 does
// not fit a signed 16-bit coefficient, so it is split as 16530 + 16529.
static inline __m128i RGBToY16(__m128i r, __m128i g, __m128i b) {
  const __m128i k_rg = CoeffPair(16839, 16530);
  const __m128i k_gb = CoeffPair(16529, 6420);
  const __m128i round = _mm_set1_epi32(YUV_HALF + (16 << YUV_FIX));
  const __m128i lo = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), k_rg),
                    _mm_madd_epi16(_mm_unpacklo_epi16(g, b), k_gb)),
      round);
  const __m128i hi = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), k_rg),
                    _mm_madd_epi16(_mm_unpackhi_epi16(g, b), k_gb)),
      round);
  return _mm_packs_epi32(_mm_srai_epi32(lo, YUV_FIX),
                         _mm_srai_epi32(hi, YUV_FIX));
}

// One chroma formula: (c_r * R + c_g * G + c_b * B + rounding) >> 18 on
// 4x samples (0..1020), 8 lanes, not yet clipped.
static inline __m128i ChromaFormula(__m128i R, __m128i G, __m128i B, int c_r,
                                    int c_g, int c_b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k_rg = CoeffPair(c_r, c_g);
  const __m128i k_b = CoeffPair(c_b, 0);
  const __m128i round = _mm_set1_epi32((YUV_HALF << 2) + (128 << (YUV_FIX + 2)));
  const __m128i lo = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(R, G), k_rg),
                    _mm_madd_epi16(_mm_unpacklo_epi16(B, zero), k_b)),
      round);
  const __m128i hi = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(R, G), k_rg),
                    _mm_madd_epi16(_mm_unpackhi_epi16(B, zero), k_b)),
      round);
  return _mm_packs_epi32(_mm_srai_epi32(lo, YUV_FIX + 2),
                         _mm_srai_epi32(hi, YUV_FIX + 2));
}

// 8 U and 8 V bytes (clipped to 0..255 by the unsigned saturation).
static inline void RGBToUV8(__m128i R, __m128i G, __m128i B, __m128i* u,
                            __m128i* v) {
  const __m128i u16 = ChromaFormula(R, G, B, -9719, -19081, 28800);
  const __m128i v16 = ChromaFormula(R, G, B, 28800, -24116, -4684);
  *u = _mm_packus_epi16(u16, u16);
  *v = _mm_packus_epi16(v16, v16);
}

static inline void StoreUV8(__m128i u, __m128i v, uint8_t* dst_u,
                            uint8_t* dst_v, int do_store) {
  if (!do_store) {
    // (new + old + 1) >> 1 is exactly the unsigned byte average.
    u = _mm_avg_epu8(u, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst_u)));
    v = _mm_avg_epu8(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst_v)));
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_u), u);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_v), v);
}

// Sums adjacent pairs of 16 lanes (two vectors) into 8 lanes, doubled: the
// 4x sample of a horizontal pair.
static inline __m128i PairSums2x(__m128i a, __m128i b) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i s = _mm_packs_epi32(_mm_madd_epi16(a, ones),
                                    _mm_madd_epi16(b, ones));
  return _mm_slli_epi16(s, 1);
}

// Deinterleaves 8 pixels of four 16-bit values (R, G, B, A) from four vectors.
static inline void Deinterleave4x16(const uint16_t* src, __m128i* r,
                                    __m128i* g, __m128i* b) {
  const __m128i* p = reinterpret_cast<const __m128i*>(src);
  const __m128i A = _mm_loadu_si128(p + 0);  // r0 g0 b0 a0 r1 g1 b1 a1
  const __m128i B = _mm_loadu_si128(p + 1);
  const __m128i C = _mm_loadu_si128(p + 2);
  const __m128i D = _mm_loadu_si128(p + 3);
  const __m128i ab_lo = _mm_unpacklo_epi16(A, B);  // r0 r2 g0 g2 b0 b2 a0 a2
  const __m128i ab_hi = _mm_unpackhi_epi16(A, B);  // r1 r3 g1 g3 b1 b3 a1 a3
  const __m128i cd_lo = _mm_unpacklo_epi16(C, D);
  const __m128i cd_hi = _mm_unpackhi_epi16(C, D);
  const __m128i ab_rg = _mm_unpacklo_epi16(ab_lo, ab_hi);  // r0..r3 g0..g3
  const __m128i ab_ba = _mm_unpackhi_epi16(ab_lo, ab_hi);  // b0..b3 a0..a3
  const __m128i cd_rg = _mm_unpacklo_epi16(cd_lo, cd_hi);
  const __m128i cd_ba = _mm_unpackhi_epi16(cd_lo, cd_hi);
  *r = _mm_unpacklo_epi64(ab_rg, cd_rg);
  *g = _mm_unpackhi_epi64(ab_rg, cd_rg);
  *b = _mm_unpacklo_epi64(ab_ba, cd_ba);
}

static inline void StoreY8(__m128i y16, uint8_t* dst) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(y16, y16));
}

// The row loops of both members: they differ only in how pixels are split
// into 16-bit channel lanes (SPLIT_ARGB: 8 ARGB words; SPLIT24: 8 packed
// 24-bit pixels, R first with order 0 or B first with order 2; SPLIT_RGBA16:
// 8 pixels of four 16-bit values). The tails go to the portable members.
typedef void (*SplitARGBFunc)(const uint32_t* argb, __m128i* r, __m128i* g, __m128i* b);
typedef void (*Split24Func)(const uint8_t* p, int order, __m128i* r, __m128i* g,
                            __m128i* b);
typedef void (*SplitRGBA16Func)(const uint16_t* src, __m128i* r, __m128i* g,
                                __m128i* b);

template <SplitARGBFunc SPLIT_ARGB>
static void ConvertARGBToYRow(const uint32_t* argb, uint8_t* y, int width) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    __m128i r, g, b;
    SPLIT_ARGB(argb + i, &r, &g, &b);
    StoreY8(RGBToY16(r, g, b), y + i);
  }
  if (i < width) ConvertARGBToY_C(argb + i, y + i, width - i);
}

template <SplitARGBFunc SPLIT_ARGB>
static void ConvertARGBToUVRow(const uint32_t* argb, uint8_t* u, uint8_t* v,
                               int src_width, int do_store) {
  int i = 0;
  for (; i + 16 <= src_width; i += 16) {
    __m128i r0, g0, b0, r1, g1, b1, U, V;
    SPLIT_ARGB(argb + i, &r0, &g0, &b0);
    SPLIT_ARGB(argb + i + 8, &r1, &g1, &b1);
    RGBToUV8(PairSums2x(r0, r1), PairSums2x(g0, g1), PairSums2x(b0, b1), &U,
             &V);
    StoreUV8(U, V, u + i / 2, v + i / 2, do_store);
  }
  if (i < src_width) {
    WebPConvertARGBToUV_C(argb + i, u + i / 2, v + i / 2, src_width - i,
                          do_store);
  }
}

template <Split24Func SPLIT24, int ORDER>
static void Convert24ToYRow(const uint8_t* rgb, uint8_t* y, int width) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    __m128i r, g, b;
    SPLIT24(rgb + 3 * i, ORDER, &r, &g, &b);
    StoreY8(RGBToY16(r, g, b), y + i);
  }
  if (i < width) {
    if (ORDER == 0) {
      ConvertRGB24ToY_C(rgb + 3 * i, y + i, width - i);
    } else {
      ConvertBGR24ToY_C(rgb + 3 * i, y + i, width - i);
    }
  }
}

template <SplitRGBA16Func SPLIT_RGBA16>
static void ConvertRGBA32ToUVRow(const uint16_t* rgb, uint8_t* u, uint8_t* v,
                                 int width) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    __m128i r, g, b, U, V;
    SPLIT_RGBA16(rgb + 4 * i, &r, &g, &b);
    RGBToUV8(r, g, b, &U, &V);
    StoreUV8(U, V, u + i, v + i, 1);
  }
  if (i < width) WebPConvertRGBA32ToUV_C(rgb + 4 * i, u + i, v + i, width - i);
}

#endif  // VOR_DSP_RGB_TO_YUV_SIMD_H_

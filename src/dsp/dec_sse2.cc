// SSE2 members of the lossy-decoder kernels. Same results as the portable
// members for every input: the transform keeps the wrapping 32-bit lanes of
// the portable code, the filters its 16-bit arithmetic.
#include <emmintrin.h>

#include <cstring>

#include "src/dsp/dec.h"

#define BPS VP8_BPS

//------------------------------------------------------------------------------
// Transform

// Low 32 bits of each lane's product (SSE2 has no 32-bit lane multiply).
static inline __m128i MulLo32(__m128i a, __m128i k) {
  const __m128i even = _mm_mul_epu32(a, k);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), k);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

static inline __m128i Mul1(__m128i a) {
  return _mm_add_epi32(a, _mm_srai_epi32(MulLo32(a, _mm_set1_epi32(20091)), 16));
}
static inline __m128i Mul2(__m128i a) {
  return _mm_srai_epi32(MulLo32(a, _mm_set1_epi32(35468)), 16);
}

static inline __m128i Load4x16To32(const int16_t* in) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

static inline void Transpose4x4(__m128i* a, __m128i* b, __m128i* c, __m128i* d) {
  const __m128i t0 = _mm_unpacklo_epi32(*a, *b);
  const __m128i t1 = _mm_unpacklo_epi32(*c, *d);
  const __m128i t2 = _mm_unpackhi_epi32(*a, *b);
  const __m128i t3 = _mm_unpackhi_epi32(*c, *d);
  *a = _mm_unpacklo_epi64(t0, t1);
  *b = _mm_unpackhi_epi64(t0, t1);
  *c = _mm_unpacklo_epi64(t2, t3);
  *d = _mm_unpackhi_epi64(t2, t3);
}

static inline void AddRow(uint8_t* dst, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  int32_t pix;
  memcpy(&pix, dst, 4);
  const __m128i p = _mm_unpacklo_epi16(
      _mm_unpacklo_epi8(_mm_cvtsi32_si128(pix), zero), zero);
  const __m128i sum = _mm_add_epi32(p, _mm_srai_epi32(v, 3));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
  pix = _mm_cvtsi128_si32(packed);
  memcpy(dst, &pix, 4);
}

static void TransformOne_SSE2(const int16_t* in, uint8_t* dst) {
  const __m128i r0 = Load4x16To32(in + 0);
  const __m128i r1 = Load4x16To32(in + 4);
  const __m128i r2 = Load4x16To32(in + 8);
  const __m128i r3 = Load4x16To32(in + 12);
  // Vertical pass, lane i = column i.
  const __m128i a = _mm_add_epi32(r0, r2);
  const __m128i b = _mm_sub_epi32(r0, r2);
  const __m128i c = _mm_sub_epi32(Mul2(r1), Mul1(r3));
  const __m128i d = _mm_add_epi32(Mul1(r1), Mul2(r3));
  __m128i t0 = _mm_add_epi32(a, d);
  __m128i t1 = _mm_add_epi32(b, c);
  __m128i t2 = _mm_sub_epi32(b, c);
  __m128i t3 = _mm_sub_epi32(a, d);
  Transpose4x4(&t0, &t1, &t2, &t3);
  // Horizontal pass, lane i = row i.
  const __m128i dc = _mm_add_epi32(t0, _mm_set1_epi32(4));
  const __m128i ha = _mm_add_epi32(dc, t2);
  const __m128i hb = _mm_sub_epi32(dc, t2);
  const __m128i hc = _mm_sub_epi32(Mul2(t1), Mul1(t3));
  const __m128i hd = _mm_add_epi32(Mul1(t1), Mul2(t3));
  __m128i o0 = _mm_add_epi32(ha, hd);
  __m128i o1 = _mm_add_epi32(hb, hc);
  __m128i o2 = _mm_sub_epi32(hb, hc);
  __m128i o3 = _mm_sub_epi32(ha, hd);
  Transpose4x4(&o0, &o1, &o2, &o3);
  AddRow(dst + 0 * BPS, o0);
  AddRow(dst + 1 * BPS, o1);
  AddRow(dst + 2 * BPS, o2);
  AddRow(dst + 3 * BPS, o3);
}

static void Transform_SSE2(const int16_t* in, uint8_t* dst, int do_two) {
  TransformOne_SSE2(in, dst);
  if (do_two) TransformOne_SSE2(in + 16, dst + 4);
}

static void TransformAC3_SSE2(const int16_t* in, uint8_t* dst) {
  TransformOne_SSE2(in, dst);
}

static void TransformUV_SSE2(const int16_t* in, uint8_t* dst) {
  Transform_SSE2(in + 0 * 16, dst, 1);
  Transform_SSE2(in + 2 * 16, dst + 4 * BPS, 1);
}

//------------------------------------------------------------------------------
// Loop filters on 8 lanes of 16 bits: p3..q3 are the pixels across the edge.

struct Edge8 {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

static inline __m128i Abs16(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
static inline __m128i Clamp16(__m128i v, int lo, int hi) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(static_cast<int16_t>(lo))),
                       _mm_set1_epi16(static_cast<int16_t>(hi)));
}
static inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
static inline __m128i Times(__m128i v, int k) {
  return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(k)));
}

// 4 |p0 - q0| + |p1 - q1| <= t
static inline __m128i EdgeMask(const Edge8& e, int t) {
  const __m128i s = _mm_add_epi16(Times(Abs16(_mm_sub_epi16(e.p0, e.q0)), 4),
                                  Abs16(_mm_sub_epi16(e.p1, e.q1)));
  return _mm_xor_si128(_mm_cmpgt_epi16(s, _mm_set1_epi16(static_cast<int16_t>(t))),
                       _mm_set1_epi16(-1));
}

static inline __m128i InteriorMask(const Edge8& e, int it) {
  const __m128i lim = _mm_set1_epi16(static_cast<int16_t>(it));
  __m128i m = _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.p3, e.p2)), lim);
  m = _mm_or_si128(m, _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.p2, e.p1)), lim));
  m = _mm_or_si128(m, _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.p1, e.p0)), lim));
  m = _mm_or_si128(m, _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.q3, e.q2)), lim));
  m = _mm_or_si128(m, _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.q2, e.q1)), lim));
  m = _mm_or_si128(m, _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.q1, e.q0)), lim));
  return _mm_xor_si128(m, _mm_set1_epi16(-1));
}

static inline __m128i HevMask(const Edge8& e, int thresh) {
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(thresh));
  return _mm_or_si128(_mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.p1, e.p0)), t),
                      _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.q1, e.q0)), t));
}

// Two-pixel adjustment of p0/q0 (with the outer taps), applied under mask.
static inline void Filter2(Edge8* e, __m128i mask) {
  const __m128i a = _mm_add_epi16(Times(_mm_sub_epi16(e->q0, e->p0), 3),
                                  Clamp16(_mm_sub_epi16(e->p1, e->q1), -128, 127));
  const __m128i a1 = Clamp16(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(4)), 3), -16, 15);
  const __m128i a2 = Clamp16(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(3)), 3), -16, 15);
  e->p0 = Select(mask, Clamp16(_mm_add_epi16(e->p0, a2), 0, 255), e->p0);
  e->q0 = Select(mask, Clamp16(_mm_sub_epi16(e->q0, a1), 0, 255), e->q0);
}

static inline void Filter4(Edge8* e, __m128i mask) {
  const __m128i a = Times(_mm_sub_epi16(e->q0, e->p0), 3);
  const __m128i a1 = Clamp16(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(4)), 3), -16, 15);
  const __m128i a2 = Clamp16(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(3)), 3), -16, 15);
  const __m128i a3 = _mm_srai_epi16(_mm_add_epi16(a1, _mm_set1_epi16(1)), 1);
  e->p1 = Select(mask, Clamp16(_mm_add_epi16(e->p1, a3), 0, 255), e->p1);
  e->p0 = Select(mask, Clamp16(_mm_add_epi16(e->p0, a2), 0, 255), e->p0);
  e->q0 = Select(mask, Clamp16(_mm_sub_epi16(e->q0, a1), 0, 255), e->q0);
  e->q1 = Select(mask, Clamp16(_mm_sub_epi16(e->q1, a3), 0, 255), e->q1);
}

static inline void Filter6(Edge8* e, __m128i mask) {
  const __m128i a = Clamp16(
      _mm_add_epi16(Times(_mm_sub_epi16(e->q0, e->p0), 3),
                    Clamp16(_mm_sub_epi16(e->p1, e->q1), -128, 127)),
      -128, 127);
  const __m128i k63 = _mm_set1_epi16(63);
  const __m128i a1 = _mm_srai_epi16(_mm_add_epi16(Times(a, 27), k63), 7);
  const __m128i a2 = _mm_srai_epi16(_mm_add_epi16(Times(a, 18), k63), 7);
  const __m128i a3 = _mm_srai_epi16(_mm_add_epi16(Times(a, 9), k63), 7);
  e->p2 = Select(mask, Clamp16(_mm_add_epi16(e->p2, a3), 0, 255), e->p2);
  e->p1 = Select(mask, Clamp16(_mm_add_epi16(e->p1, a2), 0, 255), e->p1);
  e->p0 = Select(mask, Clamp16(_mm_add_epi16(e->p0, a1), 0, 255), e->p0);
  e->q0 = Select(mask, Clamp16(_mm_sub_epi16(e->q0, a1), 0, 255), e->q0);
  e->q1 = Select(mask, Clamp16(_mm_sub_epi16(e->q1, a2), 0, 255), e->q1);
  e->q2 = Select(mask, Clamp16(_mm_sub_epi16(e->q2, a3), 0, 255), e->q2);
}

enum EdgeKind { kSimple, kMacroblock, kInner };

static inline void FilterEdge8(Edge8* e, EdgeKind kind, int thresh, int ithresh,
                               int hev_t) {
  if (kind == kSimple) {
    Filter2(e, EdgeMask(*e, thresh));
    return;
  }
  const __m128i mask = _mm_and_si128(EdgeMask(*e, thresh), InteriorMask(*e, ithresh));
  const __m128i hev = HevMask(*e, hev_t);
  const __m128i mask_hev = _mm_and_si128(mask, hev);
  const __m128i mask_nohev = _mm_andnot_si128(hev, mask);
  Edge8 e2 = *e;
  Filter2(&e2, mask_hev);
  if (kind == kMacroblock) {
    Filter6(e, mask_nohev);
  } else {
    Filter4(e, mask_nohev);
  }
  // Lanes with high edge variance take the two-pixel result.
  e->p0 = Select(mask_hev, e2.p0, e->p0);
  e->q0 = Select(mask_hev, e2.q0, e->q0);
}

// Filters `count` (8 or 16) pixel positions along an edge. Position i has its
// pixels at p + i * pos_step + k * tap_step for k = -4..3.
static void FilterAlong(uint8_t* p, int pos_step, int tap_step, int count,
                        EdgeKind kind, int thresh, int ithresh, int hev_t) {
  for (int base = 0; base < count; base += 8) {
    alignas(16) int16_t taps[8][8];
    for (int i = 0; i < 8; ++i) {
      const uint8_t* const q = p + (base + i) * pos_step;
      for (int k = 0; k < 8; ++k) taps[k][i] = q[(k - 4) * tap_step];
    }
    Edge8 e;
    e.p3 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[0]));
    e.p2 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[1]));
    e.p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[2]));
    e.p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[3]));
    e.q0 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[4]));
    e.q1 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[5]));
    e.q2 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[6]));
    e.q3 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[7]));
    FilterEdge8(&e, kind, thresh, ithresh, hev_t);
    _mm_store_si128(reinterpret_cast<__m128i*>(taps[1]), e.p2);
    _mm_store_si128(reinterpret_cast<__m128i*>(taps[2]), e.p1);
    _mm_store_si128(reinterpret_cast<__m128i*>(taps[3]), e.p0);
    _mm_store_si128(reinterpret_cast<__m128i*>(taps[4]), e.q0);
    _mm_store_si128(reinterpret_cast<__m128i*>(taps[5]), e.q1);
    _mm_store_si128(reinterpret_cast<__m128i*>(taps[6]), e.q2);
    // Only the taps the filter may change are written back.
    const int first = (kind == kSimple) ? 3 : (kind == kInner) ? 2 : 1;
    for (int i = 0; i < 8; ++i) {
      uint8_t* const q = p + (base + i) * pos_step;
      for (int k = first; k < 8 - first; ++k) {
        q[(k - 4) * tap_step] = static_cast<uint8_t>(taps[k][i]);
      }
    }
  }
}

// The simple filter reads only p1..q1, so it must not read p3/q3 beyond
// the picture: it gets its own gather.
static void SimpleAlong(uint8_t* p, int pos_step, int tap_step, int thresh) {
  for (int base = 0; base < 16; base += 8) {
    alignas(16) int16_t taps[4][8];
    for (int i = 0; i < 8; ++i) {
      const uint8_t* const q = p + (base + i) * pos_step;
      for (int k = 0; k < 4; ++k) taps[k][i] = q[(k - 2) * tap_step];
    }
    Edge8 e;
    e.p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[0]));
    e.p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[1]));
    e.q0 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[2]));
    e.q1 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[3]));
    e.p3 = e.p2 = e.q2 = e.q3 = _mm_setzero_si128();
    Filter2(&e, EdgeMask(e, thresh));
    _mm_store_si128(reinterpret_cast<__m128i*>(taps[1]), e.p0);
    _mm_store_si128(reinterpret_cast<__m128i*>(taps[2]), e.q0);
    for (int i = 0; i < 8; ++i) {
      uint8_t* const q = p + (base + i) * pos_step;
      q[-tap_step] = static_cast<uint8_t>(taps[1][i]);
      q[0] = static_cast<uint8_t>(taps[2][i]);
    }
  }
}

static void SimpleVFilter16_SSE2(uint8_t* p, int stride, int thresh) {
  SimpleAlong(p, 1, stride, thresh);
}
static void SimpleHFilter16_SSE2(uint8_t* p, int stride, int thresh) {
  SimpleAlong(p, stride, 1, thresh);
}
static void SimpleVFilter16i_SSE2(uint8_t* p, int stride, int thresh) {
  for (int k = 1; k <= 3; ++k) SimpleAlong(p + 4 * k * stride, 1, stride, thresh);
}
static void SimpleHFilter16i_SSE2(uint8_t* p, int stride, int thresh) {
  for (int k = 1; k <= 3; ++k) SimpleAlong(p + 4 * k, stride, 1, thresh);
}

static void VFilter16_SSE2(uint8_t* p, int stride, int t, int it, int hev) {
  FilterAlong(p, 1, stride, 16, kMacroblock, t, it, hev);
}
static void HFilter16_SSE2(uint8_t* p, int stride, int t, int it, int hev) {
  FilterAlong(p, stride, 1, 16, kMacroblock, t, it, hev);
}
static void VFilter16i_SSE2(uint8_t* p, int stride, int t, int it, int hev) {
  for (int k = 1; k <= 3; ++k) FilterAlong(p + 4 * k * stride, 1, stride, 16, kInner, t, it, hev);
}
static void HFilter16i_SSE2(uint8_t* p, int stride, int t, int it, int hev) {
  for (int k = 1; k <= 3; ++k) FilterAlong(p + 4 * k, stride, 1, 16, kInner, t, it, hev);
}
static void VFilter8_SSE2(uint8_t* u, uint8_t* v, int stride, int t, int it, int hev) {
  FilterAlong(u, 1, stride, 8, kMacroblock, t, it, hev);
  FilterAlong(v, 1, stride, 8, kMacroblock, t, it, hev);
}
static void HFilter8_SSE2(uint8_t* u, uint8_t* v, int stride, int t, int it, int hev) {
  FilterAlong(u, stride, 1, 8, kMacroblock, t, it, hev);
  FilterAlong(v, stride, 1, 8, kMacroblock, t, it, hev);
}
static void VFilter8i_SSE2(uint8_t* u, uint8_t* v, int stride, int t, int it, int hev) {
  FilterAlong(u + 4 * stride, 1, stride, 8, kInner, t, it, hev);
  FilterAlong(v + 4 * stride, 1, stride, 8, kInner, t, it, hev);
}
static void HFilter8i_SSE2(uint8_t* u, uint8_t* v, int stride, int t, int it, int hev) {
  FilterAlong(u + 4, stride, 1, 8, kInner, t, it, hev);
  FilterAlong(v + 4, stride, 1, 8, kInner, t, it, hev);
}

//------------------------------------------------------------------------------
// Predictors that are plain fills

static void VE16_SSE2(uint8_t* dst) {
  const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst - BPS));
  for (int j = 0; j < 16; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j * BPS), top);
}

static inline void Put16_SSE2(uint8_t v, uint8_t* dst) {
  const __m128i values = _mm_set1_epi8(static_cast<char>(v));
  for (int j = 0; j < 16; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j * BPS), values);
}

static void DC16_SSE2(uint8_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst - BPS));
  const __m128i sad = _mm_sad_epu8(top, zero);
  int left = 0;
  for (int j = 0; j < 16; ++j) left += dst[-1 + j * BPS];
  const int sum = _mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4) + left;
  Put16_SSE2(static_cast<uint8_t>((sum + 16) >> 5), dst);
}

static void DitherCombine8x8_SSE2(const uint8_t* dither, uint8_t* dst, int dst_stride) {
  const __m128i center = _mm_set1_epi16(VP8_DITHER_AMP_CENTER);
  const __m128i rounder = _mm_set1_epi16(VP8_DITHER_DESCALE_ROUNDER);
  const __m128i zero = _mm_setzero_si128();
  for (int j = 0; j < 8; ++j) {
    const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dither + 8 * j)), zero);
    const __m128i delta = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(d, center), rounder), VP8_DITHER_DESCALE);
    uint8_t* const row = dst + j * dst_stride;
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(_mm_add_epi16(p, delta), zero));
  }
}

void VP8DspInitSSE2(void) {
  VP8Transform = Transform_SSE2;
  VP8TransformAC3 = TransformAC3_SSE2;
  VP8TransformUV = TransformUV_SSE2;

  VP8SimpleVFilter16 = SimpleVFilter16_SSE2;
  VP8SimpleHFilter16 = SimpleHFilter16_SSE2;
  VP8SimpleVFilter16i = SimpleVFilter16i_SSE2;
  VP8SimpleHFilter16i = SimpleHFilter16i_SSE2;
  VP8VFilter16 = VFilter16_SSE2;
  VP8HFilter16 = HFilter16_SSE2;
  VP8VFilter8 = VFilter8_SSE2;
  VP8HFilter8 = HFilter8_SSE2;
  VP8VFilter16i = VFilter16i_SSE2;
  VP8HFilter16i = HFilter16i_SSE2;
  VP8VFilter8i = VFilter8i_SSE2;
  VP8HFilter8i = HFilter8i_SSE2;

  VP8PredLuma16[2] = VE16_SSE2;
  VP8PredLuma16[0] = DC16_SSE2;

  VP8DitherCombine8x8 = DitherCombine8x8_SSE2;
}

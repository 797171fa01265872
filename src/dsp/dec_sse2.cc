// SSE2 members of the lossy-decoder kernels. Same results as the portable
// members for every input: the transform keeps the wrapping 32-bit lanes of
// the portable code; the filters run on 16 byte lanes in the format's own
// saturating arithmetic (16-bit lanes for limits beyond a byte). Rows are
// loaded directly, columns transposed in registers.
#include <emmintrin.h>

#include <cstring>

#include "src/dsp/dec.h"

// Row pitch for the transform and predictor code. The loop filters and the dithering take their
// stride as a parameter, since they aren't tied to the work area.
#define BPS VP8_BPS

//------------------------------------------------------------------------------
// Transform

// Low 32 bits of each lane's product (SSE2 has no 32-bit lane multiply).
static inline __m128i MulLo32(__m128i a, __m128i k) {
  // _mm_mul_epu32 multiplies only lanes 0 and 2, so lanes 1 and 3 are shifted down for a second
  // multiply. The low 32 bits of a product are the same for signed and unsigned operands, so
  // negative coefficients come out right.
  const __m128i even = _mm_mul_epu32(a, k);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), k);
  // Each 64-bit product keeps its low half, and the interleave puts the lanes back in the order 0,
  // 1, 2, 3.
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Lane-wise VP8Mul1. The factor is above 1, so only its fraction is multiplied and the value
// itself is added back. The shift must be arithmetic to match the signed shift in VP8MulHi.
static inline __m128i Mul1(__m128i a) {
  return _mm_add_epi32(a, _mm_srai_epi32(MulLo32(a, _mm_set1_epi32(20091)), 16));
}
// Lane-wise VP8Mul2. 35468 doesn't fit a signed 16-bit lane, which is one reason the product is
// taken in 32 bits.
static inline __m128i Mul2(__m128i a) {
  return _mm_srai_epi32(MulLo32(a, _mm_set1_epi32(35468)), 16);
}

static inline __m128i Load4x16To32(const int16_t* in) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  // Pairing each value with itself puts a copy in the upper half of the 32-bit lane. The
  // arithmetic shift then brings it down with its sign extended.
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// Swaps rows and columns in place. All four inputs are read into temporaries before the first
// output is written, as the outputs overwrite them.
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

// Adds four residuals, still scaled by 8, to four pixels. The rounding term must already be in
// `v`, because only the shift is done here.
static inline void AddRow(uint8_t* dst, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  int32_t pix;
  // memcpy reads exactly four bytes at any alignment, so the neighbouring block isn't touched.
  memcpy(&pix, dst, 4);
  const __m128i p = _mm_unpacklo_epi16(
      _mm_unpacklo_epi8(_mm_cvtsi32_si128(pix), zero), zero);
  const __m128i sum = _mm_add_epi32(p, _mm_srai_epi32(v, 3));
  // Two saturating packs clamp to 0..255: the first limits the sum to signed 16 bits, the second
  // to a byte. Large sums therefore clamp instead of being truncated, so 300 becomes 255 and -5
  // becomes 0.
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
  pix = _mm_cvtsi128_si32(packed);
  memcpy(dst, &pix, 4);
}

// Runs a vertical pass, a transpose, a horizontal pass and a second transpose, so that both passes
// can work on whole registers. With only in[0] = 20 set, the first pass gives 20 in lane 0 of
// t0..t3, the transpose gathers these in t0, and every output is 24, which adds 24 >> 3 = 3 to
// each pixel.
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
  // Brings the outputs back to one register per pixel row, the layout AddRow needs.
  Transpose4x4(&o0, &o1, &o2, &o3);
  AddRow(dst + 0 * BPS, o0);
  AddRow(dst + 1 * BPS, o1);
  AddRow(dst + 2 * BPS, o2);
  AddRow(dst + 3 * BPS, o3);
}

static void Transform_SSE2(const int16_t* in, uint8_t* dst, int do_two) {
  TransformOne_SSE2(in, dst);
  // The second block has its own 16 coefficients right after the first and lands four pixels to
  // the right. `in` must hold 32 values when do_two is set.
  if (do_two) TransformOne_SSE2(in + 16, dst + 4);
}

// Runs the full transform on all 16 coefficients, so the result doesn't depend on which of them
// are zero.
static void TransformAC3_SSE2(const int16_t* in, uint8_t* dst) {
  TransformOne_SSE2(in, dst);
}

// Every pixel += (DC + 4) >> 3, which fits 16 bits (|DC| <= 32768).
static void TransformDC_SSE2(const int16_t* in, uint8_t* dst) {
  // Gives the same result as TransformOne_SSE2 when in[0] is the only nonzero coefficient. The sum
  // is taken as int, so in[0] = 32767 yields 4096 without wrapping in 16 bits.
  const __m128i dc = _mm_set1_epi16(static_cast<int16_t>((in[0] + 4) >> 3));
  const __m128i zero = _mm_setzero_si128();
  for (int j = 0; j < 4; ++j) {
    uint8_t* const row = dst + j * BPS;
    int32_t pix;
    memcpy(&pix, row, 4);
    const __m128i p = _mm_unpacklo_epi8(_mm_cvtsi32_si128(pix), zero);
    // A pixel plus the offset lies within -4096..4351, so the 16-bit add can't overflow and the
    // pack does the clamping.
    pix = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_add_epi16(p, dc), zero));
    memcpy(row, &pix, 4);
  }
}

// Four consecutive blocks of 16 coefficients form an 8x8 area: blocks 0 and 1 on top, 2 and 3 four
// rows below.
static void TransformUV_SSE2(const int16_t* in, uint8_t* dst) {
  Transform_SSE2(in + 0 * 16, dst, 1);
  Transform_SSE2(in + 2 * 16, dst + 4 * BPS, 1);
}

//------------------------------------------------------------------------------
// Loop filters on 8 lanes of 16 bits (limits of any size): p3..q3 are the
// pixels across the edge.

struct Edge8 {
  // Lanes hold pixels zero-extended to 0..255, with p0 and q0 touching the edge. The filters clamp
  // what they write back to that range.
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

static inline __m128i Abs16(__m128i v) {
  // Correct for every value but -32768, which pixel differences, at most 255 in size, can't reach.
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
static inline __m128i Clamp16(__m128i v, int lo, int hi) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(static_cast<int16_t>(lo))),
                       _mm_set1_epi16(static_cast<int16_t>(hi)));
}
// Picks bits, not lanes, so each mask lane must be all ones or all zeros, as the compare
// instructions produce.
static inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// Keeps only the low 16 bits of the product. The largest one formed here is about 27 * 128 = 3456,
// well inside the lane.
static inline __m128i Times(__m128i v, int k) {
  return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(k)));
}

// 4 |p0 - q0| + |p1 - q1| <= t
static inline __m128i EdgeMask(const Edge8& e, int t) {
  // At most 4 * 255 + 255 = 1275, so the sum can't wrap.
  const __m128i s = _mm_add_epi16(Times(Abs16(_mm_sub_epi16(e.p0, e.q0)), 4),
                                  Abs16(_mm_sub_epi16(e.p1, e.q1)));
  // SSE2 offers a signed greater-than but no less-or-equal, so the compare is inverted by the xor.
  return _mm_xor_si128(_mm_cmpgt_epi16(s, _mm_set1_epi16(static_cast<int16_t>(t))),
                       _mm_set1_epi16(-1));
}

// Lanes where all six neighbour differences on the two sides are at most `it`. Failures are
// gathered with OR and inverted once at the end. The step from p0 to q0 is left out, as EdgeMask
// judges it.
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

// Lanes where the step next to the edge exceeds the threshold on either side. The compare is
// strict: with thresh 2, a difference of 2 doesn't count and 3 does.
static inline __m128i HevMask(const Edge8& e, int thresh) {
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(thresh));
  return _mm_or_si128(_mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.p1, e.p0)), t),
                      _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(e.q1, e.q0)), t));
}

// Two-pixel adjustment of p0/q0 (with the outer taps), applied under mask.
static inline void Filter2(Edge8* e, __m128i mask) {
  // |a| is at most 3 * 255 + 128 = 893. It isn't clamped here, because the clamps on a1 and a2
  // give the same result as clamping first.
  const __m128i a = _mm_add_epi16(Times(_mm_sub_epi16(e->q0, e->p0), 3),
                                  Clamp16(_mm_sub_epi16(e->p1, e->q1), -128, 127));
  // The roundings differ, so the pair isn't moved twice for a half step: a = 4 gives a1 = 1 but a2
  // = 0, and the gap closes by 1 instead of 2.
  const __m128i a1 = Clamp16(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(4)), 3), -16, 15);
  const __m128i a2 = Clamp16(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(3)), 3), -16, 15);
  e->p0 = Select(mask, Clamp16(_mm_add_epi16(e->p0, a2), 0, 255), e->p0);
  e->q0 = Select(mask, Clamp16(_mm_sub_epi16(e->q0, a1), 0, 255), e->q0);
}

// Inner-edge filter for low variance, without the outer taps in `a`. With p0 = 100 and q0 = 108, a
// = 24 and a1 = a2 = 3, giving 103 and 105. p1 and q1 move by a3 = (3 + 1) >> 1 = 2 towards each
// other.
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

// Macroblock-edge filter for low variance, spreading the step over three pixels a side. For a step
// from 100 to 108, a = 24 - 8 = 16 and the offsets are 3, 2 and 1, so the pixels become 101, 102,
// 103 and 105, 106, 107.
static inline void Filter6(Edge8* e, __m128i mask) {
  // `a` has to be clamped before it is weighted. Unlike in Filter2, clamping the offsets
  // afterwards would give other values.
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

// kMacroblock may change three pixels on each side of the edge, kInner at most two.
enum EdgeKind { kSimple, kMacroblock, kInner };

static inline __attribute__((always_inline)) void FilterEdge8(Edge8* e, EdgeKind kind, int thresh, int ithresh,
                               int hev_t) {
  if (kind == kSimple) {
    Filter2(e, EdgeMask(*e, thresh));
    return;
  }
  // The masks are computed from the unfiltered pixels, so this has to come before any filter
  // writes to `e`.
  const __m128i mask = _mm_and_si128(EdgeMask(*e, thresh), InteriorMask(*e, ithresh));
  const __m128i hev = HevMask(*e, hev_t);
  const __m128i mask_hev = _mm_and_si128(mask, hev);
  const __m128i mask_nohev = _mm_andnot_si128(hev, mask);
  // Both filters must start from the original pixels, so the two-pixel one works on a copy. Their
  // masks are disjoint, and each lane ends up with the result of one filter or stays as it was.
  Edge8 e2 = *e;
  Filter2(&e2, mask_hev);
  if (kind == kMacroblock) {
    Filter6(e, mask_nohev);
  } else {
    Filter4(e, mask_nohev);
  }
  // Lanes with high edge variance take the two-pixel result.
  e->p0 = Select(mask_hev, e2.p0, e->p0);
  // Only p0 and q0 need merging, since Filter2 changes nothing else.
  e->q0 = Select(mask_hev, e2.q0, e->q0);
}

// Filters 16 positions along an edge held as 8 registers of taps (p3..q3),
// byte i of each being position i: the 16-bit arithmetic runs on each half.
static inline void FilterTaps16Wide(__m128i* t, EdgeKind kind, int thresh, int ithresh,
                                    int hev_t) {
  const __m128i zero = _mm_setzero_si128();
  Edge8 lo, hi;
  // Pointer tables in tap order let the loops walk the named fields by index.
  __m128i* const lo_taps[8] = {&lo.p3, &lo.p2, &lo.p1, &lo.p0, &lo.q0, &lo.q1, &lo.q2, &lo.q3};
  __m128i* const hi_taps[8] = {&hi.p3, &hi.p2, &hi.p1, &hi.p0, &hi.q0, &hi.q1, &hi.q2, &hi.q3};
  for (int k = 0; k < 8; ++k) {
    *lo_taps[k] = _mm_unpacklo_epi8(t[k], zero);
    *hi_taps[k] = _mm_unpackhi_epi8(t[k], zero);
  }
  FilterEdge8(&lo, kind, thresh, ithresh, hev_t);
  FilterEdge8(&hi, kind, thresh, ithresh, hev_t);
  // p3 and q3 are only read, so t[0] and t[7] keep their input. The lanes are already within
  // 0..255 and the pack loses nothing.
  for (int k = 1; k < 7; ++k) t[k] = _mm_packus_epi16(*lo_taps[k], *hi_taps[k]);
}

// The simple filter on 16 positions: p1, p0, q0, q1 (p0 and q0 change).
static inline void SimpleTaps16Wide(__m128i* t, int thresh) {
  const __m128i zero = _mm_setzero_si128();
  Edge8 lo, hi;
  // Gives the outer taps a defined value. EdgeMask and Filter2 read only p1..q1, so it has no
  // effect on the result.
  lo.p3 = lo.p2 = lo.q2 = lo.q3 = hi.p3 = hi.p2 = hi.q2 = hi.q3 = zero;
  lo.p1 = _mm_unpacklo_epi8(t[0], zero);
  lo.p0 = _mm_unpacklo_epi8(t[1], zero);
  lo.q0 = _mm_unpacklo_epi8(t[2], zero);
  lo.q1 = _mm_unpacklo_epi8(t[3], zero);
  hi.p1 = _mm_unpackhi_epi8(t[0], zero);
  hi.p0 = _mm_unpackhi_epi8(t[1], zero);
  hi.q0 = _mm_unpackhi_epi8(t[2], zero);
  hi.q1 = _mm_unpackhi_epi8(t[3], zero);
  Filter2(&lo, EdgeMask(lo, thresh));
  Filter2(&hi, EdgeMask(hi, thresh));
  t[1] = _mm_packus_epi16(lo.p0, hi.p0);
  t[2] = _mm_packus_epi16(lo.q0, hi.q0);
}

// The same filters on 16 lanes of bytes. The format defines them in signed
// 8-bit saturating steps, so saturating byte arithmetic on values offset by
// 128 gives the portable results exactly; limits must fit a byte for that
// (always so in decoding), other parameters take the 16-bit lanes above.
static inline bool ByteLimits(int thresh, int ithresh, int hev_t) {
  // An even thresh would break the halved test: with thresh 4, |p0 - q0| = 1 and |p1 - q1| = 1,
  // the full test fails (5 > 4) but the halved one passes (2 <= 2). The cap of 509 keeps thresh >>
  // 1 at 254 or less, below a saturated 255. The other two limits need no cap, as AtMost8 cuts
  // them to 255.
  return (thresh & 1) && thresh > 0 && thresh <= 2 * 254 + 1 && ithresh >= 0 && hev_t >= 0;
}

static inline __m128i AbsDiff8(__m128i a, __m128i b) {
  // One of the two saturating differences is zero in each lane, so OR yields the other.
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// Lanes with x <= limit (unsigned, 0..255).
static inline __m128i AtMost8(__m128i x, int limit) {
  // A limit of 255 lets every byte pass, so larger limits can be cut to it without changing the
  // outcome.
  const __m128i l = _mm_set1_epi8(static_cast<char>(limit > 255 ? 255 : limit));
  // The saturating subtraction leaves zero exactly where x <= l, which avoids a signed byte
  // compare.
  return _mm_cmpeq_epi8(_mm_subs_epu8(x, l), _mm_setzero_si128());
}
// Maps 0..255 to -128..127 and is its own inverse. Differences are unchanged by the offset, and
// signed saturation then equals clamping the pixel to 0..255.
static inline __m128i FlipSign(__m128i x) {
  return _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80)));
}
// Arithmetic shift of signed bytes.
template <int n>
static inline __m128i SignedShift8(__m128i x) {
  // SSE2 has no byte shift, so each byte goes into the upper half of a 16-bit lane. Shifting by 8
  // + n drops the low half and extends the sign: for n = 3, -20 becomes -3.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(zero, x), 8 + n);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(zero, x), 8 + n);
  return _mm_packs_epi16(lo, hi);
}

// 2 |p0 - q0| + |p1 - q1| / 2 <= thresh / 2 (the same test as 4 |p0 - q0| +
// |p1 - q1| <= thresh for odd thresh); a saturated sum exceeds any limit.
static inline __m128i EdgeMask16(__m128i p1, __m128i p0, __m128i q0, __m128i q1, int thresh) {
  const __m128i a = AbsDiff8(p0, q0);
  // The 16-bit shift moves the lowest bit of each odd byte into the top of the byte below it, and
  // the 0x7f mask removes it.
  const __m128i b = _mm_and_si128(_mm_srli_epi16(AbsDiff8(p1, q1), 1), _mm_set1_epi8(0x7f));
  // With |p0 - q0| = 130 the doubled value saturates at 255, above the largest possible limit of
  // 254, so the lane is rejected as it should be.
  return AtMost8(_mm_adds_epu8(_mm_adds_epu8(a, a), b), thresh >> 1);
}

// clamp(outer + 3 (q0 - p0)) on signed bytes, outer being clamp(p1 - q1) or 0.
static inline __m128i BaseAdjust(__m128i outer, __m128i p0s, __m128i q0s) {
  const __m128i d = _mm_subs_epi8(q0s, p0s);
  // `d` is added three times instead of being tripled first, since 3d could saturate too early.
  // With outer = -100 and d = 60 the steps are -40, 20, 80, while a saturated 3d of 127 would give
  // 27.
  return _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(outer, d), d), d);
}

// p0 += (a + 3) >> 3, q0 -= (a + 4) >> 3 (zero lanes of a change nothing);
// returns (a + 4) >> 3.
static inline __m128i Adjust2(__m128i a, __m128i* p0s, __m128i* q0s) {
  // The saturating add caps the sum at 127, so the shifted value stays within -16..15, the range
  // Filter2 clamps to.
  const __m128i a1 = SignedShift8<3>(_mm_adds_epi8(a, _mm_set1_epi8(4)));
  const __m128i a2 = SignedShift8<3>(_mm_adds_epi8(a, _mm_set1_epi8(3)));
  *q0s = _mm_subs_epi8(*q0s, a1);
  *p0s = _mm_adds_epi8(*p0s, a2);
  // The inner-edge case derives its adjustment of p1 and q1 from this value.
  return a1;
}

// (k w + 63) >> 7 on signed bytes, clamped.
static inline __m128i Tap7(__m128i w, int k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i kk = _mm_set1_epi16(static_cast<int16_t>(k));
  const __m128i r = _mm_set1_epi16(63);
  // Sign-extends the bytes to 16 bits, where even 27 * -128 + 63 = -3393 fits.
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(zero, w), 8);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(zero, w), 8);
  // With weights up to 27 the results lie within -27..27, so the pack doesn't saturate. A zero
  // lane gives 63 >> 7 = 0 and leaves its pixel alone.
  return _mm_packs_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, kk), r), 7),
                         _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, kk), r), 7));
}

// Takes p3..q3 in t[0..7] and updates t[1..6] in place. Positions that fail the masks get a zero
// adjustment instead of being selected out at the end.
static inline __attribute__((always_inline)) void FilterTaps16(__m128i* t, EdgeKind kind,
                                                               int thresh, int ithresh,
                                                               int hev_t) {
  if (!ByteLimits(thresh, ithresh, hev_t)) {
    FilterTaps16Wide(t, kind, thresh, ithresh, hev_t);
    return;
  }
  // The largest neighbour difference is collected per position, so a single compare against
  // ithresh replaces six.
  __m128i interior = _mm_max_epu8(AbsDiff8(t[0], t[1]), AbsDiff8(t[1], t[2]));
  interior = _mm_max_epu8(interior, AbsDiff8(t[7], t[6]));
  interior = _mm_max_epu8(interior, AbsDiff8(t[6], t[5]));
  // The two differences next to the edge are kept apart because the variance test needs them on
  // their own.
  const __m128i near = _mm_max_epu8(AbsDiff8(t[2], t[3]), AbsDiff8(t[5], t[4]));
  interior = _mm_max_epu8(interior, near);
  const __m128i mask = _mm_and_si128(EdgeMask16(t[2], t[3], t[4], t[5], thresh),
                                     AtMost8(interior, ithresh));
  const __m128i hev = _mm_xor_si128(AtMost8(near, hev_t), _mm_set1_epi8(-1));
  // p3 and q3 only take part in the masks, so they aren't converted.
  __m128i p2 = FlipSign(t[1]), p1 = FlipSign(t[2]), p0 = FlipSign(t[3]);
  __m128i q0 = FlipSign(t[4]), q1 = FlipSign(t[5]), q2 = FlipSign(t[6]);
  const __m128i outer = _mm_subs_epi8(p1, q1);
  if (kind == kMacroblock) {
    // Masking once here covers both variance cases: a zero `w` makes all later adjustments zero.
    const __m128i w = _mm_and_si128(mask, BaseAdjust(outer, p0, q0));
    Adjust2(_mm_and_si128(hev, w), &p0, &q0);  // high variance: two pixels
    // `w` was taken before p0 and q0 changed, so the order of the two cases doesn't matter. Each
    // position is nonzero in only one of them.
    const __m128i w6 = _mm_andnot_si128(hev, w);
    const __m128i a27 = Tap7(w6, 27), a18 = Tap7(w6, 18), a9 = Tap7(w6, 9);
    q0 = _mm_subs_epi8(q0, a27);
    p0 = _mm_adds_epi8(p0, a27);
    q1 = _mm_subs_epi8(q1, a18);
    p1 = _mm_adds_epi8(p1, a18);
    q2 = _mm_subs_epi8(q2, a9);
    p2 = _mm_adds_epi8(p2, a9);
  } else {  // inner edge: outer taps only with high variance
    // One call to Adjust2 serves both variance cases, which differ only in whether `outer` is
    // included.
    const __m128i a = _mm_and_si128(mask, BaseAdjust(_mm_and_si128(hev, outer), p0, q0));
    const __m128i a1 = Adjust2(a, &p0, &q0);
    const __m128i a3 =
        _mm_andnot_si128(hev, SignedShift8<1>(_mm_adds_epi8(a1, _mm_set1_epi8(1))));
    p1 = _mm_adds_epi8(p1, a3);
    q1 = _mm_subs_epi8(q1, a3);
  }
  t[1] = FlipSign(p2);
  t[2] = FlipSign(p1);
  t[3] = FlipSign(p0);
  t[4] = FlipSign(q0);
  t[5] = FlipSign(q1);
  t[6] = FlipSign(q2);
}

static inline void SimpleTaps16(__m128i* t, int thresh) {
  // The simple filter has no interior or variance limit, so zeros are passed to satisfy those
  // checks.
  if (!ByteLimits(thresh, 0, 0)) {
    SimpleTaps16Wide(t, thresh);
    return;
  }
  const __m128i mask = EdgeMask16(t[0], t[1], t[2], t[3], thresh);
  const __m128i p1 = FlipSign(t[0]), q1 = FlipSign(t[3]);
  __m128i p0 = FlipSign(t[1]), q0 = FlipSign(t[2]);
  // The outer taps always count here, unlike in the inner-edge filter.
  Adjust2(_mm_and_si128(mask, BaseAdjust(_mm_subs_epi8(p1, q1), p0, q0)), &p0, &q0);
  t[1] = FlipSign(p0);
  t[2] = FlipSign(q0);
}

static inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
static inline void StoreU(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
static inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
static inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
// Reads exactly four bytes, at any alignment, and clears the other lanes.
static inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
static inline void Store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  memcpy(p, &x, 4);
}

// 16 rows of 8 bytes (low halves of r[0..15]) to 8 registers of 16 bytes:
// out[k] byte i = r[i] byte k.
static inline void Transpose16x8(const __m128i* r, __m128i* out) {
  // Three rounds of interleaving bytes, then 16-bit pairs, then 32-bit groups bring the rows
  // together, and a final 64-bit step joins rows 0..7 with rows 8..15.
  __m128i a[8], b[8];
  for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
  for (int i = 0; i < 4; ++i) {
    b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);      // taps 0..3, rows 4i..4i+3
    b[i + 4] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);  // taps 4..7
  }
  for (int h = 0; h < 2; ++h) {  // taps 4h..4h+3
    const __m128i* const c = b + 4 * h;
    const __m128i r0_01 = _mm_unpacklo_epi32(c[0], c[1]);  // rows 0..7, taps +0, +1
    const __m128i r0_23 = _mm_unpackhi_epi32(c[0], c[1]);
    const __m128i r8_01 = _mm_unpacklo_epi32(c[2], c[3]);  // rows 8..15
    const __m128i r8_23 = _mm_unpackhi_epi32(c[2], c[3]);
    out[4 * h + 0] = _mm_unpacklo_epi64(r0_01, r8_01);
    out[4 * h + 1] = _mm_unpackhi_epi64(r0_01, r8_01);
    out[4 * h + 2] = _mm_unpacklo_epi64(r0_23, r8_23);
    out[4 * h + 3] = _mm_unpackhi_epi64(r0_23, r8_23);
  }
}

// The inverse: 8 tap registers to 16 rows of 8 bytes (rows[i] low half).
static inline void Transpose8x16(const __m128i* t, __m128i* rows) {
  __m128i a[8], c[8];
  for (int k = 0; k < 4; ++k) {
    a[k] = _mm_unpacklo_epi8(t[2 * k], t[2 * k + 1]);      // rows 0..7, taps 2k, 2k+1
    a[k + 4] = _mm_unpackhi_epi8(t[2 * k], t[2 * k + 1]);  // rows 8..15
  }
  for (int h = 0; h < 2; ++h) {  // rows 8h..8h+7
    const __m128i* const b = a + 4 * h;
    c[0] = _mm_unpacklo_epi16(b[0], b[1]);  // rows +0..3, taps 0..3
    c[1] = _mm_unpackhi_epi16(b[0], b[1]);  // rows +4..7, taps 0..3
    c[2] = _mm_unpacklo_epi16(b[2], b[3]);  // rows +0..3, taps 4..7
    c[3] = _mm_unpackhi_epi16(b[2], b[3]);
    const __m128i r01 = _mm_unpacklo_epi32(c[0], c[2]);
    const __m128i r23 = _mm_unpackhi_epi32(c[0], c[2]);
    const __m128i r45 = _mm_unpacklo_epi32(c[1], c[3]);
    const __m128i r67 = _mm_unpackhi_epi32(c[1], c[3]);
    rows[8 * h + 0] = r01;
    // Store8 writes only the low half, so odd rows are moved down from the upper half.
    rows[8 * h + 1] = _mm_unpackhi_epi64(r01, r01);
    rows[8 * h + 2] = r23;
    rows[8 * h + 3] = _mm_unpackhi_epi64(r23, r23);
    rows[8 * h + 4] = r45;
    rows[8 * h + 5] = _mm_unpackhi_epi64(r45, r45);
    rows[8 * h + 6] = r67;
    rows[8 * h + 7] = _mm_unpackhi_epi64(r67, r67);
  }
}

// Across a horizontal edge at `p` (first row below it), 16 pixels wide.
static inline void FilterRow16(uint8_t* p, int stride, EdgeKind kind, int t, int it, int hev) {
  // Rows p - 4 * stride to p + 3 * stride are read. The outermost two are never written back, as
  // the filter leaves them unchanged.
  __m128i taps[8];
  for (int k = 0; k < 8; ++k) taps[k] = LoadU(p + (k - 4) * stride);
  FilterTaps16(taps, kind, t, it, hev);
  for (int k = 1; k < 7; ++k) StoreU(p + (k - 4) * stride, taps[k]);
}

// Across a vertical edge at `p` (first column right of it), 16 rows of
// the two 8-row blocks starting at p0 and p1.
static inline void FilterColumn16(uint8_t* p0, uint8_t* p1, int stride, EdgeKind kind,
                                  int t, int it, int hev) {
  // Two start pointers let one routine serve both uses: luma passes the upper and lower half of a
  // single edge, chroma passes U and V.
  __m128i rows[16], taps[8];
  for (int i = 0; i < 8; ++i) {
    rows[i] = Load8(p0 + i * stride - 4);
    rows[i + 8] = Load8(p1 + i * stride - 4);
  }
  Transpose16x8(rows, taps);
  FilterTaps16(taps, kind, t, it, hev);
  Transpose8x16(taps, rows);
  for (int i = 0; i < 8; ++i) {
    // All eight columns are written back, p3 and q3 with the values that were loaded.
    Store8(p0 + i * stride - 4, rows[i]);
    Store8(p1 + i * stride - 4, rows[i + 8]);
  }
}

// Chroma across a horizontal edge: U in bytes 0..7, V in bytes 8..15.
static inline void FilterRowUV(uint8_t* u, uint8_t* v, int stride, EdgeKind kind, int t,
                               int it, int hev) {
  // Each plane is eight pixels wide, so U and V share a register and are filtered in a single
  // call.
  __m128i taps[8];
  for (int k = 0; k < 8; ++k) {
    taps[k] = _mm_unpacklo_epi64(Load8(u + (k - 4) * stride), Load8(v + (k - 4) * stride));
  }
  FilterTaps16(taps, kind, t, it, hev);
  for (int k = 1; k < 7; ++k) {
    Store8(u + (k - 4) * stride, taps[k]);
    Store8(v + (k - 4) * stride, _mm_unpackhi_epi64(taps[k], taps[k]));
  }
}

// The simple filter reads only p1..q1, so it never touches rows or columns
// further from the edge (the cache holds just 2 rows above for it).
static inline void SimpleRow16(uint8_t* p, int stride, int thresh) {
  __m128i taps[4];
  for (int k = 0; k < 4; ++k) taps[k] = LoadU(p + (k - 2) * stride);
  SimpleTaps16(taps, thresh);
  StoreU(p - stride, taps[1]);
  StoreU(p, taps[2]);
}

// Filters 16 rows across a vertical edge, touching only the four columns from p - 2 to p + 1.
static inline void SimpleColumn16(uint8_t* p, int stride, int thresh) {
  __m128i a[8], b[4], taps[4];
  for (int i = 0; i < 8; ++i) {
    // Rows are paired as they are loaded. Two more interleaves and a 64-bit join turn them into
    // one register per column.
    a[i] = _mm_unpacklo_epi8(Load4(p + 2 * i * stride - 2), Load4(p + (2 * i + 1) * stride - 2));
  }
  for (int i = 0; i < 4; ++i) b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
  const __m128i w0 = _mm_unpacklo_epi32(b[0], b[1]);  // rows 0..7, taps 0, 1
  const __m128i w1 = _mm_unpackhi_epi32(b[0], b[1]);  // rows 0..7, taps 2, 3
  const __m128i w2 = _mm_unpacklo_epi32(b[2], b[3]);  // rows 8..15
  const __m128i w3 = _mm_unpackhi_epi32(b[2], b[3]);
  taps[0] = _mm_unpacklo_epi64(w0, w2);
  taps[1] = _mm_unpackhi_epi64(w0, w2);
  taps[2] = _mm_unpacklo_epi64(w1, w3);
  taps[3] = _mm_unpackhi_epi64(w1, w3);
  SimpleTaps16(taps, thresh);
  // Back to rows of 4 bytes (p1 and q1 are written unchanged).
  const __m128i lo01 = _mm_unpacklo_epi8(taps[0], taps[1]), hi01 = _mm_unpackhi_epi8(taps[0], taps[1]);
  const __m128i lo23 = _mm_unpacklo_epi8(taps[2], taps[3]), hi23 = _mm_unpackhi_epi8(taps[2], taps[3]);
  __m128i c[4] = {_mm_unpacklo_epi16(lo01, lo23), _mm_unpackhi_epi16(lo01, lo23),
                  _mm_unpacklo_epi16(hi01, hi23), _mm_unpackhi_epi16(hi01, hi23)};
  for (int g = 0; g < 4; ++g) {
    for (int i = 0; i < 4; ++i) {
      Store4(p + (4 * g + i) * stride - 2, c[g]);
      // Each register holds four rows, and the shift brings the next one into the low four bytes
      // for Store4.
      c[g] = _mm_srli_si128(c[g], 4);
    }
  }
}

static void SimpleVFilter16_SSE2(uint8_t* p, int stride, int thresh) {
  SimpleRow16(p, stride, thresh);
}
static void SimpleHFilter16_SSE2(uint8_t* p, int stride, int thresh) {
  SimpleColumn16(p, stride, thresh);
}
static void SimpleVFilter16i_SSE2(uint8_t* p, int stride, int thresh) {
  // The inner edges lie at rows 4, 8 and 12. Each uses only two rows on either side, so they don't
  // affect each other.
  for (int k = 1; k <= 3; ++k) SimpleRow16(p + 4 * k * stride, stride, thresh);
}
static void SimpleHFilter16i_SSE2(uint8_t* p, int stride, int thresh) {
  for (int k = 1; k <= 3; ++k) SimpleColumn16(p + 4 * k, stride, thresh);
}

static void VFilter16_SSE2(uint8_t* p, int stride, int t, int it, int hev) {
  FilterRow16(p, stride, kMacroblock, t, it, hev);
}
static void HFilter16_SSE2(uint8_t* p, int stride, int t, int it, int hev) {
  FilterColumn16(p, p + 8 * stride, stride, kMacroblock, t, it, hev);
}
static void VFilter16i_SSE2(uint8_t* p, int stride, int t, int it, int hev) {
  // These edges overlap and must go from top to bottom: the edge at row 8 reads rows 4 to 11, and
  // rows 4 and 5 may just have been changed by the edge at row 4.
  for (int k = 1; k <= 3; ++k) FilterRow16(p + 4 * k * stride, stride, kInner, t, it, hev);
}
static void HFilter16i_SSE2(uint8_t* p, int stride, int t, int it, int hev) {
  // The order from left to right matters here for the same reason, with columns in place of rows.
  for (int k = 1; k <= 3; ++k) {
    FilterColumn16(p + 4 * k, p + 4 * k + 8 * stride, stride, kInner, t, it, hev);
  }
}
static void VFilter8_SSE2(uint8_t* u, uint8_t* v, int stride, int t, int it, int hev) {
  FilterRowUV(u, v, stride, kMacroblock, t, it, hev);
}
static void HFilter8_SSE2(uint8_t* u, uint8_t* v, int stride, int t, int it, int hev) {
  FilterColumn16(u, v, stride, kMacroblock, t, it, hev);
}
static void VFilter8i_SSE2(uint8_t* u, uint8_t* v, int stride, int t, int it, int hev) {
  // An 8x8 chroma block has a single inner edge, at row 4.
  FilterRowUV(u + 4 * stride, v + 4 * stride, stride, kInner, t, it, hev);
}
static void HFilter8i_SSE2(uint8_t* u, uint8_t* v, int stride, int t, int it, int hev) {
  FilterColumn16(u + 4, v + 4, stride, kInner, t, it, hev);
}

//------------------------------------------------------------------------------
// Predictors that are plain fills

static void VE16_SSE2(uint8_t* dst) {
  // Copies the row above the block into all 16 rows. That row must be filled in before the call.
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
  // Summing absolute differences against zero adds up the bytes, giving one total for each half of
  // the register.
  const __m128i sad = _mm_sad_epu8(top, zero);
  int left = 0;
  for (int j = 0; j < 16; ++j) left += dst[-1 + j * BPS];
  // The second total is in 16-bit lane 4. It is at most 8 * 255 = 2040, so one lane holds it
  // whole.
  const int sum = _mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4) + left;
  // Rounded mean of 32 samples, 16 above and 16 to the left. All samples at 100 give (3200 + 16)
  // >> 5 = 100, and the maximum is 255, so the cast loses nothing.
  Put16_SSE2(static_cast<uint8_t>((sum + 16) >> 5), dst);
}

static void DitherCombine8x8_SSE2(const uint8_t* dither, uint8_t* dst, int dst_stride) {
  const __m128i center = _mm_set1_epi16(VP8_DITHER_AMP_CENTER);
  const __m128i rounder = _mm_set1_epi16(VP8_DITHER_DESCALE_ROUNDER);
  const __m128i zero = _mm_setzero_si128();
  for (int j = 0; j < 8; ++j) {
    const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dither + 8 * j)), zero);
    // The offset ranges from -8 to 8: a dither value of 0 gives (-128 + 8) >> 4 = -8, 128 gives 0
    // and 255 gives 135 >> 4 = 8.
    const __m128i delta = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(d, center), rounder), VP8_DITHER_DESCALE);
    uint8_t* const row = dst + j * dst_stride;
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(_mm_add_epi16(p, delta), zero));
  }
}

// Replaces only the pointers listed here. Others, such as VP8TransformWHT and VP8TransformDCUV,
// keep what they held, so they need to be set elsewhere. Any code that sets the full table has to
// run before this call, or it would undo these choices.
void VP8DspInitSSE2(void) {
  VP8Transform = Transform_SSE2;
  VP8TransformAC3 = TransformAC3_SSE2;
  VP8TransformUV = TransformUV_SSE2;
  VP8TransformDC = TransformDC_SSE2;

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

  // Slot 2 repeats the row above, and slot 0 averages the row above and the left column, so both
  // borders must be present for it.
  VP8PredLuma16[2] = VE16_SSE2;
  VP8PredLuma16[0] = DC16_SSE2;

  VP8DitherCombine8x8 = DitherCombine8x8_SSE2;
}

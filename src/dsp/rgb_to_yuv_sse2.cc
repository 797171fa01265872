// SSE2 members of the RGB to YUV family, including the sharp-conversion
// steps.
#include <emmintrin.h>

#include "src/dsp/rgb_to_yuv.h"
#include "src/dsp/rgb_to_yuv_simd.h"

// r, g, b of 8 ARGB words as 16-bit lanes.
static inline void SplitARGB(const uint32_t* argb, __m128i* r, __m128i* g,
                             __m128i* b) {
  // Masking after each shift leaves every lane in 0..255, so the signed pack cannot saturate.
  // Without it the higher channels would stay in the word and the pack would clamp. Words 0..3
  // fill the low half and 4..7 the high half.
  const __m128i mask = _mm_set1_epi32(0xff);
  const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb));
  const __m128i w1 =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + 4));
  *b = _mm_packs_epi32(_mm_and_si128(w0, mask), _mm_and_si128(w1, mask));
  *g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(w0, 8), mask),
                       _mm_and_si128(_mm_srli_epi32(w1, 8), mask));
  *r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(w0, 16), mask),
                       _mm_and_si128(_mm_srli_epi32(w1, 16), mask));
}

// r, g, b of 8 packed 3-byte pixels; `order` 0 for RGB, 2 for BGR.
static inline void Split24(const uint8_t* p, int order, __m128i* r, __m128i* g,
                           __m128i* b) {
  // The aligned load below requires 16-byte alignment. Gathering by scalar code reads exactly 24
  // bytes, so the last block of a row never reads past its pixels.
  alignas(16) int16_t rr[8], gg[8], bb[8];
  for (int k = 0; k < 8; ++k, p += 3) {
    rr[k] = p[order];
    gg[k] = p[1];
    bb[k] = p[2 - order];
  }
  *r = _mm_load_si128(reinterpret_cast<const __m128i*>(rr));
  *g = _mm_load_si128(reinterpret_cast<const __m128i*>(gg));
  *b = _mm_load_si128(reinterpret_cast<const __m128i*>(bb));
}

//------------------------------------------------------------------------------
// Sharp conversion steps.

static inline __m128i ClipY16(__m128i x) {
  // The comparisons are signed, so a lane that went below zero becomes 0 rather than 1023.
  return _mm_min_epi16(_mm_max_epi16(x, _mm_setzero_si128()),
                       _mm_set1_epi16(1023));
}

static uint64_t SharpYUVUpdateY_SSE2(const uint16_t* ref, const uint16_t* src,
                                     uint16_t* dst, int len) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sum = zero;  // two 64-bit lanes
  int i = 0;
  for (; i + 8 <= len; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // 10-bit values: differences and new values fit 16 bits.
    const __m128i d = _mm_sub_epi16(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     ClipY16(_mm_add_epi16(c, d)));
    // The sign is 0 or -1, and xor followed by subtraction negates just the negative lanes: -5
    // becomes 4, then 4 - (-1) = 5.
    const __m128i sign = _mm_srai_epi16(d, 15);
    const __m128i abs_d = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
    // Adds neighbouring lanes into four 32-bit sums, at most 2046 each for 10-bit input.
    const __m128i s32 = _mm_madd_epi16(abs_d, ones);
    // The sums are not negative, so interleaving with zero widens them correctly to 64 bits, and
    // long rows do not overflow the total.
    sum = _mm_add_epi64(sum, _mm_unpacklo_epi32(s32, zero));
    sum = _mm_add_epi64(sum, _mm_unpackhi_epi32(s32, zero));
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
  uint64_t total = lanes[0] + lanes[1];
  // dst is updated in place, so the tail must start at i; a sample handled twice would get its
  // correction twice. A length of 20 leaves four samples here.
  if (i < len) total += SharpYUVUpdateY_C(ref + i, src + i, dst + i, len - i);
  return total;
}

static void SharpYUVUpdateRGB_SSE2(const int16_t* ref, const int16_t* src,
                                   int16_t* dst, int len) {
  int i = 0;
  for (; i + 8 <= len; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // Wrapping arithmetic keeps the low 16 bits, as the portable narrowing does. With ref 30000,
    // src -10000 and dst -20000 the difference wraps to -25536, yet the result is the exact 20000;
    // a saturating subtraction would give 12767.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_add_epi16(c, _mm_sub_epi16(a, b)));
  }
  if (i < len) SharpYUVUpdateRGB_C(ref + i, src + i, dst + i, len - i);
}

static inline __m128i Widen16(__m128i x) {  // low 4 signed lanes to 32 bits
  // Each value is copied into the upper half of its 32-bit lane, then the arithmetic shift brings
  // it down with its sign, so -2 stays -2.
  return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
}

static inline __m128i Load4x16(const int16_t* p) {
  // Loads just 8 bytes, which keeps the shifted loads at i + 1 within the len + 1 entries the
  // portable version also reads.
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

static void SharpYUVFilterRow_SSE2(const int16_t* A, const int16_t* B, int len,
                                   const uint16_t* best_y, uint16_t* out) {
  const __m128i eight = _mm_set1_epi32(8);
  int i = 0;
  // 32-bit sums: the weighted chroma need not fit 16 bits.
  for (; i + 4 <= len; i += 4) {
    const __m128i a0 = Widen16(Load4x16(A + i));
    const __m128i a1 = Widen16(Load4x16(A + i + 1));
    const __m128i b0 = Widen16(Load4x16(B + i));
    const __m128i b1 = Widen16(Load4x16(B + i + 1));
    // The multiples 9x and 3x are built as 8x + x and 2x + x, because SSE2 has no 32-bit multiply
    // that keeps the low halves.
    const __m128i a0_9 = _mm_add_epi32(_mm_slli_epi32(a0, 3), a0);
    const __m128i a1_9 = _mm_add_epi32(_mm_slli_epi32(a1, 3), a1);
    const __m128i a0_3 = _mm_add_epi32(_mm_slli_epi32(a0, 1), a0);
    const __m128i a1_3 = _mm_add_epi32(_mm_slli_epi32(a1, 1), a1);
    const __m128i b0_3 = _mm_add_epi32(_mm_slli_epi32(b0, 1), b0);
    const __m128i b1_3 = _mm_add_epi32(_mm_slli_epi32(b1, 1), b1);
    // The weights sum to 16, so this is a rounded average of four 16-bit values. It fits 16 bits
    // again, and the signed pack below loses nothing.
    const __m128i v0 = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(a0_9, a1_3),
                                    _mm_add_epi32(b0_3, b1)),
                      eight),
        4);
    // Same weights with the two columns swapped: this output sample lies nearer to A[i + 1].
    const __m128i v1 = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(a1_9, a0_3),
                                    _mm_add_epi32(b1_3, b0)),
                      eight),
        4);
    // Interleave to output order, add best_y, clip.
    const __m128i v = _mm_packs_epi32(_mm_unpacklo_epi32(v0, v1),
                                      _mm_unpackhi_epi32(v0, v1));
    // Four chroma positions yield eight luma samples, hence the 2 * i offsets here and in the
    // tail.
    const __m128i y =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(best_y + 2 * i));
    // best_y is 10-bit: wherever the 16-bit saturation bites, the exact
    // sum is outside 0..1023 on the same side, so the clip agrees.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     ClipY16(_mm_adds_epi16(y, v)));
  }
  if (i < len) {
    // With A + i and len - i the last entry read is still A[len], the same as for a whole row.
    SharpYUVFilterRow_C(A + i, B + i, len - i, best_y + 2 * i, out + 2 * i);
  }
}

void WebPInitConvertARGBToYUVSSE2(void) {
  WebPConvertARGBToY = ConvertARGBToYRow<SplitARGB>;
  WebPConvertARGBToUV = ConvertARGBToUVRow<SplitARGB>;
  // The second argument does double duty: it tells Split24 where red sits and selects the matching
  // portable function for the tail.
  WebPConvertRGB24ToY = Convert24ToYRow<Split24, 0>;
  WebPConvertBGR24ToY = Convert24ToYRow<Split24, 2>;
  WebPConvertRGBA32ToUV = ConvertRGBA32ToUVRow<Deinterleave4x16>;
  WebPSharpYUVUpdateY = SharpYUVUpdateY_SSE2;
  WebPSharpYUVUpdateRGB = SharpYUVUpdateRGB_SSE2;
  WebPSharpYUVFilterRow = SharpYUVFilterRow_SSE2;
}

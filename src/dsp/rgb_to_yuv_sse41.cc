// SSE4.1 members of the RGB to YUV family: the same arithmetic as the SSE2
// members, with byte shuffles to split the pixels.
#include <smmintrin.h>

#include "src/dsp/rgb_to_yuv.h"
#include "src/dsp/rgb_to_yuv_simd.h"

// 16-bit lanes of channel byte `c` (0 = B, 1 = G, 2 = R) of 8 ARGB words.
static inline __m128i Channel(__m128i w0, __m128i w1, int c) {
  // A shuffle index of -1 has its top bit set and writes a zero byte, so each picked byte arrives
  // already zero-extended to 16 bits. With c = 1 this takes bytes 1, 5, 9 and 13 into lanes 0..3.
  const __m128i lo = _mm_setr_epi8(
      static_cast<char>(c), -1, static_cast<char>(c + 4), -1,
      static_cast<char>(c + 8), -1, static_cast<char>(c + 12), -1, -1, -1, -1,
      -1, -1, -1, -1, -1);
  // Fills lanes 4..7 and zeroes lanes 0..3, the complement of lo, so the OR below merges the two
  // halves without mixing bits.
  const __m128i hi = _mm_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(c), -1,
      static_cast<char>(c + 4), -1, static_cast<char>(c + 8), -1,
      static_cast<char>(c + 12), -1);
  return _mm_or_si128(_mm_shuffle_epi8(w0, lo), _mm_shuffle_epi8(w1, hi));
}

// Reads exactly 8 words, with no alignment needed. Byte 3 of each word, the alpha, is never
// selected.
static inline void SplitARGB(const uint32_t* argb, __m128i* r, __m128i* g,
                             __m128i* b) {
  const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb));
  const __m128i w1 =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + 4));
  *b = Channel(w0, w1, 0);
  *g = Channel(w0, w1, 1);
  *r = Channel(w0, w1, 2);
}

// Byte `c` of each of 8 packed 3-byte pixels (24 bytes read) as 16-bit
// lanes: pixels 0..4 come from the first 16 bytes, 5..7 from bytes 8..23.
static inline __m128i Channel24(__m128i l0, __m128i l1, int c) {
  // Index c + 12 is at most 14, so five pixels fit in the first load; pixel 5 starts at byte 15
  // and would straddle its end.
  const __m128i m0 = _mm_setr_epi8(
      static_cast<char>(c), -1, static_cast<char>(c + 3), -1,
      static_cast<char>(c + 6), -1, static_cast<char>(c + 9), -1,
      static_cast<char>(c + 12), -1, -1, -1, -1, -1, -1, -1);
  // l1 begins at byte 8, so pixel 5, at byte 15 + c of the input, is found at index c + 7. Pixel 7
  // ends at index 15, the last byte of the register.
  const __m128i m1 = _mm_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(c + 7), -1,
      static_cast<char>(c + 10), -1, static_cast<char>(c + 13), -1);
  return _mm_or_si128(_mm_shuffle_epi8(l0, m0), _mm_shuffle_epi8(l1, m1));
}

// order is the byte position of red: 0 for R, G, B and 2 for B, G, R. Blue then sits at 2 - order,
// and green is in the middle either way.
static inline void Split24(const uint8_t* p, int order, __m128i* r, __m128i* g,
                           __m128i* b) {
  const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Loading at p + 8 rather than p + 16 ends the read at byte 23, the last byte of the 8 pixels,
  // so the final block of a row does not read beyond it.
  const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  *r = Channel24(l0, l1, order);
  *g = Channel24(l0, l1, 1);
  *b = Channel24(l0, l1, 2 - order);
}

// 8 pixels of (R, G, B, A) 16-bit values: each vector's two pixels are
// first grouped per channel, then merged across vectors.
static inline void Deinterleave4x16Shuffle(const uint16_t* src, __m128i* r,
                                           __m128i* g, __m128i* b) {
  // Moves whole 16-bit samples by listing both bytes of each: bytes 0, 1 and 8, 9 are the red
  // samples of the vector's two pixels and become neighbours.
  const __m128i k = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6,
                                  7, 14, 15);
  const __m128i* p = reinterpret_cast<const __m128i*>(src);
  const __m128i A = _mm_shuffle_epi8(_mm_loadu_si128(p + 0), k);  // r r g g b b a a
  const __m128i B = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), k);
  const __m128i C = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), k);
  const __m128i D = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), k);
  const __m128i ab_rg = _mm_unpacklo_epi32(A, B);  // r0..r3 g0..g3
  const __m128i ab_ba = _mm_unpackhi_epi32(A, B);  // b0..b3 a0..a3
  const __m128i cd_rg = _mm_unpacklo_epi32(C, D);
  const __m128i cd_ba = _mm_unpackhi_epi32(C, D);
  *r = _mm_unpacklo_epi64(ab_rg, cd_rg);
  *g = _mm_unpackhi_epi64(ab_rg, cd_rg);
  *b = _mm_unpacklo_epi64(ab_ba, cd_ba);
}

void WebPInitConvertARGBToYUVSSE41(void) {
  WebPConvertARGBToY = ConvertARGBToYRow<SplitARGB>;
  WebPConvertARGBToUV = ConvertARGBToUVRow<SplitARGB>;
  WebPConvertRGB24ToY = Convert24ToYRow<Split24, 0>;
  WebPConvertBGR24ToY = Convert24ToYRow<Split24, 2>;
  WebPConvertRGBA32ToUV = ConvertRGBA32ToUVRow<Deinterleave4x16Shuffle>;
}

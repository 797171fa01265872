// SSE2 members of the similarity family.
#include <emmintrin.h>

#include "src/dsp/ssim.h"

// Swaps the 64-bit halves and adds, then swaps neighbours and adds: lanes a, b, c, d become a + c
// and b + d, then the full sum in lane 0.
static inline uint32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Zero-extends 8 samples to 16 bits, so the signed multiplies that follow see them as 0..255.
static inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// 7x7 window: 8 samples are loaded per row, the eighth with weight 0.
static double SSIMGet_SSE2(const uint8_t* src1, int stride1,
                           const uint8_t* src2, int stride2) {
  static const int kRowWeight[7] = {1, 2, 3, 4, 3, 2, 1};
  const __m128i base = _mm_setr_epi16(1, 2, 3, 4, 3, 2, 1, 0);
  __m128i xm = _mm_setzero_si128(), ym = xm, xxm = xm, xym = xm, yym = xm;
  for (int y = 0; y < 7; ++y, src1 += stride1, src2 += stride2) {
    // Weights are at most 16, so w * sample fits 16 bits and the madd
    // products are exact.
    const __m128i w = _mm_mullo_epi16(base, _mm_set1_epi16(static_cast<short>(kRowWeight[y])));
    const __m128i a = Load8(src1);
    const __m128i b = Load8(src2);
    // One factor of w goes in here, at most 16 * 255 = 4080. Multiplying by the plain samples
    // below then gives w * a * a, w * a * b and w * b * b with the weight applied once.
    const __m128i wa = _mm_mullo_epi16(a, w);
    const __m128i wb = _mm_mullo_epi16(b, w);
    // madd also adds adjacent products, leaving four 32-bit partial sums per moment that are only
    // joined after the last row.
    xm = _mm_add_epi32(xm, _mm_madd_epi16(a, w));
    ym = _mm_add_epi32(ym, _mm_madd_epi16(b, w));
    xxm = _mm_add_epi32(xxm, _mm_madd_epi16(wa, a));
    xym = _mm_add_epi32(xym, _mm_madd_epi16(wa, b));
    yym = _mm_add_epi32(yym, _mm_madd_epi16(wb, b));
  }
  VP8DistoStats stats;
  // The total of all row and column weight products, 16 * 16; it matches the constant that
  // VP8SSIMFromStats normalises by.
  stats.w = 256;
  stats.xm = HorizontalSum(xm);
  stats.ym = HorizontalSum(ym);
  stats.xxm = HorizontalSum(xxm);
  stats.xym = HorizontalSum(xym);
  stats.yym = HorizontalSum(yym);
  return VP8SSIMFromStats(&stats);
}

static uint32_t AccumulateSSE_SSE2(const uint8_t* src1, const uint8_t* src2,
                                   int len) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src1 + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src2 + i));
    // Widening before the subtraction keeps the sign: differences span -255..255. madd then
    // squares them and adds pairs, at most 130050 per lane.
    const __m128i d0 = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero),
                                     _mm_unpacklo_epi8(b, zero));
    const __m128i d1 = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero),
                                     _mm_unpackhi_epi8(b, zero));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(d0, d0));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(d1, d1));
  }
  // The C member finishes the last 0..15 samples and adds 0 when none remain. A len below 16 is
  // handled entirely by it.
  return HorizontalSum(sum) + AccumulateSSE_C(src1 + i, src2 + i, len - i);
}

// Leaves VP8SSIMGetClipped alone, so that pointer must already be set. It does not test for SSE2;
// VP8SSIMDspInit does so before calling.
void VP8SSIMDspInitSSE2(void) {
  VP8SSIMGet = SSIMGet_SSE2;
  VP8AccumulateSSE = AccumulateSSE_SSE2;
}

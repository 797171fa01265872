// SSE4.1 members of the lossy-encoder kernels: the quantisers (byte
// shuffles into zig-zag order), the texture distortion and the histogram
// (absolute values in one instruction).
#include <smmintrin.h>

#include "src/dsp/enc.h"
#include "src/dsp/enc_sse2_common.h"

namespace {

inline __m128i AbsSSE41(__m128i v) { return _mm_abs_epi16(v); }

}  // namespace

static int QuantizeBlock_SSE41(int16_t in[16], int16_t out[16], const VP8Matrix* const mtx) {
  __m128i lev[2];
  const int nz = VP8QuantizeNatural(in, lev, mtx);
  // Zig-zag: 0 1 4 8 5 2 3 6 | 9 12 13 10 7 11 14 15 (16-bit lanes).
  const __m128i s0a = _mm_set_epi8(13, 12, 7, 6, 5, 4, 11, 10, -1, -1, 9, 8, 3, 2, 1, 0);
  const __m128i s0b = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 0, -1, -1, -1, -1, -1, -1);
  const __m128i s1a = _mm_set_epi8(15, 14, 13, 12, 7, 6, -1, -1, 5, 4, 11, 10, 9, 8, 3, 2);
  const __m128i s1b = _mm_set_epi8(-1, -1, -1, -1, -1, -1, 15, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(lev[0], s0a), _mm_shuffle_epi8(lev[1], s0b));
  const __m128i o1 = _mm_or_si128(_mm_shuffle_epi8(lev[1], s1a), _mm_shuffle_epi8(lev[0], s1b));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 0), o0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), o1);
  return nz;
}

// The DC block's matrix has no sharpening; the same arithmetic applies.
static int QuantizeBlockWHT_SSE41(int16_t in[16], int16_t out[16], const VP8Matrix* const mtx) {
  return QuantizeBlock_SSE41(in, out, mtx);
}

static int Disto4x4_SSE41(const uint8_t* const a, const uint8_t* const b, const uint16_t* const w) {
  return VP8Disto4x4Simd<AbsSSE41>(a, b, w);
}

static int Disto16x16_SSE41(const uint8_t* const a, const uint8_t* const b,
                            const uint16_t* const w) {
  return VP8Disto16x16Simd<AbsSSE41>(a, b, w);
}

// The forward transform has no SSE4.1 member: the table holds the SSE2 one.
static void CollectHistogram_SSE41(const uint8_t* ref, const uint8_t* pred, int start_block,
                                   int end_block, VP8Histogram* const histo) {
  VP8CollectHistogramSimd<AbsSSE41>(VP8FTransform, ref, pred, start_block, end_block, histo);
}

void VP8EncDspInitSSE41(void) {
  VP8EncQuantizeBlock = QuantizeBlock_SSE41;
  VP8EncQuantize2Blocks = VP8Quantize2Simd<QuantizeBlock_SSE41>;
  VP8EncQuantizeBlockWHT = QuantizeBlockWHT_SSE41;
  VP8TDisto4x4 = Disto4x4_SSE41;
  VP8TDisto16x16 = Disto16x16_SSE41;
  VP8CollectHistogram = CollectHistogram_SSE41;
}

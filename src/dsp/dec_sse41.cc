// SSE4.1 member of the lossy-decoder kernels: the 16x16 horizontal predictor.
#include <smmintrin.h>

#include "src/dsp/dec.h"

static void HE16_SSE41(uint8_t* dst) {
  const __m128i kShuffle = _mm_setzero_si128();  // broadcast byte 0
  for (int j = 0; j < 16; ++j) {
    const __m128i left = _mm_cvtsi32_si128(dst[-1 + j * VP8_BPS]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j * VP8_BPS),
                     _mm_shuffle_epi8(left, kShuffle));
  }
}

void VP8DspInitSSE41(void) { VP8PredLuma16[3] = HE16_SSE41; }

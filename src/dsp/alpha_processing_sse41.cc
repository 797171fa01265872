// SSE4.1 member of the alpha kernel family: RGB packing with byte shuffles.
#include <smmintrin.h>

#include "src/dsp/alpha_processing.h"

namespace {

// Gathers bytes 0, step, 2 step, 3 step into byte `pos` of each word.
inline __m128i GatherMask(int step, int pos) {
  alignas(16) int8_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = -128;
  for (int k = 0; k < 4; ++k) m[4 * k + pos] = static_cast<int8_t>(k * step);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

void PackRGB_SSE41(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                   int len, int step, uint32_t* out) {
  int i = 0;
  if (step == 3 || step == 4) {
    const __m128i mr = GatherMask(step, 2);
    const __m128i mg = GatherMask(step, 1);
    const __m128i mb = GatherMask(step, 0);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    // A 16-byte load from offset i * step stays within the last sample at
    // (len - 1) * step.
    for (; i + 4 <= len && i * step + 15 <= (len - 1) * step; i += 4) {
      const int off = i * step;
      const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + off));
      const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + off));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + off));
      const __m128i px = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(vr, mr), _mm_shuffle_epi8(vg, mg)),
          _mm_or_si128(_mm_shuffle_epi8(vb, mb), alpha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), px);
    }
  }
  if (i < len) WebPPackRGB_C(r + i * step, g + i * step, b + i * step, len - i, step, out + i);
}

}  // namespace

void WebPInitAlphaProcessingSSE41(void) { WebPPackRGB = PackRGB_SSE41; }

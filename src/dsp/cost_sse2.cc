// SSE2 members of the residual-cost kernels: the per-position absolute
// levels, contexts and clamped levels are computed for the whole block at
// once, leaving only the table walk.
#include <emmintrin.h>

#include "src/dsp/enc.h"
#include "src/utils/vp8_tables.h"

static void SetResidualCoeffs_SSE2(const int16_t* const coeffs, VP8Residual* const res) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 0));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8));
  const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(c0, zero), _mm_cmpeq_epi16(c1, zero));
  // The compare marks zero coefficients, so the mask is inverted to get one bit per non-zero
  // position.
  const uint32_t nonzero = static_cast<uint32_t>(_mm_movemask_epi8(z)) ^ 0xffffu;
  // The highest set bit is the last non-zero position: coefficients at 0 and 5 give 0x21, and 31 -
  // 26 = 5. Zero is tested first because __builtin_clz(0) is undefined.
  res->last = nonzero ? (31 - __builtin_clz(nonzero)) : -1;
  res->coeffs = coeffs;
}

static int GetResidualCost_SSE2(int ctx0, const VP8Residual* const res) {
  int n = res->first;
  const int p0 = res->prob[kBands[n]][ctx0][0];
  // Returns before the vector work, which an all-zero block does not need.
  if (res->last < 0) return VP8BitCost(0, static_cast<uint8_t>(p0));
  alignas(16) uint8_t ctxs[16];
  alignas(16) uint8_t levels[16];  // min(|c|, MAX_VARIABLE_LEVEL)
  alignas(16) uint16_t abs_levels[16];
  {
    const __m128i zero = _mm_setzero_si128();
    // All 16 coefficients are loaded whatever `first` and `last` are, so the array must hold a
    // full block.
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res->coeffs + 0));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res->coeffs + 8));
    // SSE2 has no 16-bit absolute value, so the larger of c and -c is taken.
    const __m128i a0 = _mm_max_epi16(c0, _mm_sub_epi16(zero, c0));
    const __m128i a1 = _mm_max_epi16(c1, _mm_sub_epi16(zero, c1));
    const __m128i two = _mm_set1_epi16(2);
    const __m128i max_level = _mm_set1_epi16(MAX_VARIABLE_LEVEL);
    // Clamping to 2 and to MAX_VARIABLE_LEVEL comes before the packing, so the values fit in bytes
    // without saturating. The absolute levels stay 16 bits wide, because the fixed costs need them
    // unclamped.
    _mm_store_si128(reinterpret_cast<__m128i*>(ctxs),
                    _mm_packs_epi16(_mm_min_epi16(a0, two), _mm_min_epi16(a1, two)));
    _mm_store_si128(reinterpret_cast<__m128i*>(levels),
                    _mm_packs_epi16(_mm_min_epi16(a0, max_level), _mm_min_epi16(a1, max_level)));
    _mm_store_si128(reinterpret_cast<__m128i*>(abs_levels + 0), a0);
    _mm_store_si128(reinterpret_cast<__m128i*>(abs_levels + 8), a1);
  }
  CostArrayPtr const costs = res->costs;
  const uint16_t* t = costs[n][ctx0];
  // An end-of-block bit is coded first only after a non-zero context.
  int cost = (ctx0 == 0) ? VP8BitCost(1, static_cast<uint8_t>(p0)) : 0;
  for (; n < res->last; ++n) {
    cost += VP8LevelFixedCosts[abs_levels[n]] + t[levels[n]];
    t = costs[n + 1][ctxs[n]];
  }
  // The last coefficient is always non-zero.
  cost += VP8LevelFixedCosts[abs_levels[n]] + t[levels[n]];
  if (n < 15) {
    const int b = kBands[n + 1];
    // The last level is non-zero, so its stored context is 1 or 2, as in the portable kernel.
    const int last_p0 = res->prob[b][ctxs[n]][0];
    cost += VP8BitCost(0, static_cast<uint8_t>(last_p0));
  }
  return cost;
}

// Replaces both portable kernels, so it must run after the portable fill.
void VP8EncDspCostInitSSE2(void) {
  VP8SetResidualCoeffs = SetResidualCoeffs_SSE2;
  VP8GetResidualCost = GetResidualCost_SSE2;
}

// The SIMD fancy upsampler, shared by the SSE2 and SSE4.1 translation units
// (internal linkage: each keeps its own copy built with its own flags).
// Chroma is interpolated exactly as the portable member does, per channel in
// 16-bit lanes, into full-resolution rows that a YUV444 row converter of the
// same unit then turns into pixels.
#ifndef VOR_DSP_UPSAMPLING_SIMD_H_
#define VOR_DSP_UPSAMPLING_SIMD_H_

#include <emmintrin.h>

#include <cstdint>

#include "src/dsp/yuv.h"

namespace {

// Chroma pairs per block: the full-resolution rows live on the stack.
constexpr int kUpsampleBlockPairs = 128;

inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
      _mm_setzero_si128());
}

// Output pixels 2i + 1 and 2i + 2 (i = 0 .. n - 1) of one chroma channel,
// from chroma columns i and i + 1 of rows t (top) and c (current).
inline void InterpolatePairs(const uint8_t* t, const uint8_t* c, int n,
                             uint8_t* top_out, uint8_t* bottom_out) {
  const __m128i k8 = _mm_set1_epi16(8);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i tl = Load8(t + i), tr = Load8(t + i + 1);
    const __m128i l = Load8(c + i), r = Load8(c + i + 1);
    const __m128i avg =
        _mm_add_epi16(_mm_add_epi16(tl, tr), _mm_add_epi16(_mm_add_epi16(l, r), k8));
    const __m128i d12 = _mm_srli_epi16(
        _mm_add_epi16(avg, _mm_slli_epi16(_mm_add_epi16(tr, l), 1)), 3);
    const __m128i d03 = _mm_srli_epi16(
        _mm_add_epi16(avg, _mm_slli_epi16(_mm_add_epi16(tl, r), 1)), 3);
    const __m128i top_odd = _mm_srli_epi16(_mm_add_epi16(d12, tl), 1);
    const __m128i top_even = _mm_srli_epi16(_mm_add_epi16(d03, tr), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top_out + 2 * i),
                     _mm_packus_epi16(_mm_unpacklo_epi16(top_odd, top_even),
                                      _mm_unpackhi_epi16(top_odd, top_even)));
    if (bottom_out != nullptr) {
      const __m128i bot_odd = _mm_srli_epi16(_mm_add_epi16(d03, l), 1);
      const __m128i bot_even = _mm_srli_epi16(_mm_add_epi16(d12, r), 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom_out + 2 * i),
                       _mm_packus_epi16(_mm_unpacklo_epi16(bot_odd, bot_even),
                                        _mm_unpackhi_epi16(bot_odd, bot_even)));
    }
  }
  for (; i < n; ++i) {
    const int tl = t[i], tr = t[i + 1], l = c[i], r = c[i + 1];
    const int avg = tl + tr + l + r + 8;
    const int d12 = (avg + 2 * (tr + l)) >> 3;
    const int d03 = (avg + 2 * (tl + r)) >> 3;
    top_out[2 * i] = static_cast<uint8_t>((d12 + tl) >> 1);
    top_out[2 * i + 1] = static_cast<uint8_t>((d03 + tr) >> 1);
    if (bottom_out != nullptr) {
      bottom_out[2 * i] = static_cast<uint8_t>((d03 + l) >> 1);
      bottom_out[2 * i + 1] = static_cast<uint8_t>((d12 + r) >> 1);
    }
  }
}

// A lone edge pixel: 3/4 of the near chroma row, 1/4 of the far one.
inline uint8_t Edge(int near, int far) {
  return static_cast<uint8_t>((3 * near + far + 2) >> 2);
}

template <WebPYUV444Converter CONVERT, int XSTEP>
void UpsampleLinePairSIMD(const uint8_t* top_y, const uint8_t* bottom_y,
                          const uint8_t* top_u, const uint8_t* top_v,
                          const uint8_t* cur_u, const uint8_t* cur_v,
                          uint8_t* top_dst, uint8_t* bottom_dst, int len) {
  const bool two = (bottom_y != nullptr);
  uint8_t tu[2 * kUpsampleBlockPairs], tv[2 * kUpsampleBlockPairs];
  uint8_t bu[2 * kUpsampleBlockPairs], bv[2 * kUpsampleBlockPairs];

  // First pixel, then the pairs between chroma columns, then for an even
  // length the last pixel alone.
  tu[0] = Edge(top_u[0], cur_u[0]);
  tv[0] = Edge(top_v[0], cur_v[0]);
  CONVERT(top_y, tu, tv, top_dst, 1);
  if (two) {
    bu[0] = Edge(cur_u[0], top_u[0]);
    bv[0] = Edge(cur_v[0], top_v[0]);
    CONVERT(bottom_y, bu, bv, bottom_dst, 1);
  }
  const int pairs = (len - 1) >> 1;
  for (int i0 = 0; i0 < pairs; i0 += kUpsampleBlockPairs) {
    const int n = (pairs - i0 < kUpsampleBlockPairs) ? pairs - i0
                                                     : kUpsampleBlockPairs;
    InterpolatePairs(top_u + i0, cur_u + i0, n, tu, two ? bu : nullptr);
    InterpolatePairs(top_v + i0, cur_v + i0, n, tv, two ? bv : nullptr);
    const int x = 1 + 2 * i0;
    CONVERT(top_y + x, tu, tv, top_dst + x * XSTEP, 2 * n);
    if (two) CONVERT(bottom_y + x, bu, bv, bottom_dst + x * XSTEP, 2 * n);
  }
  if (!(len & 1)) {
    const int x = len - 1, c = pairs;
    tu[0] = Edge(top_u[c], cur_u[c]);
    tv[0] = Edge(top_v[c], cur_v[c]);
    CONVERT(top_y + x, tu, tv, top_dst + x * XSTEP, 1);
    if (two) {
      bu[0] = Edge(cur_u[c], top_u[c]);
      bv[0] = Edge(cur_v[c], top_v[c]);
      CONVERT(bottom_y + x, bu, bv, bottom_dst + x * XSTEP, 1);
    }
  }
}

}  // namespace

#endif  // VOR_DSP_UPSAMPLING_SIMD_H_

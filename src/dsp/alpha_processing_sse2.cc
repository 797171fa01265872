// SSE2 members of the alpha kernel family.
#include <emmintrin.h>

#include "src/dsp/alpha_processing.h"

namespace {

// Each vector pass widens eight alpha bytes to 32-bit lanes and merges them into the low byte of
// each destination dword, keeping the other three bytes. `all` gathers the vector alphas and
// `mask` the scalar ones, across the rows.
int DispatchAlpha_SSE2(const uint8_t* alpha, int alpha_stride, int width,
                       int height, uint8_t* dst, int dst_stride) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xffffff00u));
  __m128i all = _mm_set1_epi8(static_cast<char>(0xff));
  uint32_t mask = 0xff;
  for (int j = 0; j < height; ++j) {
    int i = 0;
    // `dst` may point at byte 3 of a pixel: the 32-byte window then reaches
    // into pixel i + 8 (rewritten unchanged), so it must exist.
    for (; i + 8 < width; i += 8) {
      const __m128i a8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + i));
      const __m128i a16 = _mm_unpacklo_epi8(a8, zero);
      __m128i* const out = reinterpret_cast<__m128i*>(dst + 4 * i);
      const __m128i d0 = _mm_loadu_si128(out + 0);
      const __m128i d1 = _mm_loadu_si128(out + 1);
      _mm_storeu_si128(out + 0, _mm_or_si128(_mm_and_si128(d0, keep),
                                             _mm_unpacklo_epi16(a16, zero)));
      _mm_storeu_si128(out + 1, _mm_or_si128(_mm_and_si128(d1, keep),
                                             _mm_unpackhi_epi16(a16, zero)));
      all = _mm_and_si128(all, a8);
    }
    for (; i < width; ++i) {
      dst[4 * i] = alpha[i];
      mask &= alpha[i];
    }
    alpha += alpha_stride;
    dst += dst_stride;
  }
  // Only the low eight bytes of `all` count, since _mm_loadl_epi64 zeroes the upper half; hence
  // the 0xff on the movemask. If no vector pass ran, `all` is still all ones and `mask` alone
  // decides.
  const __m128i full = _mm_cmpeq_epi8(all, _mm_set1_epi8(static_cast<char>(0xff)));
  const int simd_opaque = ((_mm_movemask_epi8(full) & 0xff) == 0xff);
  return !(simd_opaque && mask == 0xff);
}

void DispatchAlphaToGreen_SSE2(const uint8_t* alpha, int alpha_stride,
                               int width, int height, uint32_t* dst,
                               int dst_stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int j = 0; j < height; ++j) {
    int i = 0;
    for (; i + 16 <= width; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + i));
      const __m128i lo = _mm_unpacklo_epi8(zero, a);  // a << 8
      const __m128i hi = _mm_unpackhi_epi8(zero, a);
      __m128i* const out = reinterpret_cast<__m128i*>(dst + i);
      // Zero-extending to 32 bits leaves alpha in bits 8 to 15: 0x80 becomes 0x00008000.
      _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(lo, zero));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
    }
    for (; i < width; ++i) dst[i] = static_cast<uint32_t>(alpha[i]) << 8;
    alpha += alpha_stride;
    dst += dst_stride;
  }
}

// Eight alpha bytes (every fourth byte from `src`) in the low half.
inline __m128i Gather8(const uint8_t* src) {
  const __m128i lowbyte = _mm_set1_epi32(0xff);
  const __m128i a0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), lowbyte);
  const __m128i a1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), lowbyte);
  // The mask keeps lanes within 0 to 255, so neither saturating pack alters a value. Packing a16
  // with itself repeats the eight bytes in the upper half.
  const __m128i a16 = _mm_packs_epi32(a0, a1);
  return _mm_packus_epi16(a16, a16);
}

// The 32-byte loads read up to 3 bytes past pixel i + 7, so they are used
// only while pixel i + 8 exists.
int ExtractAlpha_SSE2(const uint8_t* argb, int argb_stride, int width,
                      int height, uint8_t* alpha, int alpha_stride) {
  __m128i all = _mm_set1_epi8(static_cast<char>(0xff));
  uint32_t mask = 0xff;
  for (int j = 0; j < height; ++j) {
    int i = 0;
    for (; i + 8 < width; i += 8) {
      const __m128i a = Gather8(argb + 4 * i);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + i), a);
      all = _mm_and_si128(all, a);
    }
    // The strict bound above leaves one to eight pixels for this loop whenever width is positive;
    // a width of 8 is handled here entirely.
    for (; i < width; ++i) {
      alpha[i] = argb[4 * i];
      mask &= argb[4 * i];
    }
    argb += argb_stride;
    alpha += alpha_stride;
  }
  const __m128i full = _mm_cmpeq_epi8(all, _mm_set1_epi8(static_cast<char>(0xff)));
  return ((_mm_movemask_epi8(full) & 0xff) == 0xff) && (mask == 0xff);
}

void ExtractGreen_SSE2(const uint32_t* argb, uint8_t* alpha, int size) {
  const __m128i lowbyte = _mm_set1_epi32(0xff);
  int i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i* const in = reinterpret_cast<const __m128i*>(argb + i);
    // The shift brings green to the low byte, and the mask drops alpha and red, which would
    // otherwise make the packs saturate.
    const __m128i g0 = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(in + 0), 8), lowbyte);
    const __m128i g1 = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(in + 1), 8), lowbyte);
    const __m128i g2 = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(in + 2), 8), lowbyte);
    const __m128i g3 = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(in + 3), 8), lowbyte);
    const __m128i g = _mm_packus_epi16(_mm_packs_epi32(g0, g1), _mm_packs_epi32(g2, g3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + i), g);
  }
  for (; i < size; ++i) alpha[i] = static_cast<uint8_t>(argb[i] >> 8);
}

int HasAlpha8b_SSE2(const uint8_t* src, int length) {
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xff));
  int i = 0;
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // One differing byte clears its movemask bit, so the scan ends at the first block that is not
    // opaque.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, all)) != 0xffff) return 1;
  }
  for (; i < length; ++i) {
    if (src[i] != 0xff) return 1;
  }
  return 0;
}

int HasAlpha32b_SSE2(const uint8_t* src, int length) {
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xff));
  int i = 0;
  // Strict bound as in ExtractAlpha_SSE2: Gather8 reads 32 bytes, which would run past the last
  // pixel when `src` starts at byte 3.
  for (; i + 8 < length; i += 8) {
    const __m128i a = Gather8(src + 4 * i);
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(a, all)) & 0xff) != 0xff) return 1;
  }
  for (; i < length; ++i) {
    if (src[4 * i] != 0xff) return 1;
  }
  return 0;
}

// Two pixels of 16-bit lanes; `alpha_lane` is 0 or 3.
template <int kAlphaLane>
inline __m128i BroadcastAlpha(__m128i px) {
  // Each of the four 2-bit selectors names the same lane: 3 * 0x55 is 0xff, and lane 0 gives 0x00.
  // The shuffles need a compile-time constant, so the lane is a template parameter.
  constexpr int kSel = kAlphaLane * 0x55;  // lane repeated four times
  const __m128i lo = _mm_shufflelo_epi16(px, kSel);
  return _mm_shufflehi_epi16(lo, kSel);
}

template <int kAlphaLane>
inline __m128i Premultiply2(__m128i px, __m128i alpha_lanes) {
  // The cast yields a negative short, but _mm_mulhi_epu16 reads the same bits as unsigned 32897.
  const __m128i k32897 = _mm_set1_epi16(static_cast<short>(32897));
  const __m128i a = BroadcastAlpha<kAlphaLane>(px);
  const __m128i prod = _mm_mullo_epi16(px, a);  // <= 65025: exact
  // The high half drops 16 bits and the shift 7 more, matching the >> 23 of
  // WebPApplyAlphaMultiply_C: 200 * 127 = 25400 becomes 12749, then 99. At alpha 255 the result
  // equals the input, so opaque pixels need no branch.
  const __m128i scaled = _mm_srli_epi16(_mm_mulhi_epu16(prod, k32897), 7);
  // Alpha lanes come from the input; otherwise alpha would be scaled by itself.
  return _mm_or_si128(_mm_and_si128(alpha_lanes, px),
                      _mm_andnot_si128(alpha_lanes, scaled));
}

template <int kAlphaLane>
void ApplyAlphaMultiplyRows(uint8_t* rgba, int w, int h, int stride) {
  const __m128i zero = _mm_setzero_si128();
  // _mm_set_epi16 lists the highest lane first, so a trailing -1 marks lane 0 and a leading one
  // lane 3 of each pixel.
  const __m128i alpha_lanes =
      (kAlphaLane == 0) ? _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1)
                        : _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  while (h-- > 0) {
    int i = 0;
    for (; i + 4 <= w; i += 4) {
      __m128i* const p = reinterpret_cast<__m128i*>(rgba + 4 * i);
      const __m128i v = _mm_loadu_si128(p);
      const __m128i lo = Premultiply2<kAlphaLane>(_mm_unpacklo_epi8(v, zero), alpha_lanes);
      const __m128i hi = Premultiply2<kAlphaLane>(_mm_unpackhi_epi8(v, zero), alpha_lanes);
      _mm_storeu_si128(p, _mm_packus_epi16(lo, hi));
    }
    if (i < w) {
      // The tail is passed as a single row, so a stride of 0 is enough.
      WebPApplyAlphaMultiply_C(rgba + 4 * i, kAlphaLane == 0, w - i, 1, 0);
    }
    rgba += stride;
  }
}

void ApplyAlphaMultiply_SSE2(uint8_t* rgba, int alpha_first, int w, int h,
                             int stride) {
  // Turns the runtime flag into the template parameter once per call, outside the pixel loops.
  if (alpha_first) {
    ApplyAlphaMultiplyRows<0>(rgba, w, h, stride);
  } else {
    ApplyAlphaMultiplyRows<3>(rgba, w, h, stride);
  }
}

// (p * 65793 + 2^23) >> 24 for p = x * a <= 65025, in 32-bit lanes where
// it cannot overflow.
inline __m128i ScaleForward32(__m128i p32) {
  const __m128i rounder = _mm_set1_epi32(1 << 23);
  // 65793 is 2^16 + 2^8 + 1, so shifts and adds stand in for a low 32-bit multiply, which SSE2
  // lacks. The largest sum, 65025 * 65793 + 2^23 = 4286578433, stays below 2^32 but sets the top
  // bit, so the final shift must be logical.
  const __m128i t = _mm_add_epi32(
      _mm_add_epi32(_mm_slli_epi32(p32, 16), _mm_slli_epi32(p32, 8)),
      _mm_add_epi32(p32, rounder));
  return _mm_srli_epi32(t, 24);
}

inline __m128i ScaleForward16(__m128i prod) {
  const __m128i zero = _mm_setzero_si128();
  // Products reach 65025, so they are zero-extended; sign extension would turn those above 32767
  // negative.
  const __m128i lo = ScaleForward32(_mm_unpacklo_epi16(prod, zero));
  const __m128i hi = ScaleForward32(_mm_unpackhi_epi16(prod, zero));
  return _mm_packs_epi32(lo, hi);  // values <= 255
}

// The forward scale leaves alpha 255 unchanged and clears alpha 0, so no
// special cases are needed; the inverse stays portable.
void MultARGBRow_SSE2(uint32_t* ptr, int width, int inverse) {
  // The inverse needs a division per pixel, a zero test and clamping, none of which ScaleForward16
  // does.
  if (inverse) {
    WebPMultARGBRow_C(ptr, width, inverse);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i* const p = reinterpret_cast<__m128i*>(ptr + x);
    const __m128i v = _mm_loadu_si128(p);
    __m128i half[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
    for (__m128i& h : half) {
      // x86 is little-endian, so the top byte of an ARGB word lands in lane 3.
      const __m128i a = BroadcastAlpha<3>(h);
      const __m128i scaled = ScaleForward16(_mm_mullo_epi16(h, a));
      h = _mm_or_si128(_mm_and_si128(alpha_lanes, h),
                       _mm_andnot_si128(alpha_lanes, scaled));
    }
    _mm_storeu_si128(p, _mm_packus_epi16(half[0], half[1]));
  }
  if (x < width) WebPMultARGBRow_C(ptr + x, width - x, inverse);
}

void MultRow_SSE2(uint8_t* ptr, const uint8_t* alpha, int width, int inverse) {
  if (inverse) {
    WebPMultRow_C(ptr, alpha, width, inverse);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  // Alpha comes from its own row, so no lane has to be preserved, and each load takes exactly
  // eight bytes.
  for (; x + 8 <= width; x += 8) {
    const __m128i v = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ptr + x)), zero);
    const __m128i a = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + x)), zero);
    const __m128i scaled = ScaleForward16(_mm_mullo_epi16(v, a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ptr + x),
                     _mm_packus_epi16(scaled, scaled));
  }
  if (x < width) WebPMultRow_C(ptr + x, alpha + x, width - x, inverse);
}

}  // namespace

// Call this only on a CPU with SSE2, after the portable entries are set:
// WebPApplyAlphaMultiply4444 and WebPPackRGB are not assigned here and keep what they held.
void WebPInitAlphaProcessingSSE2(void) {
  WebPMultARGBRow = MultARGBRow_SSE2;
  WebPMultRow = MultRow_SSE2;
  WebPApplyAlphaMultiply = ApplyAlphaMultiply_SSE2;
  WebPDispatchAlpha = DispatchAlpha_SSE2;
  WebPDispatchAlphaToGreen = DispatchAlphaToGreen_SSE2;
  WebPExtractAlpha = ExtractAlpha_SSE2;
  WebPExtractGreen = ExtractGreen_SSE2;
  WebPHasAlpha8b = HasAlpha8b_SSE2;
  WebPHasAlpha32b = HasAlpha32b_SSE2;
}

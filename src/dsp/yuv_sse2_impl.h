// SSE2 core of the YUV to RGB conversion, shared by the SSE2 and SSE4.1
// translation units (internal linkage, so each keeps its own copy compiled
// with its own flags). Every function gives the portable results exactly.
#ifndef VOR_DSP_YUV_SSE2_IMPL_H_
#define VOR_DSP_YUV_SSE2_IMPL_H_

#include <emmintrin.h>

#include <cstdint>

namespace {

// Inputs hold the 8-bit samples in the high byte of each 16-bit lane, so
// that _mm_mulhi_epu16 computes (sample * coeff) >> 8 exactly.
inline void ConvertYUV444ToRGB(const __m128i* Y0, const __m128i* U0,
                               const __m128i* V0, __m128i* R, __m128i* G,
                               __m128i* B) {
  const __m128i k19077 = _mm_set1_epi16(19077);
  const __m128i k26149 = _mm_set1_epi16(26149);
  const __m128i k14234 = _mm_set1_epi16(14234);
  const __m128i k33050 = _mm_set1_epi16(static_cast<short>(33050));
  const __m128i k17685 = _mm_set1_epi16(17685);
  const __m128i k6419 = _mm_set1_epi16(6419);
  const __m128i k13320 = _mm_set1_epi16(13320);
  const __m128i k8708 = _mm_set1_epi16(8708);

  const __m128i Y1 = _mm_mulhi_epu16(*Y0, k19077);

  // R in [-14234, 30814]: fits a signed lane.
  const __m128i R0 = _mm_mulhi_epu16(*V0, k26149);
  const __m128i R1 = _mm_sub_epi16(Y1, k14234);
  const __m128i R2 = _mm_add_epi16(R1, R0);

  // G in [-10954, 27710].
  const __m128i G0 = _mm_mulhi_epu16(*U0, k6419);
  const __m128i G1 = _mm_mulhi_epu16(*V0, k13320);
  const __m128i G2 = _mm_add_epi16(Y1, k8708);
  const __m128i G3 = _mm_add_epi16(G0, G1);
  const __m128i G4 = _mm_sub_epi16(G2, G3);

  // B can exceed 32767: unsigned arithmetic, negative results saturate to 0.
  const __m128i B0 = _mm_mulhi_epu16(*U0, k33050);
  const __m128i B1 = _mm_adds_epu16(B0, Y1);
  const __m128i B2 = _mm_subs_epu16(B1, k17685);

  // The final pack with unsigned saturation does the clipping.
  *R = _mm_srai_epi16(R2, 6);
  *G = _mm_srai_epi16(G4, 6);
  *B = _mm_srli_epi16(B2, 6);
}

// 16 pixels: R, G, B as 16 bytes each.
inline void YUV444ToRGB16(const uint8_t* y, const __m128i* u16,
                          const __m128i* v16, __m128i* R, __m128i* G,
                          __m128i* B) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i Ylo = _mm_unpacklo_epi8(zero, y16);
  const __m128i Yhi = _mm_unpackhi_epi8(zero, y16);
  const __m128i Ulo = _mm_unpacklo_epi8(zero, *u16);
  const __m128i Uhi = _mm_unpackhi_epi8(zero, *u16);
  const __m128i Vlo = _mm_unpacklo_epi8(zero, *v16);
  const __m128i Vhi = _mm_unpackhi_epi8(zero, *v16);
  __m128i Rlo, Glo, Blo, Rhi, Ghi, Bhi;
  ConvertYUV444ToRGB(&Ylo, &Ulo, &Vlo, &Rlo, &Glo, &Blo);
  ConvertYUV444ToRGB(&Yhi, &Uhi, &Vhi, &Rhi, &Ghi, &Bhi);
  *R = _mm_packus_epi16(Rlo, Rhi);
  *G = _mm_packus_epi16(Glo, Ghi);
  *B = _mm_packus_epi16(Blo, Bhi);
}

inline void Load444(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                    __m128i* R, __m128i* G, __m128i* B) {
  const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
  const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
  YUV444ToRGB16(y, &u16, &v16, R, G, B);
}

// 16 pixels from 8 chroma samples, each used twice.
inline void LoadSampled(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        __m128i* R, __m128i* G, __m128i* B) {
  const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
  const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
  const __m128i u16 = _mm_unpacklo_epi8(u8, u8);
  const __m128i v16 = _mm_unpacklo_epi8(v8, v8);
  YUV444ToRGB16(y, &u16, &v16, R, G, B);
}

// Interleaves four byte planes into 16 four-byte pixels c0 c1 c2 c3.
inline void Store4(__m128i c0, __m128i c1, __m128i c2, __m128i c3,
                   uint8_t* dst) {
  const __m128i lo01 = _mm_unpacklo_epi8(c0, c1);
  const __m128i hi01 = _mm_unpackhi_epi8(c0, c1);
  const __m128i lo23 = _mm_unpacklo_epi8(c2, c3);
  const __m128i hi23 = _mm_unpackhi_epi8(c2, c3);
  __m128i* const out = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(lo01, lo23));
  _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo01, lo23));
  _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi01, hi23));
  _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi01, hi23));
}

// Interleaves two byte planes into 16 two-byte pixels.
inline void Store2(__m128i c0, __m128i c1, uint8_t* dst) {
  __m128i* const out = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(out + 0, _mm_unpacklo_epi8(c0, c1));
  _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(c0, c1));
}

inline void Pack4444(__m128i R, __m128i G, __m128i B, __m128i* rg,
                     __m128i* ba) {
  const __m128i kF0 = _mm_set1_epi8(static_cast<char>(0xf0));
  const __m128i k0F = _mm_set1_epi8(0x0f);
  *rg = _mm_or_si128(_mm_and_si128(R, kF0),
                     _mm_and_si128(_mm_srli_epi16(G, 4), k0F));
  *ba = _mm_or_si128(_mm_and_si128(B, kF0), k0F);
}

inline void Pack565(__m128i R, __m128i G, __m128i B, __m128i* rg,
                    __m128i* gb) {
  const __m128i kF8 = _mm_set1_epi8(static_cast<char>(0xf8));
  const __m128i kE0 = _mm_set1_epi8(static_cast<char>(0xe0));
  const __m128i k07 = _mm_set1_epi8(0x07);
  const __m128i k1F = _mm_set1_epi8(0x1f);
  *rg = _mm_or_si128(_mm_and_si128(R, kF8),
                     _mm_and_si128(_mm_srli_epi16(G, 5), k07));
  *gb = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(G, 3), kE0),
                     _mm_and_si128(_mm_srli_epi16(B, 3), k1F));
}

}  // namespace

#endif  // VOR_DSP_YUV_SSE2_IMPL_H_

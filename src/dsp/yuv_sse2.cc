// SSE2 members of the sampler and YUV444 converter families.
#include <emmintrin.h>

#include <cstring>

#include "src/dsp/yuv.h"
#include "src/dsp/yuv_sse2_impl.h"

namespace {

enum class Layout { kRgb, kBgr, kRgba, kBgra, kArgb, kRgba4444, kRgb565 };

// Has to agree with what Store16 writes, since the row loops step dst by it: a block of 16 pixels
// takes 48, 32 or 64 bytes.
constexpr int BytesPerPixel(Layout l) {
  return (l == Layout::kRgb || l == Layout::kBgr)           ? 3
         : (l == Layout::kRgba4444 || l == Layout::kRgb565) ? 2
                                                            : 4;
}

// Writes 16 converted pixels in the given layout.
template <Layout L>
void Store16(__m128i R, __m128i G, __m128i B, uint8_t* dst) {
  const __m128i A = _mm_set1_epi8(static_cast<char>(0xff));
  if constexpr (L == Layout::kRgba) {
    Store4(R, G, B, A, dst);
  } else if constexpr (L == Layout::kBgra) {
    Store4(B, G, R, A, dst);
  } else if constexpr (L == Layout::kArgb) {
    Store4(A, R, G, B, dst);
  } else if constexpr (L == Layout::kRgba4444) {
    // Two-byte layouts are first packed into one plane of first bytes and one of second bytes,
    // which Store2 then alternates in dst.
    __m128i rg, ba;
    Pack4444(R, G, B, &rg, &ba);
    Store2(rg, ba, dst);
  } else if constexpr (L == Layout::kRgb565) {
    __m128i rg, gb;
    Pack565(R, G, B, &rg, &gb);
    Store2(rg, gb, dst);
  } else {
    // Three-byte layouts: SSE2 has no byte shuffle, interleave in memory.
    alignas(16) uint8_t r[16], g[16], b[16];
    // These aligned stores rely on the alignas(16) of the three arrays; an unaligned address would
    // fault.
    _mm_store_si128(reinterpret_cast<__m128i*>(r), R);
    _mm_store_si128(reinterpret_cast<__m128i*>(g), G);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), B);
    // Green is the middle byte in both layouts, so only the outer planes swap: c0 is red for kRgb
    // and blue for kBgr.
    const uint8_t* const c0 = (L == Layout::kRgb) ? r : b;
    const uint8_t* const c2 = (L == Layout::kRgb) ? b : r;
    // Writes exactly 48 bytes and nothing beyond the block; pixel 5, for example, fills dst[15] to
    // dst[17].
    for (int i = 0; i < 16; ++i) {
      dst[3 * i + 0] = c0[i];
      dst[3 * i + 1] = g[i];
      dst[3 * i + 2] = c2[i];
    }
  }
}

// Converts whole blocks of 16 and leaves the rest to TAIL, which must be the portable row of the
// same layout. With len 37 the loop covers pixels 0 to 31 and TAIL gets the last 5; a row shorter
// than 16 goes to TAIL entirely. This keeps the 16-byte loads and the block stores inside the row.
template <Layout L, WebPYUV444Converter TAIL>
void Yuv444Row(const uint8_t* y, const uint8_t* u, const uint8_t* v,
               uint8_t* dst, int len) {
  constexpr int kBpp = BytesPerPixel(L);
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    __m128i R, G, B;
    Load444(y + i, u + i, v + i, &R, &G, &B);
    Store16<L>(R, G, B, dst + i * kBpp);
  }
  if (i < len) TAIL(y + i, u + i, v + i, dst + i * kBpp, len - i);
}

// Same split for half-width chroma, where a block reads 16 luma samples but only 8 of each chroma
// plane. MODE has to name the same layout as L, because it selects the portable row for the tail
// and both must use the same number of bytes per pixel.
template <Layout L, int MODE>
void SampledRow(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                uint8_t* dst, int len) {
  constexpr int kBpp = BytesPerPixel(L);
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    __m128i R, G, B;
    LoadSampled(y + i, u + i / 2, v + i / 2, &R, &G, &B);
    Store16<L>(R, G, B, dst + i * kBpp);
  }
  if (i < len) {
    // i is a multiple of 16 here, so i / 2 is exact and the tail begins on a fresh chroma sample:
    // with len 21, pixels 16 to 20 use chroma samples 8, 9 and 10.
    WebPSamplersC[MODE](y + i, u + i / 2, v + i / 2, dst + i * kBpp, len - i);
  }
}

}  // namespace

void WebPYuv444ToRgb_SSE2(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                          uint8_t* dst, int len) {
  Yuv444Row<Layout::kRgb, WebPYuv444ToRgb_C>(y, u, v, dst, len);
}
void WebPYuv444ToBgr_SSE2(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                          uint8_t* dst, int len) {
  Yuv444Row<Layout::kBgr, WebPYuv444ToBgr_C>(y, u, v, dst, len);
}
void WebPYuv444ToRgba_SSE2(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len) {
  Yuv444Row<Layout::kRgba, WebPYuv444ToRgba_C>(y, u, v, dst, len);
}
void WebPYuv444ToBgra_SSE2(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len) {
  Yuv444Row<Layout::kBgra, WebPYuv444ToBgra_C>(y, u, v, dst, len);
}
void WebPYuv444ToArgb_SSE2(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len) {
  Yuv444Row<Layout::kArgb, WebPYuv444ToArgb_C>(y, u, v, dst, len);
}
void WebPYuv444ToRgba4444_SSE2(const uint8_t* y, const uint8_t* u,
                               const uint8_t* v, uint8_t* dst, int len) {
  Yuv444Row<Layout::kRgba4444, WebPYuv444ToRgba4444_C>(y, u, v, dst, len);
}
void WebPYuv444ToRgb565_SSE2(const uint8_t* y, const uint8_t* u,
                             const uint8_t* v, uint8_t* dst, int len) {
  Yuv444Row<Layout::kRgb565, WebPYuv444ToRgb565_C>(y, u, v, dst, len);
}

void WebPInitYUV444ConvertersSSE2(void) {
  WebPYUV444Converters[MODE_RGB] = WebPYuv444ToRgb_SSE2;
  WebPYUV444Converters[MODE_BGR] = WebPYuv444ToBgr_SSE2;
  WebPYUV444Converters[MODE_RGBA] = WebPYuv444ToRgba_SSE2;
  WebPYUV444Converters[MODE_BGRA] = WebPYuv444ToBgra_SSE2;
  WebPYUV444Converters[MODE_ARGB] = WebPYuv444ToArgb_SSE2;
  WebPYUV444Converters[MODE_RGBA_4444] = WebPYuv444ToRgba4444_SSE2;
  WebPYUV444Converters[MODE_RGB_565] = WebPYuv444ToRgb565_SSE2;
  // The premultiplied modes can take the plain rows because the alpha written is fully opaque,
  // which leaves the colour values unchanged by premultiplication.
  WebPYUV444Converters[MODE_rgbA] = WebPYuv444ToRgba_SSE2;
  WebPYUV444Converters[MODE_bgrA] = WebPYuv444ToBgra_SSE2;
  WebPYUV444Converters[MODE_Argb] = WebPYuv444ToArgb_SSE2;
  WebPYUV444Converters[MODE_rgbA_4444] = WebPYuv444ToRgba4444_SSE2;
}

void WebPInitSamplersSSE2(void) {
  WebPSamplers[MODE_RGB] = SampledRow<Layout::kRgb, MODE_RGB>;
  WebPSamplers[MODE_BGR] = SampledRow<Layout::kBgr, MODE_BGR>;
  WebPSamplers[MODE_RGBA] = SampledRow<Layout::kRgba, MODE_RGBA>;
  WebPSamplers[MODE_BGRA] = SampledRow<Layout::kBgra, MODE_BGRA>;
  WebPSamplers[MODE_ARGB] = SampledRow<Layout::kArgb, MODE_ARGB>;
  WebPSamplers[MODE_RGBA_4444] = SampledRow<Layout::kRgba4444, MODE_RGBA_4444>;
  WebPSamplers[MODE_RGB_565] = SampledRow<Layout::kRgb565, MODE_RGB_565>;
  // These four lines copy entries set just above, so they have to stay after those assignments;
  // placed earlier they would pick up whatever rows the table held before.
  WebPSamplers[MODE_rgbA] = WebPSamplers[MODE_RGBA];
  WebPSamplers[MODE_bgrA] = WebPSamplers[MODE_BGRA];
  WebPSamplers[MODE_Argb] = WebPSamplers[MODE_ARGB];
  WebPSamplers[MODE_rgbA_4444] = WebPSamplers[MODE_RGBA_4444];
}

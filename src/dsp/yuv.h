// YUV to RGB conversion of the decoder's output pipeline: the exact integer
// formulas, the per-mode pixel writers and the row-converter families
// (point-sampled chroma and full-resolution chroma).
#ifndef VOR_DSP_YUV_H_
#define VOR_DSP_YUV_H_

#include <cstdint>

#include "src/api/decode.h"

// Fixed point: products carry 14 bits (8 + YUV_FIX2) before the final shift.
enum { YUV_FIX2 = 6, YUV_MASK2 = (256 << YUV_FIX2) - 1 };

static inline int MultHi(int v, int coeff) { return (v * coeff) >> 8; }

static inline int VP8Clip8(int v) {
  return ((v & ~YUV_MASK2) == 0) ? (v >> YUV_FIX2) : (v < 0) ? 0 : 255;
}

static inline int VP8YUVToR(int y, int v) {
  return VP8Clip8(MultHi(y, 19077) + MultHi(v, 26149) - 14234);
}
static inline int VP8YUVToG(int y, int u, int v) {
  return VP8Clip8(MultHi(y, 19077) - MultHi(u, 6419) - MultHi(v, 13320) +
                  8708);
}
static inline int VP8YUVToB(int y, int u) {
  return VP8Clip8(MultHi(y, 19077) + MultHi(u, 33050) - 17685);
}

static inline void VP8YuvToRgb(int y, int u, int v, uint8_t* rgb) {
  rgb[0] = static_cast<uint8_t>(VP8YUVToR(y, v));
  rgb[1] = static_cast<uint8_t>(VP8YUVToG(y, u, v));
  rgb[2] = static_cast<uint8_t>(VP8YUVToB(y, u));
}
static inline void VP8YuvToBgr(int y, int u, int v, uint8_t* bgr) {
  bgr[0] = static_cast<uint8_t>(VP8YUVToB(y, u));
  bgr[1] = static_cast<uint8_t>(VP8YUVToG(y, u, v));
  bgr[2] = static_cast<uint8_t>(VP8YUVToR(y, v));
}
static inline void VP8YuvToRgba(int y, int u, int v, uint8_t* rgba) {
  VP8YuvToRgb(y, u, v, rgba);
  rgba[3] = 0xff;
}
static inline void VP8YuvToBgra(int y, int u, int v, uint8_t* bgra) {
  VP8YuvToBgr(y, u, v, bgra);
  bgra[3] = 0xff;
}
static inline void VP8YuvToArgb(int y, int u, int v, uint8_t* argb) {
  argb[0] = 0xff;
  VP8YuvToRgb(y, u, v, argb + 1);
}
static inline void VP8YuvToRgba4444(int y, int u, int v, uint8_t* out) {
  const int r = VP8YUVToR(y, v);
  const int g = VP8YUVToG(y, u, v);
  const int b = VP8YUVToB(y, u);
  out[0] = static_cast<uint8_t>((r & 0xf0) | (g >> 4));
  out[1] = static_cast<uint8_t>((b & 0xf0) | 0x0f);  // alpha placeholder
}
static inline void VP8YuvToRgb565(int y, int u, int v, uint8_t* out) {
  const int r = VP8YUVToR(y, v);
  const int g = VP8YUVToG(y, u, v);
  const int b = VP8YUVToB(y, u);
  out[0] = static_cast<uint8_t>((r & 0xf8) | (g >> 5));
  out[1] = static_cast<uint8_t>(((g << 3) & 0xe0) | (b >> 3));
}

// One output row from luma and chroma; for the samplers the chroma rows are
// at half horizontal resolution, for the YUV444 converters at full.
typedef void (*WebPSamplerRowFunc)(const uint8_t* y, const uint8_t* u,
                                   const uint8_t* v, uint8_t* dst, int len);
typedef WebPSamplerRowFunc WebPYUV444Converter;

// Indexed by WEBP_CSP_MODE; premultiplied modes share the plain kernels and
// the YUV modes have none.
extern WebPSamplerRowFunc WebPSamplers[MODE_LAST];
extern WebPYUV444Converter WebPYUV444Converters[MODE_LAST];

void WebPInitSamplers(void);
void WebPInitYUV444Converters(void);

// Converts a plane with `func`; chroma rows advance after every odd row.
void WebPSamplerProcessPlane(const uint8_t* y, int y_stride, const uint8_t* u,
                             const uint8_t* v, int uv_stride, uint8_t* dst,
                             int dst_stride, int width, int height,
                             WebPSamplerRowFunc func);

// Portable members (the reference).
extern const WebPSamplerRowFunc WebPSamplersC[MODE_LAST];
void WebPYuv444ToRgb_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* dst, int len);
void WebPYuv444ToBgr_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* dst, int len);
void WebPYuv444ToRgba_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        uint8_t* dst, int len);
void WebPYuv444ToBgra_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        uint8_t* dst, int len);
void WebPYuv444ToArgb_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        uint8_t* dst, int len);
void WebPYuv444ToRgba4444_C(const uint8_t* y, const uint8_t* u,
                            const uint8_t* v, uint8_t* dst, int len);
void WebPYuv444ToRgb565_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                          uint8_t* dst, int len);

// SIMD members (x86 only; installed by the initialisers above).
void WebPInitSamplersSSE2(void);
void WebPInitSamplersSSE41(void);
void WebPInitYUV444ConvertersSSE2(void);
void WebPInitYUV444ConvertersSSE41(void);

// SIMD full-resolution row converters, also used by the SIMD upsamplers.
void WebPYuv444ToRgb_SSE2(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                          uint8_t* dst, int len);
void WebPYuv444ToBgr_SSE2(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                          uint8_t* dst, int len);
void WebPYuv444ToRgba_SSE2(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len);
void WebPYuv444ToBgra_SSE2(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len);
void WebPYuv444ToArgb_SSE2(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len);
void WebPYuv444ToRgba4444_SSE2(const uint8_t* y, const uint8_t* u,
                               const uint8_t* v, uint8_t* dst, int len);
void WebPYuv444ToRgb565_SSE2(const uint8_t* y, const uint8_t* u,
                             const uint8_t* v, uint8_t* dst, int len);
void WebPYuv444ToRgb_SSE41(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len);
void WebPYuv444ToBgr_SSE41(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len);

#endif  // VOR_DSP_YUV_H_

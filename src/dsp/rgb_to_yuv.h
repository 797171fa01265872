// RGB to YUV conversion of the encoder's picture import: the exact integer
// formulas (BT.601 limited range) and the row-kernel family
// WebPInitConvertARGBToYUV, with the row steps of the sharp conversion.
#ifndef VOR_DSP_RGB_TO_YUV_H_
#define VOR_DSP_RGB_TO_YUV_H_

#include <cstdint>

enum {
  YUV_FIX = 16,                // fixed-point precision of the Y formula
  YUV_HALF = 1 << (YUV_FIX - 1)
};

// Chroma works on 4x samples (sums of four pixels) at YUV_FIX + 2 bits.
static inline int VP8ClipUV(int uv, int rounding) {
  uv = (uv + rounding + (128 << (YUV_FIX + 2))) >> (YUV_FIX + 2);
  return ((uv & ~0xff) == 0) ? uv : (uv < 0) ? 0 : 255;
}

static inline int VP8RGBToY(int r, int g, int b, int rounding) {
  const int luma = 16839 * r + 33059 * g + 6420 * b;
  return (luma + rounding + (16 << YUV_FIX)) >> YUV_FIX;
}

static inline int VP8RGBToU(int r, int g, int b, int rounding) {
  const int u = -9719 * r - 19081 * g + 28800 * b;
  return VP8ClipUV(u, rounding);
}

static inline int VP8RGBToV(int r, int g, int b, int rounding) {
  const int v = +28800 * r - 24116 * g - 4684 * b;
  return VP8ClipUV(v, rounding);
}

// Y of each 0xAARRGGBB word.
extern void (*WebPConvertARGBToY)(const uint32_t* argb, uint8_t* y, int width);
// U and V per horizontal pair (a last odd pixel counts four times). With
// do_store 0 each result is averaged with the stored one: (new + old + 1) >> 1.
extern void (*WebPConvertARGBToUV)(const uint32_t* argb, uint8_t* u,
                                   uint8_t* v, int src_width, int do_store);
// Y of packed 3-byte pixels.
extern void (*WebPConvertRGB24ToY)(const uint8_t* rgb, uint8_t* y, int width);
extern void (*WebPConvertBGR24ToY)(const uint8_t* bgr, uint8_t* y, int width);
// U and V from rows of four 16-bit values (4x R, G, B and alpha).
extern void (*WebPConvertRGBA32ToUV)(const uint16_t* rgb, uint8_t* u,
                                     uint8_t* v, int width);

// Sharp conversion steps on 10-bit values (clipped to 0..1023 for luma):
// dst += ref - src, clipped, returning the sum of |ref - src|.
extern uint64_t (*WebPSharpYUVUpdateY)(const uint16_t* ref,
                                       const uint16_t* src, uint16_t* dst,
                                       int len);
// dst += ref - src, unclipped.
extern void (*WebPSharpYUVUpdateRGB)(const int16_t* ref, const int16_t* src,
                                     int16_t* dst, int len);
// Upsamples chroma rows A (current) and B (neighbour) onto best_y: writes
// 2 * len samples.
extern void (*WebPSharpYUVFilterRow)(const int16_t* A, const int16_t* B,
                                     int len, const uint16_t* best_y,
                                     uint16_t* out);

void WebPInitConvertARGBToYUV(void);

// Portable members (the reference); the SIMD members hand them their tails.
void ConvertARGBToY_C(const uint32_t* argb, uint8_t* y, int width);
void WebPConvertARGBToUV_C(const uint32_t* argb, uint8_t* u, uint8_t* v,
                           int src_width, int do_store);
void ConvertRGB24ToY_C(const uint8_t* rgb, uint8_t* y, int width);
void ConvertBGR24ToY_C(const uint8_t* bgr, uint8_t* y, int width);
void WebPConvertRGBA32ToUV_C(const uint16_t* rgb, uint8_t* u, uint8_t* v,
                             int width);
uint64_t SharpYUVUpdateY_C(const uint16_t* ref, const uint16_t* src,
                           uint16_t* dst, int len);
void SharpYUVUpdateRGB_C(const int16_t* ref, const int16_t* src, int16_t* dst,
                         int len);
void SharpYUVFilterRow_C(const int16_t* A, const int16_t* B, int len,
                         const uint16_t* best_y, uint16_t* out);

void WebPInitConvertARGBToYUVSSE2(void);
void WebPInitConvertARGBToYUVSSE41(void);

#endif  // VOR_DSP_RGB_TO_YUV_H_

// Alpha kernels: premultiplication and its inverse, alpha placement into and
// extraction from packed pixels, opacity tests and RGB packing.
#ifndef VOR_DSP_ALPHA_PROCESSING_H_
#define VOR_DSP_ALPHA_PROCESSING_H_

#include <cstdint>

// Scales R, G, B of ARGB words by their alpha (or, with `inverse`, divides
// them by it). Alpha 255 leaves a pixel alone, alpha 0 clears it.
extern void (*WebPMultARGBRow)(uint32_t* ptr, int width, int inverse);
// The same on a plane of bytes with a separate alpha row.
extern void (*WebPMultRow)(uint8_t* ptr, const uint8_t* alpha, int width,
                           int inverse);
// Premultiplies rows of 4-byte pixels (alpha at byte 0 when alpha_first,
// else at byte 3); opaque pixels are untouched.
extern void (*WebPApplyAlphaMultiply)(uint8_t* rgba, int alpha_first, int w,
                                      int h, int stride);
// The same for RGBA 4444 (alpha in the low nibble of the second byte).
extern void (*WebPApplyAlphaMultiply4444)(uint8_t* rgba4444, int w, int h,
                                          int stride);
// Copies alpha into every fourth byte of `dst`; 1 when some value is not 255.
extern int (*WebPDispatchAlpha)(const uint8_t* alpha, int alpha_stride,
                                int width, int height, uint8_t* dst,
                                int dst_stride);
// Each destination word becomes alpha << 8 (dst_stride in words).
extern void (*WebPDispatchAlphaToGreen)(const uint8_t* alpha, int alpha_stride,
                                        int width, int height, uint32_t* dst,
                                        int dst_stride);
// Reads every fourth byte of `argb` into `alpha`; 1 when all are 255.
extern int (*WebPExtractAlpha)(const uint8_t* argb, int argb_stride, int width,
                               int height, uint8_t* alpha, int alpha_stride);
// alpha[i] = green byte of argb[i].
extern void (*WebPExtractGreen)(const uint32_t* argb, uint8_t* alpha,
                                int size);
// 1 when some byte (8b) or some fourth byte (32b) is not 255.
extern int (*WebPHasAlpha8b)(const uint8_t* src, int length);
extern int (*WebPHasAlpha32b)(const uint8_t* src, int length);
// out[i] = 0xff000000 | r << 16 | g << 8 | b, sources read every `step`.
extern void (*WebPPackRGB)(const uint8_t* r, const uint8_t* g,
                           const uint8_t* b, int len, int step, uint32_t* out);

void WebPInitAlphaProcessing(void);

// Row loops over the kernels above.
void WebPMultARGBRows(uint8_t* ptr, int stride, int width, int num_rows,
                      int inverse);
void WebPMultRows(uint8_t* ptr, int stride, const uint8_t* alpha,
                  int alpha_stride, int width, int num_rows, int inverse);

// Portable members (the reference), also used for SIMD row tails.
void WebPMultARGBRow_C(uint32_t* ptr, int width, int inverse);
void WebPMultRow_C(uint8_t* ptr, const uint8_t* alpha, int width, int inverse);
void WebPApplyAlphaMultiply_C(uint8_t* rgba, int alpha_first, int w, int h,
                              int stride);
void WebPPackRGB_C(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                   int len, int step, uint32_t* out);

void WebPInitAlphaProcessingSSE2(void);
void WebPInitAlphaProcessingSSE41(void);

#endif  // VOR_DSP_ALPHA_PROCESSING_H_

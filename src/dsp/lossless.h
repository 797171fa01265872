// Lossless kernels shared with the decoder (family VP8LDspInit): the pixel
// predictors, inverse predictors, add-green, inverse cross-colour, palette
// mapping and BGRA conversions.
#ifndef VOR_DSP_LOSSLESS_H_
#define VOR_DSP_LOSSLESS_H_

#include <cstdint>

#include "src/dsp/lossless_common.h"

// Prediction of one pixel from a pointer to its left neighbour and a pointer
// to the pixel above it (top[-1] is top-left, top[1] top-right).
typedef uint32_t (*VP8LPredictorFunc)(const uint32_t* left,
                                      const uint32_t* top);
extern VP8LPredictorFunc VP8LPredictors[16];

uint32_t VP8LPredictor0_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor1_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor2_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor3_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor4_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor5_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor6_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor7_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor8_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor9_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor10_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor11_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor12_C(const uint32_t* left, const uint32_t* top);
uint32_t VP8LPredictor13_C(const uint32_t* left, const uint32_t* top);

// Inverse prediction of a run of pixels with one mode: out[x] = in[x] +
// prediction, where the left neighbour of out[0] is out[-1] and `upper` is
// the row above `out` (upper[-1] and upper[num_pixels] must be readable for
// the modes that use them).
typedef void (*VP8LPredictorAddSubFunc)(const uint32_t* in,
                                        const uint32_t* upper, int num_pixels,
                                        uint32_t* out);
extern VP8LPredictorAddSubFunc VP8LPredictorsAdd[16];

// Adds green to red and blue (inverse of subtract-green).
typedef void (*VP8LProcessDecBlueAndRedFunc)(const uint32_t* src,
                                             int num_pixels, uint32_t* dst);
extern VP8LProcessDecBlueAndRedFunc VP8LAddGreenToBlueAndRed;

// Cross-colour multipliers (signed 8-bit values kept in bytes).
struct VP8LMultipliers {
  uint8_t green_to_red_;
  uint8_t green_to_blue_;
  uint8_t red_to_blue_;
};
typedef void (*VP8LTransformColorInverseFunc)(const VP8LMultipliers* m,
                                              const uint32_t* src,
                                              int num_pixels, uint32_t* dst);
extern VP8LTransformColorInverseFunc VP8LTransformColorInverse;

// Palette lookup of rows [y_start, y_end): the index is the green byte.
typedef void (*VP8LMapARGBFunc)(const uint32_t* src, const uint32_t* color_map,
                                uint32_t* dst, int y_start, int y_end,
                                int width);
typedef void (*VP8LMapAlphaFunc)(const uint8_t* src, const uint32_t* color_map,
                                 uint8_t* dst, int y_start, int y_end,
                                 int width);
extern VP8LMapARGBFunc VP8LMapColor32b;
extern VP8LMapAlphaFunc VP8LMapColor8b;  // keeps the green byte of the entry

// ARGB words to packed output bytes.
typedef void (*VP8LConvertFunc)(const uint32_t* src, int num_pixels,
                                uint8_t* dst);
extern VP8LConvertFunc VP8LConvertBGRAToRGB;
extern VP8LConvertFunc VP8LConvertBGRAToRGBA;
extern VP8LConvertFunc VP8LConvertBGRAToRGBA4444;
extern VP8LConvertFunc VP8LConvertBGRAToRGB565;
extern VP8LConvertFunc VP8LConvertBGRAToBGR;

// Portable members, also used by the SIMD members for their tails.
void VP8LAddGreenToBlueAndRed_C(const uint32_t* src, int num_pixels,
                                uint32_t* dst);
void VP8LTransformColorInverse_C(const VP8LMultipliers* m, const uint32_t* src,
                                 int num_pixels, uint32_t* dst);
void VP8LConvertBGRAToRGB_C(const uint32_t* src, int num_pixels, uint8_t* dst);
void VP8LConvertBGRAToRGBA_C(const uint32_t* src, int num_pixels, uint8_t* dst);
void VP8LConvertBGRAToRGBA4444_C(const uint32_t* src, int num_pixels,
                                 uint8_t* dst);
void VP8LConvertBGRAToRGB565_C(const uint32_t* src, int num_pixels,
                               uint8_t* dst);
void VP8LConvertBGRAToBGR_C(const uint32_t* src, int num_pixels, uint8_t* dst);

void VP8LDspInit(void);
void VP8LDspInitSSE2(void);

#endif  // VOR_DSP_LOSSLESS_H_

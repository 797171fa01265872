/*
 * Decodes lossless pixels: it adds predictions back to residuals, undoes the green and
 * cross-colour transforms, looks up palette colours and writes the result in several byte layouts.
 * Pixels are 32-bit words with alpha in the top byte, then red, green and blue. The predictor
 * functions compute one prediction from the left pixel and the row above, and the row functions
 * built on them decode left to right, since a prediction may need the pixel just written. Callers
 * reach the row functions through pointers, which VP8LDspInit resets to the portable versions
 * before SSE2 may replace some.
 */
#include "src/dsp/lossless.h"

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"
#include "src/utils/vp8l_format.h"

namespace {

// Averages four bytes at once, rounding down, from a0 + a1 = 2 * (a0 & a1) + (a0 ^ a1). The mask
// clears the low bit of each byte so that the shift cannot leak into the byte below. For bytes 5
// and 8: the xor is 13, masked 12, halved 6, plus 0 gives 6.
inline uint32_t Average2(uint32_t a0, uint32_t a1) {
  return (((a0 ^ a1) & 0xfefefefeu) >> 1) + (a0 & a1);
}
// Not an even mean: a1 weighs one half, a0 and a2 a quarter each. Swapping arguments changes the
// prediction and so the decoded image.
inline uint32_t Average3(uint32_t a0, uint32_t a1, uint32_t a2) {
  return Average2(Average2(a0, a2), a1);
}
// Each step rounds down, so the pairing matters: 1, 0, 2, 1 gives 0, while 1, 1, 0, 2 gives 1.
inline uint32_t Average4(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  return Average2(Average2(a0, a1), Average2(a2, a3));
}

// Takes a small signed value cast to unsigned. For -3 the complement is 2 and the shift leaves 0;
// for 300 the complement is 0xfffffed3 and the shift leaves 255.
inline uint32_t Clip255(uint32_t a) {
  if (a < 256) return a;
  return ~a >> 24;  // 0 when "negative", 255 when above 255
}
inline int AddSubtractComponentFull(int a, int b, int c) {
  return static_cast<int>(Clip255(static_cast<uint32_t>(a + b - c)));
}
inline uint32_t ClampedAddSubtractFull(uint32_t c0, uint32_t c1, uint32_t c2) {
  const int a = AddSubtractComponentFull(c0 >> 24, c1 >> 24, c2 >> 24);
  const int r = AddSubtractComponentFull((c0 >> 16) & 0xff, (c1 >> 16) & 0xff,
                                         (c2 >> 16) & 0xff);
  const int g = AddSubtractComponentFull((c0 >> 8) & 0xff, (c1 >> 8) & 0xff,
                                         (c2 >> 8) & 0xff);
  const int b = AddSubtractComponentFull(c0 & 0xff, c1 & 0xff, c2 & 0xff);
  // Each channel is already clipped to 0..255, so the fields cannot overlap. Alpha is cast first
  // because shifting it as an int would reach the sign bit.
  return (static_cast<uint32_t>(a) << 24) | (r << 16) | (g << 8) | b;
}
inline int AddSubtractComponentHalf(int a, int b) {
  // The division truncates toward zero, which a right shift would not do: a = 10, b = 13 gives 10
  // + (-3 / 2) = 9, where a shift would give 8. SIMD versions have to reproduce this.
  return static_cast<int>(Clip255(static_cast<uint32_t>(a + (a - b) / 2)));
}
inline uint32_t ClampedAddSubtractHalf(uint32_t c0, uint32_t c1, uint32_t c2) {
  const uint32_t ave = Average2(c0, c1);
  const int a = AddSubtractComponentHalf(ave >> 24, c2 >> 24);
  const int r = AddSubtractComponentHalf((ave >> 16) & 0xff, (c2 >> 16) & 0xff);
  const int g = AddSubtractComponentHalf((ave >> 8) & 0xff, (c2 >> 8) & 0xff);
  const int b = AddSubtractComponentHalf(ave & 0xff, c2 & 0xff);
  return (static_cast<uint32_t>(a) << 24) | (r << 16) | (g << 8) | b;
}
inline int Sub3(int a, int b, int c) {
  const int pb = b - c;
  const int pa = a - c;
  return (pb < 0 ? -pb : pb) - (pa < 0 ? -pa : pa);
}
// L when the top gradient is smaller than the left one, else T.
inline uint32_t Select(uint32_t a, uint32_t b, uint32_t c) {
  // Sums |b - c| - |a - c| over the four channels. If they differ in one channel only, with a =
  // 10, b = 50 and c = 12, the sum is 38 - 2 = 36 and b is chosen. A tie returns a.
  const int pa_minus_pb =
      Sub3(a >> 24, b >> 24, c >> 24) +
      Sub3((a >> 16) & 0xff, (b >> 16) & 0xff, (c >> 16) & 0xff) +
      Sub3((a >> 8) & 0xff, (b >> 8) & 0xff, (c >> 8) & 0xff) +
      Sub3(a & 0xff, b & 0xff, c & 0xff);
  return (pa_minus_pb <= 0) ? a : b;
}

}  // namespace

uint32_t VP8LPredictor0_C(const uint32_t*, const uint32_t*) {
  return ARGB_BLACK;
}
uint32_t VP8LPredictor1_C(const uint32_t* left, const uint32_t*) {
  return *left;
}
uint32_t VP8LPredictor2_C(const uint32_t*, const uint32_t* top) {
  return top[0];
}
uint32_t VP8LPredictor3_C(const uint32_t*, const uint32_t* top) {
  // For the last pixel of a run this reads one element past it in the upper row, so
  // upper[num_pixels] must be readable. Predictors 5, 9 and 10 need the same.
  return top[1];
}
uint32_t VP8LPredictor4_C(const uint32_t*, const uint32_t* top) {
  // For the first pixel of a run this reads upper[-1], which must exist.
  return top[-1];
}
uint32_t VP8LPredictor5_C(const uint32_t* left, const uint32_t* top) {
  return Average3(*left, top[0], top[1]);
}
uint32_t VP8LPredictor6_C(const uint32_t* left, const uint32_t* top) {
  return Average2(*left, top[-1]);
}
uint32_t VP8LPredictor7_C(const uint32_t* left, const uint32_t* top) {
  return Average2(*left, top[0]);
}
uint32_t VP8LPredictor8_C(const uint32_t*, const uint32_t* top) {
  return Average2(top[-1], top[0]);
}
uint32_t VP8LPredictor9_C(const uint32_t*, const uint32_t* top) {
  return Average2(top[0], top[1]);
}
uint32_t VP8LPredictor10_C(const uint32_t* left, const uint32_t* top) {
  return Average4(*left, top[-1], top[0], top[1]);
}
uint32_t VP8LPredictor11_C(const uint32_t* left, const uint32_t* top) {
  // The top pixel goes first, so it wins ties; swapping the first two arguments would change the
  // output.
  return Select(top[0], *left, top[-1]);
}
uint32_t VP8LPredictor12_C(const uint32_t* left, const uint32_t* top) {
  return ClampedAddSubtractFull(*left, top[0], top[-1]);
}
uint32_t VP8LPredictor13_C(const uint32_t* left, const uint32_t* top) {
  return ClampedAddSubtractHalf(*left, top[0], top[-1]);
}

namespace {

void PredictorAdd0_C(const uint32_t* in, const uint32_t*, int num_pixels,
                     uint32_t* out) {
  for (int x = 0; x < num_pixels; ++x) out[x] = VP8LAddPixels(in[x], ARGB_BLACK);
}
void PredictorAdd1_C(const uint32_t* in, const uint32_t*, int num_pixels,
                     uint32_t* out) {
  // out[-1] must already hold a decoded pixel. Each result feeds the next prediction, so the loop
  // cannot be reordered.
  uint32_t left = out[-1];
  for (int x = 0; x < num_pixels; ++x) out[x] = left = VP8LAddPixels(in[x], left);
}
// Builds a row function from a single-pixel predictor given as a template argument, which lets the
// compiler inline it.
template <VP8LPredictorFunc kPredictor>
void PredictorAdd_C(const uint32_t* in, const uint32_t* upper, int num_pixels,
                    uint32_t* out) {
  for (int x = 0; x < num_pixels; ++x) {
    // The left pixel comes from out, not in: predictions use decoded values, and upper must
    // likewise be a decoded row.
    const uint32_t pred = kPredictor(&out[x - 1], upper + x);
    out[x] = VP8LAddPixels(in[x], pred);
  }
}

void MapARGB_C(const uint32_t* src, const uint32_t* color_map, uint32_t* dst,
               int y_start, int y_end, int width) {
  for (int y = y_start; y < y_end; ++y) {
    // The palette index is the green byte. The rows y_start to y_end only set the count; src and
    // dst already point at the first row.
    for (int x = 0; x < width; ++x) *dst++ = color_map[(*src++ >> 8) & 0xff];
  }
}
// Here the index is the source byte itself, and the output is the green byte of the palette entry.
void MapAlpha_C(const uint8_t* src, const uint32_t* color_map, uint8_t* dst,
                int y_start, int y_end, int width) {
  for (int y = y_start; y < y_end; ++y) {
    for (int x = 0; x < width; ++x) {
      *dst++ = static_cast<uint8_t>((color_map[*src++] >> 8) & 0xff);
    }
  }
}

}  // namespace

void VP8LAddGreenToBlueAndRed_C(const uint32_t* src, int num_pixels,
                                uint32_t* dst) {
  for (int i = 0; i < num_pixels; ++i) {
    const uint32_t argb = src[i];
    const uint32_t green = (argb >> 8) & 0xff;
    uint32_t red_blue = argb & 0x00ff00ffu;
    red_blue += (green << 16) | green;
    // Red and blue are added in one word with an empty byte above each to catch the carry, which
    // this mask drops. Red 0x80 plus green 0x90 gives 0x110 and leaves 0x10.
    red_blue &= 0x00ff00ffu;
    dst[i] = (argb & 0xff00ff00u) | red_blue;
  }
}

void VP8LTransformColorInverse_C(const VP8LMultipliers* m, const uint32_t* src,
                                 int num_pixels, uint32_t* dst) {
  for (int i = 0; i < num_pixels; ++i) {
    const uint32_t argb = src[i];
    // Channels count as signed in the colour transform: green 200 acts as -56.
    const int8_t green = static_cast<int8_t>(argb >> 8);
    const uint32_t red = argb >> 16;
    int new_red = red & 0xff;
    int new_blue = argb & 0xff;
    new_red += VP8LColorTransformDelta(static_cast<int8_t>(m->green_to_red_), green);
    new_red &= 0xff;
    new_blue += VP8LColorTransformDelta(static_cast<int8_t>(m->green_to_blue_), green);
    // Uses the red just restored, not the one in src, so red must be finished and reduced to a
    // byte before this step.
    new_blue += VP8LColorTransformDelta(static_cast<int8_t>(m->red_to_blue_),
                                        static_cast<int8_t>(new_red));
    new_blue &= 0xff;
    dst[i] = (argb & 0xff00ff00u) | (new_red << 16) | new_blue;
  }
}

void VP8LConvertBGRAToRGB_C(const uint32_t* src, int num_pixels, uint8_t* dst) {
  for (int i = 0; i < num_pixels; ++i) {
    const uint32_t argb = src[i];
    *dst++ = (argb >> 16) & 0xff;
    *dst++ = (argb >> 8) & 0xff;
    *dst++ = argb & 0xff;
  }
}
void VP8LConvertBGRAToRGBA_C(const uint32_t* src, int num_pixels, uint8_t* dst) {
  for (int i = 0; i < num_pixels; ++i) {
    const uint32_t argb = src[i];
    *dst++ = (argb >> 16) & 0xff;
    *dst++ = (argb >> 8) & 0xff;
    *dst++ = argb & 0xff;
    *dst++ = (argb >> 24) & 0xff;
  }
}
// Two bytes per pixel: the high nibbles of red and green, then of blue and alpha. 0x12345678
// becomes 0x35, 0x71.
void VP8LConvertBGRAToRGBA4444_C(const uint32_t* src, int num_pixels,
                                 uint8_t* dst) {
  for (int i = 0; i < num_pixels; ++i) {
    const uint32_t argb = src[i];
    *dst++ = static_cast<uint8_t>(((argb >> 16) & 0xf0) | ((argb >> 12) & 0xf));
    *dst++ = static_cast<uint8_t>(((argb >> 0) & 0xf0) | ((argb >> 28) & 0xf));
  }
}
// Red and blue keep their top five bits and green its top six, split three and three across the
// bytes, without rounding. 0x12345678 becomes 0x32, 0xaf.
void VP8LConvertBGRAToRGB565_C(const uint32_t* src, int num_pixels,
                               uint8_t* dst) {
  for (int i = 0; i < num_pixels; ++i) {
    const uint32_t argb = src[i];
    *dst++ = static_cast<uint8_t>(((argb >> 16) & 0xf8) | ((argb >> 13) & 0x7));
    *dst++ = static_cast<uint8_t>(((argb >> 5) & 0xe0) | ((argb >> 3) & 0x1f));
  }
}
void VP8LConvertBGRAToBGR_C(const uint32_t* src, int num_pixels, uint8_t* dst) {
  for (int i = 0; i < num_pixels; ++i) {
    const uint32_t argb = src[i];
    *dst++ = argb & 0xff;
    *dst++ = (argb >> 8) & 0xff;
    *dst++ = (argb >> 16) & 0xff;
  }
}

// Tables start as the portable members so that callers that forgot to
// initialise still get correct results.
VP8LPredictorFunc VP8LPredictors[16] = {
    VP8LPredictor0_C,  VP8LPredictor1_C,  VP8LPredictor2_C,  VP8LPredictor3_C,
    VP8LPredictor4_C,  VP8LPredictor5_C,  VP8LPredictor6_C,  VP8LPredictor7_C,
    VP8LPredictor8_C,  VP8LPredictor9_C,  VP8LPredictor10_C, VP8LPredictor11_C,
    VP8LPredictor12_C, VP8LPredictor13_C, VP8LPredictor0_C,  VP8LPredictor0_C};

// Must stay in step with VP8LPredictors index by index. The last two entries repeat predictor 0,
// so every index from 0 to 15 is callable.
static VP8LPredictorAddSubFunc const kPredictorsAdd_C[16] = {
    PredictorAdd0_C,
    PredictorAdd1_C,
    PredictorAdd_C<VP8LPredictor2_C>,
    PredictorAdd_C<VP8LPredictor3_C>,
    PredictorAdd_C<VP8LPredictor4_C>,
    PredictorAdd_C<VP8LPredictor5_C>,
    PredictorAdd_C<VP8LPredictor6_C>,
    PredictorAdd_C<VP8LPredictor7_C>,
    PredictorAdd_C<VP8LPredictor8_C>,
    PredictorAdd_C<VP8LPredictor9_C>,
    PredictorAdd_C<VP8LPredictor10_C>,
    PredictorAdd_C<VP8LPredictor11_C>,
    PredictorAdd_C<VP8LPredictor12_C>,
    PredictorAdd_C<VP8LPredictor13_C>,
    PredictorAdd0_C,
    PredictorAdd0_C};

// The family's table and its portable members.
#define VP8L_DSP_FAMILY(ENTRY, ARRAY)                            \
  ARRAY(VP8LPredictorsAdd, kPredictorsAdd_C)                     \
  ENTRY(VP8LAddGreenToBlueAndRed, VP8LAddGreenToBlueAndRed_C)    \
  ENTRY(VP8LTransformColorInverse, VP8LTransformColorInverse_C)  \
  ENTRY(VP8LMapColor32b, MapARGB_C)                              \
  ENTRY(VP8LMapColor8b, MapAlpha_C)                              \
  ENTRY(VP8LConvertBGRAToRGB, VP8LConvertBGRAToRGB_C)            \
  ENTRY(VP8LConvertBGRAToRGBA, VP8LConvertBGRAToRGBA_C)          \
  ENTRY(VP8LConvertBGRAToRGBA4444, VP8LConvertBGRAToRGBA4444_C)  \
  ENTRY(VP8LConvertBGRAToRGB565, VP8LConvertBGRAToRGB565_C)      \
  ENTRY(VP8LConvertBGRAToBGR, VP8LConvertBGRAToBGR_C)

// VP8LPredictors is not in this list, so neither the registry nor the portable refill covers it.
WEBP_KERNEL_TABLES(VP8L_DSP_FAMILY)
WEBP_KERNEL_REGISTRY(VP8LDspInit, VP8L_DSP_FAMILY)

WEBP_DSP_INIT_FUNC(VP8LDspInit) {
  // Has to precede the SSE2 step, which may then replace entries; any it leaves alone stay
  // portable.
  WEBP_KERNEL_FILL_PORTABLE(VP8L_DSP_FAMILY)
  if (WebPUseSSE2()) VP8LDspInitSSE2();
}

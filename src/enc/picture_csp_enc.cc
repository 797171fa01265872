// Colour-space import: packed RGB(A) rows into a picture, ARGB to YUV(A) by
// the gamma-aware averaging conversion (optionally dithered) or the
// iterative sharp conversion, and YUV(A) back to ARGB.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "src/dsp/alpha_processing.h"
#include "src/dsp/rgb_to_yuv.h"
#include "src/dsp/upsampling.h"
#include "src/enc/picture_enc.h"
#include "src/utils/random_utils.h"
#include "src/utils/utils.h"

//------------------------------------------------------------------------------
// Gamma tables of the averaging conversion: chroma is averaged in a linear
// light domain (12 bits) and brought back to gamma by interpolation.

static const int kGammaFix = 12;
// The largest linear value is 4095, so a sum of four is at most 16380 and LinearToGamma never
// computes a table index above 31.
static const int kGammaScale = (1 << kGammaFix) - 1;
static const int kGammaTabFix = 7;
static const int kGammaTabScale = 1 << kGammaTabFix;
static const int kGammaTabRounder = kGammaTabScale >> 1;
// 32 intervals of 128 linear units each. The table has one more entry, so that interpolation can
// read the upper end of the last interval.
static const int kGammaTabSize = 1 << (kGammaFix - kGammaTabFix);
static const double kGamma = 0.80;
static const int kAlphaFix = 19;

static uint16_t kGammaToLinearTab[256];
static int kLinearToGammaTab[kGammaTabSize + 1];
// Reciprocals indexed by a sum of four alpha values, 0 to 1020. They replace a division per
// channel in LinearToGammaWeighted.
static uint32_t kInvAlpha[4 * 0xff + 1];

static void BuildGammaTables() {
  // Entry v of the inverse table stands for the linear value 128 * v. The last one therefore
  // stands for 4096, just past the maximum of 4095, and still rounds to 255.
  const double scale = static_cast<double>(1 << kGammaTabFix) / kGammaScale;
  const double norm = 1. / 255.;
  for (int v = 0; v <= 255; ++v) {
    kGammaToLinearTab[v] =
        static_cast<uint16_t>(pow(norm * v, kGamma) * kGammaScale + .5);
  }
  for (int v = 0; v <= kGammaTabSize; ++v) {
    kLinearToGammaTab[v] =
        static_cast<int>(255. * pow(scale * v, 1. / kGamma) + .5);
  }
  // Zero has no reciprocal. AccumulateRGBA sends blocks with a zero alpha sum to the unweighted
  // average, so this entry is a mere placeholder.
  kInvAlpha[0] = 0;
  for (int i = 1; i <= 4 * 0xff; ++i) kInvAlpha[i] = (1u << kAlphaFix) / i;
}

static void InitGammaTables() {
  // Conversions on several threads may arrive here together; call_once makes the late ones wait
  // until the tables are filled, after which they are only read.
  static std::once_flag once;
  std::call_once(once, BuildGammaTables);
}

static inline uint32_t GammaToLinear(uint8_t v) { return kGammaToLinearTab[v]; }

// `base_value << shift` is a sum of four linear values; the result is a 4x
// sample for the chroma formulas.
static inline int LinearToGamma(uint32_t base_value, int shift) {
  const int v = static_cast<int>(base_value << shift);
  // v is four times a linear value, so an interval spans 512 units. For four white pixels v is
  // 16380, tab_pos is 31 and x is 508; blending the entries 245 and 255 gives 1020, which is 4 *
  // 255.
  const int tab_pos = v >> (kGammaTabFix + 2);
  const int x = v & ((kGammaTabScale << 2) - 1);
  const int v0 = kLinearToGammaTab[tab_pos];
  const int v1 = kLinearToGammaTab[tab_pos + 1];
  const int y = v1 * x + v0 * ((kGammaTabScale << 2) - x);
  // The two weights add up to 512 but the shift divides by 128, so the result keeps the 4x scale.
  return (y + kGammaTabRounder) >> kGammaTabFix;
}

//------------------------------------------------------------------------------
// Averaging conversion.

static inline int RGBToY(int r, int g, int b, VP8Random* const rg) {
  // Without a generator the rounder is a fixed half. With one it is a random value of YUV_FIX
  // bits, which turns the rounding error into noise.
  return (rg == nullptr) ? VP8RGBToY(r, g, b, YUV_HALF)
                         : VP8RGBToY(r, g, b, VP8RandomBits(rg, YUV_FIX));
}
static inline int RGBToU(int r, int g, int b, VP8Random* const rg) {
  // The inputs are 4x samples, so the fixed rounder and the random draw both carry two more bits
  // than for luma.
  return (rg == nullptr) ? VP8RGBToU(r, g, b, YUV_HALF << 2)
                         : VP8RGBToU(r, g, b, VP8RandomBits(rg, YUV_FIX + 2));
}
static inline int RGBToV(int r, int g, int b, VP8Random* const rg) {
  return (rg == nullptr) ? VP8RGBToV(r, g, b, YUV_HALF << 2)
                         : VP8RGBToV(r, g, b, VP8RandomBits(rg, YUV_FIX + 2));
}

// Scalar luma path, for pixel layouts without a kernel and for dithering. With rg set, each pixel
// draws one random value, so the generator state carries over from row to row.
static void ConvertRowToY(const uint8_t* r_ptr, const uint8_t* g_ptr,
                          const uint8_t* b_ptr, int step, uint8_t* dst_y,
                          int width, VP8Random* const rg) {
  for (int i = 0, j = 0; i < width; ++i, j += step) {
    dst_y[i] = static_cast<uint8_t>(RGBToY(r_ptr[j], g_ptr[j], b_ptr[j], rg));
  }
}

// Dithered counterpart of WebPConvertRGBA32ToUV. The input is groups of four as written by the
// Accumulate functions, of which the fourth value is skipped. U draws from the generator before V,
// so swapping the two calls would alter the output.
static void ConvertRowsToUV(const uint16_t* rgb, uint8_t* const dst_u,
                            uint8_t* const dst_v, int width,
                            VP8Random* const rg) {
  for (int i = 0; i < width; ++i, rgb += 4) {
    const int r = rgb[0], g = rgb[1], b = rgb[2];
    dst_u[i] = static_cast<uint8_t>(RGBToU(r, g, b, rg));
    dst_v[i] = static_cast<uint8_t>(RGBToV(r, g, b, rg));
  }
}

// Linear-light averages of a 2x2 block (SUM4) or of a last column (SUM2,
// counted twice), as 4x samples.
static inline int Sum4(const uint8_t* ptr, int step, int stride) {
  return LinearToGamma(GammaToLinear(ptr[0]) + GammaToLinear(ptr[step]) +
                           GammaToLinear(ptr[stride]) +
                           GammaToLinear(ptr[stride + step]),
                       0);
}
// The shift of 1 doubles the two-pixel sum to give it the scale of Sum4: two white pixels add up
// to 8190, which becomes 16380.
static inline int Sum2(const uint8_t* ptr, int stride) {
  return LinearToGamma(GammaToLinear(ptr[0]) + GammaToLinear(ptr[stride]), 1);
}

// Alpha-weighted average; total_a is the sum of the weights (1..1019).
static inline int LinearToGammaWeighted(const uint8_t* src,
                                        const uint8_t* a_ptr, uint32_t total_a,
                                        int step, int stride) {
  // Weighting by alpha keeps the colour hidden under transparent pixels out of the chroma. With
  // alphas 255, 0, 0, 0 only the first pixel's colour remains. The later shift by kAlphaFix - 2
  // rather than kAlphaFix leaves four times the average, which is the scale LinearToGamma expects.
  const uint32_t sum =
      a_ptr[0] * GammaToLinear(src[0]) + a_ptr[step] * GammaToLinear(src[step]) +
      a_ptr[stride] * GammaToLinear(src[stride]) +
      a_ptr[stride + step] * GammaToLinear(src[stride + step]);
  // sum <= total_a * 4095, so the product stays below 2^32.
  return LinearToGamma((sum * kInvAlpha[total_a]) >> (kAlphaFix - 2), 0);
}

// Reduces two rows to one row of half-width groups: red, green and blue as 4x samples, then the
// alpha sum. Source pixels must be 4 bytes apart, since the column steps are fixed. An odd width
// yields one extra group for the last column.
static void AccumulateRGBA(const uint8_t* r_ptr, const uint8_t* g_ptr,
                           const uint8_t* b_ptr, const uint8_t* a_ptr,
                           int stride, uint16_t* dst, int width) {
  int i, j;
  for (i = 0, j = 0; i < (width >> 1); ++i, j += 2 * 4, dst += 4) {
    const uint32_t a = a_ptr[j] + a_ptr[j + stride] + a_ptr[j + 4] +
                       a_ptr[j + 4 + stride];
    int r, g, b;
    // A fully opaque block has equal weights and needs no division; a fully transparent one has no
    // weights to divide by. Both take the plain average.
    if (a == 4 * 0xff || a == 0) {
      r = Sum4(r_ptr + j, 4, stride);
      g = Sum4(g_ptr + j, 4, stride);
      b = Sum4(b_ptr + j, 4, stride);
    } else {
      r = LinearToGammaWeighted(r_ptr + j, a_ptr + j, a, 4, stride);
      g = LinearToGammaWeighted(g_ptr + j, a_ptr + j, a, 4, stride);
      b = LinearToGammaWeighted(b_ptr + j, a_ptr + j, a, 4, stride);
    }
    dst[0] = static_cast<uint16_t>(r);
    dst[1] = static_cast<uint16_t>(g);
    dst[2] = static_cast<uint16_t>(b);
    dst[3] = static_cast<uint16_t>(a);
  }
  if (width & 1) {
    // The last odd column has only two pixels. Doubling their alpha sum matches the weighted calls
    // below, where step 0 counts each pixel twice: alphas 100 and 50 give a = 300 from the weights
    // 100, 100, 50 and 50.
    const uint32_t a = 2u * (a_ptr[j] + a_ptr[j + stride]);
    int r, g, b;
    if (a == 4 * 0xff || a == 0) {
      r = Sum2(r_ptr + j, stride);
      g = Sum2(g_ptr + j, stride);
      b = Sum2(b_ptr + j, stride);
    } else {
      r = LinearToGammaWeighted(r_ptr + j, a_ptr + j, a, 0, stride);
      g = LinearToGammaWeighted(g_ptr + j, a_ptr + j, a, 0, stride);
      b = LinearToGammaWeighted(b_ptr + j, a_ptr + j, a, 0, stride);
    }
    dst[0] = static_cast<uint16_t>(r);
    dst[1] = static_cast<uint16_t>(g);
    dst[2] = static_cast<uint16_t>(b);
    dst[3] = static_cast<uint16_t>(a);
  }
}

// Unweighted variant for any pixel step, used when there is no alpha or when the rows at hand are
// opaque. The fourth value is zeroed, which keeps the group layout of AccumulateRGBA.
static void AccumulateRGB(const uint8_t* r_ptr, const uint8_t* g_ptr,
                          const uint8_t* b_ptr, int step, int stride,
                          uint16_t* dst, int width) {
  int i, j;
  for (i = 0, j = 0; i < (width >> 1); ++i, j += 2 * step, dst += 4) {
    dst[0] = static_cast<uint16_t>(Sum4(r_ptr + j, step, stride));
    dst[1] = static_cast<uint16_t>(Sum4(g_ptr + j, step, stride));
    dst[2] = static_cast<uint16_t>(Sum4(b_ptr + j, step, stride));
    dst[3] = 0;
  }
  // The loop has left j and dst at the unpaired last column: for width 5 it ran twice and j is 4 *
  // step.
  if (width & 1) {
    dst[0] = static_cast<uint16_t>(Sum2(r_ptr + j, stride));
    dst[1] = static_cast<uint16_t>(Sum2(g_ptr + j, stride));
    dst[2] = static_cast<uint16_t>(Sum2(b_ptr + j, stride));
    dst[3] = 0;
  }
}

// 1 when some alpha value (every x_step bytes, rows y_step apart) is not 255.
static int CheckNonOpaque(const uint8_t* alpha, int width, int height,
                          int x_step, int y_step) {
  // A missing alpha plane counts as opaque, so callers can pass null for sources without alpha.
  if (alpha == nullptr) return 0;
  WebPInitAlphaProcessing();
  for (; height-- > 0; alpha += y_step) {
    // An x_step other than 1 is taken to mean 4-byte pixels. In that case alpha points at the
    // alpha byte of the first pixel, not at the start of the pixel.
    if (x_step == 1 ? WebPHasAlpha8b(alpha, width)
                    : WebPHasAlpha32b(alpha, width)) {
      return 1;
    }
  }
  return 0;
}

//------------------------------------------------------------------------------
// Sharp (iterative) conversion. Samples are lifted to 10 bits; chroma is
// kept as differences from the luma-like W value and refined until the
// re-upsampled result matches the source's luma.

typedef uint16_t fixed_y_t;  // 10-bit values
// The difference of two 10-bit values lies between -1023 and 1023, which fits in 16 bits with room
// to spare.
typedef int16_t fixed_t;     // signed chroma differences

static const int kSharpFix = 2;
static const int kMaxYT = (256 << kSharpFix) - 1;
static const int kNumIterations = 4;
static const int kMinDimensionIterativeConversion = 4;
static const int kSharpTabSize = 32;
static const int kGammaToLinearBitsS = 14;

static uint32_t kGammaToLinearTabS[kMaxYT + 1];
static uint32_t kLinearToGammaTabS[kSharpTabSize + 2];

// BT.709 transfer curve.
static void BuildSharpTables() {
  const double a = 0.09929682680944;
  const double thresh = 0.018053968510807;
  const double gamma = 1. / 0.45;
  const double final_scale = 1 << kGammaToLinearBitsS;
  // There is one entry per 10-bit value, so this direction needs no interpolation. The top value
  // 1023 maps to 16384, one more than 14 bits can hold.
  for (int v = 0; v <= kMaxYT; ++v) {
    const double g = static_cast<double>(v) / kMaxYT;
    // thresh is a linear-light value, so it is scaled by 4.5, the slope of the straight part of
    // the curve, before being compared with the gamma-coded g. The inverse table below compares
    // against it directly.
    const double value =
        (g <= thresh * 4.5) ? g / 4.5 : pow((g + a) / (1. + a), gamma);
    kGammaToLinearTabS[v] = static_cast<uint32_t>(value * final_scale + .5);
  }
  for (int v = 0; v <= kSharpTabSize; ++v) {
    const double g = static_cast<double>(v) / kSharpTabSize;
    const double value =
        (g <= thresh) ? 4.5 * g : (1. + a) * pow(g, 1. / gamma) - a;
    kLinearToGammaTabS[v] = static_cast<uint32_t>(kMaxYT * value);
  }
  // The linear value 16384 gives tab_pos 32 in LinearToGammaS, which then also reads entry 33. The
  // copy keeps that read in bounds, and with x = 0 the result is the end value.
  kLinearToGammaTabS[kSharpTabSize + 1] = kLinearToGammaTabS[kSharpTabSize];
}

static void InitSharpTables() {
  static std::once_flag once;
  std::call_once(once, BuildSharpTables);
}

static inline uint32_t GammaToLinearS(int v) { return kGammaToLinearTabS[v]; }

// 14-bit linear value back to a 10-bit gamma value.
static inline uint32_t LinearToGammaS(uint32_t value) {
  // Multiplying by 32, the number of intervals, puts the table index at bit 14 and above and the
  // fraction below it. For value 8192, v is 262144, so tab_pos is 16 and x is 0.
  const uint32_t v = value << 5;
  const uint32_t tab_pos = v >> kGammaToLinearBitsS;
  const uint32_t x = v & ((1u << kGammaToLinearBitsS) - 1);
  const uint32_t v0 = kLinearToGammaTabS[tab_pos + 0];
  const uint32_t v1 = kLinearToGammaTabS[tab_pos + 1];
  return v0 + (((v1 - v0) * x) >> kGammaToLinearBitsS);
}

// kMaxYT has its low 10 bits set, so a single mask test accepts 0 to 1023. Negative and too large
// values both fail it and are told apart afterwards.
static inline fixed_y_t ClipY(int y) {
  return static_cast<fixed_y_t>(((y & ~kMaxYT) == 0) ? y
                                : (y < 0)            ? 0
                                                     : kMaxYT);
}

// The weights add up to 65536, so equal inputs come back unchanged and a grey pixel has no chroma
// differences. It serves both 10-bit gamma values and linear ones; with the largest linear value,
// 16384, the sum is about 2^30 and still fits an int.
static inline int RGBToGray(int r, int g, int b) {
  const int luma = 13933 * r + 46871 * g + 4732 * b + YUV_HALF;
  return luma >> YUV_FIX;
}

// Averages four 10-bit samples in linear light and converts the mean back, so the result reflects
// the brightness of the block and not the mean of its gamma codes.
static inline uint32_t ScaleDown(int a, int b, int c, int d) {
  const uint32_t A = GammaToLinearS(a);
  const uint32_t B = GammaToLinearS(b);
  const uint32_t C = GammaToLinearS(c);
  const uint32_t D = GammaToLinearS(d);
  return LinearToGammaS((A + B + C + D + 2) >> 2);
}

// Rows hold three planes of w values: R, then G, then B.
static void UpdateW(const fixed_y_t* src, fixed_y_t* dst, int w) {
  for (int i = 0; i < w; ++i) {
    const uint32_t R = GammaToLinearS(src[0 * w + i]);
    const uint32_t G = GammaToLinearS(src[1 * w + i]);
    const uint32_t B = GammaToLinearS(src[2 * w + i]);
    // Luma is computed from linear values and gamma-coded afterwards, whereas StoreGray weights
    // the gamma codes directly.
    const uint32_t Y = static_cast<uint32_t>(RGBToGray(
        static_cast<int>(R), static_cast<int>(G), static_cast<int>(B)));
    dst[i] = static_cast<fixed_y_t>(LinearToGammaS(Y));
  }
}

// For each 2x2 block, stores the average of each channel minus the grey level of those averages.
// Input planes are 2 * uv_w wide, hence the offsets 0, 2 * uv_w and 4 * uv_w; output planes are
// uv_w wide. The pointers advance along the row, and the plane offsets stay relative to them.
static void UpdateChroma(const fixed_y_t* src1, const fixed_y_t* src2,
                         fixed_t* dst, int uv_w) {
  for (int i = 0; i < uv_w; ++i) {
    const int r = static_cast<int>(
        ScaleDown(src1[0 * uv_w + 0], src1[0 * uv_w + 1], src2[0 * uv_w + 0],
                  src2[0 * uv_w + 1]));
    const int g = static_cast<int>(
        ScaleDown(src1[2 * uv_w + 0], src1[2 * uv_w + 1], src2[2 * uv_w + 0],
                  src2[2 * uv_w + 1]));
    const int b = static_cast<int>(
        ScaleDown(src1[4 * uv_w + 0], src1[4 * uv_w + 1], src2[4 * uv_w + 0],
                  src2[4 * uv_w + 1]));
    const int W = RGBToGray(r, g, b);
    dst[0 * uv_w] = static_cast<fixed_t>(r - W);
    dst[1 * uv_w] = static_cast<fixed_t>(g - W);
    dst[2 * uv_w] = static_cast<fixed_t>(b - W);
    dst += 1;
    src1 += 2;
    src2 += 2;
  }
}

// Gives the iterations a simple starting estimate of W; the target they work towards comes from
// UpdateW.
static void StoreGray(const fixed_y_t* rgb, fixed_y_t* y, int w) {
  for (int i = 0; i < w; ++i) {
    y[i] = static_cast<fixed_y_t>(
        RGBToGray(rgb[0 * w + i], rgb[1 * w + i], rgb[2 * w + i]));
  }
}

// Blends the chroma differences of two rows 3:1 in favour of A, the nearer one, and adds W. It
// serves the edge columns, which lack a horizontal neighbour on one side. A = 10, B = 2 and W0 =
// 500 give 8 + 500 = 508.
static inline fixed_y_t Filter2(int A, int B, int W0) {
  const int v0 = (A * 3 + B + 2) >> 2;
  return ClipY(v0 + W0);
}

// 0 becomes 2 and 255 becomes 1022: the added 2 lands in the middle of the four 10-bit values that
// share an 8-bit code.
static inline fixed_y_t UpLift(uint8_t a) {  // 8 bits to 10, centred
  return static_cast<fixed_y_t>((a << kSharpFix) | (1 << (kSharpFix - 1)));
}

static void ImportOneRow(const uint8_t* r_ptr, const uint8_t* g_ptr,
                         const uint8_t* b_ptr, int step, int pic_width,
                         fixed_y_t* dst) {
  // Planes are spaced by the width rounded up to even, so an odd picture width leaves one sample
  // per plane to fill in below.
  const int w = (pic_width + 1) & ~1;
  for (int i = 0; i < pic_width; ++i) {
    const int off = i * step;
    dst[i + 0 * w] = UpLift(r_ptr[off]);
    dst[i + 1 * w] = UpLift(g_ptr[off]);
    dst[i + 2 * w] = UpLift(b_ptr[off]);
  }
  if (pic_width & 1) {  // replicate the rightmost pixel
    dst[pic_width + 0 * w] = dst[pic_width + 0 * w - 1];
    dst[pic_width + 1 * w] = dst[pic_width + 1 * w - 1];
    dst[pic_width + 2 * w] = dst[pic_width + 2 * w - 1];
  }
}

// Rebuilds two full RGB rows from W and the subsampled chroma differences. The chroma row lies
// between its two luma rows, so the upper output blends in prev_uv and the lower one next_uv. W is
// common to the three channels, so best_y stays put while the output and chroma pointers step from
// plane to plane.
static void InterpolateTwoRows(const fixed_y_t* best_y, const fixed_t* prev_uv,
                               const fixed_t* cur_uv, const fixed_t* next_uv,
                               int w, fixed_y_t* out1, fixed_y_t* out2) {
  const int uv_w = w >> 1;
  // w is even, so for w = 8 uv_w is 4 and len is 3: the row filter covers samples 1 to 6 and
  // Filter2 handles the two ends.
  const int len = (w - 1) >> 1;
  for (int k = 0; k < 3; ++k) {  // R, G, B planes in turn
    out1[0] = Filter2(cur_uv[0], prev_uv[0], best_y[0]);
    out2[0] = Filter2(cur_uv[0], next_uv[0], best_y[w]);
    WebPSharpYUVFilterRow(cur_uv, prev_uv, len, best_y + 0 + 1, out1 + 1);
    WebPSharpYUVFilterRow(cur_uv, next_uv, len, best_y + w + 1, out2 + 1);
    out1[w - 1] = Filter2(cur_uv[uv_w - 1], prev_uv[uv_w - 1], best_y[w - 1]);
    out2[w - 1] =
        Filter2(cur_uv[uv_w - 1], next_uv[uv_w - 1], best_y[w - 1 + w]);
    out1 += w;
    out2 += w;
    prev_uv += uv_w;
    cur_uv += uv_w;
    next_uv += uv_w;
  }
}

static inline uint8_t Clip8(int v) {
  return static_cast<uint8_t>(((v & ~0xff) == 0) ? v : (v < 0) ? 0 : 255);
}

// Half of the final divisor: the samples carry kSharpFix extra bits on top of the YUV_FIX bits of
// the coefficients.
static const int kSharpRounder = 1 << (YUV_FIX + kSharpFix - 1);

static inline uint8_t SharpRGBToY(int r, int g, int b) {
  const int luma = 16839 * r + 33059 * g + 6420 * b + kSharpRounder;
  return Clip8(16 + (luma >> (YUV_FIX + kSharpFix)));
}
static inline uint8_t SharpRGBToU(int r, int g, int b) {
  // The coefficients cancel out, -9719 - 19081 + 28800 = 0, so adding the same W to r, g and b
  // would change nothing. That is why ConvertWRGBToYUV can pass bare differences here. The same
  // holds for SharpRGBToV.
  const int u = -9719 * r - 19081 * g + 28800 * b + kSharpRounder;
  return Clip8(128 + (u >> (YUV_FIX + kSharpFix)));
}
static inline uint8_t SharpRGBToV(int r, int g, int b) {
  const int v = +28800 * r - 24116 * g - 4684 * b + kSharpRounder;
  return Clip8(128 + (v >> (YUV_FIX + kSharpFix)));
}

static void ConvertWRGBToYUV(const fixed_y_t* best_y, const fixed_t* best_uv,
                             WebPPicture* const picture) {
  uint8_t* dst_y = picture->y;
  uint8_t* dst_u = picture->u;
  uint8_t* dst_v = picture->v;
  const fixed_t* const best_uv_base = best_uv;
  const int w = (picture->width + 1) & ~1;
  const int h = (picture->height + 1) & ~1;
  const int uv_w = w >> 1;
  const int uv_h = h >> 1;
  // Luma is written at the real picture size while best_y rows are w apart, so the padding column
  // and row are dropped.
  for (int j = 0; j < picture->height; ++j) {
    for (int i = 0; i < picture->width; ++i) {
      const int off = i >> 1;
      const int W = best_y[i];
      const int r = best_uv[off + 0 * uv_w] + W;
      const int g = best_uv[off + 1 * uv_w] + W;
      const int b = best_uv[off + 2 * uv_w] + W;
      dst_y[i] = SharpRGBToY(r, g, b);
    }
    best_y += w;
    // One chroma row serves two luma rows, so the pointer advances after odd rows only.
    best_uv += (j & 1) * 3 * uv_w;
    dst_y += picture->y_stride;
  }
  best_uv = best_uv_base;
  for (int j = 0; j < uv_h; ++j) {
    for (int i = 0; i < uv_w; ++i) {
      const int r = best_uv[i + 0 * uv_w];
      const int g = best_uv[i + 1 * uv_w];
      const int b = best_uv[i + 2 * uv_w];
      dst_u[i] = SharpRGBToU(r, g, b);
      dst_v[i] = SharpRGBToV(r, g, b);
    }
    best_uv += 3 * uv_w;
    dst_u += picture->uv_stride;
    dst_v += picture->uv_stride;
  }
}

// Sharp conversion of a whole picture. The first loop derives fixed targets for W and the chroma
// differences from the source; the second upsamples the current estimate, measures what it yields
// and corrects it towards those targets. The result goes straight into the picture's planes, which
// must be allocated already. If a buffer cannot be allocated, an error is set and the function
// falls through to the common frees.
static int PreprocessARGB(const uint8_t* r_ptr, const uint8_t* g_ptr,
                          const uint8_t* b_ptr, int step, int rgb_stride,
                          WebPPicture* const picture) {
  const int w = (picture->width + 1) & ~1;
  const int h = (picture->height + 1) & ~1;
  const int uv_w = w >> 1;
  const int uv_h = h >> 1;
  const uint64_t y_size = static_cast<uint64_t>(w) * h;
  const uint64_t uv_size = 3 * static_cast<uint64_t>(uv_w) * uv_h;
  // Room for two rows of three planes, reused for every pair of rows: first for the imported
  // source, later for the upsampled estimate.
  fixed_y_t* const tmp_buffer = static_cast<fixed_y_t*>(
      WebPSafeMalloc(6 * static_cast<uint64_t>(w), sizeof(fixed_y_t)));
  fixed_y_t* const best_y_base =
      static_cast<fixed_y_t*>(WebPSafeMalloc(y_size, sizeof(fixed_y_t)));
  fixed_y_t* const target_y_base =
      static_cast<fixed_y_t*>(WebPSafeMalloc(y_size, sizeof(fixed_y_t)));
  fixed_y_t* const best_rgb_y = static_cast<fixed_y_t*>(
      WebPSafeMalloc(2 * static_cast<uint64_t>(w), sizeof(fixed_y_t)));
  fixed_t* const best_uv_base =
      static_cast<fixed_t*>(WebPSafeMalloc(uv_size, sizeof(fixed_t)));
  fixed_t* const target_uv_base =
      static_cast<fixed_t*>(WebPSafeMalloc(uv_size, sizeof(fixed_t)));
  fixed_t* const best_rgb_uv = static_cast<fixed_t*>(
      WebPSafeMalloc(3 * static_cast<uint64_t>(uv_w), sizeof(fixed_t)));
  int ok = 1;
  if (tmp_buffer == nullptr || best_y_base == nullptr ||
      target_y_base == nullptr || best_rgb_y == nullptr ||
      best_uv_base == nullptr || target_uv_base == nullptr ||
      best_rgb_uv == nullptr) {
    ok = WebPEncodingSetError(picture, VP8_ENC_ERROR_OUT_OF_MEMORY);
  } else {
    fixed_y_t* best_y = best_y_base;
    fixed_y_t* target_y = target_y_base;
    fixed_t* best_uv = best_uv_base;
    fixed_t* target_uv = target_uv_base;
    // Corresponds to a summed luma difference of 3 per sample of the padded picture, in 10-bit
    // units.
    const uint64_t diff_y_threshold = static_cast<uint64_t>(3.0 * w * h);
    uint64_t prev_diff_y_sum = ~uint64_t{0};

    for (int j = 0; j < picture->height; j += 2) {
      const int is_last_row = (j == picture->height - 1);
      fixed_y_t* const src1 = tmp_buffer + 0 * w;
      fixed_y_t* const src2 = tmp_buffer + 3 * w;
      ImportOneRow(r_ptr, g_ptr, b_ptr, step, picture->width, src1);
      if (!is_last_row) {
        ImportOneRow(r_ptr + rgb_stride, g_ptr + rgb_stride,
                     b_ptr + rgb_stride, step, picture->width, src2);
      } else {
        // With an odd height the last row is doubled, so the rest of the loop always works on
        // complete pairs.
        memcpy(src2, src1, 3 * w * sizeof(*src2));
      }
      StoreGray(src1, best_y + 0, w);
      StoreGray(src2, best_y + w, w);
      UpdateW(src1, target_y, w);
      UpdateW(src2, target_y + w, w);
      UpdateChroma(src1, src2, target_uv, uv_w);
      // The chroma estimate starts out equal to its target. It needs its own copy because the
      // iterations modify best_uv while target_uv has to stay fixed.
      memcpy(best_uv, target_uv, 3 * uv_w * sizeof(*best_uv));
      best_y += 2 * w;
      best_uv += 3 * uv_w;
      target_y += 2 * w;
      target_uv += 3 * uv_w;
      r_ptr += 2 * rgb_stride;
      g_ptr += 2 * rgb_stride;
      b_ptr += 2 * rgb_stride;
    }

    for (int iter = 0; iter < kNumIterations; ++iter) {
      const fixed_t* cur_uv = best_uv_base;
      // There is no chroma row above the first one, so that row stands in for its own predecessor.
      // next_uv repeats the last row at the bottom edge in the same way.
      const fixed_t* prev_uv = best_uv_base;
      uint64_t diff_y_sum = 0;
      best_y = best_y_base;
      best_uv = best_uv_base;
      target_y = target_y_base;
      target_uv = target_uv_base;
      for (int j = 0; j < h; j += 2) {
        fixed_y_t* const src1 = tmp_buffer + 0 * w;
        fixed_y_t* const src2 = tmp_buffer + 3 * w;
        const fixed_t* const next_uv = cur_uv + ((j < h - 2) ? 3 * uv_w : 0);
        InterpolateTwoRows(best_y, prev_uv, cur_uv, next_uv, w, src1, src2);
        // cur_uv was the same row as best_uv, which is corrected in place further down. The next
        // pair therefore interpolates with a prev_uv that already holds this round's correction.
        prev_uv = cur_uv;
        cur_uv = next_uv;

        // The estimate is measured with the same functions that produced the targets, so the two
        // can be subtracted.
        UpdateW(src1, best_rgb_y + 0 * w, w);
        UpdateW(src2, best_rgb_y + 1 * w, w);
        UpdateChroma(src1, src2, best_rgb_uv, uv_w);

        // Shifts best_y by the gap between target_y and best_rgb_y, and adds up the size of that
        // gap for the stopping test.
        diff_y_sum += WebPSharpYUVUpdateY(target_y, best_rgb_y, best_y, 2 * w);
        WebPSharpYUVUpdateRGB(target_uv, best_rgb_uv, best_uv, 3 * uv_w);

        best_y += 2 * w;
        best_uv += 3 * uv_w;
        target_y += 2 * w;
        target_uv += 3 * uv_w;
      }
      if (iter > 0) {
        // From the second round on, stops when the error is small or has grown since the previous
        // round. By then best_y and best_uv already include this round's correction.
        if (diff_y_sum < diff_y_threshold) break;
        if (diff_y_sum > prev_diff_y_sum) break;
      }
      prev_diff_y_sum = diff_y_sum;
    }
    ConvertWRGBToYUV(best_y_base, best_uv_base, picture);
  }
  WebPSafeFree(best_y_base);
  WebPSafeFree(best_uv_base);
  WebPSafeFree(target_y_base);
  WebPSafeFree(target_uv_base);
  WebPSafeFree(best_rgb_y);
  WebPSafeFree(best_rgb_uv);
  WebPSafeFree(tmp_buffer);
  return ok;
}

//------------------------------------------------------------------------------
// YUVA from RGB(A).

// Byte order of the source rows; kRowsARGB rows are 0xAARRGGBB words.
enum RowOrder { kRowsRGB, kRowsBGR, kRowsARGB };

// Common route to YUV(A) for packed imports and for ARGB pictures. Alpha is scanned first because
// the result sets the colorspace, which must be known before the planes are allocated. a_ptr may
// be null, and the stride is in bytes. Returns 0 on failure.
static int ImportYUVAFromRGBA(const uint8_t* r_ptr, const uint8_t* g_ptr,
                              const uint8_t* b_ptr, const uint8_t* a_ptr,
                              int step, int rgb_stride, RowOrder order,
                              float dithering, int use_iterative_conversion,
                              WebPPicture* const picture) {
  const int width = picture->width;
  const int height = picture->height;
  const int has_alpha = CheckNonOpaque(a_ptr, width, height, step, rgb_stride);

  picture->colorspace = has_alpha ? WEBP_YUV420A : WEBP_YUV420;
  picture->use_argb = 0;
  // The sharp conversion is overkill for tiny pictures.
  if (width < kMinDimensionIterativeConversion ||
      height < kMinDimensionIterativeConversion) {
    use_iterative_conversion = 0;
  }
  if (!WebPPictureAllocYUVA(picture)) return 0;
  WebPInitConvertARGBToYUV();

  if (use_iterative_conversion) {
    // The sharp path ignores dithering, and it does not weight colours by alpha; the alpha plane
    // is simply copied afterwards.
    InitSharpTables();
    if (!PreprocessARGB(r_ptr, g_ptr, b_ptr, step, rgb_stride, picture)) {
      return 0;
    }
    if (has_alpha) {
      WebPExtractAlpha(a_ptr, rgb_stride, width, height, picture->a,
                       picture->a_stride);
    }
    return 1;
  }

  const int uv_width = (width + 1) >> 1;
  // Packed 3-byte rows and ARGB words can take the Y kernels (undithered
  // only).
  int use_dsp = (step == 3 || order == kRowsARGB);
  // One group of four values per chroma sample, refilled for each pair of rows. Rounding uv_width
  // up leaves room for the extra group of an odd width.
  uint16_t* const tmp_rgb = static_cast<uint16_t*>(
      WebPSafeMalloc(4 * static_cast<uint64_t>(uv_width), sizeof(uint16_t)));
  if (tmp_rgb == nullptr) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  uint8_t* dst_y = picture->y;
  uint8_t* dst_u = picture->u;
  uint8_t* dst_v = picture->v;
  uint8_t* dst_a = picture->a;
  VP8Random base_rg;
  VP8Random* rg = nullptr;
  if (dithering > 0.f) {
    VP8InitRandom(&base_rg, dithering);
    rg = &base_rg;
    // The luma kernels take no generator, so dithered luma has to go through ConvertRowToY.
    use_dsp = 0;
  }
  InitGammaTables();

  // The kernels expect the address of the first byte of a pixel: that is b_ptr for ARGB words and
  // BGR rows, and r_ptr for RGB rows.
  auto row_to_y = [&](int offset, uint8_t* dst) {
    if (use_dsp) {
      if (order == kRowsARGB) {
        WebPConvertARGBToY(reinterpret_cast<const uint32_t*>(b_ptr + offset),
                           dst, width);
      } else if (order == kRowsRGB) {
        WebPConvertRGB24ToY(r_ptr + offset, dst, width);
      } else {
        WebPConvertBGR24ToY(b_ptr + offset, dst, width);
      }
    } else {
      ConvertRowToY(r_ptr + offset, g_ptr + offset, b_ptr + offset, step, dst,
                    width, rg);
    }
  };
  auto rows_to_uv = [&]() {
    // As with luma, a generator rules out the kernel. This reads the current dst_u and dst_v by
    // reference, so it must run before they are advanced.
    if (rg == nullptr) {
      WebPConvertRGBA32ToUV(tmp_rgb, dst_u, dst_v, uv_width);
    } else {
      ConvertRowsToUV(tmp_rgb, dst_u, dst_v, uv_width, rg);
    }
  };

  for (int y = 0; y < (height >> 1); ++y) {
    int rows_have_alpha = has_alpha;
    row_to_y(0, dst_y);
    row_to_y(rgb_stride, dst_y + picture->y_stride);
    dst_y += 2 * picture->y_stride;
    if (has_alpha) {
      // WebPExtractAlpha returns nonzero when all the values it copied are 255. Opaque row pairs
      // of a picture with alpha can thus still use the cheaper unweighted averages.
      rows_have_alpha &= !WebPExtractAlpha(a_ptr, rgb_stride, width, 2, dst_a,
                                           picture->a_stride);
      dst_a += 2 * picture->a_stride;
    }
    if (!rows_have_alpha) {
      AccumulateRGB(r_ptr, g_ptr, b_ptr, step, rgb_stride, tmp_rgb, width);
    } else {
      AccumulateRGBA(r_ptr, g_ptr, b_ptr, a_ptr, rgb_stride, tmp_rgb, width);
    }
    rows_to_uv();
    dst_u += picture->uv_stride;
    dst_v += picture->uv_stride;
    r_ptr += 2 * rgb_stride;
    g_ptr += 2 * rgb_stride;
    b_ptr += 2 * rgb_stride;
    // a_ptr may be null when there is no alpha, and it is not read again in that case.
    if (has_alpha) a_ptr += 2 * rgb_stride;
  }
  if (height & 1) {  // a last single row stands for a pair of equal rows
    int row_has_alpha = has_alpha;
    row_to_y(0, dst_y);
    if (row_has_alpha) {
      row_has_alpha &= !WebPExtractAlpha(a_ptr, 0, width, 1, dst_a, 0);
    }
    if (!row_has_alpha) {
      // Stride 0 makes the row its own partner: each pixel counts twice, and the sums keep the
      // scale of a real pair.
      AccumulateRGB(r_ptr, g_ptr, b_ptr, step, 0, tmp_rgb, width);
    } else {
      AccumulateRGBA(r_ptr, g_ptr, b_ptr, a_ptr, 0, tmp_rgb, width);
    }
    rows_to_uv();
  }
  WebPSafeFree(tmp_rgb);
  return 1;
}

// Shared checks for the ARGB conversions. Only the 4:2:0 layout is accepted, and an alpha bit in
// the request has no effect: ImportYUVAFromRGBA chooses between WEBP_YUV420 and WEBP_YUV420A from
// the pixels themselves.
static int PictureARGBToYUVA(WebPPicture* picture, WebPEncCSP colorspace,
                             float dithering, int use_iterative_conversion) {
  if (picture == nullptr) return 0;
  if (picture->argb == nullptr) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_NULL_PARAMETER);
  }
  if ((colorspace & WEBP_CSP_UV_MASK) != WEBP_YUV420) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  }
  // ARGB words in memory are the bytes B, G, R, A.
  const uint8_t* const argb = reinterpret_cast<const uint8_t*>(picture->argb);
  picture->colorspace = WEBP_YUV420;
  // The source rows are read after the YUVA planes have been allocated, so this relies on that
  // allocation leaving picture->argb in place. argb_stride counts pixels, hence the factor 4.
  return ImportYUVAFromRGBA(argb + 2, argb + 1, argb + 0, argb + 3, 4,
                            4 * picture->argb_stride, kRowsARGB, dithering,
                            use_iterative_conversion, picture);
}

int WebPPictureARGBToYUVADithered(WebPPicture* picture, WebPEncCSP colorspace,
                                  float dithering) {
  return PictureARGBToYUVA(picture, colorspace, dithering, 0);
}

int WebPPictureARGBToYUVA(WebPPicture* picture, WebPEncCSP colorspace) {
  return PictureARGBToYUVA(picture, colorspace, 0.f, 0);
}

// Sharp conversion with no dithering. Pictures under 4 pixels in either dimension still get the
// averaging conversion.
int WebPPictureSharpARGBToYUVA(WebPPicture* picture) {
  return PictureARGBToYUVA(picture, WEBP_YUV420, 0.f, 1);
}

int WebPPictureSmartARGBToYUVA(WebPPicture* picture) {
  return WebPPictureSharpARGBToYUVA(picture);
}

//------------------------------------------------------------------------------
// YUVA to ARGB.

int WebPPictureYUVAToARGB(WebPPicture* picture) {
  if (picture == nullptr) return 0;
  if (picture->y == nullptr || picture->u == nullptr || picture->v == nullptr) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_NULL_PARAMETER);
  }
  // A missing alpha plane is an error only if the colorspace says that there is one.
  if ((picture->colorspace & WEBP_CSP_ALPHA_BIT) && picture->a == nullptr) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_NULL_PARAMETER);
  }
  if ((picture->colorspace & WEBP_CSP_UV_MASK) != WEBP_YUV420) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  }
  // The Y, U and V planes are read after this call, so it must leave them in place while it
  // allocates the ARGB buffer.
  if (!WebPPictureAllocARGB(picture)) return 0;
  picture->use_argb = 1;

  const int width = picture->width;
  const int height = picture->height;
  // argb_stride counts pixels while dst is a byte pointer. Widening before the multiplication
  // keeps the product from overflowing an int.
  const ptrdiff_t argb_stride = 4 * static_cast<ptrdiff_t>(picture->argb_stride);
  uint8_t* dst = reinterpret_cast<uint8_t*>(picture->argb);
  const uint8_t* cur_u = picture->u;
  const uint8_t* cur_v = picture->v;
  const uint8_t* cur_y = picture->y;
  // The BGRA byte order is the 0xAARRGGBB word in memory.
  const WebPUpsampleLinePairFunc upsample = WebPGetLinePairConverter(1);

  // First row, with replicated top samples.
  upsample(cur_y, nullptr, cur_u, cur_v, cur_u, cur_v, dst, nullptr, width);
  cur_y += picture->y_stride;
  dst += argb_stride;
  // Each chroma row lies between two luma rows, so after row 0 the rows go in pairs (1, 2), (3,
  // 4), each between two chroma rows. Height 5 ends there; height 6 leaves row 5 to the single-row
  // call below.
  for (int y = 1; y + 1 < height; y += 2) {
    const uint8_t* const top_u = cur_u;
    const uint8_t* const top_v = cur_v;
    cur_u += picture->uv_stride;
    cur_v += picture->uv_stride;
    upsample(cur_y, cur_y + picture->y_stride, top_u, top_v, cur_u, cur_v,
             dst, dst + argb_stride, width);
    cur_y += 2 * picture->y_stride;
    dst += 2 * argb_stride;
  }
  // Last row of an even height, with replicated bottom samples.
  if (height > 1 && !(height & 1)) {
    upsample(cur_y, nullptr, cur_u, cur_v, cur_u, cur_v, dst, nullptr, width);
  }
  // The upsampler is not given the alpha plane and writes whole pixels, so alpha has to be merged
  // after it. Only the top byte of each word is replaced.
  if (picture->colorspace & WEBP_CSP_ALPHA_BIT) {
    for (int y = 0; y < height; ++y) {
      uint32_t* const argb_dst =
          picture->argb + static_cast<ptrdiff_t>(y) * picture->argb_stride;
      const uint8_t* const src =
          picture->a + static_cast<ptrdiff_t>(y) * picture->a_stride;
      for (int x = 0; x < width; ++x) {
        argb_dst[x] = (argb_dst[x] & 0x00ffffffu) |
                      (static_cast<uint32_t>(src[x]) << 24);
      }
    }
  }
  return 1;
}

//------------------------------------------------------------------------------
// Import of packed rows.

static int Import(WebPPicture* const picture, const uint8_t* rgb,
                  int rgb_stride, int step, int swap_rb, int import_alpha) {
  // R, G and B sit at offsets 0, 1, 2, or at 2, 1, 0 with swap_rb. Alpha, when imported, is byte
  // 3.
  const uint8_t* r_ptr = rgb + (swap_rb ? 2 : 0);
  const uint8_t* g_ptr = rgb + 1;
  const uint8_t* b_ptr = rgb + (swap_rb ? 0 : 2);
  const uint8_t* a_ptr = import_alpha ? rgb + 3 : nullptr;
  const int width = picture->width;
  const int height = picture->height;

  // The picture's own use_argb flag selects the destination; the YUV route allocates its planes
  // itself and uses neither dithering nor the sharp conversion.
  if (!picture->use_argb) {
    return ImportYUVAFromRGBA(r_ptr, g_ptr, b_ptr, a_ptr, step, rgb_stride,
                              swap_rb ? kRowsBGR : kRowsRGB, 0.f, 0, picture);
  }
  if (!WebPPictureAlloc(picture)) return 0;
  WebPInitAlphaProcessing();

  uint32_t* dst = picture->argb;
  if (import_alpha) {
    if (swap_rb) {
      // BGRA bytes are already the ARGB words in memory.
      for (int y = 0; y < height; ++y) {
        // Copying goes row by row because either side may have padding, and the strides differ in
        // unit: bytes for rgb_stride, pixels for argb_stride.
        memcpy(dst, rgb, static_cast<size_t>(width) * 4);
        rgb += rgb_stride;
        dst += picture->argb_stride;
      }
    } else {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const int off = step * x;
          dst[x] = (static_cast<uint32_t>(a_ptr[off]) << 24) |
                   (static_cast<uint32_t>(r_ptr[off]) << 16) |
                   (static_cast<uint32_t>(g_ptr[off]) << 8) | b_ptr[off];
        }
        r_ptr += rgb_stride;
        g_ptr += rgb_stride;
        b_ptr += rgb_stride;
        a_ptr += rgb_stride;
        dst += picture->argb_stride;
      }
    }
  } else {
    for (int y = 0; y < height; ++y) {
      // No alpha is passed on here. For RGBX and BGRX sources, a step of 4 skips the unused fourth
      // byte.
      WebPPackRGB(r_ptr, g_ptr, b_ptr, width, step, dst);
      r_ptr += rgb_stride;
      g_ptr += rgb_stride;
      b_ptr += rgb_stride;
      dst += picture->argb_stride;
    }
  }
  return 1;
}

// A null argument returns 0 before the picture is touched. The other imports follow the same
// pattern and differ only in the pixel step, the red/blue swap and the alpha flag.
int WebPPictureImportRGB(WebPPicture* picture, const uint8_t* rgb,
                         int rgb_stride) {
  return (picture != nullptr && rgb != nullptr)
             ? Import(picture, rgb, rgb_stride, 3, 0, 0)
             : 0;
}

int WebPPictureImportBGR(WebPPicture* picture, const uint8_t* bgr,
                         int bgr_stride) {
  return (picture != nullptr && bgr != nullptr)
             ? Import(picture, bgr, bgr_stride, 3, 1, 0)
             : 0;
}

int WebPPictureImportRGBA(WebPPicture* picture, const uint8_t* rgba,
                          int rgba_stride) {
  return (picture != nullptr && rgba != nullptr)
             ? Import(picture, rgba, rgba_stride, 4, 0, 1)
             : 0;
}

int WebPPictureImportBGRA(WebPPicture* picture, const uint8_t* bgra,
                          int bgra_stride) {
  return (picture != nullptr && bgra != nullptr)
             ? Import(picture, bgra, bgra_stride, 4, 1, 1)
             : 0;
}

// The fourth byte is stepped over but never read, so the picture is treated as opaque whatever it
// contains.
int WebPPictureImportRGBX(WebPPicture* picture, const uint8_t* rgbx,
                          int rgbx_stride) {
  return (picture != nullptr && rgbx != nullptr)
             ? Import(picture, rgbx, rgbx_stride, 4, 0, 0)
             : 0;
}

int WebPPictureImportBGRX(WebPPicture* picture, const uint8_t* bgrx,
                          int bgrx_stride) {
  return (picture != nullptr && bgrx != nullptr)
             ? Import(picture, bgrx, bgrx_stride, 4, 1, 0)
             : 0;
}

// Tells whether some pixel is not fully opaque, looking only at the representation that use_argb
// selects. A null picture or a missing buffer gives 0.
int WebPPictureHasTransparency(const WebPPicture* picture) {
  if (picture == nullptr) return 0;
  if (!picture->use_argb) {
    return CheckNonOpaque(picture->a, picture->width, picture->height, 1,
                          picture->a_stride);
  }
  if (picture->argb == nullptr) return 0;
  // Alpha is byte 3 of an ARGB word in memory, so the scan starts there, and the stride is
  // converted from pixels to bytes.
  return CheckNonOpaque(reinterpret_cast<const uint8_t*>(picture->argb) + 3,
                        picture->width, picture->height, 4,
                        4 * picture->argb_stride);
}

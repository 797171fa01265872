/*
 * Supplies the portable kernels of the lossless encoder and installs them in the family's function
 * pointers, after which the CPU-specific initialisers replace the ones they implement. The entropy
 * functions get their logarithms through VP8LFastSLog2, which reads the tables built here for
 * counts below 256 and calls a slow kernel through its pointer for larger ones, so those pointers
 * must be set before large counts are measured. The colour transforms rewrite pixels in place,
 * their collecting counterparts only count what a candidate multiplier would produce, and the
 * predictor kernels write residuals to a second buffer.
 */
#include "src/dsp/lossless_enc.h"

#include <cmath>
#include <cstring>

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"
#include "src/utils/vp8l_format.h"

namespace {

// Built at load time, before any thread can use them.
struct LogTables {
  float log2[LOG_LOOKUP_IDX_MAX];
  float slog2[LOG_LOOKUP_IDX_MAX];
  LogTables() {
    // The logarithm of 0 is not finite. Storing 0 lets empty bins and empty totals add nothing to
    // an entropy sum.
    log2[0] = 0.f;
    slog2[0] = 0.f;
    for (int i = 1; i < LOG_LOOKUP_IDX_MAX; ++i) {
      const double l = std::log2(static_cast<double>(i));
      log2[i] = static_cast<float>(l);
      // Taken from the double logarithm, so the product is rounded to float once instead of
      // inheriting the rounding of log2[i].
      slog2[i] = static_cast<float>(i * l);
    }
  }
};
const LogTables kLogTables;

// Expects v >= 256, since the loop shifts at least once. It halves v until it fits the table and
// adds the shift count back. The r bits shifted out would add about r / ln 2, which 23 / 16
// approximates. For v = 1003, two shifts give 250 with r = 3, the correction is 69 >> 4 = 4, and
// the result is about 9999.7 against an exact 10000.0.
float FastSLog2Slow_C(uint32_t v) {
  if (v < APPROX_LOG_WITH_CORRECTION_MAX) {
    int log_cnt = 0;
    uint32_t y = 1;
    const uint32_t orig_v = v;
    do {
      ++log_cnt;
      v >>= 1;
      y <<= 1;
    } while (v >= LOG_LOOKUP_IDX_MAX);
    // v log2 v = v (log2 (v >> n) + n) plus a small linear correction.
    const int correction = static_cast<int>((23 * (orig_v & (y - 1))) >> 4);
    return static_cast<float>(orig_v * (kLogTables.log2[v] + log_cnt) +
                              correction);
  }
  return static_cast<float>(LOG_2_RECIPROCAL * v * std::log(static_cast<double>(v)));
}

// Same reduction as FastSLog2Slow_C, but for the logarithm alone, so the correction is divided by
// v. For v = 5000, five shifts give 156 and drop 8, so the correction is 184 >> 4 = 11 and adds 11
// / 5000 = 0.0022.
float FastLog2Slow_C(uint32_t v) {
  if (v < APPROX_LOG_WITH_CORRECTION_MAX) {
    int log_cnt = 0;
    uint32_t y = 1;
    const uint32_t orig_v = v;
    do {
      ++log_cnt;
      v >>= 1;
      y <<= 1;
    } while (v >= LOG_LOOKUP_IDX_MAX);
    double log_2 = kLogTables.log2[v] + log_cnt;
    // Below this bound the correction is skipped and the table value plus the shift count is
    // returned as it is.
    if (orig_v >= APPROX_LOG_MAX) {
      const int correction = static_cast<int>((23 * (orig_v & (y - 1))) >> 4);
      log_2 += static_cast<double>(correction) / orig_v;
    }
    return static_cast<float>(log_2);
  }
  return static_cast<float>(LOG_2_RECIPROCAL * std::log(static_cast<double>(v)));
}

// Counts the extra bits spent by a histogram of prefix symbols. Symbols 0 to 3 carry none, then
// each pair of symbols carries one bit more: 4 and 5 weigh 1, 6 and 7 weigh 2, matching
// VP8LPrefixEncodeBits. With length 24 the last term is symbol 23 with weight 10.
double ExtraCost_C(const uint32_t* population, int length) {
  double cost = 0.;
  for (int i = 2; i < length - 2; ++i) cost += (i >> 1) * population[i + 2];
  return cost;
}

double ExtraCostCombined_C(const uint32_t* X, const uint32_t* Y, int length) {
  double cost = 0.;
  for (int i = 2; i < length - 2; ++i) {
    // The merged count and its product with the weight are signed ints, so both have to stay below
    // 2^31.
    const int xy = static_cast<int>(X[i + 2] + Y[i + 2]);
    cost += (i >> 1) * xy;
  }
  return cost;
}

// Closes the run of *val_prev covering [*i_prev, i) and opens a run of val at i. Working per run
// saves a logarithm for each repeated value.
inline void GetEntropyUnrefinedHelper(uint32_t val, int i, uint32_t* val_prev,
                                      int* i_prev, VP8LBitEntropy* bit_entropy,
                                      VP8LStreaks* stats) {
  const int streak = i - *i_prev;
  if (*val_prev != 0) {
    bit_entropy->sum += (*val_prev) * streak;
    bit_entropy->nonzeros += streak;
    // This is the start of the run, which is the index of the entry itself when the run has length
    // 1.
    bit_entropy->nonzero_code = *i_prev;
    bit_entropy->entropy -= VP8LFastSLog2(*val_prev) * streak;
    if (bit_entropy->max_val < *val_prev) bit_entropy->max_val = *val_prev;
  }
  // counts gets one per long run, while streaks gets the number of words in the run, whatever its
  // length.
  stats->counts[*val_prev != 0] += (streak > 3);
  stats->streaks[*val_prev != 0][(streak > 3)] += streak;
  *val_prev = val;
  *i_prev = i;
}

}  // namespace

// Needs length >= 1, as X[0] is read first. For {5, 5, 0, 0, 0, 0, 7} the runs are 2, 4 and 1
// words long, giving sum 17, nonzeros 3, nonzero_code 6, counts {1, 0} and streaks {{0, 4}, {3,
// 0}}.
void VP8LGetEntropyUnrefined_C(const uint32_t X[], int length,
                               VP8LBitEntropy* bit_entropy, VP8LStreaks* stats) {
  int i;
  int i_prev = 0;
  uint32_t x_prev = X[0];
  memset(stats, 0, sizeof(*stats));
  VP8LBitEntropyInit(bit_entropy);
  for (i = 1; i < length; ++i) {
    const uint32_t x = X[i];
    if (x != x_prev) GetEntropyUnrefinedHelper(x, i, &x_prev, &i_prev, bit_entropy, stats);
  }
  // The last run has no change of value to end it, so it is closed here with i == length. The 0
  // passed as the next value is not used afterwards.
  GetEntropyUnrefinedHelper(0, i, &x_prev, &i_prev, bit_entropy, stats);
  // The total is sum * log2(sum) minus the v * log2(v) terms: {4, 4} gives 24 - 8 - 8 = 8 bits.
  bit_entropy->entropy += VP8LFastSLog2(bit_entropy->sum);
}

// Measures the histogram X + Y without storing it; bins are added as they are read.
void VP8LGetCombinedEntropyUnrefined_C(const uint32_t X[], const uint32_t Y[],
                                       int length, VP8LBitEntropy* bit_entropy,
                                       VP8LStreaks* stats) {
  int i = 1;
  int i_prev = 0;
  uint32_t xy_prev = X[0] + Y[0];
  memset(stats, 0, sizeof(*stats));
  VP8LBitEntropyInit(bit_entropy);
  for (i = 1; i < length; ++i) {
    const uint32_t xy = X[i] + Y[i];
    if (xy != xy_prev) GetEntropyUnrefinedHelper(xy, i, &xy_prev, &i_prev, bit_entropy, stats);
  }
  GetEntropyUnrefinedHelper(0, i, &xy_prev, &i_prev, bit_entropy, stats);
  bit_entropy->entropy += VP8LFastSLog2(bit_entropy->sum);
}

namespace {

// Returns the entropy of X plus the entropy of X + Y. A bin that is empty in X contributes to the
// second part alone.
float CombinedShannonEntropy_C(const uint32_t X[256], const uint32_t Y[256]) {
  double retval = 0.;
  uint32_t sumX = 0, sumXY = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t x = X[i];
    if (x != 0) {
      const uint32_t xy = x + Y[i];
      sumX += x;
      retval -= VP8LFastSLog2(x);
      sumXY += xy;
      retval -= VP8LFastSLog2(xy);
    } else if (Y[i] != 0) {
      sumXY += Y[i];
      retval -= VP8LFastSLog2(Y[i]);
    }
  }
  retval += VP8LFastSLog2(sumX) + VP8LFastSLog2(sumXY);
  return static_cast<float>(retval);
}

void AddVector_C(const uint32_t* a, const uint32_t* b, uint32_t* out, int size) {
  for (int i = 0; i < size; ++i) out[i] = a[i] + b[i];
}
void AddVectorEq_C(const uint32_t* a, uint32_t* out, int size) {
  for (int i = 0; i < size; ++i) out[i] += a[i];
}
int VectorMismatch_C(const uint32_t* array1, const uint32_t* array2, int length) {
  int match_len = 0;
  while (match_len < length && array1[match_len] == array2[match_len]) ++match_len;
  return match_len;
}

inline uint8_t TransformColorRed(uint8_t green_to_red, uint32_t argb) {
  const int8_t green = static_cast<int8_t>(argb >> 8);
  // Alpha is still above red here; the final mask drops it. With green_to_red 16 and green 200,
  // read as -56, the delta is -896 >> 5 = -28, so red 240 becomes 268 & 0xff = 12.
  int new_red = static_cast<int>(argb >> 16);
  new_red -= VP8LColorTransformDelta(static_cast<int8_t>(green_to_red), green);
  return static_cast<uint8_t>(new_red & 0xff);
}
inline uint8_t TransformColorBlue(uint8_t green_to_blue, uint8_t red_to_blue,
                                  uint32_t argb) {
  const int8_t green = static_cast<int8_t>(argb >> 8);
  // This is the red from before the transform, so undoing the step requires red to be restored
  // first.
  const int8_t red = static_cast<int8_t>(argb >> 16);
  int new_blue = static_cast<int>(argb & 0xff);
  new_blue -= VP8LColorTransformDelta(static_cast<int8_t>(green_to_blue), green);
  new_blue -= VP8LColorTransformDelta(static_cast<int8_t>(red_to_blue), red);
  return static_cast<uint8_t>(new_blue & 0xff);
}

// Does not read the row above, so its pointer may be null.
void PredictorSub0_C(const uint32_t* in, const uint32_t*, int num_pixels,
                     uint32_t* out) {
  for (int i = 0; i < num_pixels; ++i) out[i] = VP8LSubPixels(in[i], ARGB_BLACK);
}
void PredictorSub1_C(const uint32_t* in, const uint32_t*, int num_pixels,
                     uint32_t* out) {
  // The first pixel reads in[-1], which must be readable.
  for (int i = 0; i < num_pixels; ++i) out[i] = VP8LSubPixels(in[i], in[i - 1]);
}
// Turns a single-pixel predictor into a residual loop. Neighbours come from the source pixels, so
// out must not overlap in: a residual stored at x would become the left neighbour of x + 1.
template <VP8LPredictorFunc kPredictor>
void PredictorSub_C(const uint32_t* in, const uint32_t* upper, int num_pixels,
                    uint32_t* out) {
  for (int x = 0; x < num_pixels; ++x) {
    const uint32_t pred = kPredictor(&in[x - 1], upper + x);
    out[x] = VP8LSubPixels(in[x], pred);
  }
}

}  // namespace

const float* const kLog2Table = kLogTables.log2;
const float* const kSLog2Table = kLogTables.slog2;

void VP8LBitEntropyInit(VP8LBitEntropy* entropy) {
  entropy->entropy = 0.;
  entropy->sum = 0;
  entropy->nonzeros = 0;
  entropy->max_val = 0;
  // Remains in place when the population has no non-zero entry.
  entropy->nonzero_code = VP8L_NON_TRIVIAL_SYM;
}

void VP8LBitsEntropyUnrefined(const uint32_t* array, int n,
                              VP8LBitEntropy* entropy) {
  VP8LBitEntropyInit(entropy);
  for (int i = 0; i < n; ++i) {
    if (array[i] != 0) {
      entropy->sum += array[i];
      entropy->nonzero_code = i;
      ++entropy->nonzeros;
      entropy->entropy -= VP8LFastSLog2(array[i]);
      if (entropy->max_val < array[i]) entropy->max_val = array[i];
    }
  }
  entropy->entropy += VP8LFastSLog2(entropy->sum);
}

void VP8LSubtractGreenFromBlueAndRed_C(uint32_t* argb_data, int num_pixels) {
  for (int i = 0; i < num_pixels; ++i) {
    const int argb = static_cast<int>(argb_data[i]);
    const int green = (argb >> 8) & 0xff;
    // The difference wraps modulo 256: red 10 with green 200 gives 66.
    const uint32_t new_r = (((argb >> 16) & 0xff) - green) & 0xff;
    const uint32_t new_b = (((argb >> 0) & 0xff) - green) & 0xff;
    argb_data[i] = (static_cast<uint32_t>(argb) & 0xff00ff00u) | (new_r << 16) | new_b;
  }
}

void VP8LTransformColor_C(const VP8LMultipliers* m, uint32_t* data,
                          int num_pixels) {
  for (int i = 0; i < num_pixels; ++i) {
    const uint32_t argb = data[i];
    const uint32_t new_red = TransformColorRed(m->green_to_red_, argb);
    const uint32_t new_blue =
        TransformColorBlue(m->green_to_blue_, m->red_to_blue_, argb);
    data[i] = (argb & 0xff00ff00u) | (new_red << 16) | new_blue;
  }
}

// Adds to histo without clearing it, so tiles can accumulate. It needs 256 entries, and stride
// counts pixels.
void VP8LCollectColorRedTransforms_C(const uint32_t* argb, int stride,
                                     int tile_width, int tile_height,
                                     int green_to_red, uint32_t histo[]) {
  while (tile_height-- > 0) {
    for (int x = 0; x < tile_width; ++x) {
      ++histo[TransformColorRed(static_cast<uint8_t>(green_to_red), argb[x])];
    }
    argb += stride;
  }
}

void VP8LCollectColorBlueTransforms_C(const uint32_t* argb, int stride,
                                      int tile_width, int tile_height,
                                      int green_to_blue, int red_to_blue,
                                      uint32_t histo[]) {
  while (tile_height-- > 0) {
    for (int x = 0; x < tile_width; ++x) {
      ++histo[TransformColorBlue(static_cast<uint8_t>(green_to_blue),
                                 static_cast<uint8_t>(red_to_blue), argb[x])];
    }
    argb += stride;
  }
}

// Indices share the green byte of a word, lowest bits first, and must already fit in bit_depth
// bits because they are not masked. With xbits 2, the indices 1, 2, 3, 0 give 0x100 | 0x800 |
// 0x3000, so the word is 0xff003900.
void VP8LBundleColorMap_C(const uint8_t* row, int width, int xbits,
                          uint32_t* dst) {
  if (xbits > 0) {
    const int bit_depth = 1 << (3 - xbits);
    const int mask = (1 << xbits) - 1;
    uint32_t code = 0xff000000u;
    for (int x = 0; x < width; ++x) {
      const int xsub = x & mask;
      if (xsub == 0) code = 0xff000000u;
      code |= static_cast<uint32_t>(row[x]) << (8 + bit_depth * xsub);
      // Stored after each index, so a last group that is not full is written as well.
      dst[x >> xbits] = code;
    }
  } else {
    for (int x = 0; x < width; ++x) dst[x] = 0xff000000u | (row[x] << 8);
  }
}

// Indexed by mode. Entries 14 and 15 repeat mode 0, so each 4-bit mode has a callable function.
VP8LPredictorAddSubFunc const VP8LPredictorsSub_C[16] = {
    PredictorSub0_C,
    PredictorSub1_C,
    PredictorSub_C<VP8LPredictor2_C>,
    PredictorSub_C<VP8LPredictor3_C>,
    PredictorSub_C<VP8LPredictor4_C>,
    PredictorSub_C<VP8LPredictor5_C>,
    PredictorSub_C<VP8LPredictor6_C>,
    PredictorSub_C<VP8LPredictor7_C>,
    PredictorSub_C<VP8LPredictor8_C>,
    PredictorSub_C<VP8LPredictor9_C>,
    PredictorSub_C<VP8LPredictor10_C>,
    PredictorSub_C<VP8LPredictor11_C>,
    PredictorSub_C<VP8LPredictor12_C>,
    PredictorSub_C<VP8LPredictor13_C>,
    PredictorSub0_C,
    PredictorSub0_C};

// The family's table and its portable members.
#define VP8L_ENC_DSP_FAMILY(ENTRY, ARRAY)                                    \
  ENTRY(VP8LFastLog2Slow, FastLog2Slow_C)                                    \
  ENTRY(VP8LFastSLog2Slow, FastSLog2Slow_C)                                  \
  ENTRY(VP8LSubtractGreenFromBlueAndRed, VP8LSubtractGreenFromBlueAndRed_C)  \
  ENTRY(VP8LTransformColor, VP8LTransformColor_C)                            \
  ENTRY(VP8LCollectColorBlueTransforms, VP8LCollectColorBlueTransforms_C)    \
  ENTRY(VP8LCollectColorRedTransforms, VP8LCollectColorRedTransforms_C)      \
  ENTRY(VP8LBundleColorMap, VP8LBundleColorMap_C)                            \
  ARRAY(VP8LPredictorsSub, VP8LPredictorsSub_C)                              \
  ENTRY(VP8LGetEntropyUnrefined, VP8LGetEntropyUnrefined_C)                  \
  ENTRY(VP8LGetCombinedEntropyUnrefined, VP8LGetCombinedEntropyUnrefined_C)  \
  ENTRY(VP8LExtraCost, ExtraCost_C)                                          \
  ENTRY(VP8LExtraCostCombined, ExtraCostCombined_C)                          \
  ENTRY(VP8LCombinedShannonEntropy, CombinedShannonEntropy_C)                \
  ENTRY(VP8LAddVector, AddVector_C)                                          \
  ENTRY(VP8LAddVectorEq, AddVectorEq_C)                                      \
  ENTRY(VP8LVectorMismatch, VectorMismatch_C)

WEBP_KERNEL_TABLES(VP8L_ENC_DSP_FAMILY)
WEBP_KERNEL_REGISTRY(VP8LEncDspInit, VP8L_ENC_DSP_FAMILY)

WEBP_DSP_INIT_FUNC(VP8LEncDspInit) {
  VP8LDspInit();
  WEBP_KERNEL_FILL_PORTABLE(VP8L_ENC_DSP_FAMILY)
  if (WebPUseSSE2()) VP8LEncDspInitSSE2();
  // Comes last, so it prevails for a kernel that both initialisers set.
  if (WebPUseSSE41()) VP8LEncDspInitSSE41();
}

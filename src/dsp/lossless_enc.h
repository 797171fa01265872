// Lossless encoder kernels (family VP8LEncDspInit): forward transforms,
// palette bundling, residuals, fast logarithms, entropy estimates and
// histogram vector operations.
#ifndef VOR_DSP_LOSSLESS_ENC_H_
#define VOR_DSP_LOSSLESS_ENC_H_

#include <cstdint>

#include "src/dsp/lossless.h"

#define LOG_LOOKUP_IDX_MAX 256
#define APPROX_LOG_WITH_CORRECTION_MAX 65536
#define APPROX_LOG_MAX 4096
#define LOG_2_RECIPROCAL 1.44269504088896338700465094007086
#define VP8L_NON_TRIVIAL_SYM 0xffffffffu

// log2(v) and v * log2(v) for v < 256, single precision (entry 0 is 0).
extern const float* const kLog2Table;
extern const float* const kSLog2Table;

typedef float (*VP8LFastLog2SlowFunc)(uint32_t v);
extern VP8LFastLog2SlowFunc VP8LFastLog2Slow;
extern VP8LFastLog2SlowFunc VP8LFastSLog2Slow;

static inline float VP8LFastLog2(uint32_t v) {
  return (v < LOG_LOOKUP_IDX_MAX) ? kLog2Table[v] : VP8LFastLog2Slow(v);
}
// v * log2(v).
static inline float VP8LFastSLog2(uint32_t v) {
  return (v < LOG_LOOKUP_IDX_MAX) ? kSLog2Table[v] : VP8LFastSLog2Slow(v);
}

// Forward transforms.
typedef void (*VP8LProcessEncBlueAndRedFunc)(uint32_t* dst, int num_pixels);
extern VP8LProcessEncBlueAndRedFunc VP8LSubtractGreenFromBlueAndRed;
typedef void (*VP8LTransformColorFunc)(const VP8LMultipliers* m, uint32_t* dst,
                                       int num_pixels);
extern VP8LTransformColorFunc VP8LTransformColor;
typedef void (*VP8LCollectColorBlueTransformsFunc)(
    const uint32_t* argb, int stride, int tile_width, int tile_height,
    int green_to_blue, int red_to_blue, uint32_t histo[]);
extern VP8LCollectColorBlueTransformsFunc VP8LCollectColorBlueTransforms;
typedef void (*VP8LCollectColorRedTransformsFunc)(
    const uint32_t* argb, int stride, int tile_width, int tile_height,
    int green_to_red, uint32_t histo[]);
extern VP8LCollectColorRedTransformsFunc VP8LCollectColorRedTransforms;

// Packs a row of palette indices 2^xbits to a word (see the format).
typedef void (*VP8LBundleColorMapFunc)(const uint8_t* row, int width,
                                       int xbits, uint32_t* dst);
extern VP8LBundleColorMapFunc VP8LBundleColorMap;

// Residuals of a run of pixels with one mode: out[x] = in[x] - prediction,
// the left neighbour of in[0] being in[-1] and `upper` the row above `in`.
extern VP8LPredictorAddSubFunc VP8LPredictorsSub[16];

// Entropy estimates.
struct VP8LBitEntropy {
  double entropy;         // entropy, not refined
  uint32_t sum;           // sum of the population
  int nonzeros;           // number of non-zero entries
  uint32_t max_val;       // largest entry
  uint32_t nonzero_code;  // index of the last non-zero entry
};
struct VP8LStreaks {
  int counts[2];      // [zero / non-zero] runs of at least 4
  int streaks[2][2];  // [zero / non-zero][shorter than 4 / at least 4]
};

void VP8LBitEntropyInit(VP8LBitEntropy* entropy);
// Plain bit entropy of `array` (no streaks).
void VP8LBitsEntropyUnrefined(const uint32_t* array, int n,
                              VP8LBitEntropy* entropy);

typedef void (*VP8LGetEntropyUnrefinedFunc)(const uint32_t X[], int length,
                                            VP8LBitEntropy* bit_entropy,
                                            VP8LStreaks* stats);
extern VP8LGetEntropyUnrefinedFunc VP8LGetEntropyUnrefined;
typedef void (*VP8LGetCombinedEntropyUnrefinedFunc)(
    const uint32_t X[], const uint32_t Y[], int length,
    VP8LBitEntropy* bit_entropy, VP8LStreaks* stats);
extern VP8LGetCombinedEntropyUnrefinedFunc VP8LGetCombinedEntropyUnrefined;

typedef double (*VP8LCostFunc)(const uint32_t* population, int length);
typedef double (*VP8LCostCombinedFunc)(const uint32_t* X, const uint32_t* Y,
                                       int length);
extern VP8LCostFunc VP8LExtraCost;
extern VP8LCostCombinedFunc VP8LExtraCostCombined;

typedef float (*VP8LCombinedShannonEntropyFunc)(const uint32_t X[256],
                                                const uint32_t Y[256]);
extern VP8LCombinedShannonEntropyFunc VP8LCombinedShannonEntropy;

// Histogram vectors.
typedef void (*VP8LAddVectorFunc)(const uint32_t* a, const uint32_t* b,
                                  uint32_t* out, int size);
extern VP8LAddVectorFunc VP8LAddVector;
typedef void (*VP8LAddVectorEqFunc)(const uint32_t* a, uint32_t* out, int size);
extern VP8LAddVectorEqFunc VP8LAddVectorEq;

// Number of equal leading words of the two arrays, at most `length`.
typedef int (*VP8LVectorMismatchFunc)(const uint32_t* array1,
                                      const uint32_t* array2, int length);
extern VP8LVectorMismatchFunc VP8LVectorMismatch;

// Portable members, used by SIMD members for their tails.
void VP8LSubtractGreenFromBlueAndRed_C(uint32_t* argb_data, int num_pixels);
void VP8LTransformColor_C(const VP8LMultipliers* m, uint32_t* data,
                          int num_pixels);
void VP8LCollectColorRedTransforms_C(const uint32_t* argb, int stride,
                                     int tile_width, int tile_height,
                                     int green_to_red, uint32_t histo[]);
void VP8LCollectColorBlueTransforms_C(const uint32_t* argb, int stride,
                                      int tile_width, int tile_height,
                                      int green_to_blue, int red_to_blue,
                                      uint32_t histo[]);
void VP8LBundleColorMap_C(const uint8_t* row, int width, int xbits,
                          uint32_t* dst);
extern VP8LPredictorAddSubFunc const VP8LPredictorsSub_C[16];
void VP8LGetEntropyUnrefined_C(const uint32_t X[], int length,
                               VP8LBitEntropy* bit_entropy, VP8LStreaks* stats);
void VP8LGetCombinedEntropyUnrefined_C(const uint32_t X[], const uint32_t Y[],
                                       int length, VP8LBitEntropy* bit_entropy,
                                       VP8LStreaks* stats);

void VP8LEncDspInit(void);
void VP8LEncDspInitSSE2(void);
void VP8LEncDspInitSSE41(void);

#endif  // VOR_DSP_LOSSLESS_ENC_H_

// Kernels of the lossy encoder: forward and inverse transforms, quantisers,
// distortion measures, coefficient histograms and the intra predictions
// (family VP8EncDspInit), and the residual-cost kernels (family
// VP8EncDspCostInit). Portable members are the reference; SIMD members give
// identical results.
#ifndef VOR_DSP_ENC_H_
#define VOR_DSP_ENC_H_

#include <cstdint>

#include "src/dsp/dec.h"  // VP8_BPS

// Layout of the encoder's work blocks (row stride VP8_BPS): luma at column
// 0 (16x16), U at column 16 and V at column 24 (8x8 each).
#define YUV_SIZE_ENC (VP8_BPS * 16)
#define PRED_SIZE_ENC (VP8_BPS * 56)  // all candidate predictions
#define Y_OFF_ENC 0
#define U_OFF_ENC 16
#define V_OFF_ENC 24

// Where each candidate prediction lies in the prediction area.
extern const int VP8I16ModeOffsets[4];
extern const int VP8UVModeOffsets[4];
extern const int VP8I4ModeOffsets[10];
// Offset of each 4x4 block in a work block: the 16 luma sub-blocks from the
// luma origin, then the 4 U and 4 V blocks from the U origin.
extern const uint16_t VP8Scan[16 + 4 + 4];

// Quantisation matrix of one coefficient class, natural order.
struct VP8Matrix {
  uint16_t q_[16];        // quantiser steps
  uint16_t iq_[16];       // reciprocals, fixed point (2^17 / q)
  uint32_t bias_[16];     // rounding bias
  uint32_t zthresh_[16];  // largest magnitude quantised to 0
  uint16_t sharpen_[16];  // added to the magnitude first (luma only)
};

#define QFIX 17
#define MAX_LEVEL 2047

// Histogram of transform coefficients of a region.
struct VP8Histogram {
  int max_value;
  int last_non_zero;
};
#define MAX_COEFF_THRESH 31  // bins of coefficient magnitudes >> 3

void VP8SetHistogramData(const int distribution[MAX_COEFF_THRESH + 1],
                         VP8Histogram* const histo);

// Transforms of 4x4 blocks: src - ref to coefficients (VP8FTransform2 does
// two blocks side by side), and coefficients added to ref into dst.
typedef void (*VP8FTransformFunc)(const uint8_t* src, const uint8_t* ref,
                                  int16_t* out);
typedef void (*VP8FTransformWHTFunc)(const int16_t* in, int16_t* out);
typedef void (*VP8ITransformFunc)(const uint8_t* ref, const int16_t* in,
                                  uint8_t* dst, int do_two);
extern VP8FTransformFunc VP8FTransform;
extern VP8FTransformFunc VP8FTransform2;
extern VP8FTransformWHTFunc VP8FTransformWHT;
extern VP8ITransformFunc VP8ITransform;

// Quantise in place (in[] becomes the dequantised values) and write levels
// in zig-zag order; return whether any level is non-zero.
typedef int (*VP8QuantizeBlockFunc)(int16_t in[16], int16_t out[16],
                                    const VP8Matrix* const mtx);
// Two adjacent blocks; the two flags in bits 0 and 1.
typedef int (*VP8Quantize2BlocksFunc)(int16_t in[32], int16_t out[32],
                                      const VP8Matrix* const mtx);
extern VP8QuantizeBlockFunc VP8EncQuantizeBlock;
extern VP8Quantize2BlocksFunc VP8EncQuantize2Blocks;
extern VP8QuantizeBlockFunc VP8EncQuantizeBlockWHT;

// Sums of squared differences.
typedef int (*VP8MetricFunc)(const uint8_t* pix, const uint8_t* ref);
extern VP8MetricFunc VP8SSE16x16;
extern VP8MetricFunc VP8SSE16x8;
extern VP8MetricFunc VP8SSE8x8;
extern VP8MetricFunc VP8SSE4x4;
// Weighted difference of the Hadamard transforms (texture distortion).
typedef int (*VP8WMetricFunc)(const uint8_t* pix, const uint8_t* ref,
                              const uint16_t* const weights);
extern VP8WMetricFunc VP8TDisto4x4;
extern VP8WMetricFunc VP8TDisto16x16;

// Adds the coefficient histogram of blocks start_block..end_block-1.
typedef void (*VP8CHisto)(const uint8_t* ref, const uint8_t* pred,
                          int start_block, int end_block,
                          VP8Histogram* const histo);
extern VP8CHisto VP8CollectHistogram;
// Means of the four 4x4 blocks of a 16x4 band.
typedef void (*VP8MeanMetric)(const uint8_t* ref, uint32_t dc[4]);
extern VP8MeanMetric VP8Mean16x4;

// Candidate predictions into the prediction area. left and top may be null
// (picture border); left[-1] is the top-left corner.
typedef void (*VP8IntraPreds)(uint8_t* dst, const uint8_t* left,
                              const uint8_t* top);
// Chroma: left holds U at [0..7] and V at [16..23] (corners at [-1] and
// [15]); top holds U then V (8 each).
extern VP8IntraPreds VP8EncPredLuma16;
extern VP8IntraPreds VP8EncPredChroma8;
// 4x4: top points at the sub-block's 13-sample boundary (top[-5..-2] the
// left column bottom-up, top[-1] the corner, top[0..7] the row above).
typedef void (*VP8Intra4Preds)(uint8_t* dst, const uint8_t* top);
extern VP8Intra4Preds VP8EncPredLuma4;

typedef void (*VP8BlockCopy)(const uint8_t* src, uint8_t* dst);
extern VP8BlockCopy VP8Copy4x4;
extern VP8BlockCopy VP8Copy16x8;

void VP8EncDspInit(void);
void VP8EncDspInitSSE2(void);   // called by VP8EncDspInit
void VP8EncDspInitSSE41(void);

//------------------------------------------------------------------------------
// Residual costs.

typedef uint32_t proba_t;  // 1-count in the low 16 bits, total in the high
#define MAX_VARIABLE_LEVEL 67
typedef uint8_t ProbaArray[3][11];   // [context][node]
typedef proba_t StatsArray[3][11];
typedef uint16_t CostArray[3][MAX_VARIABLE_LEVEL + 1];  // [context][level]
typedef const uint16_t* (*CostArrayPtr)[3];  // [position][context] -> row
typedef const uint16_t* CostArrayMap[16][3];

// One block being costed or coded.
struct VP8Residual {
  int first;               // first coefficient position
  int last;                // last non-zero position, -1 when none
  const int16_t* coeffs;   // levels, zig-zag order
  int coeff_type;
  ProbaArray* prob;        // [band]
  StatsArray* stats;       // [band]
  CostArrayPtr costs;      // [position]
};

// Cost in 1/256 bit of coding a 0 with probability p / 256.
extern const uint16_t VP8EntropyCost[256];
static inline int VP8BitCost(int bit, uint8_t proba) {
  return !bit ? VP8EntropyCost[proba] : VP8EntropyCost[255 - proba];
}
// Nodes 2..10 visited coding level v (1..67) at [v - 1][0] and their bits
// at [v - 1][1] (node 2 in bit 0).
extern uint16_t VP8LevelCodes[MAX_VARIABLE_LEVEL][2];
// Cost not depending on adaptive probabilities: sign and extra bits.
extern uint16_t VP8LevelFixedCosts[MAX_LEVEL + 1];

typedef void (*VP8SetResidualCoeffsFunc)(const int16_t* const coeffs,
                                         VP8Residual* const res);
typedef int (*VP8GetResidualCostFunc)(int ctx0, const VP8Residual* const res);
extern VP8SetResidualCoeffsFunc VP8SetResidualCoeffs;
extern VP8GetResidualCostFunc VP8GetResidualCost;

void VP8EncDspCostInit(void);
void VP8EncDspCostInitSSE2(void);  // called by VP8EncDspCostInit

#endif  // VOR_DSP_ENC_H_

// Portable kernels of the lossy encoder (the reference for the SIMD ones).
#include "src/dsp/enc.h"

#include <cstdlib>
#include <cstring>

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"
#include "src/utils/vp8_tables.h"

// Supplies the pixel work of encoding: the candidate intra predictions, the forward transform of
// source minus prediction, quantisation, reconstruction and the distortion measures for comparing
// results. Blocks sit in work areas with the decoder's 32-byte rows, since reconstruction and
// prediction run the decoder's own kernels and must give what a decoder will see. VP8EncDspInit
// therefore sets up the decoder family before filling its own pointers, and it must run before
// those pointers are used. Several kernels call others through the pointers, so an installed SIMD
// member serves them too.
#define BPS VP8_BPS

// Places all candidates in one 32-column area: the 16x16 ones as a 2x2 grid in rows 0 to 31,
// chroma pairs (U left, V 8 columns right) in rows 32 to 47, and ten 4x4 blocks from row 48, eight
// in the first strip and two in the next. The area thus needs 56 rows.
const int VP8I16ModeOffsets[4] = {0, 16, BPS * 16, BPS * 16 + 16};
const int VP8UVModeOffsets[4] = {BPS * 32, BPS * 32 + 16, BPS * 40,
                                 BPS * 40 + 16};
const int VP8I4ModeOffsets[10] = {BPS * 48,      BPS * 48 + 4,  BPS * 48 + 8,
                                  BPS * 48 + 12, BPS * 48 + 16, BPS * 48 + 20,
                                  BPS * 48 + 24, BPS * 48 + 28, BPS * 52,
                                  BPS * 52 + 4};
// Pixel offset of each 4x4 block. Entries 0 to 15 are luma in raster order; 16 to 23 count from
// the U origin, so a caller using them must pass chroma pointers.
const uint16_t VP8Scan[16 + 4 + 4] = {
    0 + 0 * BPS,  4 + 0 * BPS,  8 + 0 * BPS,  12 + 0 * BPS,
    0 + 4 * BPS,  4 + 4 * BPS,  8 + 4 * BPS,  12 + 4 * BPS,
    0 + 8 * BPS,  4 + 8 * BPS,  8 + 8 * BPS,  12 + 8 * BPS,
    0 + 12 * BPS, 4 + 12 * BPS, 8 + 12 * BPS, 12 + 12 * BPS,
    // U then V, from the U origin.
    0 + 0 * BPS,  4 + 0 * BPS,  0 + 4 * BPS,  4 + 4 * BPS,
    8 + 0 * BPS,  12 + 0 * BPS, 8 + 4 * BPS,  12 + 4 * BPS,
};

void VP8SetHistogramData(const int distribution[MAX_COEFF_THRESH + 1],
                         VP8Histogram* const histo) {
  // max_value is the count in the fullest bin, not the largest coefficient. last_non_zero is the
  // highest occupied bin and keeps its starting value 1 only if all bins are empty.
  int max_value = 0, last_non_zero = 1;
  for (int k = 0; k <= MAX_COEFF_THRESH; ++k) {
    const int value = distribution[k];
    if (value > 0) {
      if (value > max_value) max_value = value;
      last_non_zero = k;
    }
  }
  histo->max_value = max_value;
  histo->last_non_zero = last_non_zero;
}

//------------------------------------------------------------------------------
// Transforms

static void FTransform_C(const uint8_t* src, const uint8_t* ref, int16_t* out) {
  // Rows first, then columns, on the difference source minus prediction. A flat difference of 4
  // gives tmp[0] = 16 * 8 = 128 in each row and out[0] = (512 + 7) >> 4 = 32, which the inverse
  // turns back into (32 + 4) >> 3 = 4.
  int tmp[16];
  for (int i = 0; i < 4; ++i, src += BPS, ref += BPS) {
    const int d0 = src[0] - ref[0];
    const int d1 = src[1] - ref[1];
    const int d2 = src[2] - ref[2];
    const int d3 = src[3] - ref[3];
    const int a0 = d0 + d3;
    const int a1 = d1 + d2;
    const int a2 = d1 - d2;
    const int a3 = d0 - d3;
    tmp[0 + i * 4] = (a0 + a1) * 8;
    tmp[1 + i * 4] = (a2 * 2217 + a3 * 5352 + 1812) >> 9;
    tmp[2 + i * 4] = (a0 - a1) * 8;
    tmp[3 + i * 4] = (a3 * 2217 - a2 * 5352 + 937) >> 9;
  }
  for (int i = 0; i < 4; ++i) {
    const int a0 = tmp[0 + i] + tmp[12 + i];
    const int a1 = tmp[4 + i] + tmp[8 + i];
    const int a2 = tmp[4 + i] - tmp[8 + i];
    const int a3 = tmp[0 + i] - tmp[12 + i];
    out[0 + i] = static_cast<int16_t>((a0 + a1 + 7) >> 4);
    // The extra 1 for a non-zero a3 is part of the expected output: a3 = 1 with a2 = 0 gives (5352
    // + 12000) >> 16 = 0, then 1. Another member of the family has to reproduce it to match.
    out[4 + i] = static_cast<int16_t>(((a2 * 2217 + a3 * 5352 + 12000) >> 16) +
                                      (a3 != 0));
    out[8 + i] = static_cast<int16_t>((a0 - a1 + 7) >> 4);
    out[12 + i] = static_cast<int16_t>((a3 * 2217 - a2 * 5352 + 51000) >> 16);
  }
}

static void FTransform2_C(const uint8_t* src, const uint8_t* ref, int16_t* out) {
  // Handles two horizontally adjacent blocks and stores their coefficients 16 apart, the layout
  // that VP8ITransform reads when do_two is set.
  VP8FTransform(src, ref, out);
  VP8FTransform(src + 4, ref + 4, out + 16);
}

static void FTransformWHT_C(const int16_t* in, int16_t* out) {
  // `in` holds the 16 blocks' coefficients, 16 apart; their DCs are used.
  int32_t tmp[16];
  // Each pass takes the DCs of one row of four blocks, so `in` must span 256 coefficients.
  for (int i = 0; i < 4; ++i, in += 64) {
    const int a0 = (in[0 * 16] + in[2 * 16]);
    const int a1 = (in[1 * 16] + in[3 * 16]);
    const int a2 = (in[1 * 16] - in[3 * 16]);
    const int a3 = (in[0 * 16] - in[2 * 16]);
    tmp[0 + i * 4] = a0 + a1;
    tmp[1 + i * 4] = a3 + a2;
    tmp[2 + i * 4] = a3 - a2;
    tmp[3 + i * 4] = a0 - a1;
  }
  for (int i = 0; i < 4; ++i) {
    const int32_t a0 = (tmp[0 + i] + tmp[8 + i]);
    const int32_t a1 = (tmp[4 + i] + tmp[12 + i]);
    const int32_t a2 = (tmp[4 + i] - tmp[12 + i]);
    const int32_t a3 = (tmp[0 + i] - tmp[8 + i]);
    // Halving keeps the scale matched to the decoder's inverse: sixteen DCs of 8 sum to 128, are
    // stored as 64, and come back as (64 + 3) >> 3 = 8.
    out[0 + i] = static_cast<int16_t>((a0 + a1) >> 1);
    out[4 + i] = static_cast<int16_t>((a3 + a2) >> 1);
    out[8 + i] = static_cast<int16_t>((a3 - a2) >> 1);
    out[12 + i] = static_cast<int16_t>((a0 - a1) >> 1);
  }
}

// The decoder's inverse transform, applied onto a copy of the prediction.
static void ITransform_C(const uint8_t* ref, const int16_t* in, uint8_t* dst,
                         int do_two) {
  // The decoder kernel adds to whatever dst holds, so the prediction has to be there first, 8
  // columns wide when two blocks are rebuilt.
  const int width = do_two ? 8 : 4;
  for (int y = 0; y < 4; ++y) memcpy(dst + y * BPS, ref + y * BPS, width);
  VP8Transform(in, dst, do_two);
}

//------------------------------------------------------------------------------
// Quantisation

static int QuantizeBlock_C(int16_t in[16], int16_t out[16],
                           const VP8Matrix* const mtx) {
  // Reads `in` in natural order through the zigzag and writes levels to `out` in scan order. The
  // arrays must not overlap, because out[n] is stored while in[n] may still be waiting to be read.
  int last = -1;
  for (int n = 0; n < 16; ++n) {
    const int j = kZigzag[n];
    const int sign = (in[j] < 0);
    const uint32_t coeff = (sign ? -in[j] : in[j]) + mtx->sharpen_[j];
    // Magnitudes at or below the per-position threshold, after sharpening, are zeroed without the
    // multiplication.
    if (coeff > mtx->zthresh_[j]) {
      const uint32_t Q = mtx->q_[j];
      const uint32_t iQ = mtx->iq_[j];
      const uint32_t B = mtx->bias_[j];
      int level = static_cast<int>((coeff * iQ + B) >> QFIX);
      if (level > MAX_LEVEL) level = MAX_LEVEL;
      if (sign) level = -level;
      // `in` is overwritten with the dequantised value, ready for the inverse transform: level -3
      // with q = 10 leaves -30. Clamping comes before this, so reconstruction uses the very level
      // stored in out.
      in[j] = static_cast<int16_t>(level * static_cast<int>(Q));
      out[n] = static_cast<int16_t>(level);
      // The level can still be 0 after passing the threshold, so it is tested again before the
      // block counts as non-zero.
      if (level) last = n;
    } else {
      out[n] = 0;
      in[j] = 0;
    }
  }
  return (last >= 0);
}

static int Quantize2Blocks_C(int16_t in[32], int16_t out[32],
                             const VP8Matrix* const mtx) {
  // Bit 0 reports the first block and bit 1 the second; a result of 2 means only the second has
  // non-zero levels.
  int nz = VP8EncQuantizeBlock(in + 0 * 16, out + 0 * 16, mtx) << 0;
  nz |= VP8EncQuantizeBlock(in + 1 * 16, out + 1 * 16, mtx) << 1;
  return nz;
}

//------------------------------------------------------------------------------
// Distortion

static inline int GetSSE(const uint8_t* a, const uint8_t* b, int w, int h) {
  // The largest case, 256 pixels each differing by 255, sums to 16646400, well inside an int.
  int count = 0;
  for (int y = 0; y < h; ++y, a += BPS, b += BPS) {
    for (int x = 0; x < w; ++x) {
      const int diff = static_cast<int>(a[x]) - b[x];
      count += diff * diff;
    }
  }
  return count;
}
static int SSE16x16_C(const uint8_t* a, const uint8_t* b) { return GetSSE(a, b, 16, 16); }
static int SSE16x8_C(const uint8_t* a, const uint8_t* b) { return GetSSE(a, b, 16, 8); }
static int SSE8x8_C(const uint8_t* a, const uint8_t* b) { return GetSSE(a, b, 8, 8); }
static int SSE4x4_C(const uint8_t* a, const uint8_t* b) { return GetSSE(a, b, 4, 4); }

// Weighted sum of the absolute Hadamard coefficients of a 4x4 block.
static int TTransform(const uint8_t* in, const uint16_t* w) {
  int sum = 0;
  int tmp[16];
  for (int i = 0; i < 4; ++i, in += BPS) {
    const int a0 = in[0] + in[2];
    const int a1 = in[1] + in[3];
    const int a2 = in[1] - in[3];
    const int a3 = in[0] - in[2];
    tmp[0 + i * 4] = a0 + a1;
    tmp[1 + i * 4] = a3 + a2;
    tmp[2 + i * 4] = a3 - a2;
    tmp[3 + i * 4] = a0 - a1;
  }
  // The second pass runs down column i while w advances by one, so w[0], w[4], w[8] and w[12] are
  // that column's weights in a row-major 4x4 table.
  for (int i = 0; i < 4; ++i, ++w) {
    const int a0 = tmp[0 + i] + tmp[8 + i];
    const int a1 = tmp[4 + i] + tmp[12 + i];
    const int a2 = tmp[4 + i] - tmp[12 + i];
    const int a3 = tmp[0 + i] - tmp[8 + i];
    const int b0 = a0 + a1;
    const int b1 = a3 + a2;
    const int b2 = a3 - a2;
    const int b3 = a0 - a1;
    sum += w[0] * abs(b0);
    sum += w[4] * abs(b1);
    sum += w[8] * abs(b2);
    sum += w[12] * abs(b3);
  }
  return sum;
}

static int Disto4x4_C(const uint8_t* const a, const uint8_t* const b,
                      const uint16_t* const w) {
  const int sum1 = TTransform(a, w);
  const int sum2 = TTransform(b, w);
  // Compares total weighted activity, not coefficient by coefficient, so blocks of similar texture
  // score low even if their pixels differ. Flat blocks of 100 and 110 differ by 16 * 10 * w[0],
  // which gives 5 * w[0] after the shift.
  return abs(sum2 - sum1) >> 5;
}

static int Disto16x16_C(const uint8_t* const a, const uint8_t* const b,
                        const uint16_t* const w) {
  int D = 0;
  // y advances in bytes, four rows at a time, so x + y is directly the offset of each of the 16
  // blocks.
  for (int y = 0; y < 16 * BPS; y += 4 * BPS) {
    for (int x = 0; x < 16; x += 4) D += VP8TDisto4x4(a + x + y, b + x + y, w);
  }
  return D;
}

//------------------------------------------------------------------------------
// Histograms and means

static void CollectHistogram_C(const uint8_t* ref, const uint8_t* pred,
                               int start_block, int end_block,
                               VP8Histogram* const histo) {
  int distribution[MAX_COEFF_THRESH + 1] = {0};
  for (int j = start_block; j < end_block; ++j) {
    int16_t out[16];
    VP8FTransform(ref + VP8Scan[j], pred + VP8Scan[j], out);
    for (int k = 0; k < 16; ++k) {
      // Bins are 8 wide in magnitude: 37 and -37 both land in bin 4. Larger values collect in the
      // last bin, which keeps the index inside the array.
      const int v = abs(out[k]) >> 3;
      const int clipped_value = (v > MAX_COEFF_THRESH) ? MAX_COEFF_THRESH : v;
      ++distribution[clipped_value];
    }
  }
  VP8SetHistogramData(distribution, histo);
}

// Each dc[k] is the plain sum of 16 pixels, not divided: a flat block of 10 yields 160.
static void Mean16x4_C(const uint8_t* ref, uint32_t dc[4]) {
  for (int k = 0; k < 4; ++k) {
    uint32_t avg = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) avg += ref[x + y * BPS];
    }
    dc[k] = avg;
    ref += 4;
  }
}

//------------------------------------------------------------------------------
// Intra predictions: the decoder's predictors, run on a scratch block whose
// top row and left column are the given neighbours (or the values the
// bitstream assumes outside the picture: 127 above, 129 to the left).

namespace {

// The block starts at row 1, column 8, which leaves room for the row above, the left column and
// the corner. The spare columns on the right also hold the above-right samples of 4x4 prediction.
struct PredScratch {
  uint8_t mem[BPS * 17 + 32];
  uint8_t* dst() { return mem + BPS + 8; }
};

// Lays out a size x size neighbourhood; returns the variant of DC to use.
int SetupNeighbours(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                    int size) {
  // A missing side is filled so that the non-DC modes can run unchanged; DC instead switches to a
  // variant that averages only the sides present. When both pointers are given, left[-1] must be
  // readable since it supplies the corner.
  if (top != nullptr) {
    memcpy(dst - BPS, top, size);
  } else {
    memset(dst - BPS, 127, size);
  }
  for (int y = 0; y < size; ++y) {
    dst[-1 + y * BPS] = (left != nullptr) ? left[y] : 129;
  }
  // The corner makes TM_PRED copy the left column without top and the top
  // row without left.
  dst[-1 - BPS] = (top == nullptr) ? 127 : (left == nullptr) ? 129 : left[-1];
  if (top == nullptr) return (left == nullptr) ? B_DC_PRED_NOTOPLEFT : B_DC_PRED_NOTOP;
  return (left == nullptr) ? B_DC_PRED_NOLEFT : DC_PRED;
}

void CopyBlock(const uint8_t* src, uint8_t* dst, int w, int h) {
  for (int y = 0; y < h; ++y) memcpy(dst + y * BPS, src + y * BPS, w);
}

}  // namespace

static void Intra16Preds_C(uint8_t* dst, const uint8_t* left,
                           const uint8_t* top) {
  // One set-up serves all modes, as the predictors write inside the block and leave the border as
  // it was. Each result is copied out before the next mode overwrites it.
  PredScratch s;
  uint8_t* const work = s.dst();
  const int dc_mode = SetupNeighbours(work, left, top, 16);
  for (int mode = 0; mode < NUM_PRED_MODES; ++mode) {
    VP8PredLuma16[mode == DC_PRED ? dc_mode : mode](work);
    CopyBlock(work, dst + VP8I16ModeOffsets[mode], 16, 16);
  }
}

static void IntraChromaPreds_C(uint8_t* dst, const uint8_t* left,
                               const uint8_t* top) {
  for (int ch = 0; ch < 2; ++ch) {
    PredScratch s;
    uint8_t* const work = s.dst();
    // V's left samples start 16 bytes after U's and its top samples 8 after. The null checks come
    // before the offset is added, since an offset null pointer would no longer be recognised as
    // missing.
    const int dc_mode =
        SetupNeighbours(work, left ? left + 16 * ch : nullptr,
                        top ? top + 8 * ch : nullptr, 8);
    for (int mode = 0; mode < NUM_PRED_MODES; ++mode) {
      VP8PredChroma8[mode == DC_PRED ? dc_mode : mode](work);
      CopyBlock(work, dst + VP8UVModeOffsets[mode] + 8 * ch, 8, 8);
    }
  }
}

static void Intra4Preds_C(uint8_t* dst, const uint8_t* top) {
  PredScratch s;
  uint8_t* const work = s.dst();
  // The neighbours come as one run of 13 samples around `top`: top[-1] is the corner, top[0..7]
  // the row above and above-right, and top[-2] down to top[-5] the left column from its top to its
  // bottom. No side may be missing here.
  memcpy(work - BPS - 1, top - 1, 9);  // corner, row above, above-right
  for (int y = 0; y < 4; ++y) work[-1 + y * BPS] = top[-2 - y];
  for (int mode = 0; mode < NUM_BMODES; ++mode) {
    VP8PredLuma4[mode](work);
    CopyBlock(work, dst + VP8I4ModeOffsets[mode], 4, 4);
  }
}

static void Copy4x4_C(const uint8_t* src, uint8_t* dst) { CopyBlock(src, dst, 4, 4); }
static void Copy16x8_C(const uint8_t* src, uint8_t* dst) { CopyBlock(src, dst, 16, 8); }

//------------------------------------------------------------------------------

// The family's table and its portable members.
#define VP8_ENC_DSP_FAMILY(ENTRY, ARRAY)           \
  ENTRY(VP8FTransform, FTransform_C)               \
  ENTRY(VP8FTransform2, FTransform2_C)             \
  ENTRY(VP8FTransformWHT, FTransformWHT_C)         \
  ENTRY(VP8ITransform, ITransform_C)               \
  ENTRY(VP8EncQuantizeBlock, QuantizeBlock_C)      \
  ENTRY(VP8EncQuantize2Blocks, Quantize2Blocks_C)  \
  ENTRY(VP8EncQuantizeBlockWHT, QuantizeBlock_C)   \
  ENTRY(VP8SSE16x16, SSE16x16_C)                   \
  ENTRY(VP8SSE16x8, SSE16x8_C)                     \
  ENTRY(VP8SSE8x8, SSE8x8_C)                       \
  ENTRY(VP8SSE4x4, SSE4x4_C)                       \
  ENTRY(VP8TDisto4x4, Disto4x4_C)                  \
  ENTRY(VP8TDisto16x16, Disto16x16_C)              \
  ENTRY(VP8CollectHistogram, CollectHistogram_C)   \
  ENTRY(VP8Mean16x4, Mean16x4_C)                   \
  ENTRY(VP8EncPredLuma16, Intra16Preds_C)          \
  ENTRY(VP8EncPredChroma8, IntraChromaPreds_C)     \
  ENTRY(VP8EncPredLuma4, Intra4Preds_C)            \
  ENTRY(VP8Copy4x4, Copy4x4_C)                     \
  ENTRY(VP8Copy16x8, Copy16x8_C)

// VP8EncQuantizeBlock and VP8EncQuantizeBlockWHT start with the same portable function but are
// separate pointers, so one can be replaced without the other.
WEBP_KERNEL_TABLES(VP8_ENC_DSP_FAMILY)
WEBP_KERNEL_REGISTRY(VP8EncDspInit, VP8_ENC_DSP_FAMILY)

WEBP_DSP_INIT_FUNC(VP8EncDspInit) {
  // Kernels here call VP8Transform and the VP8Pred tables, so those must be filled first. The call
  // is made while this initialiser's mutex is held; VP8DspInit locks a different one, so it does
  // not block on itself.
  VP8DspInit();  // inverse transforms, predictors and loop filters
  WEBP_KERNEL_FILL_PORTABLE(VP8_ENC_DSP_FAMILY)
  if (WebPUseSSE2()) {
    // Runs after the portable fill, so pointers it does not set keep a working member; SSE4.1 is
    // then laid over SSE2 in the same way.
    VP8EncDspInitSSE2();
    if (WebPUseSSE41()) VP8EncDspInitSSE41();
  }
}

// Internal records of the lossy encoder: the encoder, its macroblock
// iterator, segment parameters, probabilities and the token buffer.
#ifndef VOR_ENC_VP8I_ENC_H_
#define VOR_ENC_VP8I_ENC_H_

#include <cstddef>
#include <cstdint>

#include "src/api/encode.h"
#include "src/dsp/enc.h"
#include "src/enc/alpha_enc.h"
#include "src/enc/vp8_params_enc.h"
#include "src/utils/bit_writer_utils.h"
#include "src/utils/thread_utils.h"
#include "src/utils/vp8_tables.h"

#define BPS VP8_BPS
#define MAX_LF_LEVELS 64
#define NUM_MB_SEGMENTS 4
#define MAX_NUM_PARTITIONS 8
#define MAX_ALPHA 255
#define ALPHA_SCALE (2 * MAX_ALPHA)  // scale of the histogram alpha
#define MAX_ITERATIONS_ANALYSIS 6     // k-means rounds
#define MAX_COST 0x7fffffffffffffLL
typedef int64_t score_t;

// Offsets of the four blocks inside the iterator's work memory.
#define YUV_IN_OFF 0
#define YUV_OUT_OFF (YUV_SIZE_ENC)
#define YUV_OUT2_OFF (2 * YUV_SIZE_ENC)
#define YUV_P_OFF (3 * YUV_SIZE_ENC)

//------------------------------------------------------------------------------
// Headers

struct VP8EncFilterHeader {
  int simple_;          // 1 = simple filter
  int level_;           // 0..63
  int sharpness_;       // 0..7
  int i4x4_lf_delta_;   // always 0 in this encoder
};

struct VP8EncSegmentHeader {
  int num_segments_;
  int update_map_;
  int size_;  // bits spent on the segment map
};

struct VP8EncProba {
  uint8_t segments_[3];
  uint8_t skip_proba_;
  ProbaArray coeffs_[NUM_TYPES][NUM_BANDS];
  StatsArray stats_[NUM_TYPES][NUM_BANDS];
  CostArray level_cost_[NUM_TYPES][NUM_BANDS];
  CostArrayMap remapped_costs_[NUM_TYPES];
  int dirty_;
  int use_skip_proba_;
  int nb_skip_;
};

// Similarity per segment and filter level (automatic filter search).
typedef double LFStats[NUM_MB_SEGMENTS][MAX_LF_LEVELS];
// Chroma DC error-diffusion carries: [U/V][0, 1].
typedef int8_t DError[2][2];

struct VP8MBInfo {
  unsigned int type_ : 2;   // 0 intra4, 1 intra16
  unsigned int uv_mode_ : 2;
  unsigned int skip_ : 1;
  unsigned int segment_ : 2;
  uint8_t alpha_;           // susceptibility
};

struct VP8SegmentInfo {
  VP8Matrix y1_, y2_, uv_;
  int alpha_;    // -127..127
  int beta_;     // 0..255
  int quant_;    // 0..127
  int fstrength_;
  int max_edge_;
  int min_disto_;
  int lambda_i16_, lambda_i4_, lambda_uv_;
  int lambda_mode_, lambda_trellis_, tlambda_;
  int lambda_trellis_i16_, lambda_trellis_i4_, lambda_trellis_uv_;
  score_t i4_penalty_;
};

// Decision record of one macroblock.
struct VP8ModeScore {
  score_t D, SD, H, R, score;
  int16_t y_dc_levels[16];
  int16_t y_ac_levels[16][16];
  int16_t uv_levels[4 + 4][16];
  int mode_i16;
  uint8_t modes_i4[16];
  int mode_uv;
  uint32_t nz;
  int8_t derr[2][3];
};

//------------------------------------------------------------------------------
// Token buffer

struct VP8Tokens;  // a page
struct VP8TBuffer {
  VP8Tokens* pages_;
  VP8Tokens** last_page_;
  uint16_t* tokens_;
  int left_;
  int page_size_;
  int error_;
};

void VP8TBufferInit(VP8TBuffer* const b, int page_size);
void VP8TBufferClear(VP8TBuffer* const b);
int VP8EmitTokens(VP8TBuffer* const b, VP8BitWriter* const bw,
                  const uint8_t* const probas, int final_pass);
uint64_t VP8EstimateTokenSize(VP8TBuffer* const b, const uint8_t* const probas);
// Records the tokens and statistics of one block; returns its non-zero flag.
int VP8RecordCoeffTokens(int ctx, const VP8Residual* const res,
                         VP8TBuffer* const tokens);

//------------------------------------------------------------------------------
// Encoder

struct VP8Encoder {
  const WebPConfig* config_;
  WebPPicture* pic_;

  VP8EncFilterHeader filter_hdr_;
  VP8EncSegmentHeader segment_hdr_;
  int profile_;

  int mb_w_, mb_h_;
  int preds_w_;
  int num_parts_;

  VP8BitWriter bw_;
  VP8BitWriter parts_[MAX_NUM_PARTITIONS];
  VP8TBuffer tokens_;

  int percent_;
  VP8EncAlpha alpha_state_;  // has_alpha_, alpha_data_, the alpha worker
  int has_alpha_;

  VP8SegmentInfo dqm_[NUM_MB_SEGMENTS];
  int base_quant_;
  int alpha_;
  int uv_alpha_;
  int dq_y1_dc_, dq_y2_dc_, dq_y2_ac_;
  int dq_uv_dc_, dq_uv_ac_;

  VP8EncProba proba_;

  uint64_t sse_[4];
  uint64_t sse_count_;
  int coded_size_;
  int residual_bytes_[3][4];
  int block_count_[3];

  int method_;
  VP8RDLevel rd_opt_level_;
  int max_i4_header_bits_;
  int mb_header_limit_;
  int thread_level_;
  int do_search_;
  int use_tokens_;

  VP8MBInfo* mb_info_;
  uint8_t* preds_;
  uint32_t* nz_;
  uint8_t* y_top_;
  uint8_t* uv_top_;
  LFStats* lf_stats_;
  DError* top_derr_;
};

//------------------------------------------------------------------------------
// Iterator

struct VP8EncIterator {
  int x_, y_;
  uint8_t* yuv_in_;
  uint8_t* yuv_out_;
  uint8_t* yuv_out2_;
  uint8_t* yuv_p_;
  VP8Encoder* enc_;
  VP8MBInfo* mb_;
  VP8BitWriter* bw_;
  uint8_t* preds_;
  uint32_t* nz_;
  uint8_t i4_boundary_[37];
  uint8_t* i4_top_;
  int i4_;
  int top_nz_[9];
  int left_nz_[9];
  uint64_t bit_count_[4][3];
  uint64_t luma_bits_;
  uint64_t uv_bits_;
  LFStats* lf_stats_;
  int do_trellis_;
  int count_down_;
  int count_down0_;
  int percent0_;
  DError left_derr_;
  DError* top_derr_;
  uint8_t* y_left_;
  uint8_t* u_left_;
  uint8_t* v_left_;
  uint8_t* y_top_;
  uint8_t* uv_top_;
  uint8_t yuv_left_mem_[1 + 16 + 16 + 16 + 16 + 16];
  uint8_t yuv_mem_[3 * YUV_SIZE_ENC + PRED_SIZE_ENC + 31];
};

void VP8IteratorInit(VP8Encoder* const enc, VP8EncIterator* const it);
void VP8IteratorReset(VP8EncIterator* const it);
void VP8IteratorSetRow(VP8EncIterator* const it, int y);
void VP8IteratorSetCountDown(VP8EncIterator* const it, int count_down);
int VP8IteratorIsDone(const VP8EncIterator* const it);
void VP8IteratorImport(VP8EncIterator* const it, uint8_t* const tmp_32);
void VP8IteratorExport(const VP8EncIterator* const it);
int VP8IteratorNext(VP8EncIterator* const it);
void VP8IteratorSaveBoundary(VP8EncIterator* const it);
int VP8IteratorProgress(const VP8EncIterator* const it, int delta);
void VP8IteratorStartI4(VP8EncIterator* const it);
int VP8IteratorRotateI4(VP8EncIterator* const it, const uint8_t* const yuv_out);
void VP8IteratorNzToBytes(VP8EncIterator* const it);
void VP8IteratorBytesToNz(VP8EncIterator* const it);
void VP8SetIntra16Mode(const VP8EncIterator* const it, int mode);
void VP8SetIntra4Mode(const VP8EncIterator* const it, const uint8_t* modes);
void VP8SetIntraUVMode(const VP8EncIterator* const it, int mode);
void VP8SetSkip(const VP8EncIterator* const it, int skip);
void VP8SetSegment(const VP8EncIterator* const it, int segment);

//------------------------------------------------------------------------------
// Passes

// Analysis and segmentation.
int VP8EncAnalyze(VP8Encoder* const enc);
// Candidate predictions of the macroblock (16x16, chroma) or of the
// current 4x4 sub-block into the prediction area.
void VP8MakeLuma16Preds(const VP8EncIterator* const it);
void VP8MakeChroma8Preds(const VP8EncIterator* const it);
void VP8MakeIntra4Preds(const VP8EncIterator* const it);
// Per-pass parameters from the quality.
void VP8SetSegmentParams(VP8Encoder* const enc, float quality);
// Mode decision and quantisation of one macroblock; 1 when it is skipped.
int VP8Decimate(VP8EncIterator* const it, VP8ModeScore* const rd,
                VP8RDLevel rd_opt);
// Coding passes.
int VP8EncLoop(VP8Encoder* const enc);
int VP8EncTokenLoop(VP8Encoder* const enc);
// File assembly.
int VP8EncWrite(VP8Encoder* const enc);
void VP8EncFreeBitWriters(VP8Encoder* const enc);
void VP8DefaultProbas(VP8Encoder* const enc);
void VP8WriteProbas(VP8BitWriter* const bw, const VP8EncProba* const probas);
void VP8CodeIntraModes(VP8Encoder* const enc);

// Cost model.
void VP8CalculateLevelCosts(VP8EncProba* const proba);
void VP8InitResidual(int first, int coeff_type, VP8Encoder* const enc,
                     VP8Residual* const res);
int VP8GetCostLuma16(VP8EncIterator* const it, const VP8ModeScore* const rd);
int VP8GetCostLuma4(VP8EncIterator* const it, const int16_t levels[16]);
int VP8GetCostUV(VP8EncIterator* const it, const VP8ModeScore* const rd);
int VP8RecordCoeffs(int ctx, const VP8Residual* const res);
// Counts one bit in a node statistic (halving both counts near overflow).
int VP8RecordStat(int bit, proba_t* const stats);
extern uint16_t VP8FixedCostsI4[NUM_BMODES][NUM_BMODES][NUM_BMODES];
extern const uint16_t VP8FixedCostsI16[4];
extern const uint16_t VP8FixedCostsUV[4];
void VP8InitFixedCosts(void);

// Loop-filter strength.
int VP8FilterStrengthFromDelta(int sharpness, int delta);
void VP8InitFilter(VP8EncIterator* const it);
void VP8StoreFilterStats(VP8EncIterator* const it);
void VP8AdjustFilterStrength(VP8EncIterator* const it);

//------------------------------------------------------------------------------
// Walks shared by coding, token recording, statistics and costs

// Codes one block's coefficients on the token tree through `sink`:
// sink.Node(band, ctx, node, bit) for each adaptive bit (returns the bit),
// sink.Fixed(bit, proba) for the bits of fixed probability. Returns the
// block's non-zero flag.
template <typename Sink>
int VP8CodeCoeffTree(int ctx, const VP8Residual* const res, Sink& sink) {
  int n = res->first;
  int band = kBands[n];
  if (!sink.Node(band, ctx, 0, res->last >= 0)) return 0;
  while (n < 16) {
    const int c = res->coeffs[n++];
    const int sign = c < 0;
    int v = sign ? -c : c;
    if (!sink.Node(band, ctx, 1, v != 0)) {  // a zero: no end-of-block bit next
      band = kBands[n];
      ctx = 0;
      continue;
    }
    int next_ctx = 2;
    if (!sink.Node(band, ctx, 2, v > 1)) {
      next_ctx = 1;
    } else if (!sink.Node(band, ctx, 3, v > 4)) {
      if (sink.Node(band, ctx, 4, v != 2)) sink.Node(band, ctx, 5, v == 4);
    } else if (!sink.Node(band, ctx, 6, v > 10)) {
      if (!sink.Node(band, ctx, 7, v > 6)) {
        sink.Fixed(v == 6, 159);
      } else {
        sink.Fixed(v >= 9, 165);
        sink.Fixed(!(v & 1), 145);
      }
    } else {
      int mask;
      const uint8_t* tab;
      if (v < 3 + (8 << 1)) {  // 11..18
        sink.Node(band, ctx, 8, 0);
        sink.Node(band, ctx, 9, 0);
        v -= 3 + (8 << 0);
        mask = 1 << 2;
        tab = kCat3;
      } else if (v < 3 + (8 << 2)) {  // 19..34
        sink.Node(band, ctx, 8, 0);
        sink.Node(band, ctx, 9, 1);
        v -= 3 + (8 << 1);
        mask = 1 << 3;
        tab = kCat4;
      } else if (v < 3 + (8 << 3)) {  // 35..66
        sink.Node(band, ctx, 8, 1);
        sink.Node(band, ctx, 10, 0);
        v -= 3 + (8 << 2);
        mask = 1 << 4;
        tab = kCat5;
      } else {  // 67 and up
        sink.Node(band, ctx, 8, 1);
        sink.Node(band, ctx, 10, 1);
        v -= 3 + (8 << 3);
        mask = 1 << 10;
        tab = kCat6;
      }
      for (; mask; mask >>= 1) sink.Fixed(!!(v & mask), *tab++);
    }
    band = kBands[n];
    ctx = next_ctx;
    sink.Fixed(sign, 128);
    if (n == 16 || !sink.Node(band, ctx, 0, n <= res->last)) return 1;  // end of block
  }
  return 1;
}

// Passes the luma blocks of the current macroblock in coding order (the
// luma DC block first when is_i16) to block(ctx, res), which returns the
// block's non-zero flag; the iterator's context flags follow them.
template <typename BlockFn>
void VP8VisitLumaResiduals(VP8EncIterator* const it, const VP8ModeScore* const rd,
                           int is_i16, BlockFn&& block) {
  VP8Residual res;
  VP8Encoder* const enc = it->enc_;
  if (is_i16) {
    VP8InitResidual(0, TYPE_I16_DC, enc, &res);
    VP8SetResidualCoeffs(rd->y_dc_levels, &res);
    it->top_nz_[8] = it->left_nz_[8] = block(it->top_nz_[8] + it->left_nz_[8], &res);
    VP8InitResidual(1, TYPE_I16_AC, enc, &res);
  } else {
    VP8InitResidual(0, TYPE_I4_AC, enc, &res);
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int ctx = it->top_nz_[x] + it->left_nz_[y];
      VP8SetResidualCoeffs(rd->y_ac_levels[x + y * 4], &res);
      it->top_nz_[x] = it->left_nz_[y] = block(ctx, &res);
    }
  }
}

// The same for the 4 U then 4 V blocks.
template <typename BlockFn>
void VP8VisitChromaResiduals(VP8EncIterator* const it, const VP8ModeScore* const rd,
                             BlockFn&& block) {
  VP8Residual res;
  VP8InitResidual(0, TYPE_CHROMA, it->enc_, &res);
  for (int ch = 0; ch <= 2; ch += 2) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) {
        const int ctx = it->top_nz_[4 + ch + x] + it->left_nz_[4 + ch + y];
        VP8SetResidualCoeffs(rd->uv_levels[ch * 2 + x + y * 2], &res);
        it->top_nz_[4 + ch + x] = it->left_nz_[4 + ch + y] = block(ctx, &res);
      }
    }
  }
}

// Bit-cost helpers.
static inline int VP8BranchCost(int nb, int total, int proba) {
  return nb * VP8BitCost(1, static_cast<uint8_t>(proba)) +
         (total - nb) * VP8BitCost(0, static_cast<uint8_t>(proba));
}

#endif  // VOR_ENC_VP8I_ENC_H_

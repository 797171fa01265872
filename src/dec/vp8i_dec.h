// Internal state of the lossy (VP8) decoder.
#ifndef VOR_DEC_VP8I_DEC_H_
#define VOR_DEC_VP8I_DEC_H_

#include <cstddef>
#include <cstdint>

#include "src/dec/vp8_dec.h"
#include "src/utils/random_utils.h"
#include "src/utils/thread_utils.h"
#include "src/utils/vp8_bit_reader.h"
#include "src/utils/vp8_tables.h"

#define MB_FEATURE_TREE_PROBS 3
#define NUM_MB_SEGMENTS 4
#define NUM_REF_LF_DELTAS 4
#define NUM_MODE_LF_DELTAS 4
#define MAX_NUM_PARTITIONS 8

// Work-area layout: rows of BPS bytes holding one 16x16 luma block and two
// 8x8 chroma blocks, each with a row above and a column to its left.
#define BPS 32
#define YUV_SIZE (BPS * 17 + BPS * 9)
#define Y_OFF (BPS * 1 + 8)
#define U_OFF (Y_OFF + BPS * 16 + BPS)
#define V_OFF (U_OFF + 16)

// Pictures at least this wide decode with a filtering thread on request.
#define MIN_WIDTH_FOR_THREADS 512

struct VP8FrameHeader {
  uint8_t key_frame_;
  uint8_t profile_;
  uint8_t show_;
  uint32_t partition_length_;
};

struct VP8PictureHeader {
  uint16_t width_;
  uint16_t height_;
  uint8_t xscale_;
  uint8_t yscale_;
  uint8_t colorspace_;
  uint8_t clamp_type_;
};

struct VP8SegmentHeader {
  int use_segment_;
  int update_map_;
  int absolute_delta_;
  int8_t quantizer_[NUM_MB_SEGMENTS];
  int8_t filter_strength_[NUM_MB_SEGMENTS];
};

struct VP8BandProbas {
  uint8_t probas_[NUM_CTX][NUM_PROBAS];
};

struct VP8Proba {
  uint8_t segments_[MB_FEATURE_TREE_PROBS];
  VP8BandProbas bands_[NUM_TYPES][NUM_BANDS];
  const VP8BandProbas* bands_ptr_[NUM_TYPES][16 + 1];
};

struct VP8FilterHeader {
  int simple_;
  int level_;
  int sharpness_;
  int use_lf_delta_;
  int ref_lf_delta_[NUM_REF_LF_DELTAS];
  int mode_lf_delta_[NUM_MODE_LF_DELTAS];
};

struct VP8FInfo {
  uint8_t f_limit_;   // edge limit; 0 = no filtering
  uint8_t f_ilevel_;  // interior limit
  uint8_t f_inner_;   // filter the inner edges too
  uint8_t hev_thresh_;
};

// Non-zero context of one macroblock column (and of the left neighbour).
struct VP8MB {
  uint8_t nz_;     // bits 0..3 luma, 4..5 U, 6..7 V along the shared edge
  uint8_t nz_dc_;  // the Y2 block was non-zero
};

struct VP8MBData {
  int16_t coeffs_[384];
  uint8_t is_i4x4_;
  uint8_t imodes_[16];
  uint8_t uvmode_;
  // 2 bits per 4x4 block choosing its inverse transform, first block in the
  // most significant pair (luma) / U in bits 0..7 and V in 8..15 (chroma).
  uint32_t non_zero_y_;
  uint32_t non_zero_uv_;
  uint8_t dither_;
  uint8_t skip_;
  uint8_t segment_;
};

typedef int quant_t[2];  // DC factor, AC factor
struct VP8QuantMatrix {
  quant_t y1_mat_, y2_mat_, uv_mat_;
  int uv_quant_;  // chroma AC index before clipping (dithering)
  int dither_;    // dithering amplitude (in 1/256)
};

struct VP8TopSamples {
  uint8_t y[16], u[8], v[8];
};

struct VP8ThreadContext {
  int id_;          // cache row being processed
  int mb_y_;
  int filter_row_;
  VP8FInfo* f_info_;
  VP8MBData* mb_data_;
  VP8Io io_;        // the worker's copy of the caller's io
};

struct ALPHDecoder;

struct VP8Decoder {
  VP8StatusCode status_;
  int ready_;
  const char* error_msg_;

  VP8BitReader br_;
  int incremental_;  // set by the incremental decoder: keep state between calls

  VP8FrameHeader frm_hdr_;
  VP8PictureHeader pic_hdr_;
  VP8FilterHeader filter_hdr_;
  VP8SegmentHeader segment_hdr_;

  WebPWorker worker_;
  int mt_method_;
  int cache_id_;
  int num_caches_;
  VP8ThreadContext thread_ctx_;

  int mb_w_, mb_h_;
  int tl_mb_x_, tl_mb_y_;
  int br_mb_x_, br_mb_y_;

  uint32_t num_parts_minus_one_;
  // The token readers change at every decision on the parsing thread: keep
  // them off the cache lines the filtering worker writes (its context and
  // io copy above, the dithering generator below).
  uint8_t pad_before_parts_[64];
  VP8BitReader parts_[MAX_NUM_PARTITIONS];
  uint8_t pad_after_parts_[64];

  int dither_;
  VP8Random dithering_rg_;

  VP8QuantMatrix dqm_[NUM_MB_SEGMENTS];

  VP8Proba proba_;
  int use_skip_proba_;
  uint8_t skip_p_;

  uint8_t* intra_t_;  // 4 top modes per macroblock column

  VP8TopSamples* yuv_t_;
  VP8MB* mb_info_;    // entry -1 is the left context
  VP8FInfo* f_info_;
  uint8_t* yuv_b_;    // work area

  uint8_t* cache_y_;
  uint8_t* cache_u_;
  uint8_t* cache_v_;
  int cache_y_stride_;
  int cache_uv_stride_;

  void* mem_;
  size_t mem_size_;

  // Parsing position and left modes, written per macroblock by the parsing
  // thread, on lines of their own (the worker reads the pointers around).
  uint8_t pad_before_position_[64];
  int mb_x_, mb_y_;
  uint8_t intra_l_[4];
  uint8_t pad_after_position_[64];
  VP8MBData* mb_data_;

  int filter_type_;  // 0 none, 1 simple, 2 complex
  VP8FInfo fstrengths_[NUM_MB_SEGMENTS][2];

  // Alpha plane (ALPH chunk), decoded on demand.
  ALPHDecoder* alph_dec_;
  const uint8_t* alpha_data_;
  size_t alpha_data_size_;
  int is_alpha_decoded_;
  uint8_t* alpha_plane_;  // owned: crop_bottom rows of the full width
  const uint8_t* alpha_prev_line_;
  int alpha_dithering_;
};

// Records the first error only; returns 0.
int VP8SetError(VP8Decoder* dec, VP8StatusCode error, const char* msg);
void VP8Clear(VP8Decoder* dec);

void VP8ResetProba(VP8Proba* proba);
void VP8ParseProba(VP8BitReader* br, VP8Decoder* dec);
void VP8ParseQuant(VP8Decoder* dec);
int VP8ParseIntraModeRow(VP8BitReader* br, VP8Decoder* dec);
void VP8InitScanline(VP8Decoder* dec);
int VP8DecodeMB(VP8Decoder* dec, VP8BitReader* token_br);
// Chooses the coefficient reader (once per process).
void VP8InitGetCoeffs(void);

// Fills fstrengths_ from the filter and segment headers (filter_type_ > 0);
// called by VP8EnterCritical.
void VP8PrecomputeFilterStrengths(VP8Decoder* dec);
VP8StatusCode VP8EnterCritical(VP8Decoder* dec, VP8Io* io);
int VP8InitFrame(VP8Decoder* dec, VP8Io* io);
int VP8ProcessRow(VP8Decoder* dec, VP8Io* io);
int VP8ExitCritical(VP8Decoder* dec, VP8Io* io);

// Alpha rows [row, row + num_rows) of the ALPH payload (stride = width), or
// null on failure.
const uint8_t* VP8DecompressAlphaRows(VP8Decoder* dec, const VP8Io* io,
                                      int row, int num_rows);
void WebPDeallocateAlphaMemory(VP8Decoder* dec);

#endif  // VOR_DEC_VP8I_DEC_H_

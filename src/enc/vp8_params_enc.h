// How the lossy encoder's parameters follow from the configuration.
#ifndef VOR_ENC_VP8_PARAMS_ENC_H_
#define VOR_ENC_VP8_PARAMS_ENC_H_

#include "src/api/encode.h"

typedef enum {
  RD_OPT_NONE = 0,        // no rate-distortion optimisation
  RD_OPT_BASIC = 1,       // basic scoring (no trellis)
  RD_OPT_TRELLIS = 2,     // trellis on the final encode
  RD_OPT_TRELLIS_ALL = 3  // trellis during mode decision too
} VP8RDLevel;

// The values InitVP8Encoder stores in the encoder record (same names).
typedef struct {
  int mb_w_, mb_h_;        // size in macroblocks
  int preds_w_;            // stride of the 4x4 prediction-mode map
  int num_parts_;          // token partitions
  int profile_;            // 0..2
  int method_;
  VP8RDLevel rd_opt_level_;
  int max_i4_header_bits_;
  int mb_header_limit_;
  int thread_level_;
  int do_search_;          // target size or PSNR requested
  int use_tokens_;         // buffer tokens (then one partition)
  int num_segments_;       // segment header
  int update_map_;
  int token_page_size_;    // tokens per page of the token buffer
} VP8EncParams;

// `config` is valid and `picture` has a valid size.
void VP8MapConfigToParams(const WebPConfig* const config,
                          const WebPPicture* const picture,
                          VP8EncParams* const params);

#endif  // VOR_ENC_VP8_PARAMS_ENC_H_

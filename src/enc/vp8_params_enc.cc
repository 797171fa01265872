/*
 * Derives the encoder record from a valid configuration and the picture size in one pass that has
 * no failure path. The record is zeroed first, so use_tokens_ stays 0 in low-memory mode, and
 * rd_opt_level_ must be set before the token decision that reads it.
 */
#include "src/enc/vp8_params_enc.h"

#include <cstring>

void VP8MapConfigToParams(const WebPConfig* const config,
                          const WebPPicture* const picture,
                          VP8EncParams* const p) {
  memset(p, 0, sizeof(*p));
  p->mb_w_ = (picture->width + 15) >> 4;
  p->mb_h_ = (picture->height + 15) >> 4;
  // A picture 17 pixels wide has 2 macroblocks per row, hence a stride of 4 * 2 + 1 = 9.
  p->preds_w_ = 4 * p->mb_w_ + 1;
  p->num_parts_ = 1 << config->partitions;

  // Profile 2 has no loop filter; 1 uses the simple one.
  p->profile_ = (config->filter_strength <= 0 && config->autofilter <= 0) ? 2
                : (config->filter_type == 1)                              ? 0
                                                                          : 1;
  const int method = config->method;
  p->method_ = method;
  p->rd_opt_level_ = (method >= 6)   ? RD_OPT_TRELLIS_ALL
                     : (method >= 5) ? RD_OPT_TRELLIS
                     : (method >= 3) ? RD_OPT_BASIC
                                     : RD_OPT_NONE;
  const int limit = 100 - config->partition_limit;
  // The square makes the budget fall quickly: partition_limit 50 leaves 65536 / 4 = 16384.
  p->max_i4_header_bits_ = 256 * 16 * 16 * limit * limit / (100 * 100);
  p->mb_header_limit_ = static_cast<int>(
      (256LL * 510 * 8 * 1024) / (static_cast<int64_t>(p->mb_w_) * p->mb_h_));
  p->thread_level_ = config->thread_level;
  p->do_search_ = (config->target_size > 0 || config->target_PSNR > 0);
  if (!config->low_memory) {
    p->use_tokens_ = (p->rd_opt_level_ >= RD_OPT_BASIC);
    if (p->use_tokens_) p->num_parts_ = 1;  // tokens are coded in one pass
  }
  p->num_segments_ = config->segments;
  p->update_map_ = (config->segments > 1);
  p->token_page_size_ = static_cast<int>(
      4 * p->mb_w_ * p->mb_h_ * (1.f + 5.f * config->quality / 100.f));
}

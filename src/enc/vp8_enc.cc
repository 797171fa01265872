// The lossy encoder's entry: creation of the encoder record from the
// configuration, the run of analysis, alpha coding, coding passes and file
// assembly, and the statistics.
#include <pthread.h>

#include <cmath>
#include <cstring>

#include "src/enc/vp8_enc.h"
#include "src/enc/vp8i_enc.h"
#include "src/utils/utils.h"

#define ERROR_DIFFUSION_QUALITY 98  // chroma DC diffusion up to this quality

// Rounds up to the next multiple of 32 and leaves an aligned address as it is: 0x1001 becomes
// 0x1020, while 0x1020 stays. At most 31 bytes are lost, which is what each 31 in the allocation
// size pays for.
static uint8_t* Align32(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) &
                                    ~static_cast<uintptr_t>(31));
}

// Shared by every encoder in the process, so that concurrent encodes fill the fixed-cost tables
// just once.
static pthread_once_t fixed_costs_once = PTHREAD_ONCE_INIT;

// Carves the record and its arrays out of one zeroed block, so a single free releases them and any
// field not set below starts at zero. Returns null, with the picture's error set, when the
// allocation fails.
static VP8Encoder* InitVP8Encoder(const WebPConfig* const config,
                                  WebPPicture* const picture) {
  VP8EncParams params;
  VP8MapConfigToParams(config, picture, &params);
  const int mb_w = params.mb_w_;
  const int mb_h = params.mb_h_;
  const int preds_w = params.preds_w_;
  // The extra row holds the top border of the mode map.
  const int preds_h = 4 * mb_h + 1;
  const uint64_t info_size = static_cast<uint64_t>(mb_w) * mb_h * sizeof(VP8MBInfo);
  const uint64_t preds_size = static_cast<uint64_t>(preds_w) * preds_h;
  const uint64_t nz_size = (static_cast<uint64_t>(mb_w) + 1) * sizeof(uint32_t);
  const uint64_t top_size = static_cast<uint64_t>(mb_w) * 16;
  const uint64_t lf_stats_size = config->autofilter ? sizeof(LFStats) : 0;
  const uint64_t top_derr_size =
      (config->quality <= ERROR_DIFFUSION_QUALITY || config->pass > 1)
          ? static_cast<uint64_t>(mb_w) * sizeof(DError)
          : 0;
  // The sum must follow the carving below: the same arrays in the same order, with 31 spare bytes
  // per alignment. Widening to 64 bits before multiplying keeps large pictures from overflowing
  // int.
  const uint64_t size = sizeof(VP8Encoder) + 31 + info_size + 31 + preds_size + 31 +
                        nz_size + 31 + 2 * top_size + 31 + lf_stats_size + 31 +
                        top_derr_size + 31;
  uint8_t* const mem = static_cast<uint8_t*>(WebPSafeCalloc(size, 1));
  if (mem == nullptr) {
    WebPEncodingSetError(picture, VP8_ENC_ERROR_OUT_OF_MEMORY);
    return nullptr;
  }
  VP8Encoder* const enc = reinterpret_cast<VP8Encoder*>(mem);
  uint8_t* p = Align32(mem + sizeof(VP8Encoder));
  enc->mb_info_ = reinterpret_cast<VP8MBInfo*>(p);
  p = Align32(p + info_size);
  // The mode map has a border of DC modes on its top row and left column.
  enc->preds_ = p + 1 + preds_w;
  // p still marks the start of the map here, not the shifted preds_, so adding preds_size lands
  // exactly past its end.
  p = Align32(p + preds_size);
  enc->nz_ = reinterpret_cast<uint32_t*>(p) + 1;  // nz_[-1] exists (zero)
  p = Align32(p + nz_size);
  enc->y_top_ = p;
  enc->uv_top_ = p + top_size;
  p = Align32(p + 2 * top_size);
  // With a size of zero, p would point at the bytes of the next array, so the pointer is null
  // instead. The same holds for top_derr_.
  enc->lf_stats_ = lf_stats_size ? reinterpret_cast<LFStats*>(p) : nullptr;
  p = Align32(p + lf_stats_size);
  enc->top_derr_ = top_derr_size ? reinterpret_cast<DError*>(p) : nullptr;

  // Both pointers are borrowed: they must outlive the encoder, and DeleteVP8Encoder does not free
  // them.
  enc->config_ = config;
  enc->pic_ = picture;
  enc->mb_w_ = mb_w;
  enc->mb_h_ = mb_h;
  enc->preds_w_ = preds_w;
  enc->num_parts_ = params.num_parts_;
  enc->profile_ = params.profile_;
  enc->method_ = params.method_;
  enc->rd_opt_level_ = params.rd_opt_level_;
  enc->max_i4_header_bits_ = params.max_i4_header_bits_;
  enc->mb_header_limit_ = params.mb_header_limit_;
  enc->thread_level_ = params.thread_level_;
  enc->do_search_ = params.do_search_;
  enc->use_tokens_ = params.use_tokens_;
  enc->segment_hdr_.num_segments_ = params.num_segments_;
  enc->segment_hdr_.update_map_ = params.update_map_;
  enc->segment_hdr_.size_ = 0;
  enc->filter_hdr_.simple_ = 1;
  enc->filter_hdr_.level_ = 0;
  enc->filter_hdr_.sharpness_ = 0;
  enc->filter_hdr_.i4x4_lf_delta_ = 0;
  enc->percent_ = 0;

  VP8EncDspInit();
  VP8EncDspCostInit();
  pthread_once(&fixed_costs_once, VP8InitFixedCosts);
  VP8DefaultProbas(enc);
  VP8EncInitAlpha(&enc->alpha_state_, config, picture);
  enc->has_alpha_ = enc->alpha_state_.has_alpha_;
  VP8TBufferInit(&enc->tokens_, params.token_page_size_);
  return enc;
}

// The alpha state and the token buffer live inside the record, so both are released before the
// block itself. A null encoder counts as success.
static int DeleteVP8Encoder(VP8Encoder* enc) {
  int ok = 1;
  if (enc != nullptr) {
    ok = VP8EncDeleteAlpha(&enc->alpha_state_);
    VP8TBufferClear(&enc->tokens_);
    WebPSafeFree(enc);
  }
  return ok;
}

// Computes 10 * log10(255^2 * size / err) in floating point. A mean squared error of 1 (err equal
// to size) gives about 48.13 dB; no error or no samples gives 99.
static double GetPSNR(uint64_t err, uint64_t size) {
  return (err > 0 && size > 0) ? 10. * log10(255. * 255. * size / err) : 99.;
}

// sse_count_ counts luma samples. Each chroma plane has a quarter as many, so the three planes
// together have 3/2. Entry 4 is alpha, at full size.
static void FinalizePSNR(const VP8Encoder* const enc) {
  WebPAuxStats* stats = enc->pic_->stats;
  const uint64_t size = enc->sse_count_;
  const uint64_t* const sse = enc->sse_;
  stats->PSNR[0] = static_cast<float>(GetPSNR(sse[0], size));
  stats->PSNR[1] = static_cast<float>(GetPSNR(sse[1], size / 4));
  stats->PSNR[2] = static_cast<float>(GetPSNR(sse[2], size / 4));
  stats->PSNR[3] = static_cast<float>(GetPSNR(sse[0] + sse[1] + sse[2], size * 3 / 2));
  stats->PSNR[4] = static_cast<float>(GetPSNR(sse[3], size));
}

static void StoreStats(VP8Encoder* const enc) {
  WebPAuxStats* const stats = enc->pic_->stats;
  if (stats != nullptr) {
    for (int i = 0; i < NUM_MB_SEGMENTS; ++i) {
      stats->segment_level[i] = enc->dqm_[i].fstrength_;
      stats->segment_quant[i] = enc->dqm_[i].quant_;
      for (int s = 0; s <= 2; ++s) stats->residual_bytes[s][i] = enc->residual_bytes_[s][i];
    }
    FinalizePSNR(enc);
    stats->coded_size = enc->coded_size_;
    for (int i = 0; i < 3; ++i) stats->block_count[i] = enc->block_count_[i];
  }
}

int VP8EncodeImage(const WebPConfig* config, WebPPicture* pic) {
  VP8Encoder* const enc = InitVP8Encoder(config, pic);
  if (enc == nullptr) return 0;
  VP8EncAlpha* const alpha = &enc->alpha_state_;

  int ok = VP8EncAnalyze(enc);
  ok = ok && VP8EncStartAlpha(alpha);
  if (ok) ok = enc->use_tokens_ ? VP8EncTokenLoop(enc) : VP8EncLoop(enc);
  if (ok) {
    // The alpha coder continues from the progress reached by the coding passes, and its count is
    // then taken back for the steps that follow.
    alpha->percent_ = enc->percent_;
    ok = VP8EncFinishAlpha(alpha);
    enc->percent_ = alpha->percent_;
    enc->sse_[3] = alpha->sse_;
  }
  ok = ok && VP8EncWrite(enc);
  // Runs after a failure too, and has to precede the deletion because it reads the record.
  StoreStats(enc);
  ok = ok && WebPReportProgress(pic, 100, &enc->percent_);
  if (!ok) VP8EncFreeBitWriters(enc);
  // A plain && would skip the deletion after an earlier failure; &= always runs it and still
  // merges its result.
  ok &= DeleteVP8Encoder(enc);
  return ok;
}

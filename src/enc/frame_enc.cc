// The coding passes of the lossy encoder: analysis passes gathering token
// statistics, probability adaptation, the size/PSNR search, and the final
// pass coding tokens directly or through the token buffer.
#include <cmath>
#include <cstring>

#include "src/enc/vp8i_enc.h"

// The segment map's absent-branch value matches what GetProba yields for an empty pair, 255.
#define SEGMENT_PROBA_NONE 255
#define SKIP_PROBA_THRESHOLD 250  // the skip flag pays off below this
#define DQ_LIMIT 0.4              // quality step that ends a search
#define HEADER_SIZE_ESTIMATE 30   // RIFF and frame headers, in bytes
// One byte is 8 * 256 = 2048 units of 1/256 bit, hence the shift by 11. The VP8 frame header
// stores the first partition's length in 19 bits, so 524288 bytes is the ceiling, and 2048 bytes
// are held back because the compared size is an estimate.
#define PARTITION0_SIZE_LIMIT ((524288ULL - 2048ULL) << 11)  // in 1/256 bit
#define MIN_TOKEN_REFRESH 96      // macroblocks between probability refreshes

// Indexed by base_quant_ >> 4, so each entry covers 16 quantiser steps. It only sizes the initial
// partition buffers.
static const uint8_t kAverageBytesPerMB[8] = {50, 24, 16, 9, 7, 5, 3, 2};

// State of the quality search, carried from one pass to the next. value is the result measured at
// q, in bytes when do_size_search is set and in dB otherwise; target uses the same unit. last_q
// and last_value hold the previous pass, giving ComputeNextQ its second point. dq is the latest
// step, and its magnitude tells the pass loops whether the search has settled.
struct PassStats {
  int is_first;
  float dq;
  float q, last_q;
  double value, last_value;
  double target;
  int do_size_search;
};

static float Clamp(float v, float min, float max) {
  return (v < min) ? min : (v > max) ? max : v;
}

// A target size takes precedence over a target PSNR, and 40 dB stands in when neither is set. The
// starting dq of 10 is above DQ_LIMIT, so the first pass is not taken for a converged one; without
// a search it stays at 10 and the pass count alone ends the loop.
static void InitPassStats(const VP8Encoder* const enc, PassStats* const s) {
  const uint64_t target_size = static_cast<uint64_t>(enc->config_->target_size);
  const int do_size_search = (target_size != 0);
  const float target_PSNR = enc->config_->target_PSNR;
  s->is_first = 1;
  s->dq = 10.f;
  s->q = s->last_q = enc->config_->quality;
  s->target = do_size_search    ? static_cast<double>(target_size)
              : (target_PSNR > 0.) ? target_PSNR
                                   : 40.;
  s->value = s->last_value = 0.;
  s->do_size_search = do_size_search;
}

// Secant search for the quality that meets the target. The first call has a single point, so it
// steps by 10 towards the target, on the premise that value grows with q. For a target of 10000
// bytes, 14000 at q 75 leads to q 65; if that gives 12000, slope is -2000 / 2000 = -1 and dq is -1
// * (75 - 65) = -10, so q 55 comes next.
static void ComputeNextQ(PassStats* const s) {
  float dq;
  if (s->is_first) {
    dq = (s->value > s->target) ? -s->dq : s->dq;
    s->is_first = 0;
  } else if (s->value != s->last_value) {
    const double slope = (s->target - s->value) / (s->last_value - s->value);
    dq = static_cast<float>(slope * (s->last_q - s->q));
  } else {
    // Two equal measurements give no slope and would divide by zero. A zero step also falls within
    // DQ_LIMIT, which ends the search.
    dq = 0.;
  }
  // The limit keeps a nearly flat slope from throwing q across the whole range.
  s->dq = Clamp(dq, -30.f, 30.f);
  s->last_q = s->q;
  s->last_value = s->value;
  s->q = Clamp(s->q + s->dq, 0.f, 100.f);
}

// Zero error would make the logarithm's argument infinite, so a perfect or empty picture reports
// 99 dB. A mean squared error of 1 gives about 48.1 dB.
static double GetPSNR(uint64_t err, uint64_t size) {
  return (err > 0 && size > 0) ? 10. * log10(255. * 255. * size / err) : 99.;
}

//------------------------------------------------------------------------------
// Probabilities

void VP8DefaultProbas(VP8Encoder* const enc) {
  VP8EncProba* const probas = &enc->proba_;
  probas->use_skip_proba_ = 0;
  memset(probas->segments_, 255u, sizeof(probas->segments_));
  memcpy(probas->coeffs_, CoeffsProba0, sizeof(CoeffsProba0));
  probas->dirty_ = 1;
}

static void ResetTokenStats(VP8Encoder* const enc) {
  memset(enc->proba_.stats_, 0, sizeof(enc->proba_.stats_));
}

// Probability, scaled to 255, that a macroblock is not skipped. With 100 skipped out of 400 it is
// 300 * 255 / 400 = 191; an empty count gives 255.
static int CalcSkipProba(uint64_t nb, uint64_t total) {
  return static_cast<int>(total ? (total - nb) * 255 / total : 255);
}

// Turns the nb_skip_ count of a pass into the skip probability and returns its cost in 1/256 bit.
// With 400 macroblocks, 8 skips give 249 and enable the flag, while 7 give 250 and leave it off.
static int FinalizeSkipProba(VP8Encoder* const enc) {
  VP8EncProba* const proba = &enc->proba_;
  const int nb_mbs = enc->mb_w_ * enc->mb_h_;
  const int nb_events = proba->nb_skip_;
  proba->skip_proba_ = static_cast<uint8_t>(CalcSkipProba(nb_events, nb_mbs));
  proba->use_skip_proba_ = (proba->skip_proba_ < SKIP_PROBA_THRESHOLD);
  int size = 256;  // the flag saying whether the skip flag is used
  if (proba->use_skip_proba_) {
    size += nb_events * VP8BitCost(1, proba->skip_proba_) +
            (nb_mbs - nb_events) * VP8BitCost(0, proba->skip_proba_);
    size += 8 * 256;  // the probability itself
  }
  return size;
}

// Probability of a 0 bit, where nb counts the 1 bits among total. For 25 out of 100 it is 255 - 63
// = 192. A zero nb returns early, which also covers a total of zero.
static int CalcTokenProba(int nb, int total) {
  return nb ? (255 - nb * 255 / total) : 255;
}

// Chooses, for each coefficient probability, between the default and the one fitted to the
// gathered statistics, and returns the cost of signalling those choices in 1/256 bit. The
// statistics are only read and coeffs_ is rewritten in full from the defaults, so it can be called
// repeatedly, even in the middle of a pass.
static int FinalizeTokenProbas(VP8EncProba* const proba) {
  int has_changed = 0;
  int size = 0;
  for (int t = 0; t < NUM_TYPES; ++t) {
    for (int b = 0; b < NUM_BANDS; ++b) {
      for (int c = 0; c < NUM_CTX; ++c) {
        for (int p = 0; p < NUM_PROBAS; ++p) {
          const proba_t stats = proba->stats_[t][b][c][p];
          // Each counter packs two 16-bit halves: the number of 1 bits in the low half and the
          // number of events in the high half.
          const int nb = (stats >> 0) & 0xffff;
          const int total = (stats >> 16) & 0xffff;
          const int update_proba = CoeffsUpdateProba[t][b][c][p];
          const int old_p = CoeffsProba0[t][b][c][p];
          const int new_p = CalcTokenProba(nb, total);
          const int old_cost = VP8BranchCost(nb, total, old_p) +
                               VP8BitCost(0, static_cast<uint8_t>(update_proba));
          // A replacement must also pay for its own 8 bits, so rarely used entries tend to keep
          // the default even when the fitted value would code them better.
          const int new_cost = VP8BranchCost(nb, total, new_p) +
                               VP8BitCost(1, static_cast<uint8_t>(update_proba)) + 8 * 256;
          const int use_new_p = (old_cost > new_cost);
          size += VP8BitCost(use_new_p, static_cast<uint8_t>(update_proba));
          if (use_new_p) {
            proba->coeffs_[t][b][c][p] = static_cast<uint8_t>(new_p);
            has_changed |= (new_p != old_p);
            size += 8 * 256;
          } else {
            proba->coeffs_[t][b][c][p] = static_cast<uint8_t>(old_p);
          }
        }
      }
    }
  }
  proba->dirty_ = has_changed;
  return size;
}

// Share of a in a + b, scaled to 255 and rounded: 300 against 100 gives 191. Two empty branches
// give 255, which the caller reads as nothing to signal.
static int GetProba(int a, int b) {
  const int total = a + b;
  return (total == 0) ? 255 : (255 * a + total / 2) / total;
}

static void ResetSegments(VP8Encoder* const enc) {
  for (int n = 0; n < enc->mb_w_ * enc->mb_h_; ++n) enc->mb_info_[n].segment_ = 0;
}

// Segment ids are coded as a two-level tree: the first probability separates {0, 1} from {2, 3},
// the other two split each pair. size_ is the map's cost in 1/256 bit, which the pass loops add to
// the first partition's estimate.
static void SetSegmentProbas(VP8Encoder* const enc) {
  int p[NUM_MB_SEGMENTS] = {0};
  for (int n = 0; n < enc->mb_w_ * enc->mb_h_; ++n) p[enc->mb_info_[n].segment_]++;
  if (enc->pic_->stats != nullptr) {
    for (int n = 0; n < NUM_MB_SEGMENTS; ++n) enc->pic_->stats->segment_size[n] = p[n];
  }
  if (enc->segment_hdr_.num_segments_ > 1) {
    uint8_t* const probas = enc->proba_.segments_;
    probas[0] = static_cast<uint8_t>(GetProba(p[0] + p[1], p[2] + p[3]));
    probas[1] = static_cast<uint8_t>(GetProba(p[0], p[1]));
    probas[2] = static_cast<uint8_t>(GetProba(p[2], p[3]));
    enc->segment_hdr_.update_map_ =
        (probas[0] != 255) || (probas[1] != 255) || (probas[2] != 255);
    // Without a map every macroblock must belong to segment 0. Rounding can lead here with
    // stragglers: 1000 macroblocks in segment 0 and 1 in segment 1 give (255000 + 500) / 1001 =
    // 255, so that one is moved to segment 0.
    if (!enc->segment_hdr_.update_map_) ResetSegments(enc);
    enc->segment_hdr_.size_ =
        p[0] * (VP8BitCost(0, probas[0]) + VP8BitCost(0, probas[1])) +
        p[1] * (VP8BitCost(0, probas[0]) + VP8BitCost(1, probas[1])) +
        p[2] * (VP8BitCost(1, probas[0]) + VP8BitCost(0, probas[2])) +
        p[3] * (VP8BitCost(1, probas[0]) + VP8BitCost(1, probas[2]));
  } else {
    enc->segment_hdr_.update_map_ = 0;
    enc->segment_hdr_.size_ = 0;
  }
}

static void ResetSSE(VP8Encoder* const enc) {
  enc->sse_[0] = 0;
  enc->sse_[1] = 0;
  enc->sse_[2] = 0;
  // sse_[3] (alpha) is kept.
  enc->sse_count_ = 0;
}

// Prepares the encoder for a pass at quality q and clears the counters that belong to one pass.
// The token statistics are not cleared here; the pass loops decide when those restart.
static void SetLoopParams(VP8Encoder* const enc, float q) {
  q = Clamp(q, 0.f, 100.f);
  VP8SetSegmentParams(enc, q);
  SetSegmentProbas(enc);
  VP8CalculateLevelCosts(&enc->proba_);
  enc->proba_.nb_skip_ = 0;
  ResetSSE(enc);
}

//------------------------------------------------------------------------------
// Residual coding

namespace {

// Codes the tree's bits into a partition.
struct BitSink {
  VP8BitWriter* bw;
  const VP8Residual* res;
  int Node(int band, int ctx, int node, int bit) {
    return VP8PutBit(bw, bit, res->prob[band][ctx][node]);
  }
  void Fixed(int bit, int proba) { VP8PutBit(bw, bit, proba); }
};

}  // namespace

// Writes one macroblock's coefficients and measures them by the writer's position before and after
// each plane group. The non-zero flags of the neighbours are unpacked before the visit and packed
// again after it, since they give the contexts for this block and the following ones.
static void CodeResiduals(VP8BitWriter* const bw, VP8EncIterator* const it,
                          const VP8ModeScore* const rd) {
  const int i16 = (it->mb_->type_ == 1);
  const int segment = it->mb_->segment_;
  auto put = [bw](int ctx, const VP8Residual* const res) {
    BitSink sink = {bw, res};
    return VP8CodeCoeffTree(ctx, res, sink);
  };
  VP8IteratorNzToBytes(it);
  const uint64_t pos1 = VP8BitWriterPos(bw);
  VP8VisitLumaResiduals(it, rd, i16, put);
  const uint64_t pos2 = VP8BitWriterPos(bw);
  VP8VisitChromaResiduals(it, rd, put);
  const uint64_t pos3 = VP8BitWriterPos(bw);
  it->luma_bits_ = pos2 - pos1;
  it->uv_bits_ = pos3 - pos2;
  // i16 is 0 or 1, which leaves index 2 free for chroma. PostLoopFinalize reads the counts in the
  // same layout.
  it->bit_count_[segment][i16] += it->luma_bits_;
  it->bit_count_[segment][2] += it->uv_bits_;
  VP8IteratorBytesToNz(it);
}

// Statistics only (analysis passes).
static void RecordResiduals(VP8EncIterator* const it, const VP8ModeScore* const rd) {
  // Same visiting order and context handling as CodeResiduals, so the statistics are gathered
  // under the contexts that the final coding will use.
  VP8IteratorNzToBytes(it);
  VP8VisitLumaResiduals(it, rd, it->mb_->type_ == 1, VP8RecordCoeffs);
  VP8VisitChromaResiduals(it, rd, VP8RecordCoeffs);
  VP8IteratorBytesToNz(it);
}

// Tokens and statistics (token passes); 0 on allocation failure.
static int RecordTokens(VP8EncIterator* const it, const VP8ModeScore* const rd,
                        VP8TBuffer* const tokens) {
  // The tokens are stored without settling the coefficient probabilities, which are supplied later
  // to VP8EmitTokens.
  auto record = [tokens](int ctx, const VP8Residual* const res) {
    return VP8RecordCoeffTokens(ctx, res, tokens);
  };
  VP8IteratorNzToBytes(it);
  VP8VisitLumaResiduals(it, rd, it->mb_->type_ == 1, record);
  VP8VisitChromaResiduals(it, rd, record);
  VP8IteratorBytesToNz(it);
  return !tokens->error_;
}

// A macroblock skipped through the skip flag codes no block.
static void ResetAfterSkip(VP8EncIterator* const it) {
  // An intra16 macroblock has a separate DC block, so its DC flags are cleared as well, above in
  // nz_ and to the left in left_nz_[8]. Other macroblocks have no such block and must leave bit 24
  // as the last intra16 one set it, or later DC contexts would differ from the decoder's.
  if (it->mb_->type_ == 1) {
    *it->nz_ = 0;
    it->left_nz_[8] = 0;
  } else {
    *it->nz_ &= (1 << 24);  // the DC flags stay
  }
}

//------------------------------------------------------------------------------
// Side information

static void StoreSSE(const VP8EncIterator* const it) {
  VP8Encoder* const enc = it->enc_;
  const uint8_t* const in = it->yuv_in_;
  const uint8_t* const out = it->yuv_out_;
  enc->sse_[0] += VP8SSE16x16(in + Y_OFF_ENC, out + Y_OFF_ENC);
  enc->sse_[1] += VP8SSE8x8(in + U_OFF_ENC, out + U_OFF_ENC);
  enc->sse_[2] += VP8SSE8x8(in + V_OFF_ENC, out + V_OFF_ENC);
  enc->sse_count_ += 16 * 16;
}

// `coeff_bits`: the coefficient bits of the macroblock (measured when coded
// directly, the rate model's estimate in the token passes).
static void StoreSideInfo(const VP8EncIterator* const it, uint64_t coeff_bits) {
  // Fills the optional outputs of one finished macroblock. The counters add up, so it must run
  // once per macroblock in the pass that is kept; ResetSideInfo undoes a pass that is repeated.
  VP8Encoder* const enc = it->enc_;
  const VP8MBInfo* const mb = it->mb_;
  WebPPicture* const pic = enc->pic_;
  if (pic->stats != nullptr) {
    StoreSSE(it);
    enc->block_count_[0] += (mb->type_ == 0);
    enc->block_count_[1] += (mb->type_ == 1);
    enc->block_count_[2] += (mb->skip_ != 0);
  }
  if (pic->extra_info != nullptr) {
    // The map holds one byte per macroblock in raster order.
    uint8_t* const info = &pic->extra_info[it->x_ + it->y_ * enc->mb_w_];
    switch (pic->extra_info_type) {
      case 1: *info = mb->type_; break;
      case 2: *info = mb->segment_; break;
      case 3: *info = static_cast<uint8_t>(enc->dqm_[mb->segment_].quant_); break;
      // Only intra16 has a single luma mode to report; 0xff marks the others.
      case 4: *info = (mb->type_ == 1) ? it->preds_[0] : 0xff; break;
      case 5: *info = mb->uv_mode_; break;
      case 6: {
        // Rounded up to whole bytes and saturated: 2100 bits make 263 bytes, stored as 255.
        const uint64_t b = (coeff_bits + 7) >> 3;
        *info = (b > 255) ? 255 : static_cast<uint8_t>(b);
        break;
      }
      case 7: *info = mb->alpha_; break;
      default: *info = 0; break;
    }
  }
}

static void ResetSideInfo(VP8Encoder* const enc) {
  memset(enc->block_count_, 0, sizeof(enc->block_count_));
  ResetSSE(enc);
}

//------------------------------------------------------------------------------
// Pass drivers

static int PreLoopInitialize(VP8Encoder* const enc) {
  const int average_bytes_per_MB = kAverageBytesPerMB[enc->base_quant_ >> 4];
  const int bytes_per_parts =
      enc->mb_w_ * enc->mb_h_ * average_bytes_per_MB / enc->num_parts_;
  int ok = 1;
  for (int p = 0; ok && p < enc->num_parts_; ++p) {
    ok = VP8BitWriterInit(enc->parts_ + p, bytes_per_parts);
  }
  if (!ok) {
    VP8EncFreeBitWriters(enc);
    return WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  return ok;
}

// Common end of both coding loops. It closes the partitions, and a writer error recorded at any
// point during coding surfaces here, because VP8EncLoop does not test for it. On failure the
// writers are released.
static int PostLoopFinalize(VP8EncIterator* const it, int ok) {
  VP8Encoder* const enc = it->enc_;
  if (ok) {
    for (int p = 0; p < enc->num_parts_; ++p) {
      VP8BitWriterFinish(enc->parts_ + p);
      ok &= !enc->parts_[p].error_;
    }
    if (!ok) WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  if (ok) {
    if (enc->pic_->stats != nullptr) {
      for (int i = 0; i <= 2; ++i) {
        for (int s = 0; s < NUM_MB_SEGMENTS; ++s) {
          // Bits become bytes, rounded up, and the indices swap: the iterator counts by segment
          // first, the statistics by kind first.
          enc->residual_bytes_[i][s] = static_cast<int>((it->bit_count_[s][i] + 7) >> 3);
        }
      }
    }
    // This has to wait for the last macroblock, since the levels are chosen from sums over the
    // whole picture.
    VP8AdjustFilterStrength(it);
  } else {
    VP8EncFreeBitWriters(enc);
    // An error already set, such as a user abort, is kept; running out of memory is the fallback.
    if (enc->pic_->error_code == VP8_ENC_OK) {
      WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
    }
  }
  return ok;
}

// One analysis pass over the first nb_mbs macroblocks. Returns the header
// size estimate (1/256 bit), or 0 when the progress hook aborted it.
static uint64_t OneStatPass(VP8Encoder* const enc, VP8RDLevel rd_opt, int nb_mbs,
                            int percent_delta, PassStats* const s) {
  VP8EncIterator it;
  uint64_t size = 0;
  uint64_t size_p0 = 0;
  uint64_t distortion = 0;
  // 384 samples per macroblock: 256 luma and two 8x8 chroma blocks.
  const uint64_t pixel_count = static_cast<uint64_t>(nb_mbs) * 384;

  VP8IteratorInit(enc, &it);
  SetLoopParams(enc, s->q);
  do {
    VP8ModeScore info;
    VP8IteratorImport(&it, nullptr);
    // Skips are only counted; the residuals are recorded regardless, as the use of the skip flag
    // is settled after the pass.
    if (VP8Decimate(&it, &info, rd_opt)) {
      enc->proba_.nb_skip_++;
    }
    RecordResiduals(&it, &info);
    size += info.R + info.H;
    size_p0 += info.H;
    distortion += info.D;
    if (percent_delta && !VP8IteratorProgress(&it, percent_delta)) return 0;
    VP8IteratorSaveBoundary(&it);
  } while (VP8IteratorNext(&it) && --nb_mbs > 0);

  size_p0 += enc->segment_hdr_.size_;
  if (s->do_size_search) {
    size += FinalizeSkipProba(enc);
    size += FinalizeTokenProbas(&enc->proba_);
    // Adding 1024, half a byte in 1/256 bit, rounds to the nearest byte.
    size = ((size + size_p0 + 1024) >> 11) + HEADER_SIZE_ESTIMATE;
    s->value = static_cast<double>(size);
  } else {
    s->value = GetPSNR(distortion, pixel_count);
  }
  // Zero is reserved for an abort, so an empty estimate is reported as 1.
  return (size_p0 > 0) ? size_p0 : 1;
}

// Runs the analysis passes that settle quality and probabilities before VP8EncLoop codes anything.
// Token statistics are cleared once, so successive passes add to them. Returns 0 when the progress
// hook aborts.
static int StatLoop(VP8Encoder* const enc) {
  const int method = enc->method_;
  const int do_search = enc->do_search_;
  // A search needs the size or PSNR of the whole picture, so it rules out the partial probe.
  const int fast_probe = ((method == 0 || method == 3) && !do_search);
  int num_pass_left = enc->config_->pass;
  const int task_percent = 20;
  const int percent_per_pass = (task_percent + num_pass_left / 2) / num_pass_left;
  const int final_percent = enc->percent_ + task_percent;
  const VP8RDLevel rd_opt = (method >= 3 || do_search) ? RD_OPT_BASIC : RD_OPT_NONE;
  int nb_mbs = enc->mb_w_ * enc->mb_h_;
  PassStats stats;

  InitPassStats(enc, &stats);
  ResetTokenStats(enc);
  if (fast_probe) {  // a quick look at the first macroblocks only
    if (method == 3) {
      // The count may exceed a small picture; OneStatPass also stops at the last macroblock.
      nb_mbs = (nb_mbs > 200) ? nb_mbs >> 1 : 100;
    } else {
      nb_mbs = (nb_mbs > 200) ? nb_mbs >> 2 : 50;
    }
  }

  while (num_pass_left-- > 0) {
    const int is_last_pass = (fabs(stats.dq) <= DQ_LIMIT) || (num_pass_left == 0) ||
                             (enc->max_i4_header_bits_ == 0);
    const uint64_t size_p0 = OneStatPass(enc, rd_opt, nb_mbs, percent_per_pass, &stats);
    if (size_p0 == 0) return 0;  // aborted by the progress hook
    if (enc->max_i4_header_bits_ > 0 && size_p0 > PARTITION0_SIZE_LIMIT) {
      // The repeated pass is not charged to the pass count. Halving reaches 0 in the end, which
      // disables this test and makes the next pass the last, so the loop terminates.
      ++num_pass_left;
      enc->max_i4_header_bits_ >>= 1;  // fewer 4x4 modes, and again
      continue;
    }
    if (is_last_pass) break;
    if (do_search) {
      ComputeNextQ(&stats);
      // The new q is dropped here: the encoder still holds the parameters of the pass just
      // measured, and the statistics belong to them.
      if (fabs(stats.dq) <= DQ_LIMIT) break;
    }
  }
  if (!do_search || !stats.do_size_search) {
    // The size search finalised them already.
    FinalizeSkipProba(enc);
    FinalizeTokenProbas(&enc->proba_);
  }
  VP8CalculateLevelCosts(&enc->proba_);
  return WebPReportProgress(enc->pic_, final_percent, &enc->percent_);
}

// Codes straight into the partitions, using the probabilities from StatLoop. These must stay fixed
// during the loop, because bits already written depend on them.
int VP8EncLoop(VP8Encoder* const enc) {
  VP8EncIterator it;
  int ok = PreLoopInitialize(enc);
  if (!ok) return 0;
  if (!StatLoop(enc)) {  // only a progress abort stops it
    VP8EncFreeBitWriters(enc);
    return 0;
  }

  VP8IteratorInit(enc, &it);
  VP8InitFilter(&it);
  do {
    VP8ModeScore info;
    const int dont_use_skip = !enc->proba_.use_skip_proba_;
    const VP8RDLevel rd_opt = enc->rd_opt_level_;
    VP8IteratorImport(&it, nullptr);
    // The skip decision is coded only once the block is decided.
    it.luma_bits_ = it.uv_bits_ = 0;
    // VP8Decimate has to stay the first operand: it decides the modes and must run even when the
    // skip flag is unused. Without that flag, a block with nothing to code still has to write its
    // empty residuals.
    if (!VP8Decimate(&it, &info, rd_opt) || dont_use_skip) {
      CodeResiduals(it.bw_, &it, &info);
    } else {
      ResetAfterSkip(&it);
    }
    StoreSideInfo(&it, it.luma_bits_ + it.uv_bits_);
    VP8StoreFilterStats(&it);
    VP8IteratorExport(&it);
    ok = VP8IteratorProgress(&it, 20);
    VP8IteratorSaveBoundary(&it);
  } while (ok && VP8IteratorNext(&it));

  return PostLoopFinalize(&it, ok);
}

// Alternative to VP8EncLoop that needs no separate analysis. Each pass records the coefficients as
// tokens, and only the last pass's tokens are written, with probabilities fitted to them. The
// result of VP8Decimate is ignored, as every macroblock records its residuals.
int VP8EncTokenLoop(VP8Encoder* const enc) {
  // Refresh the probabilities about eight times per pass.
  int max_count = (enc->mb_w_ * enc->mb_h_) >> 3;
  int num_pass_left = enc->config_->pass;
  const int do_search = enc->do_search_;
  VP8EncIterator it;
  VP8EncProba* const proba = &enc->proba_;
  const VP8RDLevel rd_opt = enc->rd_opt_level_;
  const uint64_t pixel_count = static_cast<uint64_t>(enc->mb_w_) * enc->mb_h_ * 384;
  PassStats stats;

  InitPassStats(enc, &stats);
  int ok = PreLoopInitialize(enc);
  if (!ok) return 0;
  // With 400 macroblocks an eighth is 50, raised to 96, so the first refresh comes just before the
  // 97th.
  if (max_count < MIN_TOKEN_REFRESH) max_count = MIN_TOKEN_REFRESH;

  while (ok && num_pass_left-- > 0) {
    const int is_last_pass = (fabs(stats.dq) <= DQ_LIMIT) || (num_pass_left == 0) ||
                             (enc->max_i4_header_bits_ == 0);
    uint64_t size_p0 = 0;
    uint64_t distortion = 0;
    int cnt = max_count;
    VP8IteratorInit(enc, &it);
    SetLoopParams(enc, stats.q);
    if (is_last_pass) {
      // The final probabilities should reflect only the tokens that will be written. Filter trials
      // are costly, so their sums are gathered in this pass alone.
      ResetTokenStats(enc);
      VP8InitFilter(&it);
    }
    // Tokens of an earlier or repeated pass must go, or they would be written along with the new
    // ones.
    VP8TBufferClear(&enc->tokens_);
    do {
      VP8ModeScore info;
      VP8IteratorImport(&it, nullptr);
      if (--cnt < 0) {
        // Tokens recorded so far are unaffected; the refresh changes only the costs seen by later
        // decisions.
        FinalizeTokenProbas(proba);
        VP8CalculateLevelCosts(proba);  // fresh costs for the mode decision
        cnt = max_count;
      }
      VP8Decimate(&it, &info, rd_opt);
      ok = RecordTokens(&it, &info, &enc->tokens_);
      if (!ok) {
        WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
        break;
      }
      size_p0 += info.H;
      distortion += info.D;
      if (is_last_pass) {
        // The rate is in 1/256 bit, so the shift gives whole bits.
        StoreSideInfo(&it, static_cast<uint64_t>(info.R) >> 8);
        VP8StoreFilterStats(&it);
        VP8IteratorExport(&it);
        ok = VP8IteratorProgress(&it, 20);
      }
      VP8IteratorSaveBoundary(&it);
    } while (ok && VP8IteratorNext(&it));
    if (!ok) break;

    size_p0 += enc->segment_hdr_.size_;
    if (stats.do_size_search) {
      uint64_t size = FinalizeTokenProbas(&enc->proba_);
      size += VP8EstimateTokenSize(&enc->tokens_, &proba->coeffs_[0][0][0][0]);
      size = (size + size_p0 + 1024) >> 11;
      size += HEADER_SIZE_ESTIMATE;
      stats.value = static_cast<double>(size);
    } else {
      stats.value = GetPSNR(distortion, pixel_count);
    }

    if (enc->max_i4_header_bits_ > 0 && size_p0 > PARTITION0_SIZE_LIMIT) {
      ++num_pass_left;
      enc->max_i4_header_bits_ >>= 1;  // fewer 4x4 modes, and again
      // The repeated pass is again a last one and would count its blocks twice. VP8InitFilter
      // clears the filter sums in the same way.
      if (is_last_pass) ResetSideInfo(enc);
      continue;
    }
    if (is_last_pass) break;
    // Unlike StatLoop, a small step does not break out: the next pass becomes the last and records
    // its tokens at the new q.
    if (do_search) ComputeNextQ(&stats);
  }
  if (ok) {
    // A size search has already finalised them after its last pass.
    if (!stats.do_size_search) FinalizeTokenProbas(&enc->proba_);
    // Everything goes into the first partition.
    ok = VP8EmitTokens(&enc->tokens_, enc->parts_ + 0, &proba->coeffs_[0][0][0][0], 1);
    if (!ok) WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  // Stands for the 20 percent that StatLoop reports on the other path.
  ok = ok && WebPReportProgress(enc->pic_, enc->percent_ + 20, &enc->percent_);
  return PostLoopFinalize(&it, ok);
}

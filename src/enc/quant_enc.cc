// Quantisation and mode decision of the lossy encoder: per-pass segment
// parameters, block reconstruction, rate-distortion mode choices and the
// trellis quantiser.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "src/enc/vp8i_enc.h"

// Turns a quality setting into segment quantisers, filter strengths and lambdas, then chooses
// modes for one macroblock at a time, quantises it and rebuilds its samples. VP8SetSegmentParams
// must run first, since the mode choices read the matrices and lambdas it stores. VP8Decimate
// makes the predictions, then searches by rate and distortion or refines by distortion alone.
// Non-zero flags are gathered in one word: bits 0 to 15 for luma blocks, 16 to 23 for chroma, 24
// for the luma DC block. The winning samples end up in yuv_out_.
#define SNS_TO_DQ 0.9  // scaling of sns_strength to the quantiser spread
#define MID_ALPHA 64   // neutral chroma susceptibility
#define MIN_ALPHA 30
#define MAX_ALPHA_UV 100
#define MIN_DQ_UV (-4)
#define MAX_DQ_UV 6
#define FSTRENGTH_CUTOFF 2  // filter levels below this are off
#define SHARPEN_BITS 11
// Weight of distortion against rate times lambda. Scores can be compared only when both were built
// with this same factor.
#define RD_DISTO_MULT 256
#define FLATNESS_LIMIT_I16 10
#define FLATNESS_LIMIT_I4 3
#define FLATNESS_LIMIT_UV 2
#define FLATNESS_PENALTY 140
#define I4_SCRATCH (BPS * 52 + 8)  // spare 4x4 block of the prediction area

#define MULT_8B(a, b) (((a) * (b) + 128) >> 8)

static inline int clip(int v, int m, int M) { return v < m ? m : v > M ? M : v; }

// Rounding offsets in 1/256 of a quantiser step, DC first and then AC. Being below 128, they round
// towards zero more often than to the nearest level.
static const uint8_t kBiasMatrices[3][2] = {  // [luma-ac, luma-dc, chroma]
    {96, 110}, {96, 108}, {110, 115}};
static const uint8_t kFreqSharpening[16] = {0,  30, 60, 90, 30, 60, 90, 90,
                                            60, 90, 90, 90, 90, 90, 90, 90};
static const uint16_t kWeightY[16] = {38, 32, 20, 9, 32, 28, 17, 7,
                                      20, 17, 10, 4, 9,  7,  4,  2};
static const uint16_t kWeightTrellis[16] = {30, 27, 19, 11, 27, 24, 17, 10,
                                            19, 17, 12, 8,  11, 10, 8,  6};
static const uint16_t* const VP8ScanUV = VP8Scan + 16;  // U then V

// Luma-DC-block AC steps.
static int AcTable2(int q) {
  // A table step of 10 becomes 15; anything that would fall under 8 is raised to 8.
  const int v = kAcTable[q] * 155 / 100;
  return (v < 8) ? 8 : v;
}

//------------------------------------------------------------------------------
// Segment parameters

static int ExpandMatrix(VP8Matrix* const m, int type) {
  // The caller fills only q_[0] (DC) and q_[1] (AC); the rest is derived here. Returns the rounded
  // mean step, from which the lambdas are built: DC 10 and AC 12 sum to 190, and (190 + 8) >> 4 =
  // 12.
  for (int i = 0; i < 2; ++i) {
    const int is_ac_coeff = (i > 0);
    const int bias = kBiasMatrices[type][is_ac_coeff];
    m->iq_[i] = static_cast<uint16_t>((1 << QFIX) / m->q_[i]);
    m->bias_[i] = static_cast<uint32_t>(bias) << (QFIX - 8);
    // The largest magnitude that still quantises to 0: for it, x * iq + bias stays below 1 <<
    // QFIX.
    m->zthresh_[i] = ((1u << QFIX) - 1 - m->bias_[i]) / m->iq_[i];
  }
  for (int i = 2; i < 16; ++i) {
    m->q_[i] = m->q_[1];
    m->iq_[i] = m->iq_[1];
    m->bias_[i] = m->bias_[1];
    m->zthresh_[i] = m->zthresh_[1];
  }
  int sum = 0;
  for (int i = 0; i < 16; ++i) {
    // Only luma AC matrices are sharpened. With a step of 40 and a table entry of 90, 3600 >> 11
    // adds 1 to the coefficient's magnitude.
    m->sharpen_[i] = (type == 0)
                         ? static_cast<uint16_t>((kFreqSharpening[i] * m->q_[i]) >> SHARPEN_BITS)
                         : 0;
    sum += m->q_[i];
  }
  return (sum + 8) >> 4;
}

// Small steps can shift a lambda down to 0, which would take rate out of the score. For a mean
// step of 10, 100 >> 7 is 0 and becomes 1.
static void CheckLambdaValue(int* const v) {
  if (*v < 1) *v = 1;
}

static void SetupMatrices(VP8Encoder* const enc) {
  // Below method 4 the texture weight is zero here, and the floor further down turns it into 1.
  const int tlambda_scale = (enc->method_ >= 4) ? enc->config_->sns_strength : 0;
  const int num_segments = enc->segment_hdr_.num_segments_;
  for (int i = 0; i < num_segments; ++i) {
    VP8SegmentInfo* const m = &enc->dqm_[i];
    const int q = m->quant_;
    m->y1_.q_[0] = kDcTable[clip(q + enc->dq_y1_dc_, 0, 127)];
    m->y1_.q_[1] = kAcTable[clip(q, 0, 127)];
    m->y2_.q_[0] = kDcTable[clip(q + enc->dq_y2_dc_, 0, 127)] * 2;
    m->y2_.q_[1] = static_cast<uint16_t>(AcTable2(clip(q + enc->dq_y2_ac_, 0, 127)));
    m->uv_.q_[0] = kDcTable[clip(q + enc->dq_uv_dc_, 0, 117)];
    m->uv_.q_[1] = kAcTable[clip(q + enc->dq_uv_ac_, 0, 127)];

    const int q_i4 = ExpandMatrix(&m->y1_, 0);
    const int q_i16 = ExpandMatrix(&m->y2_, 1);
    const int q_uv = ExpandMatrix(&m->uv_, 2);

    // Lambdas grow with the square of the step, as squared error does. For q_i4 = 20, lambda_i4_
    // is 1200 >> 7 = 9 and lambda_mode_ is 400 >> 7 = 3.
    m->lambda_i4_ = (3 * q_i4 * q_i4) >> 7;
    m->lambda_i16_ = (3 * q_i16 * q_i16);
    m->lambda_uv_ = (3 * q_uv * q_uv) >> 6;
    m->lambda_mode_ = (1 * q_i4 * q_i4) >> 7;
    m->lambda_trellis_i4_ = (7 * q_i4 * q_i4) >> 3;
    m->lambda_trellis_i16_ = (q_i16 * q_i16) >> 2;
    m->lambda_trellis_uv_ = (q_uv * q_uv) << 1;
    m->tlambda_ = (tlambda_scale * q_i4) >> 5;
    CheckLambdaValue(&m->lambda_i4_);
    CheckLambdaValue(&m->lambda_i16_);
    CheckLambdaValue(&m->lambda_uv_);
    CheckLambdaValue(&m->lambda_mode_);
    CheckLambdaValue(&m->lambda_trellis_i4_);
    CheckLambdaValue(&m->lambda_trellis_i16_);
    CheckLambdaValue(&m->lambda_trellis_uv_);
    CheckLambdaValue(&m->tlambda_);
    m->min_disto_ = 20 * m->y1_.q_[0];
    // Restarted with each setup; StoreMaxDelta raises it while macroblocks are coded.
    m->max_edge_ = 0;
    // Handicap for 4x4 coding in RefineUsingDistortion, which does not measure coefficient bits.
    m->i4_penalty_ = 1000 * q_i4 * q_i4;
  }
}

static void SetupFilterStrength(VP8Encoder* const enc) {
  const int level0 = 5 * enc->config_->filter_strength;
  for (int i = 0; i < NUM_MB_SEGMENTS; ++i) {
    VP8SegmentInfo* const m = &enc->dqm_[i];
    // The header's sharpness is still 0 at the first call of an encode.
    const int qstep = kAcTable[clip(m->quant_, 0, 127)] >> 2;
    const int base_strength =
        VP8FilterStrengthFromDelta(enc->filter_hdr_.sharpness_, qstep);
    // A larger beta_ weakens the filter. With filter_strength 60 (level0 300) and a base of 20,
    // beta_ 0 gives 6000 / 256 = 23 and beta_ 256 gives 11.
    const int f = base_strength * level0 / (256 + m->beta_);
    m->fstrength_ = (f < FSTRENGTH_CUTOFF) ? 0 : (f > 63) ? 63 : f;
  }
  enc->filter_hdr_.level_ = enc->dqm_[0].fstrength_;
  enc->filter_hdr_.simple_ = (enc->config_->filter_type == 0);
  enc->filter_hdr_.sharpness_ = enc->config_->filter_sharpness;
}

// Compares just the two values that set segments apart at this stage; the matrices are built later
// from quant_.
static int SegmentsAreEquivalent(const VP8SegmentInfo* const S1,
                                 const VP8SegmentInfo* const S2) {
  return (S1->quant_ == S2->quant_) && (S1->fstrength_ == S2->fstrength_);
}

// Merges equal segments, keeping the first of each kind at the front of dqm_. If segments 0, 1 and
// 3 match and 2 differs, map becomes {0, 0, 1, 0} and two segments remain.
static void SimplifySegments(VP8Encoder* const enc) {
  int map[NUM_MB_SEGMENTS] = {0, 1, 2, 3};
  const int num_segments = (enc->segment_hdr_.num_segments_ < NUM_MB_SEGMENTS)
                               ? enc->segment_hdr_.num_segments_
                               : NUM_MB_SEGMENTS;
  int num_final_segments = 1;
  for (int s1 = 1; s1 < num_segments; ++s1) {
    const VP8SegmentInfo* const S1 = &enc->dqm_[s1];
    int found = 0;
    int s2;
    for (s2 = 0; s2 < num_final_segments; ++s2) {
      if (SegmentsAreEquivalent(S1, &enc->dqm_[s2])) {
        found = 1;
        break;
      }
    }
    // When no match was found, s2 equals num_final_segments, the slot the new segment takes below.
    map[s1] = s2;
    if (!found) {
      if (num_final_segments != s1) enc->dqm_[num_final_segments] = enc->dqm_[s1];
      ++num_final_segments;
    }
  }
  if (num_final_segments < num_segments) {
    // Every macroblock must be renumbered, or it would point at a slot that now holds another
    // segment.
    int i = enc->mb_w_ * enc->mb_h_;
    while (i-- > 0) enc->mb_info_[i].segment_ = map[enc->mb_info_[i].segment_];
    enc->segment_hdr_.num_segments_ = num_final_segments;
    // Fills the unused slots with a copy of the last kept segment, so they hold no stale values.
    for (i = num_final_segments; i < num_segments; ++i) {
      enc->dqm_[i] = enc->dqm_[num_final_segments - 1];
    }
  }
}

// The two lines meet at c = 0.75, where both give 0.5. The cube root then gives about 0.794.
static double QualityToCompression(double c) {
  const double linear_c = (c < 0.75) ? c * (2. / 3.) : 2. * c - 1.;
  return pow(linear_c, 1 / 3.);
}

// The exponent falls linearly from 0.9 to 0.4 as alpha goes from 0.30 to 0.85, and stays flat
// outside. At alpha 0.575 it is 0.65.
static double QualityToJPEGCompression(double c, double alpha) {
  const double amin = 0.30;
  const double amax = 0.85;
  const double exp_min = 0.4;
  const double exp_max = 0.9;
  const double slope = (exp_min - exp_max) / (amax - amin);
  const double expn = (alpha > amax)   ? exp_min
                      : (alpha < amin) ? exp_max
                                       : exp_max + slope * (alpha - amin);
  return pow(c, expn);
}

void VP8SetSegmentParams(VP8Encoder* const enc, float quality) {
  const int num_segments = enc->segment_hdr_.num_segments_;
  const double amp = SNS_TO_DQ * enc->config_->sns_strength / 100. / 128.;
  const double Q = quality / 100.;
  const double c_base = enc->config_->emulate_jpeg_size
                            ? QualityToJPEGCompression(Q, enc->alpha_ / 255.)
                            : QualityToCompression(Q);
  for (int i = 0; i < num_segments; ++i) {
    // The segment's alpha_ bends the compression curve. At quality 75 with sns_strength 50, alpha_
    // 0 gives quantiser 26, while alpha_ 64 gives an exponent of 0.775 and quantiser 20.
    const double expn = 1. - amp * enc->dqm_[i].alpha_;
    const double c = pow(c_base, expn);
    const int q = static_cast<int>(127. * (1. - c));
    enc->dqm_[i].quant_ = clip(q, 0, 127);
  }
  enc->base_quant_ = enc->dqm_[0].quant_;
  // Unused segments still need a valid quantiser, as SetupFilterStrength goes through all of them.
  for (int i = num_segments; i < NUM_MB_SEGMENTS; ++i) {
    enc->dqm_[i].quant_ = enc->base_quant_;
  }
  // Chroma AC offset, moved by how far uv_alpha_ lies from neutral. With uv_alpha_ 100, 36 * 10 /
  // 70 = 5, and sns_strength 50 halves it to 2.
  int dq_uv_ac = (enc->uv_alpha_ - MID_ALPHA) * (MAX_DQ_UV - MIN_DQ_UV) /
                 (MAX_ALPHA_UV - MIN_ALPHA);
  dq_uv_ac = dq_uv_ac * enc->config_->sns_strength / 100;
  dq_uv_ac = clip(dq_uv_ac, MIN_DQ_UV, MAX_DQ_UV);
  // Zero or negative, so chroma DC gets a finer step as sns_strength grows: 50 gives -2.
  int dq_uv_dc = -4 * enc->config_->sns_strength / 100;
  dq_uv_dc = clip(dq_uv_dc, -15, 15);
  enc->dq_y1_dc_ = 0;
  enc->dq_y2_dc_ = 0;
  enc->dq_y2_ac_ = 0;
  enc->dq_uv_dc_ = dq_uv_dc;
  enc->dq_uv_ac_ = dq_uv_ac;

  // The order matters: merging compares filter strengths, so these come first, and the matrices
  // are built only for the segments that remain.
  SetupFilterStrength(enc);
  if (num_segments > 1) SimplifySegments(enc);
  SetupMatrices(enc);
}

//------------------------------------------------------------------------------
// Predictions

void VP8MakeLuma16Preds(const VP8EncIterator* const it) {
  // Null tells the predictor that the neighbour lies outside the picture, though y_left_ and
  // y_top_ themselves still hold border values.
  const uint8_t* const left = it->x_ ? it->y_left_ : nullptr;
  const uint8_t* const top = it->y_ ? it->y_top_ : nullptr;
  VP8EncPredLuma16(it->yuv_p_, left, top);
}

void VP8MakeChroma8Preds(const VP8EncIterator* const it) {
  // Only the U column is passed; V's lies 16 bytes further on, as VP8IteratorInit lays them out.
  const uint8_t* const left = it->x_ ? it->u_left_ : nullptr;
  const uint8_t* const top = it->y_ ? it->uv_top_ : nullptr;
  VP8EncPredChroma8(it->yuv_p_, left, top);
}

void VP8MakeIntra4Preds(const VP8EncIterator* const it) {
  // Unlike the two above, this depends on sub-blocks already reconstructed, so it must be called
  // again after each VP8IteratorRotateI4.
  VP8EncPredLuma4(it->yuv_p_, it->i4_top_);
}

//------------------------------------------------------------------------------
// Scores

static void InitScore(VP8ModeScore* const rd) {
  rd->D = 0;
  rd->SD = 0;
  rd->R = 0;
  rd->H = 0;
  rd->nz = 0;
  // The worst possible score. Anyone who then adds to this record must first recompute it with
  // SetRDScore.
  rd->score = MAX_COST;
}

// Copies the score fields only; modes, levels and diffusion errors need their own copy.
static void CopyScore(VP8ModeScore* const dst, const VP8ModeScore* const src) {
  dst->D = src->D;
  dst->SD = src->SD;
  dst->R = src->R;
  dst->H = src->H;
  dst->nz = src->nz;
  dst->score = src->score;
}

static void AddScore(VP8ModeScore* const dst, const VP8ModeScore* const src) {
  dst->D += src->D;
  dst->SD += src->SD;
  dst->R += src->R;
  dst->H += src->H;
  // Flags are merged, not summed, so each part must have shifted its bits into place beforehand.
  dst->nz |= src->nz;
  dst->score += src->score;
}

// With lambda 9, R + H = 500 and D + SD = 100, the score is 4500 + 25600 = 30100. The fields must
// be final, since later changes to them do not reach score.
static inline void SetRDScore(int lambda, VP8ModeScore* const rd) {
  rd->score = (rd->R + rd->H) * lambda + RD_DISTO_MULT * (rd->D + rd->SD);
}

static inline score_t RDScoreTrellis(int lambda, score_t rate, score_t distortion) {
  return rate * lambda + RD_DISTO_MULT * distortion;
}

//------------------------------------------------------------------------------
// Trellis quantisation

#define MIN_DELTA 0  // how far below the plain level candidates go
#define MAX_DELTA 1  // and above
// Two candidates per coefficient: the level rounded down and the one above it.
#define NUM_NODES (MIN_DELTA + 1 + MAX_DELTA)

struct Node {
  int8_t prev;  // best previous candidate
  int8_t sign;
  int16_t level;
};

struct ScoreState {
  score_t score;
  const uint16_t* costs;  // level-cost row for the next position
};

// Levels above MAX_VARIABLE_LEVEL share the last table entry; the fixed part still grows with the
// level.
static inline int LevelCost(const uint16_t* const table, int level) {
  return VP8LevelFixedCosts[level] +
         table[(level > MAX_VARIABLE_LEVEL) ? MAX_VARIABLE_LEVEL : level];
}

// Picks levels by dynamic programming over zigzag positions. Each candidate keeps its cheapest
// predecessor, and the best place to stop is recorded along the way. On return, out holds levels
// in zigzag order and in the dequantised coefficients in raster order. Returns 1 if a level is
// non-zero. For TYPE_I16_AC, position 0 is neither read nor written.
static int TrellisQuantizeBlock(const VP8Encoder* const enc, int16_t in[16],
                                int16_t out[16], int ctx0, int coeff_type,
                                const VP8Matrix* const mtx, int lambda) {
  const ProbaArray* const probas = enc->proba_.coeffs_[coeff_type];
  const CostArrayMap& costs = enc->proba_.remapped_costs_[coeff_type];
  const int first = (coeff_type == TYPE_I16_AC) ? 1 : 0;
  Node nodes[16][NUM_NODES];
  ScoreState score_states[2][NUM_NODES];
  ScoreState* ss_cur = &score_states[0][MIN_DELTA];
  ScoreState* ss_prev = &score_states[1][MIN_DELTA];
  int best_path[3] = {-1, -1, -1};  // last position, its candidate, previous
  score_t best_score;
  int last;

  {
    // A coefficient counts as relevant when its magnitude exceeds half the AC step. The scan runs
    // from the end to find the last such position.
    const int thresh = mtx->q_[1] * mtx->q_[1] / 4;
    const int last_proba = probas[kBands[first]][ctx0][0];
    last = first - 1;
    for (int n = 15; n >= first; --n) {
      const int j = kZigzag[n];
      const int err = in[j] * in[j];
      if (err > thresh) {
        last = n;
        break;
      }
    }
    // One more position is examined, so even a block without relevant coefficients gets a look at
    // its first one.
    if (last < 15) ++last;
    // The score of coding nothing at all. A path has to beat it, otherwise the block stays empty.
    best_score = RDScoreTrellis(lambda, VP8BitCost(0, static_cast<uint8_t>(last_proba)), 0);
    const score_t cost = (ctx0 == 0) ? VP8BitCost(1, static_cast<uint8_t>(last_proba)) : 0;
    for (int m = -MIN_DELTA; m <= MAX_DELTA; ++m) {
      ss_cur[m].score = RDScoreTrellis(lambda, cost, 0);
      ss_cur[m].costs = costs[first][ctx0];
    }
  }

  for (int n = first; n <= last; ++n) {
    const int j = kZigzag[n];
    const uint32_t Q = mtx->q_[j];
    const uint32_t iQ = mtx->iq_[j];
    const int sign = (in[j] < 0);
    // Works on magnitudes; the sign is kept aside and put back when the path is unwound.
    const uint32_t coeff0 = (sign ? -in[j] : in[j]) + mtx->sharpen_[j];
    int level0 = static_cast<int>((coeff0 * iQ) >> QFIX);
    // Rounded to nearest, this caps the candidates. For a ratio of 2.6 both 2 and 3 are tried; for
    // 2.3 the cap is 2 and level 3 is dropped.
    int thresh_level = static_cast<int>((coeff0 * iQ + (1u << (QFIX - 1))) >> QFIX);
    if (thresh_level > MAX_LEVEL) thresh_level = MAX_LEVEL;
    if (level0 > MAX_LEVEL) level0 = MAX_LEVEL;

    // Only the scores of the previous position are needed, so two rows take turns; the path itself
    // is kept in nodes.
    ScoreState* const tmp = ss_cur;
    ss_cur = ss_prev;
    ss_prev = tmp;

    for (int m = -MIN_DELTA; m <= MAX_DELTA; ++m) {
      Node* const cur = &nodes[n][m + MIN_DELTA];
      const int level = level0 + m;
      const int ctx = (level > 2) ? 2 : level;
      const int band = kBands[n + 1];
      // The next position's costs depend on this level, limited to 0, 1 or 2. The row is set
      // before the dead-candidate test below, so it is filled in even for a dropped one.
      ss_cur[m].costs = costs[(n + 1 < 16) ? n + 1 : 15][ctx < 0 ? 0 : ctx];
      if (level < 0 || level > thresh_level) {
        ss_cur[m].score = MAX_COST;
        continue;
      }
      const int new_error = static_cast<int>(coeff0) - level * static_cast<int>(Q);
      // Error relative to coding zero, in line with the empty block's distortion of 0. For coeff0
      // = 50, Q = 20 and level 2, this is 100 - 2500 = -2400 times the weight.
      const int64_t delta_error =
          static_cast<int64_t>(kWeightTrellis[j]) *
          (static_cast<int64_t>(new_error) * new_error -
           static_cast<int64_t>(coeff0) * coeff0);
      const score_t base_score = RDScoreTrellis(lambda, 0, delta_error);

      score_t best_cur_score =
          ss_prev[-MIN_DELTA].score +
          RDScoreTrellis(lambda, LevelCost(ss_prev[-MIN_DELTA].costs, level), 0);
      // Candidate 0 is always alive, because the rounded-down level never exceeds the cap; a dead
      // candidate 1 loses through its MAX_COST score.
      int best_prev = -MIN_DELTA;
      for (int p = -MIN_DELTA + 1; p <= MAX_DELTA; ++p) {
        const score_t score =
            ss_prev[p].score + RDScoreTrellis(lambda, LevelCost(ss_prev[p].costs, level), 0);
        if (score < best_cur_score) {
          best_cur_score = score;
          best_prev = p;
        }
      }
      // This part is the same for every predecessor, so it is added once, after the comparison.
      best_cur_score += base_score;
      cur->sign = static_cast<int8_t>(sign);
      cur->level = static_cast<int16_t>(level);
      cur->prev = static_cast<int8_t>(best_prev);
      ss_cur[m].score = best_cur_score;

      // A path may end only on a non-zero level, since trailing zeros are not coded.
      if (level != 0 && best_cur_score < best_score) {
        // Ending early costs an end-of-block flag; after position 15 there is nothing left to
        // signal.
        const score_t last_pos_cost =
            (n < 15) ? VP8BitCost(0, probas[band][ctx][0]) : 0;
        const score_t score = best_cur_score + RDScoreTrellis(lambda, last_pos_cost, 0);
        if (score < best_score) {
          best_score = score;
          best_path[0] = n;
          best_path[1] = m;
          best_path[2] = best_prev;
        }
      }
    }
  }

  // The coefficients were read for the last time above, so in can now take the dequantised values.
  // Positions beyond the path's end stay zero.
  memset(in + first, 0, (16 - first) * sizeof(*in));
  memset(out + first, 0, (16 - first) * sizeof(*out));
  if (best_path[0] == -1) return 0;

  int nz = 0;
  int best_node = best_path[1];
  int n = best_path[0];
  // Restores the predecessor noted for the chosen end, from which the path is followed backwards.
  nodes[n][best_node + MIN_DELTA].prev = static_cast<int8_t>(best_path[2]);
  for (; n >= first; --n) {
    const Node* const node = &nodes[n][best_node + MIN_DELTA];
    const int j = kZigzag[n];
    out[n] = static_cast<int16_t>(node->sign ? -node->level : node->level);
    nz |= node->level;
    in[j] = static_cast<int16_t>(out[n] * mtx->q_[j]);
    best_node = node->prev;
  }
  // A path always ends on a non-zero level, but the OR of all levels decides.
  return (nz != 0);
}

#undef MIN_DELTA
#undef MAX_DELTA
#undef NUM_NODES

//------------------------------------------------------------------------------
// Reconstruction

static int ReconstructIntra16(VP8EncIterator* const it, VP8ModeScore* const rd,
                              uint8_t* const yuv_out, int mode) {
  // Codes the whole luma block with one prediction mode, leaving levels in rd and samples in
  // yuv_out. The sixteen DCs get a second transform and their own matrix; the AC part is quantised
  // block by block.
  const VP8Encoder* const enc = it->enc_;
  const uint8_t* const ref = it->yuv_p_ + VP8I16ModeOffsets[mode];
  const uint8_t* const src = it->yuv_in_ + Y_OFF_ENC;
  const VP8SegmentInfo* const dqm = &enc->dqm_[it->mb_->segment_];
  int nz = 0;
  int16_t tmp[16][16], dc_tmp[16];

  for (int n = 0; n < 16; n += 2) {
    VP8FTransform2(src + VP8Scan[n], ref + VP8Scan[n], tmp[n]);
  }
  // Takes the DCs out of all sixteen blocks, so it must run before the quantisation below clears
  // or replaces them.
  VP8FTransformWHT(tmp[0], dc_tmp);
  nz |= VP8EncQuantizeBlockWHT(dc_tmp, rd->y_dc_levels, &dqm->y2_) << 24;

  if (it->do_trellis_) {
    // Reloads the neighbours' flags for each trial, since the loop below overwrites them with the
    // results of this mode.
    VP8IteratorNzToBytes(it);
    for (int y = 0, n = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x, ++n) {
        // Context is 0, 1 or 2: how many of the blocks above and to the left have non-zero levels.
        const int ctx = it->top_nz_[x] + it->left_nz_[y];
        const int non_zero =
            TrellisQuantizeBlock(enc, tmp[n], rd->y_ac_levels[n], ctx, TYPE_I16_AC,
                                 &dqm->y1_, dqm->lambda_trellis_i16_);
        it->top_nz_[x] = it->left_nz_[y] = non_zero;
        // The trellis leaves entry 0 unwritten for this type, and its DC is coded elsewhere.
        rd->y_ac_levels[n][0] = 0;
        nz |= non_zero << n;
      }
    }
  } else {
    for (int n = 0; n < 16; n += 2) {
      // The DC goes through the DC block: zero it here.
      tmp[n][0] = tmp[n + 1][0] = 0;
      nz |= VP8EncQuantize2Blocks(tmp[n], rd->y_ac_levels[n], &dqm->y1_) << n;
    }
  }

  // Puts the dequantised DCs back into entry 0 of each block, so it must come after AC
  // quantisation and before the inverse transforms.
  VP8TransformWHT(dc_tmp, tmp[0]);
  for (int n = 0; n < 16; n += 2) {
    VP8ITransform(ref + VP8Scan[n], tmp[n], yuv_out + VP8Scan[n], 1);
  }
  return nz;
}

static int ReconstructIntra4(VP8EncIterator* const it, int16_t levels[16],
                             const uint8_t* const src, uint8_t* const yuv_out,
                             int mode) {
  // Codes one 4x4 block and returns 0 or 1; the caller shifts the flag to the block's position and
  // updates the contexts. tmp is dequantised in place by the quantiser, then added to the
  // prediction.
  const VP8Encoder* const enc = it->enc_;
  const uint8_t* const ref = it->yuv_p_ + VP8I4ModeOffsets[mode];
  const VP8SegmentInfo* const dqm = &enc->dqm_[it->mb_->segment_];
  int nz;
  int16_t tmp[16];
  VP8FTransform(src, ref, tmp);
  if (it->do_trellis_) {
    const int x = it->i4_ & 3, y = it->i4_ >> 2;
    const int ctx = it->top_nz_[x] + it->left_nz_[y];
    nz = TrellisQuantizeBlock(enc, tmp, levels, ctx, TYPE_I4_AC, &dqm->y1_,
                              dqm->lambda_trellis_i4_);
  } else {
    nz = VP8EncQuantizeBlock(tmp, levels, &dqm->y1_);
  }
  VP8ITransform(ref, tmp, yuv_out, 0);
  return nz;
}

// Chroma DC error diffusion: the DC errors of the four 4x4 blocks of each
// channel are carried into the neighbouring blocks.
#define C1 7  // share of the error sent to the block below
#define C2 8  // share sent to the block on the right
#define DSHIFT 4
#define DSCALE 1  // storage descaling, to fit the errors in int8_t

// Replaces the DC by its dequantised value and returns the halved error. With step 20 and chroma
// bias 110, -30 gives level 1, so *v becomes -20 and the result is -10 >> 1 = -5.
static int QuantizeSingle(int16_t* const v, const VP8Matrix* const mtx) {
  int V = *v;
  const int sign = (V < 0);
  if (sign) V = -V;
  if (V > static_cast<int>(mtx->zthresh_[0])) {
    const int qV = static_cast<int>((static_cast<uint32_t>(V) * mtx->iq_[0] + mtx->bias_[0]) >> QFIX) *
                   mtx->q_[0];
    const int err = (V - qV);
    *v = static_cast<int16_t>(sign ? -qV : qV);
    return (sign ? -err : err) >> DSCALE;
  }
  *v = 0;
  // A DC rounded to zero passes on its whole value as error.
  return (sign ? -V : V) >> DSCALE;
}

static void CorrectDCValues(const VP8EncIterator* const it,
                            const VP8Matrix* const mtx, int16_t tmp[][16],
                            VP8ModeScore* const rd) {
  // The 2x2 blocks are taken in raster order, as each needs the errors of those above and to the
  // left. The DCs come out as multiples of the step, ready for the ordinary quantiser that
  // follows.
  for (int ch = 0; ch <= 1; ++ch) {
    const int8_t* const top = it->top_derr_[it->x_][ch];
    const int8_t* const left = it->left_derr_[ch];
    int16_t(*const c)[16] = &tmp[ch * 4];
    // Stored errors are already halved, so the shift is 3 instead of 4. With top 4 and left 2, (28
    // + 16) >> 3 adds 5.
    c[0][0] += (C1 * top[0] + C2 * left[0]) >> (DSHIFT - DSCALE);
    const int err0 = QuantizeSingle(&c[0][0], mtx);
    c[1][0] += (C1 * top[1] + C2 * err0) >> (DSHIFT - DSCALE);
    const int err1 = QuantizeSingle(&c[1][0], mtx);
    c[2][0] += (C1 * err0 + C2 * left[1]) >> (DSHIFT - DSCALE);
    const int err2 = QuantizeSingle(&c[2][0], mtx);
    c[3][0] += (C1 * err1 + C2 * err2) >> (DSHIFT - DSCALE);
    const int err3 = QuantizeSingle(&c[3][0], mtx);
    // Kept in rd rather than in the iterator, because this may be only a trial mode. The first
    // error is dropped, having been spent inside the block.
    rd->derr[ch][0] = static_cast<int8_t>(err1);
    rd->derr[ch][1] = static_cast<int8_t>(err2);
    rd->derr[ch][2] = static_cast<int8_t>(err3);
  }
}

// Call once the chroma mode is final: it overwrites the errors that CorrectDCValues reads for
// every trial.
static void StoreDiffusionErrors(VP8EncIterator* const it,
                                 const VP8ModeScore* const rd) {
  for (int ch = 0; ch <= 1; ++ch) {
    int8_t* const top = it->top_derr_[it->x_][ch];
    int8_t* const left = it->left_derr_[ch];
    left[0] = rd->derr[ch][0];                                   // err1
    // The corner error is split between the two neighbours without loss: 5 gives 3 to the left
    // store and 2 to the top one.
    left[1] = static_cast<int8_t>((3 * rd->derr[ch][2]) >> 2);   // 3/4 of err3
    top[0] = rd->derr[ch][1];                                    // err2
    top[1] = static_cast<int8_t>(rd->derr[ch][2] - left[1]);     // the rest
  }
}

#undef C1
#undef C2
#undef DSHIFT
#undef DSCALE

static int ReconstructUV(VP8EncIterator* const it, VP8ModeScore* const rd,
                         uint8_t* const yuv_out, int mode) {
  const VP8Encoder* const enc = it->enc_;
  const uint8_t* const ref = it->yuv_p_ + VP8UVModeOffsets[mode];
  const uint8_t* const src = it->yuv_in_ + U_OFF_ENC;
  const VP8SegmentInfo* const dqm = &enc->dqm_[it->mb_->segment_];
  int nz = 0;
  int16_t tmp[8][16];
  for (int n = 0; n < 8; n += 2) {
    VP8FTransform2(src + VP8ScanUV[n], ref + VP8ScanUV[n], tmp[n]);
  }
  // Adjusts the DCs before quantisation and fills rd->derr as a side effect.
  if (it->top_derr_ != nullptr) CorrectDCValues(it, &dqm->uv_, tmp, rd);
  for (int n = 0; n < 8; n += 2) {
    nz |= VP8EncQuantize2Blocks(tmp[n], rd->uv_levels[n], &dqm->uv_) << n;
  }
  for (int n = 0; n < 8; n += 2) {
    VP8ITransform(ref + VP8ScanUV[n], tmp[n], yuv_out + VP8ScanUV[n], 1);
  }
  // Moves the eight chroma flags to bits 16 to 23, clear of the luma ones.
  return (nz << 16);
}

//------------------------------------------------------------------------------
// Rate-distortion mode choices

static void StoreMaxDelta(VP8SegmentInfo* const dqm, const int16_t DCs[16]) {
  // The lowest-frequency AC levels of the DC transform tell how much the mean changes between
  // neighbouring blocks. The largest one seen in the segment is kept.
  const int v0 = abs(DCs[1]);
  const int v1 = abs(DCs[2]);
  const int v2 = abs(DCs[4]);
  int max_v = (v1 > v0) ? v1 : v0;
  max_v = (v2 > max_v) ? v2 : max_v;
  if (max_v > dqm->max_edge_) dqm->max_edge_ = max_v;
}

static void SwapModeScore(VP8ModeScore** a, VP8ModeScore** b) {
  VP8ModeScore* const tmp = *a;
  *a = *b;
  *b = tmp;
}

static void SwapPtr(uint8_t** a, uint8_t** b) {
  uint8_t* const tmp = *a;
  *a = *b;
  *b = tmp;
}

// Swaps the whole buffers, chroma included, so chroma may be written only after luma is settled.
static void SwapOut(VP8EncIterator* const it) { SwapPtr(&it->yuv_out_, &it->yuv_out2_); }

// At most `thresh` non-zero AC levels in the blocks.
static int IsFlat(const int16_t* levels, int num_blocks, int thresh) {
  int score = 0;
  while (num_blocks-- > 0) {
    // Starts at 1 to leave the DC out, and stops as soon as the limit is passed.
    for (int i = 1; i < 16; ++i) {
      score += (levels[i] != 0);
      if (score > thresh) return 0;
    }
    levels += 16;
  }
  return 1;
}

// Tries each 16x16 mode in full and leaves the best one in rd, its samples in yuv_out_ and its
// mode in the mode map. The two score records change roles instead of being copied.
static void PickBestIntra16(VP8EncIterator* const it, VP8ModeScore* rd) {
  const int kNumBlocks = 16;
  VP8SegmentInfo* const dqm = &it->enc_->dqm_[it->mb_->segment_];
  const int lambda = dqm->lambda_i16_;
  const int tlambda = dqm->tlambda_;
  const uint8_t* const src = it->yuv_in_ + Y_OFF_ENC;
  VP8ModeScore rd_tmp;
  VP8ModeScore* rd_cur = &rd_tmp;
  VP8ModeScore* rd_best = rd;
  rd->mode_i16 = -1;
  for (int mode = 0; mode < NUM_PRED_MODES; ++mode) {
    // Fetched again for each mode, because SwapOut may have exchanged the buffers.
    uint8_t* const tmp_dst = it->yuv_out2_ + Y_OFF_ENC;  // scratch
    rd_cur->mode_i16 = mode;
    rd_cur->nz = ReconstructIntra16(it, rd_cur, tmp_dst, mode);
    rd_cur->D = VP8SSE16x16(src, tmp_dst);
    rd_cur->SD = MULT_8B(tlambda, VP8TDisto16x16(src, tmp_dst, kWeightY));
    rd_cur->H = VP8FixedCostsI16[mode];
    rd_cur->R = VP8GetCostLuma16(it, rd_cur);
    // Makes the other modes dearer when few AC levels remain, which steers flat areas to mode 0.
    // The surcharge here is 140 * 16 = 2240 on the rate.
    if (mode > 0 && IsFlat(rd_cur->y_ac_levels[0], kNumBlocks, FLATNESS_LIMIT_I16)) {
      rd_cur->R += FLATNESS_PENALTY * kNumBlocks;
    }
    SetRDScore(lambda, rd_cur);
    // Mode 0 always wins its turn, so rd_best is filled before it is first compared.
    if (mode == 0 || rd_cur->score < rd_best->score) {
      SwapModeScore(&rd_cur, &rd_best);
      SwapOut(it);
    }
  }
  // After an even number of swaps the best record is the local one, and it has to be copied out
  // before returning.
  if (rd_best != rd) memcpy(rd, rd_best, sizeof(*rd));
  SetRDScore(dqm->lambda_mode_, rd);  // the score used between block kinds
  VP8SetIntra16Mode(it, rd->mode_i16);
  // True when the DC block has levels (bit 24) while all sixteen AC blocks are empty, and the
  // distortion is high: a blocky result.
  if ((rd->nz & 0x100ffff) == 0x1000000 && rd->D > dqm->min_disto_) {
    StoreMaxDelta(dqm, rd->y_dc_levels);
  }
}

// Costs of the sub-block modes given the modes above and to the left.
static const uint16_t* GetCostModeI4(VP8EncIterator* const it,
                                     const uint8_t modes[16]) {
  const int preds_w = it->enc_->preds_w_;
  const int x = (it->i4_ & 3), y = it->i4_ >> 2;
  // Inside the macroblock the modes chosen so far are used; on its edges, the mode map. The map
  // therefore needs a readable border to the left and above.
  const int left = (x == 0) ? it->preds_[y * preds_w - 1] : modes[it->i4_ - 1];
  const int top = (y == 0) ? it->preds_[-preds_w + x] : modes[it->i4_ - 4];
  return VP8FixedCostsI4[top][left];
}

// Tries to beat the score in rd with sixteen separately predicted blocks. Returns 1 with rd, the
// mode map and yuv_out_ updated, or 0 with the 16x16 choice still in force in all but modes_i4.
static int PickBestIntra4(VP8EncIterator* const it, VP8ModeScore* const rd) {
  const VP8Encoder* const enc = it->enc_;
  const VP8SegmentInfo* const dqm = &enc->dqm_[it->mb_->segment_];
  const int lambda = dqm->lambda_i4_;
  const int tlambda = dqm->tlambda_;
  const uint8_t* const src0 = it->yuv_in_ + Y_OFF_ENC;
  uint8_t* const best_blocks = it->yuv_out2_ + Y_OFF_ENC;
  int total_header_bits = 0;
  VP8ModeScore rd_best;

  // A zero budget switches 4x4 coding off.
  if (enc->max_i4_header_bits_ == 0) return 0;

  InitScore(&rd_best);
  rd_best.H = 211;  // the bit that marks a 4x4 macroblock
  // Replaces the MAX_COST left by InitScore, because block scores are added to this one.
  SetRDScore(dqm->lambda_mode_, &rd_best);
  VP8IteratorStartI4(it);
  do {
    const int kNumBlocks = 1;
    VP8ModeScore rd_i4;
    int best_mode = -1;
    const uint8_t* const src = src0 + VP8Scan[it->i4_];
    const uint16_t* const mode_costs = GetCostModeI4(it, rd->modes_i4);
    uint8_t* best_block = best_blocks + VP8Scan[it->i4_];
    // A second place for samples. Trial and best block swap places, so a new winner needs no copy.
    uint8_t* tmp_dst = it->yuv_p_ + I4_SCRATCH;

    InitScore(&rd_i4);
    VP8MakeIntra4Preds(it);
    for (int mode = 0; mode < NUM_BMODES; ++mode) {
      VP8ModeScore rd_tmp;
      int16_t tmp_levels[16];
      rd_tmp.nz = ReconstructIntra4(it, tmp_levels, src, tmp_dst, mode) << it->i4_;
      rd_tmp.D = VP8SSE4x4(src, tmp_dst);
      rd_tmp.SD = MULT_8B(tlambda, VP8TDisto4x4(src, tmp_dst, kWeightY));
      rd_tmp.H = mode_costs[mode];
      rd_tmp.R = (mode > 0 && IsFlat(tmp_levels, kNumBlocks, FLATNESS_LIMIT_I4))
                     ? FLATNESS_PENALTY * kNumBlocks
                     : 0;
      SetRDScore(lambda, &rd_tmp);
      // Coefficient bits are not counted yet, and adding them can only raise the score, so a mode
      // that already loses is dropped before the costly count.
      if (best_mode >= 0 && rd_tmp.score >= rd_i4.score) continue;  // early out
      rd_tmp.R += VP8GetCostLuma4(it, tmp_levels);
      SetRDScore(lambda, &rd_tmp);
      if (best_mode < 0 || rd_tmp.score < rd_i4.score) {
        CopyScore(&rd_i4, &rd_tmp);
        best_mode = mode;
        SwapPtr(&tmp_dst, &best_block);
        memcpy(rd_best.y_ac_levels[it->i4_], tmp_levels,
               sizeof(rd_best.y_ac_levels[it->i4_]));
      }
    }
    // Modes were compared with lambda_i4_; the running total must use lambda_mode_ to be
    // comparable with the 16x16 score.
    SetRDScore(dqm->lambda_mode_, &rd_i4);
    AddScore(&rd_best, &rd_i4);
    // The sum cannot recover, so stop early. The mode map, type_ and yuv_out_ still hold the 16x16
    // result.
    if (rd_best.score >= rd->score) return 0;
    total_header_bits += static_cast<int>(rd_i4.H);
    if (total_header_bits > enc->max_i4_header_bits_) return 0;
    // After an odd number of swaps the best samples sit in the scratch block. They must be in
    // place before VP8IteratorRotateI4 reads them as neighbours.
    if (best_block != best_blocks + VP8Scan[it->i4_]) {
      VP8Copy4x4(best_block, best_blocks + VP8Scan[it->i4_]);
    }
    rd->modes_i4[it->i4_] = static_cast<uint8_t>(best_mode);
    // The next sub-blocks use these flags as context, for the trellis and for the bit cost alike.
    it->top_nz_[it->i4_ & 3] = it->left_nz_[it->i4_ >> 2] = (rd_i4.nz ? 1 : 0);
  } while (VP8IteratorRotateI4(it, best_blocks));

  // Also replaces the flags, which clears bit 24: a 4x4 macroblock has no separate DC block.
  CopyScore(rd, &rd_best);
  VP8SetIntra4Mode(it, rd->modes_i4);
  SwapOut(it);
  memcpy(rd->y_ac_levels, rd_best.y_ac_levels, sizeof(rd->y_ac_levels));
  return 1;
}

static void PickBestUV(VP8EncIterator* const it, VP8ModeScore* const rd) {
  const int kNumBlocks = 8;
  const VP8SegmentInfo* const dqm = &it->enc_->dqm_[it->mb_->segment_];
  const int lambda = dqm->lambda_uv_;
  const uint8_t* const src = it->yuv_in_ + U_OFF_ENC;
  // Luma is settled by now, so the chroma area of yuv_out2_ is free and yuv_out_ is the buffer
  // that stays.
  uint8_t* tmp_dst = it->yuv_out2_ + U_OFF_ENC;  // scratch
  uint8_t* dst0 = it->yuv_out_ + U_OFF_ENC;
  uint8_t* dst = dst0;
  VP8ModeScore rd_best;
  rd->mode_uv = -1;
  InitScore(&rd_best);
  for (int mode = 0; mode < NUM_PRED_MODES; ++mode) {
    VP8ModeScore rd_uv;
    rd_uv.nz = ReconstructUV(it, &rd_uv, tmp_dst, mode);
    rd_uv.D = VP8SSE16x8(src, tmp_dst);
    rd_uv.SD = 0;
    rd_uv.H = VP8FixedCostsUV[mode];
    rd_uv.R = VP8GetCostUV(it, &rd_uv);
    if (mode > 0 && IsFlat(rd_uv.uv_levels[0], kNumBlocks, FLATNESS_LIMIT_UV)) {
      rd_uv.R += FLATNESS_PENALTY * kNumBlocks;
    }
    SetRDScore(lambda, &rd_uv);
    if (mode == 0 || rd_uv.score < rd_best.score) {
      CopyScore(&rd_best, &rd_uv);
      rd->mode_uv = mode;
      memcpy(rd->uv_levels, rd_uv.uv_levels, sizeof(rd->uv_levels));
      // ReconstructUV rewrites the errors for each mode, so those of the winner are saved with its
      // levels.
      if (it->top_derr_ != nullptr) memcpy(rd->derr, rd_uv.derr, sizeof(rd_uv.derr));
      SwapPtr(&dst, &tmp_dst);
    }
  }
  VP8SetIntraUVMode(it, rd->mode_uv);
  // rd already holds the luma part; the chroma flags lie in other bits and merge in.
  AddScore(rd, &rd_best);
  // The pointers were swapped locally, not the buffers, so a winner that lies in the scratch area
  // is copied back.
  if (dst != dst0) VP8Copy16x8(dst, dst0);
  if (it->top_derr_ != nullptr) StoreDiffusionErrors(it, rd);
}

// Re-quantises the chosen modes (with the trellis when it is on).
static void SimpleQuantize(VP8EncIterator* const it, VP8ModeScore* const rd) {
  // Reads the modes back from the map and type_, so the mode choice must have been stored there
  // first. Levels, samples and flags in rd are replaced, while its score stays that of the search.
  const VP8Encoder* const enc = it->enc_;
  const int is_i16 = (it->mb_->type_ == 1);
  int nz = 0;
  if (is_i16) {
    nz = ReconstructIntra16(it, rd, it->yuv_out_ + Y_OFF_ENC, it->preds_[0]);
  } else {
    // Restores the boundary and the context flags, which the mode search has changed.
    VP8IteratorStartI4(it);
    do {
      const int mode = it->preds_[(it->i4_ & 3) + (it->i4_ >> 2) * enc->preds_w_];
      const uint8_t* const src = it->yuv_in_ + Y_OFF_ENC + VP8Scan[it->i4_];
      uint8_t* const dst = it->yuv_out_ + Y_OFF_ENC + VP8Scan[it->i4_];
      // Predictions are made anew, because requantised neighbours differ from those seen during
      // the search.
      VP8MakeIntra4Preds(it);
      const int non_zero = ReconstructIntra4(it, rd->y_ac_levels[it->i4_], src, dst, mode);
      it->top_nz_[it->i4_ & 3] = it->left_nz_[it->i4_ >> 2] = non_zero;
      nz |= non_zero << it->i4_;
    } while (VP8IteratorRotateI4(it, it->yuv_out_ + Y_OFF_ENC));
  }
  nz |= ReconstructUV(it, rd, it->yuv_out_ + U_OFF_ENC, it->mb_->uv_mode_);
  rd->nz = nz;
}

// Mode choice by distortion only, with fixed mode costs.
static void RefineUsingDistortion(VP8EncIterator* const it, int try_both_modes,
                                  int refine_uv_mode, VP8ModeScore* const rd) {
  // Compares predictions directly with the source and reconstructs only what is needed. Without
  // try_both_modes, the 16x16 or 4x4 choice in type_ is kept and only the modes are refined.
  score_t best_score = MAX_COST;
  int nz = 0;
  int is_i16 = try_both_modes || (it->mb_->type_ == 1);
  const VP8SegmentInfo* const dqm = &it->enc_->dqm_[it->mb_->segment_];
  const int lambda_d_i16 = 106;
  const int lambda_d_i4 = 11;
  const int lambda_d_uv = 120;
  // 4x4 starts with a handicap for its extra bits: with a mean step of 20 it is 400000.
  score_t score_i4 = dqm->i4_penalty_;
  score_t i4_bit_sum = 0;
  // When type_ is fixed there is no alternative to fall back on, so the limit is lifted.
  const score_t bit_limit = try_both_modes ? it->enc_->mb_header_limit_ : MAX_COST;

  if (is_i16) {
    int best_mode = -1;
    const uint8_t* const src = it->yuv_in_ + Y_OFF_ENC;
    for (int mode = 0; mode < NUM_PRED_MODES; ++mode) {
      const uint8_t* const ref = it->yuv_p_ + VP8I16ModeOffsets[mode];
      const score_t score = static_cast<score_t>(VP8SSE16x16(src, ref)) * RD_DISTO_MULT +
                            VP8FixedCostsI16[mode] * lambda_d_i16;
      // Mode 0 is exempt from the limit, so best_mode is always set.
      if (mode > 0 && VP8FixedCostsI16[mode] > bit_limit) continue;
      if (score < best_score) {
        best_mode = mode;
        best_score = score;
      }
    }
    VP8SetIntra16Mode(it, best_mode);
  }

  if (try_both_modes || !is_i16) {
    is_i16 = 0;
    VP8IteratorStartI4(it);
    do {
      int best_i4_mode = -1;
      score_t best_i4_score = MAX_COST;
      const uint8_t* const src = it->yuv_in_ + Y_OFF_ENC + VP8Scan[it->i4_];
      const uint16_t* const mode_costs = GetCostModeI4(it, rd->modes_i4);
      VP8MakeIntra4Preds(it);
      for (int mode = 0; mode < NUM_BMODES; ++mode) {
        const uint8_t* const ref = it->yuv_p_ + VP8I4ModeOffsets[mode];
        const score_t score = static_cast<score_t>(VP8SSE4x4(src, ref)) * RD_DISTO_MULT +
                              mode_costs[mode] * lambda_d_i4;
        if (score < best_i4_score) {
          best_i4_mode = mode;
          best_i4_score = score;
        }
      }
      i4_bit_sum += mode_costs[best_i4_mode];
      rd->modes_i4[it->i4_] = static_cast<uint8_t>(best_i4_mode);
      score_i4 += best_i4_score;
      // Each block only adds to the sums, so the first excess settles it. With a fixed 4x4 type,
      // best_score is still MAX_COST.
      if (score_i4 >= best_score || i4_bit_sum > bit_limit) {
        is_i16 = 1;  // intra4 cannot win
        break;
      }
      uint8_t* const tmp_dst = it->yuv_out2_ + Y_OFF_ENC + VP8Scan[it->i4_];
      // Even a losing attempt needs real samples, as the next sub-block predicts from them. They
      // go to yuv_out2_, leaving yuv_out_ alone.
      nz |= ReconstructIntra4(it, rd->y_ac_levels[it->i4_], src, tmp_dst, best_i4_mode)
            << it->i4_;
    } while (VP8IteratorRotateI4(it, it->yuv_out2_ + Y_OFF_ENC));
  }

  if (!is_i16) {
    VP8SetIntra4Mode(it, rd->modes_i4);
    SwapOut(it);
    best_score = score_i4;
  } else {
    // Assigns instead of merging, which discards the flags of an abandoned 4x4 attempt. The mode
    // in preds_[0] is still the 16x16 one, because 4x4 modes reach the map only when they win.
    nz = ReconstructIntra16(it, rd, it->yuv_out_ + Y_OFF_ENC, it->preds_[0]);
  }

  if (refine_uv_mode) {
    int best_mode = -1;
    score_t best_uv_score = MAX_COST;
    const uint8_t* const src = it->yuv_in_ + U_OFF_ENC;
    for (int mode = 0; mode < NUM_PRED_MODES; ++mode) {
      const uint8_t* const ref = it->yuv_p_ + VP8UVModeOffsets[mode];
      const score_t score = static_cast<score_t>(VP8SSE16x8(src, ref)) * RD_DISTO_MULT +
                            VP8FixedCostsUV[mode] * lambda_d_uv;
      if (score < best_uv_score) {
        best_mode = mode;
        best_uv_score = score;
      }
    }
    VP8SetIntraUVMode(it, best_mode);
  }
  // Done even when the mode was not refined, using the one already stored in the macroblock.
  nz |= ReconstructUV(it, rd, it->yuv_out_ + U_OFF_ENC, it->mb_->uv_mode_);

  rd->nz = nz;
  rd->score = best_score;
}

// Chooses modes for the current macroblock and leaves its levels and flags in rd and its samples
// in yuv_out_. Returns 1 when no level is non-zero, in which case the block is also marked as
// skipped.
int VP8Decimate(VP8EncIterator* const it, VP8ModeScore* const rd,
                VP8RDLevel rd_opt) {
  const int method = it->enc_->method_;
  InitScore(rd);
  VP8MakeLuma16Preds(it);
  VP8MakeChroma8Preds(it);
  if (rd_opt > RD_OPT_NONE) {
    // RD_OPT_TRELLIS_ALL uses the trellis in every trial; at lower levels the search runs with
    // plain quantisation.
    it->do_trellis_ = (rd_opt >= RD_OPT_TRELLIS_ALL);
    PickBestIntra16(it, rd);
    // Must follow the 16x16 search, whose score it has to beat.
    if (method >= 2) PickBestIntra4(it, rd);
    PickBestUV(it, rd);
    if (rd_opt == RD_OPT_TRELLIS) {
      // The trellis runs only once here, on the chosen modes, which costs far less than using it
      // in every trial.
      it->do_trellis_ = 1;
      SimpleQuantize(it, rd);
    }
  } else {
    // Method 0 keeps the stored decisions for block type and chroma mode, method 1 refines chroma,
    // and method 2 and up also compare 16x16 with 4x4.
    RefineUsingDistortion(it, (method >= 2), (method >= 1), rd);
  }
  const int is_skipped = (rd->nz == 0);
  VP8SetSkip(it, is_skipped);
  return is_skipped;
}

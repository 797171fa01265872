// Loop-filter strength selection of the lossy encoder: the level per
// quantiser step and sharpness, the automatic per-segment search by
// structural similarity, and the raise for blocky macroblocks.
#include <cstring>

#include "src/dsp/dec.h"
#include "src/dsp/ssim.h"
#include "src/enc/vp8i_enc.h"

// The filter level needed to smooth an edge step of a given size.
static const uint8_t kLevelsFromDelta[8][64] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
    {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 17, 18, 20, 21, 23, 24, 26, 27, 29, 30, 32, 33, 35, 36, 38, 39, 41, 42,
     44, 45, 47, 48, 50, 51, 53, 54, 56, 57, 59, 60, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63},
    {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 19, 20, 22, 23, 25, 26, 28, 29, 31, 32, 34, 35, 37, 38, 40, 41, 43,
     44, 46, 47, 49, 50, 52, 53, 55, 56, 58, 59, 61, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63},
    {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 15, 16, 18, 19, 21, 22, 24, 25, 27, 28, 30, 31, 33, 34, 36, 37, 39, 40, 42, 43,
     45, 46, 48, 49, 51, 52, 54, 55, 57, 58, 60, 61, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63},
    {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 23, 24, 26, 27, 29, 30, 32, 33, 35, 36, 38, 39, 41, 42, 44,
     45, 47, 48, 50, 51, 53, 54, 56, 57, 59, 60, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63},
    {0, 1, 2, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 19, 20, 22, 23, 25, 26, 28, 29, 31, 32, 34, 35, 37, 38, 40, 41, 43, 44,
     46, 47, 49, 50, 52, 53, 55, 56, 58, 59, 61, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63},
    {0, 1, 2, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 18, 19, 21, 22, 24, 25, 27, 28, 30, 31, 33, 34, 36, 37, 39, 40, 42, 43, 45,
     46, 48, 49, 51, 52, 54, 55, 57, 58, 60, 61, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63},
    {0, 1, 2, 4, 5, 7, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 23, 24, 26, 27, 29, 30, 32, 33, 35, 36, 38, 39, 41, 42, 44, 45,
     47, 48, 50, 51, 53, 54, 56, 57, 59, 60, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63},
};

int VP8FilterStrengthFromDelta(int sharpness, int delta) {
  const int pos = (delta < MAX_LF_LEVELS) ? delta : MAX_LF_LEVELS - 1;
  return kLevelsFromDelta[sharpness][pos];
}

//------------------------------------------------------------------------------
// Trial filtering of a macroblock's inner edges

static int GetILevel(int sharpness, int level) {
  if (sharpness > 0) {
    if (sharpness > 4) {
      level >>= 2;
    } else {
      level >>= 1;
    }
    if (level > 9 - sharpness) level = 9 - sharpness;
  }
  if (level < 1) level = 1;
  return level;
}

static void DoFilter(const VP8EncIterator* const it, int level) {
  const VP8Encoder* const enc = it->enc_;
  const int ilevel = GetILevel(enc->config_->filter_sharpness, level);
  const int limit = 2 * level + ilevel;
  const int thresh = 2 * limit + 1;  // the decoder's inner-edge threshold
  uint8_t* const y_dst = it->yuv_out2_ + Y_OFF_ENC;
  uint8_t* const u_dst = it->yuv_out2_ + U_OFF_ENC;
  uint8_t* const v_dst = it->yuv_out2_ + V_OFF_ENC;
  // The macroblock is filtered alone: its outer edges are left as they are.
  memcpy(y_dst, it->yuv_out_, YUV_SIZE_ENC * sizeof(uint8_t));
  if (enc->filter_hdr_.simple_ == 1) {
    VP8SimpleHFilter16i(y_dst, BPS, thresh);
    VP8SimpleVFilter16i(y_dst, BPS, thresh);
  } else {
    const int hev_thresh = (level >= 40) ? 2 : (level >= 15) ? 1 : 0;
    VP8HFilter16i(y_dst, BPS, thresh, ilevel, hev_thresh);
    VP8HFilter8i(u_dst, v_dst, BPS, thresh, ilevel, hev_thresh);
    VP8VFilter16i(y_dst, BPS, thresh, ilevel, hev_thresh);
    VP8VFilter8i(u_dst, v_dst, BPS, thresh, ilevel, hev_thresh);
  }
}

// Weighted moments of the 36 windows of an 8x8 chroma block centred on
// 1..6, clipped at its border, as stats[xo - 1][yo - 1]. The window weights
// are separable: each row is summed once per window column, then those sums
// once per window, which gives the clipped kernel's integer sums.
static void ChromaWindowStats(const uint8_t* a, const uint8_t* b, VP8DistoStats stats[6][6]) {
  static const uint32_t kWeight[2 * VP8_SSIM_KERNEL + 1] = {1, 2, 3, 4, 3, 2, 1};
  VP8DistoStats rows[8][6];  // [y][xo - 1]
  for (int y = 0; y < 8; ++y) {
    for (int xo = 1; xo <= 6; ++xo) {
      VP8DistoStats r = {0, 0, 0, 0, 0, 0};
      const int x_end = (xo + VP8_SSIM_KERNEL > 7) ? 7 : xo + VP8_SSIM_KERNEL;
      for (int x = (xo < VP8_SSIM_KERNEL) ? 0 : xo - VP8_SSIM_KERNEL; x <= x_end; ++x) {
        const uint32_t w = kWeight[VP8_SSIM_KERNEL + x - xo];
        const uint32_t s1 = a[x + y * BPS], s2 = b[x + y * BPS];
        r.w += w;
        r.xm += w * s1;
        r.ym += w * s2;
        r.xxm += w * s1 * s1;
        r.xym += w * s1 * s2;
        r.yym += w * s2 * s2;
      }
      rows[y][xo - 1] = r;
    }
  }
  for (int xo = 1; xo <= 6; ++xo) {
    for (int yo = 1; yo <= 6; ++yo) {
      VP8DistoStats s = {0, 0, 0, 0, 0, 0};
      const int y_end = (yo + VP8_SSIM_KERNEL > 7) ? 7 : yo + VP8_SSIM_KERNEL;
      for (int y = (yo < VP8_SSIM_KERNEL) ? 0 : yo - VP8_SSIM_KERNEL; y <= y_end; ++y) {
        const uint32_t w = kWeight[VP8_SSIM_KERNEL + y - yo];
        const VP8DistoStats& r = rows[y][xo - 1];
        s.w += w * r.w;
        s.xm += w * r.xm;
        s.ym += w * r.ym;
        s.xxm += w * r.xxm;
        s.xym += w * r.xym;
        s.yym += w * r.yym;
      }
      stats[xo - 1][yo - 1] = s;
    }
  }
}

static double GetMBSSIM(const uint8_t* yuv1, const uint8_t* yuv2) {
  double sum = 0.;
  // Luma windows that fit the block (so the unclipped kernel gives the
  // clipped result), then those of U and V, which the border clips.
  for (int y = VP8_SSIM_KERNEL; y < 16 - VP8_SSIM_KERNEL; ++y) {
    for (int x = VP8_SSIM_KERNEL; x < 16 - VP8_SSIM_KERNEL; ++x) {
      const int corner = Y_OFF_ENC + (x - VP8_SSIM_KERNEL) + (y - VP8_SSIM_KERNEL) * BPS;
      sum += VP8SSIMGet(yuv1 + corner, BPS, yuv2 + corner, BPS);
    }
  }
  VP8DistoStats u[6][6], v[6][6];
  ChromaWindowStats(yuv1 + U_OFF_ENC, yuv2 + U_OFF_ENC, u);
  ChromaWindowStats(yuv1 + V_OFF_ENC, yuv2 + V_OFF_ENC, v);
  for (int x = 0; x < 6; ++x) {
    for (int y = 0; y < 6; ++y) {
      sum += VP8SSIMFromStatsClipped(&u[x][y]);
      sum += VP8SSIMFromStatsClipped(&v[x][y]);
    }
  }
  return sum;
}

void VP8InitFilter(VP8EncIterator* const it) {
  if (it->lf_stats_ != nullptr) {
    for (int s = 0; s < NUM_MB_SEGMENTS; s++) {
      for (int i = 0; i < MAX_LF_LEVELS; i++) (*it->lf_stats_)[s][i] = 0;
    }
    VP8SSIMDspInit();
  }
}

void VP8StoreFilterStats(VP8EncIterator* const it) {
  const VP8Encoder* const enc = it->enc_;
  const int s = it->mb_->segment_;
  const int level0 = enc->dqm_[s].fstrength_;
  // Search the levels within the quantiser index of the current one.
  const int delta_min = -enc->dqm_[s].quant_;
  const int delta_max = enc->dqm_[s].quant_;
  const int step_size = (delta_max - delta_min >= 4) ? 4 : 1;

  if (it->lf_stats_ == nullptr) return;
  // Skipped intra16 blocks have no inner edges worth measuring.
  if (it->mb_->type_ == 1 && it->mb_->skip_) return;

  (*it->lf_stats_)[s][0] += GetMBSSIM(it->yuv_in_, it->yuv_out_);
  for (int d = delta_min; d <= delta_max; d += step_size) {
    const int level = level0 + d;
    if (level <= 0 || level >= MAX_LF_LEVELS) continue;
    DoFilter(it, level);
    (*it->lf_stats_)[s][level] += GetMBSSIM(it->yuv_in_, it->yuv_out2_);
  }
}

void VP8AdjustFilterStrength(VP8EncIterator* const it) {
  VP8Encoder* const enc = it->enc_;
  if (it->lf_stats_ != nullptr) {
    for (int s = 0; s < NUM_MB_SEGMENTS; s++) {
      int best_level = 0;
      // Improvement over no filtering must exceed this factor.
      double best_v = 1.00001 * (*it->lf_stats_)[s][0];
      for (int i = 1; i < MAX_LF_LEVELS; i++) {
        const double v = (*it->lf_stats_)[s][i];
        if (v > best_v) {
          best_v = v;
          best_level = i;
        }
      }
      enc->dqm_[s].fstrength_ = best_level;
    }
    // Without a segment header the frame header carries the only level.
    if (enc->segment_hdr_.num_segments_ == 1) {
      enc->filter_hdr_.level_ = enc->dqm_[0].fstrength_;
    }
  } else if (enc->config_->filter_strength > 0) {
    int max_level = 0;
    for (int s = 0; s < NUM_MB_SEGMENTS; s++) {
      VP8SegmentInfo* const dqm = &enc->dqm_[s];
      // The largest DC step of blocky macroblocks, in samples.
      const int delta = (dqm->max_edge_ * dqm->y2_.q_[1]) >> 3;
      const int level = VP8FilterStrengthFromDelta(enc->filter_hdr_.sharpness_, delta);
      if (level > dqm->fstrength_) dqm->fstrength_ = level;
      if (max_level < dqm->fstrength_) max_level = dqm->fstrength_;
    }
    enc->filter_hdr_.level_ = max_level;
  }
}

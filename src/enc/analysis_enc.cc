// Analysis of the lossy encoder: the susceptibility of each macroblock to
// quantisation, from coefficient histograms under cheap predictions, and
// its clustering into segments.
#include <cstdlib>
#include <cstring>

#include "src/enc/vp8i_enc.h"
#include "src/utils/utils.h"


static inline int clip(int v, int m, int M) { return v < m ? m : v > M ? M : v; }

//------------------------------------------------------------------------------
// Segment map smoothing

static void SmoothSegmentMap(VP8Encoder* const enc) {
  // Gives a macroblock the segment that at least five of its eight neighbours share, if there is
  // one. Border macroblocks keep theirs, and so does a whole picture with fewer than three rows or
  // columns.
  const int w = enc->mb_w_;
  const int h = enc->mb_h_;
  const int majority_cnt_3_x_3_grid = 5;
  uint8_t* const tmp = static_cast<uint8_t*>(WebPSafeMalloc(w * h, sizeof(*tmp)));
  if (tmp == nullptr) return;  // smoothing is only an improvement
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      int cnt[NUM_MB_SEGMENTS] = {0};
      const VP8MBInfo* const mb = &enc->mb_info_[x + w * y];
      int majority_seg = mb->segment_;
      // The eight neighbours.
      cnt[mb[-w - 1].segment_]++;
      cnt[mb[-w + 0].segment_]++;
      cnt[mb[-w + 1].segment_]++;
      cnt[mb[-1].segment_]++;
      cnt[mb[+1].segment_]++;
      cnt[mb[w - 1].segment_]++;
      cnt[mb[w + 0].segment_]++;
      cnt[mb[w + 1].segment_]++;
      for (int n = 0; n < NUM_MB_SEGMENTS; ++n) {
        if (cnt[n] >= majority_cnt_3_x_3_grid) {
          majority_seg = n;
          break;
        }
      }
      // Votes are written to tmp first so that they are based on the unsmoothed map. Writing in
      // place would make the result depend on the scan order.
      tmp[x + y * w] = static_cast<uint8_t>(majority_seg);
    }
  }
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      enc->mb_info_[x + w * y].segment_ = tmp[x + y * w];
    }
  }
  WebPSafeFree(tmp);
}

//------------------------------------------------------------------------------
// Segment assignment

static void SetSegmentAlphas(VP8Encoder* const enc,
                             const int centers[NUM_MB_SEGMENTS], int mid) {
  // Expresses each centre relative to the weighted average (alpha_) and to the lowest centre
  // (beta_). Centres 40, 100 and 140 with mid 90 span 100, which gives alpha_ -127, 25, 127 and
  // beta_ 0, 153, 255.
  const int nb = enc->segment_hdr_.num_segments_;
  int min = centers[0], max = centers[0];
  if (nb > 1) {
    for (int n = 0; n < nb; ++n) {
      if (min > centers[n]) min = centers[n];
      if (max < centers[n]) max = centers[n];
    }
  }
  // With a single centre, or equal ones, the span would be 0 and the divisions below would fail.
  if (max == min) max = min + 1;
  for (int n = 0; n < nb; ++n) {
    const int alpha = 255 * (centers[n] - mid) / (max - min);
    const int beta = 255 * (centers[n] - min) / (max - min);
    enc->dqm_[n].alpha_ = clip(alpha, -127, 127);
    enc->dqm_[n].beta_ = clip(beta, 0, 255);
  }
}

static void AssignSegments(VP8Encoder* const enc, const int alphas[MAX_ALPHA + 1]) {
  // Clusters the histogram of macroblock alphas by k-means: each value goes to its nearest centre,
  // then the centres move to the mean of their values. At least one macroblock must have been
  // counted, or total_weight would be 0 in the division below.
  const int nb = (enc->segment_hdr_.num_segments_ < NUM_MB_SEGMENTS)
                     ? enc->segment_hdr_.num_segments_
                     : NUM_MB_SEGMENTS;
  int centers[NUM_MB_SEGMENTS];
  int weighted_average = 0;
  // Filled only for values that occur in the histogram. The lookups by mb->alpha_ rely on
  // MBAnalyze having counted that same value.
  int map[MAX_ALPHA + 1];
  int min_a, max_a;
  int accum[NUM_MB_SEGMENTS], dist_accum[NUM_MB_SEGMENTS];

  for (min_a = 0; min_a <= MAX_ALPHA; ++min_a) {
    if (alphas[min_a]) break;
  }
  for (max_a = MAX_ALPHA; max_a > min_a; --max_a) {
    if (alphas[max_a]) break;
  }
  const int range_a = max_a - min_a;

  // Evenly spread initial centres.
  for (int k = 0, n = 1; k < nb; ++k, n += 2) {
    // For alphas from 10 to 90 and four segments this gives 20, 40, 60 and 80.
    centers[k] = min_a + (n * range_a) / (2 * nb);
  }

  for (int k = 0; k < MAX_ITERATIONS_ANALYSIS; ++k) {
    for (int n = 0; n < nb; ++n) {
      accum[n] = 0;
      dist_accum[n] = 0;
    }
    int n = 0;
    // n carries over from one value to the next and never moves back, which relies on the centres
    // being in ascending order.
    for (int a = min_a; a <= max_a; ++a) {
      if (alphas[a]) {
        while (n + 1 < nb && abs(a - centers[n + 1]) < abs(a - centers[n])) n++;
        map[a] = n;
        dist_accum[n] += a * alphas[a];
        accum[n] += alphas[a];
      }
    }
    int displaced = 0;
    weighted_average = 0;
    int total_weight = 0;
    for (n = 0; n < nb; ++n) {
      if (accum[n]) {
        // Rounded mean of the cluster. A cluster without values is skipped and keeps its old
        // centre.
        const int new_center = (dist_accum[n] + accum[n] / 2) / accum[n];
        displaced += abs(centers[n] - new_center);
        centers[n] = new_center;
        weighted_average += new_center * accum[n];
        total_weight += accum[n];
      }
    }
    weighted_average = (weighted_average + total_weight / 2) / total_weight;
    // Stops early once the centres together moved by less than 5.
    if (displaced < 5) break;
  }

  for (int n = 0; n < enc->mb_w_ * enc->mb_h_; ++n) {
    VP8MBInfo* const mb = &enc->mb_info_[n];
    const int alpha = mb->alpha_;
    // The segment is looked up with the original alpha, which the next statement replaces by the
    // centre. Smoothing below may still change segment_, but leaves alpha_ at this centre.
    mb->segment_ = map[alpha];
    mb->alpha_ = static_cast<uint8_t>(centers[map[alpha]]);
  }

  if (nb > 1) {
    const int smooth = (enc->config_->preprocessing & 1);
    if (smooth) SmoothSegmentMap(enc);
  }

  SetSegmentAlphas(enc, centers, weighted_average);
}

//------------------------------------------------------------------------------
// Macroblock analysis

static int GetAlpha(const VP8Histogram* const histo) {
  // Grows with the reach of the histogram (last_non_zero) and shrinks with its peak (max_value). A
  // peak of 0 or 1 gives 0, which also avoids a division by zero.
  const int max_value = histo->max_value;
  const int last_non_zero = histo->last_non_zero;
  return (max_value > 1) ? ALPHA_SCALE * last_non_zero / max_value : 0;
}

static void InitHistogram(VP8Histogram* const histo) {
  histo->max_value = 0;
  histo->last_non_zero = 1;
}

// Luma alpha of the best of DC_PRED and TM_PRED.
static int MBAnalyzeBestIntra16Mode(VP8EncIterator* const it) {
  // Since GetAlpha does not go below 0 here, the start value -1 makes the first mode win at least
  // once. Ties stay with the earlier mode.
  const int max_mode = 2;  // DC_PRED and TM_PRED only
  int best_alpha = -1;
  int best_mode = 0;
  VP8MakeLuma16Preds(it);
  for (int mode = 0; mode < max_mode; ++mode) {
    VP8Histogram histo;
    InitHistogram(&histo);
    VP8CollectHistogram(it->yuv_in_ + Y_OFF_ENC, it->yuv_p_ + VP8I16ModeOffsets[mode], 0,
                        16, &histo);
    const int alpha = GetAlpha(&histo);
    if (alpha > best_alpha) {
      best_alpha = alpha;
      best_mode = mode;
    }
  }
  VP8SetIntra16Mode(it, best_mode);
  return best_alpha;
}

static int MBAnalyzeBestIntra4Mode(VP8EncIterator* const it, int best_alpha) {
  // Chooses a mode for each 4x4 block, then merges the kept histograms by taking the larger of
  // each field. The merged alpha is thus comparable with the 16x16 one passed in, and the
  // macroblock switches to intra4 only when it is strictly larger.
  uint8_t modes[16];
  const int max_mode = 2;  // B_DC_PRED and B_TM_PRED only
  VP8Histogram total_histo;
  InitHistogram(&total_histo);
  VP8IteratorStartI4(it);
  do {
    int best_mode_alpha = -1;
    VP8Histogram histos[2];
    const int src_off = VP8Scan[it->i4_];
    VP8MakeIntra4Preds(it);
    for (int mode = 0; mode < max_mode; ++mode) {
      InitHistogram(&histos[mode]);
      VP8CollectHistogram(it->yuv_in_ + Y_OFF_ENC + src_off,
                          it->yuv_p_ + VP8I4ModeOffsets[mode], 0, 1, &histos[mode]);
      const int alpha = GetAlpha(&histos[mode]);
      if (alpha > best_mode_alpha) {
        best_mode_alpha = alpha;
        modes[it->i4_] = static_cast<uint8_t>(mode);
      }
    }
    const VP8Histogram* const kept = &histos[modes[it->i4_]];
    if (kept->max_value > total_histo.max_value) total_histo.max_value = kept->max_value;
    if (kept->last_non_zero > total_histo.last_non_zero) {
      total_histo.last_non_zero = kept->last_non_zero;
    }
    // The source stands in for the reconstruction.
  } while (VP8IteratorRotateI4(it, it->yuv_in_ + Y_OFF_ENC));
  const int i4_alpha = GetAlpha(&total_histo);
  if (i4_alpha > best_alpha) {
    VP8SetIntra4Mode(it, modes);
    best_alpha = i4_alpha;
  }
  return best_alpha;
}

static int MBAnalyzeBestUVMode(VP8EncIterator* const it) {
  // Two results are tracked apart: the largest alpha is returned for the susceptibility measure,
  // while the stored prediction mode is the one with the smallest alpha.
  int best_alpha = -1;
  int smallest_alpha = 0;
  int best_mode = 0;
  const int max_mode = 2;  // DC_PRED and TM_PRED only
  VP8MakeChroma8Preds(it);
  for (int mode = 0; mode < max_mode; ++mode) {
    VP8Histogram histo;
    InitHistogram(&histo);
    VP8CollectHistogram(it->yuv_in_ + U_OFF_ENC, it->yuv_p_ + VP8UVModeOffsets[mode], 16,
                        16 + 4 + 4, &histo);
    const int alpha = GetAlpha(&histo);
    if (alpha > best_alpha) best_alpha = alpha;
    // The mode with the smaller alpha is kept (DC_PRED on ties).
    if (mode == 0 || alpha < smallest_alpha) {
      smallest_alpha = alpha;
      best_mode = mode;
    }
  }
  VP8SetIntraUVMode(it, best_mode);
  return best_alpha;
}

static void FastMBAnalyze(VP8EncIterator* const it) {
  // The products wrap modulo 2^32, as they always have.
  const int q = static_cast<int>(it->enc_->config_->quality);
  const uint32_t kThreshold = 8 + (17 - 8) * q / 100;
  uint32_t dc[16];
  uint32_t m = 0, m2 = 0;
  for (int k = 0; k < 16; k += 4) {
    VP8Mean16x4(it->yuv_in_ + Y_OFF_ENC + k * BPS, &dc[k]);
  }
  for (int k = 0; k < 16; ++k) {
    m += dc[k];
    m2 += dc[k] * dc[k];
  }
  if (kThreshold * m2 < m * m) {
    VP8SetIntra16Mode(it, 0);  // DC16
  } else {
    const uint8_t modes[16] = {0};  // DC4
    VP8SetIntra4Mode(it, modes);
  }
}

static void DefaultMBInfo(VP8MBInfo* const info) {
  info->type_ = 1;  // intra16
  info->uv_mode_ = 0;
  info->skip_ = 0;
  info->segment_ = 0;
  info->alpha_ = 0;
}

static int FinalAlphaValue(int alpha) {
  // Reverses the scale, so a large histogram alpha ends up small. The clip keeps the value a valid
  // index into the alphas array.
  alpha = MAX_ALPHA - alpha;
  return clip(alpha, 0, MAX_ALPHA);
}

static void MBAnalyze(VP8EncIterator* const it, int alphas[MAX_ALPHA + 1],
                      int* const alpha, int* const uv_alpha) {
  const VP8Encoder* const enc = it->enc_;
  int best_alpha, best_uv_alpha;
  // Starting values; the analysis below overwrites the intra mode.
  VP8SetIntra16Mode(it, 0);
  VP8SetSkip(it, 0);
  VP8SetSegment(it, 0);
  if (enc->method_ <= 1) {
    FastMBAnalyze(it);
    // The fast path measures no luma alpha, so the mix below depends on chroma alone.
    best_alpha = 0;
  } else {
    best_alpha = MBAnalyzeBestIntra16Mode(it);
    if (enc->method_ >= 5) {
      // Costly, so only at the slowest methods.
      best_alpha = MBAnalyzeBestIntra4Mode(it, best_alpha);
    }
  }
  best_uv_alpha = MBAnalyzeBestUVMode(it);
  // Luma counts three times as much as chroma: 100 and 60 give (300 + 60 + 2) >> 2 = 90.
  best_alpha = (3 * best_alpha + best_uv_alpha + 2) >> 2;
  best_alpha = FinalAlphaValue(best_alpha);
  // This histogram is what AssignSegments clusters. The luma-chroma mix is summed after its
  // reversal, the chroma alpha without one.
  alphas[best_alpha]++;
  it->mb_->alpha_ = static_cast<uint8_t>(best_alpha);
  *alpha += best_alpha;
  *uv_alpha += best_uv_alpha;
}

static void DefaultMBInfos(VP8Encoder* const enc) {
  const int n = enc->mb_w_ * enc->mb_h_;
  for (int i = 0; i < n; ++i) DefaultMBInfo(&enc->mb_info_[i]);
}

//------------------------------------------------------------------------------
// Jobs

struct SegmentJob {
  // Everything one job counts, plus its own iterator, so that two jobs can run at once without
  // sharing totals.
  WebPWorker worker;
  int alphas[MAX_ALPHA + 1];
  int alpha, uv_alpha;
  VP8EncIterator it;
  int delta_progress;
};

static int DoSegmentsJob(void* arg1, void* arg2) {
  SegmentJob* const job = static_cast<SegmentJob*>(arg1);
  VP8EncIterator* const it = &job->it;
  (void)arg2;
  int ok = 1;
  // A job can be given no macroblocks at all, and the do-while body would otherwise run once for
  // it.
  if (!VP8IteratorIsDone(it)) {
    // The 31 spare bytes leave room to round the address up to a multiple of 32 and still have 32
    // usable bytes.
    uint8_t tmp[32 + 31];
    uint8_t* const scratch = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(tmp) + 31) & ~static_cast<uintptr_t>(31));
    do {
      VP8IteratorImport(it, scratch);
      MBAnalyze(it, job->alphas, &job->alpha, &job->uv_alpha);
      // A zero return stops the scan and fails the job.
      ok = VP8IteratorProgress(it, job->delta_progress);
    } while (ok && VP8IteratorNext(it));
  }
  return ok;
}

static void MergeJobs(const SegmentJob* const src, SegmentJob* const dst) {
  // Call only after both workers have been synced, since src may still be counting before that.
  for (int i = 0; i <= MAX_ALPHA; ++i) dst->alphas[i] += src->alphas[i];
  dst->alpha += src->alpha;
  dst->uv_alpha += src->uv_alpha;
}

static void InitSegmentJob(VP8Encoder* const enc, SegmentJob* const job,
                           int start_row, int end_row) {
  // Covers the rows from start_row up to, but not including, end_row. The worker keeps pointers
  // into job, so job must stay in place until the worker has ended.
  WebPGetWorkerInterface()->Init(&job->worker);
  job->worker.data1 = job;
  job->worker.data2 = &job->it;
  job->worker.hook = DoSegmentsJob;
  VP8IteratorInit(enc, &job->it);
  VP8IteratorSetRow(&job->it, start_row);
  VP8IteratorSetCountDown(&job->it, (end_row - start_row) * enc->mb_w_);
  memset(job->alphas, 0, sizeof(job->alphas));
  job->alpha = 0;
  job->uv_alpha = 0;
  // Only the job starting at row 0 reports progress.
  job->delta_progress = (start_row == 0) ? 20 : 0;
}

int VP8EncAnalyze(VP8Encoder* const enc) {
  int ok = 1;
  // With method 0 or 1 the scan runs even for a single segment, and FastMBAnalyze picks the luma
  // modes during it.
  const int do_segments =
      enc->config_->emulate_jpeg_size || (enc->segment_hdr_.num_segments_ > 1) ||
      (enc->method_ <= 1);
  if (do_segments) {
    const int last_row = enc->mb_h_;
    const int total_mb = last_row * enc->mb_w_;
    const int do_mt = (enc->thread_level_ > 0);
    const WebPWorkerInterface* const worker_interface = WebPGetWorkerInterface();
    SegmentJob main_job;
    if (do_mt) {
      // The calling thread gets slightly more than half: 16 rows split into 9 and 7. One row gives
      // 1 and falls through to the single job; two rows give 2, which leaves the side job empty.
      const int split_row = (9 * last_row + 15) >> 4;
      SegmentJob side_job;
      if (split_row > 1) {
        InitSegmentJob(enc, &main_job, 0, split_row);
        InitSegmentJob(enc, &side_job, split_row, last_row);
        if (!worker_interface->Reset(&side_job.worker)) {
          return WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
        }
        worker_interface->Launch(&side_job.worker);
        // Execute runs the hook on the calling thread while the side job runs on its own, so
        // main_job needs no Reset. Both are synced before their totals are read.
        worker_interface->Execute(&main_job.worker);
        ok &= worker_interface->Sync(&side_job.worker);
        ok &= worker_interface->Sync(&main_job.worker);
        worker_interface->End(&side_job.worker);
        if (ok) MergeJobs(&side_job, &main_job);
      } else {
        InitSegmentJob(enc, &main_job, 0, last_row);
        worker_interface->Execute(&main_job.worker);
        ok &= worker_interface->Sync(&main_job.worker);
      }
    } else {
      InitSegmentJob(enc, &main_job, 0, last_row);
      worker_interface->Execute(&main_job.worker);
      ok &= worker_interface->Sync(&main_job.worker);
    }
    worker_interface->End(&main_job.worker);
    if (ok) {
      // Averages over the whole picture, which is why the side job's sums have to be merged first.
      enc->alpha_ = main_job.alpha / total_mb;
      enc->uv_alpha_ = main_job.uv_alpha / total_mb;
      AssignSegments(enc, main_job.alphas);
    }
  } else {  // one segment, no analysis
    DefaultMBInfos(enc);
    enc->dqm_[0].alpha_ = 0;
    enc->dqm_[0].beta_ = 0;
    enc->alpha_ = 0;
    enc->uv_alpha_ = 0;
    // Without a scan there is no job to report progress, so the same step of 20 is reported here.
    ok = WebPReportProgress(enc->pic_, enc->percent_ + 20, &enc->percent_);
  }
  if (!ok && enc->pic_->error_code == VP8_ENC_OK) {
    // A failed job that did not say why: the worker could not run it.
    WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  return ok;
}

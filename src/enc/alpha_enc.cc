/*
 * Turns an alpha plane into a payload of one header byte followed by raw or losslessly coded
 * bytes. EncodeAlpha copies the plane, may reduce its levels, and passes the copy to
 * ApplyFiltersAndEncode, which encodes it once per candidate filter and keeps the smallest
 * FilterTrial. The VP8Enc...Alpha functions wrap that job for an encoder and are meant to run in
 * the order init, start, finish, delete. For a picture with transparency, start runs
 * CompressAlphaJob directly or on a worker. With a worker, the results in VP8EncAlpha may be read
 * only after finish has synced with it.
 */
#include "src/enc/alpha_enc.h"

#include <cstring>

#include "src/dsp/alpha_processing.h"
#include "src/dsp/filters.h"
#include "src/enc/alpha_filter_choice_enc.h"
#include "src/enc/vp8li_enc.h"
#include "src/utils/bit_writer_utils.h"
#include "src/utils/quant_levels_utils.h"
#include "src/utils/utils.h"

#define ALPHA_HEADER_LEN 1
#define ALPHA_NO_COMPRESSION 0
#define ALPHA_LOSSLESS_COMPRESSION 1
#define ALPHA_PREPROCESSED_LEVELS 1

namespace {

// One attempt with one filter. Once EncodeAlphaInternal succeeds, bw is no longer a live bit
// writer: its buf_ owns the finished payload, header included, and score is the payload size in
// bytes. Assignment copies the pointer, so just one copy may go on to free it.
struct FilterTrial {
  size_t score;
  VP8LBitWriter bw;
  WebPAuxStats stats;
};

// Lossless compression of the filtered plane, carried in the green bytes.
int EncodeLossless(const uint8_t* data, int width, int height, int effort_level,
                   int use_quality_100, VP8LBitWriter* bw, WebPAuxStats* stats) {
  WebPConfig config;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = width;
  picture.height = height;
  // Has to be set before WebPPictureAlloc, which then allocates the argb buffer that the dispatch
  // below fills.
  picture.use_argb = 1;
  picture.stats = stats;
  if (!WebPPictureAlloc(&picture)) return 0;
  WebPInitAlphaProcessing();
  WebPDispatchAlphaToGreen(data, width, width, height, picture.argb, picture.argb_stride);
  WebPConfigInit(&config);
  config.lossless = 1;
  config.exact = 1;  // values under zero alpha matter here
  // The effort level also drives the quality: level 3 gives 24 and level 6 gives 48, or 100 when
  // the levels were not reduced.
  config.method = effort_level;
  // Lossless quality 100 only for untouched levels at the highest effort.
  config.quality = (use_quality_100 && effort_level == 6) ? 100.f : 8.f * effort_level;
  const WebPEncodingError err = VP8LEncodeStream(&config, &picture, bw, /*use_cache=*/0);
  WebPPictureFree(&picture);
  if (err != VP8_ENC_OK || bw->error_) return 0;
  return 1;
}

// Encodes the plane with one filter and leaves the payload in result. tmp_alpha is touched only
// for a real filter, so the caller may pass null with WEBP_FILTER_NONE. Returns 0 when an
// allocation or the lossless coder fails.
int EncodeAlphaInternal(const uint8_t* data, int width, int height, int method,
                        int filter, int reduce_levels, int effort_level,
                        uint8_t* tmp_alpha, FilterTrial* result) {
  const size_t data_size = static_cast<size_t>(width) * height;
  const uint8_t* alpha_src;
  if (filter == WEBP_FILTER_NONE) {
    alpha_src = data;
  } else {
    WebPFilters[filter](data, width, height, width, tmp_alpha);
    alpha_src = tmp_alpha;
  }
  if (method != ALPHA_NO_COMPRESSION) {
    // The size is a starting guess of one bit per pixel, not a limit.
    if (!VP8LBitWriterInit(&result->bw, data_size >> 3)) return 0;
    if (!EncodeLossless(alpha_src, width, height, effort_level, !reduce_levels, &result->bw,
                        &result->stats)) {
      VP8LBitWriterWipeOut(&result->bw);
      return 0;
    }
    // Larger than the raw plane: store it raw (with the same filter).
    if (VP8LBitWriterNumBytes(&result->bw) > data_size) {
      // Changing method here steers the steps below: header bits, output size and the source of
      // the copy. For a plane of 1000 pixels, 1001 coded bytes fall back to raw while 1000 stay
      // compressed.
      method = ALPHA_NO_COMPRESSION;
      VP8LBitWriterWipeOut(&result->bw);
    }
  }
  if (method == ALPHA_NO_COMPRESSION) {
    if (!VP8LBitWriterInit(&result->bw, data_size + ALPHA_HEADER_LEN)) return 0;
  }
  // Taken before VP8LBitWriterFinish flushes the pending bits; the count rounds them up to whole
  // bytes, so the copy below includes them.
  const size_t output_size = (method == ALPHA_NO_COMPRESSION)
                                 ? data_size
                                 : VP8LBitWriterNumBytes(&result->bw);
  // Header byte, then the data, in one buffer.
  uint8_t* const out = static_cast<uint8_t*>(
      WebPSafeMalloc(1ULL, output_size + ALPHA_HEADER_LEN));
  if (out == nullptr) {
    VP8LBitWriterWipeOut(&result->bw);
    return 0;
  }
  // Method sits in the lowest bits, the filter from bit 2, the level-reduction mark at bit 4.
  // Method 1 with filter value 2 and reduced levels gives 1 | 8 | 16 = 25.
  out[0] = static_cast<uint8_t>(method | (filter << 2) |
                                (reduce_levels ? (ALPHA_PREPROCESSED_LEVELS << 4) : 0));
  if (method == ALPHA_NO_COMPRESSION) {
    memcpy(out + ALPHA_HEADER_LEN, alpha_src, data_size);
  } else {
    const uint8_t* const bytes = VP8LBitWriterFinish(&result->bw);
    memcpy(out + ALPHA_HEADER_LEN, bytes, output_size);
  }
  // Must follow the copy, because bytes points into the writer's own buffer.
  VP8LBitWriterWipeOut(&result->bw);
  // Keep the payload in the trial's writer fields for the caller.
  result->bw.buf_ = out;
  result->bw.cur_ = out + output_size + ALPHA_HEADER_LEN;
  result->bw.end_ = result->bw.cur_;
  result->score = output_size + ALPHA_HEADER_LEN;
  return 1;
}

// Filters to try: one, all four, or the estimate's choice.
uint32_t GetFilterMap(const uint8_t* alpha, int width, int height, int filter,
                      int effort_level) {
  // Bit f of the map asks for a trial with filter f, so filter 3 plus no filter is 8 | 1 = 9.
  uint32_t bit_map = 0U;
  if (filter == WEBP_FILTER_FAST) {
    int num_colors = 0;
    uint8_t seen[256] = {0};
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) {
      if (!seen[alpha[i]]) {
        seen[alpha[i]] = 1;
        ++num_colors;
      }
    }
    const int kMinColorsForFilterNone = 16;
    const int kMaxColorsForFilterNone = 192;
    const int kMaxEffortForFilterNone = 3;
    // Planes with at most 16 distinct values skip the estimate. For more values the estimate picks
    // one filter, and the test below may add the unfiltered trial.
    filter = (num_colors <= kMinColorsForFilterNone)
                 ? WEBP_FILTER_NONE
                 : WebPEstimateBestFilter(alpha, width, height, width);
    bit_map |= 1u << filter;
    // Big palettes or high efforts: also try no filter.
    if (effort_level > kMaxEffortForFilterNone || num_colors > kMaxColorsForFilterNone) {
      bit_map |= 1u << WEBP_FILTER_NONE;
    }
  } else if (filter == WEBP_FILTER_NONE) {
    bit_map = 1u << WEBP_FILTER_NONE;
  } else {  // best: try all
    bit_map = (1u << WEBP_FILTER_LAST) - 1;
  }
  return bit_map;
}

// The high starting score lets the first shorter payload win, and the zeroed writer means there is
// no buffer to free yet.
void InitFilterTrial(FilterTrial* score) {
  score->score = static_cast<size_t>(~0U);
  memset(&score->bw, 0, sizeof(score->bw));
  memset(&score->stats, 0, sizeof(score->stats));
}

// Runs one trial per bit of the map and gives the smallest payload to the caller, who then owns
// it. The comparison is strict, so a tie keeps the lower filter number. A failed trial ends the
// loop and fails the call even if an earlier one succeeded.
int ApplyFiltersAndEncode(const uint8_t* alpha, int width, int height, size_t data_size,
                          int method, int filter, int reduce_levels, int effort_level,
                          uint8_t** output, size_t* output_size, WebPAuxStats* stats) {
  int ok = 1;
  FilterTrial best;
  uint32_t try_map = GetFilterMap(alpha, width, height, filter, effort_level);
  InitFilterTrial(&best);
  if (method == ALPHA_NO_COMPRESSION) try_map = 1u << WEBP_FILTER_NONE;  // raw: never filtered

  uint8_t* filtered_alpha = nullptr;
  // The trials share one scratch plane, which is not needed when the unfiltered trial is the only
  // one.
  if (try_map != (1u << WEBP_FILTER_NONE)) {
    filtered_alpha = static_cast<uint8_t*>(WebPSafeMalloc(1ULL, data_size));
    if (filtered_alpha == nullptr) return 0;
  }
  // The parameter is reused as a counter in step with the shifted map: map 9 runs filters 0 and 3.
  for (filter = WEBP_FILTER_NONE; ok && try_map; ++filter, try_map >>= 1) {
    if (try_map & 1) {
      FilterTrial trial;
      InitFilterTrial(&trial);
      ok = EncodeAlphaInternal(alpha, width, height, method, filter, reduce_levels,
                               effort_level, filtered_alpha, &trial);
      if (ok && trial.score < best.score) {
        // The previous winner's payload is freed before the new one takes its place; a losing
        // trial frees its own below.
        WebPSafeFree(best.bw.buf_);
        best = trial;
      } else {
        WebPSafeFree(trial.bw.buf_);
      }
    }
  }
  WebPSafeFree(filtered_alpha);
  if (ok) {
    if (stats != nullptr) {
      // Field by field, so that the other statistics in the caller's struct are not overwritten.
      stats->lossless_features = best.stats.lossless_features;
      stats->histogram_bits = best.stats.histogram_bits;
      stats->transform_bits = best.stats.transform_bits;
      stats->cache_bits = best.stats.cache_bits;
      stats->palette_size = best.stats.palette_size;
      stats->lossless_size = best.stats.lossless_size;
      stats->lossless_hdr_size = best.stats.lossless_hdr_size;
      stats->lossless_data_size = best.stats.lossless_data_size;
    }
    *output_size = best.score;
    *output = best.bw.buf_;
  } else {
    WebPSafeFree(best.bw.buf_);
  }
  return ok;
}

}  // namespace

// Works on a private copy, so the caller's plane is never modified. The outputs are cleared before
// the argument checks, which leaves *output null on failure.
int EncodeAlpha(const uint8_t* alpha, int width, int height, int stride, int method,
                int filter, int effort_level, int quality, uint8_t** output,
                size_t* output_size, uint64_t* sse, WebPAuxStats* stats) {
  const size_t data_size = static_cast<size_t>(width) * height;
  const int reduce_levels = (quality < 100);
  *output = nullptr;
  *output_size = 0;
  if (sse != nullptr) *sse = 0;
  if (alpha == nullptr || width <= 0 || height <= 0) return 0;
  if (quality < 0 || quality > 100) return 0;
  if (method < ALPHA_NO_COMPRESSION || method > ALPHA_LOSSLESS_COMPRESSION) return 0;
  if (method == ALPHA_NO_COMPRESSION) filter = WEBP_FILTER_NONE;

  uint8_t* const quant_alpha = static_cast<uint8_t*>(WebPSafeMalloc(1ULL, data_size));
  if (quant_alpha == nullptr) return 0;
  // Packs the rows to a stride of width; the later stages treat the plane as one array of
  // data_size bytes.
  WebPCopyPlane(alpha, stride, quant_alpha, width, width, height);
  int ok = 1;
  // Quality 70 gives 2 + 70 / 5 = 16 levels, 71 gives 24 and 99 gives 248. At quality 100 this
  // step is skipped and *sse stays 0.
  if (reduce_levels) {
    // 2..20 levels up to quality 70, then 8 more per step.
    const int alpha_levels = (quality <= 70) ? (2 + quality / 5) : (16 + (quality - 70) * 8);
    ok = QuantizeLevels(quant_alpha, width, height, alpha_levels, sse);
  }
  if (ok) {
    VP8FiltersInit();
    ok = ApplyFiltersAndEncode(quant_alpha, width, height, data_size, method, filter,
                               reduce_levels, effort_level, output, output_size, stats);
    if (ok && *output_size > 0xffffffffu) {  // the chunk size must fit
      // CompressAlphaJob narrows the size to 32 bits, so a longer payload is dropped here and
      // reported as a failure.
      WebPSafeFree(*output);
      *output = nullptr;
      ok = 0;
    }
  }
  WebPSafeFree(quant_alpha);
  return ok;
}

//------------------------------------------------------------------------------
// The job and its worker

static int CompressAlphaJob(void* arg1, void*) {
  VP8EncAlpha* const alpha = static_cast<VP8EncAlpha*>(arg1);
  const WebPConfig* const config = alpha->config_;
  WebPPicture* const pic = alpha->pic_;
  uint8_t* alpha_data = nullptr;
  size_t alpha_size = 0;
  uint64_t sse = 0;
  const int effort_level = config->method;
  const WEBP_FILTER_TYPE filter =
      (config->alpha_filtering == 0) ? WEBP_FILTER_NONE
      : (config->alpha_filtering == 1) ? WEBP_FILTER_FAST
                                       : WEBP_FILTER_BEST;
  WebPAuxStats* const stats = pic->stats;
  if (!EncodeAlpha(pic->a, pic->width, pic->height, pic->a_stride, config->alpha_compression,
                   filter, effort_level, config->alpha_quality, &alpha_data, &alpha_size,
                   &sse, stats)) {
    // The result fields keep the null and zero values set by VP8EncInitAlpha.
    return 0;
  }
  if (stats != nullptr) {
    // coded_size is a running total, so the payload is added to it, whereas alpha_data_size is
    // replaced.
    stats->coded_size += static_cast<int>(alpha_size);
    stats->alpha_data_size = static_cast<int>(alpha_size);
  }
  alpha->sse_ = sse;
  alpha->alpha_data_size_ = static_cast<uint32_t>(alpha_size);
  alpha->alpha_data_ = alpha_data;
  return 1;
}

// The worker stores the address of alpha, so the struct must not move or be copied until
// VP8EncDeleteAlpha has ended the worker.
int VP8EncInitAlpha(VP8EncAlpha* alpha, const WebPConfig* config, WebPPicture* pic) {
  memset(alpha, 0, sizeof(*alpha));
  alpha->config_ = config;
  alpha->pic_ = pic;
  alpha->has_alpha_ = WebPPictureHasTransparency(pic);
  alpha->thread_level_ = config->thread_level;
  alpha->alpha_data_ = nullptr;
  alpha->alpha_data_size_ = 0;
  if (alpha->thread_level_ > 0) {
    WebPWorker* const worker = &alpha->alpha_worker_;
    WebPGetWorkerInterface()->Init(worker);
    worker->data1 = alpha;
    worker->data2 = nullptr;
    worker->hook = CompressAlphaJob;
  }
  return 1;
}

// An opaque picture succeeds without starting anything. Without threads a failed job is reported
// here; with a worker it shows up only when VP8EncFinishAlpha syncs.
int VP8EncStartAlpha(VP8EncAlpha* alpha) {
  if (!alpha->has_alpha_) return 1;
  if (alpha->thread_level_ > 0) {
    WebPWorker* const worker = &alpha->alpha_worker_;
    if (!WebPGetWorkerInterface()->Reset(worker)) {
      return WebPEncodingSetError(alpha->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
    }
    WebPGetWorkerInterface()->Launch(worker);
    return 1;
  }
  if (!CompressAlphaJob(alpha, nullptr)) {
    return WebPEncodingSetError(alpha->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  return 1;
}

// Progress is reported for opaque pictures too, so the enclosing encode advances by the same 20
// either way.
int VP8EncFinishAlpha(VP8EncAlpha* alpha) {
  if (alpha->has_alpha_) {
    if (alpha->thread_level_ > 0) {
      WebPWorker* const worker = &alpha->alpha_worker_;
      if (!WebPGetWorkerInterface()->Sync(worker)) {
        return WebPEncodingSetError(alpha->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
      }
    }
  }
  return WebPReportProgress(alpha->pic_, alpha->percent_ + 20, &alpha->percent_);
}

// The sync has to come before the free, because a job still running would store its payload in the
// struct afterwards.
int VP8EncDeleteAlpha(VP8EncAlpha* alpha) {
  int ok = 1;
  if (alpha->thread_level_ > 0) {
    WebPWorker* const worker = &alpha->alpha_worker_;
    ok = WebPGetWorkerInterface()->Sync(worker);  // wait for any running job
    WebPGetWorkerInterface()->End(worker);
  }
  WebPSafeFree(alpha->alpha_data_);
  alpha->alpha_data_ = nullptr;
  alpha->alpha_data_size_ = 0;
  alpha->has_alpha_ = 0;
  return ok;
}

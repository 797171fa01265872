#include "src/utils/rescaler_utils.h"

#include <climits>
#include <cstring>

#include "src/dsp/rescaler.h"

int WebPRescalerInit(WebPRescaler* const wrk, int src_width, int src_height,
                     uint8_t* const dst, int dst_width, int dst_height,
                     int dst_stride, int num_channels, rescaler_t* const work) {
  if (wrk == nullptr || work == nullptr || src_width <= 0 || src_height <= 0 ||
      dst_width <= 0 || dst_height <= 0 || num_channels <= 0) {
    return 0;
  }
  const int x_add = src_width, x_sub = dst_width;
  const int y_add = src_height, y_sub = dst_height;
  memset(wrk, 0, sizeof(*wrk));
  wrk->x_expand = (src_width < dst_width);
  wrk->y_expand = (src_height < dst_height);
  wrk->src_width = src_width;
  wrk->src_height = src_height;
  wrk->dst_width = dst_width;
  wrk->dst_height = dst_height;
  wrk->src_y = 0;
  wrk->dst_y = 0;
  wrk->dst = dst;
  wrk->dst_stride = dst_stride;
  wrk->num_channels = num_channels;

  // Expanding interpolates between sample centres (bilinear).
  wrk->x_add = wrk->x_expand ? (x_sub - 1) : x_add;
  wrk->x_sub = wrk->x_expand ? (x_add - 1) : x_sub;
  if (!wrk->x_expand) wrk->fx_scale = WEBP_RESCALER_FRAC(1, wrk->x_sub);

  wrk->y_add = wrk->y_expand ? y_add - 1 : y_add;
  wrk->y_sub = wrk->y_expand ? y_sub - 1 : y_sub;
  wrk->y_accum = wrk->y_expand ? wrk->y_sub : wrk->y_add;
  if (!wrk->y_expand) {
    const uint64_t ratio =
        static_cast<uint64_t>(dst_height) * WEBP_RESCALER_ONE /
        (static_cast<uint64_t>(wrk->x_add) * static_cast<uint64_t>(wrk->y_add));
    // A ratio that does not fit only happens for 1-pixel-wide identity
    // scaling, which the export handles by copying.
    wrk->fxy_scale = (ratio != static_cast<uint32_t>(ratio))
                         ? 0
                         : static_cast<uint32_t>(ratio);
    wrk->fy_scale = WEBP_RESCALER_FRAC(1, wrk->y_sub);
  } else {
    // 1 / x_add does not fit for x_add = 1; the export then needs no factor.
    wrk->fy_scale = (wrk->x_add == 1) ? 0 : WEBP_RESCALER_FRAC(1, wrk->x_add);
  }
  wrk->irow = work;
  wrk->frow = work + static_cast<size_t>(num_channels) * dst_width;
  memset(work, 0,
         2 * static_cast<size_t>(dst_width) * num_channels * sizeof(*work));

  WebPRescalerDspInit();
  return 1;
}

int WebPRescalerGetScaledDimensions(int src_width, int src_height,
                                    int* const scaled_width,
                                    int* const scaled_height) {
  if (scaled_width == nullptr || scaled_height == nullptr ||
      src_width <= 0 || src_height <= 0) {
    return 0;
  }
  int64_t width = *scaled_width;
  int64_t height = *scaled_height;
  if (width == 0) {
    width = (static_cast<int64_t>(src_width) * height + src_height / 2) /
            src_height;
  }
  if (height == 0) {
    height = (static_cast<int64_t>(src_height) * width + src_width / 2) /
             src_width;
  }
  if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
    return 0;
  }
  *scaled_width = static_cast<int>(width);
  *scaled_height = static_cast<int>(height);
  return 1;
}

int WebPRescaleNeededLines(const WebPRescaler* const wrk, int max_num_lines) {
  const int num_lines = (wrk->y_accum + wrk->y_sub - 1) / wrk->y_sub;
  return (num_lines > max_num_lines) ? max_num_lines : num_lines;
}

int WebPRescalerImport(WebPRescaler* const wrk, int num_lines,
                       const uint8_t* src, int src_stride) {
  int total_imported = 0;
  while (total_imported < num_lines && !WebPRescalerHasPendingOutput(wrk)) {
    if (wrk->y_expand) {
      rescaler_t* const tmp = wrk->irow;
      wrk->irow = wrk->frow;
      wrk->frow = tmp;
    }
    WebPRescalerImportRow(wrk, src);
    if (!wrk->y_expand) {
      const int n = wrk->num_channels * wrk->dst_width;
      for (int x = 0; x < n; ++x) wrk->irow[x] += wrk->frow[x];
    }
    ++wrk->src_y;
    src += src_stride;
    ++total_imported;
    wrk->y_accum -= wrk->y_sub;
  }
  return total_imported;
}

int WebPRescalerExport(WebPRescaler* const rescaler) {
  int total_exported = 0;
  while (WebPRescalerHasPendingOutput(rescaler)) {
    WebPRescalerExportRow(rescaler);
    ++total_exported;
  }
  return total_exported;
}

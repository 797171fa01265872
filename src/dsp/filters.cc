// Portable alpha-plane filters (the reference for the SIMD members).
#include "src/dsp/filters.h"

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"

// The first row: the first pixel as is, the others from their left pixel.
static void FilterFirstRow(const uint8_t* in, int width, uint8_t* out) {
  out[0] = in[0];
  for (int i = 1; i < width; ++i) out[i] = static_cast<uint8_t>(in[i] - in[i - 1]);
}

// In each row after the first, pixel 0 has no left neighbour and is predicted from the pixel
// above. Input rows are stride apart but output rows are packed at width. The planes must not
// overlap, because cur[i - 1] is read after dst[i - 1] has been written.
static void HorizontalFilter_C(const uint8_t* in, int width, int height, int stride,
                               uint8_t* out) {
  FilterFirstRow(in, width, out);
  for (int row = 1; row < height; ++row) {
    const uint8_t* const cur = in + row * stride;
    uint8_t* const dst = out + row * width;
    // The cast wraps modulo 256, so no range is lost: pixel 3 under pixel 5 stores 254, and the
    // inverse computes 5 + 254 = 259, which wraps back to 3.
    dst[0] = static_cast<uint8_t>(cur[0] - cur[-stride]);
    for (int i = 1; i < width; ++i) dst[i] = static_cast<uint8_t>(cur[i] - cur[i - 1]);
  }
}

static void VerticalFilter_C(const uint8_t* in, int width, int height, int stride,
                             uint8_t* out) {
  FilterFirstRow(in, width, out);
  for (int row = 1; row < height; ++row) {
    const uint8_t* const cur = in + row * stride;
    uint8_t* const dst = out + row * width;
    for (int i = 0; i < width; ++i) dst[i] = static_cast<uint8_t>(cur[i] - cur[i - stride]);
  }
}

static void GradientFilter_C(const uint8_t* in, int width, int height, int stride,
                             uint8_t* out) {
  FilterFirstRow(in, width, out);
  for (int row = 1; row < height; ++row) {
    const uint8_t* const cur = in + row * stride;
    const uint8_t* const above = cur - stride;
    uint8_t* const dst = out + row * width;
    dst[0] = static_cast<uint8_t>(cur[0] - above[0]);
    for (int i = 1; i < width; ++i) {
      // The prediction is clipped, but the difference wraps. With left 200, above 100 and top-left
      // 20 the sum 280 is clipped to 255, so a pixel of 250 is stored as 251.
      dst[i] = static_cast<uint8_t>(cur[i] - WebPGradientPredictor(cur[i - 1], above[i], above[i - 1]));
    }
  }
}

static void HorizontalUnfilter_C(const uint8_t* prev, const uint8_t* in, uint8_t* out,
                                 int width) {
  // Starting from prev[0] mirrors the filter, which predicts pixel 0 of later rows from above; 0
  // leaves the very first pixel unchanged.
  uint8_t pred = (prev == nullptr) ? 0 : prev[0];
  for (int i = 0; i < width; ++i) {
    out[i] = static_cast<uint8_t>(pred + in[i]);
    pred = out[i];
  }
}

static void VerticalUnfilter_C(const uint8_t* prev, const uint8_t* in, uint8_t* out,
                               int width) {
  // Row 0 was filtered from left neighbours whatever the filter, so its inverse is the horizontal
  // one.
  if (prev == nullptr) {
    HorizontalUnfilter_C(nullptr, in, out, width);
  } else {
    for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(prev[i] + in[i]);
  }
}

static void GradientUnfilter_C(const uint8_t* prev, const uint8_t* in, uint8_t* out,
                               int width) {
  if (prev == nullptr) {
    HorizontalUnfilter_C(nullptr, in, out, width);
  } else {
    // With all three equal, the first prediction is top + top - top = prev[0], as the filter used.
    uint8_t top = prev[0], top_left = top, left = top;
    for (int i = 0; i < width; ++i) {
      top = prev[i];
      // in[i] is read before out[i] is written, and left is carried in a local, so in and out may
      // be the same row.
      left = static_cast<uint8_t>(in[i] + WebPGradientPredictor(left, top, top_left));
      top_left = top;
      out[i] = left;
    }
  }
}

// Indexed by WEBP_FILTER_TYPE, so the order must follow the enum. Entry 0 is null, and callers
// must not call through it.
static const WebPFilterFunc kFilters_C[WEBP_FILTER_LAST] = {
    nullptr, HorizontalFilter_C, VerticalFilter_C, GradientFilter_C};
static const WebPUnfilterFunc kUnfilters_C[WEBP_FILTER_LAST] = {
    nullptr, HorizontalUnfilter_C, VerticalUnfilter_C, GradientUnfilter_C};

// The family's table and its portable members.
#define VP8_FILTERS_FAMILY(ENTRY, ARRAY) \
  ARRAY(WebPFilters, kFilters_C)         \
  ARRAY(WebPUnfilters, kUnfilters_C)

WEBP_KERNEL_TABLES(VP8_FILTERS_FAMILY)
WEBP_KERNEL_REGISTRY(VP8FiltersInit, VP8_FILTERS_FAMILY)

WEBP_DSP_INIT_FUNC(VP8FiltersInit) {
  // The portable members go in first; filling after the SSE2 step would overwrite its choices.
  WEBP_KERNEL_FILL_PORTABLE(VP8_FILTERS_FAMILY)
  if (WebPUseSSE2()) VP8FiltersInitSSE2();
}

// Spatial prediction filters of the alpha plane, and their inverses.
#ifndef VOR_DSP_FILTERS_H_
#define VOR_DSP_FILTERS_H_

#include <cstdint>

typedef enum {
  WEBP_FILTER_NONE = 0,
  WEBP_FILTER_HORIZONTAL,
  WEBP_FILTER_VERTICAL,
  WEBP_FILTER_GRADIENT,
  WEBP_FILTER_LAST = WEBP_FILTER_GRADIENT + 1,  // end marker
  WEBP_FILTER_BEST,  // encoder: try every filter
  WEBP_FILTER_FAST   // encoder: estimate the best one
} WEBP_FILTER_TYPE;

// Filters a width x height plane (rows `stride` apart) into `out` (rows
// `width` apart): out = pixel - prediction, modulo 256.
typedef void (*WebPFilterFunc)(const uint8_t* in, int width, int height,
                               int stride, uint8_t* out);
// Undoes a filter on one row. `prev_line` is the previous unfiltered row, or
// null for the first row. `in` and `out` may be the same row.
typedef void (*WebPUnfilterFunc)(const uint8_t* prev_line, const uint8_t* in,
                                 uint8_t* out, int width);

// Prediction of the gradient filter from the left, top and top-left pixels,
// clipped to a byte.
static inline uint8_t WebPGradientPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int g = a + b - c;
  return static_cast<uint8_t>(((g & ~0xff) == 0) ? g : (g < 0) ? 0 : 255);
}

extern WebPFilterFunc WebPFilters[WEBP_FILTER_LAST];      // entry 0 is null
extern WebPUnfilterFunc WebPUnfilters[WEBP_FILTER_LAST];  // entry 0 is null

void VP8FiltersInit(void);
void VP8FiltersInitSSE2(void);

#endif  // VOR_DSP_FILTERS_H_

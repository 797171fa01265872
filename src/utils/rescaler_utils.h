// Record of the fixed-point rescaler (32 fractional bits) and its size
// rules. Rows are imported and exported by src/dsp/rescaler.h, which runs
// the row kernels.
#ifndef VOR_UTILS_RESCALER_UTILS_H_
#define VOR_UTILS_RESCALER_UTILS_H_

#include <cstdint>

#define WEBP_RESCALER_RFIX 32
#define WEBP_RESCALER_ONE (1ull << WEBP_RESCALER_RFIX)
#define WEBP_RESCALER_FRAC(x, y) \
  ((uint32_t)(((uint64_t)(x) << WEBP_RESCALER_RFIX) / (y)))

typedef uint32_t rescaler_t;

typedef struct WebPRescaler {
  int x_expand;               // destination wider than source
  int y_expand;               // destination taller than source
  int num_channels;           // interleaved channels
  uint32_t fx_scale;          // 1 / x_sub (horizontal shrink)
  uint32_t fy_scale;          // vertical normalisation
  uint32_t fxy_scale;         // dst_height / (x_add * y_add), 0 if too big
  int y_accum;                // vertical position accumulator
  int y_add, y_sub;
  int x_add, x_sub;
  int src_width, src_height;
  int dst_width, dst_height;
  int src_y, dst_y;           // rows imported / exported so far
  uint8_t* dst;               // next output row
  int dst_stride;
  rescaler_t *irow, *frow;    // work rows of dst_width * num_channels
} WebPRescaler;

// Fills a requested dimension of 0 from the other keeping the aspect ratio.
// Returns 0 (writing nothing) unless both results are in 1..INT_MAX.
int WebPRescalerGetScaledDimensions(int src_width, int src_height,
                                    int* const scaled_width,
                                    int* const scaled_height);

// Number of source rows to import before an output row is ready.
int WebPRescaleNeededLines(const WebPRescaler* const rescaler,
                           int max_num_lines);

static inline int WebPRescalerInputDone(const WebPRescaler* const rescaler) {
  return (rescaler->src_y >= rescaler->src_height);
}
static inline int WebPRescalerOutputDone(const WebPRescaler* const rescaler) {
  return (rescaler->dst_y >= rescaler->dst_height);
}
static inline int WebPRescalerHasPendingOutput(
    const WebPRescaler* const rescaler) {
  return !WebPRescalerOutputDone(rescaler) && (rescaler->y_accum <= 0);
}

#endif  // VOR_UTILS_RESCALER_UTILS_H_

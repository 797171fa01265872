/*
 * Guesses which prediction filter suits an alpha plane by sampling pixels and scoring how large
 * each filter's residuals get, without encoding anything.
 */
#include "src/enc/alpha_filter_choice_enc.h"

#include <cstdlib>

// Residual magnitudes are binned by 16s; a filter's score sums the indices
// of its occupied bins.
#define SMAX 16
// Byte differences reach 255, and 255 >> 4 is 15, the last of the SMAX bins.
#define SDIFF(a, b) (abs((a) - (b)) >> 4)

WEBP_FILTER_TYPE WebPEstimateBestFilter(const uint8_t* data, int width, int height,
                                        int stride) {
  int bins[WEBP_FILTER_LAST][SMAX] = {};
  // Every second row and column, away from the edges.
  for (int j = 2; j < height - 1; j += 2) {
    const uint8_t* const p = data + j * stride;
    int mean = p[0];
    for (int i = 2; i < width - 1; i += 2) {
      const int diff0 = SDIFF(p[i], mean);
      const int diff1 = SDIFF(p[i], p[i - 1]);
      const int diff2 = SDIFF(p[i], p[i - stride]);
      const int grad_pred = WebPGradientPredictor(p[i - 1], p[i - stride], p[i - stride - 1]);
      const int diff3 = SDIFF(p[i], grad_pred);
      bins[WEBP_FILTER_NONE][diff0] = 1;
      bins[WEBP_FILTER_HORIZONTAL][diff1] = 1;
      bins[WEBP_FILTER_VERTICAL][diff2] = 1;
      bins[WEBP_FILTER_GRADIENT][diff3] = 1;
      // Running mean: 100 followed by pixel 200 gives (300 + 200 + 2) >> 2 = 125.
      mean = (3 * mean + p[i] + 2) >> 2;
    }
  }
  int best_filter = WEBP_FILTER_NONE;
  int best_score = 0x7fffffff;
  for (int filter = WEBP_FILTER_NONE; filter < WEBP_FILTER_LAST; ++filter) {
    int score = 0;
    for (int i = 0; i < SMAX; ++i) {
      if (bins[filter][i] > 0) score += i;
    }
    // Ties keep the lower-numbered filter; a plane too small to sample scores 0 throughout and
    // gets WEBP_FILTER_NONE.
    if (score < best_score) {
      best_score = score;
      best_filter = filter;
    }
  }
  return static_cast<WEBP_FILTER_TYPE>(best_filter);
}

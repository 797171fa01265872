/*
 * Reduces the number of distinct values in a plane. A histogram is taken first, and the clustering
 * rounds work on it alone, so their cost does not grow with the picture; the pixels are read again
 * only for the final remapping. The plane is taken as contiguous, without a stride.
 */
#include "src/utils/quant_levels_utils.h"

#include <cstring>

#define NUM_SYMBOLS 256
#define MAX_ITER 6
#define ERROR_THRESHOLD 1e-4  // relative improvement that stops the rounds

int QuantizeLevels(uint8_t* data, int width, int height, int num_levels, uint64_t* sse) {
  int freq[NUM_SYMBOLS] = {0};
  int q_level[NUM_SYMBOLS] = {0};
  double inv_q_level[NUM_SYMBOLS] = {0};
  int min_s = 255, max_s = 0;
  const size_t data_size = static_cast<size_t>(height) * width;
  double err = 0.;

  if (data == nullptr) return 0;
  if (width <= 0 || height <= 0) return 0;
  if (num_levels < 2 || num_levels > 256) return 0;

  {
    size_t num_levels_in = 0;
    for (size_t n = 0; n < data_size; ++n) {
      num_levels_in += (freq[data[n]] == 0);
      if (min_s > data[n]) min_s = data[n];
      if (max_s < data[n]) max_s = data[n];
      ++freq[data[n]];
    }
    // err is still 0 here, so the untouched plane reports no error.
    if (num_levels_in <= static_cast<size_t>(num_levels)) goto End;  // nothing to do
  }

  // Evenly spread centroids; min and max always map to the end ones.
  for (int i = 0; i < num_levels; ++i) {
    // Values 0..255 with 4 levels start at 0, 85, 170 and 255.
    inv_q_level[i] = min_s + static_cast<double>(max_s - min_s) * i / (num_levels - 1);
  }
  q_level[min_s] = 0;
  q_level[max_s] = num_levels - 1;

  {
    const double err_threshold = ERROR_THRESHOLD * data_size;
    double last_err = 1.e38;
    for (int iter = 0; iter < MAX_ITER; ++iter) {
      double q_sum[NUM_SYMBOLS] = {0};
      double q_count[NUM_SYMBOLS] = {0};
      int slot = 0;
      // Assign each value to its nearest centroid (the boundaries sit halfway).
      for (int s = min_s; s <= max_s; ++s) {
        // Both s and the centroids ascend, so slot never has to step back. Between 0 and 85, value
        // 42 stays in slot 0 and 43 moves on.
        while (slot < num_levels - 1 && 2 * s > inv_q_level[slot] + inv_q_level[slot + 1]) {
          ++slot;
        }
        if (freq[s] > 0) {
          q_sum[slot] += s * freq[s];
          q_count[slot] += freq[s];
        }
        q_level[s] = slot;
      }
      // Move the inner centroids to the mean of their values.
      if (num_levels > 2) {
        for (slot = 1; slot < num_levels - 1; ++slot) {
          const double count = q_count[slot];
          // An empty slot keeps its old centroid, which also avoids dividing by zero.
          if (count > 0.) inv_q_level[slot] = q_sum[slot] / count;
        }
      }
      err = 0.;
      for (int s = min_s; s <= max_s; ++s) {
        const double error = s - inv_q_level[q_level[s]];
        err += freq[s] * error * error;
      }
      // The threshold grows with the pixel count: for 100 x 100 pixels the rounds end once the
      // total error drops by less than 1.
      if (last_err - err < err_threshold) break;
      last_err = err;
    }
  }

  {
    uint8_t map[NUM_SYMBOLS];
    for (int s = min_s; s <= max_s; ++s) {
      // Rounding happens only here, so the reported error refers to the unrounded centroids.
      map[s] = static_cast<uint8_t>(inv_q_level[q_level[s]] + .5);
    }
    for (size_t n = 0; n < data_size; ++n) data[n] = map[data[n]];
  }
End:
  if (sse != nullptr) *sse = static_cast<uint64_t>(err);
  return 1;
}

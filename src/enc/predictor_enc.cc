// Forward spatial prediction and cross-colour transforms with their
// per-block parameter searches, and near-lossless residual quantisation.
#include <cstdlib>
#include <cstring>

#include "src/dsp/lossless.h"
#include "src/dsp/lossless_common.h"
#include "src/dsp/lossless_enc.h"
#include "src/enc/vp8li_enc.h"

namespace {

// Starting cost of the mode search, far above real scores, so that the first mode tried becomes
// the initial best.
constexpr float kMaxDiffCost = 1e30f;
constexpr float kSpatialPredictorBias = 15.f;
// Mode given to every block in low effort, where no search is run. VP8LResidualImage writes it
// into the mode image and CopyImageWithPrediction applies it, so the two must agree.
constexpr int kPredLowEffort = 11;
constexpr uint32_t kMaskAlpha = 0xff000000u;
constexpr int kNumPredModes = 14;

inline int GetMax(int a, int b) { return (a < b) ? b : a; }
inline int GetMin(int a, int b) { return (a > b) ? b : a; }

// Prefers small absolute values (around 0 modulo 256).
float PredictionCostSpatial(const uint32_t counts[256], int weight_0, double exp_val) {
  // Symbols 1 to 15 and their negative counterparts 255 to 241 earn a bonus; larger residuals add
  // nothing.
  const int significant_symbols = 256 >> 4;
  const double exp_decay_factor = 0.6;
  double bits = weight_0 * counts[0];
  for (int i = 1; i < significant_symbols; ++i) {
    bits += exp_val * (counts[i] + counts[256 - i]);
    exp_val *= exp_decay_factor;
  }
  // The result is a negative cost, a reward that grows with the number of small residuals. With
  // weight_0 1 and exp_val 0.94, 100 zeros and 10 each of 1 and 255 give bits = 100 + 0.94 * 20 =
  // 118.8, so a cost of -11.88.
  return static_cast<float>(-0.1 * bits);
}

// Scores a tile by summing over the four channels. The entropy term weighs the tile both alone and
// merged with the tiles already chosen, so a mode whose residuals resemble the earlier ones is
// cheaper. Only differences between scores matter, and a score can be negative.
float PredictionCostSpatialHistogram(const uint32_t accumulated[4][256],
                                     const uint32_t tile[4][256]) {
  double retval = 0;
  for (int i = 0; i < 4; ++i) {
    const double kExpValue = 0.94;
    retval += PredictionCostSpatial(tile[i], 1, kExpValue);
    retval += VP8LCombinedShannonEntropy(tile[i], accumulated[i]);
  }
  return static_cast<float>(retval);
}

// Channel order is alpha, red, green, blue. The tile and accumulated histograms are both filled in
// this order, which lets them be paired by index.
inline void UpdateHisto(uint32_t histo_argb[4][256], uint32_t argb) {
  ++histo_argb[0][argb >> 24];
  ++histo_argb[1][(argb >> 16) & 0xff];
  ++histo_argb[2][(argb >> 8) & 0xff];
  ++histo_argb[3][argb & 0xff];
}

// Residuals of a run with the fixed rules for the first row and column.
inline void PredictBatch(int mode, int x_start, int y, int num_pixels, const uint32_t* current,
                         const uint32_t* upper, uint32_t* out) {
  // The first column has no left neighbour, so it is coded on its own with a fixed rule and the
  // rest of the run follows. With a run of one pixel, num_pixels drops to 0 for the calls below.
  if (x_start == 0) {
    if (y == 0) {
      VP8LPredictorsSub[0](current, nullptr, 1, out);  // black
    } else {
      VP8LPredictorsSub[2](current, upper, 1, out);  // top
    }
    ++x_start;
    ++out;
    --num_pixels;
  }
  if (y == 0) {
    // The left neighbour is read from current itself, so out must not overlap the current row; the
    // callers keep the pixels in scratch rows for this reason.
    VP8LPredictorsSub[1](current + x_start, nullptr, num_pixels, out);  // left
  } else {
    VP8LPredictorsSub[mode](current + x_start, upper + x_start, num_pixels, out);
  }
}

// Largest absolute difference over the four channels, without wrapping: 0x01 and 0xff differ by
// 254 here, although their residual modulo 256 is small.
int MaxDiffBetweenPixels(uint32_t p1, uint32_t p2) {
  const int diff_a = std::abs(static_cast<int>(p1 >> 24) - static_cast<int>(p2 >> 24));
  const int diff_r = std::abs(static_cast<int>((p1 >> 16) & 0xff) - static_cast<int>((p2 >> 16) & 0xff));
  const int diff_g = std::abs(static_cast<int>((p1 >> 8) & 0xff) - static_cast<int>((p2 >> 8) & 0xff));
  const int diff_b = std::abs(static_cast<int>(p1 & 0xff) - static_cast<int>(p2 & 0xff));
  return GetMax(GetMax(diff_a, diff_r), GetMax(diff_g, diff_b));
}

int MaxDiffAroundPixel(uint32_t current, uint32_t up, uint32_t down, uint32_t left,
                       uint32_t right) {
  const int diff_up = MaxDiffBetweenPixels(current, up);
  const int diff_down = MaxDiffBetweenPixels(current, down);
  const int diff_left = MaxDiffBetweenPixels(current, left);
  const int diff_right = MaxDiffBetweenPixels(current, right);
  return GetMax(GetMax(diff_up, diff_down), GetMax(diff_left, diff_right));
}

// Undoes the subtract-green step, with each channel wrapping on its own. For 0xff20f030, red 0x20
// + 0xf0 gives 0x10 and blue 0x30 + 0xf0 gives 0x20, so the result is 0xff10f020.
uint32_t AddGreenToBlueAndRed(uint32_t argb) {
  const uint32_t green = (argb >> 8) & 0xff;
  uint32_t red_blue = argb & 0x00ff00ffu;
  red_blue += (green << 16) | green;
  // Drops the carries out of blue and red, which would otherwise leak into green and alpha when
  // the two halves are joined.
  red_blue &= 0x00ff00ffu;
  return (argb & 0xff00ff00u) | red_blue;
}

// max_diffs[x] for 0 < x < width - 1 of the row at argb (rows above and
// below at -stride and +stride), on the source colours.
void MaxDiffsForRow(int width, int stride, const uint32_t* argb, uint8_t* max_diffs,
                    int used_subtract_green) {
  // A row of one or two pixels has no interior pixel, and argb[1] below would not exist for a
  // width of one.
  if (width <= 2) return;
  uint32_t current = argb[0];
  uint32_t right = argb[1];
  if (used_subtract_green) {
    current = AddGreenToBlueAndRed(current);
    right = AddGreenToBlueAndRed(right);
  }
  // left, current and right slide along the row, so each is converted just once; up and down are
  // fetched anew at every step. The entries for the first and last pixel are not written, and
  // readers must skip them.
  for (int x = 1; x < width - 1; ++x) {
    uint32_t up = argb[-stride + x];
    uint32_t down = argb[stride + x];
    const uint32_t left = current;
    current = right;
    right = argb[x + 1];
    if (used_subtract_green) {
      up = AddGreenToBlueAndRed(up);
      down = AddGreenToBlueAndRed(down);
      right = AddGreenToBlueAndRed(right);
    }
    max_diffs[x] = static_cast<uint8_t>(GetMin(MaxDiffAroundPixel(current, up, down, left, right), 0xff));
  }
}

// Quantises value - predict to a multiple of quantization (mod 256) without
// crossing `boundary` (inclusive upper limit).
uint8_t NearLosslessComponent(uint8_t value, uint8_t predict, uint8_t boundary, int quantization) {
  const int residual = (value - predict) & 0xff;
  const int boundary_residual = (boundary - predict) & 0xff;
  const int lower = residual & ~(quantization - 1);
  const int upper = lower + quantization;
  // Ties go toward the prediction.
  const int bias = ((boundary - value) & 0xff) < boundary_residual;
  if (residual - lower < upper - residual + bias) {
    // The value has already wrapped past the boundary but the lower multiple has not. With step 16
    // and predict 250, value 0 has residual 6 and a limit of 5. Returning 0 would turn a 0 into
    // 250; the half step 8 gives 2 instead.
    if (residual > boundary_residual && lower <= boundary_residual) {
      return static_cast<uint8_t>(lower + (quantization >> 1));
    }
    return static_cast<uint8_t>(lower);
  }
  // The mirror case: rounding up would pass the limit. With step 8 and predict 250, value 255 has
  // residual 5, and 8 would wrap to 2. The half step 4 gives 254.
  if (residual <= boundary_residual && upper > boundary_residual) {
    return static_cast<uint8_t>(lower + (quantization >> 1));
  }
  return static_cast<uint8_t>(upper & 0xff);
}

inline uint8_t NearLosslessDiff(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>((static_cast<int>(a) - static_cast<int>(b)) & 0xff);
}

// Residual with every component quantised; with subtract-green, red and
// blue absorb the change made to green.
uint32_t NearLossless(uint32_t value, uint32_t predict, int max_quantization, int max_diff,
                      int used_subtract_green) {
  uint8_t new_green = 0;
  uint8_t green_diff = 0;
  uint8_t a;
  // Neighbourhoods that are nearly flat are coded without loss, since a change would show there.
  // It also guarantees max_diff >= 3 for the halving loop, which therefore stops at a step of 2 or
  // more.
  if (max_diff <= 2) return VP8LSubPixels(value, predict);
  // The step is halved until it is below the local contrast: a maximum of 16 with max_diff 5 goes
  // 16, 8, 4. Flatter areas thus get finer steps.
  int quantization = max_quantization;
  while (quantization >= max_diff) quantization >>= 1;
  if ((value >> 24) == 0 || (value >> 24) == 0xff) {
    // Fully transparent or opaque pixels stay so.
    a = NearLosslessDiff(static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(predict >> 24));
  } else {
    a = NearLosslessComponent(static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(predict >> 24),
                              0xff, quantization);
  }
  // Green goes first because its rounded value decides how red and blue have to be adjusted.
  const uint8_t g = NearLosslessComponent(static_cast<uint8_t>(value >> 8),
                                          static_cast<uint8_t>(predict >> 8), 0xff, quantization);
  if (used_subtract_green) {
    // The green the decoder will rebuild, and how far it moved from the source. The decoder adds
    // this new green back to red and blue, so they are shifted the other way first; if green rose
    // by 1, both are lowered by 1 before quantisation.
    new_green = static_cast<uint8_t>(((predict >> 8) + g) & 0xff);
    green_diff = NearLosslessDiff(new_green, static_cast<uint8_t>(value >> 8));
  }
  // The limit 0xff - new_green keeps red plus the green added later within 255. Without
  // subtract-green, new_green and green_diff are 0 and this is plain quantisation with limit 0xff.
  const uint8_t r = NearLosslessComponent(NearLosslessDiff(static_cast<uint8_t>(value >> 16), green_diff),
                                          static_cast<uint8_t>(predict >> 16),
                                          static_cast<uint8_t>(0xff - new_green), quantization);
  const uint8_t b = NearLosslessComponent(NearLosslessDiff(static_cast<uint8_t>(value), green_diff),
                                          static_cast<uint8_t>(predict),
                                          static_cast<uint8_t>(0xff - new_green), quantization);
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
         (static_cast<uint32_t>(g) << 8) | b;
}

// Residuals of current_row[x_start, x_end) into out. Unless exact, the
// working row is updated with what the decoder will reconstruct (quantised
// pixels, transparent pixels' colours) so later predictions use it.
inline bool HasTransparentPixel(const uint32_t* row, int n) {
  for (int i = 0; i < n; ++i) {
    if ((row[i] & kMaskAlpha) == 0) return true;
  }
  return false;
}

// The rows must have width + 1 entries, as the last pixel's top-right neighbour sits at index
// width. Pixels are handled from left to right, and each rewritten one feeds the next prediction.
// max_diffs is indexed by image column, while out is relative to x_start.
inline void GetResidual(int width, int height, uint32_t* upper_row, uint32_t* current_row,
                        const uint8_t* max_diffs, int mode, int x_start, int x_end, int y,
                        int max_quantization, int exact, int used_subtract_green, uint32_t* out) {
  // Without quantisation and transparent pixels nothing is rewritten: the
  // plain residuals of the batch kernels are the same.
  if (exact || (max_quantization == 1 &&
                !HasTransparentPixel(current_row + x_start, x_end - x_start))) {
    // exact also bypasses quantisation, whatever max_quantization is, because this path reads the
    // rows without changing them.
    PredictBatch(mode, x_start, y, x_end - x_start, current_row, upper_row, out);
    return;
  }
  const VP8LPredictorFunc pred_func = VP8LPredictors[mode];
  for (int x = x_start; x < x_end; ++x) {
    uint32_t predict;
    uint32_t residual;
    // These branches repeat the border rules of PredictBatch: black for the first pixel, left
    // along the first row, top down the first column. Both paths must agree, since a run can take
    // either of them.
    if (y == 0) {
      predict = (x == 0) ? ARGB_BLACK : current_row[x - 1];
    } else if (x == 0) {
      predict = upper_row[x];
    } else {
      predict = pred_func(&current_row[x - 1], upper_row + x);
    }
    // Border pixels lack a neighbour on one side, so MaxDiffsForRow has stored no value for them;
    // reading max_diffs[x] there would give stale data.
    if (max_quantization == 1 || mode == 0 || y == 0 || y == height - 1 || x == 0 ||
        x == width - 1) {
      residual = VP8LSubPixels(current_row[x], predict);
    } else {
      residual = NearLossless(current_row[x], predict, max_quantization, max_diffs[x],
                              used_subtract_green);
      // The decoder predicts from its own output, so the working row must hold the quantised
      // pixel. Keeping the source value would let the error build up along the row.
      current_row[x] = VP8LAddPixels(predict, residual);
    }
    if ((current_row[x] & kMaskAlpha) == 0) {
      // Transparent: the colour is free, code a zero residual.
      residual &= kMaskAlpha;
      // This is what the decoder obtains from a zero colour residual: the predicted colour with
      // alpha 0. Later predictions in the row and in the next one depend on it.
      current_row[x] = predict & ~kMaskAlpha;
      // The row's first pixel is also the top-right neighbour of the
      // previous row's last pixel.
      if (x == 0 && y != 0) upper_row[width] = current_row[0];
    }
    out[x - x_start] = residual;
  }
}

// Tries every mode on the tile and returns the one with the lowest score, adding its histogram to
// accumulated. The argb image is only read here. Because accumulated and modes carry earlier
// decisions, tiles must be visited in raster order.
int GetBestPredictorForTile(int width, int height, int tile_x, int tile_y, int bits,
                            uint32_t accumulated[4][256], uint32_t* argb_scratch,
                            const uint32_t* argb, int max_quantization, int exact,
                            int used_subtract_green, const uint32_t* modes) {
  const int start_x = tile_x << bits;
  const int start_y = tile_y << bits;
  const int tile_size = 1 << bits;
  // Tiles on the right and bottom edges are cut to the image: width 70 with bits 5 gives a third
  // tile with max_x = 70 - 64 = 6.
  const int max_y = GetMin(tile_size, height - start_y);
  const int max_x = GetMin(tile_size, width - start_x);
  const int have_left = (start_x > 0);
  // The strip covering the tile and the columns next to it.
  const int context_start_x = start_x - have_left;
  // One extra column on each side where it exists. The interior entries MaxDiffsForRow fills then
  // cover the whole tile except columns at the image edge. A tile of 32 with both neighbours gives
  // 34.
  const int context_width = max_x + have_left + (max_x < width - start_x);
  const int tiles_per_row = static_cast<int>(VP8LSubSampleSize(width, bits));
  // The mode sits in the green byte of the mode image. Without a neighbour, 0xff is used, which
  // equals none of the modes, so no bias is granted.
  const int left_mode = (tile_x > 0) ? (modes[tile_y * tiles_per_row + tile_x - 1] >> 8) & 0xff : 0xff;
  const int above_mode = (tile_y > 0) ? (modes[(tile_y - 1) * tiles_per_row + tile_x] >> 8) & 0xff : 0xff;
  // Rows are one pixel wider than the image: the top-right of a row's last
  // pixel is the next row's first.
  uint32_t* upper_row = argb_scratch;
  uint32_t* current_row = upper_row + width + 1;
  // The scratch buffer holds two rows of width + 1 pixels followed by byte differences.
  // CopyImageWithPrediction uses the same layout with two difference rows of width bytes, so the
  // caller must provide 2 * (width + 1) pixels plus 2 * width bytes.
  uint8_t* const max_diffs = reinterpret_cast<uint8_t*>(current_row + width + 1);
  float best_diff = kMaxDiffCost;
  int best_mode = 0;
  uint32_t histo_stack_1[4][256];
  uint32_t histo_stack_2[4][256];
  uint32_t (*histo_argb)[256] = histo_stack_1;
  uint32_t (*best_histo)[256] = histo_stack_2;
  uint32_t residuals[1 << MAX_TRANSFORM_BITS];
  assert(bits <= MAX_TRANSFORM_BITS);

  for (int mode = 0; mode < kNumPredModes; ++mode) {
    memset(histo_argb, 0, sizeof(histo_stack_1));
    // Every mode starts again from source pixels, since GetResidual may have rewritten the scratch
    // rows for the previous mode. The pixels around the tile are source values too, so with
    // rewriting the score is an estimate of the final residuals.
    if (start_y > 0) {
      // The row above, with a pixel to each side (wrapping at the right).
      memcpy(current_row + context_start_x, argb + (start_y - 1) * width + context_start_x,
             sizeof(*argb) * (max_x + have_left + 1));
    }
    // The swap turns the row just processed, with its rewritten pixels, into the upper row. On the
    // first pass it does the same for the row copied above.
    for (int relative_y = 0; relative_y < max_y; ++relative_y) {
      const int y = start_y + relative_y;
      uint32_t* const tmp = upper_row;
      upper_row = current_row;
      current_row = tmp;
      // The extra pixel is the top-right neighbour for the next row; at the right edge of the
      // image it is the first pixel of that row. The last image row has no pixel after it, so it
      // is left out.
      memcpy(current_row + context_start_x, argb + y * width + context_start_x,
             sizeof(*argb) * (max_x + have_left + (y + 1 < height)));
      if (max_quantization > 1 && y >= 1 && y + 1 < height) {
        MaxDiffsForRow(context_width, width, argb + y * width + context_start_x,
                       max_diffs + context_start_x, used_subtract_green);
      }
      GetResidual(width, height, upper_row, current_row, max_diffs, mode, start_x,
                  start_x + max_x, y, max_quantization, exact, used_subtract_green, residuals);
      for (int relative_x = 0; relative_x < max_x; ++relative_x) {
        UpdateHisto(histo_argb, residuals[relative_x]);
      }
    }
    float cur_diff = PredictionCostSpatialHistogram(accumulated, histo_argb);
    // Favour keeping neighbouring blocks alike.
    if (mode == left_mode) cur_diff -= kSpatialPredictorBias;
    if (mode == above_mode) cur_diff -= kSpatialPredictorBias;
    if (cur_diff < best_diff) {
      // Swapping the two pointers keeps the winning histogram without copying 4096 bytes; the next
      // mode clears and reuses the losing one.
      uint32_t (*const tmp)[256] = histo_argb;
      histo_argb = best_histo;
      best_histo = tmp;
      best_diff = cur_diff;
      best_mode = mode;
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 256; ++j) accumulated[i][j] += best_histo[i][j];
  }
  return best_mode;
}

// Replaces the image by its residuals, block by block with their modes.
void CopyImageWithPrediction(int width, int height, int bits, const uint32_t* modes,
                             uint32_t* argb_scratch, uint32_t* argb, int low_effort,
                             int max_quantization, int exact, int used_subtract_green) {
  const int tiles_per_row = static_cast<int>(VP8LSubSampleSize(width, bits));
  uint32_t* upper_row = argb_scratch;
  uint32_t* current_row = upper_row + width + 1;
  uint8_t* current_max_diffs = reinterpret_cast<uint8_t*>(current_row + width + 1);
  uint8_t* lower_max_diffs = current_max_diffs + width;
  for (int y = 0; y < height; ++y) {
    uint32_t* const tmp32 = upper_row;
    upper_row = current_row;
    current_row = tmp32;
    // The row is copied to scratch before its place in argb receives residuals. Predictions read
    // the scratch rows, so writing in place does not disturb them.
    memcpy(current_row, argb + y * width, sizeof(*argb) * (width + (y + 1 < height)));
    if (low_effort) {
      PredictBatch(kPredLowEffort, 0, y, width, current_row, upper_row, argb + y * width);
    } else {
      if (max_quantization > 1) {
        // The next row's differences need this row's source pixels, which
        // are about to become residuals.
        uint8_t* const tmp8 = current_max_diffs;
        current_max_diffs = lower_max_diffs;
        lower_max_diffs = tmp8;
        // Rows y, y + 1 and y + 2 are needed to fill row y + 1, so the last row is left out. The
        // swap above makes the values computed on the previous pass current; for y = 0 they are
        // unset, but the first row is not quantised.
        if (y + 2 < height) {
          MaxDiffsForRow(width, width, argb + (y + 1) * width, lower_max_diffs, used_subtract_green);
        }
      }
      // Each stretch of the row lies in one tile and uses that tile's mode. With bits 4 and width
      // 40, the runs are 0 to 16, 16 to 32 and 32 to 40.
      for (int x = 0; x < width;) {
        const int mode = (modes[(y >> bits) * tiles_per_row + (x >> bits)] >> 8) & 0xff;
        int x_end = x + (1 << bits);
        if (x_end > width) x_end = width;
        GetResidual(width, height, upper_row, current_row, current_max_diffs, mode, x, x_end, y,
                    max_quantization, exact, used_subtract_green, argb + y * width + x);
        x = x_end;
      }
    }
  }
}

//------------------------------------------------------------------------------
// Cross-colour transform.

inline void MultipliersClear(VP8LMultipliers* m) {
  m->green_to_red_ = 0;
  m->green_to_blue_ = 0;
  m->red_to_blue_ = 0;
}

inline void ColorCodeToMultipliers(uint32_t color_code, VP8LMultipliers* m) {
  m->green_to_red_ = static_cast<uint8_t>((color_code >> 0) & 0xff);
  m->green_to_blue_ = static_cast<uint8_t>((color_code >> 8) & 0xff);
  m->red_to_blue_ = static_cast<uint8_t>((color_code >> 16) & 0xff);
}

// Inverse of ColorCodeToMultipliers, with an opaque alpha added. VP8LColorSpaceTransform reads the
// codes back for the tile above, so both functions must use the same byte order.
inline uint32_t MultipliersToColorCode(const VP8LMultipliers* m) {
  return 0xff000000u | (static_cast<uint32_t>(m->red_to_blue_) << 16) |
         (static_cast<uint32_t>(m->green_to_blue_) << 8) | m->green_to_red_;
}

float PredictionCostCrossColor(const uint32_t accumulated[256], const uint32_t counts[256]) {
  // Low entropy, locally and globally, and small absolute values.
  const double kExpValue = 2.4;
  return VP8LCombinedShannonEntropy(counts, accumulated) +
         PredictionCostSpatial(counts, 3, kExpValue);
}

// Cost of the tile's red channel for one multiplier. Matching the left tile, matching the upper
// tile and being zero each take 3 off, so a zero with two zero neighbours gets 9. The casts let a
// negative candidate compare equal to its stored byte: -8 and 0xf8 match.
float GetPredictionCostCrossColorRed(const uint32_t* argb, int stride, int tile_width,
                                     int tile_height, VP8LMultipliers prev_x,
                                     VP8LMultipliers prev_y, int green_to_red,
                                     const uint32_t accumulated_red_histo[256]) {
  uint32_t histo[256] = {0};
  VP8LCollectColorRedTransforms(argb, stride, tile_width, tile_height, green_to_red, histo);
  float cur_diff = PredictionCostCrossColor(accumulated_red_histo, histo);
  if (static_cast<uint8_t>(green_to_red) == prev_x.green_to_red_) cur_diff -= 3;
  if (static_cast<uint8_t>(green_to_red) == prev_y.green_to_red_) cur_diff -= 3;
  if (green_to_red == 0) cur_diff -= 3;
  return cur_diff;
}

void GetBestGreenToRed(const uint32_t* argb, int stride, int tile_width, int tile_height,
                       VP8LMultipliers prev_x, VP8LMultipliers prev_y, int quality,
                       const uint32_t accumulated_red_histo[256], VP8LMultipliers* best_tx) {
  const int kMaxIters = 4 + ((7 * quality) >> 8);  // 4..6
  int green_to_red_best = 0;
  float best_diff = GetPredictionCostCrossColorRed(argb, stride, tile_width, tile_height, prev_x,
                                                   prev_y, green_to_red_best, accumulated_red_histo);
  // At most six rounds, so the step runs 32, 16, 8, 4, 2, 1. A seventh would make delta 0, and the
  // inner loop would then never advance.
  for (int iter = 0; iter < kMaxIters; ++iter) {
    // The multipliers are 3.5 fixed point: 32 is one.
    const int delta = 32 >> iter;
    // Tries one step down and one step up from the best value so far. If the step down wins, the
    // step up returns to the old value, which cannot win again under the strict comparison.
    for (int offset = -delta; offset <= delta; offset += 2 * delta) {
      const int green_to_red_cur = offset + green_to_red_best;
      const float cur_diff = GetPredictionCostCrossColorRed(argb, stride, tile_width, tile_height,
                                                            prev_x, prev_y, green_to_red_cur,
                                                            accumulated_red_histo);
      if (cur_diff < best_diff) {
        best_diff = cur_diff;
        green_to_red_best = green_to_red_cur;
      }
    }
  }
  best_tx->green_to_red_ = static_cast<uint8_t>(green_to_red_best & 0xff);
}

float GetPredictionCostCrossColorBlue(const uint32_t* argb, int stride, int tile_width,
                                      int tile_height, VP8LMultipliers prev_x,
                                      VP8LMultipliers prev_y, int green_to_blue, int red_to_blue,
                                      const uint32_t accumulated_blue_histo[256]) {
  uint32_t histo[256] = {0};
  VP8LCollectColorBlueTransforms(argb, stride, tile_width, tile_height, green_to_blue,
                                 red_to_blue, histo);
  float cur_diff = PredictionCostCrossColor(accumulated_blue_histo, histo);
  if (static_cast<uint8_t>(green_to_blue) == prev_x.green_to_blue_) cur_diff -= 3;
  if (static_cast<uint8_t>(green_to_blue) == prev_y.green_to_blue_) cur_diff -= 3;
  if (static_cast<uint8_t>(red_to_blue) == prev_x.red_to_blue_) cur_diff -= 3;
  if (static_cast<uint8_t>(red_to_blue) == prev_y.red_to_blue_) cur_diff -= 3;
  if (green_to_blue == 0) cur_diff -= 3;
  if (red_to_blue == 0) cur_diff -= 3;
  return cur_diff;
}

// Blue depends on two multipliers, so the search walks a plane: each round tests eight directions
// around the best pair. The pair moves as soon as a candidate wins, and the remaining directions
// start from there.
void GetBestGreenRedToBlue(const uint32_t* argb, int stride, int tile_width, int tile_height,
                           VP8LMultipliers prev_x, VP8LMultipliers prev_y, int quality,
                           const uint32_t accumulated_blue_histo[256], VP8LMultipliers* best_tx) {
  constexpr int kNumAxis = 8;
  constexpr int kMaxIters = 7;
  const int8_t offset[kNumAxis][2] = {{0, -1}, {0, 1},  {-1, 0}, {1, 0},
                                      {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  const int8_t delta_lut[kMaxIters] = {16, 16, 8, 4, 2, 2, 2};
  // Quality below 25 runs one round at step 16, and 25 to 50 runs four with steps 16, 16, 8, 4.
  // Only higher qualities reach the steps of 2.
  const int iters = (quality < 25) ? 1 : (quality > 50) ? kMaxIters : 4;
  int green_to_blue_best = 0;
  int red_to_blue_best = 0;
  float best_diff = GetPredictionCostCrossColorBlue(argb, stride, tile_width, tile_height, prev_x,
                                                    prev_y, green_to_blue_best, red_to_blue_best,
                                                    accumulated_blue_histo);
  for (int iter = 0; iter < iters; ++iter) {
    const int delta = delta_lut[iter];
    for (int axis = 0; axis < kNumAxis; ++axis) {
      const int green_to_blue_cur = offset[axis][0] * delta + green_to_blue_best;
      const int red_to_blue_cur = offset[axis][1] * delta + red_to_blue_best;
      const float cur_diff = GetPredictionCostCrossColorBlue(
          argb, stride, tile_width, tile_height, prev_x, prev_y, green_to_blue_cur,
          red_to_blue_cur, accumulated_blue_histo);
      if (cur_diff < best_diff) {
        best_diff = cur_diff;
        green_to_blue_best = green_to_blue_cur;
        red_to_blue_best = red_to_blue_cur;
      }
    }
    // If the pair is zero after a round at the finest step, the remaining rounds, which have the
    // same step, are skipped.
    if (delta == 2 && green_to_blue_best == 0 && red_to_blue_best == 0) break;
  }
  best_tx->green_to_blue_ = static_cast<uint8_t>(green_to_blue_best & 0xff);
  best_tx->red_to_blue_ = static_cast<uint8_t>(red_to_blue_best & 0xff);
}

// The red and blue searches are independent because each reads the tile's source pixels and its
// own histogram. The tile must not have been transformed yet.
VP8LMultipliers GetBestColorTransformForTile(int tile_x, int tile_y, int bits,
                                             VP8LMultipliers prev_x, VP8LMultipliers prev_y,
                                             int quality, int xsize, int ysize,
                                             const uint32_t accumulated_red_histo[256],
                                             const uint32_t accumulated_blue_histo[256],
                                             const uint32_t* argb) {
  const int max_tile_size = 1 << bits;
  const int tile_y_offset = tile_y * max_tile_size;
  const int tile_x_offset = tile_x * max_tile_size;
  const int all_x_max = GetMin(tile_x_offset + max_tile_size, xsize);
  const int all_y_max = GetMin(tile_y_offset + max_tile_size, ysize);
  const int tile_width = all_x_max - tile_x_offset;
  const int tile_height = all_y_max - tile_y_offset;
  const uint32_t* const tile_argb = argb + tile_y_offset * xsize + tile_x_offset;
  VP8LMultipliers best_tx;
  MultipliersClear(&best_tx);
  GetBestGreenToRed(tile_argb, xsize, tile_width, tile_height, prev_x, prev_y, quality,
                    accumulated_red_histo, &best_tx);
  GetBestGreenRedToBlue(tile_argb, xsize, tile_width, tile_height, prev_x, prev_y, quality,
                        accumulated_blue_histo, &best_tx);
  return best_tx;
}

// tile_x and tile_y are pixel offsets here, not tile indices as in GetBestColorTransformForTile.
// Pixels are changed in place, so each tile must go through this once.
void CopyTileWithColorTransform(int xsize, int ysize, int tile_x, int tile_y, int max_tile_size,
                                VP8LMultipliers color_transform, uint32_t* argb) {
  const int xscan = GetMin(max_tile_size, xsize - tile_x);
  int yscan = GetMin(max_tile_size, ysize - tile_y);
  argb += tile_y * xsize + tile_x;
  while (yscan-- > 0) {
    VP8LTransformColor(&color_transform, argb, xscan);
    argb += xsize;
  }
}

}  // namespace

// Writes one mode per tile to image and replaces argb by the residuals. A near-lossless bit count
// of 0 gives max_quantization 1, which turns quantisation off.
void VP8LResidualImage(int width, int height, int bits, int low_effort, uint32_t* argb,
                       uint32_t* argb_scratch, uint32_t* image, int near_lossless_quality,
                       int exact, int used_subtract_green) {
  const int tiles_per_row = static_cast<int>(VP8LSubSampleSize(width, bits));
  const int tiles_per_col = static_cast<int>(VP8LSubSampleSize(height, bits));
  const int max_quantization = 1 << VP8LNearLosslessBits(near_lossless_quality);
  if (low_effort) {
    for (int i = 0; i < tiles_per_row * tiles_per_col; ++i) {
      image[i] = ARGB_BLACK | (kPredLowEffort << 8);
    }
  } else {
    static_assert(sizeof(uint32_t[4][256]) == 4096, "histogram layout");
    uint32_t histo[4][256];
    // The histogram grows as tiles are decided, so each choice depends on those before it; the
    // first tile is scored against an empty one.
    memset(histo, 0, sizeof(histo));
    for (int tile_y = 0; tile_y < tiles_per_col; ++tile_y) {
      for (int tile_x = 0; tile_x < tiles_per_row; ++tile_x) {
        const int pred = GetBestPredictorForTile(width, height, tile_x, tile_y, bits, histo,
                                                 argb_scratch, argb, max_quantization, exact,
                                                 used_subtract_green, image);
        image[tile_y * tiles_per_row + tile_x] = ARGB_BLACK | (static_cast<uint32_t>(pred) << 8);
      }
    }
  }
  // Runs after all modes are known, because it overwrites argb with residuals while the search
  // still needs source pixels from neighbouring tiles.
  CopyImageWithPrediction(width, height, bits, image, argb_scratch, argb, low_effort,
                          max_quantization, exact, used_subtract_green);
}

// Picks multipliers for each tile in raster order, stores them in image and transforms argb tile
// by tile. Unlike spatial prediction, this can be done during the search, since each tile's search
// covers only its own pixels.
void VP8LColorSpaceTransform(int width, int height, int bits, int quality, uint32_t* argb,
                             uint32_t* image) {
  const int max_tile_size = 1 << bits;
  const int tile_xsize = static_cast<int>(VP8LSubSampleSize(width, bits));
  const int tile_ysize = static_cast<int>(VP8LSubSampleSize(height, bits));
  uint32_t accumulated_red_histo[256] = {0};
  uint32_t accumulated_blue_histo[256] = {0};
  VP8LMultipliers prev_x, prev_y;
  MultipliersClear(&prev_y);
  MultipliersClear(&prev_x);
  for (int tile_y = 0; tile_y < tile_ysize; ++tile_y) {
    for (int tile_x = 0; tile_x < tile_xsize; ++tile_x) {
      const int tile_x_offset = tile_x * max_tile_size;
      const int tile_y_offset = tile_y * max_tile_size;
      const int all_x_max = GetMin(tile_x_offset + max_tile_size, width);
      const int all_y_max = GetMin(tile_y_offset + max_tile_size, height);
      const int offset = tile_y * tile_xsize + tile_x;
      // prev_y is read back from the finished tile above. On the first tile row it stays zero, so
      // a zero multiplier also earns the bonus for matching the upper tile.
      if (tile_y != 0) ColorCodeToMultipliers(image[offset - tile_xsize], &prev_y);
      // prev_x is passed in as the tile before and then replaced by the new choice. It is not
      // reset at the start of a tile row, so the first tile there is compared with the last tile
      // of the row above.
      prev_x = GetBestColorTransformForTile(tile_x, tile_y, bits, prev_x, prev_y, quality, width,
                                            height, accumulated_red_histo,
                                            accumulated_blue_histo, argb);
      image[offset] = MultipliersToColorCode(&prev_x);
      CopyTileWithColorTransform(width, height, tile_x_offset, tile_y_offset, max_tile_size,
                                 prev_x, argb);
      // The counts are taken after the transform, since the next tiles are scored against the red
      // and blue values that are really left in argb.
      for (int y = tile_y_offset; y < all_y_max; ++y) {
        int ix = y * width + tile_x_offset;
        const int ix_end = ix + all_x_max - tile_x_offset;
        for (; ix < ix_end; ++ix) {
          const uint32_t pix = argb[ix];
          // Repeats are left to the backward references.
          if (ix >= 2 && pix == argb[ix - 2] && pix == argb[ix - 1]) continue;
          // Skips a pixel when it and the two before it equal the three directly above. The bound
          // keeps ix - width - 2 from going negative. Skipping affects only the statistics; the
          // pixel itself stays transformed.
          if (ix >= width + 2 && argb[ix - 2] == argb[ix - width - 2] &&
              argb[ix - 1] == argb[ix - width - 1] && pix == argb[ix - width]) {
            continue;
          }
          ++accumulated_red_histo[(pix >> 16) & 0xff];
          ++accumulated_blue_histo[(pix >> 0) & 0xff];
        }
      }
    }
  }
}

// Inverse transforms of the lossless decoder: predictor, cross-colour,
// add-green and colour indexing, run in the reverse of their reading order.
#include <cstring>

#include "src/dec/vp8li_dec.h"
#include "src/dsp/lossless.h"

// Undoes the lossless transforms on a block of rows and leaves ARGB pixels in the decoder's row
// cache. VP8LApplyInverseTransforms walks the transforms from last read to first, and
// InverseTransform picks the routine for each. The first step reads the caller's rows; later steps
// work in place on the cache. Prediction needs the finished row above, kept just in front of the
// cache, so blocks have to arrive top to bottom without gaps. The alpha entry point bypasses this
// chain and shares only the palette mapping.
static void ColorCodeToMultipliers(uint32_t color_code, VP8LMultipliers* m) {
  m->green_to_red_ = (color_code >> 0) & 0xff;
  m->green_to_blue_ = (color_code >> 8) & 0xff;
  m->red_to_blue_ = (color_code >> 16) & 0xff;
}

static void PredictorInverseTransform(const VP8LTransform* transform, int y_start,
                                      int y_end, const uint32_t* in, uint32_t* out) {
  const int width = transform->xsize_;
  if (y_start == 0) {  // the first row: black, then left prediction
    VP8LPredictorsAdd[0](in, nullptr, 1, out);
    // No upper row is passed because this mode reads only the left neighbour, out[-1]; pixel 0
    // therefore has to be written first.
    VP8LPredictorsAdd[1](in + 1, nullptr, width - 1, out + 1);
    in += width;
    out += width;
    // Row 0 is finished, so the loop below can rely on a row existing at out - width.
    ++y_start;
  }
  int y = y_start;
  const int tile_width = 1 << transform->bits_;
  const int mask = tile_width - 1;
  const int tiles_per_row = VP8LSubSampleSize(width, transform->bits_);
  // A block may start in the middle of a tile row, so the shift rounds down: with bits_ 5, y 48
  // uses the second row of modes.
  const uint32_t* pred_mode_base = transform->data_ + (y >> transform->bits_) * tiles_per_row;
  while (y < y_end) {
    const uint32_t* pred_mode_src = pred_mode_base;
    // The first pixel of a row uses the pixel above.
    VP8LPredictorsAdd[2](in, out - width, 1, out);
    int x = 1;
    while (x < width) {
      // The mode is the low four bits of the green byte, so the function table is indexed from 0
      // to 15.
      const VP8LPredictorAddSubFunc pred_func =
          VP8LPredictorsAdd[((*pred_mode_src++) >> 8) & 0xf];
      // Runs end on tile boundaries although x starts at 1. With 16-pixel tiles and width 40,
      // x_end is 16, 32, then 48 cut to 40, giving runs of 15, 16 and 8 pixels.
      int x_end = (x & ~mask) + tile_width;
      if (x_end > width) x_end = width;
      pred_func(in + x, out + x - width, x_end - x, out + x);
      x = x_end;
    }
    in += width;
    out += width;
    ++y;
    // The rows of one tile reread the same modes; the base moves on only when y reaches a multiple
    // of the tile height.
    if ((y & mask) == 0) pred_mode_base += tiles_per_row;
  }
}

static void ColorSpaceInverseTransform(const VP8LTransform* transform, int y_start,
                                       int y_end, const uint32_t* src, uint32_t* dst) {
  const int width = transform->xsize_;
  const int tile_width = 1 << transform->bits_;
  const int mask = tile_width - 1;
  // Splits the row into whole tiles and a rest: width 40 with 16-pixel tiles gives 32 and 8.
  const int safe_width = width & ~mask;
  const int remaining_width = width - safe_width;
  const int tiles_per_row = VP8LSubSampleSize(width, transform->bits_);
  int y = y_start;
  const uint32_t* pred_row = transform->data_ + (y >> transform->bits_) * tiles_per_row;
  while (y < y_end) {
    const uint32_t* pred = pred_row;
    VP8LMultipliers m = {0, 0, 0};
    const uint32_t* const src_safe_end = src + safe_width;
    const uint32_t* const src_end = src + width;
    while (src < src_safe_end) {
      ColorCodeToMultipliers(*pred++, &m);
      VP8LTransformColorInverse(&m, src, tile_width, dst);
      src += tile_width;
      dst += tile_width;
    }
    // A partial last tile still consumes a colour code of its own.
    if (src < src_end) {
      ColorCodeToMultipliers(*pred++, &m);
      VP8LTransformColorInverse(&m, src, remaining_width, dst);
      src += remaining_width;
      dst += remaining_width;
    }
    ++y;
    if ((y & mask) == 0) pred_row += tiles_per_row;
  }
}

// ARGB pixels carry their palette index in the green byte; an alpha plane
// takes the green byte of its palette entry.
static inline uint32_t GetARGBIndex(uint32_t idx) { return (idx >> 8) & 0xff; }
static inline uint32_t GetAlphaIndex(uint8_t idx) { return idx; }
static inline uint32_t GetARGBValue(uint32_t val) { return val; }
static inline uint8_t GetAlphaValue(uint32_t val) { return static_cast<uint8_t>((val >> 8) & 0xff); }

// Rows of indices packed 2, 4 or 8 to a pixel are unpacked here; one index
// per pixel goes to the `map_row` kernel.
template <typename T, typename D, uint32_t (*GetIndex)(T), D (*GetValue)(uint32_t),
          typename MapFunc>
static void MapColorIndices(const VP8LTransform* transform, int y_start, int y_end,
                            const T* src, D* dst, MapFunc map_row) {
  // bits_ 0, 1, 2 and 3 give 8, 4, 2 and 1 bits per index. The index is not checked against the
  // palette size, so data_ must have an entry for each value those bits can form.
  const int bits_per_pixel = 8 >> transform->bits_;
  const int count_mask = (1 << transform->bits_) - 1;
  const uint32_t* const color_map = transform->data_;
  const int width = transform->xsize_;
  if (bits_per_pixel < 8) {
    const uint32_t bit_mask = (1u << bits_per_pixel) - 1;
    for (int y = y_start; y < y_end; ++y) {
      uint32_t packed_pixels = 0;
      for (int x = 0; x < width; ++x) {
        // True at x 0 as well, so a row starts on a fresh source pixel and leftover bits of the
        // previous row are dropped. With four indices per pixel, width 5 consumes two source
        // pixels.
        if ((x & count_mask) == 0) packed_pixels = GetIndex(*src++);
        *dst++ = GetValue(color_map[packed_pixels & bit_mask]);
        // Indices come out lowest bits first: 0xE4 at 2 bits each yields 0, 1, 2, 3.
        packed_pixels >>= bits_per_pixel;
      }
    }
  } else {
    map_row(src, color_map, dst, y_start, y_end, width);
  }
}

static void ColorIndexInverseTransform(const VP8LTransform* transform, int y_start,
                                       int y_end, const uint32_t* src, uint32_t* dst) {
  MapColorIndices<uint32_t, uint32_t, GetARGBIndex, GetARGBValue>(
      transform, y_start, y_end, src, dst, VP8LMapColor32b);
}

void VP8LColorIndexInverseTransformAlpha(const VP8LTransform* transform,
                                         int y_start, int y_end,
                                         const uint8_t* src, uint8_t* dst) {
  MapColorIndices<uint8_t, uint8_t, GetAlphaIndex, GetAlphaValue>(
      transform, y_start, y_end, src, dst, VP8LMapColor8b);
}

static void InverseTransform(const VP8LTransform* const transform, int row_start,
                             int row_end, const uint32_t* const in, uint32_t* const out) {
  const int width = transform->xsize_;
  switch (transform->type_) {
    case SUBTRACT_GREEN:
      VP8LAddGreenToBlueAndRed(in, (row_end - row_start) * width, out);
      break;
    case PREDICTOR_TRANSFORM:
      PredictorInverseTransform(transform, row_start, row_end, in, out);
      // Saved before the remaining transforms alter the cache in place, since prediction needs the
      // values of this stage. It requires one writable row in front of out; after the final row
      // there is no successor to serve.
      if (row_end != transform->ysize_) {
        // The block's last row is the row above the next block.
        memcpy(out - width, out + (row_end - row_start - 1) * width, width * sizeof(*out));
      }
      break;
    case CROSS_COLOR_TRANSFORM:
      ColorSpaceInverseTransform(transform, row_start, row_end, in, out);
      break;
    case COLOR_INDEXING_TRANSFORM:
      if (in == out && transform->bits_ > 0) {
        // In place: move the packed pixels to the end so unpacking runs forward.
        const int out_stride = (row_end - row_start) * width;
        const int in_stride = (row_end - row_start) *
                              VP8LSubSampleSize(transform->xsize_, transform->bits_);
        uint32_t* const src = out + out_stride - in_stride;
        // The ranges can overlap: one row of width 5 packed in pairs moves 3 pixels forward by 2.
        // Afterwards the writes cannot overtake unread input, as a row takes no more source pixels
        // than it produces.
        memmove(src, out, in_stride * sizeof(*src));
        ColorIndexInverseTransform(transform, row_start, row_end, src, out);
      } else {
        ColorIndexInverseTransform(transform, row_start, row_end, in, out);
      }
      break;
  }
}

void VP8LApplyInverseTransforms(VP8LDecoder* dec, int start_row, int num_rows,
                                const uint32_t* rows) {
  int n = dec->next_transform_;
  const int cache_pixs = dec->width_ * num_rows;
  const int end_row = start_row + num_rows;
  const uint32_t* rows_in = rows;
  uint32_t* const rows_out = dec->argb_cache_;
  while (n-- > 0) {
    VP8LTransform* const transform = &dec->transforms_[n];
    InverseTransform(transform, start_row, end_row, rows_in, rows_out);
    // From the second step on, input and output are the same buffer, which selects the in-place
    // path of colour indexing.
    rows_in = rows_out;
  }
  // Reached with differing pointers only when there are no transforms; the rows still have to end
  // up in the cache.
  if (rows_in != rows_out) memcpy(rows_out, rows_in, cache_pixs * sizeof(*rows_out));
}

// The lossless decoder's alpha-plane entry points: the green byte of each
// decoded pixel is the (filtered) alpha value.
#include <cstring>

#include "src/dec/alphai_dec.h"
#include "src/dec/vp8li_dec.h"
#include "src/dsp/alpha_processing.h"

static void AlphaApplyFilter(ALPHDecoder* alph_dec, int first_row, int last_row,
                             uint8_t* out, int stride) {
  if (alph_dec->filter_ != WEBP_FILTER_NONE) {
    const uint8_t* prev_line = alph_dec->prev_line_;
    for (int y = first_row; y < last_row; ++y) {
      WebPUnfilters[alph_dec->filter_](prev_line, out, out, stride);
      prev_line = out;
      out += stride;
    }
    alph_dec->prev_line_ = prev_line;
  }
}

// 32-bit path: inverse transforms by blocks of rows, then the green bytes.
// Rows are only ever added, and never past the plane (which ends at the
// crop window's bottom): a copy may have decoded pixels further down.
static int ClipAlphaRows(const VP8LDecoder* dec, int* last_row) {
  if (*last_row > dec->io_->crop_bottom) *last_row = dec->io_->crop_bottom;
  return *last_row > dec->last_row_;
}

static void ExtractAlphaRows(VP8LDecoder* dec, int last_row) {
  if (!ClipAlphaRows(dec, &last_row)) return;
  int cur_row = dec->last_row_;
  int num_rows = last_row - cur_row;
  const uint32_t* in = dec->pixels_ + static_cast<size_t>(dec->width_) * cur_row;
  ALPHDecoder* const alph_dec = static_cast<ALPHDecoder*>(dec->io_->opaque);
  const int width = dec->io_->width;  // the final width, not the coded one
  while (num_rows > 0) {
    const int rows = (num_rows > NUM_ARGB_CACHE_ROWS) ? NUM_ARGB_CACHE_ROWS : num_rows;
    uint8_t* const dst = alph_dec->output_ + static_cast<size_t>(width) * cur_row;
    VP8LApplyInverseTransforms(dec, cur_row, rows, in);
    WebPExtractGreen(dec->argb_cache_, dst, width * rows);
    AlphaApplyFilter(alph_dec, cur_row, cur_row + rows, dst, width);
    num_rows -= rows;
    in += static_cast<size_t>(rows) * dec->width_;
    cur_row += rows;
  }
  dec->last_row_ = dec->last_out_row_ = last_row;
}

// 8-bit path: palette lookup of the coded bytes. Rows above the crop window
// are produced too whenever a filter is used, since later rows predict from
// them (the horizontal filter predicts each row's first pixel from above).
static void ExtractPalettedAlphaRows(VP8LDecoder* dec, int last_row) {
  if (!ClipAlphaRows(dec, &last_row)) return;
  ALPHDecoder* const alph_dec = static_cast<ALPHDecoder*>(dec->io_->opaque);
  const int top_row = (alph_dec->filter_ == WEBP_FILTER_NONE) ? dec->io_->crop_top
                                                              : dec->last_row_;
  const int first_row = (dec->last_row_ < top_row) ? top_row : dec->last_row_;
  if (last_row > first_row) {
    const int width = dec->io_->width;
    uint8_t* const out = alph_dec->output_ + static_cast<size_t>(width) * first_row;
    const uint8_t* const in = reinterpret_cast<const uint8_t*>(dec->pixels_) +
                              static_cast<size_t>(dec->width_) * first_row;
    VP8LColorIndexInverseTransformAlpha(&dec->transforms_[0], first_row, last_row, in, out);
    AlphaApplyFilter(alph_dec, first_row, last_row, out, width);
  }
  dec->last_row_ = dec->last_out_row_ = last_row;
}

int VP8LDecodeAlphaHeader(ALPHDecoder* alph_dec, const uint8_t* data, size_t data_size) {
  VP8LDecoder* dec = VP8LNew();
  if (dec == nullptr) return 0;
  dec->width_ = alph_dec->width_;
  dec->height_ = alph_dec->height_;
  dec->io_ = &alph_dec->io_;
  dec->io_->opaque = alph_dec;
  dec->io_->width = alph_dec->width_;
  dec->io_->height = alph_dec->height_;
  dec->status_ = VP8_STATUS_OK;
  VP8LInitBitReader(&dec->br_, data, data_size);

  int ok = VP8LDecodeImageStreamHeader(alph_dec->width_, alph_dec->height_, dec);
  if (ok) {
    if (dec->next_transform_ == 1 &&
        dec->transforms_[0].type_ == COLOR_INDEXING_TRANSFORM &&
        VP8LIs8bOptimizable(&dec->hdr_)) {
      alph_dec->use_8b_decode_ = 1;
      ok = VP8LAllocateInternalBuffers8b(dec);
    } else {
      alph_dec->use_8b_decode_ = 0;
      ok = VP8LAllocateInternalBuffers32b(dec, alph_dec->width_, 0);
    }
  }
  if (!ok) {
    VP8LDelete(dec);
    return 0;
  }
  alph_dec->vp8l_dec_ = dec;
  return 1;
}

int VP8LDecodeAlphaImageStream(ALPHDecoder* alph_dec, int last_row) {
  VP8LDecoder* const dec = alph_dec->vp8l_dec_;
  if (dec->last_row_ >= last_row) return 1;
  if (!alph_dec->use_8b_decode_) WebPInitAlphaProcessing();
  return alph_dec->use_8b_decode_
             ? VP8LDecodeAlphaData(dec, reinterpret_cast<uint8_t*>(dec->pixels_), dec->width_,
                                   dec->height_, last_row, ExtractPalettedAlphaRows)
             : VP8LDecodeImageData(dec, dec->pixels_, dec->width_, dec->height_, last_row,
                                   ExtractAlphaRows);
}

// Decoding of the ALPH payload of lossy pictures, row range by row range.
#include <cstring>

#include "src/dec/alphai_dec.h"
#include "src/dec/vp8i_dec.h"
#include "src/dec/vp8li_dec.h"
#include "src/utils/quant_levels_dec_utils.h"
#include "src/utils/utils.h"

// Zero filling matters: a decoder whose set-up fails early then holds a null vp8l_dec_ rather than
// garbage when ALPHDelete reaches it.
static ALPHDecoder* ALPHNew(void) {
  return static_cast<ALPHDecoder*>(WebPSafeCalloc(1ULL, sizeof(ALPHDecoder)));
}

static void ALPHDelete(ALPHDecoder* dec) {
  if (dec != nullptr) {
    VP8LDelete(dec->vp8l_dec_);
    dec->vp8l_dec_ = nullptr;
    WebPSafeFree(dec);
  }
}

// Reads the header byte and sets up the decompression. 0 on an invalid
// payload or lack of memory.
static int ALPHInit(ALPHDecoder* dec, const uint8_t* data, size_t data_size,
                    const VP8Io* src_io, uint8_t* output) {
  const uint8_t* const alpha_data = data + ALPHA_HEADER_LEN;
  const size_t alpha_data_size = data_size - ALPHA_HEADER_LEN;
  // Sets up the filter functions before ALPHDecode indexes the WebPUnfilters table.
  VP8FiltersInit();
  dec->output_ = output;
  dec->width_ = src_io->width;
  dec->height_ = src_io->height;
  if (data_size <= ALPHA_HEADER_LEN) return 0;

  // The header byte packs four 2-bit fields, lowest bits first. For 0x15 the method is 1, the
  // filter 1, the pre-processing 1 and the reserved bits 0, which is accepted; a non-zero reserved
  // field is refused.
  dec->method_ = (data[0] >> 0) & 0x03;
  dec->filter_ = static_cast<WEBP_FILTER_TYPE>((data[0] >> 2) & 0x03);
  dec->pre_processing_ = (data[0] >> 4) & 0x03;
  const int reserved = (data[0] >> 6) & 0x03;
  if (dec->method_ < ALPHA_NO_COMPRESSION || dec->method_ > ALPHA_LOSSLESS_COMPRESSION ||
      dec->filter_ >= WEBP_FILTER_LAST || dec->pre_processing_ > ALPHA_PREPROCESSED_LEVELS ||
      reserved != 0) {
    return 0;
  }

  VP8Io* const io = &dec->io_;
  memset(io, 0, sizeof(*io));
  // Points back to the alpha decoder, so code that is handed only this VP8Io can reach it. It has
  // to follow the memset, which would clear it.
  io->opaque = dec;
  io->width = src_io->width;
  io->height = src_io->height;
  io->use_cropping = src_io->use_cropping;
  io->crop_left = src_io->crop_left;
  io->crop_right = src_io->crop_right;
  io->crop_top = src_io->crop_top;
  io->crop_bottom = src_io->crop_bottom;

  if (dec->method_ == ALPHA_NO_COMPRESSION) {
    // A raw plane stores one byte per pixel for the full picture, cropped or not. The product is
    // taken in 64 bits so that it cannot overflow an int.
    const uint64_t alpha_decoded_size = static_cast<uint64_t>(dec->width_) * dec->height_;
    return alpha_data_size >= alpha_decoded_size;
  }
  return VP8LDecodeAlphaHeader(dec, alpha_data, alpha_data_size);
}

// Makes rows [row, row + num_rows) of the plane available.
static int ALPHDecode(VP8Decoder* dec, int row, int num_rows) {
  ALPHDecoder* const alph_dec = dec->alph_dec_;
  const int width = alph_dec->width_;
  // Rows below the crop window are not needed, so decoding counts as finished at crop_bottom, not
  // at the picture height.
  const int height = alph_dec->io_.crop_bottom;
  if (alph_dec->method_ == ALPHA_NO_COMPRESSION) {
    // Unfiltering predicts from the row before, so raw rows must be requested in order. The
    // pointer is null ahead of the first row and is saved after the loop for the next call.
    const uint8_t* prev_line = dec->alpha_prev_line_;
    // Raw rows have a fixed size, so the source offset is direct: with width 100, row 8 starts 1 +
    // 800 bytes into the payload.
    const uint8_t* deltas =
        dec->alpha_data_ + ALPHA_HEADER_LEN + static_cast<size_t>(row) * width;
    uint8_t* dst = dec->alpha_plane_ + static_cast<size_t>(row) * width;
    for (int y = 0; y < num_rows; ++y) {
      if (alph_dec->filter_ != WEBP_FILTER_NONE) {
        WebPUnfilters[alph_dec->filter_](prev_line, deltas, dst, width);
      } else {
        memcpy(dst, deltas, width);
      }
      prev_line = dst;
      dst += width;
      deltas += width;
    }
    dec->alpha_prev_line_ = prev_line;
  } else if (!VP8LDecodeAlphaImageStream(alph_dec, row + num_rows)) {
    return 0;
  }
  if (row + num_rows >= height) dec->is_alpha_decoded_ = 1;
  return 1;
}

static int AllocateAlphaPlane(VP8Decoder* dec, const VP8Io* io) {
  // The plane keeps full-width rows down to crop_bottom, so a row number and the width are enough
  // to find a row.
  const uint64_t alpha_size = static_cast<uint64_t>(io->width) * io->crop_bottom;
  dec->alpha_plane_ = static_cast<uint8_t*>(WebPSafeMalloc(alpha_size, sizeof(uint8_t)));
  if (dec->alpha_plane_ == nullptr) return 0;
  dec->alpha_prev_line_ = nullptr;
  return 1;
}

void WebPDeallocateAlphaMemory(VP8Decoder* dec) {
  WebPSafeFree(dec->alpha_plane_);
  dec->alpha_plane_ = nullptr;
  ALPHDelete(dec->alph_dec_);
  dec->alph_dec_ = nullptr;
}

const uint8_t* VP8DecompressAlphaRows(VP8Decoder* dec, const VP8Io* io, int row,
                                      int num_rows) {
  const int width = io->width;
  const int height = io->crop_bottom;
  // An empty range returns null just as a failure does, so callers must test for it beforehand.
  if (row < 0 || num_rows <= 0 || row + num_rows > height) return nullptr;

  if (!dec->is_alpha_decoded_) {
    // A null decoder marks the first request: the plane is allocated before ALPHInit because the
    // decoder records its address as output.
    if (dec->alph_dec_ == nullptr) {
      dec->alph_dec_ = ALPHNew();
      if (dec->alph_dec_ == nullptr) goto Error;
      if (!AllocateAlphaPlane(dec, io)) goto Error;
      if (!ALPHInit(dec->alph_dec_, dec->alpha_data_, dec->alpha_data_size_, io,
                    dec->alpha_plane_)) {
        goto Error;
      }
      if (dec->alph_dec_->pre_processing_ != ALPHA_PREPROCESSED_LEVELS) {
        dec->alpha_dithering_ = 0;  // nothing to smooth
      } else {
        // If row is 0 and the crop bottom 100, a request for 8 rows becomes 100. Later calls find
        // the plane decoded and only compute an address.
        num_rows = height - row;  // smoothing needs the whole plane
      }
    }
    if (!ALPHDecode(dec, row, num_rows)) goto Error;
    if (dec->is_alpha_decoded_) {
      ALPHDelete(dec->alph_dec_);
      dec->alph_dec_ = nullptr;
      if (dec->alpha_dithering_ > 0) {
        // Smoothing works in place on the crop window alone, while the stride remains the full
        // picture width.
        uint8_t* const alpha = dec->alpha_plane_ + io->crop_left +
                               static_cast<size_t>(io->crop_top) * width;
        if (!WebPDequantizeLevels(alpha, io->crop_right - io->crop_left,
                                  io->crop_bottom - io->crop_top, width,
                                  dec->alpha_dithering_)) {
          goto Error;
        }
      }
    }
  }
  return dec->alpha_plane_ + static_cast<size_t>(row) * width;

Error:
  WebPDeallocateAlphaMemory(dec);
  return nullptr;
}

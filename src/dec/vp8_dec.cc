// The lossy decoder: frame header, partitions and the frame loop.
#include "src/dec/vp8_dec.h"

#include <cstring>

#include "src/dec/vp8i_dec.h"
#include "src/dec/webp_parse.h"
#include "src/utils/utils.h"

// Decodes a lossy key frame: it parses the headers, sets up bit readers for the first partition
// and the token partitions, then decodes macroblock rows and hands them on for output. VP8Decode
// parses the headers unless ready_ shows that this was done, and runs ParseFrame between
// VP8EnterCritical and VP8ExitCritical. Errors go through VP8SetError, which keeps the first one,
// clears ready_ and returns 0 so that callers can return its result directly. VP8Clear releases
// the working memory but leaves the status readable.
int VP8SetError(VP8Decoder* dec, VP8StatusCode error, const char* msg) {
  if (dec->status_ == VP8_STATUS_OK) {
    dec->status_ = error;
    dec->error_msg_ = msg;
    dec->ready_ = 0;
  }
  return 0;
}

static void SetOk(VP8Decoder* dec) {
  dec->status_ = VP8_STATUS_OK;
  dec->error_msg_ = "OK";
}

// Fields not set here rely on the zeroed allocation. Returns null if the allocation fails.
VP8Decoder* VP8New(void) {
  VP8Decoder* const dec =
      static_cast<VP8Decoder*>(WebPSafeCalloc(1ULL, sizeof(VP8Decoder)));
  if (dec != nullptr) {
    SetOk(dec);
    WebPGetWorkerInterface()->Init(&dec->worker_);
    dec->ready_ = 0;
    dec->num_parts_minus_one_ = 0;
    VP8InitGetCoeffs();
  }
  return dec;
}

// Only the pointer is kept, so the bytes have to stay valid for as long as the decoder reads them.
void VP8SetAlphaData(VP8Decoder* dec, const uint8_t* data, size_t data_size) {
  if (dec == nullptr) return;
  dec->alpha_data_ = data;
  dec->alpha_data_size_ = data_size;
}

VP8StatusCode VP8Status(VP8Decoder* dec) {
  return (dec == nullptr) ? VP8_STATUS_INVALID_PARAM : dec->status_;
}

const char* VP8StatusMessage(VP8Decoder* dec) {
  if (dec == nullptr) return "no object";
  return (dec->error_msg_ == nullptr) ? "" : dec->error_msg_;
}

void VP8Delete(VP8Decoder* dec) {
  if (dec != nullptr) {
    VP8Clear(dec);
    WebPSafeFree(dec);
  }
}

void VP8SetThreadMethod(VP8Decoder* dec, int mt_method) {
  if (dec != nullptr) dec->mt_method_ = mt_method;
}

int VP8GetThreadMethod(const WebPDecoderOptions* options,
                       const WebPHeaderStructure* headers, int width,
                       int height) {
  if (options == nullptr || options->use_threads == 0) return 0;
  if (width < MIN_WIDTH_FOR_THREADS) return 0;
  // The worker reconstructs, filters and emits a row while the caller's
  // thread parses the next one. Below a quarter of a bit per pixel (smooth
  // or very strongly compressed pictures) parsing is too short a part of
  // the work to cover the hand-off of every row: one thread is faster.
  if (headers != nullptr &&
      static_cast<uint64_t>(headers->compressed_size) * 32 <
          static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
    // The factor 32 is 8 bits per byte times 4. A 640x480 picture has 307200 pixels, so fewer than
    // 9600 compressed bytes lead here.
    return 0;
  }
  return 2;
}

static void ResetSegmentHeader(VP8SegmentHeader* hdr) {
  hdr->use_segment_ = 0;
  hdr->update_map_ = 0;
  hdr->absolute_delta_ = 1;
  memset(hdr->quantizer_, 0, sizeof(hdr->quantizer_));
  memset(hdr->filter_strength_, 0, sizeof(hdr->filter_strength_));
}

static int ParseSegmentHeader(VP8BitReader* br, VP8SegmentHeader* hdr,
                              VP8Proba* proba) {
  hdr->use_segment_ = VP8GetValue(br, 1);
  if (hdr->use_segment_) {
    hdr->update_map_ = VP8GetValue(br, 1);
    // Without segment data the arrays keep their contents, which for a key frame are the zeros set
    // by ResetSegmentHeader.
    if (VP8GetValue(br, 1)) {  // segment data follows
      hdr->absolute_delta_ = VP8GetValue(br, 1);
      for (int s = 0; s < NUM_MB_SEGMENTS; ++s) {
        hdr->quantizer_[s] = VP8GetValue(br, 1) ? VP8GetSignedValue(br, 7) : 0;
      }
      for (int s = 0; s < NUM_MB_SEGMENTS; ++s) {
        hdr->filter_strength_[s] = VP8GetValue(br, 1) ? VP8GetSignedValue(br, 6) : 0;
      }
    }
    if (hdr->update_map_) {
      for (int s = 0; s < MB_FEATURE_TREE_PROBS; ++s) {
        proba->segments_[s] = VP8GetValue(br, 1) ? VP8GetValue(br, 8) : 255u;
      }
    }
  } else {
    hdr->update_map_ = 0;
  }
  // End of data is checked once, after all the reads; values read past the end do no harm because
  // the caller then rejects the frame.
  return !br->eof_;
}

static int ParseFilterHeader(VP8BitReader* br, VP8Decoder* dec) {
  VP8FilterHeader* const hdr = &dec->filter_hdr_;
  hdr->simple_ = VP8GetValue(br, 1);
  hdr->level_ = VP8GetValue(br, 6);
  hdr->sharpness_ = VP8GetValue(br, 3);
  hdr->use_lf_delta_ = VP8GetValue(br, 1);
  if (hdr->use_lf_delta_) {
    if (VP8GetValue(br, 1)) {  // update the deltas
      for (int i = 0; i < NUM_REF_LF_DELTAS; ++i) {
        // A delta whose flag is not set keeps its previous value.
        if (VP8GetValue(br, 1)) hdr->ref_lf_delta_[i] = VP8GetSignedValue(br, 6);
      }
      for (int i = 0; i < NUM_MODE_LF_DELTAS; ++i) {
        if (VP8GetValue(br, 1)) hdr->mode_lf_delta_[i] = VP8GetSignedValue(br, 6);
      }
    }
  }
  // Level 0 switches filtering off whatever simple_ says.
  dec->filter_type_ = (hdr->level_ == 0) ? 0 : hdr->simple_ ? 1 : 2;
  return !br->eof_;
}

// Sets up the token partitions that follow the first one.
static VP8StatusCode ParsePartitions(VP8Decoder* dec, const uint8_t* buf,
                                     size_t size) {
  VP8BitReader* const br = &dec->br_;
  const uint8_t* sz = buf;
  const uint8_t* buf_end = buf + size;
  // Two bits give 1, 2, 4 or 8 partitions. The count less one is also the row mask used in
  // ParseFrame. A value of 2 means 4 partitions, so last_part is 3 and the size table takes 9
  // bytes.
  const size_t last_part = dec->num_parts_minus_one_ =
      (1u << VP8GetValue(br, 2)) - 1;
  if (size < 3 * last_part) {
    return VP8_STATUS_NOT_ENOUGH_DATA;  // the size table does not fit
  }
  const uint8_t* part_start = buf + last_part * 3;
  size_t size_left = size - last_part * 3;
  for (size_t p = 0; p < last_part; ++p) {
    size_t psize = sz[0] | (sz[1] << 8) | (sz[2] << 16);
    // A size larger than the remaining data is cut down, which keeps the readers inside the
    // buffer; the partitions after it are then empty.
    if (psize > size_left) psize = size_left;
    VP8InitBitReader(dec->parts_ + p, part_start, psize);
    part_start += psize;
    size_left -= psize;
    sz += 3;
  }
  // The last partition has no entry in the size table and takes whatever is left. If nothing is
  // left, the status below is not OK and VP8GetHeaders fails.
  VP8InitBitReader(dec->parts_ + last_part, part_start, size_left);
  return (part_start < buf_end) ? VP8_STATUS_OK : VP8_STATUS_SUSPENDED;
}

int VP8GetHeaders(VP8Decoder* dec, VP8Io* io) {
  if (dec == nullptr) return 0;
  SetOk(dec);
  if (io == nullptr) {
    return VP8SetError(dec, VP8_STATUS_INVALID_PARAM,
                       "null VP8Io passed to VP8GetHeaders()");
  }
  const uint8_t* buf = io->data;
  size_t buf_size = io->data_size;
  if (buf_size < 4) {
    return VP8SetError(dec, VP8_STATUS_NOT_ENOUGH_DATA, "Truncated header.");
  }

  VP8FrameHeader* const frm_hdr = &dec->frm_hdr_;
  {
    // Three little-endian bytes: 0x10 0x02 0x00 give 0x210, which is a shown key frame of profile
    // 0 with a first partition of 16 bytes.
    const uint32_t bits = buf[0] | (buf[1] << 8) | (buf[2] << 16);
    frm_hdr->key_frame_ = !(bits & 1);
    frm_hdr->profile_ = (bits >> 1) & 7;
    frm_hdr->show_ = (bits >> 4) & 1;
    frm_hdr->partition_length_ = (bits >> 5);
    if (frm_hdr->profile_ > 3) {
      return VP8SetError(dec, VP8_STATUS_BITSTREAM_ERROR,
                         "Incorrect keyframe parameters.");
    }
    if (!frm_hdr->show_) {
      return VP8SetError(dec, VP8_STATUS_UNSUPPORTED_FEATURE,
                         "Frame not displayable.");
    }
    buf += 3;
    buf_size -= 3;
  }

  VP8PictureHeader* const pic_hdr = &dec->pic_hdr_;
  if (frm_hdr->key_frame_) {
    if (buf_size < 7) {
      return VP8SetError(dec, VP8_STATUS_NOT_ENOUGH_DATA,
                         "cannot parse picture header");
    }
    if (buf[0] != 0x9d || buf[1] != 0x01 || buf[2] != 0x2a) {
      return VP8SetError(dec, VP8_STATUS_BITSTREAM_ERROR, "Bad code word");
    }
    // The low 14 bits are the size and the top 2 the scale: bytes 0x90 0x41 give 0x4190, a width
    // of 400 with scale 1.
    pic_hdr->width_ = ((buf[4] << 8) | buf[3]) & 0x3fff;
    pic_hdr->xscale_ = buf[4] >> 6;
    pic_hdr->height_ = ((buf[6] << 8) | buf[5]) & 0x3fff;
    pic_hdr->yscale_ = buf[6] >> 6;
    buf += 7;
    buf_size -= 7;

    // Rounded up to whole 16-pixel macroblocks: a width of 400 gives 25, and 401 gives 26.
    dec->mb_w_ = (pic_hdr->width_ + 15) >> 4;
    dec->mb_h_ = (pic_hdr->height_ + 15) >> 4;

    // Defaults that describe the whole picture, uncropped and unscaled; the setup hook may change
    // them later.
    io->width = pic_hdr->width_;
    io->height = pic_hdr->height_;
    io->use_cropping = 0;
    io->crop_top = 0;
    io->crop_left = 0;
    io->crop_right = io->width;
    io->crop_bottom = io->height;
    io->use_scaling = 0;
    io->scaled_width = io->width;
    io->scaled_height = io->height;
    io->mb_w = io->width;
    io->mb_h = io->height;

    // A key frame must not inherit state from an earlier frame, and the parsing below overwrites
    // only the values that are sent.
    VP8ResetProba(&dec->proba_);
    ResetSegmentHeader(&dec->segment_hdr_);
  }

  // Has to be checked before buf moves past the partition, or the subtraction from buf_size would
  // wrap.
  if (frm_hdr->partition_length_ > buf_size) {
    return VP8SetError(dec, VP8_STATUS_NOT_ENOUGH_DATA, "bad partition length");
  }

  VP8BitReader* const br = &dec->br_;
  VP8InitBitReader(br, buf, frm_hdr->partition_length_);
  buf += frm_hdr->partition_length_;
  buf_size -= frm_hdr->partition_length_;

  if (frm_hdr->key_frame_) {
    pic_hdr->colorspace_ = VP8GetValue(br, 1);
    pic_hdr->clamp_type_ = VP8GetValue(br, 1);
  }
  if (!ParseSegmentHeader(br, &dec->segment_hdr_, &dec->proba_)) {
    return VP8SetError(dec, VP8_STATUS_BITSTREAM_ERROR,
                       "cannot parse segment header");
  }
  if (!ParseFilterHeader(br, dec)) {
    return VP8SetError(dec, VP8_STATUS_BITSTREAM_ERROR,
                       "cannot parse filter header");
  }
  const VP8StatusCode status = ParsePartitions(dec, buf, buf_size);
  if (status != VP8_STATUS_OK) {
    return VP8SetError(dec, status, "cannot parse partitions");
  }

  VP8ParseQuant(dec);

  // Other frames are refused only at this point, so one with damaged partitions reports that error
  // instead.
  if (!frm_hdr->key_frame_) {
    return VP8SetError(dec, VP8_STATUS_UNSUPPORTED_FEATURE, "Not a key frame.");
  }

  VP8GetValue(br, 1);  // refresh-entropy-probabilities flag, ignored
  VP8ParseProba(br, dec);

  dec->ready_ = 1;
  return 1;
}

static int ParseFrame(VP8Decoder* dec, VP8Io* io) {
  for (dec->mb_y_ = 0; dec->mb_y_ < dec->br_mb_y_; ++dec->mb_y_) {
    // Rows are dealt to the partitions in turn: with 4 partitions the mask is 3, and row 6 reads
    // from partition 2.
    VP8BitReader* const token_br =
        &dec->parts_[dec->mb_y_ & dec->num_parts_minus_one_];
    if (!VP8ParseIntraModeRow(&dec->br_, dec)) {
      return VP8SetError(dec, VP8_STATUS_NOT_ENOUGH_DATA,
                         "Premature end-of-partition0 encountered.");
    }
    // The loop starts from the current mb_x_, so it has to be back at zero before the next row
    // begins.
    for (; dec->mb_x_ < dec->mb_w_; ++dec->mb_x_) {
      if (!VP8DecodeMB(dec, token_br)) {
        return VP8SetError(dec, VP8_STATUS_NOT_ENOUGH_DATA,
                           "Premature end-of-file encountered.");
      }
    }
    VP8InitScanline(dec);
    if (!VP8ProcessRow(dec, io)) {
      return VP8SetError(dec, VP8_STATUS_USER_ABORT, "Output aborted.");
    }
  }
  // With threads the last row may still be in progress on the worker, and its failure shows only
  // in this Sync.
  if (dec->mt_method_ > 0) {
    if (!WebPGetWorkerInterface()->Sync(&dec->worker_)) {
      return VP8SetError(dec, VP8_STATUS_USER_ABORT, "Output aborted.");
    }
  }
  return 1;
}

int VP8Decode(VP8Decoder* dec, VP8Io* io) {
  if (dec == nullptr) return 0;
  if (io == nullptr) {
    return VP8SetError(dec, VP8_STATUS_INVALID_PARAM,
                       "NULL VP8Io parameter in VP8Decode().");
  }
  if (!dec->ready_) {
    if (!VP8GetHeaders(dec, io)) return 0;
  }
  int ok = (VP8EnterCritical(dec, io) == VP8_STATUS_OK);
  if (ok) {
    if (ok) ok = VP8InitFrame(dec, io);
    if (ok) ok = ParseFrame(dec, io);
    // Runs even if decoding failed, because VP8EnterCritical succeeded and has to be paired; &=
    // keeps an earlier failure.
    ok &= VP8ExitCritical(dec, io);
  }
  if (!ok) {
    VP8Clear(dec);
    return 0;
  }
  // Makes the next VP8Decode call parse headers again.
  dec->ready_ = 0;
  return ok;
}

void VP8Clear(VP8Decoder* dec) {
  if (dec == nullptr) return;
  // The worker has to stop before the memory it may be using is freed.
  WebPGetWorkerInterface()->End(&dec->worker_);
  WebPDeallocateAlphaMemory(dec);
  WebPSafeFree(dec->mem_);
  dec->mem_ = nullptr;
  dec->mem_size_ = 0;
  memset(&dec->br_, 0, sizeof(dec->br_));
  dec->ready_ = 0;
}

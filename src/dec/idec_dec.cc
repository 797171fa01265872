// Incremental decoding: the container, lossy and lossless decoders driven
// over data that arrives in pieces.
#include <cstring>

#include "src/dec/alphai_dec.h"
#include "src/dec/bitstream_info.h"
#include "src/dec/idec_dec.h"
#include "src/dec/vp8i_dec.h"
#include "src/dec/vp8li_dec.h"
#include "src/dec/webp_parse.h"
#include "src/dec/webpi_dec.h"
#include "src/utils/riff_layout.h"
#include "src/utils/utils.h"

// Decodes a picture while its bytes are still arriving, by resuming a state machine whenever
// WebPIAppend or WebPIUpdate supplies more. IDecode goes from the container header through the
// lossy or lossless stages as far as the data allows and returns VP8_STATUS_SUSPENDED when it must
// wait. MemBuffer tracks the bytes, either in a growing private copy or as a view of the caller's
// memory, and DoRemap repoints the bit readers when that memory moves. Pixels go to
// params_.output, which may be a temporary buffer copied to the caller's at the end.
#define CHUNK_SIZE 4096            // growth unit of the appended copy
// DecodeRemaining uses this bound to tell a damaged stream from one that is merely short.
#define MAX_MB_SIZE 4096           // a macroblock never needs more

namespace {

// The order matters, because GetOutputBuffer and WebPISetIOHooks compare states by value. A lossy
// picture passes through the three VP8 states and a lossless one through the two VP8L states; both
// end in STATE_DONE or STATE_ERROR.
enum DecState {
  STATE_WEBP_HEADER,
  STATE_VP8_HEADER,
  STATE_VP8_PARTS0,
  STATE_VP8_DATA,
  STATE_VP8L_HEADER,
  STATE_VP8L_DATA,
  STATE_DONE,
  STATE_ERROR
};

// In append mode buf_ is owned and each piece is copied into it; in map mode buf_ points at the
// caller's bytes.
enum MemBufferMode { MEM_MODE_NONE = 0, MEM_MODE_APPEND, MEM_MODE_MAP };

// Positions are kept as offsets into buf_, so they stay meaningful when the buffer moves.
// buf_size_ is the capacity in append mode and the size of the latest view in map mode.
struct MemBuffer {
  MemBufferMode mode_;
  size_t start_;  // first byte still needed
  size_t end_;    // end of valid data
  size_t buf_size_;
  uint8_t* buf_;
  size_t part0_size_;          // bytes needed before partition 0 parses
  const uint8_t* part0_buf_;   // own copy of partition 0 (append mode)
};

// State saved before each lossy macroblock, to retry it with more data.
struct MBContext {
  VP8MB left_;
  VP8MB info_;
  VP8BitReader token_br_;
};

// Subtracts integers because the two addresses may lie in different blocks, one of them already
// freed, where pointer subtraction is undefined.
inline ptrdiff_t AddressDelta(const void* to, const void* from) {
  return static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(to) -
                                reinterpret_cast<uintptr_t>(from));
}

}  // namespace

struct WebPIDecoder {
  DecState state_;
  WebPDecParams params_;
  // Selects the type behind dec_, and so matters once dec_ is set.
  int is_lossless_;
  void* dec_;  // VP8Decoder or VP8LDecoder, once the container is parsed
  VP8Io io_;
  MemBuffer mem_;
  // Also describes the caller's planes given to WebPINewRGB or WebPINewYUVA; is_external_memory
  // then keeps them from being freed.
  WebPDecBuffer output_;           // decoder-owned output
  WebPDecBuffer* final_output_;    // the caller's, filled by a copy at the end
  size_t chunk_size_;              // declared size of the image chunk
  int last_mb_y_;                  // last macroblock row whose modes were read
};

static inline size_t MemDataSize(const MemBuffer* mem) { return mem->end_ - mem->start_; }

// The compressed alpha lies before the image data and must be kept until
// it is decoded.
static int NeedCompressedAlpha(const WebPIDecoder* idec) {
  // These two tests must precede the cast: dec_ is still null in the header state and is a
  // VP8LDecoder for a lossless picture.
  if (idec->state_ == STATE_WEBP_HEADER) return 0;
  if (idec->is_lossless_) return 0;
  const VP8Decoder* const dec = static_cast<const VP8Decoder*>(idec->dec_);
  return (dec->alpha_data_ != nullptr) && !dec->is_alpha_decoded_;
}

// The valid bytes moved by `offset` (or grew): rebase every reader.
static void DoRemap(WebPIDecoder* idec, ptrdiff_t offset) {
  // The offset is the distance from the old to the new address of the first needed byte. It is 0
  // when there was no buffer before or when the bytes stayed in place.
  MemBuffer* const mem = &idec->mem_;
  const uint8_t* const new_base = mem->buf_ + mem->start_;
  idec->io_.data = new_base;
  idec->io_.data_size = MemDataSize(mem);
  // Before the container is parsed there are no readers to move.
  if (idec->dec_ == nullptr) return;
  if (!idec->is_lossless_) {
    VP8Decoder* const dec = static_cast<VP8Decoder*>(idec->dec_);
    const uint32_t last_part = dec->num_parts_minus_one_;
    if (offset != 0) {
      for (uint32_t p = 0; p <= last_part; ++p) VP8RemapBitReader(dec->parts_ + p, offset);
      // In append mode partition 0 lives in its own copy.
      if (mem->mode_ == MEM_MODE_MAP) VP8RemapBitReader(&dec->br_, offset);
    }
    // The last token partition runs to the end of the data, so its reader gets a new end at the
    // newest byte while keeping its position. A null buf_ means this reader has not been set up
    // yet.
    if (dec->parts_[last_part].buf_ != nullptr) {
      const uint8_t* const last_start = dec->parts_[last_part].buf_;
      VP8BitReaderSetBuffer(&dec->parts_[last_part], last_start,
                            static_cast<size_t>(AddressDelta(mem->buf_ + mem->end_, last_start)));
    }
    if (NeedCompressedAlpha(idec)) {
      // The pending alpha bytes moved by the same offset. A lossless alpha reader is handed its
      // payload again from the start, just past the one-byte alpha header.
      ALPHDecoder* const alph_dec = dec->alph_dec_;
      dec->alpha_data_ = reinterpret_cast<const uint8_t*>(
          reinterpret_cast<uintptr_t>(dec->alpha_data_) + offset);
      if (alph_dec != nullptr && alph_dec->vp8l_dec_ != nullptr &&
          alph_dec->method_ == ALPHA_LOSSLESS_COMPRESSION) {
        VP8LBitReaderSetBuffer(&alph_dec->vp8l_dec_->br_, dec->alpha_data_ + ALPHA_HEADER_LEN,
                               dec->alpha_data_size_ - ALPHA_HEADER_LEN);
      }
    }
  } else {
    VP8LDecoder* const dec = static_cast<VP8LDecoder*>(idec->dec_);
    // start_ stays at the beginning of the lossless data during both VP8L states, so the reader
    // receives the whole chunk so far and not just the new bytes.
    VP8LBitReaderSetBuffer(&dec->br_, new_base, MemDataSize(mem));
  }
}

static int AppendToMemBuffer(WebPIDecoder* idec, const uint8_t* data, size_t data_size) {
  // Dereferenced only when NeedCompressedAlpha holds, which implies a lossy decoder.
  VP8Decoder* const dec = static_cast<VP8Decoder*>(idec->dec_);
  MemBuffer* const mem = &idec->mem_;
  const int need_compressed_alpha = NeedCompressedAlpha(idec);
  const uint8_t* const old_start = (mem->buf_ == nullptr) ? nullptr : mem->buf_ + mem->start_;
  // The first byte to carry over: the undecoded alpha if there is some, otherwise the first needed
  // byte. What lies before it is dropped on a move.
  const uint8_t* const old_base = need_compressed_alpha ? dec->alpha_data_ : old_start;
  if (data_size > MAX_CHUNK_PAYLOAD) return 0;  // beyond what the format allows
  if (mem->end_ + data_size > mem->buf_size_) {
    // Preserves the gap between the alpha data and start_. With alpha at offset 100, start_ 600
    // and end_ 1000, the gap is 500 and 900 bytes are kept; adding 3500 gives 4400, rounded up to
    // a block of 8192 with start_ 500 and end_ 900.
    const size_t new_mem_start =
        (old_base == nullptr) ? 0 : static_cast<size_t>(AddressDelta(old_start, old_base));
    const size_t current_size = MemDataSize(mem) + new_mem_start;
    const uint64_t new_size = static_cast<uint64_t>(current_size) + data_size;
    const uint64_t extra_size = (new_size + CHUNK_SIZE - 1) & ~static_cast<uint64_t>(CHUNK_SIZE - 1);
    uint8_t* const new_buf = static_cast<uint8_t*>(WebPSafeMalloc(extra_size, sizeof(*new_buf)));
    if (new_buf == nullptr) return 0;
    if (old_base != nullptr) memcpy(new_buf, old_base, current_size);
    // From here until DoRemap the readers point into freed memory, so nothing may be decoded in
    // between.
    WebPSafeFree(mem->buf_);
    mem->buf_ = new_buf;
    mem->buf_size_ = static_cast<size_t>(extra_size);
    mem->start_ = new_mem_start;
    mem->end_ = current_size;
  }
  memcpy(mem->buf_ + mem->end_, data, data_size);
  mem->end_ += data_size;
  DoRemap(idec, (old_start == nullptr) ? 0 : AddressDelta(mem->buf_ + mem->start_, old_start));
  return 1;
}

static int RemapMemBuffer(WebPIDecoder* idec, const uint8_t* data, size_t data_size) {
  // start_ is an offset and is kept, so the new view must begin with the same bytes as the
  // previous one, though it may lie at another address.
  MemBuffer* const mem = &idec->mem_;
  const uint8_t* const old_start = (mem->buf_ == nullptr) ? nullptr : mem->buf_ + mem->start_;
  if (data_size < mem->buf_size_) return 0;  // a view never shrinks
  mem->buf_ = const_cast<uint8_t*>(data);
  mem->end_ = mem->buf_size_ = data_size;
  DoRemap(idec, (old_start == nullptr) ? 0 : AddressDelta(mem->buf_ + mem->start_, old_start));
  return 1;
}

static void InitMemBuffer(MemBuffer* mem) {
  memset(mem, 0, sizeof(*mem));
  mem->mode_ = MEM_MODE_NONE;
}

// In map mode buf_ belongs to the caller, and part0_buf_ is allocated in append mode alone.
static void ClearMemBuffer(MemBuffer* mem) {
  if (mem->mode_ == MEM_MODE_APPEND) {
    WebPSafeFree(mem->buf_);
    WebPSafeFree(const_cast<uint8_t*>(mem->part0_buf_));
  }
}

// Mixing the two feeding calls on one decoder is refused, since they disagree about who owns buf_.
static int CheckMemBufferMode(MemBuffer* mem, MemBufferMode expected) {
  if (mem->mode_ == MEM_MODE_NONE) {
    mem->mode_ = expected;  // the first feeding call fixes the mode
  } else if (mem->mode_ != expected) {
    return 0;
  }
  return 1;
}

//------------------------------------------------------------------------------

static VP8StatusCode IDecError(WebPIDecoder* idec, VP8StatusCode error) {
  // The state becomes STATE_VP8_DATA right after VP8EnterCritical succeeds, so this is where a
  // matching exit is due.
  if (idec->state_ == STATE_VP8_DATA) {
    // Join the worker and call teardown.
    VP8ExitCritical(static_cast<VP8Decoder*>(idec->dec_), &idec->io_);
  }
  idec->state_ = STATE_ERROR;
  return error;
}

// Consuming bytes just moves start_; nothing is copied or freed. io_ follows so that the next
// stage reads from the new position.
static void ChangeState(WebPIDecoder* idec, DecState new_state, size_t consumed_bytes) {
  MemBuffer* const mem = &idec->mem_;
  idec->state_ = new_state;
  mem->start_ += consumed_bytes;
  idec->io_.data = mem->buf_ + mem->start_;
  idec->io_.data_size = MemDataSize(mem);
}

static VP8StatusCode DecodeWebPHeaders(WebPIDecoder* idec) {
  MemBuffer* const mem = &idec->mem_;
  WebPHeaderStructure headers;
  memset(&headers, 0, sizeof(headers));
  headers.data = mem->buf_ + mem->start_;
  headers.data_size = MemDataSize(mem);
  headers.have_all_data = 0;
  const VP8StatusCode status = WebPParseHeaders(&headers);
  // Nothing has been consumed yet, so the next call parses the headers again from the first byte.
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) return VP8_STATUS_SUSPENDED;
  if (status != VP8_STATUS_OK) return IDecError(idec, status);

  idec->chunk_size_ = headers.compressed_size;
  idec->is_lossless_ = headers.is_lossless;
  if (!idec->is_lossless_) {
    VP8Decoder* const dec = VP8New();
    // The state is left alone, so a later call can parse the headers and try the allocation again.
    if (dec == nullptr) return VP8_STATUS_OUT_OF_MEMORY;
    dec->incremental_ = 1;
    idec->dec_ = dec;
    // The alpha bytes fall behind start_ with the state change below; NeedCompressedAlpha is what
    // keeps them alive afterwards.
    VP8SetAlphaData(dec, headers.alpha_data, headers.alpha_data_size);
    ChangeState(idec, STATE_VP8_HEADER, headers.offset);
  } else {
    VP8LDecoder* const dec = VP8LNew();
    if (dec == nullptr) return VP8_STATUS_OUT_OF_MEMORY;
    idec->dec_ = dec;
    ChangeState(idec, STATE_VP8L_HEADER, headers.offset);
  }
  return VP8_STATUS_OK;
}

// Inspects the frame header without consuming it: start_ does not move, and VP8GetHeaders starts
// from the same position.
static VP8StatusCode DecodeVP8FrameHeader(WebPIDecoder* idec) {
  const uint8_t* const data = idec->mem_.buf_ + idec->mem_.start_;
  const size_t curr_size = MemDataSize(&idec->mem_);
  int width, height;
  if (curr_size < VP8_FRAME_HEADER_SIZE) return VP8_STATUS_SUSPENDED;
  if (!VP8GetInfo(data, curr_size, idec->chunk_size_, &width, &height)) {
    return IDecError(idec, VP8_STATUS_BITSTREAM_ERROR);
  }
  // The frame tag is a 24-bit little-endian value whose upper 19 bits are the size of partition 0.
  // Bytes 0x50 0x03 0x00 give 848; 848 >> 5 is 26, so 26 + 10 = 36 bytes are required.
  const uint32_t bits = data[0] | (data[1] << 8) | (data[2] << 16);
  idec->mem_.part0_size_ = (bits >> 5) + VP8_FRAME_HEADER_SIZE;
  idec->io_.data = data;
  idec->io_.data_size = curr_size;
  idec->state_ = STATE_VP8_PARTS0;
  return VP8_STATUS_OK;
}

// Partition 0 is fully parsed; in append mode its unread rest is copied so
// that the growing buffer may move.
static VP8StatusCode CopyParts0Data(WebPIDecoder* idec) {
  VP8Decoder* const dec = static_cast<VP8Decoder*>(idec->dec_);
  VP8BitReader* const br = &dec->br_;
  // The reader has already loaded the first bytes, so a short partition
  // may have no unread rest at all: only the declared size tells an empty
  // one.
  if (dec->frm_hdr_.partition_length_ == 0) return VP8_STATUS_BITSTREAM_ERROR;
  const size_t part_size = static_cast<size_t>(br->buf_end_ - br->buf_);
  MemBuffer* const mem = &idec->mem_;
  if (mem->mode_ == MEM_MODE_APPEND && part_size > 0) {
    uint8_t* const part0_buf = static_cast<uint8_t*>(WebPSafeMalloc(1ULL, part_size));
    if (part0_buf == nullptr) return VP8_STATUS_OUT_OF_MEMORY;
    memcpy(part0_buf, br->buf_, part_size);
    mem->part0_buf_ = part0_buf;
    VP8BitReaderSetBuffer(br, part0_buf, part_size);
  } else if (mem->mode_ == MEM_MODE_APPEND) {
    // Nothing left to read: no pointer into the buffer that may move.
    VP8BitReaderSetBuffer(br, nullptr, 0);
  }
  // part_size counts the unread rest and not the bytes already loaded, so start_ does not run past
  // the end of partition 0.
  mem->start_ += part_size;
  return VP8_STATUS_OK;
}

static VP8StatusCode FinishDecoding(WebPIDecoder* idec) {
  const WebPDecoderOptions* const options = idec->params_.options;
  WebPDecBuffer* const output = idec->params_.output;
  idec->state_ = STATE_DONE;
  // WebPAllocateDecBuffer flipped the description so that rows were written bottom-up; this second
  // flip brings back the allocated layout.
  if (options != nullptr && options->flip) {
    const VP8StatusCode status = WebPFlipBuffer(output);
    if (status != VP8_STATUS_OK) return status;
  }
  // The order matters: the pixels are copied while the temporary block exists, the block is freed,
  // and then the description is replaced by the caller's. Clearing final_output_ lets
  // GetOutputBuffer hand out the result.
  if (idec->final_output_ != nullptr) {
    WebPCopyDecBufferPixels(output, idec->final_output_);  // the slow copy
    WebPFreeDecBuffer(&idec->output_);
    *output = *idec->final_output_;
    idec->final_output_ = nullptr;
  }
  return VP8_STATUS_OK;
}

static VP8StatusCode DecodePartition0(WebPIDecoder* idec) {
  VP8Decoder* const dec = static_cast<VP8Decoder*>(idec->dec_);
  VP8Io* const io = &idec->io_;
  const WebPDecParams* const params = &idec->params_;
  WebPDecBuffer* const output = params->output;

  // Waits for the whole partition, because running out of it later is treated as a bad stream.
  if (MemDataSize(&idec->mem_) < idec->mem_.part0_size_) return VP8_STATUS_SUSPENDED;
  if (!VP8GetHeaders(dec, io)) {
    const VP8StatusCode status = VP8Status(dec);
    // Partitions not there yet: try again with more data.
    if (status == VP8_STATUS_SUSPENDED || status == VP8_STATUS_NOT_ENOUGH_DATA) {
      return VP8_STATUS_SUSPENDED;
    }
    return IDecError(idec, status);
  }
  // VP8GetHeaders has put the picture size into io, so the output can be allocated now and not
  // earlier.
  VP8StatusCode status = WebPAllocateDecBuffer(io->width, io->height, params->options, output);
  if (status != VP8_STATUS_OK) return IDecError(idec, status);
  VP8SetThreadMethod(dec, VP8GetThreadMethod(params->options, nullptr, io->width, io->height));
  VP8InitDithering(params->options, dec);
  // dec->br_ must leave the input buffer before the next append can free it, as DoRemap does not
  // move this reader in append mode.
  status = CopyParts0Data(idec);
  if (status != VP8_STATUS_OK) return IDecError(idec, status);
  // The state is still STATE_VP8_PARTS0 here, so a failure to enter does not trigger an exit.
  if (VP8EnterCritical(dec, io) != VP8_STATUS_OK) return IDecError(idec, VP8Status(dec));
  // From here on an error must call teardown.
  idec->state_ = STATE_VP8_DATA;
  if (!VP8InitFrame(dec, io)) return IDecError(idec, VP8Status(dec));
  return VP8_STATUS_OK;
}

// A VP8DecodeMB that runs out of data may already have changed the left neighbour, the current
// entry and the token reader. Saving these three lets the retry start from the same point.
static void SaveContext(const VP8Decoder* dec, const VP8BitReader* token_br,
                        MBContext* context) {
  context->left_ = dec->mb_info_[-1];
  context->info_ = dec->mb_info_[dec->mb_x_];
  context->token_br_ = *token_br;
}

// Relies on mb_x_ being the value SaveContext saw; the loop advances it after a success.
static void RestoreContext(const MBContext* context, VP8Decoder* dec,
                           VP8BitReader* token_br) {
  dec->mb_info_[-1] = context->left_;
  dec->mb_info_[dec->mb_x_] = context->info_;
  *token_br = context->token_br_;
}

// The position lives in the decoder's mb_x_ and mb_y_, so a resumed call continues at the
// macroblock that ran out of data.
static VP8StatusCode DecodeRemaining(WebPIDecoder* idec) {
  VP8Decoder* const dec = static_cast<VP8Decoder*>(idec->dec_);
  VP8Io* const io = &idec->io_;
  if (!dec->ready_) return IDecError(idec, VP8_STATUS_BITSTREAM_ERROR);
  for (; dec->mb_y_ < dec->mb_h_; ++dec->mb_y_) {
    // A row resumed midway must not parse its modes again, since the partition 0 reader has
    // already moved past them.
    if (idec->last_mb_y_ != dec->mb_y_) {
      // The whole partition 0 is here: running out means a bad stream.
      if (!VP8ParseIntraModeRow(&dec->br_, dec)) {
        return IDecError(idec, VP8_STATUS_BITSTREAM_ERROR);
      }
      idec->last_mb_y_ = dec->mb_y_;
    }
    for (; dec->mb_x_ < dec->mb_w_; ++dec->mb_x_) {
      // Rows take the token partitions in turn, and their count is a power of two: with 4
      // partitions, row 6 reads partition 6 & 3 = 2.
      VP8BitReader* const token_br = &dec->parts_[dec->mb_y_ & dec->num_parts_minus_one_];
      MBContext context;
      SaveContext(dec, token_br, &context);
      if (!VP8DecodeMB(dec, token_br)) {
        // Failing with more than a macroblock's worth of bytes at hand means damage, not shortage.
        // With several partitions the total says nothing about the one being read, so the test is
        // skipped.
        if (dec->num_parts_minus_one_ == 0 && MemDataSize(&idec->mem_) > MAX_MB_SIZE) {
          return IDecError(idec, VP8_STATUS_BITSTREAM_ERROR);
        }
        // No worker job may be left running while control is back with the caller.
        if (dec->mt_method_ > 0 && !WebPGetWorkerInterface()->Sync(&dec->worker_)) {
          return IDecError(idec, VP8_STATUS_BITSTREAM_ERROR);
        }
        RestoreContext(&context, dec, token_br);
        return VP8_STATUS_SUSPENDED;
      }
      // With one token partition the bytes before its reader can go.
      if (dec->num_parts_minus_one_ == 0) {
        // The bytes stay in place until AppendToMemBuffer next has to reallocate.
        idec->mem_.start_ = static_cast<size_t>(AddressDelta(token_br->buf_, idec->mem_.buf_));
      }
    }
    VP8InitScanline(dec);
    if (!VP8ProcessRow(dec, io)) return IDecError(idec, VP8_STATUS_USER_ABORT);
  }
  // IDecError is avoided on this failure: with the state still STATE_VP8_DATA it would call
  // VP8ExitCritical a second time.
  if (!VP8ExitCritical(dec, io)) {
    idec->state_ = STATE_ERROR;  // teardown already ran
    return VP8_STATUS_USER_ABORT;
  }
  dec->ready_ = 0;
  return FinishDecoding(idec);
}

// A shortage of data keeps the state for a retry; other statuses end the decoding.
static VP8StatusCode ErrorStatusLossless(WebPIDecoder* idec, VP8StatusCode status) {
  if (status == VP8_STATUS_SUSPENDED || status == VP8_STATUS_NOT_ENOUGH_DATA) {
    return VP8_STATUS_SUSPENDED;
  }
  return IDecError(idec, status);
}

static VP8StatusCode DecodeVP8LHeader(WebPIDecoder* idec) {
  VP8Io* const io = &idec->io_;
  VP8LDecoder* const dec = static_cast<VP8LDecoder*>(idec->dec_);
  const WebPDecParams* const params = &idec->params_;
  // The threshold below is an eighth of the declared size: a chunk of 8000 bytes is first tried
  // when 1000 have arrived.
  const size_t curr_size = MemDataSize(&idec->mem_);
  // Worth trying only with a fair part of the chunk.
  if (curr_size < (idec->chunk_size_ >> 3)) return VP8_STATUS_SUSPENDED;
  // The lossless decoder writes the output itself, through the decoder's
  // parameters: a caller's I/O hooks (WebPISetIOHooks) and their data are
  // for lossy pictures only.
  io->opaque = &idec->params_;
  if (!VP8LDecodeHeader(dec, io)) {
    VP8StatusCode status = VP8LStatus(dec);
    // A bitstream error is believed once the declared chunk is complete.
    if (status == VP8_STATUS_BITSTREAM_ERROR && curr_size < idec->chunk_size_) {
      status = VP8_STATUS_SUSPENDED;  // maybe just cut short
    }
    return ErrorStatusLossless(idec, status);
  }
  const VP8StatusCode status =
      WebPAllocateDecBuffer(io->width, io->height, params->options, params->output);
  if (status != VP8_STATUS_OK) return IDecError(idec, status);
  idec->state_ = STATE_VP8L_DATA;
  return VP8_STATUS_OK;
}

static VP8StatusCode DecodeVP8LData(WebPIDecoder* idec) {
  VP8LDecoder* const dec = static_cast<VP8LDecoder*>(idec->dec_);
  const size_t curr_size = MemDataSize(&idec->mem_);
  // chunk_size_ is the declared size, so the flag goes off with the call that completes the chunk.
  dec->incremental_ = (curr_size < idec->chunk_size_);
  if (!VP8LDecodeImage(dec)) return ErrorStatusLossless(idec, VP8LStatus(dec));
  // VP8LDecodeImage also returns success when it stopped for lack of data, so the status must be
  // consulted before finishing.
  return (VP8LStatus(dec) == VP8_STATUS_SUSPENDED) ? VP8_STATUS_SUSPENDED : FinishDecoding(idec);
}

// Each test sees the state left by the previous stage, so one call can run from the headers to the
// last row. A stage that suspends leaves its state in place, and the following tests then fail.
static VP8StatusCode IDecode(WebPIDecoder* idec) {
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  if (idec->state_ == STATE_WEBP_HEADER) {
    status = DecodeWebPHeaders(idec);
  } else if (idec->dec_ == nullptr) {
    return VP8_STATUS_SUSPENDED;
  }
  if (idec->state_ == STATE_VP8_HEADER) status = DecodeVP8FrameHeader(idec);
  if (idec->state_ == STATE_VP8_PARTS0) status = DecodePartition0(idec);
  if (idec->state_ == STATE_VP8_DATA) status = DecodeRemaining(idec);
  if (idec->state_ == STATE_VP8L_HEADER) status = DecodeVP8LHeader(idec);
  if (idec->state_ == STATE_VP8L_DATA) status = DecodeVP8LData(idec);
  return status;
}

//------------------------------------------------------------------------------
// Public interface

static WebPIDecoder* NewDecoder(WebPDecBuffer* output_buffer,
                                const WebPBitstreamFeatures* features) {
  // Zeroed memory leaves dec_ null, so WebPIDelete also works on a decoder that received no data.
  WebPIDecoder* const idec = static_cast<WebPIDecoder*>(WebPSafeCalloc(1ULL, sizeof(*idec)));
  if (idec == nullptr) return nullptr;
  idec->state_ = STATE_WEBP_HEADER;
  idec->chunk_size_ = 0;
  // Matches no row, so the modes of row 0 are parsed on the first pass.
  idec->last_mb_y_ = -1;
  InitMemBuffer(&idec->mem_);
  WebPInitDecBuffer(&idec->output_);
  VP8InitIo(&idec->io_);
  WebPResetDecParams(&idec->params_);
  // Without a caller's buffer, or with one that WebPAvoidSlowMemory flags, decoding goes to
  // output_; a flagged buffer is filled by FinishDecoding.
  if (output_buffer == nullptr || WebPAvoidSlowMemory(output_buffer, features)) {
    idec->params_.output = &idec->output_;
    idec->final_output_ = output_buffer;
    // WebPAllocateDecBuffer reads the mode from the buffer it fills, and the final copy requires
    // equal modes on both sides.
    if (output_buffer != nullptr) idec->params_.output->colorspace = output_buffer->colorspace;
  } else {
    idec->params_.output = output_buffer;
    idec->final_output_ = nullptr;
  }
  WebPInitCustomIo(&idec->params_, &idec->io_);
  return idec;
}

WebPIDecoder* WebPINewDecoder(WebPDecBuffer* output_buffer) {
  return NewDecoder(output_buffer, nullptr);
}

// The data is examined for its features and not kept, so the same bytes must be passed again to
// WebPIAppend or WebPIUpdate. The decoder stores pointers to the output and options inside config,
// which therefore has to outlive it.
WebPIDecoder* WebPIDecode(const uint8_t* data, size_t data_size, WebPDecoderConfig* config) {
  WebPBitstreamFeatures tmp_features;
  WebPBitstreamFeatures* const features = (config == nullptr) ? &tmp_features : &config->input;
  memset(&tmp_features, 0, sizeof(tmp_features));
  if (data != nullptr && data_size > 0) {
    if (WebPGetFeatures(data, data_size, features) != VP8_STATUS_OK) return nullptr;
  }
  WebPIDecoder* const idec =
      (config != nullptr) ? NewDecoder(&config->output, features) : NewDecoder(nullptr, features);
  if (idec == nullptr) return nullptr;
  if (config != nullptr) idec->params_.options = &config->options;
  return idec;
}

void WebPIDelete(WebPIDecoder* idec) {
  if (idec == nullptr) return;
  if (idec->dec_ != nullptr) {
    if (!idec->is_lossless_) {
      // A picture abandoned midway still holds the worker and owes a teardown; in the other states
      // the exit has already run or was not due.
      if (idec->state_ == STATE_VP8_DATA) {
        VP8ExitCritical(static_cast<VP8Decoder*>(idec->dec_), &idec->io_);
      }
      VP8Delete(static_cast<VP8Decoder*>(idec->dec_));
    } else {
      VP8LDelete(static_cast<VP8LDecoder*>(idec->dec_));
    }
  }
  ClearMemBuffer(&idec->mem_);
  // Covers output_ alone; a buffer passed in by the caller and used directly remains the caller's
  // to free.
  WebPFreeDecBuffer(&idec->output_);
  WebPSafeFree(idec);
}

// Accepts packed modes. A null output_buffer asks the decoder to allocate the pixels itself.
WebPIDecoder* WebPINewRGB(WEBP_CSP_MODE csp, uint8_t* output_buffer,
                          size_t output_buffer_size, int output_stride) {
  const int is_external_memory = (output_buffer != nullptr) ? 1 : 0;
  if (csp >= MODE_YUV) return nullptr;
  if (is_external_memory == 0) {  // decoder-owned memory: ignore the rest
    output_buffer_size = 0;
    output_stride = 0;
  } else if (output_stride == 0 || output_buffer_size == 0) {
    return nullptr;
  }
  // Passing no buffer makes output_ the target. The caller's memory is described in it afterwards
  // and gets checked by WebPAllocateDecBuffer once the picture size is known.
  WebPIDecoder* const idec = NewDecoder(nullptr, nullptr);
  if (idec == nullptr) return nullptr;
  idec->output_.colorspace = csp;
  idec->output_.is_external_memory = is_external_memory;
  idec->output_.u.RGBA.rgba = output_buffer;
  idec->output_.u.RGBA.stride = output_stride;
  idec->output_.u.RGBA.size = output_buffer_size;
  return idec;
}

WebPIDecoder* WebPINewYUVA(uint8_t* luma, size_t luma_size, int luma_stride,
                           uint8_t* u, size_t u_size, int u_stride,
                           uint8_t* v, size_t v_size, int v_stride,
                           uint8_t* a, size_t a_size, int a_stride) {
  // luma alone decides whether the memory is external. Then u and v are mandatory, while a missing
  // alpha plane selects MODE_YUV.
  const int is_external_memory = (luma != nullptr) ? 1 : 0;
  WEBP_CSP_MODE colorspace;
  if (is_external_memory == 0) {  // decoder-owned memory: reset everything
    luma_size = u_size = v_size = a_size = 0;
    luma_stride = u_stride = v_stride = a_stride = 0;
    u = v = a = nullptr;
    // An alpha plane is allocated in this case whether or not the picture has alpha, also when the
    // call came through WebPINewYUV.
    colorspace = MODE_YUVA;
  } else {
    if (u == nullptr || v == nullptr) return nullptr;
    if (luma_size == 0 || u_size == 0 || v_size == 0) return nullptr;
    if (luma_stride == 0 || u_stride == 0 || v_stride == 0) return nullptr;
    if (a != nullptr && (a_size == 0 || a_stride == 0)) return nullptr;
    colorspace = (a == nullptr) ? MODE_YUV : MODE_YUVA;
  }
  WebPIDecoder* const idec = NewDecoder(nullptr, nullptr);
  if (idec == nullptr) return nullptr;
  idec->output_.colorspace = colorspace;
  idec->output_.is_external_memory = is_external_memory;
  WebPYUVABuffer* const buf = &idec->output_.u.YUVA;
  buf->y = luma;
  buf->y_stride = luma_stride;
  buf->y_size = luma_size;
  buf->u = u;
  buf->u_stride = u_stride;
  buf->u_size = u_size;
  buf->v = v;
  buf->v_stride = v_stride;
  buf->v_size = v_size;
  buf->a = a;
  buf->a_stride = a_stride;
  buf->a_size = a_size;
  return idec;
}

WebPIDecoder* WebPINewYUV(uint8_t* luma, size_t luma_size, int luma_stride,
                          uint8_t* u, size_t u_size, int u_stride,
                          uint8_t* v, size_t v_size, int v_stride) {
  return WebPINewYUVA(luma, luma_size, luma_stride, u, u_size, u_stride, v, v_size,
                      v_stride, nullptr, 0, 0);
}

// The call that fails reports the specific status; later calls get VP8_STATUS_BITSTREAM_ERROR
// whatever the cause was.
static VP8StatusCode IDecCheckStatus(const WebPIDecoder* idec) {
  if (idec->state_ == STATE_ERROR) return VP8_STATUS_BITSTREAM_ERROR;
  if (idec->state_ == STATE_DONE) return VP8_STATUS_OK;
  return VP8_STATUS_SUSPENDED;
}

// The bytes are copied, so the caller may reuse its memory after the call. When the copy fails
// nothing has been added, and the same piece can be offered again.
VP8StatusCode WebPIAppend(WebPIDecoder* idec, const uint8_t* data, size_t data_size) {
  if (idec == nullptr || data == nullptr) return VP8_STATUS_INVALID_PARAM;
  const VP8StatusCode status = IDecCheckStatus(idec);
  if (status != VP8_STATUS_SUSPENDED) return status;
  if (!CheckMemBufferMode(&idec->mem_, MEM_MODE_APPEND)) return VP8_STATUS_INVALID_PARAM;
  if (!AppendToMemBuffer(idec, data, data_size)) return VP8_STATUS_OUT_OF_MEMORY;
  return IDecode(idec);
}

// Expects the stream from its first byte and not just the new part. The memory is not copied, and
// the readers keep pointing into it between calls.
VP8StatusCode WebPIUpdate(WebPIDecoder* idec, const uint8_t* data, size_t data_size) {
  if (idec == nullptr || data == nullptr) return VP8_STATUS_INVALID_PARAM;
  const VP8StatusCode status = IDecCheckStatus(idec);
  if (status != VP8_STATUS_SUSPENDED) return status;
  if (!CheckMemBufferMode(&idec->mem_, MEM_MODE_MAP)) return VP8_STATUS_INVALID_PARAM;
  if (!RemapMemBuffer(idec, data, data_size)) return VP8_STATUS_INVALID_PARAM;
  return IDecode(idec);
}

// A null result means there is nothing to show yet.
static const WebPDecBuffer* GetOutputBuffer(const WebPIDecoder* idec) {
  if (idec == nullptr || idec->dec_ == nullptr) return nullptr;
  if (idec->state_ <= STATE_VP8_PARTS0) return nullptr;
  if (idec->final_output_ != nullptr) return nullptr;  // copied only at the end
  return idec->params_.output;
}

// The height is the number of rows finished so far and grows from call to call. The outputs are
// set even when null is returned, with an empty area.
const WebPDecBuffer* WebPIDecodedArea(const WebPIDecoder* idec, int* left, int* top,
                                      int* width, int* height) {
  const WebPDecBuffer* const src = GetOutputBuffer(idec);
  if (left != nullptr) *left = 0;
  if (top != nullptr) *top = 0;
  if (width != nullptr) *width = (src != nullptr) ? src->width : 0;
  if (height != nullptr) *height = (src != nullptr) ? idec->params_.last_y : 0;
  return src;
}

// Returns null for planar output, and then leaves the outputs untouched. last_y tells how many
// rows are ready, while height is that of the full output.
uint8_t* WebPIDecGetRGB(const WebPIDecoder* idec, int* last_y, int* width, int* height,
                        int* stride) {
  const WebPDecBuffer* const src = GetOutputBuffer(idec);
  if (src == nullptr || src->colorspace >= MODE_YUV) return nullptr;
  if (last_y != nullptr) *last_y = idec->params_.last_y;
  if (width != nullptr) *width = src->width;
  if (height != nullptr) *height = src->height;
  // With the flip option, the pointer and the stride describe the bottom-up layout until
  // FinishDecoding flips them back.
  if (stride != nullptr) *stride = src->u.RGBA.stride;
  return src->u.RGBA.rgba;
}

uint8_t* WebPIDecGetYUVA(const WebPIDecoder* idec, int* last_y, uint8_t** u, uint8_t** v,
                         uint8_t** a, int* width, int* height, int* stride, int* uv_stride,
                         int* a_stride) {
  const WebPDecBuffer* const src = GetOutputBuffer(idec);
  if (src == nullptr || src->colorspace < MODE_YUV) return nullptr;
  if (last_y != nullptr) *last_y = idec->params_.last_y;
  if (u != nullptr) *u = src->u.YUVA.u;
  if (v != nullptr) *v = src->u.YUVA.v;
  // Null for MODE_YUV, which has no alpha plane.
  if (a != nullptr) *a = src->u.YUVA.a;
  if (width != nullptr) *width = src->width;
  if (height != nullptr) *height = src->height;
  if (stride != nullptr) *stride = src->u.YUVA.y_stride;
  // This is the stride of u; a caller that supplied a different one for v has to remember it.
  if (uv_stride != nullptr) *uv_stride = src->u.YUVA.u_stride;
  if (a_stride != nullptr) *a_stride = src->u.YUVA.a_stride;
  return src->u.YUVA.y;
}

int WebPISetIOHooks(WebPIDecoder* idec, VP8IoPutHook put, VP8IoSetupHook setup,
                    VP8IoTeardownHook teardown, void* user_data) {
  // STATE_WEBP_HEADER is the first state, so hooks are refused as soon as the container has been
  // parsed.
  if (idec == nullptr || idec->state_ > STATE_WEBP_HEADER) return 0;
  idec->io_.put = put;
  idec->io_.setup = setup;
  idec->io_.teardown = teardown;
  // The default hooks work on params_ through this pointer, so the three hooks and their data are
  // replaced together.
  idec->io_.opaque = user_data;
  return 1;
}

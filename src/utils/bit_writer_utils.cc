/*
 * Collects bits in a 64-bit accumulator and moves them to a growable byte buffer, 32 at a time,
 * low byte first. VP8LPutBits calls the flush once 32 bits are pending, and VP8LBitWriterFinish
 * writes out the remainder. All growth goes through VP8LBitWriterResize, whose failure sets
 * error_, after which flushes drop their bits.
 */
#include "src/utils/bit_writer_utils.h"

#include <cstring>

#include "src/utils/utils.h"

namespace {

// Added to the capacity when a flush finds the buffer full.
constexpr size_t kMinExtraSize = 32768;

// Makes room for `extra_size` bytes after those written. On failure the
// writer is put in its error state: every later write is dropped.
int VP8LBitWriterResize(VP8LBitWriter* bw, size_t extra_size) {
  if (bw->error_) return 0;
  const size_t max_bytes = static_cast<size_t>(bw->end_ - bw->buf_);
  const size_t current_size = static_cast<size_t>(bw->cur_ - bw->buf_);
  const uint64_t size_required_64b = static_cast<uint64_t>(current_size) + extra_size;
  const size_t size_required = static_cast<size_t>(size_required_64b);
  // Catches a sum that does not fit a 32-bit size_t.
  if (size_required != size_required_64b) {
    bw->error_ = 1;
    return 0;
  }
  // A writer without a buffer always allocates, even for a request of 0 bytes.
  if (max_bytes > 0 && size_required <= max_bytes) return 1;
  size_t allocated_size = (3 * max_bytes) >> 1;
  if (allocated_size < size_required) allocated_size = size_required;
  // Rounds up to the next multiple of 1024, beyond an exact one: 1000 becomes 1024 and 1024
  // becomes 2048.
  allocated_size = (((allocated_size >> 10) + 1) << 10);
  uint8_t* const allocated_buf =
      static_cast<uint8_t*>(WebPSafeMalloc(1ULL, allocated_size));
  if (allocated_buf == nullptr) {
    bw->error_ = 1;
    // The old buffer stays owned by the writer, so it must still be wiped out.
    bw->cur_ = bw->buf_;
    return 0;
  }
  if (current_size > 0) memcpy(allocated_buf, bw->buf_, current_size);
  WebPSafeFree(bw->buf_);
  bw->buf_ = allocated_buf;
  bw->cur_ = bw->buf_ + current_size;
  bw->end_ = bw->buf_ + allocated_size;
  return 1;
}

}  // namespace

int VP8LBitWriterInit(VP8LBitWriter* bw, size_t expected_size) {
  // Any buffer already held is forgotten here, not freed.
  memset(bw, 0, sizeof(*bw));
  return VP8LBitWriterResize(bw, expected_size);
}

int VP8LBitWriterClone(const VP8LBitWriter* src, VP8LBitWriter* dst) {
  const size_t current_size = static_cast<size_t>(src->cur_ - src->buf_);
  // Rewinding first marks the old content as empty, so a resize does not copy it. `dst` must
  // already be initialised.
  dst->cur_ = dst->buf_;
  if (!VP8LBitWriterResize(dst, current_size)) return 0;
  if (current_size > 0) memcpy(dst->buf_, src->buf_, current_size);
  dst->bits_ = src->bits_;
  dst->cur_ = dst->buf_ + current_size;
  dst->used_ = src->used_;
  dst->error_ = src->error_;
  return 1;
}

void VP8LBitWriterReset(const VP8LBitWriter* bw_init, VP8LBitWriter* bw) {
  bw->bits_ = bw_init->bits_;
  bw->used_ = bw_init->used_;
  // Positions are carried over as offsets, because the two writers have separate buffers and `bw`
  // may have been reallocated since.
  bw->cur_ = bw->buf_ + (bw_init->cur_ - bw_init->buf_);
  if (bw->cur_ > bw->end_) bw->cur_ = bw->buf_;  // only after a failure
  bw->error_ |= bw_init->error_;
}

void VP8LBitWriterSwap(VP8LBitWriter* src, VP8LBitWriter* dst) {
  const VP8LBitWriter tmp = *src;
  *src = *dst;
  *dst = tmp;
}

void VP8LPutBitsFlushBits(VP8LBitWriter* bw) {
  if (!bw->error_ && bw->cur_ + 4 > bw->end_) {
    const size_t extra_size = static_cast<size_t>(bw->end_ - bw->buf_) + kMinExtraSize;
    VP8LBitWriterResize(bw, extra_size);
  }
  if (!bw->error_) {
    const uint32_t v = static_cast<uint32_t>(bw->bits_);
    bw->cur_[0] = static_cast<uint8_t>(v);
    bw->cur_[1] = static_cast<uint8_t>(v >> 8);
    bw->cur_[2] = static_cast<uint8_t>(v >> 16);
    bw->cur_[3] = static_cast<uint8_t>(v >> 24);
    bw->cur_ += 4;
  }
  // Done in the error state too, so that used_ drops below 32 and the next shift in VP8LPutBits
  // stays in range.
  bw->bits_ >>= 32;
  bw->used_ -= 32;
}

uint8_t* VP8LBitWriterFinish(VP8LBitWriter* bw) {
  // With 13 bits pending this reserves 2 bytes, and the loop takes used_ to 5 and then -3, hence
  // the reset below.
  if (VP8LBitWriterResize(bw, static_cast<size_t>((bw->used_ + 7) >> 3))) {
    while (bw->used_ > 0) {
      *bw->cur_++ = static_cast<uint8_t>(bw->bits_);
      bw->bits_ >>= 8;
      bw->used_ -= 8;
    }
  }
  bw->bits_ = 0;
  bw->used_ = 0;
  return bw->buf_;
}

void VP8LBitWriterWipeOut(VP8LBitWriter* bw) {
  if (bw != nullptr) {
    WebPSafeFree(bw->buf_);
    memset(bw, 0, sizeof(*bw));
  }
}

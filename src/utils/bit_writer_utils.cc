/*
 * Two writers into growing heap buffers. The first packs fields lowest bit first, moving 32 at a
 * time from bits_ to the buffer; the second is an arithmetic coder that narrows value_ and range_
 * for each bit and emits bytes as they settle. Both raise error_ when memory cannot be had, and it
 * stays set for the caller to test. Finishing flushes the pending bits but leaves the buffer owned
 * by the writer until it is wiped out.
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
  if (size_required != size_required_64b) {
    bw->error_ = 1;
    return 0;
  }
  if (max_bytes > 0 && size_required <= max_bytes) return 1;
  size_t allocated_size = (3 * max_bytes) >> 1;
  if (allocated_size < size_required) allocated_size = size_required;
  // Grows by half or to the size needed, then to the next multiple of 1024, one further if already
  // on it: a capacity of 4096 with 5000 required gives 6144, then 7168.
  allocated_size = (((allocated_size >> 10) + 1) << 10);
  uint8_t* const allocated_buf =
      static_cast<uint8_t*>(WebPSafeMalloc(1ULL, allocated_size));
  if (allocated_buf == nullptr) {
    bw->error_ = 1;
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
  memset(bw, 0, sizeof(*bw));
  return VP8LBitWriterResize(bw, expected_size);
}

int VP8LBitWriterClone(const VP8LBitWriter* src, VP8LBitWriter* dst) {
  const size_t current_size = static_cast<size_t>(src->cur_ - src->buf_);
  // dst must be initialised, as its buffer is reused. Rewinding first makes the resize count from
  // zero and copy none of the old bytes.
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
  // Goes by offset, since the two writers have separate buffers. No bytes are copied: those before
  // the offset must already be the same in bw.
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
  // Done in the error state too, so that used_ stays within range while writes are dropped.
  bw->bits_ >>= 32;
  bw->used_ -= 32;
}

uint8_t* VP8LBitWriterFinish(VP8LBitWriter* bw) {
  if (VP8LBitWriterResize(bw, static_cast<size_t>((bw->used_ + 7) >> 3))) {
    // Runs until used_ is zero or below: 13 pending bits take two bytes, through 5 to -3, the last
    // one padded with zeroes.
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

//------------------------------------------------------------------------------
// Boolean coder.

namespace {

// kNorm[r]: left shifts bringing r + 1 to at least 128.
// kNewRange[r]: ((r + 1) << kNorm[r]) - 1.
struct RangeTables {
  uint8_t norm[128];
  uint8_t new_range[128];
  constexpr RangeTables() : norm(), new_range() {
    for (int r = 0; r < 128; ++r) {
      int shift = 0;
      while (((r + 1) << shift) < 128) ++shift;
      norm[r] = static_cast<uint8_t>(shift);
      // For r = 40, 41 << 2 = 164 is the first to reach 128, so norm is 2 and new_range 163.
      new_range[r] = static_cast<uint8_t>(((r + 1) << shift) - 1);
    }
  }
};
constexpr RangeTables kRange;

int BitWriterResize(VP8BitWriter* bw, size_t extra_size) {
  const uint64_t needed_size_64b = static_cast<uint64_t>(bw->pos_) + extra_size;
  const size_t needed_size = static_cast<size_t>(needed_size_64b);
  if (needed_size_64b != needed_size) {
    bw->error_ = 1;
    return 0;
  }
  if (needed_size <= bw->max_pos_) return 1;
  size_t new_size = 2 * bw->max_pos_;
  if (new_size < needed_size) new_size = needed_size;
  if (new_size < 1024) new_size = 1024;
  uint8_t* const new_buf = static_cast<uint8_t*>(WebPSafeMalloc(1ULL, new_size));
  if (new_buf == nullptr) {
    bw->error_ = 1;
    return 0;
  }
  if (bw->pos_ > 0) memcpy(new_buf, bw->buf_, bw->pos_);
  WebPSafeFree(bw->buf_);
  bw->buf_ = new_buf;
  bw->max_pos_ = new_size;
  return 1;
}

}  // namespace

void VP8BitWriterFlushByte(VP8BitWriter* bw) {
  const int s = 8 + bw->nb_bits_;
  // The low eight bits are the next byte and bit 8 is the carry.
  const int32_t bits = bw->value_ >> s;
  bw->value_ -= bits << s;
  bw->nb_bits_ -= 8;
  if ((bits & 0xff) != 0xff) {
    size_t pos = bw->pos_;
    if (!BitWriterResize(bw, bw->run_ + 1)) return;
    if (bits & 0x100) {  // carry into the byte before the run
      if (pos > 0) bw->buf_[pos - 1]++;
    }
    if (bw->run_ > 0) {
      // A carry turns the held 0xff bytes into zeroes: after 0x12 and a run of two, bits 0x134
      // yields 0x13 0x00 0x00 0x34.
      const int value = (bits & 0x100) ? 0x00 : 0xff;
      for (; bw->run_ > 0; --bw->run_) bw->buf_[pos++] = static_cast<uint8_t>(value);
    }
    bw->buf_[pos++] = static_cast<uint8_t>(bits & 0xff);
    bw->pos_ = pos;
  } else {
    bw->run_++;  // a run of 0xff bytes is delayed until the carry is known
  }
}

int VP8PutBitUniform(VP8BitWriter* bw, int bit) {
  // range_ is one less than the interval's size. From 254, split is 127: a 0 leaves 127 as it is,
  // a 1 leaves 126, which becomes 253. range_ enters at 127 or more and is at least 63 after the
  // split, so a single shift restores it.
  const int split = bw->range_ >> 1;
  if (bit) {
    bw->value_ += split + 1;
    bw->range_ -= split + 1;
  } else {
    bw->range_ = split;
  }
  if (bw->range_ < 127) {
    bw->range_ = kRange.new_range[bw->range_];
    bw->value_ <<= 1;
    bw->nb_bits_ += 1;
    if (bw->nb_bits_ > 0) VP8BitWriterFlushByte(bw);
  }
  return bit;
}

void VP8PutBits(VP8BitWriter* bw, uint32_t value, int nb_bits) {
  // Highest bit first; a count of 0 gives an empty mask and writes nothing.
  for (uint32_t mask = 1u << nb_bits >> 1; mask; mask >>= 1) {
    VP8PutBitUniform(bw, (value & mask) != 0);
  }
}

void VP8PutSignedBits(VP8BitWriter* bw, int value, int nb_bits) {
  if (!VP8PutBitUniform(bw, value != 0)) return;
  if (value < 0) {
    // The sign follows the magnitude as the lowest bit: -3 in 4 bits is sent as 1, then 00111.
    VP8PutBits(bw, (static_cast<uint32_t>(-value) << 1) | 1, nb_bits + 1);
  } else {
    VP8PutBits(bw, static_cast<uint32_t>(value) << 1, nb_bits + 1);
  }
}

int VP8BitWriterInit(VP8BitWriter* bw, size_t expected_size) {
  memset(bw, 0, sizeof(*bw));
  bw->range_ = 255 - 1;
  bw->nb_bits_ = -8;
  return (expected_size > 0) ? BitWriterResize(bw, expected_size) : 1;
}

uint8_t* VP8BitWriterFinish(VP8BitWriter* bw) {
  VP8PutBits(bw, 0, 9 - bw->nb_bits_);
  bw->nb_bits_ = 0;  // pad with zeroes
  VP8BitWriterFlushByte(bw);
  return bw->buf_;
}

int VP8BitWriterAppend(VP8BitWriter* bw, const uint8_t* data, size_t size) {
  // nb_bits_ is -8 after VP8BitWriterInit and again after VP8BitWriterFinish. data must not lie in
  // bw's own buffer, which the resize may free.
  if (bw->nb_bits_ != -8) return 0;  // only on a byte boundary
  if (!BitWriterResize(bw, size)) return 0;
  memcpy(bw->buf_ + bw->pos_, data, size);
  bw->pos_ += size;
  return 1;
}

void VP8BitWriterWipeOut(VP8BitWriter* bw) {
  WebPSafeFree(bw->buf_);
  memset(bw, 0, sizeof(*bw));
}

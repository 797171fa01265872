// Bit writers of the encoders. VP8LBitWriter: the growable LSB-first writer
// of the lossless bitstream.
#ifndef VOR_UTILS_BIT_WRITER_UTILS_H_
#define VOR_UTILS_BIT_WRITER_UTILS_H_

#include <cstddef>
#include <cstdint>

struct VP8LBitWriter {
  uint64_t bits_;  // accumulator; bit 0 leaves first
  int used_;       // valid bits in bits_
  uint8_t* buf_;   // owned output buffer
  uint8_t* cur_;   // next byte to write
  uint8_t* end_;   // end of the allocation
  int error_;      // set once an allocation failed; stays set
};

// Zeroes the record and reserves `expected_size` bytes. Returns 0 (with
// error_ set) when the allocation fails.
int VP8LBitWriterInit(VP8LBitWriter* bw, size_t expected_size);
// Makes `dst` hold the bytes and pending bits written so far in `src`.
int VP8LBitWriterClone(const VP8LBitWriter* src, VP8LBitWriter* dst);
// Rewinds `bw` to the position recorded in `bw_init`, a clone of the same
// stream taken earlier.
void VP8LBitWriterReset(const VP8LBitWriter* bw_init, VP8LBitWriter* bw);
void VP8LBitWriterSwap(VP8LBitWriter* src, VP8LBitWriter* dst);
// Pads the last byte with zero bits and returns the buffer start.
uint8_t* VP8LBitWriterFinish(VP8LBitWriter* bw);
// Frees the buffer and zeroes the record.
void VP8LBitWriterWipeOut(VP8LBitWriter* bw);

// Flushes 32 bits; only called through VP8LPutBits.
void VP8LPutBitsFlushBits(VP8LBitWriter* bw);

static inline size_t VP8LBitWriterNumBytes(const VP8LBitWriter* bw) {
  return static_cast<size_t>(bw->cur_ - bw->buf_) + ((bw->used_ + 7) >> 3);
}

// Appends the n_bits (0..32) low bits of `bits`, which has no higher bits.
static inline void VP8LPutBits(VP8LBitWriter* bw, uint32_t bits, int n_bits) {
  if (n_bits > 0) {
    if (bw->used_ >= 32) VP8LPutBitsFlushBits(bw);
    bw->bits_ |= static_cast<uint64_t>(bits) << bw->used_;
    bw->used_ += n_bits;
  }
}

#endif  // VOR_UTILS_BIT_WRITER_UTILS_H_

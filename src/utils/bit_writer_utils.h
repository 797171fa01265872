// Bit writers of the encoders. VP8LBitWriter: the growable LSB-first writer
// of the lossless bitstream. VP8BitWriter: the boolean (arithmetic) coder of
// the lossy partitions.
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

//------------------------------------------------------------------------------
// Boolean coder of the lossy bitstream.

struct VP8BitWriter {
  int32_t range_;   // range minus 1, 127..254 between operations
  int32_t value_;   // pending low bits of the code
  int run_;         // pending 0xff bytes that may still take a carry
  int nb_bits_;     // pending bits minus 8
  uint8_t* buf_;    // owned output buffer
  size_t pos_;      // bytes written
  size_t max_pos_;  // capacity
  int error_;       // a buffer growth failed; later writes are dropped
};

// Resets the state; with expected_size > 0 the buffer is grown to it.
// Returns 0 on allocation failure.
int VP8BitWriterInit(VP8BitWriter* bw, size_t expected_size);
// Codes the pending bits and returns the buffer.
uint8_t* VP8BitWriterFinish(VP8BitWriter* bw);
// Frees the buffer and zeroes the record.
void VP8BitWriterWipeOut(VP8BitWriter* bw);
// Codes the oldest pending byte (when 8 bits wait).
void VP8BitWriterFlushByte(VP8BitWriter* bw);
// One bit whose probability of being 0 is prob / 256; returns the bit.
// Inline: the coefficient coder calls it for every bit.
static inline int VP8PutBit(VP8BitWriter* bw, int bit, int prob) {
  const int split = (bw->range_ * prob) >> 8;
  if (bit) {
    bw->value_ += split + 1;
    bw->range_ -= split + 1;
  } else {
    bw->range_ = split;
  }
  if (bw->range_ < 127) {  // emit at least one bit
    // The shift that brings range + 1 (1..127) to at least 128.
    const int shift = __builtin_clz(static_cast<unsigned>(bw->range_ + 1)) - 24;
    bw->range_ = ((bw->range_ + 1) << shift) - 1;
    bw->value_ <<= shift;
    bw->nb_bits_ += shift;
    if (bw->nb_bits_ > 0) VP8BitWriterFlushByte(bw);
  }
  return bit;
}
// One bit with probability one half; returns the bit.
int VP8PutBitUniform(VP8BitWriter* bw, int bit);
// The n low bits of value, most significant first, each uniform.
void VP8PutBits(VP8BitWriter* bw, uint32_t value, int nb_bits);
// A uniform flag (value != 0), then the magnitude in n bits and the sign.
void VP8PutSignedBits(VP8BitWriter* bw, int value, int nb_bits);
// Raw bytes; only while no bits are pending. Returns 0 on failure.
int VP8BitWriterAppend(VP8BitWriter* bw, const uint8_t* data, size_t size);

// Bits written so far.
static inline uint64_t VP8BitWriterPos(const VP8BitWriter* bw) {
  const uint64_t nb_bits = 8 + bw->nb_bits_;  // may be negative
  return (bw->pos_ + bw->run_) * 8 + nb_bits;
}
static inline uint8_t* VP8BitWriterBuf(const VP8BitWriter* bw) { return bw->buf_; }
static inline size_t VP8BitWriterSize(const VP8BitWriter* bw) { return bw->pos_; }

#endif  // VOR_UTILS_BIT_WRITER_UTILS_H_

// Bit reader of the lossless (VP8L) bitstream: least significant bit first,
// over a 64-bit window refilled 32 bits at a time.
#ifndef VOR_UTILS_BIT_READER_H_
#define VOR_UTILS_BIT_READER_H_

#include <cstddef>
#include <cstdint>

#define VP8L_MAX_NUM_BIT_READ 24  // largest field VP8LReadBits returns
#define VP8L_LBITS 64             // bits of the window
#define VP8L_WBITS 32             // refill once this many bits are consumed

struct VP8LBitReader {
  uint64_t val_;         // window; the next unread bit is bit bit_pos_
  const uint8_t* buf_;   // input bytes
  size_t len_;           // input length
  size_t pos_;           // next byte to load
  int bit_pos_;          // bits of the window already consumed (0..64)
  int eos_;              // set once more bits were consumed than exist
};

void VP8LInitBitReader(VP8LBitReader* br, const uint8_t* start, size_t length);

// New base and length after the caller's buffer moved or grew; the read
// position is kept.
void VP8LBitReaderSetBuffer(VP8LBitReader* br, const uint8_t* buf, size_t len);

// Returns the next n_bits (0..24) bits, or 0 and raises eos_ for a larger
// count or a reader already at end of stream. bit_pos_ + n_bits must not
// exceed 64 (it stays below 8 between plain reads while bytes remain).
uint32_t VP8LReadBits(VP8LBitReader* br, int n_bits);

// Refills the window byte by byte (the end of the input is near).
void VP8LDoFillBitWindow(VP8LBitReader* br);

// The next 32 bits of the window. Bits beyond the data read as zero; a fully
// consumed window (bit_pos_ 64, possible when the input is shorter than the
// window) yields 0 rather than a shift by 64.
static inline uint32_t VP8LPrefetchBits(const VP8LBitReader* br) {
  if (br->bit_pos_ >= VP8L_LBITS) return 0;
  return static_cast<uint32_t>(br->val_ >> br->bit_pos_);
}

// True once more bits were consumed than the input holds.
static inline int VP8LIsEndOfStream(const VP8LBitReader* br) {
  return br->eos_ || (br->pos_ == br->len_ && br->bit_pos_ > VP8L_LBITS);
}

// For table lookups: consume bits already examined through the prefetch.
static inline void VP8LSetBitPos(VP8LBitReader* br, int val) {
  br->bit_pos_ = val;
}

// Once the low half of the window is consumed, loads the next 32 bits (or
// byte by byte near the end). Inline: the pixel loop calls it per pixel.
static inline void VP8LFillBitWindow(VP8LBitReader* br) {
  if (br->bit_pos_ < VP8L_WBITS) return;
  if (br->pos_ + sizeof(br->val_) < br->len_) {
    const uint8_t* const p = br->buf_ + br->pos_;
    const uint32_t next = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                          (static_cast<uint32_t>(p[2]) << 16) |
                          (static_cast<uint32_t>(p[3]) << 24);
    br->val_ = (br->val_ >> VP8L_WBITS) |
               (static_cast<uint64_t>(next) << (VP8L_LBITS - VP8L_WBITS));
    br->bit_pos_ -= VP8L_WBITS;
    br->pos_ += 4;
    return;
  }
  VP8LDoFillBitWindow(br);
}

#endif  // VOR_UTILS_BIT_READER_H_

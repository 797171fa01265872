// The boolean decoder of the VP8 lossy format.
#ifndef VOR_UTILS_VP8_BIT_READER_H_
#define VOR_UTILS_VP8_BIT_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint64_t bit_t;
typedef uint32_t range_t;

struct VP8BitReader {
  bit_t value_;     // unread bits; the current 8-bit window is value_ >> bits_
  range_t range_;   // current range minus one, 127..254 between decisions
  int bits_;        // loaded bits below the window
  const uint8_t* buf_;
  const uint8_t* buf_end_;
  const uint8_t* buf_max_;  // last position from which 8 bytes can be read
  int eof_;         // the partition was overrun; zeros are read past its end
};

void VP8InitBitReader(VP8BitReader* br, const uint8_t* start, size_t size);
void VP8BitReaderSetBuffer(VP8BitReader* br, const uint8_t* start, size_t size);
// Moves every pointer by `offset` after the input buffer moved.
void VP8RemapBitReader(VP8BitReader* br, ptrdiff_t offset);
void VP8LoadFinalBytes(VP8BitReader* br);
uint32_t VP8GetValue(VP8BitReader* br, int num_bits);
int32_t VP8GetSignedValue(VP8BitReader* br, int num_bits);

static inline void VP8LoadNewBytes(VP8BitReader* br) {
  if (br->buf_ < br->buf_max_) {
    // 7 bytes as a big-endian 56-bit number (8 bytes are readable here).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t raw;
    memcpy(&raw, br->buf_, sizeof(raw));
    const bit_t bits = static_cast<bit_t>(__builtin_bswap64(raw) >> 8);
#else
    bit_t bits = 0;
    for (int i = 0; i < 7; ++i) bits = (bits << 8) | br->buf_[i];
#endif
    br->buf_ += 7;
    br->value_ = (br->value_ << 56) | bits;
    br->bits_ += 56;
  } else {
    VP8LoadFinalBytes(br);
  }
}

static inline int VP8BitsLog2Floor(uint32_t n) { return 31 ^ __builtin_clz(n); }

// One decision whose probability of being 0 is prob / 256.
static inline int VP8GetBit(VP8BitReader* br, int prob) {
  range_t range = br->range_;
  if (br->bits_ < 0) VP8LoadNewBytes(br);
  const int pos = br->bits_;
  const range_t split = (range * static_cast<range_t>(prob)) >> 8;
  const range_t value = static_cast<range_t>(br->value_ >> pos);
  int bit;
  if (value > split) {
    range -= split;
    br->value_ -= static_cast<bit_t>(split + 1) << pos;
    bit = 1;
  } else {
    range = split + 1;
    bit = 0;
  }
  const int shift = 7 ^ VP8BitsLog2Floor(range);
  range <<= shift;
  br->bits_ -= shift;
  br->range_ = range - 1;
  return bit;
}

// A value with an equiprobable sign bit after it (1 = negative).
static inline int VP8GetSigned(VP8BitReader* br, int v) {
  return VP8GetBit(br, 0x80) ? -v : v;
}

#endif  // VOR_UTILS_VP8_BIT_READER_H_

/*
 * Sets up and refills the boolean decoder's bit window, and builds multi-bit values from single
 * VP8GetBit decisions. VP8LoadNewBytes takes 7 bytes at a time and falls back to VP8LoadFinalBytes
 * near the end of the buffer.
 */
#include "src/utils/vp8_bit_reader.h"

void VP8BitReaderSetBuffer(VP8BitReader* br, const uint8_t* start, size_t size) {
  br->buf_ = start;
  br->buf_end_ = start + size;
  // Exclusive bound for 8-byte reads: with size 10 it is start + 3, so reads may begin at offsets
  // 0 to 2.
  br->buf_max_ = (size >= 8) ? start + size - 8 + 1 : start;
}

void VP8InitBitReader(VP8BitReader* br, const uint8_t* start, size_t size) {
  br->range_ = 255 - 1;
  br->value_ = 0;
  // Minus 8 marks an empty window; loading 56 bits brings it to 48.
  br->bits_ = -8;
  br->eof_ = 0;
  VP8BitReaderSetBuffer(br, start, size);
  VP8LoadNewBytes(br);
}

// The input moved to another block: the pointers are rebased as addresses.
static const uint8_t* Rebase(const uint8_t* p, ptrdiff_t offset) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) + offset);
}

void VP8RemapBitReader(VP8BitReader* br, ptrdiff_t offset) {
  if (br->buf_ != nullptr) {
    br->buf_ = Rebase(br->buf_, offset);
    br->buf_end_ = Rebase(br->buf_end_, offset);
    br->buf_max_ = Rebase(br->buf_max_, offset);
  }
}

void VP8LoadFinalBytes(VP8BitReader* br) {
  if (br->buf_ < br->buf_end_) {
    br->bits_ += 8;
    br->value_ = static_cast<bit_t>(*br->buf_++) | (br->value_ << 8);
  } else if (!br->eof_) {
    br->value_ <<= 8;
    br->bits_ += 8;
    br->eof_ = 1;
  } else {
    br->bits_ = 0;  // keeps reading zeros without growing value_
  }
}

uint32_t VP8GetValue(VP8BitReader* br, int num_bits) {
  // Most significant bit first: decisions 1, 0, 1 give 5.
  uint32_t v = 0;
  while (num_bits-- > 0) v |= static_cast<uint32_t>(VP8GetBit(br, 0x80)) << num_bits;
  return v;
}

int32_t VP8GetSignedValue(VP8BitReader* br, int num_bits) {
  const int value = static_cast<int>(VP8GetValue(br, num_bits));
  return VP8GetBit(br, 0x80) ? -value : value;
}

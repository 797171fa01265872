/*
 * Reads bit fields, lowest bit first, through a 64-bit window over a buffer the caller keeps
 * alive. VP8LReadBits masks the prefetched bits and advances bit_pos_, then ShiftBytes trades
 * consumed bytes for new ones. Running past the end raises eos_, after which reads return 0 until
 * VP8LInitBitReader starts afresh.
 */
#include "src/utils/bit_reader.h"

namespace {

constexpr uint32_t kBitMask[VP8L_MAX_NUM_BIT_READ + 1] = {
    0,        0x1,      0x3,      0x7,      0xf,      0x1f,     0x3f,
    0x7f,     0xff,     0x1ff,    0x3ff,    0x7ff,    0xfff,    0x1fff,
    0x3fff,   0x7fff,   0xffff,   0x1ffff,  0x3ffff,  0x7ffff,  0xfffff,
    0x1fffff, 0x3fffff, 0x7fffff, 0xffffff};

void SetEndOfStream(VP8LBitReader* br) {
  br->eos_ = 1;
  br->bit_pos_ = 0;  // keeps every later shift in range
}

// Moves whole consumed bytes out of the window and loads as many new bytes.
void ShiftBytes(VP8LBitReader* br) {
  while (br->bit_pos_ >= 8 && br->pos_ < br->len_) {
    br->val_ >>= 8;
    // The new byte enters at bits 56 to 63; from bit_pos_ 19, two rounds leave 3.
    br->val_ |= static_cast<uint64_t>(br->buf_[br->pos_]) << (VP8L_LBITS - 8);
    ++br->pos_;
    br->bit_pos_ -= 8;
  }
  if (VP8LIsEndOfStream(br)) SetEndOfStream(br);
}

}  // namespace

void VP8LInitBitReader(VP8LBitReader* br, const uint8_t* start,
                       size_t length) {
  br->len_ = length;
  br->val_ = 0;
  br->bit_pos_ = 0;
  br->eos_ = 0;
  const size_t load = length < sizeof(br->val_) ? length : sizeof(br->val_);
  for (size_t i = 0; i < load; ++i) {
    br->val_ |= static_cast<uint64_t>(start[i]) << (8 * i);
  }
  br->pos_ = load;
  br->buf_ = start;
}

void VP8LBitReaderSetBuffer(VP8LBitReader* br, const uint8_t* buf,
                            size_t len) {
  br->buf_ = buf;
  br->len_ = len;
  // A raised eos_ stays raised, as VP8LIsEndOfStream tests it first. Nothing is loaded here; the
  // next read does that.
  br->eos_ = (br->pos_ > br->len_) || VP8LIsEndOfStream(br);
}

void VP8LDoFillBitWindow(VP8LBitReader* br) { ShiftBytes(br); }

uint32_t VP8LReadBits(VP8LBitReader* br, int n_bits) {
  if (!br->eos_ && n_bits >= 0 && n_bits <= VP8L_MAX_NUM_BIT_READ) {
    const uint32_t val = VP8LPrefetchBits(br) & kBitMask[n_bits];
    br->bit_pos_ += n_bits;
    ShiftBytes(br);
    return val;
  }
  SetEndOfStream(br);
  return 0;
}

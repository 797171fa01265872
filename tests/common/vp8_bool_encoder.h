// The VP8 format document's boolean encoder, for crafting lossy frames in
// tests (header fields our encoder or the reference encoder never writes).
#ifndef VOR_TESTS_COMMON_VP8_BOOL_ENCODER_H_
#define VOR_TESTS_COMMON_VP8_BOOL_ENCODER_H_

#include <cstdint>
#include <vector>

namespace vortest {

struct BoolEncoder {
  std::vector<uint8_t> out;
  uint32_t range = 255, bottom = 0;
  int bit_count = 24;

  void AddOne() {
    size_t i = out.size();
    while (out[--i] == 255) out[i] = 0;
    ++out[i];
  }
  // One decision whose probability of being 0 is prob / 256.
  void Put(int prob, int bit) {
    const uint32_t split = 1 + (((range - 1) * static_cast<uint32_t>(prob)) >> 8);
    if (bit) {
      bottom += split;
      range -= split;
    } else {
      range = split;
    }
    while (range < 128) {
      range <<= 1;
      if (bottom & (1u << 31)) AddOne();
      bottom <<= 1;
      if (!--bit_count) {
        out.push_back(static_cast<uint8_t>(bottom >> 24));
        bottom &= (1 << 24) - 1;
        bit_count = 8;
      }
    }
  }
  // n bits of v, most significant first, each with probability 128.
  void Bits(uint32_t v, int n) {
    while (n-- > 0) Put(128, (v >> n) & 1);
  }
  // Magnitude in n bits, then the sign (1 = negative).
  void Signed(int v, int n) {
    Bits(static_cast<uint32_t>(v < 0 ? -v : v), n);
    Put(128, v < 0);
  }
  std::vector<uint8_t> Finish() {
    int c = bit_count;
    uint32_t v = bottom;
    if (v & (1u << (32 - c))) AddOne();
    v <<= c & 7;
    c >>= 3;
    while (--c >= 0) v <<= 8;
    for (c = 0; c < 4; ++c, v <<= 8) out.push_back(static_cast<uint8_t>(v >> 24));
    return out;
  }
};

}  // namespace vortest

#endif  // VOR_TESTS_COMMON_VP8_BOOL_ENCODER_H_

// Small inline helpers shared by the lossless encoder and decoder.
#ifndef VOR_DSP_LOSSLESS_COMMON_H_
#define VOR_DSP_LOSSLESS_COMMON_H_

#include <cstdint>

// Number of blocks of 2^bits covering `size`.
static inline uint32_t VP8LSubSampleSize(uint32_t size, uint32_t sampling_bits) {
  return (size + (1u << sampling_bits) - 1) >> sampling_bits;
}

static inline int BitsLog2Floor(uint32_t n) { return 31 ^ __builtin_clz(n); }

// Prefix coding of lengths and distance codes: value (>= 1) to its prefix
// symbol, number of extra bits and the extra bits' value.
static inline void VP8LPrefixEncodeBits(int distance, int* code,
                                        int* extra_bits) {
  if (distance <= 4) {  // values 1..4 need no extra bits (0 maps as 1)
    *code = (distance > 0) ? distance - 1 : 0;
    *extra_bits = 0;
    return;
  }
  const int d = distance - 1;
  const int highest_bit = BitsLog2Floor(static_cast<uint32_t>(d));
  const int second_highest_bit = (d >> (highest_bit - 1)) & 1;
  *extra_bits = highest_bit - 1;
  *code = 2 * highest_bit + second_highest_bit;
}

static inline void VP8LPrefixEncode(int distance, int* code, int* extra_bits,
                                    int* extra_bits_value) {
  if (distance <= 4) {
    *code = (distance > 0) ? distance - 1 : 0;
    *extra_bits = 0;
    *extra_bits_value = 0;
    return;
  }
  const int d = distance - 1;
  const int highest_bit = BitsLog2Floor(static_cast<uint32_t>(d));
  const int second_highest_bit = (d >> (highest_bit - 1)) & 1;
  *extra_bits = highest_bit - 1;
  *extra_bits_value = d & ((1 << *extra_bits) - 1);
  *code = 2 * highest_bit + second_highest_bit;
}

// Per-component sum and difference of ARGB words, modulo 256.
static inline uint32_t VP8LAddPixels(uint32_t a, uint32_t b) {
  const uint32_t alpha_and_green = (a & 0xff00ff00u) + (b & 0xff00ff00u);
  const uint32_t red_and_blue = (a & 0x00ff00ffu) + (b & 0x00ff00ffu);
  return (alpha_and_green & 0xff00ff00u) | (red_and_blue & 0x00ff00ffu);
}

static inline uint32_t VP8LSubPixels(uint32_t a, uint32_t b) {
  const uint32_t alpha_and_green =
      0x00ff00ffu + (a & 0xff00ff00u) - (b & 0xff00ff00u);
  const uint32_t red_and_blue =
      0xff00ff00u + (a & 0x00ff00ffu) - (b & 0x00ff00ffu);
  return (alpha_and_green & 0xff00ff00u) | (red_and_blue & 0x00ff00ffu);
}

// The cross-colour delta: signed 8-bit product scaled down by 32.
static inline int VP8LColorTransformDelta(int8_t color_pred, int8_t color) {
  return (static_cast<int>(color_pred) * color) >> 5;
}

#endif  // VOR_DSP_LOSSLESS_COMMON_H_

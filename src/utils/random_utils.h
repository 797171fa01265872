// Pseudo-random generator for dithering (subtractive lagged generator).
#ifndef VOR_UTILS_RANDOM_UTILS_H_
#define VOR_UTILS_RANDOM_UTILS_H_

#include <cstdint>

#define VP8_RANDOM_DITHER_FIX 8  // amplitudes are in 1/256 units
#define VP8_RANDOM_TABLE_SIZE 55

typedef struct {
  int index1_, index2_;
  uint32_t tab_[VP8_RANDOM_TABLE_SIZE];
  int amp_;
} VP8Random;

// dithering in [0, 1] sets the amplitude (values outside are clamped).
void VP8InitRandom(VP8Random* const rg, float dithering);

// Centred on 1 << (num_bits - 1), spread by amp / 256; num_bits in 1..31.
static inline int VP8RandomBits2(VP8Random* const rg, int num_bits, int amp) {
  uint32_t diff = rg->tab_[rg->index1_] - rg->tab_[rg->index2_];
  if (static_cast<int32_t>(diff) < 0) diff += (1u << 31);
  rg->tab_[rg->index1_] = diff;
  if (++rg->index1_ == VP8_RANDOM_TABLE_SIZE) rg->index1_ = 0;
  if (++rg->index2_ == VP8_RANDOM_TABLE_SIZE) rg->index2_ = 0;
  // Sign-extend the top bits, scale by the amplitude, then centre.
  const int32_t signed_bits =
      static_cast<int32_t>(diff << 1) >> (32 - num_bits);
  const int64_t scaled =
      (static_cast<int64_t>(signed_bits) * amp) >> VP8_RANDOM_DITHER_FIX;
  return static_cast<int>(scaled) + (1 << (num_bits - 1));
}

static inline int VP8RandomBits(VP8Random* const rg, int num_bits) {
  return VP8RandomBits2(rg, num_bits, rg->amp_);
}

#endif  // VOR_UTILS_RANDOM_UTILS_H_

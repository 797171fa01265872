// SSE4.1 members of the VP8LEncDspInit family; each gives the same results
// as its portable member.
#include <smmintrin.h>

#include "src/dsp/lossless_enc.h"

namespace {

// Subtracts green from red and blue with a single byte shuffle, and gathers red and blue
// histograms for trial colour multipliers using 32-bit products. The vector loops take four
// pixels, and the portable members finish the row. VP8LEncDspInitSSE41 replaces just three
// pointers, so it has to run after VP8LEncDspInitSSE2, which would otherwise overwrite them.
void SubtractGreenFromBlueAndRed_SSE41(uint32_t* argb_data, int num_pixels) {
  // Green (byte 1 of each pixel) copied into bytes 0 and 2.
  const __m128i kCstShuffle = _mm_set_epi8(-1, 13, -1, 13, -1, 9, -1, 9, -1, 5, -1, 5, -1, 1, -1, 1);
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb_data + i));
    const __m128i green = _mm_shuffle_epi8(in, kCstShuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(argb_data + i), _mm_sub_epi8(in, green));
  }
  if (i != num_pixels) VP8LSubtractGreenFromBlueAndRed_C(argb_data + i, num_pixels - i);
}

// Red or blue after the cross-colour step of four pixels, as 32-bit lanes
// holding 0..255 (the step's arithmetic in 32-bit lanes).
inline __m128i Sext8(__m128i v, int shift) {  // signed byte at `shift` of each lane
  // Moves the wanted byte to the top of the lane, then shifts it back arithmetically so its sign
  // fills the upper bits. A green byte of 0xf0 comes out as -16.
  return _mm_srai_epi32(_mm_slli_epi32(v, 24 - shift), 24);
}

void CollectColorRedTransforms_SSE41(const uint32_t* argb, int stride, int tile_width,
                                     int tile_height, int green_to_red, uint32_t histo[]) {
  // The cast to int8_t takes the low byte as signed, so 0xfd multiplies by -3 and not by 253.
  const __m128i mult = _mm_set1_epi32(static_cast<int8_t>(green_to_red));
  const __m128i mask = _mm_set1_epi32(0xff);
  while (tile_height-- > 0) {
    int x = 0;
    for (; x + 4 <= tile_width; x += 4) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + x));
      const __m128i green = Sext8(in, 8);
      // Products stay within -16256..16384, so the low 32 bits hold them exactly. The shift rounds
      // down: green -16 times 10 is -160, giving -5.
      const __m128i delta = _mm_srai_epi32(_mm_mullo_epi32(green, mult), 5);
      // After the shift alpha still sits above red. The mask removes it and wraps the result to
      // 0..255, a valid histogram index; red 20 with delta -5 counts in bin 25.
      const __m128i red = _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(in, 16), delta), mask);
      ++histo[_mm_extract_epi32(red, 0)];
      ++histo[_mm_extract_epi32(red, 1)];
      ++histo[_mm_extract_epi32(red, 2)];
      ++histo[_mm_extract_epi32(red, 3)];
    }
    if (x != tile_width) {
      VP8LCollectColorRedTransforms_C(argb + x, stride, tile_width - x, 1, green_to_red, histo);
    }
    argb += stride;
  }
}

void CollectColorBlueTransforms_SSE41(const uint32_t* argb, int stride, int tile_width,
                                      int tile_height, int green_to_blue, int red_to_blue,
                                      uint32_t histo[]) {
  const __m128i mult_g = _mm_set1_epi32(static_cast<int8_t>(green_to_blue));
  const __m128i mult_r = _mm_set1_epi32(static_cast<int8_t>(red_to_blue));
  const __m128i mask = _mm_set1_epi32(0xff);
  while (tile_height-- > 0) {
    int x = 0;
    for (; x + 4 <= tile_width; x += 4) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + x));
      const __m128i green = Sext8(in, 8);
      // Uses the source red, since the blue delta is defined on the value before the transform.
      const __m128i red = Sext8(in, 16);
      const __m128i delta_g = _mm_srai_epi32(_mm_mullo_epi32(green, mult_g), 5);
      const __m128i delta_r = _mm_srai_epi32(_mm_mullo_epi32(red, mult_r), 5);
      // Blue needs no shift, being the lowest byte. Borrows travel upwards only, so the higher
      // bytes cannot disturb it and the mask discards them.
      const __m128i blue =
          _mm_and_si128(_mm_sub_epi32(_mm_sub_epi32(in, delta_g), delta_r), mask);
      ++histo[_mm_extract_epi32(blue, 0)];
      ++histo[_mm_extract_epi32(blue, 1)];
      ++histo[_mm_extract_epi32(blue, 2)];
      ++histo[_mm_extract_epi32(blue, 3)];
    }
    if (x != tile_width) {
      VP8LCollectColorBlueTransforms_C(argb + x, stride, tile_width - x, 1, green_to_blue,
                                       red_to_blue, histo);
    }
    argb += stride;
  }
}

}  // namespace

// Requires a CPU with SSE4.1, which the caller has to establish; the other encoder pointers keep
// their current values.
void VP8LEncDspInitSSE41(void) {
  VP8LSubtractGreenFromBlueAndRed = SubtractGreenFromBlueAndRed_SSE41;
  VP8LCollectColorRedTransforms = CollectColorRedTransforms_SSE41;
  VP8LCollectColorBlueTransforms = CollectColorBlueTransforms_SSE41;
}

/*
 * Scores the five PNG filters for one row by summing the magnitudes of the bytes each would
 * produce, and picks the cheapest. The chooser calls a dispatcher, which takes a 16-byte-at-a-time
 * SSE2 path for 3 or 4 bytes per pixel where compiled in, and a scalar loop otherwise. The SSE2
 * path leaves its tail to that same scalar loop, so both must agree exactly. Both rows must have
 * row_bytes readable bytes.
 */
#include "imageio/png_filter_choice.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>

namespace {

// Works modulo 256: 250 and -6 both give min(250, 6) = 6, and 128 gives 128.
inline uint64_t Magnitude(int v) { return static_cast<uint64_t>(std::min(v & 0xff, -v & 0xff)); }

// Bytes [begin, end) of the row; the left neighbours of the first bpp bytes
// are zeros.
void AddSums(const uint8_t* row, const uint8_t* above, size_t begin, size_t end,
             size_t bpp, uint64_t sums[5]) {
  for (size_t i = begin; i < end; ++i) {
    const int x = row[i], b = above[i];
    const int a = (i >= bpp) ? row[i - bpp] : 0;
    const int c = (i >= bpp) ? above[i - bpp] : 0;
    // With the estimate a + b - c, the distances to a, b and c reduce to |b - c|, |a - c| and |a +
    // b - 2c|. For a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is chosen.
    const int p = b - c, q = a - c;
    const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
    const int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
    sums[0] += Magnitude(x);
    sums[1] += Magnitude(x - a);
    sums[2] += Magnitude(x - b);
    sums[3] += Magnitude(x - ((a + b) >> 1));
    sums[4] += Magnitude(x - paeth);
  }
}

#if defined(__SSE2__)
// min(v, -v) per byte: the magnitude of v read as signed.
inline __m128i Magnitudes(__m128i v) {
  // The unsigned minimum matters: 0x80 negates to itself and counts as 128, as in Magnitude.
  return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}

// SSE2 has no 16-bit absolute value. Inputs here stay within -510 .. 510, so the negation cannot
// overflow.
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth prediction of eight bytes widened to 16 bits.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
  const __m128i pa = Abs16(p), pb = Abs16(q), pc = Abs16(_mm_add_epi16(p, q));
  // a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
  const __m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c), _mm_andnot_si128(not_b, b));
  return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

// kBpp is a template parameter because the byte shift needs a compile-time count.
template <int kBpp>
void Sums_SSE2(const uint8_t* row, const uint8_t* above, size_t row_bytes, uint64_t sums[5]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i acc[5] = {zero, zero, zero, zero, zero};
  size_t i = 0;
  for (; i + 16 <= row_bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    __m128i a, c;
    // Loading from row - kBpp would read before the buffer; the shift supplies zeros as left
    // neighbours instead.
    if (i == 0) {
      a = _mm_slli_si128(x, kBpp);
      c = _mm_slli_si128(b, kBpp);
    } else {
      a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - kBpp));
      c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - kBpp));
    }
    // _mm_avg_epu8 rounds up while PNG rounds down, so 1 is taken off when the sum is odd: 4 and 7
    // average to 6, corrected to 5.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    // Each prediction is one of a, b or c, so packing back to bytes loses nothing.
    const __m128i paeth = _mm_packus_epi16(
        Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                _mm_unpacklo_epi8(c, zero)),
        Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                _mm_unpackhi_epi8(c, zero)));
    // The sum of differences from zero adds each half's eight bytes into a 64-bit lane.
    acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(Magnitudes(x), zero));
    acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(Magnitudes(_mm_sub_epi8(x, a)), zero));
    acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(Magnitudes(_mm_sub_epi8(x, b)), zero));
    acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(Magnitudes(_mm_sub_epi8(x, avg)), zero));
    acc[4] = _mm_add_epi64(acc[4], _mm_sad_epu8(Magnitudes(_mm_sub_epi8(x, paeth)), zero));
  }
  for (int f = 0; f < 5; ++f) {
    uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), acc[f]);
    // This assigns, so it must precede AddSums, which adds the remaining bytes. A 20-byte row
    // leaves bytes 16 .. 19 to it; one under 16 bytes leaves everything.
    sums[f] = halves[0] + halves[1];
  }
  AddSums(row, above, i, row_bytes, kBpp, sums);
}
#endif

}  // namespace

void ImgIoPNGFilterSumsPortable(const uint8_t* row, const uint8_t* above,
                                size_t row_bytes, size_t bpp, uint64_t sums[5]) {
  std::fill(sums, sums + 5, 0);
  AddSums(row, above, 0, row_bytes, bpp, sums);
}

void ImgIoPNGFilterSums(const uint8_t* row, const uint8_t* above,
                        size_t row_bytes, size_t bpp, uint64_t sums[5]) {
#if defined(__SSE2__)
  if (bpp == 3) return Sums_SSE2<3>(row, above, row_bytes, sums);
  if (bpp == 4) return Sums_SSE2<4>(row, above, row_bytes, sums);
#endif
  ImgIoPNGFilterSumsPortable(row, above, row_bytes, bpp, sums);
}

int ImgIoChoosePNGFilter(const uint8_t* row, const uint8_t* above,
                         size_t row_bytes, size_t bpp) {
  uint64_t sums[5];
  ImgIoPNGFilterSums(row, above, row_bytes, bpp, sums);
  int best = 0;
  for (int f = 1; f < 5; ++f) {
    // The strict comparison keeps the lower type on a tie: sums of 40, 25, 25, 60, 30 choose 1.
    if (sums[f] < sums[best]) best = f;
  }
  return best;
}

// SSE2 members of the rescaler family: row imports of 4-channel rows, and
// row exports four samples at a time with 64-bit products in the even and
// odd lanes.
#include <emmintrin.h>

#include "src/dsp/rescaler.h"

// (a * b + rounder) >> 32 per 32-bit lane, products taken in 64 bits;
// `rounder` is 2^31 or 0 in each 64-bit lane.
static inline __m128i MulFix(__m128i a, __m128i b, __m128i rounder) {
  // _mm_mul_epu32 multiplies just lanes 0 and 2, so lanes 1 and 3 are shifted down for a second
  // product. The rounded sum can't overflow 64 bits, even for two factors of 2^32 - 1.
  const __m128i even = _mm_srli_epi64(
      _mm_add_epi64(_mm_mul_epu32(a, b), rounder), 32);
  const __m128i odd = _mm_srli_epi64(
      _mm_add_epi64(
          _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)),
          rounder),
      32);
  // After the shift each even result fills only the low half of its 64-bit lane, so the odd
  // results can be merged in with a plain OR.
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// Unsigned min(v, 255) per lane, then four bytes stored.
static inline void Store4(__m128i v, uint8_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  // SSE2 has no unsigned 32-bit minimum, and a signed compare would take values from 2^31 up as
  // negative. Testing that the bits above the low 8 are zero works for the full range.
  const __m128i small = _mm_cmpeq_epi32(_mm_srli_epi32(v, 8), zero);
  const __m128i clipped = _mm_or_si128(
      _mm_and_si128(small, v), _mm_andnot_si128(small, _mm_set1_epi32(255)));
  // The lanes are at most 255 here, so neither of the two packs saturates.
  const __m128i b16 = _mm_packs_epi32(clipped, zero);
  const __m128i b8 = _mm_packus_epi16(b16, zero);
  const int word = _mm_cvtsi128_si32(b8);
  __builtin_memcpy(dst, &word, 4);
}

static inline __m128i Load4(const rescaler_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Samples x_out..x_out_max - 1 go through the portable member on a shifted
// view of the row.
static void ExportTail(const WebPRescaler* wrk, int x_out, int x_out_max,
                       WebPRescalerExportRowFunc export_c) {
  // A row whose sample count is a multiple of four has no tail.
  if (x_out >= x_out_max) return;
  // The copy keeps y_accum and the scales, so the tail gets the same weights as the vector part.
  // Its irow still points into the real row, which is how the shrink member's carried values reach
  // the next output row.
  WebPRescaler tail = *wrk;
  tail.dst = wrk->dst + x_out;
  tail.irow = wrk->irow + x_out;
  tail.frow = wrk->frow + x_out;
  // The portable member loops over dst_width * num_channels samples, so 1 times the remainder
  // gives the right count. With 10 samples and x_out at 8, num_channels becomes 2.
  tail.dst_width = 1;
  tail.num_channels = x_out_max - x_out;
  export_c(&tail);
}

// Follows the portable member step by step, including its two separate roundings, so that vector
// samples and tail samples of one row agree.
static void RescalerExportRowExpand_SSE2(WebPRescaler* const wrk) {
  uint8_t* const dst = wrk->dst;
  const rescaler_t* const irow = wrk->irow;
  const rescaler_t* const frow = wrk->frow;
  const int x_out_max = wrk->dst_width * wrk->num_channels;
  const __m128i rounder = _mm_set1_epi64x(WEBP_RESCALER_ROUNDER);
  const __m128i fy = _mm_set1_epi32(static_cast<int>(wrk->fy_scale));
  int x_out = 0;
  if (wrk->y_accum == 0) {
    for (; x_out + 4 <= x_out_max; x_out += 4) {
      Store4(MulFix(Load4(frow + x_out), fy, rounder), dst + x_out);
    }
  } else {
    const uint32_t B = WEBP_RESCALER_FRAC(-wrk->y_accum, wrk->y_sub);
    const uint32_t A = static_cast<uint32_t>(WEBP_RESCALER_ONE - B);
    const __m128i mA = _mm_set1_epi32(static_cast<int>(A));
    const __m128i mB = _mm_set1_epi32(static_cast<int>(B));
    for (; x_out + 4 <= x_out_max; x_out += 4) {
      const __m128i f = Load4(frow + x_out);
      const __m128i i = Load4(irow + x_out);
      // A * f + B * i never exceeds 2^32 * max(f, i), so it fits 64 bits.
      const __m128i even = _mm_srli_epi64(
          _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(mA, f), _mm_mul_epu32(mB, i)),
                        rounder),
          32);
      const __m128i odd = _mm_srli_epi64(
          _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(mA, _mm_srli_epi64(f, 32)),
                                      _mm_mul_epu32(mB, _mm_srli_epi64(i, 32))),
                        rounder),
          32);
      // J has to be brought back to 32-bit lanes before MulFix, just as the portable code narrows
      // it to uint32_t.
      const __m128i J = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
      Store4(MulFix(J, fy, rounder), dst + x_out);
    }
  }
  ExportTail(wrk, x_out, x_out_max, WebPRescalerExportRowExpand_C);
}

// Produces the output row and leaves in irow the start of the next one, four samples at a time.
// irow is both read and written, so each group is loaded before its store.
static void RescalerExportRowShrink_SSE2(WebPRescaler* const wrk) {
  uint8_t* const dst = wrk->dst;
  rescaler_t* const irow = wrk->irow;
  const rescaler_t* const frow = wrk->frow;
  const int x_out_max = wrk->dst_width * wrk->num_channels;
  const uint32_t yscale = wrk->fy_scale * static_cast<uint32_t>(-wrk->y_accum);
  const __m128i rounder = _mm_set1_epi64x(WEBP_RESCALER_ROUNDER);
  const __m128i zero = _mm_setzero_si128();
  const __m128i fxy = _mm_set1_epi32(static_cast<int>(wrk->fxy_scale));
  int x_out = 0;
  if (yscale != 0) {
    const __m128i ys = _mm_set1_epi32(static_cast<int>(yscale));
    for (; x_out + 4 <= x_out_max; x_out += 4) {
      const __m128i frac = MulFix(Load4(frow + x_out), ys, rounder);
      const __m128i diff = _mm_sub_epi32(Load4(irow + x_out), frac);
      // The zero rounder gives the rounding down of WEBP_RESCALER_MULT_FIX_FLOOR. The branch for
      // yscale 0 rounds to nearest instead, as the portable member does.
      Store4(MulFix(diff, fxy, zero), dst + x_out);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(irow + x_out), frac);
    }
  } else {
    for (; x_out + 4 <= x_out_max; x_out += 4) {
      Store4(MulFix(Load4(irow + x_out), fxy, rounder), dst + x_out);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(irow + x_out), zero);
    }
  }
  ExportTail(wrk, x_out, x_out_max, WebPRescalerExportRowShrink_C);
}

//------------------------------------------------------------------------------
// Row imports of 4-channel rows: the four channels of a pixel in one vector.

// Low 32 bits of each lane times m.
static inline __m128i MulLo32(__m128i a, __m128i m) {
  // SSE2 lacks a 32-bit low multiply, so it is built from two widening products.
  const __m128i even = _mm_mul_epu32(a, m);
  // m is not shifted, so its even lanes also multiply the odd lanes of a. Callers must therefore
  // pass the same value in every lane.
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), m);
  // Clears the upper half of each even product, where the odd results go.
  const __m128i lo = _mm_set_epi32(0, -1, 0, -1);
  return _mm_or_si128(_mm_and_si128(even, lo), _mm_slli_epi64(odd, 32));
}

static inline __m128i LoadPixel(const uint8_t* p) {
  int word;
  // Copies exactly four bytes, so loading the last pixel of a row doesn't touch memory after it,
  // and src needs no alignment.
  __builtin_memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero),
                            zero);
}

static void RescalerImportRowExpand_SSE2(WebPRescaler* const wrk,
                                         const uint8_t* src) {
  // left * accum + right * (x_add - accum) as one 16-bit madd per channel.
  if (wrk->num_channels != 4 || wrk->src_width < 2 || wrk->x_add >= (1 << 15)) {
    WebPRescalerImportRowExpand_C(wrk, src);
    return;
  }
  const int x_add = wrk->x_add;
  rescaler_t* frow = wrk->frow;
  rescaler_t* const frow_end = frow + 4 * wrk->dst_width;
  const __m128i zero = _mm_setzero_si128();
  int x_in = 0;  // pixel index of `left`; `right` is the next one
  // Starting at x_add gives `left` the full weight, so the first output is the first source pixel
  // times x_add.
  int accum = x_add;
  __m128i pair;  // l0 r0 l1 r1 l2 r2 l3 r3
  {
    // The eight bytes are two neighbouring pixels; interleaving them puts the left and right value
    // of a channel side by side for madd.
    const __m128i px = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), zero);
    pair = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));
  }
  while (true) {
    // The low half weights left and the high half right. With x_add 4, accum 3, left 100 and right
    // 200, madd gives 300 + 200 = 500, equal to the portable formula.
    const __m128i mult = _mm_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(x_add - accum) << 16) |
                         static_cast<uint32_t>(accum)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frow),
                     _mm_madd_epi16(pair, mult));
    frow += 4;
    // Must come before the next load, which could otherwise read past the end of the source row.
    if (frow >= frow_end) break;
    accum -= wrk->x_sub;
    // One step per output is enough only while x_sub is no larger than x_add.
    if (accum < 0) {
      ++x_in;
      accum += x_add;
      const __m128i px = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * x_in)),
          zero);
      pair = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));
    }
  }
}

static void RescalerImportRowShrink_SSE2(WebPRescaler* const wrk,
                                         const uint8_t* src) {
  // A vector holds one 4-channel pixel, so other layouts take the portable path.
  if (wrk->num_channels != 4) {
    WebPRescalerImportRowShrink_C(wrk, src);
    return;
  }
  const __m128i x_sub = _mm_set1_epi32(wrk->x_sub);
  const __m128i fx_scale = _mm_set1_epi32(static_cast<int>(wrk->fx_scale));
  const __m128i rounder = _mm_set1_epi64x(WEBP_RESCALER_ROUNDER);
  rescaler_t* frow = wrk->frow;
  rescaler_t* const frow_end = frow + 4 * wrk->dst_width;
  __m128i sum = _mm_setzero_si128();
  int accum = 0;
  while (frow < frow_end) {
    // Cleared for each output, as in the portable loop, so frac is 0 if no pixel is consumed.
    __m128i base = _mm_setzero_si128();
    accum += wrk->x_add;
    while (accum > 0) {
      accum -= wrk->x_sub;
      base = LoadPixel(src);
      sum = _mm_add_epi32(sum, base);
      src += 4;
    }
    // The loop above leaves accum at 0 or below, so -accum is the non-negative weight of the last
    // pixel that belongs to the next output.
    const __m128i frac = MulLo32(base, _mm_set1_epi32(-accum));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frow),
                     _mm_sub_epi32(MulLo32(sum, x_sub), frac));
    // Dividing the leftover by x_sub through fx_scale brings it back to the scale of plain pixel
    // sums, ready for the next round.
    sum = MulFix(frac, fx_scale, rounder);
    frow += 4;
  }
}

// Replaces the four pointers without checking the CPU; WebPRescalerDspInit does that check before
// the call.
void WebPRescalerDspInitSSE2(void) {
  WebPRescalerImportRowExpand = RescalerImportRowExpand_SSE2;
  WebPRescalerImportRowShrink = RescalerImportRowShrink_SSE2;
  WebPRescalerExportRowExpand = RescalerExportRowExpand_SSE2;
  WebPRescalerExportRowShrink = RescalerExportRowShrink_SSE2;
}

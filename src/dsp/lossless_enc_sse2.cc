// SSE2 members of the VP8LEncDspInit family; each gives the same results as
// its portable member.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "src/dsp/lossless_enc.h"
#include "src/utils/vp8l_format.h"

namespace {

// Unaligned access is required, since callers pass offsets such as in + i - 1.
inline __m128i Load(const uint32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint32_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

void SubtractGreenFromBlueAndRed_SSE2(uint32_t* argb_data, int num_pixels) {
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    const __m128i in = Load(argb_data + i);
    // The 16-bit shift leaves green in lane 0 and alpha in lane 1 of a pixel. The two shuffles
    // then copy lane 0 over lane 1, which puts green under both blue and red.
    const __m128i a = _mm_srli_epi16(in, 8);  // 0 a 0 g
    const __m128i b = _mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i c = _mm_shufflehi_epi16(b, _MM_SHUFFLE(2, 2, 0, 0));  // 0g0g
    // Byte subtraction wraps modulo 256 like the portable masks. Alpha and green have 0 subtracted
    // and stay as they are.
    Store(argb_data + i, _mm_sub_epi8(in, c));
  }
  if (i != num_pixels) VP8LSubtractGreenFromBlueAndRed_C(argb_data + i, num_pixels - i);
}

// (int8)m * (int8)c >> 5 is mulhi((c << 8), (m << 3)) on 16-bit lanes.
inline uint16_t Cst5b(uint8_t m) {
  // (c * 256) * (m * 8) is c * m * 2^11, and mulhi drops 16 bits, leaving c * m >> 5. For m = 16
  // and c = -56 that is -14336 * 128 >> 16 = -28. The scaled multiplier lies in -1024..1016, so it
  // fits a signed lane.
  return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(m)) * 8);
}

// Forward cross-colour of four pixels. 16-bit lanes of a pixel: lane 0 is
// g << 8 | b, lane 1 is a << 8 | r.
inline __m128i TransformColor4(const VP8LMultipliers* m, __m128i in) {
  // The red multiplier goes to lane 1 and the blue one to lane 0, so each delta lands in the lane
  // of the component it changes.
  const __m128i mults_rb = _mm_set1_epi32(static_cast<int>(
      (static_cast<uint32_t>(Cst5b(m->green_to_red_)) << 16) | Cst5b(m->green_to_blue_)));
  // Lane 0 is 0 here, which discards the product with blue.
  const __m128i mults_b2 =
      _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(Cst5b(m->red_to_blue_)) << 16));
  const __m128i mask_ag = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
  const __m128i mask_rb = _mm_set1_epi32(0x00ff00ff);
  // Clearing the low bytes matters: mulhi needs exactly g << 8, and leftover blue bits could
  // change the rounded delta.
  const __m128i a = _mm_and_si128(in, mask_ag);
  const __m128i b = _mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i g = _mm_shufflehi_epi16(b, _MM_SHUFFLE(2, 2, 0, 0));  // g << 8 twice
  const __m128i c = _mm_mulhi_epi16(g, mults_rb);     // g2r delta, g2b delta
  const __m128i d = _mm_slli_epi16(in, 8);             // r << 8, b << 8
  const __m128i e = _mm_mulhi_epi16(d, mults_b2);      // r2b delta in lane 1
  const __m128i f = _mm_srli_epi32(e, 16);             // moved to lane 0
  // Deltas are 16 bits wide, but subtraction modulo 256 needs their low bytes alone. The mask
  // removes the high bytes, which would otherwise alter green and alpha.
  const __m128i h = _mm_and_si128(_mm_add_epi8(c, f), mask_rb);
  return _mm_sub_epi8(in, h);
}

void TransformColor_SSE2(const VP8LMultipliers* m, uint32_t* data, int num_pixels) {
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) Store(data + i, TransformColor4(m, Load(data + i)));
  if (i != num_pixels) VP8LTransformColor_C(m, data + i, num_pixels - i);
}

void CollectColorRedTransforms_SSE2(const uint32_t* argb, int stride, int tile_width,
                                    int tile_height, int green_to_red, uint32_t histo[]) {
  // The blue multipliers are 0 because the red result does not depend on them.
  const VP8LMultipliers m = {static_cast<uint8_t>(green_to_red), 0, 0};
  alignas(16) uint32_t out[4];
  while (tile_height-- > 0) {
    int x = 0;
    for (; x + 4 <= tile_width; x += 4) {
      // The aligned store relies on the alignas(16) of out.
      _mm_store_si128(reinterpret_cast<__m128i*>(out), TransformColor4(&m, Load(argb + x)));
      ++histo[(out[0] >> 16) & 0xff];
      ++histo[(out[1] >> 16) & 0xff];
      ++histo[(out[2] >> 16) & 0xff];
      ++histo[(out[3] >> 16) & 0xff];
    }
    if (x != tile_width) {
      // Finishes this row with a height of 1, so the stride passed has no effect on what is read.
      VP8LCollectColorRedTransforms_C(argb + x, stride, tile_width - x, 1, green_to_red, histo);
    }
    argb += stride;
  }
}

void CollectColorBlueTransforms_SSE2(const uint32_t* argb, int stride, int tile_width,
                                     int tile_height, int green_to_blue, int red_to_blue,
                                     uint32_t histo[]) {
  // Red is left unchanged here, which does not affect blue, as its delta uses the source red in
  // either case.
  const VP8LMultipliers m = {0, static_cast<uint8_t>(green_to_blue),
                             static_cast<uint8_t>(red_to_blue)};
  alignas(16) uint32_t out[4];
  while (tile_height-- > 0) {
    int x = 0;
    for (; x + 4 <= tile_width; x += 4) {
      _mm_store_si128(reinterpret_cast<__m128i*>(out), TransformColor4(&m, Load(argb + x)));
      ++histo[out[0] & 0xff];
      ++histo[out[1] & 0xff];
      ++histo[out[2] & 0xff];
      ++histo[out[3] & 0xff];
    }
    if (x != tile_width) {
      VP8LCollectColorBlueTransforms_C(argb + x, stride, tile_width - x, 1, green_to_blue,
                                       red_to_blue, histo);
    }
    argb += stride;
  }
}

void BundleColorMap_SSE2(const uint8_t* row, int width, int xbits, uint32_t* dst) {
  // Packing several indices to a word is left to the portable member; the vector loop handles one
  // index per word.
  if (xbits != 0) {
    VP8LBundleColorMap_C(row, width, xbits, dst);
    return;
  }
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    // With zero as the first operand, the index becomes the high byte of its 16-bit lane. Widening
    // with zero again leaves index << 8 in 32 bits, the position of green.
    const __m128i g_lo = _mm_unpacklo_epi8(zero, in);  // index << 8 in 16 bits
    const __m128i g_hi = _mm_unpackhi_epi8(zero, in);
    Store(dst + x + 0, _mm_or_si128(_mm_unpacklo_epi16(g_lo, zero), alpha));
    Store(dst + x + 4, _mm_or_si128(_mm_unpackhi_epi16(g_lo, zero), alpha));
    Store(dst + x + 8, _mm_or_si128(_mm_unpacklo_epi16(g_hi, zero), alpha));
    Store(dst + x + 12, _mm_or_si128(_mm_unpackhi_epi16(g_hi, zero), alpha));
  }
  if (x != width) VP8LBundleColorMap_C(row + x, width - x, 0, dst + x);
}

// Floor average per byte.
inline __m128i Average2(__m128i a, __m128i b) {
  // _mm_avg_epu8 rounds up, so 1 is taken off when the low bits differ. For 3 and 4 it gives 4,
  // and 4 - 1 = 3.
  const __m128i one = _mm_set1_epi8(1);
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), one);
  return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

// Per byte clamp(a + b - c) to 0..255.
inline __m128i ClampedAddSubtractFull(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  // The lanes hold -255..510, which fits 16 bits. The unsigned pack does the clamping: 200 + 100 -
  // 20 = 280 becomes 255, and 10 + 20 - 50 = -20 becomes 0.
  const __m128i lo = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                                   _mm_unpacklo_epi8(c, zero));
  const __m128i hi = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                                   _mm_unpackhi_epi8(c, zero));
  return _mm_packus_epi16(lo, hi);
}

// Per byte clamp(a + (a - c) / 2) with a = Average2(l, t), halving toward 0.
inline __m128i ClampedAddSubtractHalf(__m128i l, __m128i t, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ave = Average2(l, t);
  auto half = [&](__m128i a16, __m128i c16) {
    const __m128i d = _mm_sub_epi16(a16, c16);
    // An arithmetic shift alone rounds down. Subtracting the sign mask adds 1 to negative values
    // first, so -5 becomes -4 >> 1 = -2 rather than -3.
    const __m128i d_trunc = _mm_srai_epi16(_mm_sub_epi16(d, _mm_srai_epi16(d, 15)), 1);
    return _mm_add_epi16(a16, d_trunc);
  };
  const __m128i lo = half(_mm_unpacklo_epi8(ave, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i hi = half(_mm_unpackhi_epi8(ave, zero), _mm_unpackhi_epi8(c, zero));
  return _mm_packus_epi16(lo, hi);
}

// L when sum |L - TL| > sum |T - TL| over the four components, else T
// (the portable Select).
inline __m128i Select(__m128i t, __m128i l, __m128i tl) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  // One of the two saturating differences is 0 in each byte, so their OR is the absolute
  // difference.
  auto abs_diff = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
  const __m128i s1 = abs_diff(l, tl);
  const __m128i s2 = abs_diff(t, tl);
  // Subtracting the two distances per component first means one sum per pixel and a comparison
  // with 0 are enough.
  const __m128i d_lo = _mm_sub_epi16(_mm_unpacklo_epi8(s1, zero), _mm_unpacklo_epi8(s2, zero));
  const __m128i d_hi = _mm_sub_epi16(_mm_unpackhi_epi8(s1, zero), _mm_unpackhi_epi8(s2, zero));
  const __m128i m_lo = _mm_madd_epi16(d_lo, ones);  // half sums, two per pixel
  const __m128i m_hi = _mm_madd_epi16(d_hi, ones);
  // Swapping the two halves of a pixel and adding puts its full sum in both of its 32-bit lanes.
  const __m128i p_lo = _mm_add_epi32(m_lo, _mm_shuffle_epi32(m_lo, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i p_hi = _mm_add_epi32(m_hi, _mm_shuffle_epi32(m_hi, _MM_SHUFFLE(2, 3, 0, 1)));
  // Takes one of the two equal lanes from each pixel, keeping pixel order.
  const __m128i sums = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(p_lo), _mm_castsi128_ps(p_hi),
                                                       _MM_SHUFFLE(2, 0, 2, 0)));
  // The comparison is strict, so a tie selects the top pixel.
  const __m128i use_left = _mm_cmpgt_epi32(sums, zero);
  return _mm_or_si128(_mm_and_si128(use_left, l), _mm_andnot_si128(use_left, t));
}

// Four residuals can be computed together because the left neighbours are source pixels, not
// results. in and out must not overlap, since a stored group would change the left neighbour of
// the next one. kMode is a compile-time constant, so the chain of tests costs nothing per pixel in
// an optimised build.
template <int kMode>
void PredictorSub_SSE2(const uint32_t* in, const uint32_t* upper, int num_pixels, uint32_t* out) {
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    const __m128i src = Load(in + i);
    __m128i pred;
    if (kMode == 0) {
      pred = _mm_set1_epi32(static_cast<int>(ARGB_BLACK));
    } else if (kMode == 1) {
      pred = Load(in + i - 1);
    } else if (kMode == 2) {
      pred = Load(upper + i);
    } else if (kMode == 3) {
      // The top-right modes read one word beyond the group, up to upper[num_pixels] for the last
      // pixel.
      pred = Load(upper + i + 1);
    } else if (kMode == 4) {
      pred = Load(upper + i - 1);
    } else if (kMode == 5) {
      // The nesting has to match the portable mode, since floor averages do not associate. With
      // left 0, top-right 8 and top 4 this order gives 4, while averaging the two upper pixels
      // first would give 3.
      pred = Average2(Average2(Load(in + i - 1), Load(upper + i + 1)), Load(upper + i));
    } else if (kMode == 6) {
      pred = Average2(Load(in + i - 1), Load(upper + i - 1));
    } else if (kMode == 7) {
      pred = Average2(Load(in + i - 1), Load(upper + i));
    } else if (kMode == 8) {
      pred = Average2(Load(upper + i - 1), Load(upper + i));
    } else if (kMode == 9) {
      pred = Average2(Load(upper + i), Load(upper + i + 1));
    } else if (kMode == 10) {
      pred = Average2(Average2(Load(in + i - 1), Load(upper + i - 1)),
                      Average2(Load(upper + i), Load(upper + i + 1)));
    } else if (kMode == 11) {
      pred = Select(Load(upper + i), Load(in + i - 1), Load(upper + i - 1));
    } else if (kMode == 12) {
      pred = ClampedAddSubtractFull(Load(in + i - 1), Load(upper + i), Load(upper + i - 1));
    } else {  // 13
      pred = ClampedAddSubtractHalf(Load(in + i - 1), Load(upper + i), Load(upper + i - 1));
    }
    Store(out + i, _mm_sub_epi8(src, pred));
  }
  if (i != num_pixels) {
    // Modes 0 and 1 may be called with a null upper. The test avoids adding an offset to a null
    // pointer.
    VP8LPredictorsSub_C[kMode](in + i, (upper == nullptr) ? nullptr : upper + i, num_pixels - i,
                               out + i);
  }
}

void AddVector_SSE2(const uint32_t* a, const uint32_t* b, uint32_t* out, int size) {
  int i = 0;
  // The 32-bit lanes wrap like the unsigned scalar sums of the tail.
  for (; i + 4 <= size; i += 4) Store(out + i, _mm_add_epi32(Load(a + i), Load(b + i)));
  for (; i < size; ++i) out[i] = a[i] + b[i];
}

void AddVectorEq_SSE2(const uint32_t* a, uint32_t* out, int size) {
  int i = 0;
  for (; i + 4 <= size; i += 4) Store(out + i, _mm_add_epi32(Load(a + i), Load(out + i)));
  for (; i < size; ++i) out[i] += a[i];
}

int VectorMismatch_SSE2(const uint32_t* array1, const uint32_t* array2, int length) {
  int match_len = 0;
  while (match_len + 4 <= length) {
    const __m128i eq = _mm_cmpeq_epi32(Load(array1 + match_len), Load(array2 + match_len));
    const int mask = _mm_movemask_epi8(eq);
    // The mask has four bits per word, so the lowest clear bit divided by 4 is the first differing
    // word. If words 0 and 1 match and word 2 differs in its lowest byte, bit 8 is the lowest
    // clear one and 8 >> 2 = 2.
    if (mask != 0xffff) return match_len + (__builtin_ctz(~mask & 0xffff) >> 2);
    match_len += 4;
  }
  while (match_len < length && array1[match_len] == array2[match_len]) ++match_len;
  return match_len;
}

// Same terms in the same order as the portable member; the vector part only
// skips the bins where both counts are zero.
float CombinedShannonEntropy_SSE2(const uint32_t X[256], const uint32_t Y[256]) {
  double retval = 0.;
  uint32_t sumX = 0, sumXY = 0;
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 256; i += 4) {
    const __m128i x = Load(X + i);
    const __m128i y = Load(Y + i);
    // The OR is zero exactly when both counts are. A sum could wrap to zero and hide a bin.
    const int both_zero = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(x, y), zero));
    if (both_zero == 0xffff) continue;
    for (int j = i; j < i + 4; ++j) {
      const uint32_t xv = X[j];
      if (xv != 0) {
        const uint32_t xy = xv + Y[j];
        sumX += xv;
        retval -= VP8LFastSLog2(xv);
        sumXY += xy;
        retval -= VP8LFastSLog2(xy);
      } else if (Y[j] != 0) {
        sumXY += Y[j];
        retval -= VP8LFastSLog2(Y[j]);
      }
    }
  }
  retval += VP8LFastSLog2(sumX) + VP8LFastSLog2(sumXY);
  return static_cast<float>(retval);
}

// kBitPositions.pos[m] lists the positions of the count[m] set bits of the
// byte m.
struct BitPositions {
  // A row is 16 bytes, so the alignment of the array holds for each row and permits the aligned
  // load in WalkRuns. For m = 0x12 the row starts with 1, 4 and the count is 2; unused places stay
  // 0.
  alignas(16) uint16_t pos[256][8];
  uint8_t count[256];
  constexpr BitPositions() : pos(), count() {
    for (int m = 0; m < 256; ++m) {
      int n = 0;
      for (int j = 0; j < 8; ++j) {
        if (m & (1 << j)) pos[m][n++] = static_cast<uint16_t>(j);
      }
      count[m] = static_cast<uint8_t>(n);
    }
  }
};
constexpr BitPositions kBitPositions;

// Bounds the stack array in WalkRuns. Positions are stored there in 16 bits, so this value has to
// stay below 65536.
constexpr int kMaxPopulation = NUM_LITERAL_CODES + NUM_LENGTH_CODES + (1 << MAX_CACHE_BITS);

// Bit entropy and run statistics of the words Word(i), i < length (at most
// kMaxPopulation), with the results of the portable members. The starts of
// the runs of equal values are found with vector compares, 16 words at a
// time (Load4(i) holds words i to i + 3), and listed through a table; the
// runs are then accounted without branches, in order.
template <typename Word, typename Load4>
void WalkRuns(Word word, Load4 load4, int length, VP8LBitEntropy* bit_entropy,
              VP8LStreaks* stats) {
  // The slack leaves room for the end mark and for the eight entries that list stores regardless
  // of how many are valid.
  alignas(16) uint16_t starts[kMaxPopulation + 16];
  int num_runs = 0;
  starts[num_runs++] = 0;
  // Words at - 1 .. at + 2 from the vectors of words at - 4 .. at - 1 and
  // at .. at + 3; one 16-bit lane per word in the result.
  __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(word(0))), 12);
  // Carries state in `before`, so calls must start at 1 and advance by 4. The initial `before` has
  // word 0 in its top lane, which gives word 1 its predecessor.
  auto equal4 = [&](int at) {
    const __m128i cur = load4(at);
    // Moves cur up by one word and fills the gap with the last word of the previous vector.
    const __m128i prev = _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(before, 12));
    before = cur;
    const __m128i eq = _mm_cmpeq_epi32(cur, prev);
    return _mm_packs_epi32(eq, eq);
  };
  auto list = [&](int base, uint32_t bits) {  // 8 bits
    // Adds base to the listed positions: bits 0x05 with base 17 store 17 and 19. Entries after the
    // valid ones are overwritten by the next call or lie beyond the final count.
    const __m128i pos = _mm_load_si128(reinterpret_cast<const __m128i*>(kBitPositions.pos[bits]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(starts + num_runs),
                     _mm_add_epi16(pos, _mm_set1_epi16(static_cast<int16_t>(base))));
    num_runs += kBitPositions.count[bits];
  };
  int i = 1;
  for (; i + 16 <= length; i += 16) {
    // The four calls are separate declarators and therefore run left to right, as the state in
    // equal4 requires.
    const __m128i e0 = equal4(i), e1 = equal4(i + 4), e2 = equal4(i + 8), e3 = equal4(i + 12);
    const __m128i eq = _mm_packs_epi16(_mm_unpacklo_epi64(e0, e1), _mm_unpacklo_epi64(e2, e3));
    // After the inversion a set bit marks a word that differs from the one before it, which is
    // where a run begins.
    const uint32_t changes = ~static_cast<uint32_t>(_mm_movemask_epi8(eq)) & 0xffffu;
    list(i, changes & 0xff);
    list(i + 8, changes >> 8);
  }
  for (; i < length; ++i) {
    // The candidate is written unconditionally and kept only if the count advances, which avoids a
    // branch on the data.
    starts[num_runs] = static_cast<uint16_t>(i);
    num_runs += (word(i) != word(i - 1));
  }
  // This end mark lets the length of the last run be computed as starts[k + 1] - starts[k], like
  // the others.
  starts[num_runs] = static_cast<uint16_t>(length);

  // Runs four at a time: the integer statistics in vector lanes (they add
  // up in any order), the entropy terms added one by one in run order.
  const __m128i zero = _mm_setzero_si128();
  // SSE2 compares 32-bit lanes as signed. Flipping the top bit maps unsigned order onto signed
  // order, and bias itself stands for 0, the starting maximum.
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));  // unsigned compares
  __m128i sum4 = zero, nonzeros4 = zero, max4 = bias;
  __m128i long_runs4[2] = {zero, zero}, long_words4[2] = {zero, zero};
  double terms = 0.;
  int k = 0;
  for (; k + 4 <= num_runs; k += 4) {
    const __m128i start = _mm_unpacklo_epi16(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(starts + k)), zero);
    // The same list read one entry later gives the ends of the four runs.
    const __m128i next = _mm_unpacklo_epi16(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(starts + k + 1)), zero);
    const __m128i streak = _mm_sub_epi32(next, start);
    const uint32_t v0 = word(starts[k]), v1 = word(starts[k + 1]);
    const uint32_t v2 = word(starts[k + 2]), v3 = word(starts[k + 3]);
    const __m128i v = _mm_set_epi32(static_cast<int>(v3), static_cast<int>(v2),
                                    static_cast<int>(v1), static_cast<int>(v0));
    // The product is formed in single precision and widened afterwards, as in the portable helper,
    // where a float times an int is a float. Multiplying in double would change the low bits of
    // the entropy.
    const __m128 products =
        _mm_mul_ps(_mm_set_ps(VP8LFastSLog2(v3), VP8LFastSLog2(v2), VP8LFastSLog2(v1),
                              VP8LFastSLog2(v0)),
                   _mm_cvtepi32_ps(streak));
    // lo holds runs k and k + 1, hi holds k + 2 and k + 3. Double additions do not associate, so
    // the lanes cannot be summed in pairs.
    const __m128d lo = _mm_cvtps_pd(products);
    const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(products, products));
    terms += _mm_cvtsd_f64(lo);
    terms += _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
    terms += _mm_cvtsd_f64(hi);
    terms += _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
    // v * streak on 32-bit lanes, wrapping like the portable sum.
    const __m128i even = _mm_mul_epu32(v, streak);
    // SSE2 has no 32-bit low multiply. _mm_mul_epu32 multiplies lanes 0 and 2, so lanes 1 and 3
    // are shifted down for a second product, and the low halves are then interleaved back into run
    // order.
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(streak, 32));
    sum4 = _mm_add_epi32(sum4, _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))));
    const __m128i is_zero = _mm_cmpeq_epi32(v, zero);
    nonzeros4 = _mm_add_epi32(nonzeros4, _mm_andnot_si128(is_zero, streak));
    const __m128i biased = _mm_xor_si128(v, bias);
    // Keeps the larger value per lane through masks, as SSE2 has no 32-bit maximum.
    const __m128i larger = _mm_cmpgt_epi32(biased, max4);
    max4 = _mm_or_si128(_mm_and_si128(larger, biased), _mm_andnot_si128(larger, max4));
    const __m128i is_long = _mm_cmpgt_epi32(streak, _mm_set1_epi32(3));
    const __m128i long_zero = _mm_and_si128(is_long, is_zero);
    const __m128i long_nonzero = _mm_andnot_si128(is_zero, is_long);
    // A true comparison is -1 in its lane, so subtracting the mask counts one run.
    long_runs4[0] = _mm_sub_epi32(long_runs4[0], long_zero);
    long_runs4[1] = _mm_sub_epi32(long_runs4[1], long_nonzero);
    long_words4[0] = _mm_add_epi32(long_words4[0], _mm_and_si128(long_zero, streak));
    long_words4[1] = _mm_add_epi32(long_words4[1], _mm_and_si128(long_nonzero, streak));
  }
  alignas(16) uint32_t lanes[4];
  auto lane_sum = [&](__m128i x) {
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), x);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
  };
  uint32_t sum = lane_sum(sum4);
  int nonzeros = static_cast<int>(lane_sum(nonzeros4));
  int long_runs[2] = {static_cast<int>(lane_sum(long_runs4[0])),
                      static_cast<int>(lane_sum(long_runs4[1]))};
  int long_words[2] = {static_cast<int>(lane_sum(long_words4[0])),
                       static_cast<int>(lane_sum(long_words4[1]))};
  // Removes the bias to get back the unsigned maxima; lanes that saw no run give 0.
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(max4, bias));
  uint32_t max_val = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  // Handles the up to three runs left over, continuing the same totals and the same order of
  // terms.
  for (; k < num_runs; ++k) {
    const int start = starts[k];
    const int streak = starts[k + 1] - start;
    const uint32_t v = word(start);
    const int nz = (v != 0);
    sum += v * static_cast<uint32_t>(streak);
    // -nz is all ones for a non-zero value and 0 otherwise, so zero runs add nothing.
    nonzeros += streak & -nz;
    terms += VP8LFastSLog2(v) * streak;  // 0 for a zero run
    max_val = (max_val < v) ? v : max_val;
    long_runs[nz] += (streak > 3);
    long_words[nz] += (streak > 3) ? streak : 0;
  }
  // Two zero runs never follow each other: the last non-zero run is the
  // last run or the one before it.
  uint32_t nonzero_code = VP8L_NON_TRIVIAL_SYM;
  // Gives the start of that run, like the portable helper. A population of zeros is one zero run,
  // so the initial value stays.
  for (int last = num_runs - 1; last >= 0 && last >= num_runs - 2; --last) {
    if (word(starts[last]) != 0) {
      nonzero_code = starts[last];
      break;
    }
  }
  int counts[2] = {long_runs[0], long_runs[1]};
  // Words in short runs are what remains after the long ones. With length 20, 12 non-zero words of
  // which 9 are in long runs, and 5 zero words in a long run, the result is {{3, 5}, {3, 9}}.
  int streaks[2][2] = {{length - nonzeros - long_words[0], long_words[0]},
                       {nonzeros - long_words[1], long_words[1]}};
  // The portable running difference 0 - t1 - t2 ... is this sum negated,
  // rounding step by rounding step.
  double entropy = 0.;
  entropy -= terms;
  entropy += VP8LFastSLog2(sum);
  // Both output structs are fully overwritten from here on, so callers need not clear them.
  bit_entropy->entropy = entropy;
  bit_entropy->sum = sum;
  bit_entropy->nonzeros = nonzeros;
  bit_entropy->max_val = max_val;
  bit_entropy->nonzero_code = nonzero_code;
  memcpy(stats->counts, counts, sizeof(counts));
  memcpy(stats->streaks, streaks, sizeof(streaks));
}

void GetEntropyUnrefined_SSE2(const uint32_t X[], int length, VP8LBitEntropy* bit_entropy,
                              VP8LStreaks* stats) {
  // Longer populations would overrun the run list in WalkRuns. Lengths that pass must be at least
  // 1, since word 0 is read unconditionally.
  if (length > kMaxPopulation) {
    VP8LGetEntropyUnrefined_C(X, length, bit_entropy, stats);
    return;
  }
  WalkRuns([X](int i) { return X[i]; }, [X](int i) { return Load(X + i); }, length,
           bit_entropy, stats);
}

void GetCombinedEntropyUnrefined_SSE2(const uint32_t X[], const uint32_t Y[], int length,
                                      VP8LBitEntropy* bit_entropy, VP8LStreaks* stats) {
  if (length > kMaxPopulation) {
    VP8LGetCombinedEntropyUnrefined_C(X, Y, length, bit_entropy, stats);
    return;
  }
  // The scalar and vector sums wrap alike, so the runs found by the vector compares agree with the
  // values read at their starts.
  WalkRuns([X, Y](int i) { return X[i] + Y[i]; },
           [X, Y](int i) { return _mm_add_epi32(Load(X + i), Load(Y + i)); }, length,
           bit_entropy, stats);
}

}  // namespace

// Must run after the portable members are installed. The slow logarithms and the extra-cost
// kernels are not set here and keep their current pointers, which the entropy functions above use
// for counts of 256 and more.
void VP8LEncDspInitSSE2(void) {
  VP8LSubtractGreenFromBlueAndRed = SubtractGreenFromBlueAndRed_SSE2;
  VP8LTransformColor = TransformColor_SSE2;
  VP8LCollectColorBlueTransforms = CollectColorBlueTransforms_SSE2;
  VP8LCollectColorRedTransforms = CollectColorRedTransforms_SSE2;
  VP8LBundleColorMap = BundleColorMap_SSE2;
  VP8LPredictorsSub[0] = PredictorSub_SSE2<0>;
  VP8LPredictorsSub[1] = PredictorSub_SSE2<1>;
  VP8LPredictorsSub[2] = PredictorSub_SSE2<2>;
  VP8LPredictorsSub[3] = PredictorSub_SSE2<3>;
  VP8LPredictorsSub[4] = PredictorSub_SSE2<4>;
  VP8LPredictorsSub[5] = PredictorSub_SSE2<5>;
  VP8LPredictorsSub[6] = PredictorSub_SSE2<6>;
  VP8LPredictorsSub[7] = PredictorSub_SSE2<7>;
  VP8LPredictorsSub[8] = PredictorSub_SSE2<8>;
  VP8LPredictorsSub[9] = PredictorSub_SSE2<9>;
  VP8LPredictorsSub[10] = PredictorSub_SSE2<10>;
  VP8LPredictorsSub[11] = PredictorSub_SSE2<11>;
  VP8LPredictorsSub[12] = PredictorSub_SSE2<12>;
  VP8LPredictorsSub[13] = PredictorSub_SSE2<13>;
  // Modes 14 and 15 share the mode 0 kernel, as in the portable table.
  VP8LPredictorsSub[14] = PredictorSub_SSE2<0>;
  VP8LPredictorsSub[15] = PredictorSub_SSE2<0>;
  VP8LAddVector = AddVector_SSE2;
  VP8LAddVectorEq = AddVectorEq_SSE2;
  VP8LVectorMismatch = VectorMismatch_SSE2;
  VP8LCombinedShannonEntropy = CombinedShannonEntropy_SSE2;
  VP8LGetEntropyUnrefined = GetEntropyUnrefined_SSE2;
  VP8LGetCombinedEntropyUnrefined = GetCombinedEntropyUnrefined_SSE2;
}

// Pieces shared by the SSE2 and SSE4.1 members of the lossy-encoder
// kernels. Everything here has internal linkage, so each file compiles its
// own copy with its own instruction set.
#ifndef VOR_DSP_ENC_SSE2_COMMON_H_
#define VOR_DSP_ENC_SSE2_COMMON_H_

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "src/dsp/enc.h"

namespace {

inline __m128i VP8AbsSSE2(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i VP8Load4(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Transposes two 4x4 int16 matrices at once, one in the low and one in the
// high halves of the four registers.
inline void VP8Transpose2x4x4(__m128i* v) {
  const __m128i t0 = _mm_unpacklo_epi16(v[0], v[1]);
  const __m128i t1 = _mm_unpacklo_epi16(v[2], v[3]);
  const __m128i t2 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i t3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t1);
  const __m128i u1 = _mm_unpackhi_epi32(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi32(t2, t3);
  const __m128i u3 = _mm_unpackhi_epi32(t2, t3);
  v[0] = _mm_unpacklo_epi64(u0, u2);
  v[1] = _mm_unpackhi_epi64(u0, u2);
  v[2] = _mm_unpacklo_epi64(u1, u3);
  v[3] = _mm_unpackhi_epi64(u1, u3);
}

// The 4-point Hadamard transform of the lanes of four registers, in place.
inline void VP8Hadamard4(__m128i* v) {
  const __m128i a0 = _mm_add_epi16(v[0], v[2]);
  const __m128i a1 = _mm_add_epi16(v[1], v[3]);
  const __m128i a2 = _mm_sub_epi16(v[1], v[3]);
  const __m128i a3 = _mm_sub_epi16(v[0], v[2]);
  v[0] = _mm_add_epi16(a0, a1);
  v[1] = _mm_add_epi16(a3, a2);
  v[2] = _mm_sub_epi16(a3, a2);
  v[3] = _mm_sub_epi16(a0, a1);
}

// |T(b)| - |T(a)| weighted, T the 4x4 Hadamard transform: both blocks go
// through the same registers (a in the low lanes, b in the high ones). The
// transform is exact, so its two passes may run in either order.
template <__m128i (*Abs)(__m128i)>
int VP8Disto4x4Simd(const uint8_t* a, const uint8_t* b, const uint16_t* w) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[4];
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(VP8Load4(a + i * VP8_BPS), VP8Load4(b + i * VP8_BPS)), zero);
  }
  VP8Hadamard4(r);  // vertical pass
  // Transpose both 4x4 halves: r[k] = column k (lanes: vertical frequency).
  VP8Transpose2x4x4(r);
  VP8Hadamard4(r);  // horizontal pass: r[h] holds horizontal frequency h
  // Weights transposed the same way: wt[h] lane v = w[4 v + h] (both halves).
  __m128i wt[4];
  for (int v = 0; v < 4; ++v) {
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4 * v));
    wt[v] = _mm_unpacklo_epi64(row, row);
  }
  VP8Transpose2x4x4(wt);
  __m128i sum = _mm_setzero_si128();
  for (int h = 0; h < 4; ++h) sum = _mm_add_epi32(sum, _mm_madd_epi16(Abs(r[h]), wt[h]));
  // Lanes 0, 1 belong to a, lanes 2, 3 to b.
  const __m128i diff = _mm_sub_epi32(_mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 3, 2)), sum);
  const __m128i pair = _mm_add_epi32(diff, _mm_shuffle_epi32(diff, _MM_SHUFFLE(1, 1, 1, 1)));
  return abs(_mm_cvtsi128_si32(pair)) >> 5;
}

template <__m128i (*Abs)(__m128i)>
int VP8Disto16x16Simd(const uint8_t* a, const uint8_t* b, const uint16_t* w) {
  int D = 0;
  for (int y = 0; y < 16 * VP8_BPS; y += 4 * VP8_BPS) {
    for (int x = 0; x < 16; x += 4) D += VP8Disto4x4Simd<Abs>(a + x + y, b + x + y, w);
  }
  return D;
}

// Histogram of bins 0..31 (16-bit lanes). Most coefficients land in bin 0:
// those are counted in a register; the others go to four interleaved
// partial counts, so that increments of one bin do not wait for each other.
struct VP8BinCounter {
  __m128i zeros = _mm_setzero_si128();
  int partial[4][MAX_COEFF_THRESH + 1] = {};

  void Add(__m128i b0, __m128i b1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i z0 = _mm_cmpeq_epi16(b0, zero), z1 = _mm_cmpeq_epi16(b1, zero);
    zeros = _mm_sub_epi16(_mm_sub_epi16(zeros, z0), z1);
    const int in_zero = _mm_movemask_epi8(_mm_packs_epi16(z0, z1));
    alignas(16) uint8_t bins[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bins), _mm_packs_epi16(b0, b1));
    for (unsigned rest = ~static_cast<unsigned>(in_zero) & 0xffffu; rest != 0; rest &= rest - 1) {
      const int k = __builtin_ctz(rest);
      ++partial[k & 3][bins[k]];
    }
  }

  void Sum(int distribution[MAX_COEFF_THRESH + 1]) const {
    for (int i = 0; i <= MAX_COEFF_THRESH; ++i) {
      distribution[i] = partial[0][i] + partial[1][i] + partial[2][i] + partial[3][i];
    }
    const __m128i pairs = _mm_madd_epi16(zeros, _mm_set1_epi16(1));
    alignas(16) int32_t z[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(z), pairs);
    distribution[0] += z[0] + z[1] + z[2] + z[3];
  }
};

template <__m128i (*Abs)(__m128i)>
void VP8CollectHistogramSimd(VP8FTransformFunc transform, const uint8_t* ref, const uint8_t* pred,
                             int start_block, int end_block, VP8Histogram* const histo) {
  const __m128i max_coeff = _mm_set1_epi16(MAX_COEFF_THRESH);
  VP8BinCounter counter;
  for (int j = start_block; j < end_block; ++j) {
    int16_t out[16];
    transform(ref + VP8Scan[j], pred + VP8Scan[j], out);
    __m128i bins[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 8 * h));
      bins[h] = _mm_min_epi16(_mm_srli_epi16(Abs(c), 3), max_coeff);
    }
    counter.Add(bins[0], bins[1]);
  }
  int distribution[MAX_COEFF_THRESH + 1];
  counter.Sum(distribution);
  VP8SetHistogramData(distribution, histo);
}

// Quantises 16 coefficients in natural order: `in` becomes the dequantised
// values and lev[0..1] the signed levels (natural order). Returns whether
// any level is non-zero.
inline int VP8QuantizeNatural(int16_t in[16], __m128i lev[2], const VP8Matrix* const mtx) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i sign_bit = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i max_level = _mm_set1_epi16(MAX_LEVEL);
  int any = 0;
  for (int k = 0; k < 2; ++k) {
    const int h = 8 * k;
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + h));
    const __m128i sign = _mm_srai_epi16(c, 15);
    // |c| as an unsigned 16-bit value (32768 for -32768).
    const __m128i abs_c = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
    const __m128i sharpen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtx->sharpen_ + h));
    const __m128i coeff = _mm_add_epi16(abs_c, sharpen);
    const __m128i iq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtx->iq_ + h));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtx->q_ + h));
    const __m128i plo = _mm_mullo_epi16(coeff, iq);
    const __m128i phi = _mm_mulhi_epu16(coeff, iq);
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtx->bias_ + h));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtx->bias_ + h + 4));
    const __m128i p0 = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(plo, phi), b0), QFIX);
    const __m128i p1 = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(plo, phi), b1), QFIX);
    __m128i level = _mm_min_epi16(_mm_packs_epi32(p0, p1), max_level);
    // Only magnitudes above the zero threshold are coded (unsigned compare).
    const __m128i z0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtx->zthresh_ + h));
    const __m128i z1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtx->zthresh_ + h + 4));
    const __m128i keep = _mm_cmpgt_epi16(_mm_xor_si128(coeff, sign_bit),
                                         _mm_xor_si128(_mm_packs_epi32(z0, z1), sign_bit));
    level = _mm_and_si128(level, keep);
    level = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(in + h), _mm_mullo_epi16(level, q));
    lev[k] = level;
    any |= _mm_movemask_epi8(_mm_cmpeq_epi16(level, zero)) ^ 0xffff;
  }
  return any != 0;
}

// Two adjacent blocks through a one-block quantiser; flags in bits 0 and 1.
template <int (*Quantize)(int16_t*, int16_t*, const VP8Matrix*)>
int VP8Quantize2Simd(int16_t in[32], int16_t out[32], const VP8Matrix* const mtx) {
  return Quantize(in, out, mtx) | (Quantize(in + 16, out + 16, mtx) << 1);
}

}  // namespace

#endif  // VOR_DSP_ENC_SSE2_COMMON_H_

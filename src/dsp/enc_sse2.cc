// SSE2 members of the lossy-encoder kernels; each gives the bytes of its
// portable member (checked by the identity tests).
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "src/dsp/enc.h"
#include "src/dsp/enc_sse2_common.h"
#include "src/utils/vp8_tables.h"

#define BPS VP8_BPS

namespace {

inline __m128i Load4(const uint8_t* p) { return VP8Load4(p); }

inline void Store4(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

inline uint32_t Get4(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Transposes the 4x4 int16 matrix held in the low halves of four registers.
inline void Transpose4x4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t01 = _mm_unpacklo_epi16(r0, r1);
  const __m128i t23 = _mm_unpacklo_epi16(r2, r3);
  const __m128i lo = _mm_unpacklo_epi32(t01, t23);
  const __m128i hi = _mm_unpackhi_epi32(t01, t23);
  r0 = lo;
  r1 = _mm_srli_si128(lo, 8);
  r2 = hi;
  r3 = _mm_srli_si128(hi, 8);
}

}  // namespace

//------------------------------------------------------------------------------
// Transforms

static void FTransform_SSE2(const uint8_t* src, const uint8_t* ref, int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i d[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i s = _mm_unpacklo_epi8(Load4(src + i * BPS), zero);
    const __m128i r = _mm_unpacklo_epi8(Load4(ref + i * BPS), zero);
    d[i] = _mm_sub_epi16(s, r);
  }
  // Rows: after the transpose, d[k] holds element k of every row.
  Transpose4x4(d[0], d[1], d[2], d[3]);
  const __m128i a0 = _mm_add_epi16(d[0], d[3]);
  const __m128i a1 = _mm_add_epi16(d[1], d[2]);
  const __m128i a2 = _mm_sub_epi16(d[1], d[2]);
  const __m128i a3 = _mm_sub_epi16(d[0], d[3]);
  __m128i t0 = _mm_slli_epi16(_mm_add_epi16(a0, a1), 3);
  __m128i t2 = _mm_slli_epi16(_mm_sub_epi16(a0, a1), 3);
  const __m128i a23 = _mm_unpacklo_epi16(a2, a3);
  const __m128i k1 = _mm_set_epi16(5352, 2217, 5352, 2217, 5352, 2217, 5352, 2217);
  const __m128i k3 = _mm_set_epi16(2217, -5352, 2217, -5352, 2217, -5352, 2217, -5352);
  const __m128i t1_32 =
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a23, k1), _mm_set1_epi32(1812)), 9);
  const __m128i t3_32 =
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a23, k3), _mm_set1_epi32(937)), 9);
  __m128i t1 = _mm_packs_epi32(t1_32, t1_32);
  __m128i t3 = _mm_packs_epi32(t3_32, t3_32);
  // Columns: after the transpose, t0..t3 are the rows of the intermediate.
  Transpose4x4(t0, t1, t2, t3);
  const __m128i b0 = _mm_add_epi16(t0, t3);
  const __m128i b1 = _mm_add_epi16(t1, t2);
  const __m128i b2 = _mm_sub_epi16(t1, t2);
  const __m128i b3 = _mm_sub_epi16(t0, t3);
  const __m128i seven = _mm_set1_epi16(7);
  const __m128i out0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(b0, b1), seven), 4);
  const __m128i out8 = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(b0, b1), seven), 4);
  const __m128i b23 = _mm_unpacklo_epi16(b2, b3);
  const __m128i o4 =
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(b23, k1), _mm_set1_epi32(12000)), 16);
  const __m128i o12 =
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(b23, k3), _mm_set1_epi32(51000)), 16);
  // + (b3 != 0)
  const __m128i nz = _mm_add_epi16(_mm_cmpeq_epi16(b3, _mm_setzero_si128()), _mm_set1_epi16(1));
  const __m128i out4 = _mm_add_epi16(_mm_packs_epi32(o4, o4), nz);
  const __m128i out12 = _mm_packs_epi32(o12, o12);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 0), _mm_unpacklo_epi64(out0, out4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi64(out8, out12));
}

static void FTransform2_SSE2(const uint8_t* src, const uint8_t* ref, int16_t* out) {
  FTransform_SSE2(src, ref, out);
  FTransform_SSE2(src + 4, ref + 4, out + 16);
}

static void FTransformWHT_SSE2(const int16_t* in, int16_t* out) {
  // The 16 DCs, 16 apart; row i at in + 64 * i.
  __m128i r[4];
  for (int i = 0; i < 4; ++i, in += 64) {
    r[i] = _mm_set_epi32(in[48], in[32], in[16], in[0]);
  }
  auto transpose32 = [](__m128i* v) {
    const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]);
    const __m128i t1 = _mm_unpacklo_epi32(v[2], v[3]);
    const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]);
    const __m128i t3 = _mm_unpackhi_epi32(v[2], v[3]);
    v[0] = _mm_unpacklo_epi64(t0, t1);
    v[1] = _mm_unpackhi_epi64(t0, t1);
    v[2] = _mm_unpacklo_epi64(t2, t3);
    v[3] = _mm_unpackhi_epi64(t2, t3);
  };
  auto hadamard32 = [](__m128i* v) {
    const __m128i a0 = _mm_add_epi32(v[0], v[2]);
    const __m128i a1 = _mm_add_epi32(v[1], v[3]);
    const __m128i a2 = _mm_sub_epi32(v[1], v[3]);
    const __m128i a3 = _mm_sub_epi32(v[0], v[2]);
    v[0] = _mm_add_epi32(a0, a1);
    v[1] = _mm_add_epi32(a3, a2);
    v[2] = _mm_sub_epi32(a3, a2);
    v[3] = _mm_sub_epi32(a0, a1);
  };
  transpose32(r);  // r[k]: element k of every row
  hadamard32(r);
  transpose32(r);  // r[i]: row i of the intermediate
  hadamard32(r);
  // The portable member truncates to 16 bits: sign-extend the low halves
  // before the saturating pack so that both agree on any input.
  auto wrap16 = [](__m128i v) {
    return _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(v, 1), 16), 16);
  };
  const __m128i o0 = wrap16(r[0]);
  const __m128i o1 = wrap16(r[1]);
  const __m128i o2 = wrap16(r[2]);
  const __m128i o3 = wrap16(r[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 0), _mm_packs_epi32(o0, o1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_packs_epi32(o2, o3));
}

// a * 20091 / 65536 + a and a * 35468 / 65536, exact in 16 bits (35468 is
// taken as 35468 - 65536, plus a).
static inline __m128i Mul1(__m128i a) {
  return _mm_add_epi16(_mm_mulhi_epi16(a, _mm_set1_epi16(20091)), a);
}
static inline __m128i Mul2(__m128i a) {
  return _mm_add_epi16(_mm_mulhi_epi16(a, _mm_set1_epi16(35468 - 65536)), a);
}

// Below this magnitude no sum of the inverse transform leaves 16 bits
// (the largest output is 3.85^2 times the largest input, plus the rounder),
// so it matches the decoder's 32-bit arithmetic. Reconstructed coefficients
// stay well below it; larger ones take the decoder's transform.
static const int kMaxFastCoeff = 2200;

static void ITransform_SSE2(const uint8_t* ref, const int16_t* in, uint8_t* dst, int do_two) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * i));
    const __m128i b1 =
        do_two ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16 + 4 * i)) : zero;
    r[i] = _mm_unpacklo_epi64(b0, b1);
  }
  const __m128i lim = _mm_set1_epi16(kMaxFastCoeff);
  const __m128i neg_lim = _mm_set1_epi16(-kMaxFastCoeff);
  __m128i out_of_range = zero;
  for (int i = 0; i < 4; ++i) {
    out_of_range = _mm_or_si128(
        out_of_range, _mm_or_si128(_mm_cmpgt_epi16(r[i], lim), _mm_cmpgt_epi16(neg_lim, r[i])));
  }
  const int width = do_two ? 8 : 4;
  if (_mm_movemask_epi8(out_of_range) != 0) {
    for (int y = 0; y < 4; ++y) memcpy(dst + y * BPS, ref + y * BPS, width);
    VP8Transform(in, dst, do_two);
    return;
  }
  // Vertical pass (lanes: columns of both blocks).
  {
    const __m128i a = _mm_add_epi16(r[0], r[2]);
    const __m128i b = _mm_sub_epi16(r[0], r[2]);
    const __m128i c = _mm_sub_epi16(Mul2(r[1]), Mul1(r[3]));
    const __m128i d = _mm_add_epi16(Mul1(r[1]), Mul2(r[3]));
    r[0] = _mm_add_epi16(a, d);
    r[1] = _mm_add_epi16(b, c);
    r[2] = _mm_sub_epi16(b, c);
    r[3] = _mm_sub_epi16(a, d);
  }
  VP8Transpose2x4x4(r);
  // Horizontal pass (lanes: rows).
  {
    const __m128i dc = _mm_add_epi16(r[0], _mm_set1_epi16(4));
    const __m128i a = _mm_add_epi16(dc, r[2]);
    const __m128i b = _mm_sub_epi16(dc, r[2]);
    const __m128i c = _mm_sub_epi16(Mul2(r[1]), Mul1(r[3]));
    const __m128i d = _mm_add_epi16(Mul1(r[1]), Mul2(r[3]));
    r[0] = _mm_srai_epi16(_mm_add_epi16(a, d), 3);
    r[1] = _mm_srai_epi16(_mm_add_epi16(b, c), 3);
    r[2] = _mm_srai_epi16(_mm_sub_epi16(b, c), 3);
    r[3] = _mm_srai_epi16(_mm_sub_epi16(a, d), 3);
  }
  VP8Transpose2x4x4(r);  // back to rows: block 0 low, block 1 high
  for (int y = 0; y < 4; ++y) {
    const __m128i row = do_two ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ref + y * BPS))
                               : Load4(ref + y * BPS);
    const __m128i p = _mm_unpacklo_epi8(row, zero);
    const __m128i pix = _mm_packus_epi16(_mm_add_epi16(p, r[y]), zero);
    if (do_two) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * BPS), pix);
    } else {
      const int32_t v = _mm_cvtsi128_si32(pix);
      memcpy(dst + y * BPS, &v, 4);
    }
  }
}

//------------------------------------------------------------------------------
// Quantisation

static int QuantizeBlock_SSE2(int16_t in[16], int16_t out[16], const VP8Matrix* const mtx) {
  __m128i lev[2];
  const int nz = VP8QuantizeNatural(in, lev, mtx);
  alignas(16) int16_t levels[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(levels + 0), lev[0]);
  _mm_store_si128(reinterpret_cast<__m128i*>(levels + 8), lev[1]);
  for (int n = 0; n < 16; ++n) out[n] = levels[kZigzag[n]];
  return nz;
}

// The DC block's matrix has no sharpening; the same arithmetic applies.
static int QuantizeBlockWHT_SSE2(int16_t in[16], int16_t out[16], const VP8Matrix* const mtx) {
  return QuantizeBlock_SSE2(in, out, mtx);
}

//------------------------------------------------------------------------------
// Distortion

// Squared differences of a 16-wide row, added to `sum` (32-bit lanes):
// |a - b| as bytes (two saturating differences), then squares by pairs.
static inline __m128i AddSSE16(const uint8_t* a, const uint8_t* b, __m128i sum) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
  const __m128i dlo = _mm_unpacklo_epi8(d, zero);
  const __m128i dhi = _mm_unpackhi_epi8(d, zero);
  return _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi)));
}

static inline int HorizontalSum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// Two accumulators, so that consecutive rows do not wait for each other.
template <int kRows>
static inline int SSE16xN(const uint8_t* a, const uint8_t* b) {
  __m128i sum0 = _mm_setzero_si128(), sum1 = _mm_setzero_si128();
  // Unrolled fully, the compiler spills every square before adding.
#pragma GCC unroll 2
  for (int y = 0; y < kRows; y += 2) {
    sum0 = AddSSE16(a + y * BPS, b + y * BPS, sum0);
    sum1 = AddSSE16(a + (y + 1) * BPS, b + (y + 1) * BPS, sum1);
  }
  return HorizontalSum32(_mm_add_epi32(sum0, sum1));
}

static int SSE16x16_SSE2(const uint8_t* a, const uint8_t* b) { return SSE16xN<16>(a, b); }
static int SSE16x8_SSE2(const uint8_t* a, const uint8_t* b) { return SSE16xN<8>(a, b); }

static int SSE8x8_SSE2(const uint8_t* a, const uint8_t* b) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int y = 0; y < 8; ++y) {
    const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * BPS));
    const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * BPS));
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
  }
  return HorizontalSum32(sum);
}

static int SSE4x4_SSE2(const uint8_t* a, const uint8_t* b) {
  const __m128i zero = _mm_setzero_si128();
  // Two rows per register.
  const __m128i a01 = _mm_unpacklo_epi32(Load4(a), Load4(a + BPS));
  const __m128i a23 = _mm_unpacklo_epi32(Load4(a + 2 * BPS), Load4(a + 3 * BPS));
  const __m128i b01 = _mm_unpacklo_epi32(Load4(b), Load4(b + BPS));
  const __m128i b23 = _mm_unpacklo_epi32(Load4(b + 2 * BPS), Load4(b + 3 * BPS));
  const __m128i d0 = _mm_sub_epi16(_mm_unpacklo_epi8(a01, zero), _mm_unpacklo_epi8(b01, zero));
  const __m128i d1 = _mm_sub_epi16(_mm_unpacklo_epi8(a23, zero), _mm_unpacklo_epi8(b23, zero));
  return HorizontalSum32(_mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)));
}

// Texture distortion: see enc_sse2_common.h (shared with the SSE4.1 member,
// which only differs in how it takes absolute values).
static int Disto4x4_SSE2(const uint8_t* const a, const uint8_t* const b, const uint16_t* const w) {
  return VP8Disto4x4Simd<VP8AbsSSE2>(a, b, w);
}

static int Disto16x16_SSE2(const uint8_t* const a, const uint8_t* const b,
                           const uint16_t* const w) {
  return VP8Disto16x16Simd<VP8AbsSSE2>(a, b, w);
}

//------------------------------------------------------------------------------
// Histograms and means

static void CollectHistogram_SSE2(const uint8_t* ref, const uint8_t* pred, int start_block,
                                  int end_block, VP8Histogram* const histo) {
  VP8CollectHistogramSimd<VP8AbsSSE2>(FTransform_SSE2, ref, pred, start_block, end_block, histo);
}

static void Mean16x4_SSE2(const uint8_t* ref, uint32_t dc[4]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = zero, hi = zero;
  for (int y = 0; y < 4; ++y) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + y * BPS));
    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(r, zero));
    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(r, zero));
  }
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dc), _mm_madd_epi16(pairs, ones));
}

//------------------------------------------------------------------------------
// Intra predictions. Absent neighbours take the values the bitstream
// assumes: 127 above (and in the corner), 129 to the left (and in the corner
// when only the left is absent).

namespace {

struct Edges {
  alignas(16) uint8_t top[16];
  alignas(16) uint8_t left[16];
  int corner;
  int dc;
};

void SetupEdges(const uint8_t* left, const uint8_t* top, int size, Edges* e) {
  if (top != nullptr) {
    memcpy(e->top, top, size);
  } else {
    memset(e->top, 127, size);
  }
  if (left != nullptr) {
    memcpy(e->left, left, size);
  } else {
    memset(e->left, 129, size);
  }
  e->corner = (top == nullptr) ? 127 : (left == nullptr) ? 129 : left[-1];
  const int shift = (size == 16) ? 4 : 3;
  int st = 0, sl = 0;
  for (int i = 0; i < size; ++i) {
    st += e->top[i];
    sl += e->left[i];
  }
  if (top != nullptr && left != nullptr) {
    e->dc = (st + sl + size) >> (shift + 1);
  } else if (top != nullptr) {
    e->dc = (st + size / 2) >> shift;
  } else if (left != nullptr) {
    e->dc = (sl + size / 2) >> shift;
  } else {
    e->dc = 0x80;
  }
}

// Writes the four predictions of a size-wide block (8 or 16) whose modes
// lie at dst + offsets[mode].
void Preds(uint8_t* dst, const int* offsets, const Edges& e, int size) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.top));
  const __m128i dc = _mm_set1_epi8(static_cast<char>(e.dc));
  const __m128i corner = _mm_set1_epi16(static_cast<int16_t>(e.corner));
  const __m128i top_lo = _mm_sub_epi16(_mm_unpacklo_epi8(top, zero), corner);
  const __m128i top_hi = _mm_sub_epi16(_mm_unpackhi_epi8(top, zero), corner);
  for (int y = 0; y < size; ++y) {
    const __m128i l = _mm_set1_epi16(e.left[y]);
    const __m128i tm = _mm_packus_epi16(_mm_add_epi16(top_lo, l), _mm_add_epi16(top_hi, l));
    const __m128i h = _mm_set1_epi8(static_cast<char>(e.left[y]));
    uint8_t* const row = dst + y * BPS;
    if (size == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + offsets[DC_PRED]), dc);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + offsets[TM_PRED]), tm);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + offsets[V_PRED]), top);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + offsets[H_PRED]), h);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + offsets[DC_PRED]), dc);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + offsets[TM_PRED]), tm);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + offsets[V_PRED]), top);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + offsets[H_PRED]), h);
    }
  }
}

}  // namespace

static void Intra16Preds_SSE2(uint8_t* dst, const uint8_t* left, const uint8_t* top) {
  Edges e;
  SetupEdges(left, top, 16, &e);
  Preds(dst, VP8I16ModeOffsets, e, 16);
}

static void IntraChromaPreds_SSE2(uint8_t* dst, const uint8_t* left, const uint8_t* top) {
  for (int ch = 0; ch < 2; ++ch) {
    Edges e;
    SetupEdges(left ? left + 16 * ch : nullptr, top ? top + 8 * ch : nullptr, 8, &e);
    Preds(dst + 8 * ch, VP8UVModeOffsets, e, 8);
  }
}

static void Intra4Preds_SSE2(uint8_t* dst, const uint8_t* top) {
  // e: L K J I X A B C D E F G H, then H repeated (the left column
  // bottom-up, the corner, the row above and the four samples to its right).
  alignas(16) uint8_t e[16];
  memcpy(e, top - 5, 13);
  e[13] = e[14] = e[15] = e[12];
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(e));
  const __m128i next = _mm_srli_si128(v, 1);  // e[i + 1]
  const __m128i prev = _mm_slli_si128(v, 1);  // e[i - 1]
  // avg3(p, c, n) = (p + 2c + n + 2) >> 2 = avg(c, floor((p + n) / 2)).
  const __m128i pn = _mm_sub_epi8(_mm_avg_epu8(prev, next),
                                  _mm_and_si128(_mm_xor_si128(prev, next), _mm_set1_epi8(1)));
  alignas(16) uint8_t a3[16], a2[16];  // a3[i] centred on e[i]; a2[i] of e[i], e[i+1]
  _mm_store_si128(reinterpret_cast<__m128i*>(a3), _mm_avg_epu8(v, pn));
  _mm_store_si128(reinterpret_cast<__m128i*>(a2), _mm_avg_epu8(v, next));
  enum { L = 0, K = 1, J = 2, I = 3, X = 4, A = 5 };
  auto put = [&](int mode, int y, uint32_t row) {
    Store4(dst + VP8I4ModeOffsets[mode] + y * BPS, row);
  };
  auto bytes = [](int b0, int b1, int b2, int b3) {
    return static_cast<uint32_t>(b0) | (static_cast<uint32_t>(b1) << 8) |
           (static_cast<uint32_t>(b2) << 16) | (static_cast<uint32_t>(b3) << 24);
  };
  // DC
  {
    uint32_t dc = 4;
    for (int i = 0; i < 4; ++i) dc += e[A + i] + e[I - i];
    const uint32_t row = (dc >> 3) * 0x01010101u;
    for (int y = 0; y < 4; ++y) put(B_DC_PRED, y, row);
  }
  // TM: clip(left + top - corner), two rows per register.
  {
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = _mm_sub_epi16(_mm_unpacklo_epi8(Load4(e + A), zero), _mm_set1_epi16(e[X]));
    const __m128i t2 = _mm_unpacklo_epi64(t, t);
    for (int y = 0; y < 4; y += 2) {
      const __m128i l = _mm_unpacklo_epi64(_mm_set1_epi16(e[I - y]), _mm_set1_epi16(e[I - y - 1]));
      const __m128i p = _mm_packus_epi16(_mm_add_epi16(t2, l), zero);
      put(B_TM_PRED, y, static_cast<uint32_t>(_mm_cvtsi128_si32(p)));
      put(B_TM_PRED, y + 1, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(p, 4))));
    }
  }
  // VE: the smoothed row above.
  for (int y = 0; y < 4; ++y) put(B_VE_PRED, y, Get4(a3 + A));
  // HE: the smoothed left column; the last row repeats L.
  {
    const int last = (e[K] + 2 * e[L] + e[L] + 2) >> 2;
    put(B_HE_PRED, 0, a3[I] * 0x01010101u);
    put(B_HE_PRED, 1, a3[J] * 0x01010101u);
    put(B_HE_PRED, 2, a3[K] * 0x01010101u);
    put(B_HE_PRED, 3, static_cast<uint32_t>(last) * 0x01010101u);
  }
  // RD: down-right along the edge.
  for (int y = 0; y < 4; ++y) put(B_RD_PRED, y, Get4(a3 + X - y));
  // VR
  put(B_VR_PRED, 0, Get4(a2 + X));
  put(B_VR_PRED, 1, Get4(a3 + X));
  put(B_VR_PRED, 2, bytes(a3[I], a2[X], a2[X + 1], a2[X + 2]));
  put(B_VR_PRED, 3, bytes(a3[J], a3[X], a3[X + 1], a3[X + 2]));
  // LD: down-left along the row above.
  for (int y = 0; y < 4; ++y) put(B_LD_PRED, y, Get4(a3 + A + 1 + y));
  // VL
  put(B_VL_PRED, 0, Get4(a2 + A));
  put(B_VL_PRED, 1, Get4(a3 + A + 1));
  put(B_VL_PRED, 2, bytes(a2[A + 1], a2[A + 2], a2[A + 3], a3[A + 5]));
  put(B_VL_PRED, 3, bytes(a3[A + 2], a3[A + 3], a3[A + 4], a3[A + 6]));
  // HD
  put(B_HD_PRED, 0, bytes(a2[I], a3[X], a3[A], a3[A + 1]));
  put(B_HD_PRED, 1, bytes(a2[J], a3[I], a2[I], a3[X]));
  put(B_HD_PRED, 2, bytes(a2[K], a3[J], a2[J], a3[I]));
  put(B_HD_PRED, 3, bytes(a2[L], a3[K], a2[K], a3[J]));
  // HU
  {
    const int kll = (e[K] + 2 * e[L] + e[L] + 2) >> 2;
    put(B_HU_PRED, 0, bytes(a2[J], a3[J], a2[K], a3[K]));
    put(B_HU_PRED, 1, bytes(a2[K], a3[K], a2[L], kll));
    put(B_HU_PRED, 2, bytes(a2[L], kll, e[L], e[L]));
    put(B_HU_PRED, 3, e[L] * 0x01010101u);
  }
}

//------------------------------------------------------------------------------

void VP8EncDspInitSSE2(void) {
  VP8FTransform = FTransform_SSE2;
  VP8FTransform2 = FTransform2_SSE2;
  VP8FTransformWHT = FTransformWHT_SSE2;
  VP8ITransform = ITransform_SSE2;
  VP8EncQuantizeBlock = QuantizeBlock_SSE2;
  VP8EncQuantize2Blocks = VP8Quantize2Simd<QuantizeBlock_SSE2>;
  VP8EncQuantizeBlockWHT = QuantizeBlockWHT_SSE2;
  VP8SSE16x16 = SSE16x16_SSE2;
  VP8SSE16x8 = SSE16x8_SSE2;
  VP8SSE8x8 = SSE8x8_SSE2;
  VP8SSE4x4 = SSE4x4_SSE2;
  VP8TDisto4x4 = Disto4x4_SSE2;
  VP8TDisto16x16 = Disto16x16_SSE2;
  VP8CollectHistogram = CollectHistogram_SSE2;
  VP8Mean16x4 = Mean16x4_SSE2;
  VP8EncPredLuma16 = Intra16Preds_SSE2;
  VP8EncPredChroma8 = IntraChromaPreds_SSE2;
  VP8EncPredLuma4 = Intra4Preds_SSE2;
}

// SSE2 members of the VP8LDspInit family; each gives the same bytes as its
// portable member.
#include <emmintrin.h>

#include "src/dsp/lossless.h"
#include "src/utils/vp8l_format.h"

namespace {

// Undoes the encoder's pixel transforms four pixels at a time: it adds green back, reverses the
// cross-colour step, adds predictions and reorders bytes for RGBA output. VP8LDspInitSSE2 installs
// the kernels in the shared pointers. Vector prediction covers just the modes that need no left
// pixel, because in the others a pixel depends on the one decoded just before it. Row ends go to
// portable members or to scalar loops.
void AddGreenToBlueAndRed_SSE2(const uint32_t* src, int num_pixels,
                               uint32_t* dst) {
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i a = _mm_srli_epi16(in, 8);  // 0 a 0 g
    const __m128i b = _mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i c = _mm_shufflehi_epi16(b, _MM_SHUFFLE(2, 2, 0, 0));  // 0g0g
    const __m128i out = _mm_add_epi8(in, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
  if (i != num_pixels) VP8LAddGreenToBlueAndRed_C(src + i, num_pixels - i, dst + i);
}

// (int8)m * (int8)c >> 5 as mulhi of (c << 8) and (m << 3).
inline int16_t Cst5b(uint8_t m) {
  // The scaled factor lies in -1024..1016 and so fits in 16 bits. For m = 16 and c = 64,
  // mulhi(16384, 128) is 32, equal to 1024 >> 5.
  return static_cast<int16_t>(static_cast<int16_t>(static_cast<int8_t>(m)) * 8);
}

void TransformColorInverse_SSE2(const VP8LMultipliers* m, const uint32_t* src,
                                int num_pixels, uint32_t* dst) {
  // 16-bit lanes of a pixel: lane 0 = g << 8 | b, lane 1 = a << 8 | r.
  const __m128i mults_rb = _mm_set1_epi32(static_cast<int>(
      (static_cast<uint32_t>(static_cast<uint16_t>(Cst5b(m->green_to_red_))) << 16) |
      static_cast<uint16_t>(Cst5b(m->green_to_blue_))));
  // The factor sits in lane 1 alone, so blue in lane 0 is multiplied by zero.
  const __m128i mults_b2 = _mm_set1_epi32(static_cast<int>(
      static_cast<uint32_t>(static_cast<uint16_t>(Cst5b(m->red_to_blue_))) << 16));
  const __m128i mask_ag = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
  const __m128i mask_rb = _mm_set1_epi32(0x00ff00ff);
  const __m128i mask_b = _mm_set1_epi32(0x000000ff);
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i a = _mm_and_si128(in, mask_ag);
    const __m128i b = _mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i g = _mm_shufflehi_epi16(b, _MM_SHUFFLE(2, 2, 0, 0));
    // The deltas are signed 16-bit values, so -5 is 0xfffb. Without the mask its high byte would
    // be added to green or alpha.
    const __m128i c = _mm_and_si128(_mm_mulhi_epi16(g, mults_rb), mask_rb);
    const __m128i d = _mm_add_epi8(in, c);  // red final, blue partly
    // Red has to be restored before this point, as the forward step computed its blue delta from
    // the original red. Using the still transformed red from in would give a wrong blue whenever
    // the red delta is not zero.
    const __m128i e = _mm_slli_epi16(d, 8);  // lane 1 = new red << 8
    const __m128i f = _mm_mulhi_epi16(e, mults_b2);
    // Brings the delta from red's lane down to blue's and keeps its low byte, leaving the other
    // three components alone.
    const __m128i h = _mm_and_si128(_mm_srli_epi32(f, 16), mask_b);
    const __m128i out = _mm_add_epi8(d, h);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
  if (i != num_pixels) VP8LTransformColorInverse_C(m, src + i, num_pixels - i, dst + i);
}

// Words are little-endian, so memory holds b, g, r, a and the output needs r, g, b, a. Swapping
// red and blue turns 0xff102030 into 0xff302010, stored as 10 20 30 ff.
void ConvertBGRAToRGBA_SSE2(const uint32_t* src, int num_pixels, uint8_t* dst) {
  const __m128i mask_ag = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
  const __m128i mask_rb = _mm_set1_epi32(0x00ff00ff);
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i ag = _mm_and_si128(in, mask_ag);
    const __m128i rb = _mm_and_si128(in, mask_rb);
    // Exchanges the two 16-bit lanes of a pixel, which is enough because red and blue are alone in
    // them.
    const __m128i s0 = _mm_shufflelo_epi16(rb, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i br = _mm_shufflehi_epi16(s0, _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_or_si128(ag, br));
  }
  if (i != num_pixels) VP8LConvertBGRAToRGBA_C(src + i, num_pixels - i, dst + 4 * i);
}

// Four pixels at a time: R and B swapped within each 32-bit lane, then the
// four 24-bit lanes closed up into 12 bytes. The 16-byte store runs 4 bytes
// ahead into the next pixels' room, so the last pixels go the portable way.
void ConvertBGRAToRGB_SSE2(const uint32_t* src, int num_pixels, uint8_t* dst) {
  const __m128i mask_g = _mm_set1_epi32(0x0000ff00);
  const __m128i mask_byte = _mm_set1_epi32(0x000000ff);
  const __m128i mask_even = _mm_set_epi32(0, -1, 0, -1);
  const __m128i mask_odd = _mm_set_epi32(0x0000ffff, static_cast<int>(0xff000000u),
                                         0x0000ffff, static_cast<int>(0xff000000u));
  const __m128i mask_low6 = _mm_set_epi32(0, 0, 0x0000ffff, -1);
  int i = 0;
  for (; i + 6 <= num_pixels; i += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i r = _mm_and_si128(_mm_srli_epi32(in, 16), mask_byte);
    const __m128i b = _mm_slli_epi32(_mm_and_si128(in, mask_byte), 16);
    const __m128i rgb = _mm_or_si128(_mm_or_si128(r, b), _mm_and_si128(in, mask_g));
    // Each 64-bit half: its first pixel's 3 bytes, then its second's.
    const __m128i pairs = _mm_or_si128(_mm_and_si128(rgb, mask_even),
                                       _mm_and_si128(_mm_srli_epi64(rgb, 8), mask_odd));
    const __m128i packed = _mm_or_si128(_mm_and_si128(pairs, mask_low6),
                                        _mm_andnot_si128(mask_low6, _mm_srli_si128(pairs, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), packed);
  }
  if (i != num_pixels) VP8LConvertBGRAToRGB_C(src + i, num_pixels - i, dst + 3 * i);
}

// Floor average per byte: the rounding-up average minus the dropped half.
inline __m128i Average2(__m128i a, __m128i b) {
  // For 7 and 8 the rounding-up average is 8, and the differing lowest bits take it down to 7.
  const __m128i one = _mm_set1_epi8(1);
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), one);
  return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

// Modes whose prediction does not depend on the left pixel.
template <int kMode>
void PredictorAddTop_SSE2(const uint32_t* in, const uint32_t* upper,
                          int num_pixels, uint32_t* out) {
  // The row above must already be decoded. Modes 4 and 8 read upper[-1], and modes 3 and 9 read
  // upper[num_pixels], so those pixels must exist.
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
    __m128i pred;
    if (kMode == 2) {
      pred = t;
    } else if (kMode == 3) {
      pred = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i + 1));
    } else if (kMode == 4) {
      pred = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i - 1));
    } else if (kMode == 8) {
      const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i - 1));
      pred = Average2(tl, t);
    } else {  // 9
      // This branch catches any other kMode, so a new mode needs its own branch before it is
      // instantiated.
      const __m128i tr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i + 1));
      pred = Average2(t, tr);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(src, pred));
  }
  for (; i < num_pixels; ++i) {
    // The tail goes through the VP8LPredictors table, which must be filled before this runs. The
    // left pointer is there for the common signature; these modes do not depend on its pixel.
    const uint32_t pred = VP8LPredictors[kMode](&out[i - 1], upper + i);
    out[i] = VP8LAddPixels(in[i], pred);
  }
}

// The row above is ignored, so this mode also serves where there is none.
void PredictorAdd0_SSE2(const uint32_t* in, const uint32_t*, int num_pixels,
                        uint32_t* out) {
  const __m128i black = _mm_set1_epi32(static_cast<int>(ARGB_BLACK));
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(src, black));
  }
  for (; i < num_pixels; ++i) out[i] = VP8LAddPixels(in[i], ARGB_BLACK);
}

// Modes predicting from the left pixel, which is the previous output:
// pixel by pixel, each in the low lane, its four components widened to 16
// bits.
inline __m128i Widen(uint32_t argb) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(argb)), _mm_setzero_si128());
}

// clamp(L + T - TL) per component, as L + (T - TL) saturated up when T is
// above TL, else L - (TL - T) saturated down: three byte operations from
// one left pixel to the next.
void PredictorAdd12_SSE2(const uint32_t* in, const uint32_t* upper, int num_pixels,
                         uint32_t* out) {
  __m128i left = _mm_cvtsi32_si128(static_cast<int>(out[-1]));
  for (int i = 0; i < num_pixels; ++i) {
    const __m128i t = _mm_cvtsi32_si128(static_cast<int>(upper[i]));
    const __m128i tl = _mm_cvtsi32_si128(static_cast<int>(upper[i - 1]));
    const __m128i up = _mm_subs_epu8(t, tl);
    const __m128i down = _mm_subs_epu8(tl, t);
    const __m128i pred = _mm_subs_epu8(_mm_adds_epu8(left, up), down);
    left = _mm_add_epi8(pred, _mm_cvtsi32_si128(static_cast<int>(in[i])));
    out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(left));
  }
}

// a = floor((L + T) / 2), then clamp(a + (a - TL) / 2) per component, the
// halving toward zero.
void PredictorAdd13_SSE2(const uint32_t* in, const uint32_t* upper, int num_pixels,
                         uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i left = _mm_cvtsi32_si128(static_cast<int>(out[-1]));
  for (int i = 0; i < num_pixels; ++i) {
    const __m128i top = _mm_cvtsi32_si128(static_cast<int>(upper[i]));
    const __m128i ave = _mm_unpacklo_epi8(Average2(left, top), zero);
    const __m128i d = _mm_sub_epi16(ave, Widen(upper[i - 1]));
    const __m128i half = _mm_srai_epi16(_mm_sub_epi16(d, _mm_srai_epi16(d, 15)), 1);
    const __m128i pred = _mm_packus_epi16(_mm_add_epi16(ave, half), zero);
    left = _mm_add_epi8(pred, _mm_cvtsi32_si128(static_cast<int>(in[i])));
    out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(left));
  }
}

// L when sum |L - TL| > sum |T - TL| over the components, else T. The left
// pixel stays in a register: taken, it is one byte add away from the next.
void PredictorAdd11_SSE2(const uint32_t* in, const uint32_t* upper, int num_pixels,
                         uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  auto abs_diff = [](__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  };
  __m128i left = _mm_cvtsi32_si128(static_cast<int>(out[-1]));
  for (int i = 0; i < num_pixels; ++i) {
    const __m128i tl = _mm_cvtsi32_si128(static_cast<int>(upper[i - 1]));
    const __m128i t = _mm_cvtsi32_si128(static_cast<int>(upper[i]));
    const int sum_left = _mm_cvtsi128_si32(_mm_sad_epu8(abs_diff(left, tl), zero));
    const int sum_top = _mm_cvtsi128_si32(_mm_sad_epu8(abs_diff(t, tl), zero));
    const __m128i pred = (sum_left - sum_top <= 0) ? t : left;
    left = _mm_add_epi8(pred, _mm_cvtsi32_si128(static_cast<int>(in[i])));
    out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(left));
  }
}

// Left prediction is a running sum per byte: four pixels at a time, as
// prefix sums over the lanes plus the last pixel of the previous four.
void PredictorAdd1_SSE2(const uint32_t* in, const uint32_t*, int num_pixels,
                        uint32_t* out) {
  __m128i prev = _mm_set1_epi32(static_cast<int>(out[-1]));
  int i = 0;
  for (; i + 4 <= num_pixels; i += 4) {
    __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
    sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
    sum = _mm_add_epi8(sum, prev);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
    prev = _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 3, 3));
  }
  for (; i < num_pixels; ++i) out[i] = VP8LAddPixels(in[i], out[i - 1]);
}

}  // namespace

void VP8LDspInitSSE2(void) {
  VP8LPredictorsAdd[0] = PredictorAdd0_SSE2;
  VP8LPredictorsAdd[1] = PredictorAdd1_SSE2;
  VP8LPredictorsAdd[2] = PredictorAddTop_SSE2<2>;
  VP8LPredictorsAdd[3] = PredictorAddTop_SSE2<3>;
  VP8LPredictorsAdd[4] = PredictorAddTop_SSE2<4>;
  VP8LPredictorsAdd[8] = PredictorAddTop_SSE2<8>;
  VP8LPredictorsAdd[9] = PredictorAddTop_SSE2<9>;
  VP8LPredictorsAdd[11] = PredictorAdd11_SSE2;
  VP8LPredictorsAdd[12] = PredictorAdd12_SSE2;
  VP8LPredictorsAdd[13] = PredictorAdd13_SSE2;
  VP8LPredictorsAdd[14] = PredictorAdd0_SSE2;
  VP8LPredictorsAdd[15] = PredictorAdd0_SSE2;
  VP8LAddGreenToBlueAndRed = AddGreenToBlueAndRed_SSE2;
  VP8LTransformColorInverse = TransformColorInverse_SSE2;
  VP8LConvertBGRAToRGB = ConvertBGRAToRGB_SSE2;
  VP8LConvertBGRAToRGBA = ConvertBGRAToRGBA_SSE2;
}

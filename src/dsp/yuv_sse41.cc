// SSE4.1 members of the sampler and YUV444 converter families: the
// three-byte layouts, interleaved with byte shuffles.
#include <smmintrin.h>

#include "src/dsp/yuv.h"
#include "src/dsp/yuv_sse2_impl.h"

namespace {

// Shuffle masks placing channel `c` of 16 pixels into output block `j`
// (bytes 16j .. 16j + 15 of the 48-byte packed row); 0x80 yields zero.
struct Masks {
  // Mask uses an aligned load. The inner arrays are 16 bytes long, so aligning the first one
  // aligns them all.
  alignas(16) uint8_t m[3][3][16];  // [block][channel][byte]
};

// Evaluated at compile time. Byte k of the packed row belongs to channel k % 3 of pixel k / 3. For
// block 1, byte 0, k is 16: channel 1 of pixel 5, so m[1][1][0] is 5 and the other two channels
// get 0x80.
constexpr Masks MakeMasks() {
  Masks masks{};
  for (int j = 0; j < 3; ++j) {
    for (int c = 0; c < 3; ++c) {
      for (int p = 0; p < 16; ++p) {
        const int k = 16 * j + p;
        masks.m[j][c][p] = static_cast<uint8_t>((k % 3 == c) ? k / 3 : 0x80);
      }
    }
  }
  return masks;
}

constexpr Masks kMasks = MakeMasks();

inline __m128i Mask(int j, int c) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.m[j][c]));
}

// 16 pixels as c0 c1 c2 triplets.
inline void Store3(__m128i c0, __m128i c1, __m128i c2, uint8_t* dst) {
  __m128i* const out = reinterpret_cast<__m128i*>(dst);
  for (int j = 0; j < 3; ++j) {
    // For a given output byte just one channel has a real index and the other two shuffles yield
    // zero, so OR merges them without mixing values.
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(c0, Mask(j, 0)),
                     _mm_shuffle_epi8(c1, Mask(j, 1))),
        _mm_shuffle_epi8(c2, Mask(j, 2)));
    _mm_storeu_si128(out + j, v);
  }
}

template <bool kIsRgb>
void Yuv444Row(const uint8_t* y, const uint8_t* u, const uint8_t* v,
               uint8_t* dst, int len) {
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    __m128i R, G, B;
    Load444(y + i, u + i, v + i, &R, &G, &B);
    if (kIsRgb) {
      Store3(R, G, B, dst + 3 * i);
    } else {
      Store3(B, G, R, dst + 3 * i);
    }
  }
  // Store3 writes 48 bytes at a time, so the last len % 16 pixels go to the portable row instead
  // of overrunning dst.
  if (i < len) {
    (kIsRgb ? WebPYuv444ToRgb_C : WebPYuv444ToBgr_C)(y + i, u + i, v + i,
                                                     dst + 3 * i, len - i);
  }
}

template <bool kIsRgb>
void SampledRow(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                uint8_t* dst, int len) {
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    __m128i R, G, B;
    // Blocks start at multiples of 16, so i / 2 loses nothing: the block at pixel 32 reads chroma
    // samples 16 to 23.
    LoadSampled(y + i, u + i / 2, v + i / 2, &R, &G, &B);
    if (kIsRgb) {
      Store3(R, G, B, dst + 3 * i);
    } else {
      Store3(B, G, R, dst + 3 * i);
    }
  }
  if (i < len) {
    WebPSamplersC[kIsRgb ? MODE_RGB : MODE_BGR](y + i, u + i / 2, v + i / 2,
                                                dst + 3 * i, len - i);
  }
}

}  // namespace

void WebPYuv444ToRgb_SSE41(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len) {
  Yuv444Row<true>(y, u, v, dst, len);
}
void WebPYuv444ToBgr_SSE41(const uint8_t* y, const uint8_t* u,
                           const uint8_t* v, uint8_t* dst, int len) {
  Yuv444Row<false>(y, u, v, dst, len);
}

void WebPInitYUV444ConvertersSSE41(void) {
  WebPYUV444Converters[MODE_RGB] = WebPYuv444ToRgb_SSE41;
  WebPYUV444Converters[MODE_BGR] = WebPYuv444ToBgr_SSE41;
}

// Replaces just the two three-byte modes. It has to run after the SSE2 initialiser, which writes
// these same entries and would otherwise overwrite them.
void WebPInitSamplersSSE41(void) {
  WebPSamplers[MODE_RGB] = SampledRow<true>;
  WebPSamplers[MODE_BGR] = SampledRow<false>;
}

/*
 * Applies alpha to pixels and undoes it, moves alpha between separate planes and packed pixels,
 * tests for opacity and packs RGB, all in portable scalar code. Callers reach these kernels
 * through function pointers, which the init function at the end first fills with the portable
 * versions and then lets the SSE2 and SSE4.1 inits replace where the CPU supports them. The row
 * loops call through the same pointers, so that init has to run before them. The multiplying
 * kernels work in place.
 */
#include "src/dsp/alpha_processing.h"

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"

namespace {

// Premultiplication in 24-bit fixed point: forward a * 2^24 / 255, inverse
// 255 * 2^24 / a.
constexpr int kMFix = 24;
// Half a unit of the fixed-point format, so that the shift in Mult rounds to nearest instead of
// truncating.
constexpr uint64_t kRounder = 1ull << (kMFix - 1);

// The inverse branch divides by `a`, so it must not be 0; both row kernels deal with zero alpha
// before calling this. 65793 is 2^24 / 255 rounded down. The 64-bit type matters in Mult: for a =
// 1 the inverse scale is 255 * 2^24, and multiplying it by a colour overflows 32 bits.
inline uint64_t GetScale(uint32_t a, int inverse) {
  return inverse ? (255ull << kMFix) / a : a * 65793ull;
}

// A colour above its alpha (possible after rescaling) would divide to more
// than 255: it saturates instead of wrapping.
inline uint32_t Mult(uint32_t x, uint64_t scale) {
  // With a = 128, 200 scales forward to 100 and the inverse turns 100 into 199, so a round trip
  // can lose a unit. With a = 100 the inverse of 200 would be 510 and becomes 255.
  const uint64_t v = (x * scale + kRounder) >> kMFix;
  return (v > 255) ? 255u : static_cast<uint32_t>(v);
}

void ApplyAlphaMultiply4444_C(uint8_t* rgba4444, int w, int h, int stride) {
  while (h-- > 0) {
    uint8_t* p = rgba4444;
    for (int i = 0; i < w; ++i, p += 2) {
      const uint32_t rg = p[0], ba = p[1];
      const uint32_t a = ba & 0x0f;
      // Repeats the alpha nibble over 16 bits (15 becomes 0xffff), so that the later shift by 16
      // stands in for a division by 15.
      const uint32_t m = a * 0x1111;
      // Times 17 widens a nibble to 0..255, and the mask keeps the top nibble of the result. Red 8
      // with alpha 8 gives 136 * 34952 >> 16 = 72, or 0x48, stored as 4. With alpha 15 a non-zero
      // nibble v gives 17 * v - 1, whose top nibble is still v, so opaque pixels come out
      // unchanged.
      const uint32_t r = ((((rg >> 4) * 17) * m) >> 16) & 0xf0;
      const uint32_t g = ((((rg & 0x0f) * 17) * m) >> 16) & 0xf0;
      const uint32_t b = ((((ba >> 4) * 17) * m) >> 16) & 0xf0;
      p[0] = static_cast<uint8_t>(r | (g >> 4));
      p[1] = static_cast<uint8_t>(b | a);
    }
    rgba4444 += stride;
  }
}

// `dst` must point at the alpha byte of the first pixel; the three bytes between writes keep their
// values. An empty image returns 0.
int DispatchAlpha_C(const uint8_t* alpha, int alpha_stride, int width,
                    int height, uint8_t* dst, int dst_stride) {
  uint32_t alpha_mask = 0xff;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const uint32_t a = alpha[i];
      dst[4 * i] = static_cast<uint8_t>(a);
      alpha_mask &= a;
    }
    alpha += alpha_stride;
    dst += dst_stride;
  }
  return (alpha_mask != 0xff);
}

void DispatchAlphaToGreen_C(const uint8_t* alpha, int alpha_stride, int width,
                            int height, uint32_t* dst, int dst_stride) {
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) dst[i] = static_cast<uint32_t>(alpha[i]) << 8;
    alpha += alpha_stride;
    dst += dst_stride;
  }
}

// The result has the opposite sense to DispatchAlpha_C: 1 means fully opaque, which is also the
// answer for an empty image.
int ExtractAlpha_C(const uint8_t* argb, int argb_stride, int width, int height,
                   uint8_t* alpha, int alpha_stride) {
  uint8_t alpha_mask = 0xff;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const uint8_t a = argb[4 * i];
      alpha[i] = a;
      alpha_mask &= a;
    }
    argb += argb_stride;
    alpha += alpha_stride;
  }
  return (alpha_mask == 0xff);
}

void ExtractGreen_C(const uint32_t* argb, uint8_t* alpha, int size) {
  for (int i = 0; i < size; ++i) alpha[i] = static_cast<uint8_t>(argb[i] >> 8);
}

int HasAlpha8b_C(const uint8_t* src, int length) {
  while (length-- > 0) {
    if (*src++ != 0xff) return 1;
  }
  return 0;
}

// `length` counts pixels, not bytes, and `src` must point at an alpha byte.
int HasAlpha32b_C(const uint8_t* src, int length) {
  for (int x = 0; length-- > 0; x += 4) {
    if (src[x] != 0xff) return 1;
  }
  return 0;
}

}  // namespace

void WebPMultARGBRow_C(uint32_t* ptr, int width, int inverse) {
  for (int x = 0; x < width; ++x) {
    const uint32_t argb = ptr[x];
    if (argb < 0xff000000u) {  // alpha < 255
      if (argb <= 0x00ffffffu) {  // alpha == 0
        ptr[x] = 0;
      } else {
        const uint32_t alpha = argb >> 24;
        // One scale serves all three channels, so the inverse needs a single division per pixel.
        const uint64_t scale = GetScale(alpha, inverse);
        uint32_t out = argb & 0xff000000u;
        out |= Mult((argb >> 16) & 0xff, scale) << 16;
        out |= Mult((argb >> 8) & 0xff, scale) << 8;
        out |= Mult(argb & 0xff, scale);
        ptr[x] = out;
      }
    }
  }
}

void WebPMultRow_C(uint8_t* ptr, const uint8_t* alpha, int width,
                   int inverse) {
  for (int x = 0; x < width; ++x) {
    const uint32_t a = alpha[x];
    if (a != 255) {
      ptr[x] = (a == 0) ? 0
                        : static_cast<uint8_t>(Mult(ptr[x], GetScale(a, inverse)));
    }
  }
}

void WebPApplyAlphaMultiply_C(uint8_t* rgba, int alpha_first, int w, int h,
                              int stride) {
  while (h-- > 0) {
    uint8_t* const rgb = rgba + (alpha_first ? 1 : 0);
    const uint8_t* const alpha = rgba + (alpha_first ? 0 : 3);
    for (int i = 0; i < w; ++i) {
      const uint32_t a = alpha[4 * i];
      if (a != 0xff) {
        // 32897 / 2^23 ~ 1 / 255.
        const uint32_t mult = a * 32897u;
        // Truncates where Mult rounds: 100 with alpha 127 gives 49 here but 50 there. Even 255 *
        // 255 * 32897 stays below 2^32, so 32-bit arithmetic is enough.
        rgb[4 * i + 0] = static_cast<uint8_t>((rgb[4 * i + 0] * mult) >> 23);
        rgb[4 * i + 1] = static_cast<uint8_t>((rgb[4 * i + 1] * mult) >> 23);
        rgb[4 * i + 2] = static_cast<uint8_t>((rgb[4 * i + 2] * mult) >> 23);
      }
    }
    rgba += stride;
  }
}

void WebPPackRGB_C(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                   int len, int step, uint32_t* out) {
  for (int i = 0, off = 0; i < len; ++i, off += step) {
    out[i] = 0xff000000u | (static_cast<uint32_t>(r[off]) << 16) |
             (static_cast<uint32_t>(g[off]) << 8) | b[off];
  }
}

void WebPMultARGBRows(uint8_t* ptr, int stride, int width, int num_rows,
                      int inverse) {
  for (int n = 0; n < num_rows; ++n) {
    // `stride` counts bytes while `width` counts pixels, hence the cast only at the call.
    WebPMultARGBRow(reinterpret_cast<uint32_t*>(ptr), width, inverse);
    ptr += stride;
  }
}

void WebPMultRows(uint8_t* ptr, int stride, const uint8_t* alpha,
                  int alpha_stride, int width, int num_rows, int inverse) {
  for (int n = 0; n < num_rows; ++n) {
    WebPMultRow(ptr, alpha, width, inverse);
    ptr += stride;
    alpha += alpha_stride;
  }
}

// The family's table and its portable members.
#define WEBP_ALPHA_PROCESSING_FAMILY(ENTRY, ARRAY)             \
  ENTRY(WebPMultARGBRow, WebPMultARGBRow_C)                    \
  ENTRY(WebPMultRow, WebPMultRow_C)                            \
  ENTRY(WebPApplyAlphaMultiply, WebPApplyAlphaMultiply_C)      \
  ENTRY(WebPApplyAlphaMultiply4444, ApplyAlphaMultiply4444_C)  \
  ENTRY(WebPDispatchAlpha, DispatchAlpha_C)                    \
  ENTRY(WebPDispatchAlphaToGreen, DispatchAlphaToGreen_C)      \
  ENTRY(WebPExtractAlpha, ExtractAlpha_C)                      \
  ENTRY(WebPExtractGreen, ExtractGreen_C)                      \
  ENTRY(WebPHasAlpha8b, HasAlpha8b_C)                          \
  ENTRY(WebPHasAlpha32b, HasAlpha32b_C)                        \
  ENTRY(WebPPackRGB, WebPPackRGB_C)

WEBP_KERNEL_TABLES(WEBP_ALPHA_PROCESSING_FAMILY)
WEBP_KERNEL_REGISTRY(WebPInitAlphaProcessing, WEBP_ALPHA_PROCESSING_FAMILY)

WEBP_DSP_INIT_FUNC(WebPInitAlphaProcessing) {
  // The portable fill has to come first, because each later init overwrites what it finds. The
  // SSE4.1 init sets only WebPPackRGB and leaves the other pointers as they were.
  WEBP_KERNEL_FILL_PORTABLE(WEBP_ALPHA_PROCESSING_FAMILY)
  if (WebPUseSSE2()) WebPInitAlphaProcessingSSE2();
  if (WebPUseSSE41()) WebPInitAlphaProcessingSSE41();
}

/*
 * Turns rows of packed pixels into 8-bit luma and chroma with the shared integer formulas, and
 * performs the row steps of the sharp conversion on wider samples. The row functions keep no state
 * between calls; what carries over lives in the caller's rows, such as chroma averaged into values
 * stored earlier. Callers reach them through function pointers set by the init routine, where SIMD
 * versions replace the portable ones and hand their leftover samples back to the functions here.
 */
#include "src/dsp/rgb_to_yuv.h"

#include <cstdlib>

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"

void ConvertARGBToY_C(const uint32_t* argb, uint8_t* y, int width) {
  for (int i = 0; i < width; ++i) {
    const uint32_t p = argb[i];
    // No clip is needed for 8-bit channels: black gives 16 and white gives (56318 * 255 + 32768 +
    // 1048576) >> 16 = 235.
    y[i] = static_cast<uint8_t>(
        VP8RGBToY((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff, YUV_HALF));
  }
}

void WebPConvertARGBToUV_C(const uint32_t* argb, uint8_t* u, uint8_t* v,
                           int src_width, int do_store) {
  // The chroma formulas take sums of four samples: a pair counts twice.
  const int uv_width = src_width >> 1;
  int i;
  for (i = 0; i < uv_width; ++i) {
    const uint32_t v0 = argb[2 * i + 0];
    const uint32_t v1 = argb[2 * i + 1];
    const int r = 2 * (((v0 >> 16) & 0xff) + ((v1 >> 16) & 0xff));
    const int g = 2 * (((v0 >> 8) & 0xff) + ((v1 >> 8) & 0xff));
    const int b = 2 * ((v0 & 0xff) + (v1 & 0xff));
    // Sums of four need a shift of 18 instead of 16, so the rounding half is 1 << 17. Two pure
    // blue pixels give b = 1020 and u = 240.
    const int tmp_u = VP8RGBToU(r, g, b, YUV_HALF << 2);
    const int tmp_v = VP8RGBToV(r, g, b, YUV_HALF << 2);
    if (do_store) {
      u[i] = static_cast<uint8_t>(tmp_u);
      v[i] = static_cast<uint8_t>(tmp_v);
    } else {
      // Reads the old value, so u and v must already hold a stored row. Halves round up: 100 and
      // 103 give 102.
      u[i] = static_cast<uint8_t>((u[i] + tmp_u + 1) >> 1);
      v[i] = static_cast<uint8_t>((v[i] + tmp_v + 1) >> 1);
    }
  }
  // Here i equals uv_width, so the result lands one past the pairs: u and v need (src_width + 1) /
  // 2 entries, three for a width of 5.
  if (src_width & 1) {
    const uint32_t v0 = argb[2 * i];
    const int r = 4 * ((v0 >> 16) & 0xff);
    const int g = 4 * ((v0 >> 8) & 0xff);
    const int b = 4 * (v0 & 0xff);
    const int tmp_u = VP8RGBToU(r, g, b, YUV_HALF << 2);
    const int tmp_v = VP8RGBToV(r, g, b, YUV_HALF << 2);
    if (do_store) {
      u[i] = static_cast<uint8_t>(tmp_u);
      v[i] = static_cast<uint8_t>(tmp_v);
    } else {
      u[i] = static_cast<uint8_t>((u[i] + tmp_u + 1) >> 1);
      v[i] = static_cast<uint8_t>((v[i] + tmp_v + 1) >> 1);
    }
  }
}

void ConvertRGB24ToY_C(const uint8_t* rgb, uint8_t* y, int width) {
  for (int i = 0; i < width; ++i, rgb += 3) {
    y[i] = static_cast<uint8_t>(VP8RGBToY(rgb[0], rgb[1], rgb[2], YUV_HALF));
  }
}

void ConvertBGR24ToY_C(const uint8_t* bgr, uint8_t* y, int width) {
  for (int i = 0; i < width; ++i, bgr += 3) {
    y[i] = static_cast<uint8_t>(VP8RGBToY(bgr[2], bgr[1], bgr[0], YUV_HALF));
  }
}

void WebPConvertRGBA32ToUV_C(const uint16_t* rgb, uint8_t* u, uint8_t* v,
                             int width) {
  for (int i = 0; i < width; i += 1, rgb += 4) {
    const int r = rgb[0], g = rgb[1], b = rgb[2];
    u[i] = static_cast<uint8_t>(VP8RGBToU(r, g, b, YUV_HALF << 2));
    v[i] = static_cast<uint8_t>(VP8RGBToV(r, g, b, YUV_HALF << 2));
  }
}

//------------------------------------------------------------------------------

enum { kMaxY = (1 << 10) - 1 };  // the sharp conversion works on 10 bits

// The mask test passes just for 0..1023; negative values have high bits set and reach the sign
// test.
static inline uint16_t ClipY(int y) {
  return static_cast<uint16_t>(((y & ~kMaxY) == 0) ? y : (y < 0) ? 0 : kMaxY);
}

uint64_t SharpYUVUpdateY_C(const uint16_t* ref, const uint16_t* src,
                           uint16_t* dst, int len) {
  uint64_t diff = 0;
  for (int i = 0; i < len; ++i) {
    const int diff_y = ref[i] - src[i];
    dst[i] = ClipY(dst[i] + diff_y);
    // Counts the full correction even where the clip cut it: dst 1020 with a difference of 10
    // stores 1023 but adds 10.
    diff += static_cast<uint64_t>(abs(diff_y));
  }
  return diff;
}

void SharpYUVUpdateRGB_C(const int16_t* ref, const int16_t* src, int16_t* dst,
                         int len) {
  for (int i = 0; i < len; ++i) {
    dst[i] = static_cast<int16_t>(dst[i] + (ref[i] - src[i]));
  }
}

void SharpYUVFilterRow_C(const int16_t* A, const int16_t* B, int len,
                         const uint16_t* best_y, uint16_t* out) {
  for (int i = 0; i < len; ++i, ++A, ++B) {
    // Weights 9, 3, 3, 1 sum to 16, and 8 rounds. The last step reads A[len] and B[len], so both
    // rows need len + 1 entries.
    const int v0 = (A[0] * 9 + A[1] * 3 + B[0] * 3 + B[1] + 8) >> 4;
    const int v1 = (A[1] * 9 + A[0] * 3 + B[1] * 3 + B[0] + 8) >> 4;
    out[2 * i + 0] = ClipY(best_y[2 * i + 0] + v0);
    out[2 * i + 1] = ClipY(best_y[2 * i + 1] + v1);
  }
}

//------------------------------------------------------------------------------

// The family's table and its portable members.
#define WEBP_ARGB_TO_YUV_FAMILY(ENTRY, ARRAY)            \
  ENTRY(WebPConvertARGBToY, ConvertARGBToY_C)            \
  ENTRY(WebPConvertARGBToUV, WebPConvertARGBToUV_C)      \
  ENTRY(WebPConvertRGB24ToY, ConvertRGB24ToY_C)          \
  ENTRY(WebPConvertBGR24ToY, ConvertBGR24ToY_C)          \
  ENTRY(WebPConvertRGBA32ToUV, WebPConvertRGBA32ToUV_C)  \
  ENTRY(WebPSharpYUVUpdateY, SharpYUVUpdateY_C)          \
  ENTRY(WebPSharpYUVUpdateRGB, SharpYUVUpdateRGB_C)      \
  ENTRY(WebPSharpYUVFilterRow, SharpYUVFilterRow_C)

WEBP_KERNEL_TABLES(WEBP_ARGB_TO_YUV_FAMILY)
WEBP_KERNEL_REGISTRY(WebPInitConvertARGBToYUV, WEBP_ARGB_TO_YUV_FAMILY)

WEBP_DSP_INIT_FUNC(WebPInitConvertARGBToYUV) {
  WEBP_KERNEL_FILL_PORTABLE(WEBP_ARGB_TO_YUV_FAMILY)
  if (WebPUseSSE2()) WebPInitConvertARGBToYUVSSE2();
  // Must come after the SSE2 step: it replaces five pointers and leaves the three sharp-conversion
  // ones as they were.
  if (WebPUseSSE41()) WebPInitConvertARGBToYUVSSE41();
}

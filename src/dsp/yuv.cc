/*
 * Converts rows of YUV samples to packed RGB layouts, either with each chroma sample shared by two
 * pixels (SampleRow) or with one chroma sample per pixel (Yuv444Row). Both are templates over a
 * pixel writer and its size in bytes, and their instantiations fill two tables indexed by colour
 * mode. Each table has its own initialiser, which must run before that table is used.
 * WebPSamplerProcessPlane applies one row function to a whole plane.
 */
#include "src/dsp/yuv.h"

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"

namespace {

// Writes one pixel. With u = v = 128, the writers map y = 16 to 0 and y = 235 to 255 in each
// colour channel, before any packing to fewer bits.
typedef void (*PixelFunc)(int y, int u, int v, uint8_t* dst);

// Pixels 2i and 2i + 1 share chroma sample i.
template <PixelFunc FUNC, int XSTEP>
void SampleRow(const uint8_t* y, const uint8_t* u, const uint8_t* v,
               uint8_t* dst, int len) {
  // The end pointer covers whole pairs only, and dst moves by exactly one pair per turn, so it
  // lands on end. An odd len leaves one pixel that uses a further chroma sample: len = 5 reads
  // u[0] to u[2].
  const uint8_t* const end = dst + (len & ~1) * XSTEP;
  while (dst != end) {
    FUNC(y[0], u[0], v[0], dst);
    FUNC(y[1], u[0], v[0], dst + XSTEP);
    y += 2;
    ++u;
    ++v;
    dst += 2 * XSTEP;
  }
  if (len & 1) FUNC(y[0], u[0], v[0], dst);
}

template <PixelFunc FUNC, int XSTEP>
void Yuv444Row(const uint8_t* y, const uint8_t* u, const uint8_t* v,
               uint8_t* dst, int len) {
  for (int i = 0; i < len; ++i) FUNC(y[i], u[i], v[i], &dst[i * XSTEP]);
}

}  // namespace

// The template has internal linkage, so these named wrappers are what other translation units can
// link to. The step must equal the number of bytes the pixel writer stores.
void WebPYuv444ToRgb_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* dst, int len) {
  Yuv444Row<VP8YuvToRgb, 3>(y, u, v, dst, len);
}
void WebPYuv444ToBgr_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* dst, int len) {
  Yuv444Row<VP8YuvToBgr, 3>(y, u, v, dst, len);
}
void WebPYuv444ToRgba_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        uint8_t* dst, int len) {
  Yuv444Row<VP8YuvToRgba, 4>(y, u, v, dst, len);
}
void WebPYuv444ToBgra_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        uint8_t* dst, int len) {
  Yuv444Row<VP8YuvToBgra, 4>(y, u, v, dst, len);
}
void WebPYuv444ToArgb_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        uint8_t* dst, int len) {
  Yuv444Row<VP8YuvToArgb, 4>(y, u, v, dst, len);
}
// Two bytes per pixel, red and green first: r = 0xab, g = 0xcd, b = 0x12 is stored as 0xac, 0x1f.
void WebPYuv444ToRgba4444_C(const uint8_t* y, const uint8_t* u,
                            const uint8_t* v, uint8_t* dst, int len) {
  Yuv444Row<VP8YuvToRgba4444, 2>(y, u, v, dst, len);
}
void WebPYuv444ToRgb565_C(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                          uint8_t* dst, int len) {
  Yuv444Row<VP8YuvToRgb565, 2>(y, u, v, dst, len);
}

const WebPSamplerRowFunc WebPSamplersC[MODE_LAST] = {
    SampleRow<VP8YuvToRgb, 3>,      SampleRow<VP8YuvToRgba, 4>,
    SampleRow<VP8YuvToBgr, 3>,      SampleRow<VP8YuvToBgra, 4>,
    SampleRow<VP8YuvToArgb, 4>,     SampleRow<VP8YuvToRgba4444, 2>,
    SampleRow<VP8YuvToRgb565, 2>,   SampleRow<VP8YuvToRgba, 4>,
    SampleRow<VP8YuvToBgra, 4>,     SampleRow<VP8YuvToArgb, 4>,
    SampleRow<VP8YuvToRgba4444, 2>, nullptr,
    nullptr};

// Same mode order as WebPSamplersC. The null slots have no converter and must not be called.
static constexpr WebPYUV444Converter kYUV444C[MODE_LAST] = {
    WebPYuv444ToRgb_C,      WebPYuv444ToRgba_C,     WebPYuv444ToBgr_C,
    WebPYuv444ToBgra_C,     WebPYuv444ToArgb_C,     WebPYuv444ToRgba4444_C,
    WebPYuv444ToRgb565_C,   WebPYuv444ToRgba_C,     WebPYuv444ToBgra_C,
    WebPYuv444ToArgb_C,     WebPYuv444ToRgba4444_C, nullptr,
    nullptr};

void WebPSamplerProcessPlane(const uint8_t* y, int y_stride, const uint8_t* u,
                             const uint8_t* v, int uv_stride, uint8_t* dst,
                             int dst_stride, int width, int height,
                             WebPSamplerRowFunc func) {
  for (int j = 0; j < height; ++j) {
    func(y, u, v, dst, width);
    y += y_stride;
    // Two luma rows share a chroma row: rows 0 and 1 use the first, 2 and 3 the second. An odd
    // height therefore needs (height + 1) / 2 chroma rows.
    if (j & 1) {
      u += uv_stride;
      v += uv_stride;
    }
    dst += dst_stride;
  }
}

// The family's table and its portable members.
#define WEBP_SAMPLERS_FAMILY(ENTRY, ARRAY) \
  ARRAY(WebPSamplers, WebPSamplersC)

WEBP_KERNEL_TABLES(WEBP_SAMPLERS_FAMILY)
WEBP_KERNEL_REGISTRY(WebPInitSamplers, WEBP_SAMPLERS_FAMILY)

WEBP_DSP_INIT_FUNC(WebPInitSamplers) {
  // The portable entries go in first so that the SIMD steps can override them; filling afterwards
  // would undo their work.
  WEBP_KERNEL_FILL_PORTABLE(WEBP_SAMPLERS_FAMILY)
  if (WebPUseSSE2()) WebPInitSamplersSSE2();
  if (WebPUseSSE41()) WebPInitSamplersSSE41();
}

// The family's table and its portable members.
#define WEBP_YUV444_FAMILY(ENTRY, ARRAY) \
  ARRAY(WebPYUV444Converters, kYUV444C)

WEBP_KERNEL_TABLES(WEBP_YUV444_FAMILY)
WEBP_KERNEL_REGISTRY(WebPInitYUV444Converters, WEBP_YUV444_FAMILY)

WEBP_DSP_INIT_FUNC(WebPInitYUV444Converters) {
  WEBP_KERNEL_FILL_PORTABLE(WEBP_YUV444_FAMILY)
  if (WebPUseSSE2()) WebPInitYUV444ConvertersSSE2();
  if (WebPUseSSE41()) WebPInitYUV444ConvertersSSE41();
}

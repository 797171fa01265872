/*
 * Builds two output rows at a time from two luma rows and the two half-width chroma rows around
 * them, interpolating chroma before each pixel is converted. UpsampleLinePair does the work for
 * every packed layout, with the pixel writer and pixel size as template arguments. Its
 * instantiations form a table indexed by colour mode, which WebPInitUpsamplers installs and SIMD
 * versions then partly replace.
 */
#include "src/dsp/upsampling.h"

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"
#include "src/dsp/yuv.h"

namespace {

typedef void (*PixelFunc)(int y, int u, int v, uint8_t* dst);

// U in the low and V in the high 16 bits: both interpolate in one word (no
// carry crosses the halves, every intermediate stays below 2^12).
inline uint32_t LoadUV(uint8_t u, uint8_t v) {
  return static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 16);
}

template <PixelFunc FUNC>
inline void Put(int y, uint32_t uv, uint8_t* dst) {
  // The masks matter: the shifts in the caller push low bits of V into the top of the U half, and
  // they are discarded only here.
  FUNC(y, uv & 0xff, (uv >> 16) & 0xff, dst);
}

// Weights 9/16, 3/16, 3/16, 1/16 between the chroma samples around each
// output pixel.
template <PixelFunc FUNC, int XSTEP>
void UpsampleLinePair(const uint8_t* top_y, const uint8_t* bottom_y,
                      const uint8_t* top_u, const uint8_t* top_v,
                      const uint8_t* cur_u, const uint8_t* cur_v,
                      uint8_t* top_dst, uint8_t* bottom_dst, int len) {
  // Pixel 0 stands alone and each later chroma column yields two pixels. For len = 5 that is 0,
  // 1-2, 3-4; for len = 4 it is 0, 1-2, and then 3 alone after the loop. len must be at least 1.
  const int last_pixel_pair = (len - 1) >> 1;
  uint32_t tl_uv = LoadUV(top_u[0], top_v[0]);
  uint32_t l_uv = LoadUV(cur_u[0], cur_v[0]);
  Put<FUNC>(top_y[0], (3 * tl_uv + l_uv + 0x00020002u) >> 2, top_dst);
  if (bottom_y != nullptr) {
    Put<FUNC>(bottom_y[0], (3 * l_uv + tl_uv + 0x00020002u) >> 2, bottom_dst);
  }
  for (int x = 1; x <= last_pixel_pair; ++x) {
    const uint32_t t_uv = LoadUV(top_u[x], top_v[x]);
    const uint32_t uv = LoadUV(cur_u[x], cur_v[x]);
    const uint32_t avg = tl_uv + t_uv + l_uv + uv + 0x00080008u;
    // Halving diag_12 + tl_uv gives (9 * tl + 3 * t + 3 * l + uv + 8) / 16. With tl = 100 and the
    // others 20, avg is 168, diag_12 is 31 and the result is 65.
    const uint32_t diag_12 = (avg + 2 * (t_uv + l_uv)) >> 3;
    const uint32_t diag_03 = (avg + 2 * (tl_uv + uv)) >> 3;
    Put<FUNC>(top_y[2 * x - 1], (diag_12 + tl_uv) >> 1,
              top_dst + (2 * x - 1) * XSTEP);
    Put<FUNC>(top_y[2 * x], (diag_03 + t_uv) >> 1, top_dst + 2 * x * XSTEP);
    if (bottom_y != nullptr) {
      Put<FUNC>(bottom_y[2 * x - 1], (diag_03 + l_uv) >> 1,
                bottom_dst + (2 * x - 1) * XSTEP);
      Put<FUNC>(bottom_y[2 * x], (diag_12 + uv) >> 1,
                bottom_dst + 2 * x * XSTEP);
    }
    tl_uv = t_uv;
    l_uv = uv;
  }
  if (!(len & 1)) {
    Put<FUNC>(top_y[len - 1], (3 * tl_uv + l_uv + 0x00020002u) >> 2,
              top_dst + (len - 1) * XSTEP);
    if (bottom_y != nullptr) {
      Put<FUNC>(bottom_y[len - 1], (3 * l_uv + tl_uv + 0x00020002u) >> 2,
                bottom_dst + (len - 1) * XSTEP);
    }
  }
}

}  // namespace

#define UPSAMPLERS_C                                                     \
  {UpsampleLinePair<VP8YuvToRgb, 3>,      UpsampleLinePair<VP8YuvToRgba, 4>,  \
   UpsampleLinePair<VP8YuvToBgr, 3>,      UpsampleLinePair<VP8YuvToBgra, 4>,  \
   UpsampleLinePair<VP8YuvToArgb, 4>,     UpsampleLinePair<VP8YuvToRgba4444, 2>, \
   UpsampleLinePair<VP8YuvToRgb565, 2>,   UpsampleLinePair<VP8YuvToRgba, 4>,  \
   UpsampleLinePair<VP8YuvToBgra, 4>,     UpsampleLinePair<VP8YuvToArgb, 4>,  \
   UpsampleLinePair<VP8YuvToRgba4444, 2>, nullptr,                           \
   nullptr}

// Entries must follow the order of WEBP_CSP_MODE. The header's extern declaration gives this const
// array external linkage.
const WebPUpsampleLinePairFunc WebPUpsamplersC[MODE_LAST] = UPSAMPLERS_C;
#undef UPSAMPLERS_C

WebPUpsampleLinePairFunc WebPGetLinePairConverter(int alpha_is_last) {
  WebPInitUpsamplers();
  return WebPUpsamplers[alpha_is_last ? MODE_BGRA : MODE_ARGB];
}

// The family's table and its portable members.
#define WEBP_UPSAMPLERS_FAMILY(ENTRY, ARRAY) \
  ARRAY(WebPUpsamplers, WebPUpsamplersC)

WEBP_KERNEL_TABLES(WEBP_UPSAMPLERS_FAMILY)
WEBP_KERNEL_REGISTRY(WebPInitUpsamplers, WEBP_UPSAMPLERS_FAMILY)

WEBP_DSP_INIT_FUNC(WebPInitUpsamplers) {
  WEBP_KERNEL_FILL_PORTABLE(WEBP_UPSAMPLERS_FAMILY)
  if (WebPUseSSE2()) WebPInitUpsamplersSSE2();
  // SSE4.1 goes last because it replaces only the RGB and BGR entries; the other modes keep what
  // the earlier steps installed.
  if (WebPUseSSE41()) WebPInitUpsamplersSSE41();
}

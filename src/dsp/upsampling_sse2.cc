// SSE2 members of the fancy upsampler family.
#include "src/dsp/upsampling.h"
#include "src/dsp/upsampling_simd.h"
#include "src/dsp/yuv.h"

// The converter and the byte step must agree for each mode. Slots not assigned here keep the
// portable entries that WebPInitUpsamplers copied in beforehand.
void WebPInitUpsamplersSSE2(void) {
  WebPUpsamplers[MODE_RGB] = UpsampleLinePairSIMD<WebPYuv444ToRgb_SSE2, 3>;
  WebPUpsamplers[MODE_BGR] = UpsampleLinePairSIMD<WebPYuv444ToBgr_SSE2, 3>;
  WebPUpsamplers[MODE_RGBA] = UpsampleLinePairSIMD<WebPYuv444ToRgba_SSE2, 4>;
  WebPUpsamplers[MODE_BGRA] = UpsampleLinePairSIMD<WebPYuv444ToBgra_SSE2, 4>;
  WebPUpsamplers[MODE_ARGB] = UpsampleLinePairSIMD<WebPYuv444ToArgb_SSE2, 4>;
  WebPUpsamplers[MODE_RGBA_4444] =
      UpsampleLinePairSIMD<WebPYuv444ToRgba4444_SSE2, 2>;
  WebPUpsamplers[MODE_RGB_565] =
      UpsampleLinePairSIMD<WebPYuv444ToRgb565_SSE2, 2>;
  // These copies must follow the assignments above, or the premultiplied modes would pick up the
  // previous entries instead of the SSE2 ones.
  WebPUpsamplers[MODE_rgbA] = WebPUpsamplers[MODE_RGBA];
  WebPUpsamplers[MODE_bgrA] = WebPUpsamplers[MODE_BGRA];
  WebPUpsamplers[MODE_Argb] = WebPUpsamplers[MODE_ARGB];
  WebPUpsamplers[MODE_rgbA_4444] = WebPUpsamplers[MODE_RGBA_4444];
}

// SSE4.1 members of the fancy upsampler family (three-byte layouts).
#include "src/dsp/upsampling.h"
#include "src/dsp/upsampling_simd.h"
#include "src/dsp/yuv.h"

void WebPInitUpsamplersSSE41(void) {
  WebPUpsamplers[MODE_RGB] = UpsampleLinePairSIMD<WebPYuv444ToRgb_SSE41, 3>;
  WebPUpsamplers[MODE_BGR] = UpsampleLinePairSIMD<WebPYuv444ToBgr_SSE41, 3>;
}

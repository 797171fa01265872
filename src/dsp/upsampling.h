// Fancy (interpolating) chroma upsampling of the decoder's output pipeline:
// a pair of output rows from two chroma rows, converted to a packed mode.
#ifndef VOR_DSP_UPSAMPLING_H_
#define VOR_DSP_UPSAMPLING_H_

#include <cstdint>

#include "src/api/decode.h"

// Converts the output rows lying between chroma rows "top" and "cur":
// top_y/top_dst nearer top_u/top_v, bottom_y/bottom_dst nearer cur_u/cur_v.
// With bottom_y null only the top row is written.
typedef void (*WebPUpsampleLinePairFunc)(
    const uint8_t* top_y, const uint8_t* bottom_y, const uint8_t* top_u,
    const uint8_t* top_v, const uint8_t* cur_u, const uint8_t* cur_v,
    uint8_t* top_dst, uint8_t* bottom_dst, int len);

// Indexed by WEBP_CSP_MODE (premultiplied modes share the plain kernels).
extern WebPUpsampleLinePairFunc WebPUpsamplers[MODE_LAST];

void WebPInitUpsamplers(void);

// The converter of MODE_BGRA when alpha_is_last, else of MODE_ARGB.
WebPUpsampleLinePairFunc WebPGetLinePairConverter(int alpha_is_last);

// Portable members (the reference).
extern const WebPUpsampleLinePairFunc WebPUpsamplersC[MODE_LAST];

void WebPInitUpsamplersSSE2(void);
void WebPInitUpsamplersSSE41(void);

#endif  // VOR_DSP_UPSAMPLING_H_

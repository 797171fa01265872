// Entry points of the lossless (VP8L) bitstream decoder, as the decoding API
// drives it: VP8LNew, VP8LDecodeHeader, VP8LDecodeImage, VP8LDelete.
#ifndef VOR_DEC_VP8L_DEC_H_
#define VOR_DEC_VP8L_DEC_H_

#include "src/api/decode.h"
#include "src/dec/vp8_io.h"

struct VP8LDecoder;

// Null when out of memory.
VP8LDecoder* VP8LNew(void);
// Reads the image header from io->data; sets io->width and io->height.
// 0 on failure, with the cause in VP8LStatus(dec).
int VP8LDecodeHeader(VP8LDecoder* dec, VP8Io* io);
// Decodes into the WebPDecBuffer of the WebPDecParams in io->opaque.
int VP8LDecodeImage(VP8LDecoder* dec);
void VP8LDelete(VP8LDecoder* dec);

VP8StatusCode VP8LStatus(const VP8LDecoder* dec);

#endif  // VOR_DEC_VP8L_DEC_H_

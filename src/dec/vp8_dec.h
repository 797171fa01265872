// Entry points of the lossy (VP8) bitstream decoder, as the decoding API
// drives it: VP8New, VP8SetAlphaData, VP8GetHeaders, VP8SetThreadMethod with
// VP8GetThreadMethod, VP8InitDithering, VP8Decode, VP8Delete.
#ifndef VOR_DEC_VP8_DEC_H_
#define VOR_DEC_VP8_DEC_H_

#include <cstddef>
#include <cstdint>

#include "src/api/decode.h"
#include "src/dec/vp8_io.h"

struct VP8Decoder;
struct WebPHeaderStructure;

// Null when out of memory.
VP8Decoder* VP8New(void);
// The ALPH payload found by the container parse (borrowed, may be null).
void VP8SetAlphaData(VP8Decoder* dec, const uint8_t* data, size_t data_size);
// Reads the frame headers; io->width and io->height are known afterwards.
// 0 on failure, with the cause in VP8Status(dec).
int VP8GetHeaders(VP8Decoder* dec, VP8Io* io);
// Filtering-thread method for these options and this picture.
int VP8GetThreadMethod(const WebPDecoderOptions* options,
                       const WebPHeaderStructure* headers, int width,
                       int height);
void VP8SetThreadMethod(VP8Decoder* dec, int mt_method);
void VP8InitDithering(const WebPDecoderOptions* options, VP8Decoder* dec);
// Decodes the picture through the io hooks; 0 on failure (see VP8Status).
int VP8Decode(VP8Decoder* dec, VP8Io* io);
void VP8Delete(VP8Decoder* dec);

VP8StatusCode VP8Status(VP8Decoder* dec);
const char* VP8StatusMessage(VP8Decoder* dec);

#endif  // VOR_DEC_VP8_DEC_H_

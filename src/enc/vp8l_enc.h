// Entry of the lossless (VP8L) encoder.
#ifndef VOR_ENC_VP8L_ENC_H_
#define VOR_ENC_VP8L_ENC_H_

#include "src/api/encode.h"
#include "src/utils/bit_writer_utils.h"

// Encodes the ARGB array of `picture` through its writer. Returns 0 with the
// picture's error_code set on failure.
int VP8LEncodeImage(const WebPConfig* config, const WebPPicture* picture);

// Encodes the transforms and the main image of `picture`'s ARGB samples
// (no header, no container) after whatever `bw` holds; `use_cache` 0 forbids
// a colour cache. The alpha encoder writes its plane with it.
WebPEncodingError VP8LEncodeStream(const WebPConfig* config,
                                   const WebPPicture* picture,
                                   VP8LBitWriter* bw, int use_cache);

#endif  // VOR_ENC_VP8L_ENC_H_

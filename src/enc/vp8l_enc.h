// Entry of the lossless (VP8L) encoder.
#ifndef VOR_ENC_VP8L_ENC_H_
#define VOR_ENC_VP8L_ENC_H_

#include "src/api/encode.h"

// Encodes the ARGB array of `picture` through its writer. Returns 0 with the
// picture's error_code set on failure.
int VP8LEncodeImage(const WebPConfig* config, const WebPPicture* picture);

#endif  // VOR_ENC_VP8L_ENC_H_

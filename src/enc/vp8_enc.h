// Entry of the lossy (VP8) encoder.
#ifndef VOR_ENC_VP8_ENC_H_
#define VOR_ENC_VP8_ENC_H_

#include "src/api/encode.h"

// Creates the lossy encoder for a validated configuration and a YUV(A)
// picture, runs analysis, alpha coding, the coding passes and the file
// assembly, stores statistics and releases the encoder. Returns 0 with the
// picture's error_code set on failure.
int VP8EncodeImage(const WebPConfig* config, WebPPicture* picture);

#endif  // VOR_ENC_VP8_ENC_H_

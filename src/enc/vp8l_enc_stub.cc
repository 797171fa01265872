// Placeholder until the lossless encoder is built: refuses cleanly.
#include "src/enc/vp8l_enc.h"

int VP8LEncodeImage(const WebPConfig* config, const WebPPicture* picture) {
  (void)config;
  return WebPEncodingSetError(picture, VP8_ENC_ERROR_INVALID_CONFIGURATION);
}

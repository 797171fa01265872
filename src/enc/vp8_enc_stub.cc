// Placeholder until the lossy encoder is built: refuses cleanly.
#include "src/enc/vp8_enc.h"

int VP8EncodeImage(const WebPConfig* config, WebPPicture* picture) {
  (void)config;
  return WebPEncodingSetError(picture, VP8_ENC_ERROR_INVALID_CONFIGURATION);
}

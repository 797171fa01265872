// Placeholder for the lossless decoder until it is built: every decode ends
// with VP8_STATUS_UNSUPPORTED_FEATURE at the header step.
#include "src/dec/vp8l_dec.h"

#include "src/utils/utils.h"

struct VP8LDecoder {
  VP8StatusCode status_;
};

VP8LDecoder* VP8LNew(void) {
  VP8LDecoder* const dec =
      static_cast<VP8LDecoder*>(WebPSafeCalloc(1ULL, sizeof(VP8LDecoder)));
  if (dec != nullptr) dec->status_ = VP8_STATUS_OK;
  return dec;
}

int VP8LDecodeHeader(VP8LDecoder* dec, VP8Io* io) {
  if (dec == nullptr) return 0;
  dec->status_ = (io == nullptr) ? VP8_STATUS_INVALID_PARAM
                                 : VP8_STATUS_UNSUPPORTED_FEATURE;
  return 0;
}

int VP8LDecodeImage(VP8LDecoder* dec) {
  if (dec != nullptr) dec->status_ = VP8_STATUS_UNSUPPORTED_FEATURE;
  return 0;
}

void VP8LDelete(VP8LDecoder* dec) { WebPSafeFree(dec); }

VP8StatusCode VP8LStatus(const VP8LDecoder* dec) {
  return (dec == nullptr) ? VP8_STATUS_INVALID_PARAM : dec->status_;
}

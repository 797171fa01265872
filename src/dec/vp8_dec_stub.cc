// Placeholder for the lossy decoder until it is built: every decode ends
// with VP8_STATUS_UNSUPPORTED_FEATURE at the header step.
#include "src/dec/vp8_dec.h"

#include "src/utils/utils.h"

// Provides the decoder's entry points without decoding anything; the object carries just a status.
// VP8GetHeaders and VP8Decode record the cause and return 0, while the setters and the dithering
// setup do nothing. A caller can therefore run its usual sequence of calls, take its normal
// failure path and read the reason from VP8Status or VP8StatusMessage.
struct VP8Decoder {
  VP8StatusCode status_;
};

VP8Decoder* VP8New(void) {
  VP8Decoder* const dec =
      static_cast<VP8Decoder*>(WebPSafeCalloc(1ULL, sizeof(VP8Decoder)));
  if (dec != nullptr) dec->status_ = VP8_STATUS_OK;
  return dec;
}

void VP8SetAlphaData(VP8Decoder*, const uint8_t*, size_t) {}

int VP8GetHeaders(VP8Decoder* dec, VP8Io* io) {
  if (dec == nullptr) return 0;
  // A null io is reported as an invalid parameter, as distinct from the unsupported feature.
  dec->status_ = (io == nullptr) ? VP8_STATUS_INVALID_PARAM
                                 : VP8_STATUS_UNSUPPORTED_FEATURE;
  return 0;
}

int VP8GetThreadMethod(const WebPDecoderOptions*, const WebPHeaderStructure*,
                       int, int) {
  return 0;
}

void VP8SetThreadMethod(VP8Decoder*, int) {}

void VP8InitDithering(const WebPDecoderOptions*, VP8Decoder*) {}

int VP8Decode(VP8Decoder* dec, VP8Io*) {
  if (dec != nullptr) dec->status_ = VP8_STATUS_UNSUPPORTED_FEATURE;
  return 0;
}

void VP8Delete(VP8Decoder* dec) { WebPSafeFree(dec); }

VP8StatusCode VP8Status(VP8Decoder* dec) {
  return (dec == nullptr) ? VP8_STATUS_INVALID_PARAM : dec->status_;
}

const char* VP8StatusMessage(VP8Decoder* dec) {
  if (dec == nullptr) return "no object";
  return (dec->status_ == VP8_STATUS_OK) ? "OK" : "lossy decoding not available";
}

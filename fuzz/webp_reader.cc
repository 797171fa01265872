// WebP source reader: decode into a picture and copy metadata chunks.
#include "fuzz/reader_fuzz_common.h"
#include "src/api/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK ||
      static_cast<uint64_t>(features.width) * features.height >
          kFuzzMaxPixels) {
    return 0;
  }
  FuzzReader(ImportWebP, data, size);
  return 0;
}

// Lossless bitstream decoding from raw VP8L payloads, into RGBA or YUVA, with
// crop and scale options taken from the first input byte.
#include <cstddef>
#include <cstdint>

#include "src/api/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return 0;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data + 1, size - 1, &features) != VP8_STATUS_OK) return 0;
  if (static_cast<int64_t>(features.width) * features.height > 2048 * 2048) return 0;
  config.output.colorspace = (flags & 1) ? MODE_YUVA : (flags & 2) ? MODE_rgbA : MODE_RGBA;
  if (flags & 4) {
    config.options.use_cropping = 1;
    config.options.crop_left = features.width / 4;
    config.options.crop_top = features.height / 4;
    config.options.crop_width = features.width / 2 + 1;
    config.options.crop_height = features.height / 2 + 1;
  }
  if (flags & 8) {
    config.options.use_scaling = 1;
    config.options.scaled_width = 1 + (flags >> 4);
    config.options.scaled_height = 0;
  }
  WebPDecode(data + 1, size - 1, &config);
  WebPFreeDecBuffer(&config.output);
  return 0;
}

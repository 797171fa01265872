// Feature probe and the configurable decode through the public API: the
// first input byte picks the output mode and the options (crop, scale, flip,
// point sampling, threads), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/api/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return 0;
  if (features.width <= 0 || features.height <= 0) abort();
  int w = 0, h = 0;
  if (!WebPGetInfo(data, size, &w, &h) || w != features.width) abort();
  // Keep the work per input small.
  if (static_cast<int64_t>(w) * h > 1024 * 1024) return 0;

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) abort();
  config.output.colorspace = static_cast<WEBP_CSP_MODE>(pick % MODE_LAST);
  config.options.no_fancy_upsampling = (pick >> 4) & 1;
  config.options.flip = (pick >> 5) & 1;
  config.options.use_threads = (pick >> 6) & 1;
  if (pick & 0x80) {
    config.options.use_cropping = 1;
    config.options.crop_left = w / 3 + 1;
    config.options.crop_top = h / 5 + 1;
    config.options.crop_width = w - w / 3 - 1;
    config.options.crop_height = h / 2 + 1;
    config.options.use_scaling = (pick >> 3) & 1;
    config.options.scaled_width = 1 + w / 3;
  }
  const VP8StatusCode status = WebPDecode(data, size, &config);
  if (status == VP8_STATUS_OK) {
    if (config.output.width <= 0 || config.output.height <= 0) abort();
  } else if (config.output.private_memory != nullptr) {
    abort();  // a failed decode keeps nothing
  }
  WebPFreeDecBuffer(&config.output);

  uint8_t* const rgba = WebPDecodeRGBA(data, size, &w, &h);
  WebPFree(rgba);
  return 0;
}

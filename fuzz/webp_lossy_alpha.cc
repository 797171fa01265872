// Whole lossy files with an alpha chunk (any WebP file, really) through the
// configurable decode: the first byte picks the output mode, threads, alpha
// dithering, cropping and flipping; the rest is the file.
#include <cstddef>
#include <cstdint>

#include "src/api/decode.h"

static volatile uint32_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t opts = data[0];
  data += 1;
  size -= 1;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return 0;
  if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) return 0;
  const WebPBitstreamFeatures& f = config.input;
  if (static_cast<int64_t>(f.width) * f.height > 1024 * 1024) return 0;  // keep runs short
  static const WEBP_CSP_MODE kModes[8] = {MODE_YUVA, MODE_RGBA, MODE_YUV, MODE_rgbA,
                                          MODE_BGR,  MODE_ARGB, MODE_RGBA_4444, MODE_RGB_565};
  config.output.colorspace = kModes[opts & 7];
  config.options.use_threads = (opts >> 3) & 1;
  config.options.alpha_dithering_strength = ((opts >> 4) & 1) ? 100 : 0;
  config.options.dithering_strength = ((opts >> 4) & 1) ? 50 : 0;
  config.options.flip = (opts >> 5) & 1;
  config.options.no_fancy_upsampling = (opts >> 7) & 1;
  if ((opts >> 6) & 1) {
    config.options.use_cropping = 1;
    config.options.crop_left = f.width / 4;
    config.options.crop_top = f.height / 3;
    config.options.crop_width = f.width / 2 + 1;
    config.options.crop_height = f.height / 2 + 1;
  }
  if (WebPDecode(data, size, &config) == VP8_STATUS_OK) {
    // Touch the alpha rows so any row left unwritten or out of range shows.
    uint32_t sum = 0;
    const WebPDecBuffer& out = config.output;
    if (out.colorspace == MODE_YUVA && out.u.YUVA.a != nullptr) {
      for (int j = 0; j < out.height; ++j) {
        for (int i = 0; i < out.width; ++i) sum += out.u.YUVA.a[j * out.u.YUVA.a_stride + i];
      }
    }
    g_sink = sum;
  }
  WebPFreeDecBuffer(&config.output);
  return 0;
}

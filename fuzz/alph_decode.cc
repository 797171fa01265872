// ALPH payloads: the input (after one option byte) becomes the alpha chunk
// of a fixed 37x29 lossy frame, decoded to YUVA, RGBA or premultiplied RGBA,
// optionally cropped (also at odd rows), with alpha smoothing, or through
// the incremental decoder in two pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/lossy_frame.h"
#include "src/api/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t flags = data[0];
  const std::vector<uint8_t> file = fuzz_frame::WithAlpha(data + 1, size - 1);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return 0;
  config.output.colorspace = (flags & 3) == 0 ? MODE_YUVA : (flags & 3) == 1 ? MODE_RGBA : MODE_rgbA;
  if (flags & 4) {
    config.options.use_cropping = 1;
    config.options.crop_left = 3;
    config.options.crop_top = (flags >> 5) & 7 ? 13 : 10;
    config.options.crop_width = 17;
    config.options.crop_height = 9;
  }
  if (flags & 8) config.options.alpha_dithering_strength = 100;
  if (flags & 16) {
    WebPIDecoder* idec = WebPIDecode(nullptr, 0, &config);
    if (idec != nullptr) {
      const size_t half = file.size() / 2;
      if (WebPIAppend(idec, file.data(), half) == VP8_STATUS_SUSPENDED) {
        WebPIAppend(idec, file.data() + half, file.size() - half);
      }
      WebPIDelete(idec);
    }
  } else {
    WebPDecode(file.data(), file.size(), &config);
  }
  WebPFreeDecBuffer(&config.output);
  return 0;
}

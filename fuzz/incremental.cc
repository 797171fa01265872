// Incremental decoding of arbitrary files, fed in pieces whose sizes come
// from the first input bytes, alternately appended and mapped.
#include <cstddef>
#include <cstdint>

#include "src/api/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int map_mode = data[0] & 1;
  // Ranges from 1 to 256; it is never 0, so each pass of the loop advances.
  const size_t step = 1 + data[1];
  const WEBP_CSP_MODE mode = (data[2] & 1) ? MODE_YUVA : MODE_RGBA;
  data += 3;
  size -= 3;
  WebPBitstreamFeatures features;
  // The cast keeps the product from overflowing int. Data whose features cannot be read still goes
  // on to the decoder.
  if (WebPGetFeatures(data, size, &features) == VP8_STATUS_OK &&
      static_cast<int64_t>(features.width) * features.height > 2048 * 2048) {
    return 0;
  }
  WebPIDecoder* const idec = (mode == MODE_RGBA) ? WebPINewRGB(MODE_RGBA, nullptr, 0, 0)
                                                 : WebPINewYUVA(nullptr, 0, 0, nullptr, 0, 0,
                                                                nullptr, 0, 0, nullptr, 0, 0);
  if (idec == nullptr) return 0;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (size_t done = 0; done < size && status == VP8_STATUS_SUSPENDED;) {
    const size_t piece = (size - done < step) ? size - done : step;
    // WebPIUpdate takes the whole prefix received so far, WebPIAppend only the new bytes. For 25
    // bytes in steps of 10, the former sees 10, 20, 25 and the latter 10, 10, 5.
    status = map_mode ? WebPIUpdate(idec, data, done + piece) : WebPIAppend(idec, data + done, piece);
    done += piece;
    int w, h;
    WebPIDecodedArea(idec, nullptr, nullptr, &w, &h);
  }
  WebPIDelete(idec);
  return 0;
}

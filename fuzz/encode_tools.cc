// WebPEncode after the picture tools (view, crop, rescale), and the alpha
// plane encoder. Option bytes first, then pixels (used cyclically).
//
// Checked, beyond the sanitizers: an exact lossless encode decodes to the
// pixels it was given, and a lossless alpha plane round-trips through the
// decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/lossy_frame.h"
#include "src/api/decode.h"
#include "src/api/encode.h"
#include "src/enc/alpha_enc.h"
#include "src/utils/utils.h"

namespace {

// Turns each input into one encode, then decodes the result in the cases it can check. The top bit
// of the first byte picks the alpha plane encoder or the picture path. Both read the same ten
// option bytes and fill their buffers by repeating the bytes that follow; the entry point insists
// on at least one of those, because the index is taken modulo their count. A failed check aborts,
// while a refusal by the encoder just ends the run.
constexpr size_t kOptionBytes = 10;

void Check(bool ok) {
  if (!ok) std::abort();
}

void EncodePicture(const uint8_t* opt, const uint8_t* pixels, size_t num_pixels) {
  const int width = 1 + opt[1] % 32, height = 1 + opt[2] % 32;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = pixels[i % num_pixels];
  WebPPicture pic, view;
  WebPConfig config;
  if (!WebPPictureInit(&pic) || !WebPPictureInit(&view) || !WebPConfigInit(&config)) return;
  pic.use_argb = opt[0] & 1;
  pic.width = width;
  pic.height = height;
  if (!WebPPictureImportRGBA(&pic, rgba.data(), width * 4)) {
    WebPPictureFree(&pic);
    return;
  }
  WebPPicture* target = &pic;
  // The rectangle may reach past the picture: left 20 with w 20 ends at 40, beyond the largest
  // width of 32. If WebPPictureView refuses it, target stays on the whole picture.
  const int left = opt[3] % 32, top = opt[4] % 32, w = 1 + opt[5] % 32, h = 1 + opt[6] % 32;
  if (opt[0] & 2) {
    if (WebPPictureView(&pic, left, top, w, h, &view)) target = &view;
  } else if (opt[0] & 4) {
    WebPPictureCrop(&pic, left, top, w, h);
  }
  if (opt[0] & 8) {
    // A view is rescaled into memory of its own.
    WebPPictureRescale(target, opt[7] % 48, opt[8] % 48);
  }
  config.lossless = (opt[0] >> 4) & 1;
  config.exact = (opt[0] >> 5) & 1;
  // Bytes 7 to 9 serve more than one setting, so these are tied together: an opt[9] of 100 gives
  // method 2 and quality 100.
  config.method = opt[9] % 7;
  config.quality = static_cast<float>(opt[9] % 101);
  config.alpha_quality = opt[8] % 101;
  config.alpha_filtering = opt[7] % 3;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  target->writer = WebPMemoryWrite;
  target->custom_ptr = &writer;
  // Without exact, the encoder may change the colour under fully transparent pixels, and a byte
  // comparison would fail.
  if (WebPEncode(&config, target) && config.lossless && config.exact && target->use_argb) {
    int out_w = 0, out_h = 0;
    uint8_t* const argb = WebPDecodeBGRA(writer.mem, writer.size, &out_w, &out_h);
    Check(argb != nullptr && out_w == target->width && out_h == target->height);
    for (int y = 0; y < out_h; ++y) {
      // BGRA bytes equal the 32-bit ARGB words as a little-endian machine stores them. argb_stride
      // counts pixels, so it takes no factor of 4 on a uint32_t pointer.
      Check(!std::memcmp(argb + static_cast<size_t>(y) * out_w * 4,
                         target->argb + static_cast<size_t>(y) * target->argb_stride,
                         static_cast<size_t>(out_w) * 4));
    }
    WebPFree(argb);
  }
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&view);
  WebPPictureFree(&pic);
}

void EncodeAlphaPlane(const uint8_t* opt, const uint8_t* pixels, size_t num_pixels) {
  static const int kFilters[] = {0, 1, 2, 3, 5, 6};  // none..gradient, best, fast
  const int w = fuzz_frame::kWidth, h = fuzz_frame::kHeight;
  const int stride = w + opt[3] % 8;
  std::vector<uint8_t> plane(static_cast<size_t>(stride) * h);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = pixels[i % num_pixels];
  const int method = opt[1] & 1;
  // Odd bytes force 100, the quality at which the plane must come back unchanged; even ones spread
  // over 0 to 100, with 150 giving 49.
  const int quality = (opt[2] & 1) ? 100 : opt[2] % 101;
  uint8_t* payload = nullptr;
  size_t payload_size = 0;
  uint64_t sse = 0;
  if (!EncodeAlpha(plane.data(), w, h, stride, method, kFilters[opt[4] % 6], opt[5] % 7, quality,
                   &payload, &payload_size, &sse, nullptr)) {
    return;
  }
  const std::vector<uint8_t> file = fuzz_frame::WithAlpha(payload, payload_size);
  WebPSafeFree(payload);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return;
  config.output.colorspace = MODE_YUVA;
  Check(WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK);
  if (quality == 100) {
    const WebPYUVABuffer& out = config.output.u.YUVA;
    for (int y = 0; y < h; ++y) {
      // Rows are compared over w bytes because the source may carry up to 7 bytes of padding and
      // the decoder has its own stride.
      Check(!std::memcmp(out.a + static_cast<size_t>(y) * out.a_stride,
                         plane.data() + static_cast<size_t>(y) * stride, w));
    }
  }
  WebPFreeDecBuffer(&config.output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= kOptionBytes) return 0;
  if (data[0] & 0x80) {
    EncodeAlphaPlane(data, data + kOptionBytes, size - kOptionBytes);
  } else {
    EncodePicture(data, data + kOptionBytes, size - kOptionBytes);
  }
  return 0;
}

// Lossless encoding of pictures built from the input (size, method,
// quality, flags, then pixels), decoded back with the library's decoder: the
// encoder must succeed and the pixels must come back exactly (colours under
// alpha 0 excepted unless exact; near-lossless only needs to decode).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/api/decode.h"
#include "src/api/encode.h"
#include "src/enc/vp8l_enc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int width = 1 + data[0] % 64;
  const int height = 1 + data[1] % 64;
  const uint8_t flags = data[4];
  // Bits 4 and 5 pick raw pixels (0) or a reduction to at most 2, 13 or 200 colours, so that both
  // small and large palettes occur.
  const int colors = (flags & 0x30) == 0 ? 0 : (flags & 0x30) == 0x10 ? 2 : (flags & 0x30) == 0x20 ? 13 : 200;
  WebPConfig config;
  if (!WebPConfigInit(&config)) return 0;
  config.lossless = 1;
  config.method = data[2] % 7;
  config.quality = static_cast<float>(data[3] % 101);
  config.exact = flags & 1;
  config.thread_level = (flags >> 1) & 1;
  // The value 100 also selects the exact comparison at the end, and data[5] % 101 can produce it
  // even when the flag is set.
  config.near_lossless = (flags & 4) ? (data[5] % 101) : 100;
  config.image_hint = static_cast<WebPImageHint>((flags >> 6) & 3);
  const uint8_t* px = data + 6;
  const size_t px_size = size - 6;

  std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = (0x9e3779b9u * (i + 1)) ^ (flags & 8 ? 0 : 0xff000000u);
  for (size_t i = 0; i < argb.size(); ++i) {
    uint32_t v = 0;
    if (px_size > 0) {
      // Indices wrap, so a short input still fills the picture: with 5 pixel bytes, pixel 1 takes
      // bytes 4, 0, 1, 2. With none, v stays 0.
      for (int k = 0; k < 4; ++k) v = (v << 8) | px[(4 * i + k) % px_size];
    }
    if (colors > 0) v = palette[v % colors];
    if (!(flags & 8)) v |= 0xff000000u;  // opaque unless asked
    argb[i] = v;
  }

  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return 0;
  pic.use_argb = 1;
  pic.width = width;
  pic.height = height;
  // The picture borrows the vector's memory, so argb must outlive the encode and stays the
  // vector's to free. The stride counts pixels, not bytes.
  pic.argb = argb.data();
  pic.argb_stride = width;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  if (!VP8LEncodeImage(&config, &pic)) abort();

  int w = 0, h = 0;
  uint8_t* const out = WebPDecodeBGRA(writer.mem, writer.size, &w, &h);
  if (out == nullptr || w != width || h != height) abort();
  if (config.near_lossless == 100) {
    for (size_t i = 0; i < argb.size(); ++i) {
      // Rebuilds the encoder's 32-bit layout from B, G, R, A bytes, with blue lowest and alpha
      // highest. Alpha is widened first because shifting a large byte by 24 would not fit in an
      // int.
      const uint32_t got = out[4 * i] | (out[4 * i + 1] << 8) | (out[4 * i + 2] << 16) |
                           (static_cast<uint32_t>(out[4 * i + 3]) << 24);
      uint32_t want = argb[i];
      uint32_t have = got;
      // Colour under zero alpha may change when exact is off, so only alpha is compared: want
      // becomes 0 and have keeps its top byte, which aborts if alpha came back nonzero.
      if (!config.exact && (want >> 24) == 0) {
        want = 0;
        have &= 0xff000000u;
      }
      if (want != have) abort();
    }
  }
  WebPFree(out);
  WebPMemoryWriterClear(&writer);
  return 0;
}

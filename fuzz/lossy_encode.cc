// Lossy encoding of pictures built from the input (size, configuration
// bytes, then samples), decoded back with the library's decoder: the
// encoder must succeed, the file must decode, and without loop filter the
// decoded planes must be the encoder's reconstruction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/api/decode.h"
#include "src/api/encode.h"

// Builds one picture of 1 to 80 pixels a side straight in YUV planes, encodes it to memory and
// decodes it again. Twelve header bytes give the size and configuration; the rest fill the Y
// plane, then U and V in turn. Failed setup returns quietly, but once WebPEncode is called a
// failure or mismatch aborts, so each setting is reduced to its valid range first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const int width = 1 + data[0] % 80;
  const int height = 1 + data[1] % 80;
  const uint8_t flags = data[2];
  WebPConfig config;
  if (!WebPConfigInit(&config)) return 0;
  config.method = data[3] % 7;
  config.quality = static_cast<float>(data[4] % 101);
  config.segments = 1 + data[5] % 4;
  config.sns_strength = data[6] % 101;
  // The low flag must switch off autofilter as well as the strength, since autofilter would let
  // the encoder choose a strength itself and the planes could then differ.
  config.filter_strength = (flags & 1) ? 0 : data[7] % 101;
  config.filter_sharpness = data[8] % 8;
  config.filter_type = (flags >> 1) & 1;
  config.autofilter = (flags & 1) ? 0 : (flags >> 2) & 1;
  config.pass = 1 + data[9] % 3;
  config.partitions = data[10] % 4;
  config.partition_limit = data[11] % 101;
  config.low_memory = (flags >> 3) & 1;
  config.thread_level = (flags >> 4) & 1;
  config.emulate_jpeg_size = (flags >> 5) & 1;
  config.preprocessing = (flags >> 6) & 1;
  if (flags & 0x80) config.target_size = 100 + data[9] * 8;
  // Makes the encoder write its reconstructed samples back into pic, so the comparison below is
  // against those and not the input samples, which lossy coding alters.
  config.show_compressed = 1;
  const uint8_t* const px = data + 12;
  const size_t px_size = size - 12;

  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return 0;
  pic.width = width;
  pic.height = height;
  if (!WebPPictureAlloc(&pic)) return 0;
  const int uv_w = (width + 1) / 2, uv_h = (height + 1) / 2;
  size_t k = 0;
  // An input of exactly 12 bytes has no samples; mid-grey 128 then avoids a modulo by zero.
  auto next = [&]() -> uint8_t { return px_size ? px[k++ % px_size] : 128; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pic.y[y * pic.y_stride + x] = next();
  }
  for (int y = 0; y < uv_h; ++y) {
    for (int x = 0; x < uv_w; ++x) {
      pic.u[y * pic.uv_stride + x] = next();
      pic.v[y * pic.uv_stride + x] = next();
    }
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  if (!WebPEncode(&config, &pic)) abort();

  int w = 0, h = 0, stride = 0, uv_stride = 0;
  uint8_t *u = nullptr, *v = nullptr;
  // u and v point into the same allocation as the returned Y plane, so the single WebPFree(yp)
  // releases all three.
  uint8_t* const yp = WebPDecodeYUV(writer.mem, writer.size, &w, &h, &u, &v, &stride, &uv_stride);
  if (yp == nullptr || w != width || h != height) abort();
  if (config.filter_strength == 0 && !config.autofilter) {
    for (int y = 0; y < height; ++y) {
      if (memcmp(yp + y * stride, pic.y + y * pic.y_stride, width)) abort();
    }
    for (int y = 0; y < uv_h; ++y) {
      if (memcmp(u + y * uv_stride, pic.u + y * pic.uv_stride, uv_w)) abort();
      if (memcmp(v + y * uv_stride, pic.v + y * pic.uv_stride, uv_w)) abort();
    }
  }
  WebPFree(yp);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&pic);
  return 0;
}

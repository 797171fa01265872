// Lossy bitstream decoding from raw VP8 payloads, with and without the
// filtering thread.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "src/dec/vp8_dec.h"

static volatile uint32_t g_sink;

static int Put(const VP8Io* io) {
  // Touch every delivered byte so out-of-range rows show up.
  uint32_t sum = 0;
  for (int j = 0; j < io->mb_h; ++j) {
    for (int i = 0; i < io->mb_w; ++i) sum += io->y[j * io->y_stride + i];
    for (int i = 0; i < (io->mb_w + 1) / 2 && (j & 1) == 0; ++i) {
      sum += io->u[(j / 2) * io->uv_stride + i] + io->v[(j / 2) * io->uv_stride + i];
    }
  }
  g_sink = sum;
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mt = data[0] & 1;
  VP8Decoder* const dec = VP8New();
  if (dec == nullptr) return 0;
  VP8Io io;
  memset(&io, 0, sizeof(io));
  io.data = data + 1;
  io.data_size = size - 1;
  io.put = Put;
  if (VP8GetHeaders(dec, &io) && io.width * static_cast<int64_t>(io.height) <= 4096 * 4096) {
    VP8SetThreadMethod(dec, mt ? 2 : 0);
    VP8Decode(dec, &io);
  }
  VP8Delete(dec);
  return 0;
}

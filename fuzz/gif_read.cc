// Reads any bytes as a GIF from memory, keeping and decoding frames, then
// decodes the kept data again on demand.
#include <cstddef>
#include <cstdint>

#include "gif/gif.h"

namespace {

// Frames larger than this are left compressed so that a declared size alone
// cannot exhaust the fuzzer's memory.
constexpr uint64_t kMaxDecodedPixels = 1 << 24;

void ignore(Gif_Stream*, Gif_Image*, int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  Gif_Record record = {data, static_cast<uint32_t>(size)};
  const int flags = size && (data[size - 1] & 1) ? READ_BORROW_RECORD : READ_KEEP_COMPRESSED;
  Gif_Stream* gfs = Gif_FullReadRecord(&record, flags, "fuzz", ignore);
  if (!gfs) return 0;
  uint64_t budget = kMaxDecodedPixels;
  for (int i = 0; i < gfs->nimages; ++i) {
    Gif_Image* gfi = gfs->images[i];
    const uint64_t pixels = static_cast<uint64_t>(gfi->width) * gfi->height;
    if (pixels > budget) continue;
    budget -= pixels;
    Gif_FullUncompressImage(gfs, gfi, ignore);
    if (gfi->img) Gif_ClipImage(gfi, 1, 1, gfs->screen_width, gfs->screen_height);
  }
  Gif_DeleteStream(gfs);
  return 0;
}

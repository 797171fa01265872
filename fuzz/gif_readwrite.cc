// Reads any bytes as a GIF, writes it back (copying, carefully, recompressed
// and lossy) and reads the result: every frame must survive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gif/gif.h"

namespace {

constexpr uint64_t kMaxPixels = 1 << 20;

void ignore(Gif_Stream*, Gif_Image*, int, const char*) {}

void check_rereads(const Gif_Stream* gfs, const Gif_CompressInfo* info) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  if (!Gif_FullWriteMemory(gfs, info, &out, &length)) std::abort();
  Gif_Record record = {out, length};
  Gif_Stream* back = Gif_FullReadRecord(&record, READ_KEEP_COMPRESSED | READ_DECODE_PIXELS,
                                        nullptr, ignore);
  if (!back || back->nimages != gfs->nimages) std::abort();
  Gif_DeleteStream(back);
  Gif_Free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > UINT32_MAX) return 0;
  Gif_Record record = {data + 1, static_cast<uint32_t>(size - 1)};
  Gif_Stream* gfs = Gif_FullReadRecord(&record, READ_KEEP_COMPRESSED, "fuzz", ignore);
  if (!gfs) return 0;
  // Drop frames too big to decode within the fuzzer's memory.
  uint64_t total = 0;
  for (int i = 0; i < gfs->nimages;) {
    const uint64_t pixels = static_cast<uint64_t>(gfs->images[i]->width) * gfs->images[i]->height;
    if (total + pixels > kMaxPixels) {
      Gif_RemoveImage(gfs, i);
    } else {
      total += pixels;
      ++i;
    }
  }
  Gif_CompressInfo info;
  Gif_InitCompressInfo(&info);
  info.flags = data[0] & (WRITE_CAREFUL | WRITE_EAGER_CLEAR);
  check_rereads(gfs, &info);
  // Recompress every frame from its raster, possibly lossy.
  info.flags = (data[0] >> 2) & (WRITE_CAREFUL | WRITE_EAGER_CLEAR | WRITE_RETRY_EAGER |
                                 WRITE_KEEP_SMALLER);
  info.loss = (data[0] & 0x40) ? (data[0] >> 7) * 200 + 20 : 0;
  for (int i = 0; i < gfs->nimages; ++i) {
    Gif_Image* gfi = gfs->images[i];
    Gif_FullUncompressImage(gfs, gfi, ignore);
    if (!(info.flags & WRITE_KEEP_SMALLER)) Gif_ReleaseCompressedImage(gfi);
    Gif_FullCompressImage(gfs, gfi, &info);
    if (data[0] & 0x80) {
      gfi->interlace = !gfi->interlace;
      Gif_ReleaseCompressedImage(gfi);
    }
  }
  check_rereads(gfs, &info);
  Gif_DeleteStream(gfs);
  return 0;
}

// Read a GIF, maybe unoptimise it, optimise it at the level the first input
// byte chooses, and write it, all in memory.
#include <cstddef>
#include <cstdint>

#include "gif/gif.h"
#include "gif/optimize.h"
#include "gif/tessel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint8_t opts = data[0];
  Gif_Record rec{data + 1, (uint32_t)(size - 1)};
  Gif_Stream* gfs = Gif_FullReadRecord(&rec, READ_KEEP_COMPRESSED, "fuzz", nullptr);
  if (!gfs || gfs->nimages == 0) {
    Gif_DeleteStream(gfs);
    return 0;
  }
  gfs->refcount++;
  // A megapixel screen and a few megapixels of frames at most; and fewer
  // colours than a frame can hold with transparency, since needing more is
  // a fatal error (an exit).
  uint64_t pixels = 0;
  int colors = 0;
  bool uses_global = false;
  for (int i = 0; i < gfs->nimages; ++i) {
    const Gif_Image* gfi = gfs->images[i];
    pixels += (uint64_t)gfi->width * gfi->height;
    if (gfi->local) colors += gfi->local->ncol;
    else uses_global = true;
  }
  if (uses_global) colors += gfs->global ? gfs->global->ncol : 256;
  Gif_CalculateScreenSize(gfs, 0);
  const uint64_t screen = (uint64_t)gfs->screen_width * gfs->screen_height;
  if (pixels > (1u << 22) || screen > (1u << 20) || colors > 255) {
    Gif_DeleteStream(gfs);
    return 0;
  }
  gt_set_message_sink(nullptr, nullptr, "fuzz");
  gt_read_error_handler = nullptr;
  Gif_InitCompressInfo(&gif_write_info);
  gif_write_info.flags = (opts & 0x10) ? WRITE_CAREFUL | WRITE_EAGER_CLEAR : 0;

  if (opts & 4) Gif_FullUnoptimize(gfs, (opts >> 3) & 1);
  const int level = 1 + (opts & 3) % 3;
  optimize_fragments(gfs, level | ((opts & 0x20) ? GT_OPT_KEEPEMPTY : 0), (opts >> 6) & 1);
  uint8_t* bytes = nullptr;
  uint32_t len = 0;
  Gif_FullWriteMemory(gfs, &gif_write_info, &bytes, &len);
  Gif_Free(bytes);
  Gif_DeleteStream(gfs);
  return 0;
}

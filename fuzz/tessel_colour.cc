// Read a GIF, then resize and colour-reduce it with settings taken from the
// first two input bytes (method, dither, palette size, scale, threads), and
// write it, all in memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gif/gif.h"
#include "gif/quantize.h"
#include "gif/resize.h"
#include "gif/tessel.h"

// Runs one GIF through resizing, colour reduction and writing, with the two option bytes packed so
// densely that several settings share bits. Streams with too many pixels, in their frames or on
// the screen, are dropped before that work. The written bytes are not examined, so what this finds
// is crashes and sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  const uint8_t a = data[0], b = data[1];
  Gif_Record rec{data + 2, (uint32_t)(size - 2)};
  Gif_Stream* gfs = Gif_FullReadRecord(&rec, READ_KEEP_COMPRESSED, "fuzz", nullptr);
  if (!gfs) return 0;
  gfs->refcount++;
  uint64_t pixels = 0;
  for (int i = 0; i < gfs->nimages; ++i)
    pixels += (uint64_t)gfs->images[i]->width * gfs->images[i]->height;
  Gif_CalculateScreenSize(gfs, 0);
  const uint64_t screen = (uint64_t)gfs->screen_width * gfs->screen_height;
  if (pixels > (1u << 18) || screen > (1u << 18)) {
    Gif_DeleteStream(gfs);
    return 0;
  }
  gt_set_message_sink(nullptr, nullptr, "fuzz");
  gt_read_error_handler = nullptr;
  // gif_write_info outlives the call, so it is reset for each input to keep runs independent.
  Gif_InitCompressInfo(&gif_write_info);

  static const char* const dithers[] = {"none", "fs", "o3", "o4,1,3", "o8", "ro64", "diag45",
                                        "halftone,3", "sqhalf,4,3", "default"};
  Gt_OutputData out;
  memset(&out, 0, sizeof(out));
  out.dither_name = "none";
  out.colormap_gamma_type = (a >> 7) & 1;
  out.colormap_gamma = 2.2;
  set_dither_type(&out, dithers[(a & 15) % 10]);
  out.colormap_algorithm = ((a >> 4) & 3) % 3;
  // Gives 2 to 256 colours, or 0 when the bit is clear: b of 254 yields 256, and 255 wraps to 2.
  out.colormap_size = (a & 0x40) ? 2 + b % 255 : 0;
  if (b & 1) out.colormap_fixed = fixed_colormap((b & 2) ? "gray" : "web");
  // Scales of 1/4 .. 2, never past the GIF limit.
  const double scale = ((b >> 2) & 7) / 4.0 + 0.25;
  // A 40000-wide screen passes at scale 1.25 (50000) but not at 1.5 (60000). When refused, scaling
  // stays 0 from the memset.
  if ((b & 0x20) && gfs->screen_width * scale < 60000 && gfs->screen_height * scale < 60000) {
    out.scaling = 2;
    out.scale_x = out.scale_y = scale;
    out.scale_method = (b >> 5) % 7;
    out.scale_colors = (b & 0x80) ? 64 : 0;
  }
  resize_and_reduce_stream(gfs, &out, (b & 0x40) ? 3 : 1);
  uint8_t* bytes = nullptr;
  uint32_t len = 0;
  Gif_FullWriteMemory(gfs, &gif_write_info, &bytes, &len);
  Gif_Free(bytes);
  Gif_DeleteColormap(out.colormap_fixed);
  Gif_DeleteStream(gfs);
  return 0;
}

// Read, assemble (with crops, flips, rotations and transparency changes
// chosen by the first input byte) and write a GIF, all in memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gif/gif.h"
#include "gif/tessel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  uint8_t opts = data[0];
  Gif_Record rec{data + 1, (uint32_t)(size - 1)};
  Gif_Stream* gfs = Gif_FullReadRecord(&rec, READ_KEEP_COMPRESSED, "fuzz", nullptr);
  if (!gfs) return 0;
  // Takes this function's own reference to the stream; each later exit gives it up with one
  // Gif_DeleteStream.
  gfs->refcount++;
  // Keep huge declared frames from dominating the run.
  uint64_t pixels = 0;
  for (int i = 0; i < gfs->nimages; ++i)
    pixels += (uint64_t)gfs->images[i]->width * gfs->images[i]->height;
  // The limit of 4,194,304 pixels applies to the sum over all frames, so many medium frames are
  // refused like one huge frame.
  if (pixels > (1u << 22)) {
    Gif_DeleteStream(gfs);
    return 0;
  }
  // The message sink, error handler and write settings are globals, so they are set again for each
  // input to keep runs independent.
  gt_set_message_sink(nullptr, nullptr, "fuzz");
  gt_read_error_handler = nullptr;
  Gif_InitCompressInfo(&gif_write_info);
  gif_write_info.flags = (opts & 1) ? WRITE_CAREFUL | WRITE_EAGER_CLEAR : 0;
  gif_write_info.loss = (opts & 2) ? 80 : 0;

  Gt_Frame def;
  memset(&def, 0, sizeof(def));
  def.use = 1;
  // Must follow the memset, which would otherwise reset these fields to 0.
  def.interlacing = def.left = def.top = def.delay = def.disposal = -1;
  def.flip_horizontal = (opts >> 2) & 1;
  // Bits 3 and 4 form a value from 0 to 3: opts 0x1C gives a flip and rotation 3.
  def.rotation = (opts >> 3) & 3;
  if (opts & 0x20) def.transparent = Gif_Color{2, 0, 0, 0, 1};
  Gt_Crop crop;
  memset(&crop, 0, sizeof(crop));
  // Bit 7 only matters when bit 6 is set. def.crop points at this local, so crop has to stay in
  // scope through the merge.
  if (opts & 0x40) {
    crop.spec_x = 1;
    crop.spec_y = 1;
    crop.spec_w = -1;
    crop.spec_h = -1;
    crop.transparent_edges = (opts >> 7) & 1;
    def.crop = &crop;
  }
  Gt_OutputData out;
  memset(&out, 0, sizeof(out));
  out.screen_width = out.screen_height = -1;
  out.loopcount = -2;
  Gt_Frameset* fs = new_frameset(16);
  for (int i = 0; i < gfs->nimages; ++i) add_frame(fs, gfs, gfs->images[i], &def)->position_is_offset = 1;
  // This second use of frame 0 is added without position_is_offset, unlike the frames above.
  if (gfs->nimages > 1) add_frame(fs, gfs, gfs->images[0], &def);  // a frame used twice
  int huge = 0;
  Gif_Stream* merged = merge_frame_interval(fs, 0, -1, &out, 1, &huge);
  if (merged) {
    // Starts as null so that Gif_Free gets a defined pointer even if the write leaves it unset.
    uint8_t* bytes = nullptr;
    uint32_t len = 0;
    Gif_FullWriteMemory(merged, &gif_write_info, &bytes, &len);
    Gif_Free(bytes);
    Gif_DeleteStream(merged);
  }
  // The frames were added from gfs, so the frameset goes first and the source stream last.
  delete_frameset(fs);
  Gif_DeleteStream(gfs);
  return 0;
}

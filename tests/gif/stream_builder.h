// Streams built in memory from rasters, for colour and resize tests.
#ifndef TESTS_GIF_STREAM_BUILDER_H_
#define TESTS_GIF_STREAM_BUILDER_H_

#include <cstring>
#include <vector>

#include "gif/gif.h"

namespace giftest {

// Builds GIF streams in memory: MakeColormap turns RGB triples into a map, MakeStream sets the
// screen size and an optional global map, and AddFrame appends a frame with its raster. A test
// makes the stream first, then adds frames in order. Stream and frame each take their own
// reference to a map they are given, so one map can serve several frames.
struct Rgb {
  int r, g, b;
};

inline Gif_Colormap* MakeColormap(const std::vector<Rgb>& colors) {
  Gif_Colormap* cm = Gif_NewFullColormap((int)colors.size(), 256);
  for (size_t i = 0; i < colors.size(); ++i) {
    cm->col[i] = Gif_Color{};
    cm->col[i].gfc_red = (uint8_t)colors[i].r;
    cm->col[i].gfc_green = (uint8_t)colors[i].g;
    cm->col[i].gfc_blue = (uint8_t)colors[i].b;
  }
  return cm;
}

// A frame with a raster of the given indices (row by row).
inline Gif_Image* AddFrame(Gif_Stream* gfs, int left, int top, int width, int height,
                           const std::vector<int>& pixels, int transparent = -1,
                           Gif_Colormap* local = nullptr, int disposal = 0) {
  Gif_Image* gfi = Gif_NewImage();
  gfi->left = (uint16_t)left;
  gfi->top = (uint16_t)top;
  gfi->width = (uint16_t)width;
  gfi->height = (uint16_t)height;
  gfi->transparent = (int16_t)transparent;
  gfi->disposal = (uint8_t)disposal;
  if (local) {
    gfi->local = local;
    ++local->refcount;
  }
  Gif_CreateUncompressedImage(gfi, 0);
  // Repeats a short list across the frame, or fills with 0 when it is empty: {1, 2} on a 3x1 frame
  // gives 1, 2, 1.
  for (int i = 0; i < width * height; ++i)
    gfi->image_data[i] = (uint8_t)(pixels.empty() ? 0 : pixels[(size_t)i % pixels.size()]);
  Gif_AddImage(gfs, gfi);
  return gfi;
}

inline Gif_Stream* MakeStream(int width, int height, Gif_Colormap* global) {
  Gif_Stream* gfs = Gif_NewStream();
  gfs->screen_width = (uint16_t)width;
  gfs->screen_height = (uint16_t)height;
  if (global) {
    gfs->global = global;
    ++global->refcount;
  }
  return gfs;
}

}  // namespace giftest

#endif  // TESTS_GIF_STREAM_BUILDER_H_

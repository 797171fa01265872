// Resizing whole streams: target size, resampling methods, palette indices
// for resampled colours, worker threads.
#ifndef GIF_RESIZE_H_
#define GIF_RESIZE_H_

#include <cstddef>

#include "gif/gif.h"

struct Gt_OutputData;

// Resize flags.
constexpr int RESIZE_KEEP_ASPECT = 1;  // fit the target box, keeping proportions
constexpr int RESIZE_NO_ENLARGE = 2;
constexpr int RESIZE_NO_SHRINK = 4;
constexpr int RESIZE_COVER = 8;

// Resize methods.
enum {
  SCALE_METHOD_POINT = 0,
  SCALE_METHOD_BOX = 1,
  SCALE_METHOD_MIX = 2,
  SCALE_METHOD_CATROM = 3,
  SCALE_METHOD_LANCZOS2 = 4,
  SCALE_METHOD_LANCZOS3 = 5,
  SCALE_METHOD_MITCHELL = 6,
};

// New size of a w x h image for the target (0 proportional); fatal error
// beyond 65535 in either dimension.
void resize_dimensions(int* w, int* h, double new_width, double new_height, int flags);

// Resizes every frame; uses up to `threads` threads (0 or 1: the calling
// thread only).
void resize_stream(Gif_Stream* gfs, double new_width, double new_height, int flags, int method,
                   int scale_colors, int threads);

// Per-thread composite memory is about this many bytes per screen pixel.
constexpr size_t RESIZE_BYTES_PER_PIXEL = 64;
// Threads are capped so their composites stay within this budget.
constexpr size_t RESIZE_MEMORY_BUDGET = (size_t)1 << 30;

// The output steps between assembly and writing: resize, then colour
// reduction (fixed colormap, then --colors).
void resize_and_reduce_stream(Gif_Stream* gfs, Gt_OutputData* od, int threads);

#endif  // GIF_RESIZE_H_

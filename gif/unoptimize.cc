// Unoptimisation: every frame becomes a full-screen picture of what the
// animation shows at that moment. Nothing in the stream changes until every
// frame has been converted, so a failure leaves it as it was.
#include <new>
#include <vector>

#include "gif/optimize.h"

namespace {

// One above the largest 8-bit palette index, so a 16-bit screen cell can hold either a colour
// index or "nothing painted here".
constexpr uint16_t kTransparent = 256;

// Owns nothing by itself: Gif_FullUnoptimize frees the rasters still held here. `transparent` is
// -1 when every pixel has a colour.
struct FullFrame {
  uint8_t* pixels;  // screen-sized raster
  int transparent;
};

// Paints (or, with `fill`, fills) the frame's rectangle clipped to the screen.
void paint(uint16_t* screen, int sw, int sh, const Gif_Image* gfi, bool fill, uint16_t value) {
  const int x1 = gfi->left + gfi->width < sw ? gfi->left + gfi->width : sw;
  const int y1 = gfi->top + gfi->height < sh ? gfi->top + gfi->height : sh;
  for (int y = gfi->top; y < y1; ++y) {
    uint16_t* dst = screen + (size_t)y * sw;
    // Shifted left by gfi->left so that src[x] and dst[x] name the same screen column.
    const uint8_t* src = fill ? nullptr : gfi->img[y - gfi->top] - gfi->left;
    for (int x = gfi->left; x < x1; ++x) {
      if (fill) dst[x] = value;
      else if (src[x] != gfi->transparent) dst[x] = src[x];
    }
  }
}

// Works in two passes: the first composes each frame into `out`, the second installs them. It
// returns false when a frame uses all 256 indices and also has uncovered pixels.
bool unoptimize_frames(Gif_Stream* gfs, int flags, std::vector<FullFrame>& out) {
  int sw, sh;
  Gif_ScreenSizeOf(gfs, 0, &sw, &sh);
  const size_t npix = (size_t)sw * sh;
  const Gif_Colormap* global = gfs->global;
  const bool first_opaque = gfs->images[0]->transparent < 0;
  const bool background_shown = first_opaque && gfs->background < global->ncol;
  std::vector<uint16_t> screen(npix, background_shown ? gfs->background : kTransparent);
  std::vector<uint16_t> saved;
  bool ok = true;
  for (int i = 0; i < gfs->nimages && ok; ++i) {
    Gif_Image* gfi = gfs->images[i];
    const bool had_raster = gfi->img != nullptr;
    // Only rasters unpacked here are released again at the end of the step. If img is still null,
    // the frame repeats the current screen.
    if (!had_raster) Gif_FullUncompressImage(gfs, gfi, nullptr);
    // Must be copied before painting, since disposal 3 puts back what was there before this frame.
    if (gfi->disposal == 3) saved = screen;
    if (gfi->img) paint(screen.data(), sw, sh, gfi, false, 0);
    bool present[257] = {};
    for (uint16_t v : screen) present[v] = true;
    int t = -1;
    // Takes the lowest index the screen does not use: with colours 0, 1 and 3 plus holes, t
    // becomes 2. It may lie beyond the colour table, which the commit then extends.
    if (present[kTransparent]) {
      t = 0;
      while (t < 256 && present[t]) ++t;
      if (t == 256) ok = false;
    }
    if (ok) {
      uint8_t* pixels = Gif_NewArray<uint8_t>(npix ? npix : 1);
      for (size_t p = 0; p < npix; ++p)
        pixels[p] = (uint8_t)(screen[p] == kTransparent ? t : screen[p]);
      // The caller reserved nimages entries, so this push does not reallocate and cannot throw
      // while `pixels` has no other owner.
      out.push_back(FullFrame{pixels, t});
    }
    if (gfi->disposal == 3) {
      screen.swap(saved);
    } else if (gfi->disposal == 2) {
      const bool to_background = gfi->transparent < 0 && background_shown;
      paint(screen.data(), sw, sh, gfi, true, to_background ? gfs->background : kTransparent);
    }
    if (!had_raster && gfi->compressed) Gif_ReleaseUncompressedImage(gfi);
  }
  if (!ok) return false;

  // Commit.
  int needed = 0;
  // With 4 colours and a highest transparent index of 5, needed is 6 and entries 4 and 5 are
  // added.
  for (const FullFrame& f : out)
    if (f.transparent + 1 > needed) needed = f.transparent + 1;
  if (needed > gfs->global->ncol) {
    // New entries serve only as transparent slots; they are black, like the
    // writer's padding.
    Gif_Colormap* cm = gfs->global;
    if (cm->capacity < needed) {
      cm->col = Gif_ReArray(cm->col, (size_t)needed);
      cm->capacity = needed;
    }
    for (int k = cm->ncol; k < needed; ++k) cm->col[k] = Gif_Color{0, 0, 0, 0, 0};
    cm->ncol = needed;
  }
  gfs->screen_width = (uint16_t)sw;
  gfs->screen_height = (uint16_t)sh;
  const int n = gfs->nimages;
  for (int i = 0; i < n; ++i) {
    Gif_Image* gfi = gfs->images[i];
    Gif_ReleaseCompressedImage(gfi);
    Gif_ReleaseUncompressedImage(gfi);
    gfi->left = gfi->top = 0;
    gfi->width = (uint16_t)sw;
    gfi->height = (uint16_t)sh;
    Gif_SetUncompressedImage(gfi, out[(size_t)i].pixels, Gif_Free, 0);
    // The image now owns the raster; clearing the pointer keeps the caller's cleanup loop from
    // freeing it.
    out[(size_t)i].pixels = nullptr;
    gfi->transparent = (int16_t)out[(size_t)i].transparent;
  }
  // A separate loop, because each frame is compared with the next one's new raster.
  for (int i = 0; i < n; ++i) {
    Gif_Image* gfi = gfs->images[i];
    if (!(flags & GIF_UNOPTIMIZE_SIMPLE_DISPOSALS)) {
      gfi->disposal = 2;
      continue;
    }
    gfi->disposal = 0;
    if (i + 1 == n) continue;
    // The next frame shows transparency where this one shows a colour: only
    // erasing this one first gets there.
    const Gif_Image* next = gfs->images[i + 1];
    if (next->transparent < 0) continue;
    for (size_t p = 0; p < npix; ++p)
      if (next->image_data[p] == next->transparent &&
          (gfi->transparent < 0 || gfi->image_data[p] != gfi->transparent)) {
        gfi->disposal = 2;
        break;
      }
  }
  return true;
}

}  // namespace

// A null or empty stream counts as done. Local colour tables are refused because all frames are
// merged as indices on one screen, where an index must mean the same colour throughout.
int Gif_FullUnoptimize(Gif_Stream* gfs, int flags) {
  if (!gfs || gfs->nimages == 0) return 1;
  if (!gfs->global) return 0;
  for (int i = 0; i < gfs->nimages; ++i)
    if (gfs->images[i]->local) return 0;
  std::vector<FullFrame> out;
  bool ok = false;
  try {
    out.reserve((size_t)gfs->nimages);
    ok = unoptimize_frames(gfs, flags, out);
  } catch (const std::bad_alloc&) {
    // If this returns, ok is still false and the frames collected so far are freed below.
    Gif_FailAllocation(0);
  }
  for (FullFrame& f : out) Gif_Free(f.pixels);
  return ok ? 1 : 0;
}

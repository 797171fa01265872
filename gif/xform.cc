// Cropping, flipping and quarter-turn rotation of one frame's raster.
#include <algorithm>
#include <cstring>

#include "gif/tessel.h"

// Needs `fr->crop` to be set. The crop box is first moved into the frame's own coordinates and cut
// to the raster. With a frame at left 10, width 50, and a crop at x 20, w 30, `left_offset` 20: x0
// = 10, x1 = 40, the new width is 30 and the new left is 10 + 10 - 20 = 0. Returns whether pixels
// remain.
int crop_image(Gif_Image* gfi, Gt_Frame* fr, int preserve_total_crop) {
  const Gt_Crop* c = fr->crop;
  int cl = c->x - gfi->left, ct = c->y - gfi->top;
  int x0 = std::max(cl, 0), x1 = std::min(cl + c->w, (int)gfi->width);
  int y0 = std::max(ct, 0), y1 = std::min(ct + c->h, (int)gfi->height);
  bool has_pixels = x0 < x1 && y0 < y1;
  // Where a 1x1 remnant goes when nothing is left in that direction.
  if (x0 >= x1) x0 = (cl <= 0 ? 0 : c->w - 1) + c->left_offset - gfi->left;
  // Adding the offset and taking away the frame position cancels against the sum at the end, so
  // exactly 0 or c->h - 1 is left as the new top.
  if (y0 >= y1) y0 = (ct <= 0 ? 0 : c->h - 1) + c->top_offset - gfi->top;
  fr->left_offset = c->left_offset;
  fr->top_offset = c->top_offset;
  if (has_pixels) {
    if (gfi->img) {
      // The compressed data still describes the uncropped raster, so it must go before the rows
      // change.
      Gif_ReleaseCompressedImage(gfi);
      int h = y1 - y0;
      // Only row pointers move; no pixel is copied. Ascending order is needed because entry i
      // reads entry i + y0, which must not have been overwritten yet.
      for (int i = 0; i < h; ++i) gfi->img[i] = gfi->img[i + y0] + x0;
      gfi->img[h] = nullptr;
      gfi->width = (uint16_t)(x1 - x0);
      gfi->height = (uint16_t)h;
    }
  } else if (preserve_total_crop) {
    Gif_MakeImageEmpty(gfi);
  } else {
    Gif_ReleaseUncompressedImage(gfi);
    Gif_ReleaseCompressedImage(gfi);
    gfi->width = gfi->height = 0;
  }
  gfi->left = (uint16_t)std::max(0, gfi->left + x0 - c->left_offset);
  gfi->top = (uint16_t)std::max(0, gfi->top + y0 - c->top_offset);
  return has_pixels;
}

void flip_image(Gif_Image* gfi, Gt_Frame* fr, int screen_width, int screen_height, int is_vert) {
  int w = gfi->width, h = gfi->height;
  if (gfi->img) Gif_ReleaseCompressedImage(gfi);
  if (!is_vert) {
    if (gfi->img)
      for (int y = 0; y < h; ++y) std::reverse(gfi->img[y], gfi->img[y] + w);
    // Mirrors the right margin into the left one: screen 100, width 30, left 10 gives 60.
    gfi->left = clamp16(screen_width - w - gfi->left);
    if (fr->crop) fr->left_offset = screen_width - fr->crop->w - fr->left_offset;
  } else {
    // Swapping the row pointers is enough here, so rows need not follow each other in memory
    // afterwards.
    if (gfi->img) std::reverse(gfi->img, gfi->img + h);
    gfi->top = clamp16(screen_height - h - gfi->top);
    if (fr->crop) fr->top_offset = screen_height - fr->crop->h - fr->top_offset;
  }
}

void rotate_image(Gif_Image* gfi, Gt_Frame* fr, int screen_width, int screen_height,
                  int rotation) {
  int w = gfi->width, h = gfi->height;
  if (gfi->img) Gif_ReleaseCompressedImage(gfi);
  if (gfi->img && w > 0 && h > 0) {
    // The product can exceed an int with 16-bit sides, hence size_t.
    uint8_t* data = Gif_NewArray<uint8_t>((size_t)w * (size_t)h);
    uint8_t* out = data;
    if (rotation == 1) {
      // Columns are read bottom to top, a clockwise turn: rows abc, def become da, eb, fc. Any
      // other `rotation` value turns the opposite way.
      for (int x = 0; x < w; ++x)
        for (int y = h - 1; y >= 0; --y) *out++ = gfi->img[y][x];
    } else {
      for (int x = w - 1; x >= 0; --x)
        for (int y = 0; y < h; ++y) *out++ = gfi->img[y][x];
    }
    Gif_ReleaseUncompressedImage(gfi);
    // The new size is stored first because the call that hands over `data` is given no dimensions.
    gfi->width = (uint16_t)h;
    gfi->height = (uint16_t)w;
    Gif_SetUncompressedImage(gfi, data, Gif_Free, 0);
  } else {
    gfi->width = (uint16_t)h;
    gfi->height = (uint16_t)w;
  }
  // Copies are taken because each new coordinate comes from the other old one. On a 100x80 screen,
  // a 30x20 frame at (10, 5) turns clockwise to left 80 - 5 - 20 = 55, top 10. The screen size
  // passed in is the one before the turn.
  int left = gfi->left, top = gfi->top;
  int lo = fr->left_offset, to = fr->top_offset;
  if (rotation == 1) {
    gfi->top = clamp16(left);
    gfi->left = clamp16(screen_height - top - h);
    if (fr->crop) {
      fr->top_offset = lo;
      fr->left_offset = screen_height - to - fr->crop->h;
    }
  } else {
    gfi->left = clamp16(top);
    gfi->top = clamp16(screen_width - w - left);
    if (fr->crop) {
      fr->left_offset = to;
      fr->top_offset = screen_width - lo - fr->crop->w;
    }
  }
}

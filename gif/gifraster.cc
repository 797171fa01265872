// Pixel data of images (raster and compressed forms), interlace order,
// clipping and the logical screen size.
#include <cstring>

#include "gif/gif.h"

int Gif_InterlaceLine(int line, int height) {
  // Rows per pass: every 8th from 0, every 8th from 4, every 4th from 2,
  // every 2nd from 1.
  const int pass1 = (height + 7) / 8;
  const int pass2 = (height + 3) / 8;
  const int pass3 = (height + 1) / 4;
  if (line < pass1) return line * 8;
  line -= pass1;
  if (line < pass2) return line * 8 + 4;
  line -= pass2;
  if (line < pass3) return line * 4 + 2;
  line -= pass3;
  return line * 2 + 1;
}

// The row array is always the model's own, while the pixels go through their release function, if
// there is one. That needs the original image_data, because clipping moves the row pointers.
void Gif_ReleaseUncompressedImage(Gif_Image* gfi) {
  Gif_Free(gfi->img);
  if (gfi->image_data && gfi->free_image_data) gfi->free_image_data(gfi->image_data);
  gfi->img = nullptr;
  gfi->image_data = nullptr;
  gfi->free_image_data = nullptr;
}

void Gif_ReleaseCompressedImage(Gif_Image* gfi) {
  if (gfi->compressed && gfi->free_compressed) gfi->free_compressed(gfi->compressed);
  gfi->compressed = nullptr;
  gfi->compressed_len = 0;
  gfi->compressed_errors = 0;
  gfi->free_compressed = nullptr;
}

// Width and height must be set beforehand, as they shape the rows. The old raster is released
// first, even when data is null, so data must not be an owned raster this image already holds.
int Gif_SetUncompressedImage(Gif_Image* gfi, uint8_t* data,
                             Gif_ReleaseFunc release, int data_interlaced) {
  Gif_ReleaseUncompressedImage(gfi);
  if (!data) return 0;
  const int height = gfi->height;
  const size_t width = gfi->width;
  uint8_t** rows = Gif_NewArray<uint8_t*>(static_cast<size_t>(height) + 1);
  for (int k = 0; k < height; ++k) {
    const int y = data_interlaced ? Gif_InterlaceLine(k, height) : k;
    rows[y] = data + width * k;
  }
  rows[height] = nullptr;
  gfi->img = rows;
  gfi->image_data = data;
  gfi->free_image_data = release;
  return 1;
}

int Gif_CreateUncompressedImage(Gif_Image* gfi, int data_interlaced) {
  uint64_t size = static_cast<uint64_t>(gfi->width) * gfi->height;
  // A zero count would make the allocation return null and the call below fail, so an empty image
  // still gets one byte.
  if (size == 0) size = 1;
  uint8_t* data = Gif_NewArray<uint8_t>(size);
  return Gif_SetUncompressedImage(gfi, data, Gif_Free, data_interlaced);
}

void Gif_MakeImageEmpty(Gif_Image* gfi) {
  Gif_ReleaseUncompressedImage(gfi);
  Gif_ReleaseCompressedImage(gfi);
  // The new size has to be in place before the raster is created from it.
  gfi->width = gfi->height = 1;
  gfi->transparent = 0;
  Gif_CreateUncompressedImage(gfi, 0);
  gfi->img[0][0] = 0;
}

// Afterwards rows are reachable only through img, since image_data keeps its old start and stride.
// For left 2, width 10 and a clip of [5, 9), the rows advance by 3, width drops to 7 and left
// becomes 5; the right edge 12 then exceeds 9, leaving width 4.
int Gif_ClipImage(Gif_Image* gfi, int left, int top, int right, int bottom) {
  if (!gfi->img) return 0;
  int width = gfi->width;
  int height = gfi->height;
  if (gfi->left < left) {
    const int shift = left - gfi->left;
    // Never point past a row's end, even for an image clipped away entirely.
    const int advance = shift < width ? shift : width;
    for (int y = 0; y < height; ++y) gfi->img[y] += advance;
    width -= shift;
    gfi->left = static_cast<uint16_t>(left);
  }
  if (gfi->top < top) {
    const int drop = top - gfi->top;
    const int keep = height > drop ? height - drop : 0;
    // Copying upwards works in place because each source row lies ahead of its destination.
    for (int y = 0; y < keep; ++y) gfi->img[y] = gfi->img[y + drop];
    gfi->img[keep] = nullptr;
    height -= drop;
    gfi->top = static_cast<uint16_t>(top);
  }
  if (gfi->left + width > right) width = right - gfi->left;
  if (gfi->top + height > bottom) height = bottom - gfi->top;
  // Negative sizes, from an image wholly outside the clip, must become 0 before the 16-bit casts
  // and before height indexes img.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  gfi->width = static_cast<uint16_t>(width);
  gfi->height = static_cast<uint16_t>(height);
  gfi->img[height] = nullptr;
  return 1;
}

// Without force the screen only grows: width 100 stays 100 for frames reaching 80 and becomes 120
// for frames reaching 120. With force it becomes 80 or 120.
void Gif_ScreenSizeOf(const Gif_Stream* gfs, int force, int* width, int* height) {
  int w = 0, h = 0;
  for (int i = 0; i < gfs->nimages; ++i) {
    const Gif_Image* gfi = gfs->images[i];
    // Frame positions and sizes are 16-bit each; their sums fit an int.
    if (gfi->left + gfi->width > w) w = gfi->left + gfi->width;
    if (gfi->top + gfi->height > h) h = gfi->top + gfi->height;
  }
  // Each axis falls back separately, and an unforced call keeps a size that is already set.
  if (w == 0 && (gfs->screen_width == 0 || force)) w = 640;
  if (h == 0 && (gfs->screen_height == 0 || force)) h = 480;
  // A frame reaching past 65535 cannot be described by the screen fields.
  if (w > 65535) w = 65535;
  if (h > 65535) h = 65535;
  *width = (gfs->screen_width < w || force) ? w : gfs->screen_width;
  *height = (gfs->screen_height < h || force) ? h : gfs->screen_height;
}

void Gif_CalculateScreenSize(Gif_Stream* gfs, int force) {
  int w, h;
  Gif_ScreenSizeOf(gfs, force, &w, &h);
  gfs->screen_width = static_cast<uint16_t>(w);
  gfs->screen_height = static_cast<uint16_t>(h);
}

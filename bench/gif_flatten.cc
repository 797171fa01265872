// Flattens a GIF whose frames all use the global colour table (a tiled photo
// after --colors 256) into one full-screen frame, so benchmarks have a large
// single-frame photo GIF to work on:
//   bench_gif_flatten IN.gif OUT.gif
#include <cstdio>
#include <cstring>

#include "gif/gif.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN.gif OUT.gif\n", argv[0]);
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  Gif_Stream* gfs = in ? Gif_FullReadFile(in, READ_DECODE_PIXELS, argv[1], nullptr) : nullptr;
  if (in) fclose(in);
  if (!gfs || !gfs->global) {
    fprintf(stderr, "%s: not a GIF with a global colour table\n", argv[1]);
    return 1;
  }
  Gif_CalculateScreenSize(gfs, 0);
  Gif_Image* flat = Gif_NewImage();
  flat->width = gfs->screen_width;
  flat->height = gfs->screen_height;
  Gif_CreateUncompressedImage(flat, 0);
  memset(flat->image_data, 0, (size_t)flat->width * flat->height);
  for (int i = 0; i < gfs->nimages; ++i) {
    const Gif_Image* gfi = gfs->images[i];
    if (gfi->local) {
      fprintf(stderr, "%s: frame %d has its own colour table\n", argv[1], i);
      return 1;
    }
    for (int y = 0; y < gfi->height && gfi->top + y < flat->height; ++y)
      for (int x = 0; x < gfi->width && gfi->left + x < flat->width; ++x)
        if (gfi->img[y][x] != gfi->transparent) flat->img[gfi->top + y][gfi->left + x] = gfi->img[y][x];
  }
  Gif_Stream* out = Gif_CopyStreamSkeleton(gfs);
  Gif_AddImage(out, flat);
  FILE* f = fopen(argv[2], "wb");
  int ok = f && Gif_WriteFile(out, f);
  if (f && fclose(f) != 0) ok = 0;
  Gif_DeleteStream(out);
  Gif_DeleteStream(gfs);
  return ok ? 0 : 1;
}

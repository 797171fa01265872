// Benchmark driver for the GIF codec: reads each file, writes it back in one
// mode, re-reads the output and checks that lossless modes kept every pixel.
//   gif_roundtrip MODE OUTDIR FILE...
// MODE: copy, careful, recompress, eager, retry, lossyN. Damaged inputs are
// not compared.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gif/gif.h"

namespace {

double now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec * 1e-6;
}

long file_size(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// Compares colour indices row by row, not the colours they stand for, so a changed colour table
// goes unnoticed. Both streams are modified, because each image is uncompressed in place before
// its rows are read.
bool same_pixels(Gif_Stream* a, Gif_Stream* b) {
  if (a->nimages != b->nimages) return false;
  for (int i = 0; i < a->nimages; ++i) {
    Gif_Image* x = a->images[i];
    Gif_Image* y = b->images[i];
    Gif_UncompressImage(a, x);
    Gif_UncompressImage(b, y);
    if (x->width != y->width || x->height != y->height || !x->img || !y->img) return false;
    for (int r = 0; r < x->height; ++r)
      if (std::memcmp(x->img[r], y->img[r], x->width) != 0) return false;
  }
  return true;
}

// The caller owns the returned stream and releases it with Gif_DeleteStream. A null result means
// that the file could not be opened or read.
Gif_Stream* read_path(const char* path, int flags) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  Gif_Stream* gfs = Gif_FullReadFile(f, flags, path, nullptr);
  std::fclose(f);
  return gfs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s MODE OUTDIR FILE...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  Gif_CompressInfo info;
  Gif_InitCompressInfo(&info);
  bool recompress = true;
  // In copy and careful mode the images are not compressed again, so the careful flag acts only in
  // the final write. The rfind call below tests for a prefix: "lossy20" sets the loss to 20, and a
  // bare "lossy" gives 0, which leaves the pixel comparison on.
  if (mode == "copy") recompress = false;
  else if (mode == "careful") { info.flags = WRITE_CAREFUL; recompress = false; }
  else if (mode == "eager") info.flags = WRITE_EAGER_CLEAR;
  else if (mode == "retry") info.flags = WRITE_RETRY_EAGER;
  else if (mode.rfind("lossy", 0) == 0) info.loss = std::atoi(mode.c_str() + 5);
  else if (mode != "recompress") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  long total_in = 0, total_out = 0;
  int failures = 0;
  double seconds = 0;
  for (int i = 3; i < argc; ++i) {
    // The timed span covers reading, recompressing and writing. The size lookups and the pixel
    // comparison fall outside it.
    const double start = now();
    Gif_Stream* gfs = read_path(argv[i], READ_KEEP_COMPRESSED);
    if (!gfs) continue;
    const bool damaged = gfs->errors > 0;
    if (recompress) {
      for (int k = 0; k < gfs->nimages; ++k) {
        Gif_Image* gfi = gfs->images[k];
        // The order matters: the pixels must be unpacked before the old compressed data is
        // released, and compressed again before the pixels are released. Only one image at a time
        // is held unpacked by this loop.
        Gif_UncompressImage(gfs, gfi);
        Gif_ReleaseCompressedImage(gfi);
        Gif_FullCompressImage(gfs, gfi, &info);
        Gif_ReleaseUncompressedImage(gfi);
      }
    }
    const char* base = std::strrchr(argv[i], '/');
    // Only the last path component is kept, so inputs from different directories that share a name
    // write to the same output file.
    const std::string out = std::string(argv[2]) + "/" + (base ? base + 1 : argv[i]);
    FILE* f = std::fopen(out.c_str(), "wb");
    // The result of fclose counts as well, since buffered data may fail to reach the disk only at
    // that point.
    if (!f || !Gif_FullWriteFile(gfs, &info, f) || std::fclose(f) != 0) {
      std::fprintf(stderr, "%s: write failed\n", out.c_str());
      ++failures;
    }
    seconds += now() - start;
    const long in_bytes = file_size(argv[i]);
    const long out_bytes = file_size(out.c_str());
    total_in += in_bytes;
    total_out += out_bytes;
    // Lossy output is expected to differ, so it is measured but not compared.
    if (info.loss == 0 && !damaged) {
      Gif_Stream* again = read_path(out.c_str(), READ_KEEP_COMPRESSED);
      if (!again || !same_pixels(gfs, again)) {
        // Careful mode maps pixel values beyond the colour table to 0.
        const bool expected = info.flags & WRITE_CAREFUL;
        std::fprintf(stderr, "%s: pixels differ after %s%s\n", argv[i], mode.c_str(),
                     expected ? " (values beyond the colour table)" : "");
        // Adds 1 in the other lossless modes and 0 in careful mode, where a difference is reported
        // without changing the exit status.
        failures += !expected;
      }
      Gif_DeleteStream(again);
    }
    std::printf("%-60s %9ld %9ld\n", argv[i], in_bytes, out_bytes);
    Gif_DeleteStream(gfs);
  }
  std::printf("TOTAL %s: in %ld bytes, out %ld bytes (%.1f%%), %.3f s codec time, %d failures\n",
              mode.c_str(), total_in, total_out, total_in ? 100.0 * total_out / total_in : 0.0,
              seconds, failures);
  return failures ? 1 : 0;
}

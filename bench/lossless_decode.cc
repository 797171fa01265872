// Lossless decoding speed, in process: each WebP file is decoded to RGBA
// with WebPDecode, each PNG file read to RGBA with a plain libpng loop, as
// often as needed to run for at least `-t` seconds per file (default 0.2).
// Prints one line per file and the megapixels per second over all of them.
//   bench_lossless_decode [-t SECONDS] [-noasm] FILE...
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/api/decode.h"
#include "src/dsp/cpu.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool ReadFile(const char* path, std::vector<uint8_t>* data) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data->insert(data->end(), buf, buf + n);
  fclose(f);
  return true;
}

// Decodes the whole file once; returns the pixel count or 0 on failure.
size_t DecodeWebPOnce(const std::vector<uint8_t>& file) {
  int w = 0, h = 0;
  uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
  if (rgba == nullptr) return 0;
  WebPFree(rgba);
  return static_cast<size_t>(w) * h;
}

struct PngSource {
  const std::vector<uint8_t>* data;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->pos + n > src->data->size()) png_error(png, "read past the end");
  memcpy(out, src->data->data() + src->pos, n);
  src->pos += n;
}

void IgnoreWarning(png_structp, png_const_charp) {}

// The plain libpng read of a PNG to 8-bit RGBA, from memory.
size_t DecodePngOnce(const std::vector<uint8_t>& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  PngSource src = {&file, 0};
  png_set_read_fn(png, &src, ReadFromMemory);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  pixels.resize(stride * h);
  rows.resize(h);
  for (size_t y = 0; y < h; ++y) rows[y] = pixels.data() + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return w * h;
}

}  // namespace

int main(int argc, char* argv[]) {
  double min_time = 0.2;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (!strcmp(argv[first], "-t") && first + 1 < argc) {
      min_time = atof(argv[++first]);
    } else if (!strcmp(argv[first], "-noasm")) {
      VP8GetCPUInfo = nullptr;
    } else {
      fprintf(stderr, "usage: %s [-t SECONDS] [-noasm] FILE...\n", argv[0]);
      return 2;
    }
  }
  double total_mp[2] = {0, 0}, total_s[2] = {0, 0};
  int count[2] = {0, 0}, failed = 0;
  for (int i = first; i < argc; ++i) {
    std::vector<uint8_t> file;
    if (!ReadFile(argv[i], &file) || file.size() < 8) {
      ++failed;
      continue;
    }
    const bool is_png = memcmp(file.data(), "\x89PNG", 4) == 0;
    size_t (*decode)(const std::vector<uint8_t>&) = is_png ? DecodePngOnce : DecodeWebPOnce;
    size_t pixels = decode(file);  // warm-up
    if (pixels == 0) {
      fprintf(stderr, "cannot decode %s\n", argv[i]);
      ++failed;
      continue;
    }
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    double s;
    do {
      decode(file);
      ++runs;
      s = Seconds(start);
    } while (s < min_time);
    const double mp = pixels * 1e-6 * runs;
    printf("%-60s %s %8.3f MP %8.1f MP/s\n", argv[i], is_png ? "png " : "webp", pixels * 1e-6, mp / s);
    total_mp[is_png] += mp;
    total_s[is_png] += s;
    ++count[is_png];
  }
  for (int k = 0; k < 2; ++k) {
    if (count[k] > 0) {
      printf("%s: %d files, %.1f MP/s\n", k ? "png (libpng)" : "webp (WebPDecode)", count[k],
             total_mp[k] / total_s[k]);
    }
  }
  return failed ? 1 : 0;
}

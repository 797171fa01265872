// Lossless encoder benchmark: bytes and megapixels per second of each image
// at the given methods. Usage:
//   bench_lossless [-m LIST] [-q Q] [-mt] [-o DIR] FILE...
// LIST is a comma-separated list of methods (default 0,4,6); -o writes each
// encoded file into DIR, with the picture as read (NAME.src.pam) to compare
// decoded files against.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/image_dec.h"
#include "src/api/encode.h"
#include "src/enc/vp8l_enc.h"

namespace {

double Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec * 1e-6;
}

bool ReadFile(const char* path, std::vector<uint8_t>* data) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data->insert(data->end(), buf, buf + n);
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart.
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

void WritePam(const std::string& path, const WebPPicture& pic) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
          pic.width, pic.height);
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      // Each pixel is one word with alpha in the top byte, then red, green and blue: 0x80112233 is
      // written as 11 22 33 80. Rows are argb_stride pixels apart, which may be more than the
      // width.
      const uint32_t p = pic.argb[y * pic.argb_stride + x];
      const uint8_t rgba[4] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                               static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)};
      fwrite(rgba, 1, 4, f);
    }
  }
  fclose(f);
}

std::string BaseName(const char* path) {
  const std::string name = path;
  // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is kept.
  return name.substr(name.find_last_of('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> methods = {0, 4, 6};
  float quality = -1.f;
  int thread_level = 0;
  const char* out_dir = nullptr;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    // An option that needs a value but comes last fails this test and ends up in the file list.
    if (!strcmp(argv[i], "-m") && i + 1 < argc) {
      methods.clear();
      // atoi stops at the comma, then the inner loops move past it. An empty entry counts as
      // method 0, so "0,,6" gives 0, 0, 6, while a trailing comma adds nothing.
      for (const char* p = argv[++i]; *p;) {
        methods.push_back(atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else if (!strcmp(argv[i], "-q") && i + 1 < argc) {
      quality = static_cast<float>(atof(argv[++i]));
    } else if (!strcmp(argv[i], "-mt")) {
      thread_level = 1;
    } else if (!strcmp(argv[i], "-o") && i + 1 < argc) {
      out_dir = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  // Both vectors run parallel to methods: entry k sums the successful encodes of methods[k] over
  // the files.
  std::vector<double> total_bytes(methods.size()), total_time(methods.size());
  double total_mpix = 0;
  for (const char* path : files) {
    std::vector<uint8_t> data;
    WebPPicture pic;
    if (!ReadFile(path, &data) || !WebPPictureInit(&pic)) {
      fprintf(stderr, "%s: cannot read\n", path);
      continue;
    }
    // This must be set before the reader runs, so that it fills the ARGB buffer which WritePam
    // reads and the lossless encoder takes as input.
    pic.use_argb = 1;
    WebPImageReader reader = WebPGuessImageReader(data.data(), data.size());
    if (!reader(data.data(), data.size(), &pic, 1, nullptr)) {
      fprintf(stderr, "%s: cannot decode\n", path);
      continue;
    }
    const double mpix = pic.width * static_cast<double>(pic.height) / 1e6;
    total_mpix += mpix;
    printf("%s %dx%d", path, pic.width, pic.height);
    if (out_dir != nullptr) WritePam(std::string(out_dir) + "/" + BaseName(path) + ".src.pam", pic);
    for (size_t k = 0; k < methods.size(); ++k) {
      WebPConfig config;
      WebPConfigInit(&config);
      config.lossless = 1;
      config.method = methods[k];
      // Without -q, or with a negative value, method 6 runs at quality 100 and the other methods
      // at 75.
      config.quality = (quality >= 0) ? quality : (methods[k] == 6 ? 100.f : 75.f);
      config.thread_level = thread_level;
      // Each method gets its own memory writer, so writer.size is the size of that one encode. The
      // picture only borrows the pointer, which is replaced on the next round before it is used
      // again.
      WebPMemoryWriter writer;
      WebPMemoryWriterInit(&writer);
      pic.writer = WebPMemoryWrite;
      pic.custom_ptr = &writer;
      // The timer spans the encoder call alone. Its output goes to memory, and the optional file
      // is written after the clock has stopped.
      const double start = Now();
      const int ok = VP8LEncodeImage(&config, &pic);
      const double elapsed = Now() - start;
      if (!ok) {
        printf("  m%d: error %d", methods[k], pic.error_code);
      } else {
        printf("  m%d: %zu B %.2f MP/s", methods[k], writer.size, mpix / elapsed);
        total_bytes[k] += static_cast<double>(writer.size);
        total_time[k] += elapsed;
        if (out_dir != nullptr) {
          // The input's extension stays in the name, so photo.png at method 4 becomes
          // photo.png.m4.webp.
          const std::string name = std::string(out_dir) + "/" + BaseName(path) + ".m" +
                                   std::to_string(methods[k]) + ".webp";
          FILE* f = fopen(name.c_str(), "wb");
          if (f != nullptr) {
            fwrite(writer.mem, 1, writer.size, f);
            fclose(f);
          }
        }
      }
      WebPMemoryWriterClear(&writer);
    }
    printf("\n");
    WebPPictureFree(&pic);
  }
  for (size_t k = 0; k < methods.size(); ++k) {
    printf("total m%d: %.0f bytes, %.2f MP/s\n", methods[k], total_bytes[k],
           total_time[k] > 0 ? total_mpix / total_time[k] : 0.0);
  }
  return 0;
}

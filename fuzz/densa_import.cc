// Foreign images (BMP, GIF, PNM, TIFF, the JPEG refusals) through densa's
// import, reductions and trials in simulation mode. The first byte picks the
// options and a signature put in front of the rest, so every reader is
// reached even from random bytes; seeds start with a 0 byte (no signature).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "png/engine.h"
#include "png/options.h"

namespace {

void Print(const char*, ...) {}
void Control(int) {}
void Progress(unsigned long long, unsigned long long) {}
[[noreturn]] void Panic(const char* message) {
  std::fprintf(stderr, "densa panic: %s\n", message);
  std::abort();
}

const std::string& InputPath() {
  static const std::string path = [] {
    char templ[] = "/tmp/densa-import-fuzz-XXXXXX";
    const int fd = mkstemp(templ);
    if (fd >= 0) close(fd);
    return std::string(templ);
  }();
  return path;
}

const char* const kSignatures[8] = {"", "BM", "GIF89a", "P5 ", "P1\n", "II*", "MM\0*",
                                    "\xFF\xD8\xFF"};
const size_t kSignatureSizes[8] = {0, 2, 6, 3, 3, 4, 4, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (f == nullptr) return 0;
  const int format = data[0] & 7;
  std::fwrite(kSignatures[format], 1, kSignatureSizes[format], f);
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  dnsa_options options;
  dnsa_options_init(&options);
  options.simulate = 1;
  options.optim_level = 1;
  options.fix = (data[0] >> 3) & 1;
  options.snip = (data[0] >> 4) & 1;
  if ((data[0] >> 5) & 1) options.nb = 1;
  if ((data[0] >> 6) & 1) options.nc = 1;
  if ((data[0] >> 7) & 1) options.np = 1;
  dnsa_set_image_memory_limit(uint64_t{32} << 20);
  const dnsa_ui ui = {Print, Control, Progress, Panic};
  if (dnsa_initialize(&options, &ui) != 0) std::abort();
  dnsa_optimize(InputPath().c_str());
  dnsa_finalize();
  return 0;
}

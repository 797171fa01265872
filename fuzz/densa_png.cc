// Arbitrary bytes through densa's read path and trials (simulation mode, so
// nothing is written), with and without -fix as the first byte says.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    char templ[] = "/tmp/densa-fuzz-XXXXXX";
    const int fd = mkstemp(templ);
    if (fd >= 0) close(fd);
    return std::string(templ);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  dnsa_options options;
  dnsa_options_init(&options);
  options.simulate = 1;
  options.fix = data[0] & 1;
  options.optim_level = (data[0] & 2) ? 2 : 1;
  options.snip = (data[0] >> 2) & 1;
  options.strip_all = (data[0] >> 3) & 1;
  // Keep pathological dimensions cheap: such images are refused as too large.
  dnsa_set_image_memory_limit(uint64_t{32} << 20);
  const dnsa_ui ui = {Print, Control, Progress, Panic};
  if (dnsa_initialize(&options, &ui) != 0) std::abort();
  dnsa_optimize(InputPath().c_str());
  dnsa_finalize();
  return 0;
}

// What densa's fuzz targets share: a silent front end, one scratch input
// file per process, and a simulated run over it.
#ifndef VOR_FUZZ_DENSA_FUZZ_HARNESS_H_
#define VOR_FUZZ_DENSA_FUZZ_HARNESS_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "png/engine.h"
#include "png/options.h"

namespace densa_fuzz {

inline void Print(const char*, ...) {}
inline void Control(int) {}
inline void Progress(unsigned long long, unsigned long long) {}
[[noreturn]] inline void Panic(const char* message) {
  std::fprintf(stderr, "densa panic: %s\n", message);
  std::abort();
}

inline const std::string& InputPath() {
  static const std::string path = [] {
    char templ[] = "/tmp/densa-fuzz-XXXXXX";
    const int fd = mkstemp(templ);
    if (fd >= 0) close(fd);
    return std::string(templ);
  }();
  return path;
}

// Runs densa with `options` over the scratch input. Pathological dimensions
// stay cheap: such images are refused as too large.
inline void Run(dnsa_options* options) {
  dnsa_set_image_memory_limit(uint64_t{32} << 20);
  const dnsa_ui ui = {Print, Control, Progress, Panic};
  if (dnsa_initialize(options, &ui) != 0) std::abort();
  dnsa_optimize(InputPath().c_str());
  dnsa_finalize();
}

}  // namespace densa_fuzz

#endif  // VOR_FUZZ_DENSA_FUZZ_HARNESS_H_

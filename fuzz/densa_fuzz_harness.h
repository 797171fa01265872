// What densa's fuzz targets share: a silent front end, a scratch folder
// under TMPDIR (one per process) holding the input, and a run over it.
#ifndef VOR_FUZZ_DENSA_FUZZ_HARNESS_H_
#define VOR_FUZZ_DENSA_FUZZ_HARNESS_H_

#include <dirent.h>
#include <sys/stat.h>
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

inline void ClearFolder(const std::string& folder);

// Made on first use, removed when the process exits.
inline const std::string& ScratchDir() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/densa-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
  }();
  static const bool cleanup = std::atexit([] {
    ClearFolder(path);
    rmdir(path.c_str());
  }) == 0;
  (void)cleanup;
  return path;
}

inline const std::string& InputPath() {
  static const std::string path = ScratchDir() + "/in.png";
  return path;
}

// Empties FOLDER (the folder itself stays).
inline void ClearFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ClearFolder(path);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  closedir(dir);
}

// Writes the scratch input afresh (the folder emptied first). False when it
// cannot be written.
inline bool WriteInput(const uint8_t* data, size_t size) {
  ClearFolder(ScratchDir());
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Runs densa with `options` over the scratch input. Pathological dimensions
// stay cheap: such images are refused as too large.
inline void Run(dnsa_options* options, uint64_t image_memory_limit = uint64_t{32} << 20) {
  dnsa_set_image_memory_limit(image_memory_limit);
  const dnsa_ui ui = {Print, Control, Progress, Panic};
  if (dnsa_initialize(options, &ui) != 0) std::abort();
  dnsa_optimize(InputPath().c_str());
  dnsa_finalize();
}

}  // namespace densa_fuzz

#endif  // VOR_FUZZ_DENSA_FUZZ_HARNESS_H_

// Whole-file reading and temporary names for tests.
#ifndef VOR_TESTS_COMMON_FILE_UTIL_H_
#define VOR_TESTS_COMMON_FILE_UTIL_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vortest {

// The file's bytes, or nothing when it cannot be read.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// The folder for temporary files: $TMPDIR, else /tmp.
inline std::string TempDir() {
  const char* const dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// A new private folder (mkdtemp) under TempDir(), or "" when none could be
// made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string name = TempDir() + "/" + prefix + "XXXXXX";
  return mkdtemp(name.data()) != nullptr ? name : std::string();
}

// A new empty file (mkstemp) under TempDir(), or "" when none could be made.
inline std::string MakeTempFile(const std::string& prefix) {
  std::string name = TempDir() + "/" + prefix + "XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  close(fd);
  return name;
}

}  // namespace vortest

#endif  // VOR_TESTS_COMMON_FILE_UTIL_H_

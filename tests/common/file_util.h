// Whole-file reading for tests.
#ifndef VOR_TESTS_COMMON_FILE_UTIL_H_
#define VOR_TESTS_COMMON_FILE_UTIL_H_

#include <cstdint>
#include <cstdio>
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

}  // namespace vortest

#endif  // VOR_TESTS_COMMON_FILE_UTIL_H_

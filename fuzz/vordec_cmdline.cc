// The vordec command line end to end, in a scratch folder: options from the
// input (up to its first zero byte, split at newlines and spaces), the rest
// written as the input file, decoded and saved as the options say.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/api/decode.h"
#include "src/dsp/cpu.h"

int VordecMain(int argc, const char* argv[]);  // examples/vordec.cc

namespace {

constexpr int64_t kMaxPixels = 1024 * 1024;
constexpr long kMaxNumber = 1024;  // bounds -crop and -resize sizes

bool IsNumber(const std::string& token, long* value) {
  char* end = nullptr;
  *value = std::strtol(token.c_str(), &end, 0);
  return !token.empty() && end != token.c_str();
}

// Options and numbers only: anything else would name a file (or standard
// input) outside the scratch folder. Words follow -pixel_format alone.
bool Acceptable(const std::string& token, const std::string& previous) {
  if (token[0] == '-') return token != "-" && token != "--" && token != "-o";
  long value;
  if (IsNumber(token, &value)) return value >= -kMaxNumber && value <= kMaxNumber;
  return previous == "-pixel_format";
}

const std::string& Scratch() {
  static const std::string folder = [] {
    const char* const tmp = std::getenv("TMPDIR");
    std::string name = std::string((tmp != nullptr && *tmp) ? tmp : "/tmp") +
                       "/vordec-fuzz-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) std::abort();
    return name;
  }();
  return folder;
}

void ClearScratchBut(const std::string& keep);

void RemoveScratch() {
  ClearScratchBut("");
  rmdir(Scratch().c_str());
}

void ClearScratchBut(const std::string& keep) {
  DIR* const dir = opendir(Scratch().c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && keep != e->d_name) {
      names.push_back(Scratch() + "/" + e->d_name);
    }
  }
  closedir(dir);
  for (const std::string& n : names) unlink(n.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  Scratch();  // made before the exit hook, so it outlives it
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* const zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (zero == nullptr || zero - data > 256) return 0;
  std::vector<std::string> tokens;
  std::string current;
  for (const uint8_t* p = data; p < zero; ++p) {
    if (*p == '\n' || *p == ' ') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(*p));
    }
  }
  if (!current.empty()) tokens.push_back(current);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!Acceptable(tokens[i], i > 0 ? tokens[i - 1] : std::string())) return 0;
  }
  const uint8_t* const file = zero + 1;
  const size_t file_size = size - (file - data);
  int width, height;
  if (WebPGetInfo(file, file_size, &width, &height) &&
      static_cast<int64_t>(width) * height > kMaxPixels) {
    return 0;
  }
  const std::string in = Scratch() + "/in.webp", out = Scratch() + "/out.img";
  FILE* const f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(file, 1, file_size, f) == file_size;
  if (std::fclose(f) != 0 || !written) return 0;

  std::vector<const char*> argv = {"vordec"};
  for (const std::string& t : tokens) argv.push_back(t.c_str());
  for (const char* a : {in.c_str(), "-o", out.c_str()}) argv.push_back(a);
  argv.push_back(nullptr);
  const VP8CPUInfo saved_cpu_info = VP8GetCPUInfo;  // -noasm clears it
  VordecMain(static_cast<int>(argv.size()) - 1, argv.data());
  VP8GetCPUInfo = saved_cpu_info;
  ClearScratchBut("in.webp");
  return 0;
}

// Number parsers and the vorenc command line, on arguments split from the
// input at newlines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "examples/example_util.h"
#include "examples/vorenc_options.h"
#include "src/api/encode.h"
#include "src/dsp/cpu.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Help texts go to standard output; keep the run quiet and fast.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"vorenc"};
  std::string current;
  // Empty lines in the middle become empty arguments, but a trailing newline adds none: "a\n\nb\n"
  // gives vorenc, a, an empty string, b. The vector holds at most 64 entries.
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) args.push_back(current);

  // The parsed values and the error flag are never examined; these calls only exercise the parsers
  // on each string.
  int error = 0;
  for (const std::string& a : args) {
    (void)ExUtilGetInt(a.c_str(), 10, &error);
    (void)ExUtilGetUInt(a.c_str(), 16, &error);
    (void)ExUtilGetFloat(a.c_str(), &error);
  }

  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // Ends the array with null as main's argv does; the count passed below leaves it out.
  argv.push_back(nullptr);
  // This hook is global, so it is put back after parsing to keep one input from affecting the
  // next.
  const VP8CPUInfo saved_cpu_info = VP8GetCPUInfo;
  VorencOptions options;
  WebPConfig config;
  WebPPicture picture;
  VorencOptionsInit(&options);
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return 0;
  (void)VorencParseCommandLine(static_cast<int>(args.size()), argv.data(),
                               &options, &config, &picture);
  VP8GetCPUInfo = saved_cpu_info;
  return 0;
}

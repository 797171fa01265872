// The densa command line end to end: options from the fuzzer, then the
// engine over the input with real output writing (in place, -out, -dir,
// backups, -clobber, -preserve) in a scratch folder. The bytes before the
// first 0 byte are the arguments, one per line; the rest is the input file.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/densa_fuzz_harness.h"
#include "png/option_parser.h"

namespace {

// At most the two lowest values of a set: the trials stay few.
unsigned FewValues(unsigned set) {
  const unsigned first = set & -set;
  const unsigned rest = set & ~first;
  return first | (rest & -rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (end == nullptr) return 0;
  std::vector<std::string> args{"densa"};
  std::string current;
  for (const uint8_t* p = data; p < end && args.size() < 32; ++p) {
    if (*p == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(*p));
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  dnsa_command_line cmd;
  std::string error;
  if (dnsa_parse_command_line(static_cast<int>(args.size()), argv.data(), &cmd, &error) != 0 ||
      cmd.help) {
    return 0;
  }
  if (!densa_fuzz::WriteInput(end + 1, size - (end + 1 - data))) return 0;

  // Every name stays inside the scratch folder; messages go nowhere.
  dnsa_options& options = cmd.options;
  const std::string out = densa_fuzz::ScratchDir() + "/out.png";
  const std::string dir = densa_fuzz::ScratchDir() + "/dir";
  if (options.out_name != nullptr) options.out_name = out.c_str();
  if (options.dir_name != nullptr) options.dir_name = dir.c_str();
  options.log_name = nullptr;
  options.debug = 0;
  if (options.optim_level > 2) options.optim_level = 2;
  options.compr_level_set = FewValues(options.compr_level_set);
  options.mem_level_set = FewValues(options.mem_level_set);
  options.strategy_set = FewValues(options.strategy_set);
  options.filter_set = FewValues(options.filter_set);
  if (options.strong_deflate > 1) options.strong_deflate = 1;  // the fast one
  // A second run meets what the first one left: an existing output and backup.
  densa_fuzz::Run(&options, uint64_t{4} << 20);
  densa_fuzz::Run(&options, uint64_t{4} << 20);
  return 0;
}

// Arbitrary bytes through densa's read path and trials (simulation mode, so
// nothing is written), with and without -fix as the first byte says.
#include <cstdint>
#include <cstdio>

#include "fuzz/densa_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (!densa_fuzz::WriteInput(data + 1, size - 1)) return 0;

  dnsa_options options;
  dnsa_options_init(&options);
  options.simulate = 1;
  options.fix = data[0] & 1;
  options.optim_level = (data[0] & 2) ? 2 : 1;
  options.snip = (data[0] >> 2) & 1;
  options.strip_all = (data[0] >> 3) & 1;
  densa_fuzz::Run(&options);
  return 0;
}

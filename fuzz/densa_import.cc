// Foreign images (BMP, GIF, PNM, TIFF, the JPEG refusals) through densa's
// import, reductions and trials in simulation mode. The first byte picks the
// options and a signature put in front of the rest, so every reader is
// reached even from random bytes; seeds start with a 0 byte (no signature).
#include <cstdint>
#include <cstdio>

#include "fuzz/densa_fuzz_harness.h"

namespace {

const char* const kSignatures[8] = {"", "BM", "GIF89a", "P5 ", "P1\n", "II*", "MM\0*",
                                    "\xFF\xD8\xFF"};
const size_t kSignatureSizes[8] = {0, 2, 6, 3, 3, 4, 4, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FILE* f = std::fopen(densa_fuzz::InputPath().c_str(), "wb");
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
  densa_fuzz::Run(&options);
  return 0;
}

// PGM/PPM/PAM reader.
#include "fuzz/reader_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader refuses sizes larger than the data, so no limit is needed.
  FuzzReader(ReadPNM, data, size);
  return 0;
}

// JPEG reader, with APP1/APP2 metadata and ICC reassembly.
#include "fuzz/reader_fuzz_common.h"

// Largest frame size declared by any SOF marker.
static uint64_t LargestFrame(const uint8_t* data, size_t size) {
  uint64_t largest = 0;
  for (size_t i = 0; i + 9 <= size; ++i) {
    if (data[i] == 0xff && data[i + 1] >= 0xc0 && data[i + 1] <= 0xcf &&
        data[i + 1] != 0xc4 && data[i + 1] != 0xc8 && data[i + 1] != 0xcc) {
      const uint64_t h = (data[i + 5] << 8) | data[i + 6];
      const uint64_t w = (data[i + 7] << 8) | data[i + 8];
      if (w * h > largest) largest = w * h;
    }
  }
  return largest;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (LargestFrame(data, size) > kFuzzMaxPixels) return 0;
  FuzzReader(ReadJPEG, data, size);
  return 0;
}

// PNG reader, with its text-chunk and iCCP metadata.
#include "fuzz/reader_fuzz_common.h"

static uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // IHDR is the first chunk: its width and height are at bytes 16..23.
  if (size >= 24 &&
      static_cast<uint64_t>(GetBE32(data + 16)) * GetBE32(data + 20) >
          kFuzzMaxPixels) {
    return 0;
  }
  FuzzReader(ReadPNG, data, size);
  return 0;
}

// vorenc's input side: the source file read from disk, sniffed and handed
// to its reader, or taken as raw YUV of a given size (-s), into ARGB or
// YUV, with or without alpha, metadata and the encodable-size check. The
// first three bytes choose; the rest is the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "examples/picture_input.h"
#include "fuzz/reader_fuzz_common.h"

namespace {

const std::string& InputPath() {
  static const std::string path = [] {
    const char* const tmp = std::getenv("TMPDIR");
    std::string name = std::string((tmp != nullptr && *tmp) ? tmp : "/tmp") +
                       "/vorenc-fuzz-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    close(fd);
    return name;
  }();
  return path;
}

void RemoveInput() { unlink(InputPath().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InputPath();  // made before the exit hook, so it outlives it
  std::atexit(RemoveInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int flags = data[0];
  const int raw_width = 1 + data[1] % 64, raw_height = 1 + data[2] % 64;
  std::vector<uint8_t> file(data + 3, data + size);
  const bool raw_yuv = (flags & 8) != 0;
  if (raw_yuv && (flags & 16)) {
    // Mostly the size -s expects, so that the planes get copied.
    const size_t uv = static_cast<size_t>((raw_width + 1) / 2) * ((raw_height + 1) / 2);
    file.resize(static_cast<size_t>(raw_width) * raw_height + 2 * uv);
  }
  int width, height;
  if (!raw_yuv && WebPGetImageDimensions(file.data(), file.size(), &width, &height) &&
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kFuzzMaxPixels) {
    return 0;
  }
  FILE* const f = std::fopen(InputPath().c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (std::fclose(f) != 0 || !written) return 0;

  WebPPicture pic;
  Metadata metadata;
  if (!WebPPictureInit(&pic)) return 0;
  MetadataInit(&metadata);
  pic.use_argb = flags & 1;
  if (raw_yuv) {
    pic.width = raw_width;
    pic.height = raw_height;
  }
  ReadPicture(InputPath().c_str(), &pic, (flags >> 1) & 1, (flags & 4) ? &metadata : nullptr,
              (flags >> 5) & 1);
  WebPPictureFree(&pic);
  MetadataFree(&metadata);
  return 0;
}

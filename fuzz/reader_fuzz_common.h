// Shared body of the source-reader fuzz targets.
#ifndef VOR_FUZZ_READER_FUZZ_COMMON_H_
#define VOR_FUZZ_READER_FUZZ_COMMON_H_

#include <cstddef>
#include <cstdint>

#include "imageio/image_dec.h"
#include "src/api/encode.h"

// Pictures above this many pixels are skipped: the readers would only spend
// time and memory on them, which the fuzzer reports as failures.
constexpr uint64_t kFuzzMaxPixels = 1u << 22;

// Runs `reader` with and without alpha and metadata, into ARGB and YUV.
inline void FuzzReader(WebPImageReader reader, const uint8_t* data,
                       size_t size) {
  for (int variant = 0; variant < 2; ++variant) {
    WebPPicture pic;
    Metadata metadata;
    if (!WebPPictureInit(&pic)) return;
    MetadataInit(&metadata);
    pic.use_argb = (variant == 0);
    reader(data, size, &pic, variant == 0, variant == 0 ? &metadata : nullptr);
    WebPPictureFree(&pic);
    MetadataFree(&metadata);
  }
}

#endif  // VOR_FUZZ_READER_FUZZ_COMMON_H_

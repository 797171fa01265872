#include "png/strong_deflate.h"

#include <libdeflate.h>
#include <zopfli/zopfli.h>

#include <cstdlib>
#include <cstring>

#include "png/allocation.h"

namespace {

constexpr size_t kStrongestLimit = size_t{8} << 20;

// Iterations of the strongest encoder: many for small data, where they are
// cheap; fewer for large data, which gains little from more.
int Iterations(size_t length) {
  if (length <= (size_t{256} << 10)) return 50;
  return length > (size_t{2} << 20) ? 5 : 15;
}

}  // namespace

bool dnsa_strong_compress(int level, const unsigned char* data, size_t length,
                          unsigned char** out, size_t* out_size) {
  *out = nullptr;
  *out_size = 0;
  // The strongest encoder takes minutes over tens of megabytes: there the
  // fast one serves.
  if (level <= 1 || length > kStrongestLimit) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    if (compressor == nullptr) return false;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, length);
    unsigned char* buffer = static_cast<unsigned char*>(dnsa_malloc(bound));
    const size_t size =
        buffer != nullptr ? libdeflate_zlib_compress(compressor, data, length, buffer, bound) : 0;
    libdeflate_free_compressor(compressor);
    if (size == 0) {
      dnsa_free(buffer);
      return false;
    }
    *out = buffer;
    *out_size = size;
    return true;
  }
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = Iterations(length);
  unsigned char* result = nullptr;
  size_t size = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, data, length, &result, &size);
  if (result == nullptr || size == 0) {
    std::free(result);
    return false;
  }
  // Ours to free like every other buffer of the engine.
  unsigned char* copy = static_cast<unsigned char*>(dnsa_malloc(size));
  if (copy != nullptr) std::memcpy(copy, result, size);
  std::free(result);
  if (copy == nullptr) return false;
  *out = copy;
  *out_size = size;
  return true;
}

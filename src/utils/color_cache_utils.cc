/*
 * Manages the storage of the colour cache, while the hashing, lookups and inserts that use it are
 * inline in the header.
 */
#include "src/utils/color_cache_utils.h"

#include <cstring>

#include "src/utils/utils.h"

int VP8LColorCacheInit(VP8LColorCache* cc, int hash_bits) {
  assert(cc != nullptr);
  assert(hash_bits > 0 && hash_bits <= 11);
  const int hash_size = 1 << hash_bits;
  cc->colors_ = static_cast<uint32_t*>(
      WebPSafeCalloc(static_cast<uint64_t>(hash_size), sizeof(*cc->colors_)));
  if (cc->colors_ == nullptr) return 0;
  // Keeps the top hash_bits bits of the 32-bit product: 10 bits give a shift of 22 and keys
  // 0..1023.
  cc->hash_shift_ = 32 - hash_bits;
  cc->hash_bits_ = hash_bits;
  return 1;
}

void VP8LColorCacheClear(VP8LColorCache* cc) {
  if (cc != nullptr) {
    WebPSafeFree(cc->colors_);
    cc->colors_ = nullptr;
  }
}

void VP8LColorCacheCopy(const VP8LColorCache* src, VP8LColorCache* dst) {
  assert(src != nullptr && dst != nullptr);
  assert(src->hash_bits_ == dst->hash_bits_);
  memcpy(dst->colors_, src->colors_,
         (static_cast<size_t>(1u) << dst->hash_bits_) * sizeof(*dst->colors_));
}

// The colour cache of the lossless format: recently seen ARGB values indexed
// by a multiplicative hash.
#ifndef VOR_UTILS_COLOR_CACHE_UTILS_H_
#define VOR_UTILS_COLOR_CACHE_UTILS_H_

#include <cassert>
#include <cstdint>

static constexpr uint32_t kHashMul = 0x1e35a7bdu;

struct VP8LColorCache {
  uint32_t* colors_;  // 2^hash_bits_ entries
  int hash_shift_;    // 32 - hash_bits_
  int hash_bits_;
};

static inline int VP8LHashPix(uint32_t argb, int shift) {
  return static_cast<int>((argb * kHashMul) >> shift);
}

static inline uint32_t VP8LColorCacheLookup(const VP8LColorCache* cc,
                                            uint32_t key) {
  assert((key >> cc->hash_bits_) == 0u);
  return cc->colors_[key];
}

static inline void VP8LColorCacheSet(const VP8LColorCache* cc, uint32_t key,
                                     uint32_t argb) {
  assert((key >> cc->hash_bits_) == 0u);
  cc->colors_[key] = argb;
}

static inline void VP8LColorCacheInsert(const VP8LColorCache* cc,
                                        uint32_t argb) {
  cc->colors_[VP8LHashPix(argb, cc->hash_shift_)] = argb;
}

// Inserts the pixels [begin, end) in order (the table and its shift held in
// registers: the stores into the table cannot change them).
static inline void VP8LColorCacheInsertRange(const VP8LColorCache* cc,
                                             const uint32_t* begin,
                                             const uint32_t* end) {
  uint32_t* const colors = cc->colors_;
  const int shift = cc->hash_shift_;
  for (; begin < end; ++begin) colors[VP8LHashPix(*begin, shift)] = *begin;
}

static inline int VP8LColorCacheGetIndex(const VP8LColorCache* cc,
                                         uint32_t argb) {
  return VP8LHashPix(argb, cc->hash_shift_);
}

// Key of `argb` when the cache holds it there, else -1.
static inline int VP8LColorCacheContains(const VP8LColorCache* cc,
                                         uint32_t argb) {
  const int key = VP8LHashPix(argb, cc->hash_shift_);
  return (cc->colors_[key] == argb) ? key : -1;
}

// Allocates a zeroed cache of 2^hash_bits entries (1..11). Returns 0 on
// allocation failure.
int VP8LColorCacheInit(VP8LColorCache* cc, int hash_bits);
// Copies the entries of `src` into `dst`, which must have the same size.
void VP8LColorCacheCopy(const VP8LColorCache* src, VP8LColorCache* dst);
// Frees the entries; the record may be initialised again.
void VP8LColorCacheClear(VP8LColorCache* cc);

#endif  // VOR_UTILS_COLOR_CACHE_UTILS_H_

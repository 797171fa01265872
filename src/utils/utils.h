// Checked allocation and small memory helpers of the codec library.
#ifndef VOR_UTILS_UTILS_H_
#define VOR_UTILS_UTILS_H_

#include <cstddef>
#include <cstdint>

// Largest single allocation the library will attempt (16 GiB).
#define WEBP_MAX_ALLOCABLE_MEMORY (1ULL << 34)

// Return null (allocating nothing) when nmemb * size exceeds the limit.
void* WebPSafeMalloc(uint64_t nmemb, size_t size);
void* WebPSafeCalloc(uint64_t nmemb, size_t size);
void WebPSafeFree(void* ptr);
// For a large buffer about to be written in full: where the system allows,
// it is aligned to and backed by large pages, so that filling it costs a
// few page faults instead of one per small page. Freed by WebPSafeFree.
void* WebPSafeMallocLargePages(uint64_t nmemb, size_t size);

// Copies `height` rows of `width` bytes.
void WebPCopyPlane(const uint8_t* src, int src_stride, uint8_t* dst,
                   int dst_stride, int width, int height);

#endif  // VOR_UTILS_UTILS_H_

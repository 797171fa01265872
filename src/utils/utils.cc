/*
 * Wraps the C heap behind a size limit and copies pixel planes. Each allocator first passes the
 * size check and the fault hook, returning null if either objects, and only then multiplies count
 * by size. All blocks come from the C heap, so one free function serves them all.
 */
#include "src/utils/utils.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "src/api/types.h"

#if defined(VOR_ALLOC_FAULTS)
// Test builds only: the fault injector of tests/support decides.
bool AllocFaultShouldFail();
#else
static inline bool AllocFaultShouldFail() { return false; }
#endif

static int CheckSizeArguments(uint64_t nmemb, size_t size) {
  // Dividing the limit avoids a product that could wrap: 2^33 items of 4 bytes fail because 2^34 /
  // 2^33 = 2 is below 4. The zero test guards the division.
  if (nmemb > 0 && size > WEBP_MAX_ALLOCABLE_MEMORY / nmemb) return 0;
  return 1;
}

void* WebPSafeMalloc(uint64_t nmemb, size_t size) {
  if (!CheckSizeArguments(nmemb, size) || AllocFaultShouldFail()) {
    return nullptr;
  }
  return malloc(static_cast<size_t>(nmemb * size));
}

void* WebPSafeCalloc(uint64_t nmemb, size_t size) {
  if (!CheckSizeArguments(nmemb, size) || AllocFaultShouldFail()) {
    return nullptr;
  }
  return calloc(static_cast<size_t>(nmemb), size);
}

void* WebPSafeMallocLargePages(uint64_t nmemb, size_t size) {
  if (!CheckSizeArguments(nmemb, size) || AllocFaultShouldFail()) {
    return nullptr;
  }
  const size_t total = static_cast<size_t>(nmemb * size);
#if defined(MADV_HUGEPAGE)
  const size_t kLargePage = static_cast<size_t>(2) << 20;
  if (total >= 2 * kLargePage) {
    void* ptr = nullptr;
    // Blocks from posix_memalign may be passed to free, so callers need not know which branch
    // allocated.
    if (posix_memalign(&ptr, kLargePage, total) != 0) return nullptr;
    // A hint: where it is refused, small pages do the same work.
    (void)madvise(ptr, total & ~static_cast<size_t>(4095), MADV_HUGEPAGE);
    return ptr;
  }
#endif
  return malloc(total);
}

void WebPSafeFree(void* ptr) { free(ptr); }

void WebPFree(void* ptr) { WebPSafeFree(ptr); }

void WebPCopyPlane(const uint8_t* src, int src_stride, uint8_t* dst,
                   int dst_stride, int width, int height) {
  while (height-- > 0) {
    // Bytes between width and the stride stay untouched; the rows must not overlap, as memcpy
    // requires.
    memcpy(dst, src, width);
    src += src_stride;
    dst += dst_stride;
  }
}

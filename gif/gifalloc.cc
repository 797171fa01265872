// Checked allocation for the GIF model: failures never reach callers.
#include <cstdlib>
#include <cstring>

#include "gif/gif.h"

#if defined(VOR_ALLOC_FAULTS)
// Test builds only: the fault injector of tests/support decides.
bool AllocFaultShouldFail();
#else
static inline bool AllocFaultShouldFail() { return false; }
#endif

namespace {

Gif_AllocFailureHook alloc_failure_hook = nullptr;

}  // namespace

void Gif_FailAllocation(int huge) {
  if (alloc_failure_hook) alloc_failure_hook(huge);
  std::exit(1);
}

void Gif_SetAllocFailureHook(Gif_AllocFailureHook hook) {
  alloc_failure_hook = hook;
}

// The zero test comes first because it also keeps the division below from dividing by zero. The
// product may wrap, but the division test catches that before the wrapped value could be used.
void* Gif_Realloc(void* p, size_t size, size_t count) {
  if (size == 0 || count == 0) {
    std::free(p);
    return nullptr;
  }
  const uint64_t bytes = static_cast<uint64_t>(size) * count;
  if (count > UINT64_MAX / size || bytes > static_cast<uint64_t>(PTRDIFF_MAX))
    Gif_FailAllocation(1);
  void* q = AllocFaultShouldFail() ? nullptr : std::realloc(p, static_cast<size_t>(bytes));
  // A failed realloc leaves p allocated, which does not matter here since the process ends instead
  // of returning.
  if (!q) Gif_FailAllocation(0);
  return q;
}

void* Gif_Calloc(size_t size, size_t count) {
  if (size == 0 || count == 0) return nullptr;
  if (count > UINT64_MAX / size ||
      static_cast<uint64_t>(size) * count > static_cast<uint64_t>(PTRDIFF_MAX))
    Gif_FailAllocation(1);
  void* q = AllocFaultShouldFail() ? nullptr : std::calloc(count, size);
  if (!q) Gif_FailAllocation(0);
  return q;
}

void Gif_Free(void* p) {
  std::free(p);
}

char* Gif_CopyString(const char* text) {
  if (!text) return nullptr;
  // Counting the NUL makes n at least 1, so an empty text yields a one-byte block and not the null
  // that a zero count would give.
  const size_t n = std::strlen(text) + 1;
  char* copy = Gif_NewArray<char>(n);
  std::memcpy(copy, text, n);
  return copy;
}

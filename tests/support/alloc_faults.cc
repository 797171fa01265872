/*
 * Replaces the global operator new and delete so that C++ allocations are counted and a chosen one
 * fails. Both allocation helpers ask AllocFaultShouldFail first; it loads the settings on its
 * first call and then advances one shared counter. The throwing forms turn a null result into
 * std::bad_alloc, while the nothrow forms hand it back. Memory comes from malloc or aligned_alloc,
 * so every delete form ends in free.
 */
#include "tests/support/alloc_faults.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Atomic, so threads allocating at once draw different numbers and only one can match. The
// constant initial values are in place before any static constructor runs.
std::atomic<long> g_count{0};
long g_fail_at = -1;  // -1: not read yet, 0: never fail
const char* g_count_file = nullptr;

void WriteCount() {
  if (g_count_file == nullptr) return;
  if (FILE* const f = std::fopen(g_count_file, "w")) {
    std::fprintf(f, "%ld\n", g_count.load());
    std::fclose(f);
  }
}

// Read once, on the first allocation (before main, from static
// constructors): the environment is there already.
void ReadSettings() {
  const char* const at = std::getenv("VOR_ALLOC_FAIL_AT");
  g_fail_at = (at != nullptr) ? std::strtol(at, nullptr, 10) : 0;
  // A negative value must not stay: it would read as "not read yet", and each allocation would
  // load the settings and register WriteCount again.
  if (g_fail_at < 0) g_fail_at = 0;
  g_count_file = std::getenv("VOR_ALLOC_COUNT_FILE");
  if (g_count_file != nullptr) std::atexit(WriteCount);
}

// Size 0 becomes 1 because malloc(0) may return null, which the callers would take for a failure.
void* Allocate(std::size_t size) {
  if (AllocFaultShouldFail()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (AllocFaultShouldFail()) return nullptr;
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc expects a multiple of the alignment: size 40 with alignment 32 gives (40 + 31) /
  // 32 * 32 = 64.
  const std::size_t rounded = ((size ? size : 1) + a - 1) / a * a;
  return std::aligned_alloc(a, rounded);
}

}  // namespace

bool AllocFaultShouldFail() {
  // Programs start single-threaded, so the settings are read before any
  // worker thread allocates.
  if (g_fail_at < 0) ReadSettings();
  // The first allocation gets number 1, so a setting of 0 never matches. With 3, the third fails
  // and the fourth succeeds again.
  const long n = ++g_count;
  return n == g_fail_at;
}

void* operator new(std::size_t size) {
  void* const p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Forwards to the single-object form, so an array counts once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  void* const p = AllocateAligned(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return operator new(size, align);
}
void* operator new(std::size_t size, std::align_val_t align,
                   const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}

// free accepts null and memory from either allocator, so size and alignment can be ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  std::free(p);
}

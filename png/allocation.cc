/*
 * Forwards to the C heap functions, except that a build with VOR_ALLOC_FAULTS can make each
 * allocating call return null.
 */
#include "png/allocation.h"

#include <cstdlib>

#if defined(VOR_ALLOC_FAULTS)
// Test builds only: the fault injector of tests/support decides.
bool AllocFaultShouldFail();
#else
static inline bool AllocFaultShouldFail() { return false; }
#endif

void* dnsa_malloc(size_t size) { return AllocFaultShouldFail() ? nullptr : std::malloc(size); }

void* dnsa_calloc(size_t count, size_t size) {
  return AllocFaultShouldFail() ? nullptr : std::calloc(count, size);
}

// An injected failure leaves p allocated and unchanged, as a real realloc failure does, so the
// caller still owns it.
void* dnsa_realloc(void* p, size_t size) {
  return AllocFaultShouldFail() ? nullptr : std::realloc(p, size);
}

void dnsa_free(void* p) { std::free(p); }

png_voidp dnsa_png_malloc(png_structp, png_alloc_size_t size) {
  return dnsa_malloc(static_cast<size_t>(size));
}

void dnsa_png_free(png_structp, png_voidp p) { dnsa_free(p); }

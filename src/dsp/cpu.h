// CPU feature detection and the run-time selection of kernel families.
#ifndef VOR_DSP_CPU_H_
#define VOR_DSP_CPU_H_

#include <pthread.h>

typedef enum {
  kSSE2 = 0,
  kSSE3 = 1,
  kSlowSSSE3 = 2,
  kSSE4_1 = 3,
  kAVX = 4,
  kAVX2 = 5,
  kNEON = 6,
  kMIPS32 = 7,
  kMIPSdspR2 = 8,
  kMSA = 9
} CPUFeature;

typedef int (*VP8CPUInfo)(CPUFeature feature);

// Current CPU-information function; null means portable kernels only
// (the -noasm switch of the front ends).
extern VP8CPUInfo VP8GetCPUInfo;

// The x86 detector (CPUID / XGETBV); VP8GetCPUInfo starts as this.
int x86CPUInfo(CPUFeature feature);

// Called when a family's mutex cannot be locked: kernel tables must never be
// left unfilled, so this is fatal.
[[noreturn]] void WebPDspLockFailed(const char* family);

// Defines the idempotent, thread-safe initialiser `name` of a kernel family.
// The body that follows the macro fills the family's table: portable members
// first, then (when VP8GetCPUInfo is set and reports them) SSE2 and SSE4.1.
// The table is refilled whenever VP8GetCPUInfo changed since the last fill.
#define WEBP_DSP_INIT_FUNC(name)                                          \
  static void name##_body(void);                                          \
  static pthread_mutex_t name##_lock = PTHREAD_MUTEX_INITIALIZER;         \
  static VP8CPUInfo name##_body_last_cpuinfo_used =                       \
      reinterpret_cast<VP8CPUInfo>(&name##_body_last_cpuinfo_used);       \
  void name(void) {                                                       \
    if (pthread_mutex_lock(&name##_lock) != 0) WebPDspLockFailed(#name);  \
    if (name##_body_last_cpuinfo_used != VP8GetCPUInfo) name##_body();    \
    name##_body_last_cpuinfo_used = VP8GetCPUInfo;                        \
    pthread_mutex_unlock(&name##_lock);                                   \
  }                                                                       \
  static void name##_body(void)

// True when SIMD members of the given level should be installed.
static inline int WebPUseSSE2() {
  return VP8GetCPUInfo != nullptr && VP8GetCPUInfo(kSSE2);
}
// A build with -DSSE41=OFF (VOR_NO_SSE41) never selects SSE4.1 members, as
// on a CPU without them.
static inline int WebPUseSSE41() {
#if defined(VOR_NO_SSE41)
  return 0;
#else
  return VP8GetCPUInfo != nullptr && VP8GetCPUInfo(kSSE4_1);
#endif
}

#endif  // VOR_DSP_CPU_H_

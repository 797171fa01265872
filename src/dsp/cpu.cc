/*
 * Answers whether the running x86 processor supports a given instruction set. x86CPUInfo runs
 * CPUID afresh on each call and returns 0 for features it has no case for. VP8GetCPUInfo starts
 * out pointing at it, and kernel selection asks through that pointer. A family lock that cannot be
 * taken ends the process.
 */
#include "src/dsp/cpu.h"

#include <cpuid.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void GetCPUInfo(unsigned info[4], unsigned leaf) {
  __cpuid_count(leaf, 0, info[0], info[1], info[2], info[3]);
}

static uint64_t XGetBV0() {
  uint32_t eax, edx;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

// Intel models on which SSSE3 is slower than SSE2.
static const int kSlowModels[] = {0x37, 0x4A, 0x4D, 0x1C, 0x26, 0x27};

int x86CPUInfo(CPUFeature feature) {
  unsigned leaf0[4], cpu_info[4];
  GetCPUInfo(leaf0, 0);
  const unsigned max_leaf = leaf0[0];
  if (max_leaf < 1) return 0;
  char vendor[13];
  memcpy(vendor + 0, &leaf0[1], 4);  // EBX
  memcpy(vendor + 4, &leaf0[3], 4);  // EDX
  memcpy(vendor + 8, &leaf0[2], 4);  // ECX
  vendor[12] = '\0';
  GetCPUInfo(cpu_info, 1);
  const unsigned eax = cpu_info[0], ecx = cpu_info[2], edx = cpu_info[3];
  switch (feature) {
    case kSSE2:
      return (edx & (1u << 26)) != 0;
    case kSSE3:
      return (ecx & (1u << 0)) != 0;
    case kSlowSSSE3: {
      if (strcmp(vendor, "GenuineIntel") != 0) return 0;
      if ((ecx & (1u << 9)) == 0) return 0;
      if (((eax >> 8) & 15) != 6) return 0;
      // Extended model 3 and base model 7, for example, combine to 0x37.
      const int model = static_cast<int>((((eax >> 16) & 15) << 4) | ((eax >> 4) & 15));
      for (int m : kSlowModels) {
        if (m == model) return 1;
      }
      return 0;
    }
    case kSSE4_1:
      return (ecx & (1u << 19)) != 0;
    case kAVX:
    case kAVX2: {
      // Bit 27 says the operating system has enabled XGETBV, bit 28 that the processor has AVX.
      // Without bit 27 the XGetBV0 call below would fault.
      if ((ecx & (3u << 27)) != (3u << 27)) return 0;
      // Bits 1 and 2 mean the system preserves XMM and YMM registers.
      if ((XGetBV0() & 6) != 6) return 0;
      if (feature == kAVX) return 1;
      if (max_leaf < 7) return 0;
      unsigned leaf7[4];
      GetCPUInfo(leaf7, 7);
      return (leaf7[1] & (1u << 5)) != 0;
    }
    default:
      return 0;
  }
}

VP8CPUInfo VP8GetCPUInfo = x86CPUInfo;

void WebPDspLockFailed(const char* family) {
  fprintf(stderr, "fatal: cannot lock the kernel family %s\n", family);
  abort();
}

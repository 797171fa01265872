// The identity harness: every SIMD member of a kernel family must give the
// same bytes as its portable member. A test asks for the variants of one
// table entry and runs each of them against the portable one on random input
// (extremes included).
#ifndef VOR_TESTS_COMMON_KERNEL_VARIANTS_H_
#define VOR_TESTS_COMMON_KERNEL_VARIANTS_H_

#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "src/dsp/cpu.h"

namespace vortest {

// Table entries (names as the family lists them, e.g. "VP8Transform" or
// "VP8PredLuma4") that the identity tests of this test program check. Each
// test file declares what it checks at namespace scope:
//   const vortest::IdentityCoverage kCoverage{"VP8Transform", "VP8TransformUV"};
// and tests/dsp/kernel_registry_test.cc fails for any SIMD member of a
// registered family that no file names.
inline std::set<std::string>& CoveredEntries() {
  static std::set<std::string> entries;
  return entries;
}
struct IdentityCoverage {
  IdentityCoverage(std::initializer_list<const char*> entries) {
    for (const char* e : entries) CoveredEntries().insert(e);
  }
};

// True when the families select SSE4.1 members on this machine.
inline bool SSE41MembersInUse() {
#if defined(VOR_NO_SSE41)
  return false;
#else
  return x86CPUInfo(kSSE4_1) != 0;
#endif
}

inline int OnlySSE2(CPUFeature f) { return f == kSSE2 && x86CPUInfo(kSSE2); }

template <typename Fn>
struct KernelVariant {
  std::string name;
  Fn fn;
};

// Fills the family with `init` under each CPU level the machine has and reads
// `entry` each time. The first element is always the portable member; the
// others are listed only when they differ from it (a family without a member
// at that level keeps the portable one). The table is left as the CPU gives.
template <typename Fn>
std::vector<KernelVariant<Fn>> Variants(void (*init)(void), Fn& entry) {
  std::vector<KernelVariant<Fn>> out;
  const VP8CPUInfo saved = VP8GetCPUInfo;
  VP8GetCPUInfo = nullptr;
  init();
  out.push_back({"portable", entry});
  if (x86CPUInfo(kSSE2)) {
    VP8GetCPUInfo = OnlySSE2;
    init();
    if (entry != out[0].fn) out.push_back({"sse2", entry});
  }
  if (SSE41MembersInUse()) {
    VP8GetCPUInfo = x86CPUInfo;
    init();
    bool seen = false;
    for (const auto& v : out) seen |= (v.fn == entry);
    if (!seen) out.push_back({"sse41", entry});
  }
  VP8GetCPUInfo = saved;
  init();
  return out;
}

// Random bytes where about one value in eight is an extreme (0 or 255).
inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  std::uniform_int_distribution<int> d(0, 255), pick(0, 15);
  for (auto& b : v) {
    const int p = pick(rng);
    b = (p == 0) ? 0 : (p == 1) ? 255 : static_cast<uint8_t>(d(rng));
  }
  return v;
}

// Random 32-bit words with the same share of extremes (0, all ones, high bit).
inline std::vector<uint32_t> RandomWords(std::mt19937& rng, size_t n) {
  std::vector<uint32_t> v(n);
  std::uniform_int_distribution<int> pick(0, 15);
  for (auto& w : v) {
    const int p = pick(rng);
    w = (p == 0) ? 0u : (p == 1) ? 0xffffffffu : (p == 2) ? 0x80000000u : rng();
  }
  return v;
}

}  // namespace vortest

#endif  // VOR_TESTS_COMMON_KERNEL_VARIANTS_H_

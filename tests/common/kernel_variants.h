// The identity harness: every SIMD member of a kernel family must give the
// same bytes as its portable member. A test asks for the variants of one
// table entry and runs each of them against the portable one on random input
// (extremes included).
#ifndef VOR_TESTS_COMMON_KERNEL_VARIANTS_H_
#define VOR_TESTS_COMMON_KERNEL_VARIANTS_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "src/dsp/cpu.h"

namespace vortest {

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
  if (x86CPUInfo(kSSE4_1)) {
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

// The kernel families' own lists drive the identity harness: every entry
// that holds a SIMD member at some CPU level must be named by an identity
// test, and with SIMD off every entry holds its portable member.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/kernel_variants.h"
#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"

namespace {

struct Level {
  const char* name;
  VP8CPUInfo info;
};

TEST(KernelRegistry, EverySimdMemberHasAnIdentityTest) {
  int num_families = 0;
  const WebPKernelFamily* const families = WebPKernelFamilies(&num_families);
  ASSERT_GT(num_families, 0);
  std::vector<Level> levels = {{"portable", nullptr}};
  if (x86CPUInfo(kSSE2)) levels.push_back({"sse2", vortest::OnlySSE2});
  if (vortest::SSE41MembersInUse()) levels.push_back({"sse41", x86CPUInfo});
  const VP8CPUInfo saved = VP8GetCPUInfo;
  std::set<std::string> listed, reported;
  for (int f = 0; f < num_families; ++f) {
    const WebPKernelFamily& family = families[f];
    for (const Level& level : levels) {
      VP8GetCPUInfo = level.info;
      family.init();
      for (int e = 0; e < family.num_entries; ++e) {
        const WebPKernelEntry& entry = family.entries[e];
        listed.insert(entry.name);
        if (entry.is_portable()) continue;
        if (level.info == nullptr) {
          ADD_FAILURE() << family.name << ": " << entry.name
                        << " holds a SIMD member with SIMD off";
        } else if (vortest::CoveredEntries().count(entry.name) == 0 &&
                   reported.insert(entry.name).second) {
          ADD_FAILURE() << family.name << ": " << entry.name << " has an " << level.name
                        << " member and no identity test names it";
        }
      }
    }
    VP8GetCPUInfo = saved;
    family.init();
  }
  // A name that matches no entry is a test checking a renamed or removed one.
  for (const std::string& name : vortest::CoveredEntries()) {
    EXPECT_EQ(listed.count(name), 1u) << name << " is in no family's list";
  }
}

}  // namespace

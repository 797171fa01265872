/*
 * Checks that the allocation helpers return null for products above 2^34 bytes and that
 * calloc-style memory arrives zeroed.
 */
#include <cstdlib>

#include "gtest/gtest.h"
#include "src/utils/utils.h"

TEST(SafeAlloc, RefusesRequestsAboveTheLimit) {
  const uint64_t kLimit = 1ULL << 34;
  EXPECT_EQ(WebPSafeMalloc(kLimit + 1, 1), nullptr);
  EXPECT_EQ(WebPSafeMalloc(3, kLimit / 3 + 1), nullptr);
  EXPECT_EQ(WebPSafeCalloc(kLimit + 1, 1), nullptr);
  // The true product is 2^80, which wraps to 0 in 64 bits, so multiplying before comparing would
  // miss it.
  EXPECT_EQ(WebPSafeCalloc(1ULL << 40, 1ULL << 40), nullptr);
}

TEST(SafeAlloc, AcceptsSmallAndZeroRequests) {
  void* p = WebPSafeMalloc(0, 1000);
  WebPSafeFree(p);  // malloc(0): null or a unique pointer, both fine
  uint8_t* q = static_cast<uint8_t*>(WebPSafeCalloc(16, 4));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(q[i], 0);
  WebPSafeFree(q);
}

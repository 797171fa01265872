/*
 * Checks the mapping between pixel distances and plane codes in both directions, and the hashed
 * colour cache with its insert, lookup and copy operations.
 */
#include "gtest/gtest.h"
#include "src/utils/color_cache_utils.h"
#include "src/utils/vp8l_format.h"

namespace {

TEST(LosslessDistanceCodes, TableRoundTripsEveryShortCode) {
  // The width must be large enough to give every short code its own distance; on narrow images
  // several codes collapse to the same one.
  const int kWidth = 100;
  for (int code = 1; code <= CODE_TO_PLANE_CODES; ++code) {
    const int dist = VP8LPlaneCodeToDistance(kWidth, code);
    EXPECT_EQ(VP8LDistanceToPlaneCode(kWidth, dist), code) << code;
  }
}

TEST(LosslessDistanceCodes, EdgeCases) {
  EXPECT_EQ(kCodeToPlane[0], 0x18);            // (0,1)
  EXPECT_EQ(VP8LDistanceToPlaneCode(100, 99), 4);  // one up, one right
  // Distances without a short code are shifted past the 120 table entries: 1000 + 120.
  EXPECT_EQ(VP8LDistanceToPlaneCode(10, 1000), 1120);
  EXPECT_EQ(VP8LPlaneCodeToDistance(1, 4), 1);  // (-1,1) on width 1: 0 -> 1
  EXPECT_EQ(VP8LPlaneCodeToDistance(50, 121), 1);
  EXPECT_EQ(VP8LDistanceToPlaneCode(5, 1), 2);  // left neighbour
}

TEST(LosslessColorCache, HashInsertLookup) {
  VP8LColorCache cc;
  ASSERT_TRUE(VP8LColorCacheInit(&cc, 4));
  const uint32_t argb = 0xff123456u;
  EXPECT_EQ(VP8LColorCacheContains(&cc, argb), -1);
  VP8LColorCacheInsert(&cc, argb);
  const int key = VP8LColorCacheGetIndex(&cc, argb);
  // With 4 cache bits the shift is 32 - 4 = 28, leaving an index from 0 to 15.
  EXPECT_EQ(key, static_cast<int>((argb * 0x1e35a7bdu) >> 28));
  EXPECT_EQ(VP8LColorCacheContains(&cc, argb), key);
  EXPECT_EQ(VP8LColorCacheLookup(&cc, key), argb);
  VP8LColorCache copy;
  ASSERT_TRUE(VP8LColorCacheInit(&copy, 4));
  VP8LColorCacheCopy(&cc, &copy);
  EXPECT_EQ(VP8LColorCacheLookup(&copy, key), argb);
  VP8LColorCacheClear(&copy);
  VP8LColorCacheClear(&cc);
}

}  // namespace

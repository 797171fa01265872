#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "src/api/encode.h"

namespace {

struct Picture {
  Picture() { WebPPictureInit(&pic); }
  ~Picture() { WebPPictureFree(&pic); }
  WebPPicture pic;
};

TEST(BlendAlphaTest, ARGB) {
  Picture p;
  p.pic.use_argb = 1;
  p.pic.width = 3;
  p.pic.height = 1;
  ASSERT_TRUE(WebPPictureAlloc(&p.pic));
  p.pic.argb[0] = 0x00123456u;  // transparent: exactly the background
  p.pic.argb[1] = 0x80ff0000u;  // half red over blue-ish background
  p.pic.argb[2] = 0xff010203u;  // opaque: untouched
  WebPBlendAlpha(&p.pic, 0x204080u);
  EXPECT_EQ(p.pic.argb[0], 0xff204080u);
  const int r = ((255 * 128 + 0x20 * 127) * 257 + 256) >> 16;
  const int g = ((0 * 128 + 0x40 * 127) * 257 + 256) >> 16;
  const int b = ((0 * 128 + 0x80 * 127) * 257 + 256) >> 16;
  EXPECT_EQ(p.pic.argb[1], 0xff000000u | (r << 16) | (g << 8) | b);
  EXPECT_EQ(p.pic.argb[2], 0xff010203u);
  EXPECT_FALSE(WebPPictureHasTransparency(&p.pic));
}

TEST(BlendAlphaTest, YUVEndsOpaque) {
  Picture p;
  p.pic.width = 3;
  p.pic.height = 3;
  p.pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&p.pic));
  memset(p.pic.y, 200, 9);
  memset(p.pic.u, 50, 4);
  memset(p.pic.v, 60, 4);
  memset(p.pic.a, 0, 9);
  p.pic.a[0] = 255;
  WebPBlendAlpha(&p.pic, 0x000000u);  // black: Y 16, U V 128
  EXPECT_EQ(p.pic.y[0], 200);       // opaque luma stays
  EXPECT_EQ(p.pic.y[1], 16);
  // Chroma 0: A = 255 of 1020, so a quarter of the old value remains.
  EXPECT_EQ(p.pic.u[0], (((1020 - 255) * 128 + 255 * 50) * 257 + 1024) >> 18);
  EXPECT_EQ(p.pic.u[3], 128);  // last odd column and row, fully transparent
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.pic.a[i], 255);
  EXPECT_EQ(p.pic.colorspace, WEBP_YUV420A);
  EXPECT_FALSE(WebPPictureHasTransparency(&p.pic));
}

TEST(CleanupTest, ARGBTouchesOnlyWholeBlocks) {
  Picture p;
  p.pic.use_argb = 1;
  p.pic.width = p.pic.height = 12;
  ASSERT_TRUE(WebPPictureAlloc(&p.pic));
  for (int i = 0; i < 144; ++i) p.pic.argb[i] = 0x00010203u * (i + 1);  // all transparent
  std::vector<uint32_t> before(p.pic.argb, p.pic.argb + 144);
  WebPCleanupTransparentArea(&p.pic);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      const uint32_t expect = (x < 8 && y < 8) ? before[0] : before[y * 12 + x];
      ASSERT_EQ(p.pic.argb[y * 12 + x], expect) << x << "," << y;
    }
  }
}

TEST(CleanupTest, ARGBRowReset) {
  Picture p;
  p.pic.use_argb = 1;
  p.pic.width = 24;
  p.pic.height = 8;
  ASSERT_TRUE(WebPPictureAlloc(&p.pic));
  for (int i = 0; i < 24 * 8; ++i) p.pic.argb[i] = static_cast<uint32_t>(i);
  p.pic.argb[8 + 3 * 24] = 0xff000000u;  // the middle block is visible
  WebPCleanupTransparentArea(&p.pic);
  EXPECT_EQ(p.pic.argb[7 * 24 + 7], 0u);     // first block: its top-left
  EXPECT_EQ(p.pic.argb[9], 9u);              // middle block untouched
  EXPECT_EQ(p.pic.argb[7 * 24 + 23], 16u);   // after a visible block: reset
}

TEST(CleanupTest, YUVSmoothingAndFlattening) {
  Picture p;
  p.pic.width = 16;
  p.pic.height = 8;
  p.pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&p.pic));
  for (int i = 0; i < 128; ++i) p.pic.y[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 32; ++i) p.pic.u[i] = p.pic.v[i] = static_cast<uint8_t>(i + 100);
  memset(p.pic.a, 0, 128);
  // Right block: two visible pixels with luma 10 and 21.
  p.pic.y[8] = 10;
  p.pic.a[8] = 1;
  p.pic.y[9] = 21;
  p.pic.a[9] = 200;
  WebPCleanupTransparentArea(&p.pic);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(p.pic.y[y * 16 + x], 0);
      if (x < 4 && y < 4) {
        ASSERT_EQ(p.pic.u[y * 8 + x], 100);
        ASSERT_EQ(p.pic.v[y * 8 + x], 100);
      }
    }
  }
  EXPECT_EQ(p.pic.y[8], 10);
  EXPECT_EQ(p.pic.y[9], 21);
  EXPECT_EQ(p.pic.y[10], 15);  // average of the visible ones
  EXPECT_EQ(p.pic.y[7 * 16 + 15], 15);
  EXPECT_EQ(p.pic.u[4], 104);  // chroma of a partly visible block stays
}

TEST(CleanupTest, Lossless) {
  Picture p;
  p.pic.use_argb = 1;
  p.pic.width = 2;
  p.pic.height = 1;
  ASSERT_TRUE(WebPPictureAlloc(&p.pic));
  p.pic.argb[0] = 0x00abcdefu;
  p.pic.argb[1] = 0x01abcdefu;
  WebPCleanupTransparentAreaLossless(&p.pic);
  EXPECT_EQ(p.pic.argb[0], 0u);
  EXPECT_EQ(p.pic.argb[1], 0x01abcdefu);
}

}  // namespace

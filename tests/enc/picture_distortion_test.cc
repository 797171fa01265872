/*
 * Checks distortion measurement and rescaling against values that can be worked out by hand.
 * Pictures are filled from a seeded generator or with flat planes, then compared with themselves,
 * with slightly altered copies, or with their expected size and colour after scaling. Distortion
 * results hold one value per channel in the first four places and the combined one in the fifth,
 * and 99 stands for identical input. Calls with mismatched or impossible arguments must return
 * false.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "src/api/encode.h"

namespace {

struct Picture {
  Picture() { WebPPictureInit(&pic); }
  ~Picture() { WebPPictureFree(&pic); }
  WebPPicture pic;
};

// The same seed and size give the same pixels. The flat index relies on the stride of a fresh
// allocation being equal to the width.
void MakeARGB(Picture* p, int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  p->pic.use_argb = 1;
  p->pic.width = w;
  p->pic.height = h;
  ASSERT_TRUE(WebPPictureAlloc(&p->pic));
  for (int i = 0; i < w * h; ++i) p->pic.argb[i] = rng();
}

TEST(DistortionTest, PictureWithItself) {
  Picture a;
  MakeARGB(&a, 23, 17, 1);
  for (int type : {0, 1, 2}) {
    float r[5];
    ASSERT_TRUE(WebPPictureDistortion(&a.pic, &a.pic, type, r)) << type;
    for (float v : r) EXPECT_EQ(v, 99.f) << type;
  }
  Picture b;
  // One row shorter than a, so the sizes do not match and the comparison must be refused.
  MakeARGB(&b, 23, 16, 1);
  float r[5];
  EXPECT_FALSE(WebPPictureDistortion(&a.pic, &b.pic, 0, r));
  EXPECT_FALSE(WebPPictureDistortion(&a.pic, &a.pic, 0, nullptr));
}

TEST(DistortionTest, KnownValues) {
  Picture a, b;
  MakeARGB(&a, 16, 16, 2);
  ASSERT_TRUE(WebPPictureCopy(&a.pic, &b.pic));
  // Blue differs by 1 everywhere: PSNR = 10 log10(255^2).
  for (int i = 0; i < 256; ++i) b.pic.argb[i] ^= 1;
  float r[5];
  ASSERT_TRUE(WebPPictureDistortion(&a.pic, &b.pic, 0, r));
  // The mean squared error is 1, which gives about 48.13 dB.
  EXPECT_NEAR(r[0], 10 * log10(255. * 255.), 1e-3);
  EXPECT_EQ(r[1], 99.f);
  EXPECT_EQ(r[3], 99.f);
  // Only one channel in four differs, so the mean error is a quarter and the result rises by about
  // 6.02 dB to 54.15.
  EXPECT_NEAR(r[4], 10 * log10(255. * 255. * 4), 1e-3);  // over four channels
  ASSERT_TRUE(WebPPictureDistortion(&a.pic, &b.pic, 1, r));
  EXPECT_GT(r[0], 20.f);
  EXPECT_LT(r[0], 99.f);

  // A YUV picture is measured through its ARGB conversion; it stays YUV.
  Picture y;
  y.pic.width = y.pic.height = 16;
  ASSERT_TRUE(WebPPictureAlloc(&y.pic));
  memset(y.pic.y, 80, 256);
  memset(y.pic.u, 128, 64);
  memset(y.pic.v, 128, 64);
  ASSERT_TRUE(WebPPictureDistortion(&y.pic, &y.pic, 2, r));
  EXPECT_EQ(r[4], 99.f);
  EXPECT_EQ(y.pic.use_argb, 0);
  EXPECT_EQ(y.pic.argb, nullptr);
}

TEST(DistortionTest, PlaneChecks) {
  std::vector<uint8_t> black(64, 0), other(64, 0);
  float d, r;
  // All-black: every window too dark to matter, SSIM 1 throughout.
  ASSERT_TRUE(WebPPlaneDistortion(black.data(), 8, other.data(), 8, 8, 8, 1, 1, &d, &r));
  // 64 samples with a similarity of 1 each.
  EXPECT_EQ(d, 64.f);
  EXPECT_EQ(r, 99.f);
  // A stride of 7 cannot hold 8 samples. The next call fails in a similar way: 4 samples spaced 4
  // bytes apart do not fit a stride of 8.
  EXPECT_FALSE(WebPPlaneDistortion(black.data(), 7, other.data(), 8, 8, 8, 1, 0, &d, &r));
  EXPECT_FALSE(WebPPlaneDistortion(black.data(), 8, other.data(), 8, 4, 2, 4, 0, &d, &r));
  EXPECT_FALSE(WebPPlaneDistortion(nullptr, 8, other.data(), 8, 8, 8, 1, 0, &d, &r));
  // LSIM finds the matching sample within two positions.
  std::vector<uint8_t> ramp(64), shifted(64);
  for (int i = 0; i < 64; ++i) {
    ramp[i] = static_cast<uint8_t>(i * 4);
    // Shifts each row right by one and repeats its first sample, so each shifted value exists in
    // ramp at the same place or one to the left.
    shifted[i] = static_cast<uint8_t>((i % 8) ? ramp[i - 1] : ramp[i]);
  }
  ASSERT_TRUE(WebPPlaneDistortion(ramp.data(), 8, shifted.data(), 8, 8, 8, 1, 2, &d, &r));
  EXPECT_EQ(d, 0.f);
}

TEST(RescaleTest, SizesAndFailures) {
  Picture a;
  MakeARGB(&a, 100, 50, 3);
  // A zero dimension is derived from the aspect ratio: 50 * 50 / 100 = 25. Both being zero, or one
  // negative, is refused below and leaves the picture as it was.
  ASSERT_TRUE(WebPPictureRescale(&a.pic, 50, 0));
  EXPECT_EQ(a.pic.width, 50);
  EXPECT_EQ(a.pic.height, 25);
  EXPECT_FALSE(WebPPictureIsView(&a.pic));
  EXPECT_FALSE(WebPPictureRescale(&a.pic, 0, 0));
  EXPECT_FALSE(WebPPictureRescale(&a.pic, -3, 4));
  EXPECT_EQ(a.pic.width, 50);

  Picture y;
  y.pic.width = 9;
  y.pic.height = 7;
  y.pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&y.pic));
  // 9x7 gives 63 luma and alpha samples and 5x4 = 20 per chroma plane; after scaling to 4x3 they
  // are 12 and 2x2 = 4.
  memset(y.pic.y, 100, 63);
  memset(y.pic.u, 30, 20);
  memset(y.pic.v, 40, 20);
  memset(y.pic.a, 255, 63);
  ASSERT_TRUE(WebPPictureRescale(&y.pic, 4, 3));
  EXPECT_EQ(y.pic.uv_stride, 2);
  // Shrinking truncates its last fraction: a flat plane may lose one level.
  for (int i = 0; i < 12; ++i) {
    EXPECT_NEAR(y.pic.y[i], 100, 1);
    EXPECT_NEAR(y.pic.a[i], 255, 1);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(y.pic.u[i], 30, 1);
    EXPECT_NEAR(y.pic.v[i], 40, 1);
  }
}

TEST(RescaleTest, HiddenColourDoesNotBleed) {
  Picture p;
  p.pic.use_argb = 1;
  p.pic.width = 4;
  p.pic.height = 2;
  ASSERT_TRUE(WebPPictureAlloc(&p.pic));
  for (int y = 0; y < 2; ++y) {
    p.pic.argb[y * 4 + 0] = p.pic.argb[y * 4 + 1] = 0xffff0000u;  // red
    p.pic.argb[y * 4 + 2] = p.pic.argb[y * 4 + 3] = 0x0000ff00u;  // invisible green
  }
  ASSERT_TRUE(WebPPictureRescale(&p.pic, 1, 1));
  const uint32_t px = p.pic.argb[0];
  // Half the pixels are opaque, so alpha averages 127.5. Colour must be weighted by alpha: a plain
  // mean would halve the red and let the green in.
  EXPECT_NEAR(static_cast<int>(px >> 24), 128, 1);
  EXPECT_GE((px >> 16) & 0xff, 253u);
  EXPECT_EQ((px >> 8) & 0xff, 0u);
}

}  // namespace

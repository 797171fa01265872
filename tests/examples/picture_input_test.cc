/*
 * Reads raw planar YUV 4:2:0 bytes into a picture, checking plane order, optional conversion to
 * ARGB and rejection of a wrong byte count. The caller sets the dimensions first, because the
 * expected size is derived from them.
 */
#include "examples/picture_input.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadYUV, ThreeByThreeFromSeventeenBytes) {
  // A 3 x 3 picture needs 9 luma bytes plus two chroma planes of 2 x 2, as odd sizes round up: 9 +
  // 4 + 4 = 17.
  uint8_t data[17];
  for (int i = 0; i < 17; ++i) data[i] = static_cast<uint8_t>(i + 1);
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = 3;
  pic.height = 3;
  ASSERT_TRUE(ReadYUV(data, sizeof(data), &pic));
  EXPECT_EQ(pic.use_argb, 0);
  EXPECT_EQ(pic.y[0], 1);
  EXPECT_EQ(pic.y[2 * pic.y_stride + 2], 9);
  EXPECT_EQ(pic.u[0], 10);
  EXPECT_EQ(pic.u[pic.uv_stride + 1], 13);
  EXPECT_EQ(pic.v[0], 14);
  EXPECT_EQ(pic.v[pic.uv_stride + 1], 17);
  WebPPictureFree(&pic);

  // ARGB requested: converted after the planes are read.
  WebPPictureInit(&pic);
  pic.width = 3;
  pic.height = 3;
  pic.use_argb = 1;
  ASSERT_TRUE(ReadYUV(data, sizeof(data), &pic));
  EXPECT_EQ(pic.use_argb, 1);
  ASSERT_NE(pic.argb, nullptr);
  EXPECT_EQ(pic.argb[0] >> 24, 0xffu);
  WebPPictureFree(&pic);
}

TEST(ReadYUVMalformed, WrongSize) {
  uint8_t data[18] = {};
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = 3;
  pic.height = 3;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadYUV(data, 18, &pic));
  EXPECT_FALSE(ReadYUV(data, 16, &pic));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "input data doesn't have the expected size (18 instead of 17)\n"
            "input data doesn't have the expected size (16 instead of 17)\n");
  // The size check comes before allocation, so no plane exists and nothing needs freeing.
  EXPECT_EQ(pic.y, nullptr);
}

}  // namespace

/*
 * Calls the public encoding functions and looks at what they do around the coder itself: refusing
 * bad input, converting the picture to the form the coder needs, resetting statistics and clearing
 * output pointers. Where the coding result does not matter, the return value is ignored and the
 * picture or the statistics are examined instead. Pictures are held in a small owner type, so
 * their buffers are released even when an assertion leaves the test early.
 */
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

TEST(EncodeTest, ValidationBeforeAnyConversion) {
  WebPConfig config;
  ASSERT_TRUE(WebPConfigInit(&config));
  EXPECT_FALSE(WebPEncode(&config, nullptr));

  const struct {
    // 16384 is one above the largest accepted side, tried as width and as height next to zero and
    // negative sizes.
    int width, height;
  } kBad[] = {{16384, 1}, {0, 5}, {5, -1}, {1, 16384}};
  for (const auto& k : kBad) {
    for (int lossless : {0, 1}) {
      Picture p;
      // With ARGB input the lossy coder would need a conversion to YUV, so a null y plane shows
      // that the size check came first.
      p.pic.use_argb = 1;
      p.pic.width = k.width;
      p.pic.height = k.height;
      config.lossless = lossless;
      EXPECT_FALSE(WebPEncode(&config, &p.pic));
      EXPECT_EQ(p.pic.error_code, VP8_ENC_ERROR_BAD_DIMENSION);
      EXPECT_EQ(p.pic.y, nullptr);  // nothing was converted
    }
  }
  Picture p;
  p.pic.width = p.pic.height = 4;
  EXPECT_FALSE(WebPEncode(nullptr, &p.pic));
  EXPECT_EQ(p.pic.error_code, VP8_ENC_ERROR_NULL_PARAMETER);
  // The picture is valid by now, so the zero segment count is the cause of the refusal, and the
  // new error code must replace the one from the null config.
  config.segments = 0;
  EXPECT_FALSE(WebPEncode(&config, &p.pic));
  EXPECT_EQ(p.pic.error_code, VP8_ENC_ERROR_INVALID_CONFIGURATION);
}

TEST(EncodeTest, ConvertsForTheCoderAndClearsStats) {
  std::vector<uint8_t> rgba(16 * 16 * 4, 0x80);
  for (int lossless : {0, 1}) {
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    config.lossless = lossless;
    Picture p;
    p.pic.use_argb = !lossless;  // the other representation than needed
    p.pic.width = p.pic.height = 16;
    // The import reads use_argb to choose which planes to fill, so the flag and the size must be
    // set before it. The stride of 64 is 16 pixels of 4 bytes.
    ASSERT_TRUE(WebPPictureImportRGBA(&p.pic, rgba.data(), 64));
    WebPAuxStats stats;
    memset(&stats, 0x7f, sizeof(stats));
    p.pic.stats = &stats;
    WebPEncode(&config, &p.pic);  // the coder's result is its own business
    // The fill pattern would still be here if the statistics had not been cleared.
    EXPECT_NE(stats.lossless_features, 0x7f7f7f7fu);
    if (lossless) {
      EXPECT_NE(p.pic.argb, nullptr);
    } else {
      EXPECT_NE(p.pic.y, nullptr);
      EXPECT_EQ(p.pic.use_argb, 0);
    }
  }
}

TEST(EncodeTest, OneCallEncodersRefuseBadInput) {
  std::vector<uint8_t> px(64, 0);
  uint8_t* out = reinterpret_cast<uint8_t*>(&px);  // must be cleared
  // Every refusal must return 0 and null the output pointer, so the pointer is set to something
  // non-null before each call.
  EXPECT_EQ(WebPEncodeRGBA(px.data(), 0, 4, 16, 75.f, &out), 0u);
  EXPECT_EQ(out, nullptr);
  out = px.data();
  EXPECT_EQ(WebPEncodeLosslessBGR(px.data(), 4, 0, 12, &out), 0u);
  EXPECT_EQ(out, nullptr);
  out = px.data();
  EXPECT_EQ(WebPEncodeRGB(px.data(), 4, 4, 12, 101.f, &out), 0u);  // quality
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(WebPEncodeBGRA(px.data(), 4, 4, 16, 75.f, nullptr), 0u);
}

TEST(EncodeTest, LosslessCleansInvisiblePixelsUnlessExact) {
  for (int exact : {0, 1}) {
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    config.exact = exact;
    Picture p;
    p.pic.use_argb = 1;
    p.pic.width = 2;
    p.pic.height = 1;
    ASSERT_TRUE(WebPPictureAlloc(&p.pic));
    p.pic.argb[0] = 0x00123456u;
    p.pic.argb[1] = 0xff123456u;
    WebPEncode(&config, &p.pic);
    // The encoder cleans the caller's own pixels in place: colour under zero alpha becomes 0
    // unless exact is set, and the opaque neighbour keeps its value.
    EXPECT_EQ(p.pic.argb[0], exact ? 0x00123456u : 0u);
    EXPECT_EQ(p.pic.argb[1], 0xff123456u);
  }
}

}  // namespace

// The decoding entry points on a lossless picture written bit by bit here:
// crop windows start exactly where asked (no rounding to even), and flip and
// caller memory behave as for lossy pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/api/decode.h"

namespace {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << used_);
      used_ = (used_ + 1) & 7;
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

constexpr int kW = 13, kH = 9;
constexpr uint8_t kG0 = 40, kG1 = 200, kR = 90, kB = 170;

bool Bit(int x, int y) { return ((x * 7 + y * 3) % 5) < 2; }

uint32_t Argb(int x, int y) {
  return 0xff000000u | (kR << 16) | ((Bit(x, y) ? kG1 : kG0) << 8) | kB;
}

// No transforms, no cache, one group: green a simple two-symbol code (one
// bit per pixel), the other codes single symbols (no bits).
std::vector<uint8_t> LosslessFile() {
  BitWriter bw;
  bw.Put(0x2f, 8);
  bw.Put(kW - 1, 14);
  bw.Put(kH - 1, 14);
  bw.Put(0, 1);  // alpha hint
  bw.Put(0, 3);  // version
  bw.Put(0, 1);  // no transform
  bw.Put(0, 1);  // no colour cache
  bw.Put(0, 1);  // no meta prefix codes
  bw.Put(1, 1), bw.Put(1, 1), bw.Put(1, 1), bw.Put(kG0, 8), bw.Put(kG1, 8);
  for (uint8_t v : {kR, kB, uint8_t(255)}) bw.Put(1, 1), bw.Put(0, 1), bw.Put(1, 1), bw.Put(v, 8);
  bw.Put(1, 1), bw.Put(0, 1), bw.Put(0, 1), bw.Put(0, 1);  // distance: symbol 0
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) bw.Put(Bit(x, y) ? 1 : 0, 1);
  }
  std::vector<uint8_t> payload = bw.bytes();
  const uint32_t size = static_cast<uint32_t>(payload.size());
  if (payload.size() & 1) payload.push_back(0);
  std::vector<uint8_t> f(20 + payload.size());
  memcpy(f.data(), "RIFF\0\0\0\0WEBPVP8L", 16);
  for (int i = 0; i < 4; ++i) f[16 + i] = static_cast<uint8_t>(size >> (8 * i));
  memcpy(f.data() + 20, payload.data(), payload.size());
  const uint32_t riff = static_cast<uint32_t>(f.size() - 8);
  for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return f;
}

TEST(DecodeLosslessApi, FullCroppedAndFlippedDecodes) {
  const auto file = LosslessFile();
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
  EXPECT_EQ(features.format, 2);
  EXPECT_EQ(features.width, kW);
  EXPECT_EQ(features.height, kH);

  int w = 0, h = 0;
  uint8_t* const bgra = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
  ASSERT_NE(bgra, nullptr);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint32_t px;
      memcpy(&px, bgra + 4 * (y * kW + x), 4);  // BGRA bytes = ARGB word (LE)
      ASSERT_EQ(px, Argb(x, y)) << x << "," << y;
    }
  }
  WebPFree(bgra);

  // An odd crop origin is kept exactly for a lossless picture.
  for (int flip = 0; flip < 2; ++flip) {
    SCOPED_TRACE(flip);
    WebPDecoderConfig config;
    ASSERT_TRUE(WebPInitDecoderConfig(&config));
    config.output.colorspace = MODE_RGB;
    config.options.use_cropping = 1;
    config.options.crop_left = 3, config.options.crop_top = 1;
    config.options.crop_width = 10, config.options.crop_height = 7;  // to the edges
    config.options.flip = flip;
    ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
    ASSERT_EQ(config.output.width, 10);
    ASSERT_EQ(config.output.height, 7);
    EXPECT_EQ(config.output.u.RGBA.stride, 30);
    for (int j = 0; j < 7; ++j) {
      const uint8_t* const row = config.output.u.RGBA.rgba + 30 * (flip ? 6 - j : j);
      for (int i = 0; i < 10; ++i) {
        const uint8_t want[3] = {kR, Bit(3 + i, 1 + j) ? kG1 : kG0, kB};
        ASSERT_EQ(0, memcmp(row + 3 * i, want, 3)) << i << "," << j;
      }
    }
    WebPFreeDecBuffer(&config.output);

    config.options.crop_width = 11;  // one beyond the right edge
    EXPECT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_INVALID_PARAM);
    EXPECT_EQ(config.output.private_memory, nullptr);
  }

  // Caller memory one byte short is refused.
  std::vector<uint8_t> mem(kW * kH * 4);
  EXPECT_NE(WebPDecodeARGBInto(file.data(), file.size(), mem.data(), mem.size(), kW * 4), nullptr);
  EXPECT_EQ(mem[0], 0xff);
  EXPECT_EQ(mem[1], kR);
  EXPECT_EQ(WebPDecodeARGBInto(file.data(), file.size(), mem.data(), mem.size() - 1, kW * 4),
            nullptr);
}

}  // namespace

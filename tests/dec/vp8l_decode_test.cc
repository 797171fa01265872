// Lossless decoding of crafted streams: literal pixels, copies, the colour
// cache, transforms, and the validity rules of prefix codes.
#include <cstring>
#include <vector>

#include "common/vp8l_writer.h"
#include "common/webp_builder.h"
#include "gtest/gtest.h"
#include "src/api/decode.h"
#include "src/utils/huffman_utils.h"

namespace {

using vortest::Bytes;

using vortest::BitWriter;

Bytes Wrap(const BitWriter& bw) { return vortest::Riff(vortest::Chunk("VP8L", bw.bytes)); }

std::vector<uint32_t> DecodeARGB(const Bytes& file, VP8StatusCode* status) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_BGRA;
  *status = WebPDecode(file.data(), file.size(), &config);
  std::vector<uint32_t> out;
  if (*status == VP8_STATUS_OK) {
    const int n = config.output.width * config.output.height;
    out.resize(n);
    for (int y = 0; y < config.output.height; ++y) {
      memcpy(&out[y * config.output.width],
             config.output.u.RGBA.rgba + y * config.output.u.RGBA.stride,
             config.output.width * 4);
    }
  }
  WebPFreeDecBuffer(&config.output);
  return out;
}

// Codes of one group where green has two literals and red, blue and alpha
// are fixed: each pixel is one bit.
void TwoColourCodes(BitWriter* bw, int g0, int g1) {
  bw->SimpleCode(g0, g1);  // green
  bw->SimpleCode(0x11);    // red
  bw->SimpleCode(0x22);    // blue
  bw->SimpleCode(0xff);    // alpha
  bw->SimpleCode(0);       // distance
}

TEST(Vp8lDecode, LiteralPixels) {
  BitWriter bw;
  bw.Header(3, 2, 0);
  bw.Put(0, 1);  // no transform
  bw.Put(0, 1);  // no colour cache
  bw.Put(0, 1);  // no entropy image
  TwoColourCodes(&bw, 0x40, 0x80);
  const int bits[6] = {0, 1, 1, 0, 0, 1};
  for (int b : bits) bw.Put(b, 1);
  VP8StatusCode status;
  const std::vector<uint32_t> argb = DecodeARGB(Wrap(bw), &status);
  ASSERT_EQ(status, VP8_STATUS_OK);
  ASSERT_EQ(argb.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(argb[i], 0xff110022u | ((bits[i] ? 0x80u : 0x40u) << 8)) << i;
  }
}

// Literals whose alpha code is fixed (at a value other than opaque) or read,
// red taking 8 bits so that no pixel fits one packed lookup: each pixel's
// alpha is the code's, never a default.
TEST(Vp8lDecode, LiteralAlphaFixedOrRead) {
  const vortest::CanonicalCode red(std::vector<int>(256, 8));
  for (const bool alpha_read : {false, true}) {
    SCOPED_TRACE(alpha_read ? "alpha read" : "alpha fixed");
    BitWriter bw;
    bw.Header(4, 1, 1);
    bw.Put(0, 1);  // no transform
    bw.Put(0, 1);  // no colour cache
    bw.Put(0, 1);  // no entropy image
    bw.SimpleCode(0x40, 0x80);  // green
    bw.NormalCode(red.lengths);
    bw.SimpleCode(0x22);  // blue
    if (alpha_read) {
      bw.SimpleCode(0x7f, 0x80);
    } else {
      bw.SimpleCode(0x80);
    }
    bw.SimpleCode(0);  // distance
    const int pixels[4][3] = {{0, 0x11, 1}, {1, 0xfe, 0}, {0, 0x33, 1}, {1, 0x00, 0}};
    for (const auto& p : pixels) {
      bw.Put(p[0], 1);
      red.Write(&bw, p[1]);
      if (alpha_read) bw.Put(p[2], 1);
    }
    VP8StatusCode status;
    const std::vector<uint32_t> argb = DecodeARGB(Wrap(bw), &status);
    ASSERT_EQ(status, VP8_STATUS_OK);
    ASSERT_EQ(argb.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const uint32_t alpha = (alpha_read && pixels[i][2] == 0) ? 0x7fu : 0x80u;
      const uint32_t green = pixels[i][0] ? 0x80u : 0x40u;
      EXPECT_EQ(argb[i], (alpha << 24) | (static_cast<uint32_t>(pixels[i][1]) << 16) |
                             (green << 8) | 0x22u)
          << i;
    }
  }
}

TEST(Vp8lDecode, SubtractGreenIsUndone) {
  BitWriter bw;
  bw.Header(1, 1, 0);
  bw.Put(1, 1);  // a transform:
  bw.Put(2, 2);  // subtract green
  bw.Put(0, 1);  // no more
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.SimpleCode(0x10);  // green
  bw.SimpleCode(0x01);
  bw.SimpleCode(0xf0);
  bw.SimpleCode(0xff);
  bw.SimpleCode(0);
  VP8StatusCode status;
  const std::vector<uint32_t> argb = DecodeARGB(Wrap(bw), &status);
  ASSERT_EQ(status, VP8_STATUS_OK);
  ASSERT_EQ(argb.size(), 1u);
  EXPECT_EQ(argb[0], 0xff111000u);  // red 0x01+0x10, blue 0xf0+0x10 mod 256
}

TEST(Vp8lDecode, ShortDistanceCopy) {
  BitWriter bw;
  bw.Header(4, 1, 0);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.TwoSymbolCode(280, 0x40, 256 + 1);  // literal, or length symbol 1 (length 2)
  bw.SimpleCode(0x11);
  bw.SimpleCode(0x22);
  bw.SimpleCode(0xff);
  bw.SimpleCode(1);  // distance symbol 1: code 2 = (x 1, y 0): one pixel left
  bw.Put(0, 1);      // literal
  bw.Put(0, 1);      // literal
  bw.Put(1, 1);      // copy 2 from one pixel back
  VP8StatusCode status;
  const std::vector<uint32_t> argb = DecodeARGB(Wrap(bw), &status);
  ASSERT_EQ(status, VP8_STATUS_OK);
  for (uint32_t p : argb) EXPECT_EQ(p, 0xff114022u);
}

TEST(Vp8lDecodeMalformed, TablesNeverOverrunTheirBudget) {
  // Over-subscription deep in the second level (lengths 9 and 15 only) must
  // be refused before any entry is written past the reserved room.
  std::vector<int> lengths(280, 0);
  for (int i = 0; i < 256; ++i) lengths[i] = 9;
  for (int i = 256; i < 280; ++i) lengths[i] = 15;
  std::vector<HuffmanCode> table(kTableSize[0]);
  EXPECT_EQ(VP8LBuildHuffmanTable(table.data(), 8, lengths.data(), 280), 0);
  // An incomplete code of long lengths, which would open many wide
  // second-level tables, is refused too.
  std::vector<int> sparse(280, 0);
  for (int i = 0; i < 200; ++i) sparse[i] = 15;
  EXPECT_EQ(VP8LBuildHuffmanTable(table.data(), 8, sparse.data(), 280), 0);
  // A complete code builds.
  std::vector<int> full(256, 8);
  EXPECT_EQ(VP8LBuildHuffmanTable(table.data(), 8, full.data(), 256), 256);
}

TEST(Vp8lDecodeMalformed, TruncatedPixelDataIsAnError) {
  BitWriter bw;
  bw.Header(64, 64, 0);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  TwoColourCodes(&bw, 0x40, 0x80);
  for (int i = 0; i < 64 * 10; ++i) bw.Put(i & 1, 1);  // 10 rows of 64
  VP8StatusCode status;
  DecodeARGB(Wrap(bw), &status);
  EXPECT_EQ(status, VP8_STATUS_BITSTREAM_ERROR);
}

}  // namespace

#include "src/utils/bit_reader.h"

#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Reference: bit i of the stream is bit (i & 7) of byte i >> 3, zero past
// the end.
uint32_t ReferenceBits(const std::vector<uint8_t>& data, uint64_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t bit = pos + i;
    const uint32_t b =
        (bit >> 3) < data.size() ? (data[bit >> 3] >> (bit & 7)) & 1 : 0;
    v |= b << i;
  }
  return v;
}

TEST(VP8LBitReader, MatchesBitByBitReadingAcrossRefills) {
  std::mt19937 rng(7);
  for (size_t len : {1u, 5u, 8u, 9u, 12u, 13u, 64u, 1001u}) {
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    VP8LBitReader br;
    VP8LInitBitReader(&br, data.data(), data.size());
    uint64_t pos = 0;
    // Mix plain reads with the decoder's prefetch / set-position pattern.
    while (pos + 24 <= 8 * len) {
      int n = static_cast<int>(rng() % 25);
      if (rng() & 1) {
        // Callers keep bit_pos_ + n within the window.
        if (br.bit_pos_ + n > 64) n = 64 - br.bit_pos_;
        ASSERT_EQ(VP8LReadBits(&br, n), ReferenceBits(data, pos, n))
            << "len " << len << " pos " << pos;
      } else {
        VP8LFillBitWindow(&br);
        const uint32_t mask = n == 0 ? 0 : (0xffffffffu >> (32 - n));
        ASSERT_EQ(VP8LPrefetchBits(&br) & mask, ReferenceBits(data, pos, n))
            << "len " << len << " pos " << pos;
        VP8LSetBitPos(&br, br.bit_pos_ + n);
      }
      pos += n;
      ASSERT_FALSE(br.eos_);
    }
  }
}

TEST(VP8LBitReader, EndOfStreamAfterTheLastBit) {
  const std::vector<uint8_t> data(10, 0xff);  // 80 bits
  VP8LBitReader br;
  VP8LInitBitReader(&br, data.data(), data.size());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(VP8LReadBits(&br, 8), 0xffu);
  EXPECT_FALSE(VP8LIsEndOfStream(&br));
  EXPECT_EQ(VP8LReadBits(&br, 1), 0u);
  EXPECT_TRUE(br.eos_);
  EXPECT_EQ(VP8LReadBits(&br, 0), 0u);  // stays at end of stream
  EXPECT_TRUE(br.eos_);
}

TEST(VP8LBitReader, RefusesFieldsWiderThan24Bits) {
  const std::vector<uint8_t> data(16, 0xff);
  VP8LBitReader br;
  VP8LInitBitReader(&br, data.data(), data.size());
  EXPECT_EQ(VP8LReadBits(&br, 25), 0u);
  EXPECT_TRUE(br.eos_);
}

TEST(VP8LBitReader, SetBufferContinuesWhereReadingStopped) {
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
  VP8LBitReader br;
  VP8LInitBitReader(&br, data.data(), 20);
  uint64_t pos = 0;
  for (int i = 0; i < 6; ++i, pos += 13) {
    ASSERT_EQ(VP8LReadBits(&br, 13), ReferenceBits(data, pos, 13));
  }
  std::vector<uint8_t> moved = data;  // the caller's buffer moved and grew
  VP8LBitReaderSetBuffer(&br, moved.data(), moved.size());
  EXPECT_FALSE(br.eos_);
  for (; pos + 13 <= 8 * moved.size(); pos += 13) {
    ASSERT_EQ(VP8LReadBits(&br, 13), ReferenceBits(data, pos, 13));
  }
  // A buffer shorter than what was already loaded is at end of stream.
  VP8LBitReaderSetBuffer(&br, moved.data(), 4);
  EXPECT_TRUE(br.eos_);
}

// Inputs shorter than the 64-bit window: missing bytes read as zeros, end of
// stream comes only after 64 bits, and a fully consumed window must not be
// shifted by 64 (caught by UBSan in the sanitizer build).
TEST(VP8LBitReaderMalformed, ShortInputReadsZerosUpToTheWindowSize) {
  const uint8_t data[5] = {0x2f, 0xff, 0xff, 0xff, 0xff};
  for (size_t len : {0u, 1u, 5u}) {
    VP8LBitReader br;
    VP8LInitBitReader(&br, data, len);
    uint64_t consumed = 0;
    while (consumed < 64) {
      VP8LReadBits(&br, 16);
      consumed += 16;
      ASSERT_FALSE(br.eos_) << "len " << len;
    }
    EXPECT_EQ(br.bit_pos_, 64);
    EXPECT_EQ(VP8LPrefetchBits(&br), 0u);
    VP8LFillBitWindow(&br);
    EXPECT_EQ(VP8LPrefetchBits(&br), 0u);
    EXPECT_EQ(VP8LReadBits(&br, 0), 0u);
    EXPECT_FALSE(br.eos_);
    EXPECT_EQ(VP8LReadBits(&br, 1), 0u);
    EXPECT_TRUE(br.eos_) << "len " << len;
  }
}

}  // namespace

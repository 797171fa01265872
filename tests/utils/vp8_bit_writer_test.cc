// The boolean coder of the lossy partitions: its edge cases, and agreement
// with the format document's coder on random decision sequences.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/vp8_bool_encoder.h"
#include "src/utils/bit_writer_utils.h"

namespace {

std::vector<uint8_t> Bytes(VP8BitWriter* bw) {
  const uint8_t* const buf = VP8BitWriterFinish(bw);
  std::vector<uint8_t> out(buf, buf + VP8BitWriterSize(bw));
  VP8BitWriterWipeOut(bw);
  return out;
}

TEST(VP8BitWriter, SmallFinishedStreams) {
  struct Case {
    std::vector<int> bits;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {{}, {0x00, 0x00}},
      {{0}, {0x00, 0x00, 0x00}},
      {{1}, {0x80, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    VP8BitWriter bw;
    ASSERT_TRUE(VP8BitWriterInit(&bw, 0));
    for (const int bit : c.bits) VP8PutBit(&bw, bit, 128);
    EXPECT_EQ(Bytes(&bw), c.expected);
  }
}

TEST(VP8BitWriter, MatchesTheReferenceCoderIncludingCarries) {
  uint32_t s = 1;
  for (int trial = 0; trial < 200; ++trial) {
    VP8BitWriter bw;
    ASSERT_TRUE(VP8BitWriterInit(&bw, trial & 1 ? 0 : 16));
    vortest::BoolEncoder ref;
    const int n = 1 + trial * 37 % 3000;
    for (int i = 0; i < n; ++i) {
      s = s * 1103515245u + 12345u;
      // Skewed probabilities make long 0xff runs and carries into them;
      // probability 0 occurs too (a 1 then costs almost nothing).
      const int prob = (trial % 4 == 0) ? 1 + (s >> 28) : (trial % 4 == 1) ? 254 : (s >> 16) & 255;
      const int bit = (trial % 4 < 2) ? ((s >> 8) & 63) != 0 : (s >> 9) & 1;
      if (prob == 0 && !bit) continue;  // the reference coder cannot code it
      if (i % 50 == 7) {
        VP8PutBits(&bw, s & 0x3ff, 10);
        ref.Bits(s & 0x3ff, 10);
      } else {
        VP8PutBit(&bw, bit, prob);
        ref.Put(prob, bit);
      }
    }
    std::vector<uint8_t> expected = ref.Finish();
    std::vector<uint8_t> got = Bytes(&bw);
    // The two finish with different amounts of zero padding.
    const size_t len = std::max(got.size(), expected.size());
    ASSERT_LE(len - std::min(got.size(), expected.size()), 3u) << trial;
    got.resize(len, 0);
    expected.resize(len, 0);
    EXPECT_EQ(got, expected) << trial;
  }
}

TEST(VP8BitWriter, SignedValuesAndPosition) {
  VP8BitWriter a, b;
  ASSERT_TRUE(VP8BitWriterInit(&a, 0));
  ASSERT_TRUE(VP8BitWriterInit(&b, 0));
  EXPECT_EQ(VP8BitWriterPos(&a), 0u);
  VP8PutSignedBits(&a, -5, 4);  // flag, magnitude, sign
  VP8PutBitUniform(&b, 1);
  VP8PutBits(&b, 5, 4);
  VP8PutBitUniform(&b, 1);
  EXPECT_EQ(VP8BitWriterPos(&a), 6u);
  VP8PutSignedBits(&a, 0, 4);  // the flag alone
  VP8PutBitUniform(&b, 0);
  EXPECT_EQ(VP8BitWriterPos(&a), 7u);
  EXPECT_EQ(Bytes(&a), Bytes(&b));
}

}  // namespace

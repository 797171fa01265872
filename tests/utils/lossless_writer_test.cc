/*
 * Exercises the lossless bit writer and the prefix-code builder that supplies code lengths and
 * codewords. The writer tests check bit order, growth, snapshots and the error state by looking at
 * the finished bytes or byte counts. The prefix-code tests feed histograms through tree
 * construction, or hand-written lengths through the token compressor, and check the results with
 * Kraft sums and exact tokens.
 */
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "src/utils/bit_writer_utils.h"
#include "src/utils/huffman_encode_utils.h"

namespace {

TEST(LosslessBitWriter, LsbFirstWithZeroPadding) {
  VP8LBitWriter bw;
  ASSERT_TRUE(VP8LBitWriterInit(&bw, 0));
  VP8LPutBits(&bw, 0x2f, 8);
  VP8LPutBits(&bw, 1, 1);
  VP8LPutBits(&bw, 0, 0);  // nothing
  // These two bits land above the single 1 already in the second byte: 1 | (3 << 1) = 0x07. The 11
  // bits written so far round up to 2 bytes.
  VP8LPutBits(&bw, 0x3, 2);
  EXPECT_EQ(VP8LBitWriterNumBytes(&bw), 2u);
  const uint8_t* out = VP8LBitWriterFinish(&bw);
  EXPECT_EQ(out[0], 0x2f);
  EXPECT_EQ(out[1], 0x07);
  VP8LBitWriterWipeOut(&bw);
}

TEST(LosslessBitWriter, GrowsAndClonesAndRewinds) {
  VP8LBitWriter bw, clone;
  ASSERT_TRUE(VP8LBitWriterInit(&bw, 4));
  // The writer starts with a 4-byte size hint, while 100000 * 17 bits need 212500 bytes, so it has
  // to grow along the way.
  for (uint32_t i = 0; i < 100000; ++i) VP8LPutBits(&bw, i & 0x1ffff, 17);
  EXPECT_EQ(bw.error_, 0);
  EXPECT_EQ(VP8LBitWriterNumBytes(&bw), (100000u * 17 + 7) / 8);
  ASSERT_TRUE(VP8LBitWriterInit(&clone, 0));
  ASSERT_TRUE(VP8LBitWriterClone(&bw, &clone));
  VP8LPutBits(&bw, 0xffffffffu, 32);
  // The clone acts as the snapshot: resetting to it must discard the 32 bits just written, so both
  // writers finish with the same bytes.
  VP8LBitWriterReset(&clone, &bw);
  EXPECT_EQ(VP8LBitWriterNumBytes(&bw), VP8LBitWriterNumBytes(&clone));
  const size_t n = VP8LBitWriterNumBytes(&bw);
  const uint8_t* a = VP8LBitWriterFinish(&bw);
  const uint8_t* b = VP8LBitWriterFinish(&clone);
  EXPECT_EQ(memcmp(a, b, n), 0);
  VP8LBitWriterWipeOut(&bw);
  VP8LBitWriterWipeOut(&clone);
}

TEST(LosslessBitWriter, FailedGrowthDropsEveryWrite) {
  VP8LBitWriter bw;
  // Beyond the allocation limit: the writer starts in its error state.
  EXPECT_FALSE(VP8LBitWriterInit(&bw, static_cast<size_t>(1) << 40));
  EXPECT_EQ(bw.error_, 1);
  for (int i = 0; i < 10000; ++i) VP8LPutBits(&bw, 0xabcdu, 16);  // must not store
  VP8LBitWriterFinish(&bw);
  EXPECT_EQ(bw.error_, 1);
  VP8LBitWriterWipeOut(&bw);
}

// A code of length L takes 2^(15 - L) units and unused symbols take none. A complete code sums to
// 1 << 15, as lengths 1, 2, 2 do: 16384 + 8192 + 8192 = 32768. Lengths must not exceed 15, or the
// shift count turns negative.
int KraftSum(const uint8_t* lengths, int n) {  // in units of 2^-15
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    if (lengths[i] != 0) sum += 1 << (15 - lengths[i]);
  }
  return sum;
}

TEST(LosslessPrefixCodes, DepthLimitAndCompleteness) {
  // Fibonacci counts would give a 40-deep tree: limited to 15.
  const int n = 40;
  std::vector<uint32_t> histo(n);
  uint32_t a = 1, b = 1;
  for (int i = 0; i < n; ++i) {
    histo[i] = a;
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  std::vector<uint8_t> lengths(n, 0), rle(n);
  std::vector<uint16_t> codes(n);
  std::vector<HuffmanTree> tree(3 * n);
  HuffmanTreeCode code = {n, lengths.data(), codes.data()};
  VP8LCreateHuffmanTree(histo.data(), 15, rle.data(), tree.data(), &code);
  int max_len = 0;
  for (int i = 0; i < n; ++i) max_len = std::max(max_len, static_cast<int>(lengths[i]));
  EXPECT_EQ(max_len, 15);
  EXPECT_EQ(KraftSum(lengths.data(), n), 1 << 15);
  // Canonical: shorter codes first; a symbol's codeword reversed back is
  // increasing within one length.
  for (int i = 0; i + 1 < n; ++i) {
    if (lengths[i] == lengths[i + 1]) {
      // Codewords are stored bit-reversed for the LSB-first writer, so they must be turned back
      // before comparing: 3 bits 011 become 110.
      auto rev = [](uint32_t v, int bits) {
        uint32_t r = 0;
        for (int k = 0; k < bits; ++k) r = (r << 1) | ((v >> k) & 1);
        return r;
      };
      EXPECT_LT(rev(codes[i], lengths[i]), rev(codes[i + 1], lengths[i + 1]));
    }
  }
}

TEST(LosslessPrefixCodes, OneOrNoSymbol) {
  std::vector<uint32_t> histo(300, 0);
  std::vector<uint8_t> lengths(300, 0), rle(300);
  std::vector<uint16_t> codes(300);
  std::vector<HuffmanTree> tree(900);
  HuffmanTreeCode code = {300, lengths.data(), codes.data()};
  VP8LCreateHuffmanTree(histo.data(), 15, rle.data(), tree.data(), &code);
  EXPECT_EQ(KraftSum(lengths.data(), 300), 0);
  histo[299] = 5;
  VP8LCreateHuffmanTree(histo.data(), 15, rle.data(), tree.data(), &code);
  // A lone symbol still gets a one-bit code, so the code is deliberately incomplete: it fills only
  // half of the Kraft sum.
  EXPECT_EQ(lengths[299], 1);
  EXPECT_EQ(KraftSum(lengths.data(), 299), 0);
}

TEST(LosslessPrefixCodes, CodeLengthTokens) {
  // 5 then 140 zeros: token 5, then 18 (138 zeros) and two 0 tokens.
  std::vector<uint8_t> lengths(141, 0);
  lengths[0] = 5;
  std::vector<uint16_t> codes(141);
  HuffmanTreeCode code = {141, lengths.data(), codes.data()};
  std::vector<HuffmanTreeToken> tokens(141);
  const int n = VP8LCreateCompressedHuffmanTree(&code, tokens.data(), 141);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(tokens[0].code, 5);
  EXPECT_EQ(tokens[1].code, 18);
  // Token 18 stores the run length minus 11, so 138 zeros give 127, the largest value its 7 extra
  // bits can hold.
  EXPECT_EQ(tokens[1].extra_bits, 127);
  EXPECT_EQ(tokens[2].code, 0);
  EXPECT_EQ(tokens[3].code, 0);
  // A run of the initial previous length (8) is all repeats: 6 then 4.
  std::vector<uint8_t> l2(10, 8);
  HuffmanTreeCode c2 = {10, l2.data(), codes.data()};
  const int n2 = VP8LCreateCompressedHuffmanTree(&c2, tokens.data(), 10);
  ASSERT_EQ(n2, 2);
  EXPECT_EQ(tokens[0].code, 16);
  // Token 16 stores the repeat count minus 3: 6 repeats give 3, and the remaining 4 give 1.
  EXPECT_EQ(tokens[0].extra_bits, 3);
  EXPECT_EQ(tokens[1].code, 16);
  EXPECT_EQ(tokens[1].extra_bits, 1);
}

}  // namespace

// Least-significant-bit-first writer of crafted lossless streams for tests.
#ifndef VOR_TESTS_COMMON_VP8L_WRITER_H_
#define VOR_TESTS_COMMON_VP8L_WRITER_H_

#include <cstdint>
#include <vector>

namespace vortest {

struct BitWriter {
  std::vector<uint8_t> bytes;
  int used = 0;  // bits used in the last byte
  void Put(uint64_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (used == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used);
      used = (used + 1) & 7;
    }
  }
  void Header(int w, int h, int alpha) {
    Put(0x2f, 8);
    Put(w - 1, 14);
    Put(h - 1, 14);
    Put(alpha, 1);
    Put(0, 3);
  }
  // A simple code of one symbol (0 bits per use) or two (1 bit).
  void SimpleCode(int s0, int s1 = -1) {
    Put(1, 1);
    Put(s1 >= 0 ? 1 : 0, 1);
    Put(1, 1);  // 8-bit first symbol
    Put(s0, 8);
    if (s1 >= 0) Put(s1, 8);
  }
  // A normal code giving symbols a and b one bit each (any symbol values).
  void TwoSymbolCode(int alphabet_size, int a, int b) {
    Put(0, 1);
    Put(0, 4);  // 4 code-length codes: for 17, 18, 0 and 1
    Put(0, 3);
    Put(0, 3);
    Put(1, 3);
    Put(1, 3);
    Put(0, 1);  // no max symbol
    for (int i = 0; i < alphabet_size; ++i) Put((i == a || i == b) ? 1 : 0, 1);
  }
  // A normal code with the given lengths (0..15 per symbol): the code-length
  // code gives each of the sixteen length tokens 4 bits; no repeat tokens.
  void NormalCode(const std::vector<int>& lengths) {
    Put(0, 1);
    Put(19 - 4, 4);
    static const int kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int sym : kOrder) Put(sym <= 15 ? 4 : 0, 3);
    Put(0, 1);  // no max symbol
    for (int len : lengths) Put(Reverse(len, 4), 4);
  }
  static uint32_t Reverse(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
  }
};

// Canonical codewords of a list of code lengths, for writing symbols.
struct CanonicalCode {
  std::vector<int> lengths;
  std::vector<uint32_t> codes;
  explicit CanonicalCode(const std::vector<int>& lens) : lengths(lens), codes(lens.size(), 0) {
    uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
      for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] == len) codes[s] = code++;
      }
      code <<= 1;
    }
  }
  void Write(BitWriter* bw, int symbol) const {
    bw->Put(BitWriter::Reverse(codes[symbol], lengths[symbol]), lengths[symbol]);
  }
};

}  // namespace vortest

#endif  // VOR_TESTS_COMMON_VP8L_WRITER_H_

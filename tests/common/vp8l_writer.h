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
};

}  // namespace vortest

#endif  // VOR_TESTS_COMMON_VP8L_WRITER_H_

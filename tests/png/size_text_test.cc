/*
 * Checks the text dnsa_size_difference gives for a pair of file sizes, with and without the
 * relative figure.
 */
#include "png/size_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DensaSizeText, Table) {
  // Figures are rounded (10 of 217 gives 4.61%), but a decrease stops at 99.99% while any byte is
  // left. An increase turns from percent into a factor, as 200 over 100 gives 2.00x. An old size
  // of 0 has no ratio, so only the bytes are shown.
  const struct {
    uint64_t old_size, new_size;
    bool percent;
    const char* text;
  } cases[] = {
      {100, 100, true, "no change"},
      {101, 100, false, "1 byte decrease"},
      {101, 100, true, "1 byte = 0.99% decrease"},
      {217, 207, true, "10 bytes = 4.61% decrease"},
      {100, 150, true, "50 bytes = 50.00% increase"},
      {100, 300, true, "200 bytes = 2.00x increase"},
      {3, 100, true, "97 bytes = 32.33x increase"},
      {3, 20000, true, "19997 bytes = 6666x increase"},
      {3, 40000, true, "39997 bytes = 13332x increase"},
      {0, 5, true, "5 bytes increase"},
      {100000, 1, true, "99999 bytes = 99.99% decrease"},
      {1000000, 1, true, "999999 bytes = 99.99% decrease"},
      // Beyond 32 bits, and beyond what 64-bit products of 10000 could hold.
      {uint64_t{6} << 32, uint64_t{3} << 32, true, "12884901888 bytes = 50.00% decrease"},
      {UINT64_MAX, 1, true, "18446744073709551614 bytes =... decrease"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dnsa_size_difference(c.old_size, c.new_size, c.percent), c.text)
        << c.old_size << " -> " << c.new_size;
  }
}

}  // namespace

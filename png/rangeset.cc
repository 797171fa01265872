/*
 * Turns a list such as "1,3-5" into a bit mask. The parser walks the text once, item by item, and
 * stores its result only when the whole text is valid, so a failure leaves the caller's set
 * untouched.
 */
#include "png/rangeset.h"

#include <bit>
#include <cctype>
#include <cstdint>

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void SkipSpace(const char** p) {
  while (IsSpace(**p)) ++*p;
}

// Decimal number with white space allowed around it; -1 when absent, -2 on overflow.
int64_t ReadNumber(const char** p) {
  SkipSpace(p);
  if (!std::isdigit(static_cast<unsigned char>(**p))) return -1;
  int64_t value = 0;
  bool overflow = false;
  while (std::isdigit(static_cast<unsigned char>(**p))) {
    value = value * 10 + (**p - '0');
    // Clamping keeps value bounded while the remaining digits are consumed.
    if (value > 0x7FFFFFFF) { overflow = true; value = 0x7FFFFFFF; }
    ++*p;
  }
  SkipSpace(p);
  return overflow ? -2 : value;
}

}  // namespace

int dnsa_rangeset_parse(const char* text, int min, int max, unsigned* set) {
  unsigned result = 0;
  const char* p = text;
  for (;;) {
    SkipSpace(&p);
    if (*p == '\0') break;
    if (*p == ',' || *p == ';') { ++p; continue; }
    const int64_t lo = ReadNumber(&p);
    if (lo < 0) return -1;
    int64_t hi = lo;
    if (*p == '-') {
      ++p;
      SkipSpace(&p);
      if (*p == '\0' || *p == ',' || *p == ';') {
        // An open range runs to max: "3-" with max 5 sets bits 3, 4 and 5, giving 56.
        hi = max;
      } else {
        hi = ReadNumber(&p);
        if (hi < 0) return -1;
      }
    }
    // Two numbers need a separator between them, so "1 2" stops here.
    if (*p != '\0' && *p != ',' && *p != ';') return -1;
    if (lo < min || lo > max || hi < min || hi > max || lo > hi) return -1;
    for (int64_t n = lo; n <= hi; ++n) result |= 1u << n;
  }
  if (result == 0) return -1;
  *set = result;
  return 0;
}

int dnsa_rangeset_count(unsigned set) { return std::popcount(set); }

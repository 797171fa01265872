/*
 * Phrases the change between two file sizes, such as "123 bytes = 12.30% decrease" for 1000 to
 * 877. A change smaller than the old size is given in percent, any other as a factor. Ratios are
 * computed in integers as rounded hundredths, and the text is cut to 31 characters before the
 * direction is added.
 */
#include "png/size_text.h"

#include <cstdio>

namespace {

using u128 = unsigned __int128;

// Rounded A * SCALE / B, in 128 bits so that no file size can overflow it.
uint64_t ScaledRatio(uint64_t a, uint64_t b, uint64_t scale) {
  // Adding b / 2 rounds to the nearest integer. b must not be 0, which the caller checks.
  const u128 r = (static_cast<u128>(a) * scale + b / 2) / b;
  return r > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(r);
}

}  // namespace

std::string dnsa_size_difference(uint64_t old_size, uint64_t new_size, bool percent) {
  if (old_size == new_size) return "no change";
  const bool decrease = new_size < old_size;
  const uint64_t diff = decrease ? old_size - new_size : new_size - old_size;
  char text[96];
  if (diff == 1) {
    std::snprintf(text, sizeof(text), "1 byte");
  } else {
    std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(diff));
  }
  std::string result = text;
  if (percent && old_size != 0) {
    if (diff < old_size) {
      uint64_t hundredths = ScaledRatio(diff, old_size, 10000);
      // A change of 99999 in 100000 rounds to 10000; the cap prints 99.99% instead of 100.00%.
      if (hundredths > 9999) hundredths = 9999;
      std::snprintf(text, sizeof(text), " = %u.%02u%%", static_cast<unsigned>(hundredths / 100),
                    static_cast<unsigned>(hundredths % 100));
    } else {
      const uint64_t hundredths = ScaledRatio(diff, old_size, 100);
      // Going from 250 to 1000 gives 750 / 250, or 3.00x. From 100x on the decimals are dropped.
      if (hundredths < 10000) {
        std::snprintf(text, sizeof(text), " = %llu.%02ux",
                      static_cast<unsigned long long>(hundredths / 100),
                      static_cast<unsigned>(hundredths % 100));
      } else {
        std::snprintf(text, sizeof(text), " = %llux",
                      static_cast<unsigned long long>(ScaledRatio(diff, old_size, 1)));
      }
    }
    result += text;
  }
  if (result.size() > 31) result = result.substr(0, 28) + "...";
  result += decrease ? " decrease" : " increase";
  return result;
}

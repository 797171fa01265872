/*
 * Turns option text into numbers with strtoull and strtod; failures go through one reporter that
 * prints only while the caller's error flag is still 0, so several parses sharing a flag give one
 * message.
 */
#include "examples/example_util.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

static void ReportNumberError(const char* v, const char* what, int* error) {
  if (error != nullptr && !*error) {
    *error = 1;
    std::fprintf(stderr, "Error! '%s' is not %s.\n", v != nullptr ? v : "(null)",
                 what);
  }
}

uint32_t ExUtilGetUInt(const char* v, int base, int* error) {
  char* end = nullptr;
  const unsigned long long n =
      (v != nullptr) ? std::strtoull(v, &end, base) : 0ULL;
  // An end pointer still at v means that no digits were consumed; "12abc" passes and gives 12.
  if (v == nullptr || end == v) {
    ReportNumberError(v, "an integer", error);
    return 0;
  }
  return static_cast<uint32_t>(n);
}

int ExUtilGetInt(const char* v, int base, int* error) {
  return static_cast<int>(ExUtilGetUInt(v, base, error));
}

float ExUtilGetFloat(const char* v, int* error) {
  char* end = nullptr;
  const double d = (v != nullptr) ? std::strtod(v, &end) : 0.;
  if (v == nullptr || end == v) {
    ReportNumberError(v, "a floating point number", error);
    return 0.f;
  }
  // Keep the narrowing defined: out-of-range values become infinities.
  if (d > FLT_MAX) return HUGE_VALF;
  if (d < -FLT_MAX) return -HUGE_VALF;
  // A NaN fails both comparisons above and reaches this cast.
  return static_cast<float>(d);
}

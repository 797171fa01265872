/*
 * Pins down how text arguments become integers and floats and how failures are signalled. Parsing
 * accepts leading blanks and stops at the first character that does not fit, so trailing text is
 * tolerated. A bad value yields zero, sets the caller's flag and prints one message, but only
 * while that flag is still clear. The tests therefore depend on when the flag is reset and on
 * stderr being captured around the calls that may print.
 */
#include "examples/example_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct IntCase {
  const char* text;
  int base;
  int expected;
  bool error;
};

TEST(ExUtilGetInt, Table) {
  const IntCase cases[] = {
      {"12", 10, 12, false},
      {"  42", 10, 42, false},
      {"+7", 10, 7, false},
      {"-3", 10, -3, false},           // negated modulo 2^64, low 32 bits
      {"12abc", 10, 12, false},        // stops at the first non-digit
      {"0x1F", 16, 31, false},
      {"c0e0d0", 16, 0xc0e0d0, false},
      {"0x10", 10, 0, false},          // base 10: only the "0" is read
      {"4294967297", 10, 1, false},    // low 32 bits
      {"2147483648", 10, -2147483647 - 1, false},
      {"abc", 10, 0, true},
      {"", 10, 0, true},
      {"-", 10, 0, true},
      {nullptr, 10, 0, true},
  };
  for (const IntCase& c : cases) {
    // A new flag for each row: one left set by an earlier failure would silence the message
    // expected below.
    int error = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExUtilGetInt(c.text, c.base, &error), c.expected)
        << (c.text ? c.text : "(null)");
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.error ? 1 : 0) << (c.text ? c.text : "(null)");
    if (c.error) {
      EXPECT_EQ(message, std::string("Error! '") +
                             (c.text ? c.text : "(null)") +
                             "' is not an integer.\n");
    } else {
      EXPECT_EQ(message, "");
    }
  }
}

TEST(ExUtilGetUInt, NegativeWrapsAndFlagSuppressesMessages) {
  EXPECT_EQ(ExUtilGetUInt("-1", 10, nullptr), 0xffffffffu);
  int error = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ExUtilGetUInt("x", 10, &error), 0u);
  EXPECT_EQ(ExUtilGetUInt("y", 10, &error), 0u);  // already set: silent
  // A good value does not clear the flag, which is still 1 at the end.
  EXPECT_EQ(ExUtilGetUInt("5", 10, &error), 5u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error! 'x' is not an integer.\n");
  EXPECT_EQ(error, 1);
  // Without a flag nothing is printed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ExUtilGetUInt("z", 10, nullptr), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ExUtilGetFloat, Table) {
  int error = 0;
  EXPECT_EQ(ExUtilGetFloat("1.5", &error), 1.5f);
  EXPECT_EQ(ExUtilGetFloat(" 80", &error), 80.f);
  EXPECT_EQ(ExUtilGetFloat("-2.25x", &error), -2.25f);
  EXPECT_EQ(ExUtilGetFloat("1e-3", &error), 1e-3f);
  // 1e300 exceeds the float range (about 3.4e38) and becomes infinity, which is not counted as an
  // error.
  EXPECT_TRUE(std::isinf(ExUtilGetFloat("1e300", &error)));
  EXPECT_TRUE(std::isinf(ExUtilGetFloat("-1e300", &error)));
  EXPECT_EQ(error, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ExUtilGetFloat("q", &error), 0.f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error! 'q' is not a floating point number.\n");
  EXPECT_EQ(error, 1);
  // Cleared again, since a set flag would suppress the message for the null text.
  error = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ExUtilGetFloat(nullptr, &error), 0.f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error! '(null)' is not a floating point number.\n");
}

}  // namespace

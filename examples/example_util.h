// Helpers shared by the codec front ends: number parsing of option values.
#ifndef VOR_EXAMPLES_EXAMPLE_UTIL_H_
#define VOR_EXAMPLES_EXAMPLE_UTIL_H_

#include <cstdint>

// Parse `v` as an unsigned 64-bit number in `base` (leading white space, an
// optional sign and, for base 16, an optional 0x prefix are accepted; a minus
// sign negates modulo 2^64; parsing stops at the first character that is
// not part of the number) and return its low 32 bits. When `v` is null or
// holds no digits the result is 0 and, if `error` is given and still 0, it
// is set to 1 and a message is printed on standard error.
uint32_t ExUtilGetUInt(const char* v, int base, int* error);
// The same, with the low 32 bits taken as a signed int.
int ExUtilGetInt(const char* v, int base, int* error);
// Parse `v` as a double (same stopping rule), returned in single precision.
float ExUtilGetFloat(const char* v, int* error);

#endif  // VOR_EXAMPLES_EXAMPLE_UTIL_H_

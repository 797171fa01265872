// "1234 bytes = 12.34% decrease" and its siblings.
#ifndef DENSA_SIZE_TEXT_H_
#define DENSA_SIZE_TEXT_H_

#include <cstdint>
#include <string>

// The change from OLD_SIZE to NEW_SIZE; with PERCENT also relative to OLD_SIZE.
std::string dnsa_size_difference(uint64_t old_size, uint64_t new_size, bool percent);

#endif  // DENSA_SIZE_TEXT_H_

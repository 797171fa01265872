// The final recompression (-zx): the row data of the chosen filter,
// deflated again by a stronger encoder than the trials' zlib.
#ifndef DENSA_STRONG_DEFLATE_H_
#define DENSA_STRONG_DEFLATE_H_

#include <cstddef>
#include <cstdint>

// The compressed image data of one filter choice, in zlib format.
struct dnsa_strong_idat {
  unsigned char* data;  // dnsa_malloc'd; nullptr when none
  size_t size;
  int filter;
  uint64_t plte_trns_size;  // PLTE+tRNS bytes of that encoding
};

// Encodes LENGTH bytes of DATA as a zlib stream: LEVEL 1 the fast strong
// encoder, 2 the strongest (the fast one above 8 MB). False when it could
// not (out of memory).
bool dnsa_strong_compress(int level, const unsigned char* data, size_t length,
                          unsigned char** out, size_t* out_size);

#endif  // DENSA_STRONG_DEFLATE_H_

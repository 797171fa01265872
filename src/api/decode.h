// Decoding API of the codec library.
#ifndef VOR_API_DECODE_H_
#define VOR_API_DECODE_H_

#include "src/api/types.h"

// Every decoding function reports one of these.
typedef enum VP8StatusCode {
  VP8_STATUS_OK = 0,
  VP8_STATUS_OUT_OF_MEMORY,
  VP8_STATUS_INVALID_PARAM,
  VP8_STATUS_BITSTREAM_ERROR,
  VP8_STATUS_UNSUPPORTED_FEATURE,
  VP8_STATUS_SUSPENDED,
  VP8_STATUS_USER_ABORT,
  VP8_STATUS_NOT_ENOUGH_DATA
} VP8StatusCode;

#endif  // VOR_API_DECODE_H_

#ifndef VOR_API_DECODE_H_
#define VOR_API_DECODE_H_

#include "src/api/types.h"

#endif  // VOR_API_DECODE_H_

#ifndef VOR_API_ENCODE_H_
#define VOR_API_ENCODE_H_

#include "src/api/types.h"

#endif  // VOR_API_ENCODE_H_

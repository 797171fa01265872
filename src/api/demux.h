#ifndef VOR_API_DEMUX_H_
#define VOR_API_DEMUX_H_

#include "src/api/types.h"

#endif  // VOR_API_DEMUX_H_

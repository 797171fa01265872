// Basic types shared by the public headers of the codec library.
#ifndef VOR_API_TYPES_H_
#define VOR_API_TYPES_H_

#include <cstddef>
#include <cstdint>

// Releases memory handed out by the library (for example by the one-call
// decoders or by WebPMemoryWriter).
void WebPFree(void* ptr);

#endif  // VOR_API_TYPES_H_

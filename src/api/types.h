// Basic types shared by the public headers of the codec library.
#ifndef VOR_API_TYPES_H_
#define VOR_API_TYPES_H_

#include <cstddef>
#include <cstdint>

// Bits of the VP8X flags byte of the container, read by the decoder and
// the demultiplexer and written by the encoder.
typedef enum WebPFeatureFlags {
  ANIMATION_FLAG = 0x02,
  XMP_FLAG = 0x04,
  EXIF_FLAG = 0x08,
  ALPHA_FLAG = 0x10,
  ICCP_FLAG = 0x20,
  ALL_VALID_FLAGS = ALPHA_FLAG | ANIMATION_FLAG | ICCP_FLAG | EXIF_FLAG | XMP_FLAG
} WebPFeatureFlags;

// Releases memory handed out by the library (for example by the one-call
// decoders or by WebPMemoryWriter).
void WebPFree(void* ptr);

#endif  // VOR_API_TYPES_H_

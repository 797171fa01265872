// Byte layout of the RIFF/WebP container shared by its readers and writers:
// the RIFF header, chunk headers, the VP8X chunk and the size limits.
#ifndef VOR_UTILS_RIFF_LAYOUT_H_
#define VOR_UTILS_RIFF_LAYOUT_H_

#include <cstdint>

#define RIFF_TAG_SIZE 4
#define RIFF_CHUNK_HEADER_SIZE 8
#define RIFF_HEADER_SIZE 12
#define VP8X_CHUNK_SIZE 10  // payload
#define VP8X_CHUNK_DISK_SIZE (RIFF_CHUNK_HEADER_SIZE + VP8X_CHUNK_SIZE)
#define MAX_CHUNK_PAYLOAD 0xfffffff6ULL  // also the largest RIFF size
#define MAX_CANVAS_DIMENSION (1 << 24)   // VP8X fields are 24 bits, minus one

// Bytes a chunk of `payload_size` occupies in the file: header, payload and
// the zero padding byte after an odd payload.
static inline uint64_t WebPChunkDiskSize(uint64_t payload_size) {
  return RIFF_CHUNK_HEADER_SIZE + payload_size + (payload_size & 1);
}

#endif  // VOR_UTILS_RIFF_LAYOUT_H_

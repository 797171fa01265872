// Byte layouts of the RIFF/WebP container as this library writes them:
// little-endian fields, the RIFF header, chunk headers, the VP8X chunk and
// whole chunks with their padding byte.
#ifndef VOR_UTILS_RIFF_WRITER_H_
#define VOR_UTILS_RIFF_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "src/api/demux.h"  // WebPFeatureFlags, the VP8X flag bits

#define RIFF_TAG_SIZE 4
#define RIFF_CHUNK_HEADER_SIZE 8
#define RIFF_HEADER_SIZE 12
#define VP8X_CHUNK_SIZE 10  // payload
#define VP8X_CHUNK_DISK_SIZE (RIFF_CHUNK_HEADER_SIZE + VP8X_CHUNK_SIZE)
#define MAX_CHUNK_PAYLOAD 0xfffffff6ULL  // also the largest RIFF size
#define MAX_CANVAS_DIMENSION (1 << 24)   // VP8X fields are 24 bits, minus one

void WebPPutLE16(uint8_t* dst, uint32_t v);
void WebPPutLE24(uint8_t* dst, uint32_t v);
void WebPPutLE32(uint8_t* dst, uint32_t v);

// Bytes a chunk of `payload_size` occupies in the file: header, payload and
// the zero padding byte after an odd payload.
static inline uint64_t WebPChunkDiskSize(uint64_t payload_size) {
  return RIFF_CHUNK_HEADER_SIZE + payload_size + (payload_size & 1);
}

// "RIFF", riff_size (bytes after the size field), "WEBP".
void WebPPutRIFFHeader(uint8_t dst[RIFF_HEADER_SIZE], uint32_t riff_size);
// FourCC and payload size.
void WebPPutChunkHeader(uint8_t dst[RIFF_CHUNK_HEADER_SIZE],
                        const char fourcc[4], uint32_t payload_size);
// The whole 18-byte VP8X chunk: flags as LE32 (reserved bytes zero), canvas
// width - 1 and height - 1 as LE24. The dimensions must be 1..2^24.
void WebPPutVP8XChunk(uint8_t dst[VP8X_CHUNK_DISK_SIZE], uint32_t flags,
                      int canvas_width, int canvas_height);

// Destination of written bytes; returns nonzero when all `size` bytes were
// taken.
typedef int (*WebPByteSink)(const uint8_t* data, size_t size, void* ctx);

// Writes a complete chunk (header, payload, padding) to `sink`. Fails
// without writing anything when the payload exceeds MAX_CHUNK_PAYLOAD.
int WebPWriteChunk(WebPByteSink sink, void* ctx, const char fourcc[4],
                   const uint8_t* payload, size_t payload_size);

#endif  // VOR_UTILS_RIFF_WRITER_H_

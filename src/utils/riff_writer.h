// Writing the RIFF/WebP container: little-endian fields, the RIFF header,
// chunk headers, the VP8X chunk and whole chunks with their padding byte.
#ifndef VOR_UTILS_RIFF_WRITER_H_
#define VOR_UTILS_RIFF_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "src/utils/riff_layout.h"

void WebPPutLE16(uint8_t* dst, uint32_t v);
void WebPPutLE24(uint8_t* dst, uint32_t v);
void WebPPutLE32(uint8_t* dst, uint32_t v);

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

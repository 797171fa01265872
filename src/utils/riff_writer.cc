/*
 * Serialises the pieces of a RIFF container: little-endian integers, the file header, chunk
 * headers and whole chunks. The header functions fill buffers that the caller provides, while the
 * chunk writer sends its bytes through a callback.
 */
#include "src/utils/riff_writer.h"

#include <cstring>

void WebPPutLE16(uint8_t* dst, uint32_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}

void WebPPutLE24(uint8_t* dst, uint32_t v) {
  WebPPutLE16(dst, v);
  // The top byte of v is dropped; 0x012345 is stored as 45 23 01.
  dst[2] = static_cast<uint8_t>(v >> 16);
}

void WebPPutLE32(uint8_t* dst, uint32_t v) {
  WebPPutLE16(dst, v);
  WebPPutLE16(dst + 2, v >> 16);
}

void WebPPutRIFFHeader(uint8_t dst[RIFF_HEADER_SIZE], uint32_t riff_size) {
  std::memcpy(dst, "RIFF", RIFF_TAG_SIZE);
  WebPPutLE32(dst + 4, riff_size);
  std::memcpy(dst + 8, "WEBP", RIFF_TAG_SIZE);
}

void WebPPutChunkHeader(uint8_t dst[RIFF_CHUNK_HEADER_SIZE],
                        const char fourcc[4], uint32_t payload_size) {
  std::memcpy(dst, fourcc, RIFF_TAG_SIZE);
  WebPPutLE32(dst + RIFF_TAG_SIZE, payload_size);
}

void WebPPutVP8XChunk(uint8_t dst[VP8X_CHUNK_DISK_SIZE], uint32_t flags,
                      int canvas_width, int canvas_height) {
  WebPPutChunkHeader(dst, "VP8X", VP8X_CHUNK_SIZE);
  WebPPutLE32(dst + 8, flags);
  // The format stores dimensions minus one, so 640 becomes 639 and a canvas side must be at least
  // 1.
  WebPPutLE24(dst + 12, static_cast<uint32_t>(canvas_width - 1));
  WebPPutLE24(dst + 15, static_cast<uint32_t>(canvas_height - 1));
}

int WebPWriteChunk(WebPByteSink sink, void* ctx, const char fourcc[4],
                   const uint8_t* payload, size_t payload_size) {
  static const uint8_t kPadding[1] = {0};
  if (sink == nullptr || static_cast<uint64_t>(payload_size) > MAX_CHUNK_PAYLOAD) {
    return 0;
  }
  if (payload_size > 0 && payload == nullptr) return 0;
  uint8_t header[RIFF_CHUNK_HEADER_SIZE];
  WebPPutChunkHeader(header, fourcc, static_cast<uint32_t>(payload_size));
  // A sink failure ends the call at once, but what was already sent stays written.
  if (!sink(header, sizeof(header), ctx)) return 0;
  if (payload_size > 0 && !sink(payload, payload_size, ctx)) return 0;
  // RIFF chunks are padded to even length, and the pad byte is not counted in the size field: a
  // 5-byte payload takes 8 + 5 + 1 bytes and records 5.
  if ((payload_size & 1) && !sink(kPadding, 1, ctx)) return 0;
  return 1;
}

// Small byte builder for crafted WebP files in tests: chunks with padding,
// RIFF wrapping and the first bytes of VP8 / VP8L bitstreams.
#ifndef VOR_TESTS_COMMON_WEBP_BUILDER_H_
#define VOR_TESTS_COMMON_WEBP_BUILDER_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vortest {

using Bytes = std::vector<uint8_t>;

// Writes the low n bytes of `v`, least significant first. Higher bits are dropped without a check,
// so PutLE(&out, 0x1234, 1) appends just 0x34, and a negative int wraps on conversion: -1 in 3
// bytes gives ff ff ff. n must not exceed 8, the width of `v`.
inline void PutLE(Bytes* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Chunk with an explicit declared size (for bad-size cases).
inline Bytes ChunkWithSize(const std::string& fourcc, uint32_t declared,
                           const Bytes& payload, bool pad = true) {
  Bytes out(fourcc.begin(), fourcc.end());
  PutLE(&out, declared, 4);
  out.insert(out.end(), payload.begin(), payload.end());
  // The pad byte follows the real payload length, not `declared`, and the size field does not
  // count it: 5 payload bytes give 8 + 5 + 1 = 14.
  if (pad && (payload.size() & 1)) out.push_back(0);
  return out;
}

inline Bytes Chunk(const std::string& fourcc, const Bytes& payload) {
  return ChunkWithSize(fourcc, static_cast<uint32_t>(payload.size()), payload);
}

// "RIFF", size of what follows, "WEBP", body.
inline Bytes Riff(const Bytes& body) {
  Bytes out = {'R', 'I', 'F', 'F'};
  // Counts "WEBP" and the body but not the 8 bytes before them, so an empty body gives 4.
  PutLE(&out, body.size() + 4, 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes RiffWithSize(uint32_t riff_size, const Bytes& body) {
  Bytes out = Riff(body);
  // Bytes 4 to 7 are the size field written by Riff; the body stays whole whatever size is
  // claimed.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff_size >> (8 * i));
  return out;
}

// First bytes of a VP8 frame, followed by `extra` filler bytes.
struct VP8Frame {
  int width = 16, height = 16;
  int key_frame = 1, profile = 0, show = 1;
  uint32_t partition_size = 4;
  // Tag, start code and dimensions take 3 + 3 + 4 bytes, so the default payload is 20 bytes long.
  size_t extra = 10;
};

inline Bytes VP8Payload(const VP8Frame& f) {
  Bytes out;
  // Bit 0 is inverted (0 marks a key frame), bits 1 to 3 hold the profile, bit 4 the show flag and
  // the bits from 5 up the partition size. The defaults give 16 | 4 << 5 = 0x90.
  const uint32_t tag = (f.key_frame ? 0 : 1) | (f.profile << 1) | (f.show << 4) |
                       (f.partition_size << 5);
  PutLE(&out, tag, 3);
  out.insert(out.end(), {0x9d, 0x01, 0x2a});
  // All 16 bits are written, so a caller can also set the two scale bits above the 14-bit
  // dimension.
  PutLE(&out, f.width, 2);
  PutLE(&out, f.height, 2);
  out.resize(out.size() + f.extra, 0);
  return out;
}

inline Bytes VP8Payload(int width, int height) {
  VP8Frame f;
  f.width = width;
  f.height = height;
  return VP8Payload(f);
}

// Signature byte and packed header of a VP8L stream, plus filler bytes.
inline Bytes VP8LPayload(int width, int height, int alpha = 0, int version = 0,
                         size_t extra = 6) {
  Bytes out = {0x2f};
  // Sizes are stored minus one in 14 bits, so 16384 becomes 0x3fff. Nothing is masked: a size
  // outside 1 to 16384 spills into the next fields.
  const uint32_t bits = static_cast<uint32_t>(width - 1) |
                        (static_cast<uint32_t>(height - 1) << 14) |
                        (static_cast<uint32_t>(alpha) << 28) |
                        (static_cast<uint32_t>(version) << 29);
  PutLE(&out, bits, 4);
  out.resize(out.size() + extra, 0);
  return out;
}

inline Bytes VP8XPayload(uint32_t flags, int canvas_width, int canvas_height) {
  Bytes out;
  PutLE(&out, flags, 4);
  PutLE(&out, canvas_width - 1, 3);
  PutLE(&out, canvas_height - 1, 3);
  return out;
}

inline Bytes VP8X(uint32_t flags, int canvas_width, int canvas_height) {
  return Chunk("VP8X", VP8XPayload(flags, canvas_width, canvas_height));
}

inline Bytes ANIM(uint32_t bgcolor, int loop_count) {
  Bytes out;
  PutLE(&out, bgcolor, 4);
  PutLE(&out, loop_count, 2);
  return Chunk("ANIM", out);
}

// `flags`: bit 0 dispose to background, bit 1 no blending.
inline Bytes ANMF(int x, int y, int width, int height, int duration, int flags,
                  const Bytes& frame_chunks) {
  Bytes out;
  // Offsets are stored in units of two pixels, so an odd one loses its low bit: 5 is stored as 2
  // and means 4.
  PutLE(&out, x / 2, 3);
  PutLE(&out, y / 2, 3);
  PutLE(&out, width - 1, 3);
  PutLE(&out, height - 1, 3);
  PutLE(&out, duration, 3);
  out.push_back(static_cast<uint8_t>(flags));
  out.insert(out.end(), frame_chunks.begin(), frame_chunks.end());
  return Chunk("ANMF", out);
}

inline Bytes Head(const Bytes& b, size_t n) {
  // Clamped, so an n past the end gives the whole input.
  return Bytes(b.begin(), b.begin() + static_cast<long>(n < b.size() ? n : b.size()));
}

}  // namespace vortest

#endif  // VOR_TESTS_COMMON_WEBP_BUILDER_H_

// Constants and fixed tables of the lossless bitstream, shared by its
// encoder and decoder.
#ifndef VOR_UTILS_VP8L_FORMAT_H_
#define VOR_UTILS_VP8L_FORMAT_H_

#include <cstdint>

#define VP8L_MAGIC_BYTE 0x2f          // signature of a lossless stream
#define VP8L_VERSION_BITS 3
#define VP8L_VERSION 0
#define VP8L_IMAGE_SIZE_BITS 14
#define VP8L_FRAME_HEADER_SIZE 5      // signature byte + 32 header bits
#define VP8L_MAX_NUM_BIT_READ 24

#define MAX_PALETTE_SIZE 256
#define MAX_CACHE_BITS 11             // decoders accept up to this
#define MAX_COLOR_CACHE_BITS 10       // the encoder never goes above this
#define HUFFMAN_CODES_PER_META_CODE 5
#define ARGB_BLACK 0xff000000u

#define DEFAULT_CODE_LENGTH 8
#define MAX_ALLOWED_CODE_LENGTH 15

#define NUM_LITERAL_CODES 256
#define NUM_LENGTH_CODES 24
#define NUM_DISTANCE_CODES 40
#define CODE_LENGTH_CODES 19

#define MIN_HUFFMAN_BITS 2            // entropy-image tile bits, minimum
#define MAX_HUFFMAN_BITS 9
#define NUM_HUFFMAN_BITS 3

#define MIN_TRANSFORM_BITS 2          // predictor / cross-colour block bits
#define MAX_TRANSFORM_BITS 9
#define NUM_TRANSFORM_BITS 3

#define TRANSFORM_PRESENT 1
#define NUM_TRANSFORMS 4

#define MAX_LZ77_LENGTH 4095          // longest copy the encoder writes
#define LZ77_WINDOW_SIZE ((1 << 20) - 120)
#define CODE_TO_PLANE_CODES 120

// Size of an alphabet of the green code for the given cache bits.
#define VP8L_GREEN_ALPHABET_SIZE(cache_bits)                        \
  (NUM_LITERAL_CODES + NUM_LENGTH_CODES +                           \
   ((cache_bits) > 0 ? (1 << (cache_bits)) : 0))

typedef enum {
  PREDICTOR_TRANSFORM = 0,
  CROSS_COLOR_TRANSFORM = 1,
  SUBTRACT_GREEN = 2,
  COLOR_INDEXING_TRANSFORM = 3
} VP8LImageTransformType;

// Order in which the code-length code lengths are stored.
inline constexpr uint8_t kCodeLengthCodeOrder[CODE_LENGTH_CODES] = {
    17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Extra bits and repeat offsets of the code-length tokens 16, 17, 18.
inline constexpr uint8_t kCodeLengthExtraBits[3] = {2, 3, 7};
inline constexpr uint8_t kCodeLengthRepeatOffsets[3] = {3, 3, 11};

namespace vp8l_internal {
// (x, y) of the short distance codes 1..120: the referenced pixel is y rows
// up and x columns to the left.
inline constexpr int8_t kPlaneX[CODE_TO_PLANE_CODES] = {
    0, 1, 1, -1, 0, 2, 1, -1, 2, -2, 2, -2, 0, 3, 1, -1, 3, -3, 2, -2,
    3, -3, 0, 4, 1, -1, 4, -4, 3, -3, 2, -2, 4, -4, 0, 3, -3, 4, -4, 5,
    1, -1, 5, -5, 2, -2, 5, -5, 4, -4, 3, -3, 5, -5, 0, 6, 1, -1, 6, -6,
    2, -2, 6, -6, 4, -4, 5, -5, 3, -3, 6, -6, 0, 7, 1, -1, 5, -5, 7, -7,
    4, -4, 6, -6, 2, -2, 7, -7, 3, -3, 7, -7, 5, -5, 6, -6, 8, 4, -4, 7,
    -7, 8, 8, 6, -6, 8, 5, -5, 7, -7, 8, 6, -6, 7, -7, 8, 7, -7, 8, 8};
inline constexpr int8_t kPlaneY[CODE_TO_PLANE_CODES] = {
    1, 0, 1, 1, 2, 0, 2, 2, 1, 1, 2, 2, 3, 0, 3, 3, 1, 1, 3, 3,
    2, 2, 4, 0, 4, 4, 1, 1, 3, 3, 4, 4, 2, 2, 5, 4, 4, 3, 3, 0,
    5, 5, 1, 1, 5, 5, 2, 2, 4, 4, 5, 5, 3, 3, 6, 0, 6, 6, 1, 1,
    6, 6, 2, 2, 5, 5, 4, 4, 6, 6, 3, 3, 7, 0, 7, 7, 5, 5, 1, 1,
    6, 6, 4, 4, 7, 7, 2, 2, 7, 7, 3, 3, 6, 6, 5, 5, 0, 7, 7, 4,
    4, 1, 2, 6, 6, 3, 7, 7, 5, 5, 4, 7, 7, 6, 6, 5, 7, 7, 6, 7};

struct CodeToPlaneTable {
  uint8_t v[CODE_TO_PLANE_CODES];
};
constexpr CodeToPlaneTable MakeCodeToPlane() {
  CodeToPlaneTable t{};
  for (int i = 0; i < CODE_TO_PLANE_CODES; ++i) {
    t.v[i] = static_cast<uint8_t>(kPlaneY[i] * 16 + 8 - kPlaneX[i]);
  }
  return t;
}
struct PlaneToCodeTable {
  uint8_t v[128];
};
constexpr PlaneToCodeTable MakePlaneToCode() {
  PlaneToCodeTable t{};
  for (int i = 0; i < 128; ++i) t.v[i] = 0xff;
  for (int i = 0; i < CODE_TO_PLANE_CODES; ++i) {
    t.v[kPlaneY[i] * 16 + 8 - kPlaneX[i]] = static_cast<uint8_t>(i);
  }
  return t;
}
inline constexpr CodeToPlaneTable kCodeToPlaneTable = MakeCodeToPlane();
inline constexpr PlaneToCodeTable kPlaneToCodeTable = MakePlaneToCode();
}  // namespace vp8l_internal

// Entry i is y * 16 + (8 - x) for distance code i + 1.
inline constexpr const uint8_t* kCodeToPlane = vp8l_internal::kCodeToPlaneTable.v;
// Inverse of kCodeToPlane over the grid y 0..7, x -7..8: code minus one
// (0xff on the cells that have no code).
inline constexpr const uint8_t* kPlaneToCodeLUT =
    vp8l_internal::kPlaneToCodeTable.v;

// Pixel distance of distance code `plane_code` (1-based) in an image `xsize`
// wide; codes above 120 are plain distances plus 120.
static inline int VP8LPlaneCodeToDistance(int xsize, int plane_code) {
  if (plane_code > CODE_TO_PLANE_CODES) return plane_code - CODE_TO_PLANE_CODES;
  const int dist_code = kCodeToPlane[plane_code - 1];
  const int yoffset = dist_code >> 4;
  const int xoffset = 8 - (dist_code & 0xf);
  const int dist = yoffset * xsize + xoffset;
  return (dist >= 1) ? dist : 1;
}

// Inverse mapping used by the writer: pixel distance to distance code.
static inline int VP8LDistanceToPlaneCode(int xsize, int dist) {
  const int yoffset = dist / xsize;
  const int xoffset = dist - yoffset * xsize;
  if (xoffset <= 8 && yoffset < 8) {
    return kPlaneToCodeLUT[yoffset * 16 + 8 - xoffset] + 1;
  } else if (xoffset > xsize - 8 && yoffset < 7) {
    return kPlaneToCodeLUT[(yoffset + 1) * 16 + 8 + (xsize - xoffset)] + 1;
  }
  return dist + CODE_TO_PLANE_CODES;
}

#endif  // VOR_UTILS_VP8L_FORMAT_H_

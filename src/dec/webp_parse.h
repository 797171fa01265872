// Header parse of the RIFF/WebP container for the decoder: finds the image
// bitstream (VP8 or VP8L, in a RIFF file or raw) and any ALPH chunk before
// it, and reports the features of the file.
#ifndef VOR_DEC_WEBP_PARSE_H_
#define VOR_DEC_WEBP_PARSE_H_

#include <cstddef>
#include <cstdint>

#include "src/api/decode.h"

// Result of the container parse handed to the bitstream decoders. The caller
// sets data, data_size and have_all_data; the parse fills the rest.
struct WebPHeaderStructure {
  const uint8_t* data;         // input start
  size_t data_size;            // input length
  int have_all_data;           // 1: whole file given, enables truncation checks
  size_t offset;               // from data to the first bitstream byte
  const uint8_t* alpha_data;   // payload of the last ALPH chunk, or null
  size_t alpha_data_size;      // its unpadded size
  size_t compressed_size;      // image chunk payload size (or what is left)
  size_t riff_size;            // 0 without a RIFF header
  int is_lossless;             // 1 for VP8L
};

// The parse itself. Every output pointer may be null; with `headers` null
// (feature probing) an animated file stops after the VP8X chunk, and an
// extended file cut short after its VP8X chunk still reports its canvas.
VP8StatusCode ParseHeadersInternal(const uint8_t* data, size_t data_size,
                                   int* width, int* height, int* has_alpha,
                                   int* has_animation, int* format,
                                   WebPHeaderStructure* headers);

// Parse for decoding: VP8_STATUS_UNSUPPORTED_FEATURE for an animation.
VP8StatusCode WebPParseHeaders(WebPHeaderStructure* headers);

#endif  // VOR_DEC_WEBP_PARSE_H_

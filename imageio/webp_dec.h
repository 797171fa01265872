// WebP sources: reading and decoding helpers shared by both front ends.
#ifndef VOR_IMAGEIO_WEBP_DEC_H_
#define VOR_IMAGEIO_WEBP_DEC_H_

#include <cstddef>
#include <cstdint>

#include "src/api/decode.h"

// Prints "Decoding of <in_file> failed." and the status with its name.
void PrintWebPError(const char* const in_file, int status);

// Reads the whole file (null or "-": standard input) and its features
// (into `bitstream`, or a scratch record when null). On failure nothing is
// kept and a message is printed. The data is released with free().
int OpenWebPFile(const char* const in_file, const uint8_t** data,
                 size_t* data_size, WebPBitstreamFeatures* bitstream);

// Decodes in one call into config->output (refusing animations with a
// message).
VP8StatusCode DecodeWebP(const uint8_t* const data, size_t data_size,
                         WebPDecoderConfig* const config);

// The same through the incremental decoder, fed all the data at once.
VP8StatusCode DecodeWebPIncremental(const uint8_t* const data, size_t data_size,
                                    WebPDecoderConfig* const config);

#endif  // VOR_IMAGEIO_WEBP_DEC_H_

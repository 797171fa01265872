// Source picture of vorenc: a sniffed image file, or raw YUV when the
// picture already has a size (-s).
#ifndef VOR_EXAMPLES_PICTURE_INPUT_H_
#define VOR_EXAMPLES_PICTURE_INPUT_H_

#include <cstddef>
#include <cstdint>

#include "imageio/metadata.h"
#include "src/api/encode.h"

// Y (w x h), then U and V ((w + 1) / 2 x (h + 1) / 2) one after another;
// converted to ARGB afterwards when pic->use_argb is set.
int ReadYUV(const uint8_t* const data, size_t data_size,
            WebPPicture* const pic);

// Reads the whole file (null or "-": standard input) into the picture.
// Prints "Error! Could not process file" on failure. With
// `encodable_size_only`, a source whose header declares a size the encoder
// refuses fails at once, before any pixel is decoded, silently and with
// pic->error_code VP8_ENC_ERROR_BAD_DIMENSION.
int ReadPicture(const char* const filename, WebPPicture* const pic,
                int keep_alpha, Metadata* const metadata,
                int encodable_size_only);

#endif  // VOR_EXAMPLES_PICTURE_INPUT_H_

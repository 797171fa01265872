// Rewrites an encoded WebP file into the extended container with the
// requested ICC, EXIF and XMP chunks.
#ifndef VOR_EXAMPLES_METADATA_WRITER_H_
#define VOR_EXAMPLES_METADATA_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "imageio/metadata.h"
#include "src/api/encode.h"

// `webp` is the complete encoded file of `picture`. `keep_metadata` holds
// METADATA_* bits; the bits of the chunks written go to *metadata_written.
// Prints a message and returns 0 when the result would not fit the
// container; any short write fails too.
int WriteWebPWithMetadata(FILE* const out, const WebPPicture* const picture,
                          const uint8_t* webp, size_t webp_size,
                          const Metadata* const metadata, int keep_metadata,
                          int* const metadata_written);

#endif  // VOR_EXAMPLES_METADATA_WRITER_H_

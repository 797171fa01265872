// Statistics, macroblock map and metadata summary printed by vorenc.
#ifndef VOR_EXAMPLES_VORENC_STATS_H_
#define VOR_EXAMPLES_VORENC_STATS_H_

#include "src/api/encode.h"

void PrintExtraInfoLossless(const WebPPicture* const picture, int short_output,
                            const char* const file_name);
// full_details: the per-segment residual byte counts are available.
void PrintExtraInfoLossy(const WebPPicture* const picture, int short_output,
                         int full_details, const char* const file_name);
void PrintMapInfo(const WebPPicture* const picture);
// Sizes of the metadata kinds (METADATA_* bits) written.
void PrintMetadataInfo(int metadata_written, int iccp_size, int exif_size,
                       int xmp_size);

#endif  // VOR_EXAMPLES_VORENC_STATS_H_

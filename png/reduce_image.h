// Exact reductions of the image held in a PNG info record.
#ifndef DENSA_REDUCE_IMAGE_H_
#define DENSA_REDUCE_IMAGE_H_

#include <png.h>

// Request masks.
constexpr unsigned kDnsaReduceBitDepth = 0x0003;   // 16 to 8 bits, palette depth
constexpr unsigned kDnsaReduceColorType = 0x00FC;  // grey, opaque, to/from palette
constexpr unsigned kDnsaReducePalette = 0x0300;    // unused entries

// Applies the requested reductions where nothing is lost; returns those done
// (0 for none). The rows are rewritten in place.
unsigned dnsa_reduce_image(png_structp png, png_infop info, unsigned reductions);

#endif  // DENSA_REDUCE_IMAGE_H_

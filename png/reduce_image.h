// Exact reductions of the image held in a PNG info record.
#ifndef DENSA_REDUCE_IMAGE_H_
#define DENSA_REDUCE_IMAGE_H_

#include <png.h>

// Request masks.
constexpr unsigned kDnsaReduceBitDepth = 0x0003;   // 16 to 8 bits, palette depth
constexpr unsigned kDnsaReduceColorType = 0x00FC;  // grey, opaque, to/from palette
constexpr unsigned kDnsaReducePalette = 0x0300;    // unused entries

// (Result only) the image could not be rewritten for lack of memory: it is
// left half-reduced and must not be written.
constexpr unsigned kDnsaReduceFailed = 0x80000000;

// Applies the requested reductions where nothing is lost; returns those done
// (0 for none), or kDnsaReduceFailed. The rows are rewritten in place.
unsigned dnsa_reduce_image(png_structp png, png_infop info, unsigned reductions);

#endif  // DENSA_REDUCE_IMAGE_H_

// Row filters of our own for the final recompression (-zx): the unfiltered
// scanlines of an image (every interlace pass in turn), a filter chosen for
// each row by one of several rules, and the filtered stream those choices give.
#ifndef DENSA_ROW_FILTERS_H_
#define DENSA_ROW_FILTERS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// One scanline of the stream: where its filter byte is, its data bytes, and
// whether it is the first of its pass (no row above).
struct dnsa_scanline {
  size_t offset;
  size_t bytes;
  bool first;
};

// The scanlines of a stream, and the bytes per complete pixel (at least 1)
// the filters look back by.
struct dnsa_row_layout {
  std::vector<dnsa_scanline> rows;
  size_t total;  // bytes of the whole stream, filter bytes included
  int pixel_bytes;
};

// The layout of an image's scanlines. BITS_PER_PIXEL is bit depth times channels.
dnsa_row_layout dnsa_layout_rows(uint32_t width, uint32_t height, int bits_per_pixel,
                                 bool interlaced);

// How a filter is chosen for each row.
enum dnsa_filter_rule {
  kDnsaFilterFixed,    // one filter for every row
  kDnsaFilterMinSum,   // the smallest sum of the bytes' distances from 0
  kDnsaFilterEntropy,  // the fewest bits by the bytes' own frequencies
  kDnsaFilterTrial,    // the fewest bytes deflating the row after those before
};

// One filter per scanline of RAW (an unfiltered stream of LAYOUT; its
// filter bytes are ignored) by RULE; FIXED is the filter of kDnsaFilterFixed.
std::vector<uint8_t> dnsa_choose_filters(const unsigned char* raw, const dnsa_row_layout& layout,
                                         dnsa_filter_rule rule, int fixed);

// Writes into OUT (LAYOUT.total bytes) the stream of RAW filtered by FILTERS.
void dnsa_apply_filters(const unsigned char* raw, const dnsa_row_layout& layout,
                        const std::vector<uint8_t>& filters, unsigned char* out);

#endif  // DENSA_ROW_FILTERS_H_

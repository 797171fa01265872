/*
 * Formats the statistics of a finished encode as aligned text on stderr, leaving standard output
 * untouched. The two PrintExtraInfo functions follow picture->stats without a null check, so the
 * caller must attach the statistics and run the encode first; PrintMapInfo reads the
 * per-macroblock array in picture->extra_info instead. The lossy report is a table with one column
 * per segment: small helpers print the cells and the row total after the caller has printed the
 * label. Both reports share the lossless section, which describes the whole image in one and the
 * alpha plane in the other.
 */
#include "examples/vorenc_stats.h"

#include <cstdio>

#include "examples/vorenc_options.h"

// Prints four segment counts, then their sum and its share of total_size. A non-null totals
// gathers the row into running column sums, so that a later call can print those sums as a row of
// their own; that call passes null because nothing is left to accumulate.
static void PrintByteCount(const int bytes[4], int total_size, int* const totals) {
  int s;
  int total = 0;
  for (s = 0; s < 4; ++s) {
    std::fprintf(stderr, "| %7d ", bytes[s]);
    total += bytes[s];
    if (totals != nullptr) totals[s] += bytes[s];
  }
  // Multiplying by 100.f first makes the division floating point: 250 of 1000 bytes prints 25.0%,
  // where integer division would give 0.
  std::fprintf(stderr, "| %7d  (%.1f%%)\n", total,
               100.f * total / total_size);
}

static void PrintPercents(const int counts[4]) {
  int total = 0;
  for (int s = 0; s < 4; ++s) total += counts[s];
  for (int s = 0; s < 4; ++s) {
    // Adding .5 before the cast rounds to the nearest whole percent. Each cell is rounded alone,
    // so a row need not add up to 100: counts 1, 1, 1, 0 print 33, 33, 33, 0. A zero total prints
    // zeros instead of dividing by zero.
    const int percent =
        (total > 0) ? static_cast<int>(100. * counts[s] / total + .5) : 0;
    std::fprintf(stderr, "|      %2d%%", percent);
  }
  std::fprintf(stderr, "| %7d\n", total);
}

static void PrintValues(const int values[4]) {
  for (int s = 0; s < 4; ++s) std::fprintf(stderr, "| %7d ", values[s]);
  std::fprintf(stderr, "|\n");
}

static void PrintFullLosslessInfo(const WebPAuxStats* const stats,
                                  const char* const description) {
  std::fprintf(stderr, "Lossless-%s compressed size: %d bytes\n", description,
               stats->lossless_size);
  std::fprintf(stderr, "  * Header size: %d bytes, image data size: %d\n",
               stats->lossless_hdr_size, stats->lossless_data_size);
  // The features are a bit mask, so several names can share the line: 5 prints PREDICTION and
  // SUBTRACT-GREEN. With no bit set the whole line is left out.
  if (stats->lossless_features) {
    std::fprintf(stderr, "  * Lossless features used:");
    if (stats->lossless_features & 1) std::fprintf(stderr, " PREDICTION");
    if (stats->lossless_features & 2) {
      std::fprintf(stderr, " CROSS-COLOR-TRANSFORM");
    }
    if (stats->lossless_features & 4) std::fprintf(stderr, " SUBTRACT-GREEN");
    if (stats->lossless_features & 8) std::fprintf(stderr, " PALETTE");
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr,
               "  * Precision Bits: histogram=%d transform=%d cache=%d\n",
               stats->histogram_bits, stats->transform_bits,
               stats->cache_bits);
  if (stats->palette_size > 0) {
    std::fprintf(stderr, "  * Palette size:   %d\n", stats->palette_size);
  }
}

// The 8.f keeps the whole chain in float, so neither division truncates and width * height is
// never formed as an int. For example, 1000 bytes at 100 x 80 give 8000 / 100 / 80 = 1.00 bpp.
static float BitsPerPixel(int size, const WebPPicture* const picture) {
  return 8.f * size / picture->width / picture->height;
}

void PrintExtraInfoLossless(const WebPPicture* const picture, int short_output,
                            const char* const file_name) {
  const WebPAuxStats* const stats = picture->stats;
  // Short output is a single line for either kind of encode: the coded size and PSNR[3], the value
  // the long lossy report labels "All".
  if (short_output) {
    std::fprintf(stderr, "%7d %2.2f\n", stats->coded_size, stats->PSNR[3]);
    return;
  }
  std::fprintf(stderr, "File:      %s\n", file_name);
  std::fprintf(stderr, "Dimension: %d x %d\n", picture->width,
               picture->height);
  std::fprintf(stderr, "Output:    %d bytes (%.2f bpp)\n", stats->coded_size,
               BitsPerPixel(stats->coded_size, picture));
  PrintFullLosslessInfo(stats, "ARGB");
}

void PrintExtraInfoLossy(const WebPPicture* const picture, int short_output,
                         int full_details, const char* const file_name) {
  const WebPAuxStats* const stats = picture->stats;
  if (short_output) {
    std::fprintf(stderr, "%7d %2.2f\n", stats->coded_size, stats->PSNR[3]);
    return;
  }
  const int num_i4 = stats->block_count[0];
  const int num_i16 = stats->block_count[1];
  const int num_skip = stats->block_count[2];
  // Skipped blocks are not part of the total, yet they are shown as a percentage of it. With 30
  // intra4, 70 intra16 and 20 skipped the lines read 30%, 70% and 20%, so the three may exceed
  // 100%.
  const int total = num_i4 + num_i16;
  const int size = stats->coded_size;
  std::fprintf(stderr, "File:      %s\n", file_name);
  std::fprintf(stderr, "Dimension: %d x %d%s\n", picture->width,
               picture->height,
               stats->alpha_data_size ? " (with alpha)" : "");
  std::fprintf(stderr,
               "Output:    %d bytes Y-U-V-All-PSNR %2.2f %2.2f %2.2f   %2.2f dB\n"
               "           (%.2f bpp)\n",
               size, stats->PSNR[0], stats->PSNR[1], stats->PSNR[2],
               stats->PSNR[3], BitsPerPixel(size, picture));
  // Without any counted block the percentages would divide by zero, so the section is dropped.
  if (total > 0) {
    std::fprintf(stderr,
                 "block count:  intra4:     %6d  (%.2f%%)\n"
                 "              intra16:    %6d  (%.2f%%)\n"
                 "              skipped:    %6d  (%.2f%%)\n",
                 num_i4, 100.f * num_i4 / total, num_i16,
                 100.f * num_i16 / total, num_skip, 100.f * num_skip / total);
  }
  std::fprintf(stderr,
               "bytes used:  header:         %6d  (%.1f%%)\n"
               "             mode-partition: %6d  (%.1f%%)\n",
               stats->header_bytes[0], 100.f * stats->header_bytes[0] / size,
               stats->header_bytes[1], 100.f * stats->header_bytes[1] / size);
  // Alpha has its own PSNR in entry 4; the "All" figure above is entry 3.
  if (stats->alpha_data_size > 0) {
    std::fprintf(stderr, "             transparency:   %6d (%.1f dB)\n",
                 stats->alpha_data_size, stats->PSNR[4]);
  }
  std::fprintf(stderr,
               " Residuals bytes  "
               "|segment 1|segment 2|segment 3|segment 4|  total\n");
  // Column sums, filled by the three PrintByteCount calls below and printed at the end. They must
  // start at zero because the helper only adds to them.
  int totals[4] = {0, 0, 0, 0};
  if (full_details) {
    std::fprintf(stderr, "  intra4-coeffs:  ");
    PrintByteCount(stats->residual_bytes[0], size, totals);
    std::fprintf(stderr, " intra16-coeffs:  ");
    PrintByteCount(stats->residual_bytes[1], size, totals);
    std::fprintf(stderr, "  chroma coeffs:  ");
    PrintByteCount(stats->residual_bytes[2], size, totals);
  }
  // These three rows do not depend on full_details. The first shows each segment's share of the
  // macroblocks and ends with their number; the other two have no meaningful sum, so PrintValues
  // leaves the last column blank.
  std::fprintf(stderr, "    macroblocks:  ");
  PrintPercents(stats->segment_size);
  std::fprintf(stderr, "      quantizer:  ");
  PrintValues(stats->segment_quant);
  std::fprintf(stderr, "   filter level:  ");
  PrintValues(stats->segment_level);
  if (full_details) {
    std::fprintf(stderr, "------------------+---------");
    std::fprintf(stderr, "+---------+---------+---------+-----------------\n");
    std::fprintf(stderr, " segments total:  ");
    PrintByteCount(totals, size, nullptr);
  }
  // A lossy file can carry losslessly compressed alpha; a positive lossless_size is what brings in
  // this section.
  if (stats->lossless_size > 0) PrintFullLosslessInfo(stats, "alpha");
}

void PrintMapInfo(const WebPPicture* const picture) {
  if (picture->extra_info == nullptr) return;
  // Rounds up so that a partly covered macroblock at the right or bottom edge is counted: width 17
  // gives (17 + 15) / 16 = 2. The map is read row by row with mb_w entries each, so these sizes
  // must match the ones it was filled with.
  const int mb_w = (picture->width + 15) / 16;
  const int mb_h = (picture->height + 15) / 16;
  const int type = picture->extra_info_type;
  for (int y = 0; y < mb_h; ++y) {
    for (int x = 0; x < mb_w; ++x) {
      const int c = picture->extra_info[x + y * mb_w];
      if (type == 1) {  // block kind: 0 intra4, 1 intra16
        // The mask keeps the index inside the two-character string whatever the entry holds; the
        // segment case does the same with four characters.
        std::fprintf(stderr, "%c", "+."[c & 1]);
      } else if (type == 2) {  // segment
        std::fprintf(stderr, "%c", ".-*X"[c & 3]);
      } else if (type == 3) {  // segment quantiser
        std::fprintf(stderr, "%.2d ", c);
      } else if (type == 6 || type == 7) {  // bit cost, susceptibility
        std::fprintf(stderr, "%3d ", c);
      } else {
        std::fprintf(stderr, "0x%.2x ", c);
      }
    }
    std::fprintf(stderr, "\n");
  }
}

void PrintMetadataInfo(int metadata_written, int iccp_size, int exif_size,
                       int xmp_size) {
  if (metadata_written == 0) return;
  std::fprintf(stderr, "Metadata:\n");
  // The mask alone decides which lines appear; the size of a kind whose bit is clear is ignored.
  if (metadata_written & METADATA_ICC) {
    std::fprintf(stderr, "  * ICC profile:  %6d bytes\n", iccp_size);
  }
  if (metadata_written & METADATA_EXIF) {
    std::fprintf(stderr, "  * EXIF data:    %6d bytes\n", exif_size);
  }
  if (metadata_written & METADATA_XMP) {
    std::fprintf(stderr, "  * XMP data:     %6d bytes\n", xmp_size);
  }
}

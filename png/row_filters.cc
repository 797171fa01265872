/*
 * Turns an unfiltered PNG scanline stream into a filtered one in three steps that share one
 * layout. dnsa_layout_rows works out where the rows lie, dnsa_choose_filters picks a filter number
 * per row, and dnsa_apply_filters writes the stream those numbers describe. The last two run the
 * same FilterRow, which predicts from unfiltered bytes, so the choice for one row does not change
 * what another row filters to. Only the trial rule carries state between rows: the filtered bytes
 * it has already chosen.
 */
#include "png/row_filters.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Adam7: first column, first row, column step, row step of each pass.
constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Rounds up, so a partly covered step still gives a sample: size 5, start 4, step 8 gives (5 - 4 +
// 7) / 8 = 1. The guard keeps the unsigned subtraction from wrapping when the image ends before
// the pass starts.
uint32_t PassExtent(uint32_t size, int start, int step) {
  return size > static_cast<uint32_t>(start) ? (size - start + step - 1) / step : 0;
}

// Ties go to a, then b, then c, and a decoder has to break them the same way. With a = 12, b = 6,
// c = 10, p is 8 and the distances are 4, 2 and 2, so b wins.
unsigned char Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
  return static_cast<unsigned char>(pb <= pc ? b : c);
}

// Filters the BYTES of ROW (PRIOR the unfiltered row above, nullptr for none)
// with FILTER into OUT.
void FilterRow(int filter, const unsigned char* row, const unsigned char* prior, size_t bytes,
               int bpp, unsigned char* out) {
  for (size_t i = 0; i < bytes; ++i) {
    const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
    const int b = prior != nullptr ? prior[i] : 0;
    const int c = prior != nullptr && i >= static_cast<size_t>(bpp) ? prior[i - bpp] : 0;
    int predicted = 0;
    switch (filter) {
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) >> 1; break;
      case 4: predicted = Paeth(a, b, c); break;
      default: break;
    }
    // The cast wraps modulo 256, which a decoder undoes by adding: 3 - 5 is stored as 254.
    out[i] = static_cast<unsigned char>(row[i] - predicted);
  }
}

// Reads a byte as a signed difference, so 254 counts as 2 and 128 as 128.
uint64_t SumOfDistances(const unsigned char* data, size_t bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum += data[i] < 128 ? data[i] : 256 - data[i];
  return sum;
}

// Gives the bits for the whole row, not per byte: four bytes made of two values twice each cost 4.
// Absent values are skipped because log2(0) would turn the sum into NaN.
double Entropy(const unsigned char* data, size_t bytes) {
  size_t counts[256] = {};
  for (size_t i = 0; i < bytes; ++i) ++counts[data[i]];
  double bits = 0;
  for (size_t count : counts) {
    if (count != 0) {
      bits -= static_cast<double>(count) * std::log2(static_cast<double>(count) / bytes);
    }
  }
  return bits;
}

// The trial rule deflates each candidate row after up to a window's worth of
// the rows chosen before it: the row's cost in context.
constexpr size_t kTrialContext = 32768;
constexpr int kTrialLevel = 9;

}  // namespace

dnsa_row_layout dnsa_layout_rows(uint32_t width, uint32_t height, int bits_per_pixel,
                                 bool interlaced) {
  dnsa_row_layout layout;
  layout.total = 0;
  // Depths under 8 bits divide to 0; the filters then look back one whole byte.
  layout.pixel_bytes = std::max(1, bits_per_pixel / 8);
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const uint32_t w = interlaced ? PassExtent(width, kPasses[pass][0], kPasses[pass][2]) : width;
    const uint32_t h = interlaced ? PassExtent(height, kPasses[pass][1], kPasses[pass][3]) : height;
    // An empty pass adds no rows and no filter bytes; a 1x1 interlaced image has a row in the
    // first pass only.
    if (w == 0 || h == 0) continue;
    const size_t bytes = (static_cast<size_t>(w) * bits_per_pixel + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) {
      layout.rows.push_back(dnsa_scanline{layout.total, bytes, y == 0});
      layout.total += bytes + 1;
    }
  }
  return layout;
}

std::vector<uint8_t> dnsa_choose_filters(const unsigned char* raw, const dnsa_row_layout& layout,
                                         dnsa_filter_rule rule, int fixed) {
  std::vector<uint8_t> filters(layout.rows.size(), static_cast<uint8_t>(fixed));
  if (rule == kDnsaFilterFixed) return filters;
  size_t widest = 0;
  for (const dnsa_scanline& row : layout.rows) widest = std::max(widest, row.bytes);
  std::vector<unsigned char> candidates(5 * (widest + 1));
  // The trial rule: the chosen filtered rows so far, the last ones in front.
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      nullptr, libdeflate_free_compressor);
  std::vector<unsigned char> context, trial, compressed;
  if (rule == kDnsaFilterTrial) {
    compressor.reset(libdeflate_alloc_compressor(kTrialLevel));
    if (compressor == nullptr) throw std::bad_alloc();
    // Trimming leaves at most kTrialContext bytes, so context plus one more row fits the reserved
    // space. The output buffer is sized by the bound for that longest input, so the compressor
    // does not return 0 for lack of room, which would win as the lowest cost.
    context.reserve(kTrialContext + widest + 1);
    trial.reserve(kTrialContext + widest + 1);
    compressed.resize(
        libdeflate_deflate_compress_bound(compressor.get(), kTrialContext + widest + 1));
  }
  for (size_t r = 0; r < layout.rows.size(); ++r) {
    const dnsa_scanline& row = layout.rows[r];
    const unsigned char* data = raw + row.offset + 1;
    // The row above is the previous entry, since a pass's rows are adjacent; the first flag stops
    // a row from predicting across passes.
    const unsigned char* prior = row.first ? nullptr : raw + layout.rows[r - 1].offset + 1;
    double best_cost = 0;
    int best = 0;
    for (int filter = 0; filter < 5; ++filter) {
      unsigned char* out = &candidates[filter * (widest + 1)];
      out[0] = static_cast<unsigned char>(filter);
      FilterRow(filter, data, prior, row.bytes, layout.pixel_bytes, out + 1);
      double cost = 0;
      if (rule == kDnsaFilterMinSum) {
        cost = static_cast<double>(SumOfDistances(out + 1, row.bytes));
      } else if (rule == kDnsaFilterEntropy) {
        cost = Entropy(out + 1, row.bytes);
      } else {
        // The five candidates follow the same context, so comparing total sizes compares what the
        // row itself adds.
        trial.assign(context.begin(), context.end());
        trial.insert(trial.end(), out, out + row.bytes + 1);
        cost = static_cast<double>(libdeflate_deflate_compress(
            compressor.get(), trial.data(), trial.size(), compressed.data(), compressed.size()));
      }
      // Filter 0 sets the starting cost, and the strict comparison leaves ties with the lower
      // filter number.
      if (filter == 0 || cost < best_cost) {
        best_cost = cost;
        best = filter;
      }
    }
    filters[r] = static_cast<uint8_t>(best);
    if (rule == kDnsaFilterTrial) {
      const unsigned char* chosen = &candidates[best * (widest + 1)];
      context.insert(context.end(), chosen, chosen + row.bytes + 1);
      if (context.size() > kTrialContext) {
        // Drops the oldest bytes: 32768 kept plus a new 101-byte row loses its first 101.
        context.erase(context.begin(), context.end() - kTrialContext);
      }
    }
  }
  return filters;
}

// FILTERS needs an entry for each row of LAYOUT. OUT must not overlap RAW, because the next row
// still predicts from the unfiltered bytes of this one.
void dnsa_apply_filters(const unsigned char* raw, const dnsa_row_layout& layout,
                        const std::vector<uint8_t>& filters, unsigned char* out) {
  for (size_t r = 0; r < layout.rows.size(); ++r) {
    const dnsa_scanline& row = layout.rows[r];
    const unsigned char* prior = row.first ? nullptr : raw + layout.rows[r - 1].offset + 1;
    out[row.offset] = filters[r];
    FilterRow(filters[r], raw + row.offset + 1, prior, row.bytes, layout.pixel_bytes,
              out + row.offset + 1);
  }
}

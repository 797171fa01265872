// The alpha-plane prediction filters: each unfilter undoes its filter, and
// the SIMD members match the portable ones.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/kernel_variants.h"
#include "src/dsp/filters.h"

namespace {

// Filters random planes of varying size, requires the SIMD filters to match variant 0, then has
// each unfilter variant restore the plane from that reference.
const vortest::IdentityCoverage kCoverage{"WebPFilters", "WebPUnfilters"};

TEST(AlphaFilters, UnfilterUndoesFilterAndSimdMatches) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 50; ++iter) {
    const int w = 1 + rng() % 70, h = 1 + rng() % 9;
    const std::vector<uint8_t> plane = vortest::RandomBytes(rng, w * h);
    for (int f = 1; f < WEBP_FILTER_LAST; ++f) {
      const auto filters = vortest::Variants(VP8FiltersInit, WebPFilters[f]);
      const auto unfilters = vortest::Variants(VP8FiltersInit, WebPUnfilters[f]);
      std::vector<uint8_t> ref(w * h);
      filters[0].fn(plane.data(), w, h, w, ref.data());
      for (size_t k = 1; k < filters.size(); ++k) {
        std::vector<uint8_t> got(w * h);
        filters[k].fn(plane.data(), w, h, w, got.data());
        ASSERT_EQ(got, ref);
      }
      for (const auto& un : unfilters) {
        std::vector<uint8_t> out(w * h);
        for (int y = 0; y < h; ++y) {
          // Each row is undone from the row above in `out`, already restored, so rows must go from
          // top to bottom; the first has no row above and passes null. Filter 0 is left out of the
          // loop because it means no filtering.
          un.fn(y ? &out[(y - 1) * w] : nullptr, &ref[y * w], &out[y * w], w);
        }
        ASSERT_EQ(out, plane) << un.name << " filter " << f;
      }
    }
  }
}

}  // namespace

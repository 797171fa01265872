/*
 * Compares the members of the four rescaler row kernels with one another. Exports start from a
 * hand-filled WebPRescaler with random work rows, so they reach states without importing anything
 * first; imports go through WebPRescalerInit and run a single row. In both, the first member's
 * result becomes the reference and later members must match it exactly.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "src/dsp/rescaler.h"
#include "tests/common/kernel_variants.h"

namespace {

const vortest::IdentityCoverage kCoverage{"WebPRescalerImportRowExpand",
    "WebPRescalerImportRowShrink", "WebPRescalerExportRowExpand",
    "WebPRescalerExportRowShrink"};

// The vectors own the rows. The pointers in wrk stay null until a copy of the case is about to
// run.
struct ExportCase {
  std::vector<rescaler_t> irow, frow;
  WebPRescaler wrk;
};

// An export with random work rows and a random vertical position.
ExportCase MakeCase(std::mt19937& rng, bool expand, int width, int channels) {
  ExportCase c;
  const size_t n = static_cast<size_t>(width) * channels;
  c.irow = vortest::RandomWords(rng, n);
  c.frow = vortest::RandomWords(rng, n);
  WebPRescaler& w = c.wrk;
  w = WebPRescaler{};
  w.y_expand = expand;
  w.num_channels = channels;
  w.dst_width = width;
  // y_accum lies in -(sub - 1)..0, the range an export expects: with sub 5 it is one of 0, -1, -2,
  // -3, -4.
  const int sub = 1 + static_cast<int>(rng() % 300);
  w.y_sub = sub;
  // One draw selects at most one extreme: 0 a row exactly on a boundary, 1 the largest fy_scale, 2
  // the largest fxy_scale, 3 none forced.
  const int pick = rng() % 4;
  w.y_accum = pick == 0 ? 0 : -static_cast<int>(rng() % sub);
  w.fy_scale = pick == 1 ? 0xffffffffu : WEBP_RESCALER_FRAC(1, sub);
  w.fxy_scale = pick == 2 ? 0xffffffffu : static_cast<uint32_t>(rng());
  return c;
}

template <typename Fn>
void CompareExports(Fn& entry, bool expand) {
  const auto variants = vortest::Variants(WebPRescalerDspInit, entry);
  std::mt19937 rng(7);
  for (int iter = 0; iter < 300; ++iter) {
    const int width = 1 + static_cast<int>(rng() % 40);
    const int channels = (rng() % 2) ? 4 : 1;
    const ExportCase base = MakeCase(rng, expand, width, channels);
    std::vector<uint8_t> ref_dst;
    std::vector<rescaler_t> ref_irow;
    for (const auto& v : variants) {
      // Each member gets a fresh copy because an export may change irow. The pointers are set
      // after copying so that they refer to this copy's vectors.
      ExportCase c = base;
      std::vector<uint8_t> dst(width * channels, 0x5a);
      c.wrk.dst = dst.data();
      c.wrk.irow = c.irow.data();
      c.wrk.frow = c.frow.data();
      v.fn(&c.wrk);
      // Width and channels are at least 1, so an empty ref_dst can only mean the first member.
      if (ref_dst.empty()) {
        ref_dst = dst;
        ref_irow = c.irow;
      } else {
        ASSERT_EQ(dst, ref_dst) << v.name << " iteration " << iter;
        // irow carries what is left over into the next output row, so it has to match as well as
        // the pixels.
        ASSERT_EQ(c.irow, ref_irow) << v.name << " iteration " << iter;
      }
    }
  }
}

TEST(RescalerDspTest, ExportExpandIdentical) {
  CompareExports(WebPRescalerExportRowExpand, true);
}

TEST(RescalerDspTest, ExportShrinkIdentical) {
  CompareExports(WebPRescalerExportRowShrink, false);
}

// Imports of random rows through rescalers of random sizes (both directions).
template <typename Fn>
void CompareImports(Fn& entry, bool expand) {
  const auto variants = vortest::Variants(WebPRescalerDspInit, entry);
  std::mt19937 rng(8);
  for (int iter = 0; iter < 400; ++iter) {
    const int channels = (iter % 4 == 0) ? 1 : 4;
    int sw = 1 + static_cast<int>(rng() % 90), dw = 1 + static_cast<int>(rng() % 90);
    if (iter % 7 == 0) dw = expand ? 40000 : 1;  // very large ratios
    // Forces the wanted direction: for expanding, 30 -> 12 becomes 12 -> 30, and the next line
    // turns 20 -> 20 into 20 -> 21. Equal widths count as shrinking.
    if ((sw < dw) != expand) std::swap(sw, dw);
    if (sw == dw && expand) ++dw;
    const auto src = vortest::RandomBytes(rng, static_cast<size_t>(sw) * channels);
    std::vector<rescaler_t> ref;
    for (const auto& v : variants) {
      std::vector<rescaler_t> work(2 * static_cast<size_t>(dw) * channels);
      std::vector<uint8_t> dst(static_cast<size_t>(dw) * channels);
      WebPRescaler r;
      // A stride of 0 does no harm here, as no row is exported.
      ASSERT_TRUE(WebPRescalerInit(&r, sw, 3, dst.data(), dw, 3, 0, channels,
                                   work.data()));
      ASSERT_EQ(r.x_expand, expand);
      v.fn(&r, src.data());
      // Read through r.frow, since the rescaler decides which half of work holds the imported row.
      std::vector<rescaler_t> frow(r.frow, r.frow + static_cast<size_t>(dw) * channels);
      if (ref.empty()) {
        ref = frow;
      } else {
        ASSERT_EQ(frow, ref) << v.name << " " << sw << " -> " << dw << " x"
                             << channels;
      }
    }
  }
}

TEST(RescalerDspTest, ImportExpandIdentical) {
  CompareImports(WebPRescalerImportRowExpand, true);
}

TEST(RescalerDspTest, ImportShrinkIdentical) {
  CompareImports(WebPRescalerImportRowShrink, false);
}

}  // namespace

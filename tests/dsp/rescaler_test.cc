// The rescaler against a plain reading of its fixed-point formulas, with
// 64-bit arithmetic throughout and no kernel tables.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "src/dsp/cpu.h"
#include "src/dsp/rescaler.h"

namespace {

// Multiplies by a 32-bit fraction and rounds to nearest: Mult(3, 1 << 31) is 1.5 rounded to 2. The
// product must fit in 64 bits.
uint64_t Mult(uint64_t x, uint64_t f) { return (x * f + (1ull << 31)) >> 32; }
// a / b with 32 fraction bits, rounded down; b must not be 0. Frac(1, 1) is 2^32, which fits here
// but not in a 32-bit field.
uint64_t Frac(uint64_t a, uint64_t b) { return (a << 32) / b; }
uint8_t Clip(uint64_t v) { return v > 255 ? 255 : static_cast<uint8_t>(v); }

std::vector<uint8_t> ReferenceRescale(const std::vector<uint8_t>& src, int sw,
                                      int sh, int dw, int dh, int ch) {
  const bool xe = sw < dw, ye = sh < dh;
  // Enlarging counts the gaps between samples (size - 1), so the first and last outputs land on
  // the first and last inputs. Shrinking counts whole samples.
  const int64_t x_add = xe ? dw - 1 : sw, x_sub = xe ? sw - 1 : dw;
  const int64_t y_add = ye ? sh - 1 : sh, y_sub = ye ? dh - 1 : dh;
  // When enlarging, the first import brings this to 0 and the first output row is due at once.
  // When shrinking, it takes about sh / dh imports to get there.
  int64_t y_accum = ye ? y_sub : y_add;
  const uint64_t fx = xe ? 0 : Frac(1, x_sub);
  const uint64_t fy = ye ? Frac(1, x_add) : Frac(1, y_sub);
  uint64_t fxy = 0;
  if (!ye) {
    const uint64_t r = uint64_t{static_cast<uint64_t>(dh)} << 32;
    // Undoes the x_add factor left in the rows and averages over the rows summed. A ratio of 1 or
    // more needs x_add to be 1 and sh to equal dh; it is marked by 0, and the export then copies
    // the row unscaled.
    fxy = r / (x_add * y_add);
    if (fxy > UINT32_MAX) fxy = 0;
  }
  const size_t n = static_cast<size_t>(dw) * ch;
  // frow is the row just imported. irow is the row before it when enlarging vertically, and the
  // running sum of rows when shrinking.
  std::vector<uint64_t> irow(n, 0), frow(n, 0);
  std::vector<uint8_t> out;
  int dst_y = 0;

  auto import_row = [&](const uint8_t* row) {
    for (int c = 0; c < ch; ++c) {
      // Signed, because left - right below may be negative.
      auto s = [&](int x) -> int64_t { return row[x * ch + c]; };
      if (xe) {
        int x = 0;
        // With one source sample x_sub is 0, so accum never drops below zero and that sample is
        // repeated.
        int64_t left = s(0), right = sw > 1 ? s(1) : left, accum = x_add;
        for (int o = 0; o < dw; ++o) {
          // Linear blend scaled by x_add. Samples 10, 30 widened to three (x_add 2, x_sub 1) give
          // 20, 40, 60, which the export divides by 2 to 10, 20, 30.
          frow[o * ch + c] = right * x_add + (left - right) * accum;
          accum -= x_sub;
          // The second condition matters at the last output, where accum goes negative again and
          // s() would read past the row.
          if (accum < 0 && o + 1 < dw) {
            left = right;
            right = s(++x + 1);
            accum += x_add;
          }
        }
      } else {
        int x = 0;
        uint64_t sum = 0;
        int64_t accum = 0;
        for (int o = 0; o < dw; ++o) {
          uint64_t base = 0;
          accum += x_add;
          while (accum > 0) {
            // Takes samples until this output is covered; -accum is then the share of the last
            // one, out of x_sub, that belongs to the next output. For 10, 20, 30 shrunk to two
            // (x_add 3, x_sub 2), the first output is 30 * 2 - 20 = 40 and 10 is carried; the
            // second is 40 * 2 = 80. Dividing by 3 gives the averages.
            accum -= x_sub;
            base = s(x++);
            sum += base;
          }
          const uint64_t frac = base * static_cast<uint64_t>(-accum);
          frow[o * ch + c] = sum * x_sub - frac;
          sum = Mult(frac, fx);
        }
      }
    }
  };
  auto export_row = [&]() {
    for (size_t i = 0; i < n; ++i) {
      uint64_t v;
      if (ye) {
        if (y_accum == 0) {
          v = Mult(frow[i], fy);
        } else {
          // B is the weight of the previous row. With sh 2 and dh 3, the middle output has y_accum
          // -1 and y_sub 2, so each row counts half.
          const uint64_t B = Frac(-y_accum, y_sub), A = (1ull << 32) - B;
          const uint64_t J = (A * frow[i] + B * irow[i] + (1ull << 31)) >> 32;
          v = Mult(J, fy);
        }
      } else if (fxy != 0) {
        const uint64_t yscale = fy * static_cast<uint64_t>(-y_accum);
        if (yscale != 0) {
          // The part of the newest row that reaches beyond this output; it is taken out of the sum
          // and becomes the start of the next one. Rows 10, 20, 30 shrunk to two give (30 - 10) *
          // 2 / 3 = 13, then (10 + 30) * 2 / 3 rounded to 27.
          const uint64_t frac = Mult(frow[i], yscale);
          // This branch truncates while the boundary case below rounds. The results are compared
          // byte for byte, so the two must not be unified.
          v = ((irow[i] - frac) * fxy) >> 32;
          irow[i] = frac;
        } else {
          v = Mult(irow[i], fxy);
          irow[i] = 0;
        }
      } else {
        v = irow[i];
        irow[i] = 0;
      }
      out.push_back(Clip(v));
    }
    y_accum += y_add;
    ++dst_y;
  };
  // The test on dst_y also ends the case sh = 1 enlarged, where y_add is 0 and y_accum stays at 0.
  auto pending = [&]() { return dst_y < dh && y_accum <= 0; };

  for (int y = 0; y < sh; ++y) {
    while (pending()) export_row();
    // Must come before the import, which overwrites frow; the former row is needed in irow for the
    // blend.
    if (ye) std::swap(irow, frow);
    import_row(&src[static_cast<size_t>(y) * sw * ch]);
    if (!ye) {
      for (size_t i = 0; i < n; ++i) irow[i] += frow[i];
    }
    y_accum -= y_sub;
  }
  while (pending()) export_row();
  return out;
}

// Rescales through the library, feeding rows in uneven batches.
std::vector<uint8_t> LibraryRescale(const std::vector<uint8_t>& src, int sw,
                                    int sh, int dw, int dh, int ch,
                                    std::mt19937& rng) {
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * ch, 0xaa);
  std::vector<rescaler_t> work(2 * static_cast<size_t>(dw) * ch);
  WebPRescaler r;
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(WebPRescalerInit(&r, sw, sh, out.data(), dw, dh, dw * ch, ch,
                               work.data()));
  int y = 0, exported = 0;
  while (y < sh) {
    const int batch = 1 + static_cast<int>(rng() % 3);
    const int want = WebPRescaleNeededLines(&r, std::min(batch, sh - y));
    // Asks for at least one line so that the loop moves on even when want is 0; y < sh ensures
    // that a line is left.
    y += WebPRescalerImport(&r, std::max(want, 1), &src[static_cast<size_t>(y) * sw * ch],
                            sw * ch);
    exported += WebPRescalerExport(&r);
  }
  EXPECT_EQ(exported, dh);
  EXPECT_TRUE(WebPRescalerOutputDone(&r));
  return out;
}

// Runs each test with and without CPU detection. VP8GetCPUInfo is global, so it is saved and put
// back.
class RescalerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = VP8GetCPUInfo;
    if (!GetParam()) VP8GetCPUInfo = nullptr;
  }
  void TearDown() override {
    VP8GetCPUInfo = saved_;
    // Must follow the restored pointer: the kernels are chosen again, so later tests do not
    // inherit this test's choice.
    WebPRescalerDspInit();
  }
  VP8CPUInfo saved_;
};

TEST_P(RescalerTest, MatchesReferenceOnRandomSizes) {
  std::mt19937 rng(1234);
  struct Size {
    int sw, sh, dw, dh;
  };
  // Fixed sizes cover single samples, equal sizes, and mixed directions such as 100x3 -> 33x7,
  // narrower but taller.
  std::vector<Size> sizes = {{1, 1, 1, 1},   {1, 7, 1, 7},   {1, 5, 9, 3},
                             {9, 3, 1, 5},   {16, 16, 16, 16}, {5, 1, 17, 1},
                             {7, 9, 2, 2},   {2, 2, 31, 29}, {100, 3, 33, 7}};
  for (int i = 0; i < 60; ++i) {
    sizes.push_back({1 + static_cast<int>(rng() % 70), 1 + static_cast<int>(rng() % 70),
                     1 + static_cast<int>(rng() % 70), 1 + static_cast<int>(rng() % 70)});
  }
  for (const Size& s : sizes) {
    for (int ch : {1, 4}) {
      std::vector<uint8_t> src(static_cast<size_t>(s.sw) * s.sh * ch);
      for (auto& b : src) {
        const int p = rng() % 8;
        b = p == 0 ? 0 : p == 1 ? 255 : static_cast<uint8_t>(rng());
      }
      const auto ref = ReferenceRescale(src, s.sw, s.sh, s.dw, s.dh, ch);
      const auto got = LibraryRescale(src, s.sw, s.sh, s.dw, s.dh, ch, rng);
      ASSERT_EQ(got, ref) << s.sw << "x" << s.sh << " -> " << s.dw << "x"
                          << s.dh << " channels " << ch;
    }
  }
}

// Planes 1 or 2 samples wide (or high), enlarged and shrunk both ways: an
// enlarging factor of 1 / 1 does not fit the 32-bit field and once zeroed
// every row enlarged vertically.
TEST_P(RescalerTest, NarrowAndFlatPlanesMatchReference) {
  std::mt19937 rng(16);
  for (int sw : {1, 2, 5}) {
    for (int dw : {1, 2, 5}) {
      for (int sh : {1, 2, 40}) {
        for (int dh : {1, 2, 80}) {
          for (int ch : {1, 4}) {
            std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * ch);
            // Samples are 1..255, so a row wrongly set to zero stands out.
            for (auto& b : src) b = static_cast<uint8_t>(1 + rng() % 255);
            const auto ref = ReferenceRescale(src, sw, sh, dw, dh, ch);
            ASSERT_EQ(LibraryRescale(src, sw, sh, dw, dh, ch, rng), ref)
                << sw << "x" << sh << " -> " << dw << "x" << dh << " channels " << ch;
          }
        }
      }
    }
  }
  // A column of one grey stretched to twice its height stays that grey.
  const std::vector<uint8_t> column(40, 77);
  EXPECT_EQ(LibraryRescale(column, 1, 40, 1, 80, 1, rng), std::vector<uint8_t>(80, 77));
}

TEST_P(RescalerTest, EqualSizesReproduceInput) {
  std::mt19937 rng(99);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{
           {1, 1}, {1, 13}, {13, 1}, {2, 2}, {37, 23}}) {
    // Without a size change the scaling must cancel exactly: at width 37 a sample of 200 is held
    // as 7400, and multiplying by the rounded-down 1/37 still rounds to 200.
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * 4);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    if (w == 1) {
      WebPRescaler r;
      std::vector<rescaler_t> work(8);
      std::vector<uint8_t> out(h * 4);
      ASSERT_TRUE(WebPRescalerInit(&r, 1, h, out.data(), 1, h, 4, 4, work.data()));
      EXPECT_EQ(r.fxy_scale, 0u) << h;  // the ratio does not fit 32 bits
    }
    EXPECT_EQ(LibraryRescale(src, w, h, w, h, 4, rng), src) << w << "x" << h;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RescalerTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Simd" : "Portable";
                         });

TEST(RescalerInitTest, RefusesBadArguments) {
  WebPRescaler r;
  rescaler_t work[8];
  uint8_t out[8];
  // In turn: zero source width, negative output height, zero channels, no work memory.
  EXPECT_FALSE(WebPRescalerInit(&r, 0, 1, out, 1, 1, 1, 1, work));
  EXPECT_FALSE(WebPRescalerInit(&r, 1, 1, out, 1, -1, 1, 1, work));
  EXPECT_FALSE(WebPRescalerInit(&r, 1, 1, out, 1, 1, 1, 0, work));
  EXPECT_FALSE(WebPRescalerInit(&r, 1, 1, out, 1, 1, 1, 1, nullptr));
}

}  // namespace

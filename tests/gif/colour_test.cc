// Nearest-colour tree, dither tables, palette choice, stream mapping and
// resize targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "gif/kd3.h"
#include "gif/quantize.h"
#include "gif/resize.h"
#include "gif/tessel.h"
#include "stream_builder.h"

using giftest::AddFrame;
using giftest::MakeColormap;
using giftest::MakeStream;

namespace {

// Zeroing leaves every field not set here at 0 or null, so a test has to set only what it depends
// on.
Gt_OutputData Settings(int colors = 0) {
  Gt_OutputData od;
  memset(&od, 0, sizeof(od));
  od.colormap_size = colors;
  od.dither_name = "none";
  return od;
}

TEST(Kd3Tree, FindsTheNearestColourLikeABruteForceSearch) {
  std::mt19937 rng(7);
  // Few distinct channel values make long runs of equal values at splits.
  for (int levels : {2, 3, 17, 256})
    for (int n : {1, 2, 5, 64, 256}) {
      kd3_tree kd3;
      kd3_init(&kd3, nullptr);
      // The divisor spreads the first channel over 0 to 255, so three levels give 0, 127 and 255,
      // while the second channel steps by 3.
      for (int i = 0; i < n; ++i)
        kd3_add8g(&kd3, (int)(rng() % levels) * 255 / std::max(1, levels - 1), (int)(rng() % levels) * 3 % 256,
                  (int)(rng() % 256));
      kd3_build(&kd3);
      EXPECT_LT(kd3.maxdepth, KD3_MAX_DEPTH);
      for (int disabled : {-1, 0, n / 2}) {
        // disabled changes after the build, so the search itself must skip that index. With a
        // single colour it stays -1, as disabling index 0 would leave nothing to find.
        kd3.disabled = n > 1 ? disabled : -1;
        for (int q = 0; q < 200; ++q) {
          kcolor k = kcolor{{(int16_t)(rng() % 32768), (int16_t)(rng() % 32768), (int16_t)(rng() % 32768)}};
          uint32_t best = 0xFFFFFFFFu;
          for (int i = 0; i < n; ++i)
            if (i != kd3.disabled) best = std::min(best, kc_distance(k, kd3.ks[i]));
          uint32_t d;
          int i = kd3_closest_transformed(&kd3, k, &d);
          ASSERT_GE(i, 0);
          EXPECT_NE(i, kd3.disabled);
          // Distances are compared, not indexes, because duplicates and ties can give another
          // index at the same distance.
          EXPECT_EQ(d, best) << levels << " " << n;
        }
      }
      kd3_cleanup(&kd3);
    }
}

TEST(Kd3Tree, AllEqualOnOneAxisStillSplits) {
  kd3_tree kd3;
  kd3_init(&kd3, nullptr);
  // The first channel is the same for all 100 colours, so a split on it would separate nothing.
  // The other two differ from colour to colour, so an exact query must return its own index.
  for (int i = 0; i < 100; ++i) kd3_add8g(&kd3, 7, i, 255 - i);
  kd3_build(&kd3);
  EXPECT_LT(kd3.maxdepth, KD3_MAX_DEPTH);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(kd3_closest8g(&kd3, 7, i, 255 - i), i);
  kd3_cleanup(&kd3);
}

TEST(DitherNames, ValidAndInvalidNames) {
  // mixed is compared with dither_data[3], and 0 skips that check. Some rows sit on either side of
  // a limit: sqhalf,255 is accepted and sqhalf,256 is not, likewise trihalf,147 and trihalf,148.
  const struct {
    const char* name;
    int type;  // -1 invalid
    int mixed;
  } cases[] = {
      {"none", dither_none, 0},           {"posterize", dither_none, 0},
      {"default", dither_default, 0},     {"fs", dither_floyd_steinberg, 0},
      {"o3", dither_ordered, 9},          {"o,4", dither_ordered, 16},
      {"o8x8", dither_ordered, 16},       {"o", dither_ordered, 16},
      {"diagonal", dither_ordered, 2},    {"o4,0,3", dither_ordered_new, 3},
      {"halftone", dither_ordered_new, 2}, {"sqhalf,255,16", dither_ordered_new, 16},
      {"trihalf,147", dither_ordered_new, 2}, {"trihalf,148", -1, 0},
      {"sqhalf,256", -1, 0},              {"half,0", -1, 0},
      {"half,6,17", -1, 0},               {"o4,1,1", -1, 0},
      {"o,7", -1, 0},                     {"o4,", -1, 0},
      {"bogus", -1, 0},                   {"", -1, 0},
  };
  for (const auto& c : cases) {
    Gt_OutputData od = Settings();
    int r = set_dither_type(&od, c.name);
    if (c.type < 0) {
      EXPECT_EQ(r, -1) << c.name;
      continue;
    }
    ASSERT_EQ(r, 0) << c.name;
    EXPECT_EQ(od.dither_type, c.type) << c.name;
    if (c.mixed) {
      ASSERT_NE(od.dither_data, nullptr);
      EXPECT_EQ(od.dither_data[3], c.mixed) << c.name;
    }
  }
}

// Every level of the matrix appears equally often.
void ExpectEvenLevels(const uint8_t* m, int w, int h, int levels) {
  // A matrix starts with four bytes, of which width, height and level count are checked here; its
  // cells follow from index 4. When the levels divide the cells evenly, the counts below add up to
  // the whole matrix and leave no cell for a higher value: 64 by 64 with 16 levels is 256 cells a
  // level.
  ASSERT_EQ(m[0], w);
  ASSERT_EQ(m[1], h);
  ASSERT_EQ(m[2], levels);
  std::vector<int> count(256);
  for (int i = 0; i < w * h; ++i) ++count[m[4 + i]];
  for (int l = 0; l < levels; ++l) EXPECT_EQ(count[l], w * h / levels) << "level " << l;
}

TEST(DitherMatrices, LevelsAndRowsAsSpecified) {
  ExpectEvenLevels(dither_matrix_o3x3, 3, 3, 9);
  ExpectEvenLevels(dither_matrix_o4x4, 4, 4, 16);
  ExpectEvenLevels(dither_matrix_o8x8(), 8, 8, 64);
  ExpectEvenLevels(dither_matrix_diagonal45_8(), 8, 8, 64);
  ExpectEvenLevels(dither_matrix_ro64x64(), 64, 64, 16);
  // Row 1 of an 8-wide matrix starts at 4 + 8 = 12, and row 1 of a 4-wide one at 4 + 4 = 8.
  const uint8_t diag0[8] = {16, 32, 48, 56, 40, 24, 8, 0}, diag1[8] = {36, 52, 60, 44, 28, 12, 4, 20};
  EXPECT_EQ(0, memcmp(dither_matrix_diagonal45_8() + 4, diag0, 8));
  EXPECT_EQ(0, memcmp(dither_matrix_diagonal45_8() + 12, diag1, 8));
  const uint8_t o4row1[4] = {12, 4, 14, 6};
  EXPECT_EQ(0, memcmp(dither_matrix_o4x4 + 8, o4row1, 4));
  // Bayer: neighbours in a row differ by half the levels.
  EXPECT_EQ(dither_matrix_o8x8()[4 + 1] - dither_matrix_o8x8()[4], 32);
  // Halftones: every cell pixel has its own level below 256 pixels, levels
  // spread over 0..254 above.
  uint8_t* tri = make_halftone_matrix(true, 6, 2);
  ExpectEvenLevels(tri, 6, 10, 60);
  Gif_Free(tri);
  // 21 by 21 makes 441 cells, more than a byte can number, so the level count stops at 255 and the
  // highest cell value is 254. The centre is row 10, column 10.
  uint8_t* sq = make_halftone_matrix(false, 21, 2);
  ASSERT_EQ(sq[2], 255);
  EXPECT_EQ(*std::max_element(sq + 4, sq + 4 + 441), 254);
  // The centre of a square cell fills first, the corners last.
  EXPECT_EQ(sq[4 + 10 * 21 + 10], 0);
  EXPECT_GE(sq[4], 250);
  Gif_Free(sq);
  EXPECT_EQ(make_halftone_matrix(true, 148, 2), nullptr);
  EXPECT_EQ(make_halftone_matrix(false, 0, 2), nullptr);
  const int16_t* noise = fs_noise_table();
  for (int i = 0; i < 512; ++i) {
    EXPECT_GE(noise[i], -1023);
    EXPECT_LE(noise[i], 1022);
  }
}

std::vector<int> Pixels(Gif_Image* gfi) {
  std::vector<int> p;
  for (int y = 0; y < gfi->height; ++y)
    for (int x = 0; x < gfi->width; ++x) p.push_back(gfi->img[y][x]);
  return p;
}

TEST(ColormapStream, FullPaletteGivesWayForTransparency) {
  // 256 colours all used, plus transparent pixels: the least-used colour is
  // dropped from this frame and its slot becomes transparent.
  std::vector<giftest::Rgb> colours;
  for (int i = 0; i < 256; ++i) colours.push_back({i, 255 - i, (i * 7) % 256});
  Gif_Colormap* local = MakeColormap(colours);
  local->col[255] = Gif_Color{0, 1, 2, 3, 0};  // source transparent colour
  std::vector<int> px;
  // Indexes 0 to 254 each appear twice in a row, 510 pixels in all. Places 2 and 3 hold colour 1,
  // so overwriting place 2 leaves it a single use. The two transparent pixels then fill the
  // 512-wide frame.
  for (int i = 0; i < 255; ++i) px.push_back(i), px.push_back(i);
  px[2] = 0;  // colour 1 used once only
  px.push_back(255);
  px.push_back(255);
  Gif_Stream* gfs = MakeStream(512, 1, nullptr);
  AddFrame(gfs, 0, 0, 512, 1, px, 255, local);
  Gif_Colormap* palette = MakeColormap(colours);
  Gt_OutputData od = Settings();
  // The stream is remapped in place and given a global table; palette stays the test's to delete.
  colormap_stream(gfs, palette, &od);
  Gif_Image* gfi = gfs->images[0];
  ASSERT_GE(gfi->transparent, 0);
  std::vector<int> out = Pixels(gfi);
  EXPECT_EQ(out[510], gfi->transparent);
  EXPECT_EQ(out[511], gfi->transparent);
  // A pixel whose colour gave up its slot must move to another visible colour, or it would turn
  // into a hole.
  for (int i = 0; i < 510; ++i) EXPECT_NE(out[i], gfi->transparent) << i;
  EXPECT_EQ(gfi->local, nullptr);
  EXPECT_LE(gfs->global->ncol, 256);
  Gif_DeleteColormap(palette);
  Gif_DeleteStream(gfs);
}

TEST(ColormapStream, SortsByUseAndKeepsEveryUsedSlot) {
  // A 2-pixel frame's transparent slot must survive the cut of unused
  // colours (its share of uses rounds to 0).
  Gif_Colormap* global = MakeColormap({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}});
  Gif_Stream* gfs = MakeStream(4, 2, global);
  // Red has six pixels here and one in the next frame, white two, so red sorts to 0 and white to
  // 1. That leaves the third entry for the transparent slot.
  AddFrame(gfs, 0, 0, 4, 2, {2, 2, 2, 1, 1, 2, 2, 2});
  AddFrame(gfs, 0, 0, 2, 1, {0, 2}, 0);
  Gif_Colormap* palette = MakeColormap({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}});
  Gt_OutputData od = Settings();
  colormap_stream(gfs, palette, &od);
  Gif_Colormap* g = gfs->global;
  ASSERT_EQ(g->ncol, 3);  // blue unused: cut
  EXPECT_EQ(g->col[0].gfc_red, 255);  // red most used
  EXPECT_EQ(g->col[0].gfc_green, 0);
  EXPECT_EQ(g->col[1].gfc_green, 255);  // then white
  Gif_Image* second = gfs->images[1];
  ASSERT_GE(second->transparent, 0);
  EXPECT_LT(second->transparent, g->ncol);
  EXPECT_EQ(Pixels(second)[0], second->transparent);
  // The red pixel was index 2 and must follow its colour to 0.
  EXPECT_EQ(Pixels(second)[1], 0);
  Gif_DeleteColormap(palette);
  Gif_DeleteStream(gfs);
}

TEST(PaletteChoice, EveryMethodGivesAtMostTheSizeAndReservesTransparency) {
  std::vector<giftest::Rgb> colours;
  for (int i = 0; i < 200; ++i) colours.push_back({(i * 37) % 256, (i * 91) % 256, i});
  std::vector<int> px;
  // 7 and 200 have no common factor, so the 600 pixels use each of the 200 colours exactly three
  // times.
  for (int i = 0; i < 200 * 3; ++i) px.push_back((i * 7) % 200);
  for (int method = 0; method < 3; ++method)
    for (bool transparency : {false, true}) {
      Gif_Stream* gfs = MakeStream(600, 1, MakeColormap(colours));
      --gfs->global->refcount;
      AddFrame(gfs, 0, 0, 600, 1, px);
      kchist kch;
      uint64_t nt;
      // Stream and histogram are built anew for each method, so none works on what an earlier one
      // left.
      kchist_make(&kch, gfs, &nt);
      Gt_OutputData od = Settings(16);
      od.colormap_needs_transparency = transparency;
      Gif_Colormap* cm = method == 0   ? colormap_flat_diversity(&kch, &od)
                         : method == 1 ? colormap_blend_diversity(&kch, &od)
                                       : colormap_median_cut(&kch, &od);
      // Transparency takes one of the 16 entries, leaving 15. The set below then shows that none
      // is spent on a duplicate colour.
      EXPECT_EQ(cm->ncol, transparency ? 15 : 16) << method;
      std::set<std::tuple<int, int, int>> distinct;
      for (int i = 0; i < cm->ncol; ++i) distinct.insert({cm->col[i].gfc_red, cm->col[i].gfc_green, cm->col[i].gfc_blue});
      EXPECT_EQ((int)distinct.size(), cm->ncol) << method;
      Gif_DeleteColormap(cm);
      kchist_cleanup(&kch);
      Gif_DeleteStream(gfs);
    }
}

TEST(ResizeDimensions, TargetsFlagsAndRounding) {
  // A target of 0 follows the other side: 200x50 to height 100 gives 400x100. With flags 3, a
  // 20x100 target scales 200x50 by the smaller ratio, 0.1, to 20x5; with flags 9, 100x100 scales
  // it by the larger, 2, to 400x100. Flags 3 leave 50x50 alone rather than enlarge it, and flags 5
  // leave 200x50 alone rather than shrink it. Targets of 0.2 leave the size unchanged, and 15.5
  // rounds to 16.
  const struct {
    int w, h;
    double nw, nh;
    int flags, ew, eh;
  } cases[] = {
      {200, 50, 0, 100, 0, 400, 100},   {200, 50, 0, 0, 0, 200, 50},    {50, 50, 100, 100, 3, 50, 50},
      {50, 50, 100, 100, 1, 100, 100},  {200, 50, 20, 100, 3, 20, 5},   {200, 50, 100, 100, 9, 400, 100},
      {50, 50, 100, 100, 5, 100, 100},  {200, 50, 100, 100, 5, 200, 50}, {3, 3, 0.2, 0.2, 0, 3, 3},
      {10, 10, 15.5, 14.4, 0, 16, 14},  {65535, 1, 65535, 1, 0, 65535, 1},
  };
  for (const auto& c : cases) {
    int w = c.w, h = c.h;
    resize_dimensions(&w, &h, c.nw, c.nh, c.flags);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << " flags " << c.flags;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << " flags " << c.flags;
  }
}

}  // namespace

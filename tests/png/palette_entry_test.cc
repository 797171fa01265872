// The sorted palette of the RGB-to-palette conversion: translucent colours
// first by (alpha, red, green, blue), then opaque ones by colour.
#include <gtest/gtest.h>

#include "png/reduce_internal.h"

namespace {

TEST(DensaPaletteEntry, KeepsBothRegionsSortedAndRefusesA257thColour) {
  png_color palette[256] = {};
  png_byte alpha[256] = {};
  int num_palette = 0, num_trans = 0, index = -1;
  // A result of 1 means inserted and 0 already present; index is the colour's position after the
  // call. Inserting (1,1,1) with alpha 0 at position 0 pushes (9,9,9) to 1, where the last step
  // finds it. The opaque red 50 ends at 4, behind three translucent entries and red 10.
  struct Insert {
    int r, g, b, a, result, index;
  } steps[] = {
      {50, 0, 0, 255, 1, 0}, {10, 0, 0, 255, 1, 0}, {10, 0, 0, 255, 0, 0},
      {9, 9, 9, 0, 1, 0},    {1, 1, 1, 128, 1, 1},  {1, 1, 1, 0, 1, 0},
      {50, 0, 0, 255, 0, 4}, {9, 9, 9, 0, 0, 1},
  };
  for (const Insert& s : steps) {
    EXPECT_EQ(dnsa_insert_palette_entry(palette, &num_palette, alpha, &num_trans, 256, s.r, s.g,
                                        s.b, s.a, &index),
              s.result)
        << s.r << "," << s.a;
    EXPECT_EQ(index, s.index) << s.r << "," << s.a;
  }
  ASSERT_EQ(num_palette, 5);
  ASSERT_EQ(num_trans, 3);
  const int expected_red[5] = {1, 9, 1, 10, 50};
  const int expected_alpha[3] = {0, 0, 128};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(palette[i].red, expected_red[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(alpha[i], expected_alpha[i]) << i;

  // Red 200 is new to the table, so each call adds an entry: 251 of them take it from 5 to 256.
  for (int v = 0; num_palette < 256; ++v) {
    ASSERT_GE(dnsa_insert_palette_entry(palette, &num_palette, alpha, &num_trans, 256, 200,
                                        v / 256, v % 256, 255, &index),
              0);
  }
  EXPECT_EQ(dnsa_insert_palette_entry(palette, &num_palette, alpha, &num_trans, 256, 7, 7, 7, 255,
                                      &index),
            -1);
  // A refusal also overwrites both counts with -1, so they cannot be used as sizes afterwards.
  EXPECT_EQ(num_palette, -1);
  EXPECT_EQ(num_trans, -1);
}

}  // namespace

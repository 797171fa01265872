// Exact reductions on crafted PNGs: the header and chunks densa writes, and
// decoded pixels identical to the input's (colour and alpha).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

using densatest::PngImage;
using densatest::PngSpec;
using densatest::TempDir;

struct Result {
  int status;
  PngImage in, out;
};

// Runs one spec through densa and checks that the decoded pixels survive, so the tests using it
// need to look only at the header and chunks. A nonzero status is not reported here; it is left in
// the result. The checks are EXPECT because ASSERT needs a function returning void.
Result Reduce(const PngSpec& spec, dnsa_options options = densatest::DefaultOptions()) {
  TempDir dir;
  const std::string in = dir / "in.png", out = dir / "out.png";
  densatest::WritePng(in, spec);
  Result r;
  r.in = densatest::ReadPng(in);
  EXPECT_TRUE(r.in.ok);
  r.status = densatest::RunDensa(options, in, out);
  r.out = densatest::ReadPng(out);
  if (r.status == 0) {
    EXPECT_TRUE(r.out.ok) << densatest::g_messages;
    EXPECT_EQ(r.in.rgba, r.out.rgba) << "decoded pixels differ\n" << densatest::g_messages;
  }
  return r;
}

// Rows of WIDTH pixels with CHANNELS samples of BYTES each, from a generator.
template <typename F>
PngSpec Image(uint32_t width, uint32_t height, int color_type, int bit_depth, F sample) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.color_type = color_type;
  spec.bit_depth = bit_depth;
  // Colour type 6 is RGB with alpha and 4 is grey with alpha; the rest get one channel.
  const int channels = color_type == PNG_COLOR_TYPE_RGB ? 3 : color_type == 6 ? 4
                       : color_type == 4 ? 2 : 1;
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const unsigned v = sample(x, y, c);
        // PNG stores 16-bit samples high byte first, so 0x1234 becomes 0x12, 0x34. Depths below 8
        // would need packing, which this generator does not do.
        if (bit_depth == 16) row.push_back(static_cast<uint8_t>(v >> 8));
        row.push_back(static_cast<uint8_t>(v));
      }
    }
    spec.rows.push_back(row);
  }
  return spec;
}

TEST(DensaReductions, SixteenBitGreyLookingRgbBecomesEightBitGrey) {
  // Multiplying by 257 repeats a byte, as in 0x35 * 257 = 0x3535, so dropping to 8 bits loses
  // nothing. The 256 pixels cover 256 grey levels, which need all 8 bits.
  auto grey = [](uint32_t x, uint32_t y, int) { return ((x + 16 * y) & 0xFF) * 257; };
  Result r = Reduce(Image(16, 16, PNG_COLOR_TYPE_RGB, 16, grey));
  EXPECT_EQ(r.out.bit_depth, 8);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_NE(densatest::g_messages.find("Reducing image to 8 bits/pixel, grayscale"),
            std::string::npos);

  // One sample with unequal bytes keeps 16 bits, but the colour still goes.
  PngSpec spec = Image(16, 16, PNG_COLOR_TYPE_RGB, 16, grey);
  // Flips the low bit in the three samples of pixel 5 in row 3, at 6 bytes per pixel. 0x3535
  // becomes 0x3534 in red, green and blue alike, so the pixel stays grey but no longer fits 8
  // bits.
  for (int c = 0; c < 3; ++c) spec.rows[3][6 * 5 + 2 * c + 1] ^= 1;
  r = Reduce(spec);
  EXPECT_EQ(r.out.bit_depth, 16);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_GRAY);
}

TEST(DensaReductions, OpaqueAlphaIsDropped) {
  // Red and green alone make 32 * 32 = 1024 different colours, too many for a palette, so only the
  // alpha channel can go.
  auto colors = [](uint32_t x, uint32_t y, int c) {
    return c == 3 ? 255u : c == 0 ? x * 8 : c == 1 ? y * 8 : (x * y) & 0xFF;
  };
  Result r = Reduce(Image(32, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8, colors));
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_RGB);
  PngSpec spec = Image(32, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8, colors);
  // The alpha byte of pixel 7 in row 5. One value other than 255 is enough to keep the channel.
  spec.rows[5][4 * 7 + 3] = 254;
  r = Reduce(spec);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
}

TEST(DensaReductions, FewColoursBecomeAPalette) {
  auto three = [](uint32_t x, uint32_t, int c) {
    static const unsigned kColors[3][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
    return kColors[x % 3][c];
  };
  Result r = Reduce(Image(100, 100, PNG_COLOR_TYPE_RGB, 8, three));
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_PALETTE);
  // Three entries need 2 bits, which leaves room for one more.
  EXPECT_EQ(r.out.bit_depth, 2);
  EXPECT_EQ(r.out.num_palette, 3);

  // A background colour of its own takes a fourth entry.
  PngSpec spec = Image(100, 100, PNG_COLOR_TYPE_RGB, 8, three);
  spec.has_bkgd = true;
  spec.bkgd.red = 1, spec.bkgd.green = 2, spec.bkgd.blue = 3;
  r = Reduce(spec);
  EXPECT_EQ(r.out.bit_depth, 2);
  ASSERT_EQ(r.out.num_palette, 4);
  ASSERT_TRUE(r.out.has_bkgd);
  // bKGD in a palette image is an index. Looking the colour up through it avoids assuming where
  // the new entry was placed.
  const png_color& b = r.out.palette[r.out.bkgd.index];
  EXPECT_EQ(b.red, 1);
  EXPECT_EQ(b.green, 2);
  EXPECT_EQ(b.blue, 3);

  // The tRNS colour becomes the alpha of its new entry; the suggested
  // palette and its histogram go.
  spec = Image(100, 100, PNG_COLOR_TYPE_RGB, 8, three);
  spec.has_trans_color = true;
  // This is the second colour of the image, so the palette stays at 3 entries. A num_trans of 1
  // also shows that the entry comes first, since tRNS lists alphas from index 0 up to the last one
  // that is not opaque.
  spec.trans_color.red = 10, spec.trans_color.green = 200, spec.trans_color.blue = 10;
  spec.palette = {{1, 1, 1}, {2, 2, 2}};
  spec.hist = {5, 6};
  r = Reduce(spec);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(r.out.num_palette, 3);
  EXPECT_EQ(r.out.num_trans, 1);
  EXPECT_FALSE(r.out.has_hist);

  // A single pixel: the palette would cost more than it saves.
  r = Reduce(Image(1, 1, PNG_COLOR_TYPE_RGB, 8, three));
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_RGB);
}

// Three of the four colours are not opaque. With them in front tRNS needs 3 alphas; with the
// opaque one ahead of any of them it would need 4. The colour 9,9,9 appears both opaque and fully
// transparent and must keep two entries, because the pixel comparison covers the colour under zero
// alpha too.
TEST(DensaReductions, TranslucentColoursGoFirstInTheNewPalette) {
  auto pixels = [](uint32_t x, uint32_t, int c) {
    static const unsigned kColors[4][4] = {
        {9, 9, 9, 255}, {1, 2, 3, 0}, {50, 60, 70, 128}, {9, 9, 9, 0}};
    return kColors[x % 4][c];
  };
  Result r = Reduce(Image(64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8, pixels));
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(r.out.num_palette, 4);
  EXPECT_EQ(r.out.num_trans, 3);
  EXPECT_FALSE(r.out.has_hist);
}

TEST(DensaReductions, SparsePaletteIsTrimmedAndRepacked) {
  PngSpec spec;
  spec.width = spec.height = 40;
  spec.color_type = PNG_COLOR_TYPE_PALETTE;
  for (int i = 0; i < 256; ++i) {
    spec.palette.push_back(png_color{static_cast<png_byte>(i), static_cast<png_byte>(255 - i),
                                     static_cast<png_byte>(i / 2)});
  }
  spec.hist.assign(256, 7);
  for (uint32_t y = 0; y < 40; ++y) {
    std::vector<uint8_t> row;
    // Only indices 0 to 9 occur, so 246 of the 256 entries can go. Ten entries are too many for 3
    // bits, and PNG's next depth is 4. The histogram stays here because the image had a palette of
    // its own from the start.
    for (uint32_t x = 0; x < 40; ++x) row.push_back(static_cast<uint8_t>((x + y) % 10));
    spec.rows.push_back(row);
  }
  Result r = Reduce(spec);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(r.out.bit_depth, 4);
  EXPECT_EQ(r.out.num_palette, 10);
  EXPECT_TRUE(r.out.has_hist);
  EXPECT_NE(densatest::g_messages.find("Reducing image to 4 bits/pixel, 10 colors in palette"),
            std::string::npos);
}

// A palette running from white down to black, so index i shows grey 255 - i and a change to
// greyscale must remap the samples, not just relabel them. The pixels use all 256 indices. Of the
// 41 alphas only the last can differ from 255, which makes index 40, grey 215, the one level that
// may be transparent.
PngSpec GreyPalette(png_byte transparent_alpha) {
  PngSpec spec;
  spec.width = spec.height = 32;
  spec.color_type = PNG_COLOR_TYPE_PALETTE;
  for (int i = 0; i < 256; ++i) {
    const png_byte v = static_cast<png_byte>(255 - i);
    spec.palette.push_back(png_color{v, v, v});
  }
  spec.trans_alpha.assign(41, 255);
  spec.trans_alpha[40] = transparent_alpha;
  for (uint32_t y = 0; y < 32; ++y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < 32; ++x) row.push_back(static_cast<uint8_t>((x * 8 + y) & 0xFF));
    spec.rows.push_back(row);
  }
  return spec;
}

TEST(DensaReductions, GreyPaletteWithOneTransparentLevelBecomesGreyscale) {
  Result r = Reduce(GreyPalette(0));
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(r.out.bit_depth, 8);
  ASSERT_TRUE(r.out.has_trans_color);
  EXPECT_EQ(r.out.trans_color.gray, 255 - 40);
  EXPECT_EQ(r.out.num_palette, 0);

  r = Reduce(GreyPalette(128));  // half transparent: no grey tRNS can say that
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_PALETTE);
}

TEST(DensaReductions, GreyRgbWithAColouredTrnsLosesIt) {
  PngSpec spec = Image(16, 16, PNG_COLOR_TYPE_RGB, 8,
                       [](uint32_t x, uint32_t y, int) { return (x * 16 + y) & 0xFF; });
  spec.has_trans_color = true;
  // No grey pixel can equal 10,10,20, so this tRNS makes nothing transparent and can be dropped
  // without changing the picture.
  spec.trans_color.red = 10, spec.trans_color.green = 10, spec.trans_color.blue = 20;
  Result r = Reduce(spec);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_FALSE(r.out.has_trans_color);

  // Now the pixel at x = 0, y = 10 matches, so losing the tRNS would turn it opaque.
  spec.trans_color.blue = 10;  // a grey one is kept as grey
  r = Reduce(spec);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_GRAY);
  ASSERT_TRUE(r.out.has_trans_color);
  EXPECT_EQ(r.out.trans_color.gray, 10);
}

TEST(DensaReductions, BecomingGreyDropsTheSuggestedPalette) {
  PngSpec spec = Image(16, 16, PNG_COLOR_TYPE_RGB, 8,
                       [](uint32_t x, uint32_t y, int) { return (x * 16 + y) & 0xFF; });
  // In an RGB image PLTE is just a suggestion. A greyscale PNG may not have one, and hIST cannot
  // stand without PLTE.
  spec.palette = {{1, 2, 3}, {4, 5, 6}};
  spec.hist = {3, 4};
  Result r = Reduce(spec);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(r.out.num_palette, 0);
  EXPECT_FALSE(r.out.has_hist);
}

TEST(DensaReductions, GreyBecomingAPaletteCarriesSbit) {
  PngSpec spec = Image(64, 64, PNG_COLOR_TYPE_GRAY, 8,
                       [](uint32_t x, uint32_t, int) { return (x % 4) * 85; });
  spec.has_sbit = true;
  // Grey has a single significant-bits value; a palette image needs one each for red, green and
  // blue, so the 2 is expected three times.
  spec.sbit.gray = 2;
  Result r = Reduce(spec);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_TRUE(r.out.has_sbit);
  EXPECT_EQ(r.out.sbit.red, 2);
  EXPECT_EQ(r.out.sbit.green, 2);
  EXPECT_EQ(r.out.sbit.blue, 2);
}

TEST(DensaReductions, IccProfileKeepsTheColourFamily) {
  // Grey pixels in RGB stay RGB, few grey levels stay grey, a grey palette
  // stays a palette: the profile must keep matching the colour type.
  PngSpec rgb = Image(16, 16, PNG_COLOR_TYPE_RGB, 8,
                      [](uint32_t x, uint32_t y, int) { return (x * 16 + y) & 0xFF; });
  // The three images here repeat ones that change colour type in the tests above, so the profile
  // is what makes the difference.
  rgb.has_iccp = true;
  Result r = Reduce(rgb);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_RGB) << densatest::g_messages;

  PngSpec grey = Image(64, 64, PNG_COLOR_TYPE_GRAY, 8,
                       [](uint32_t x, uint32_t, int) { return (x % 4) * 85; });
  grey.has_iccp = true;
  r = Reduce(grey);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_GRAY);

  PngSpec palette = GreyPalette(0);
  palette.has_iccp = true;
  r = Reduce(palette);
  EXPECT_EQ(r.out.color_type, PNG_COLOR_TYPE_PALETTE);
}

TEST(DensaReductions, TooFewPaletteEntriesNeedFix) {
  PngSpec spec;
  spec.width = spec.height = 8;
  spec.color_type = PNG_COLOR_TYPE_PALETTE;
  spec.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // Rows 3 and 4 use indices 3 and 4, but the palette ends at index 2. Without fix the run must
  // fail; with it the palette grows to the 5 entries the pixels need, and the added ones are
  // black.
  for (uint32_t y = 0; y < 8; ++y) spec.rows.push_back(std::vector<uint8_t>(8, y % 5));
  TempDir dir;
  const std::string in = dir / "in.png", out = dir / "out.png";
  densatest::WritePng(in, spec);
  EXPECT_EQ(densatest::RunDensa(densatest::DefaultOptions(), in, out), -1);
  EXPECT_NE(densatest::g_messages.find("Too few colors in PLTE"), std::string::npos);
  EXPECT_NE(densatest::g_messages.find("Error: Previous error(s) not fixed"), std::string::npos);

  dnsa_options options = densatest::DefaultOptions();
  options.fix = 1;
  ASSERT_EQ(densatest::RunDensa(options, in, out), 0) << densatest::g_messages;
  const PngImage image = densatest::ReadPng(out);
  ASSERT_TRUE(image.ok);
  ASSERT_EQ(image.num_palette, 5);
  EXPECT_EQ(image.palette[4].red + image.palette[4].green + image.palette[4].blue, 0);
}

TEST(DensaReductions, AReductionThatDoesNotPayLeavesTheFileAsItWas) {
  // A 24x24 grey+alpha icon: its 135-entry palette costs more than the
  // halved samples save, so no trial of the palette image beats the input.
  const PngSpec spec = Image(24, 24, PNG_COLOR_TYPE_GRAY_ALPHA, 8, [](uint32_t x, uint32_t y, int c) {
    // There are 15 greys, each seen opaque, which gives 15 entries. The other alphas take 10
    // values: four of them meet all 15 greys and six meet 10, adding 60 + 60 = 120 for a total of
    // 135. PLTE alone then holds 405 bytes, against 576 saved before compression.
    return c == 0 ? (x * 4) % 60 : (x + y) % 3 ? 255u : (y * 4) % 40;
  });
  for (int level : {1, 2, 5}) {
    SCOPED_TRACE(level);
    TempDir dir;
    const std::string in = dir / "in.png";
    densatest::WritePng(in, spec);
    // densa runs without an output name here, so in.png itself may be replaced. This second copy
    // keeps the original pixels to compare with, and RunDensa is not used because it sets an
    // output name.
    densatest::WritePng(dir / "orig.png", spec);
    const std::string before = densatest::ReadFile(in);
    dnsa_options options = densatest::DefaultOptions();
    options.optim_level = level;
    densatest::Start(options);
    EXPECT_EQ(dnsa_optimize(in.c_str()), 0);
    dnsa_finalize();
    EXPECT_NE(densatest::g_messages.find("Reducing image to 8 bits/pixel, 135 colors"),
              std::string::npos) << densatest::g_messages;
    EXPECT_LE(densatest::ReadFile(in).size(), before.size()) << densatest::g_messages;
    EXPECT_EQ(densatest::ReadPng(in).rgba, densatest::ReadPng(dir / "orig.png").rgba);
  }
}

TEST(DensaReductions, OptionsDisableEachFamily) {
  auto grey = [](uint32_t x, uint32_t y, int) { return ((x + 16 * y) & 0xFF) * 257; };
  // The image of the first test, which can lose both its 16 bits and its colour. The first row
  // keeps the depth, the second the colour and the last both, so a setting that blocks too much or
  // too little shows up.
  const PngSpec spec = Image(16, 16, PNG_COLOR_TYPE_RGB, 16, grey);
  struct Case {
    const char* name;
    int nb, nc, np;
    int bit_depth, color_type;
  } cases[] = {
      {"-nb", 1, 0, 0, 16, PNG_COLOR_TYPE_GRAY},
      {"-nc", 0, 1, 0, 8, PNG_COLOR_TYPE_RGB},
      {"-nx", 1, 1, 1, 16, PNG_COLOR_TYPE_RGB},
  };
  for (const Case& c : cases) {
    dnsa_options options = densatest::DefaultOptions();
    options.nb = c.nb, options.nc = c.nc, options.np = c.np;
    Result r = Reduce(spec, options);
    EXPECT_EQ(r.out.bit_depth, c.bit_depth) << c.name;
    EXPECT_EQ(r.out.color_type, c.color_type) << c.name;
  }
}

}  // namespace

// BMP, GIF, PNM and TIFF import: crafted files converted by densa, checked
// by the header libpng reads back and by every decoded pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/png/densa_test_util.h"
#include "tests/png/import_builders.h"
#include "tests/png/png_image_util.h"

namespace {

using namespace densatest;

// What remains of one conversion once its temporary folder is gone. The defaults describe a
// failure, so a field left unset can't look like success.
struct Converted {
  int status = -1;
  PngImage image;
  std::string messages;
  bool input_untouched = false;
};

// Converts BYTES, stored as NAME, to out.png in a folder of its own. Reductions are off by default
// so that the colour type and bit depth chosen by the import can be checked.
Converted Convert(const std::string& bytes, const std::string& name, int fix = 0,
                  int snip = 0, int no_reductions = 1) {
  TempDir dir;
  const std::string in = dir / name, out = dir / "out.png";
  WriteFile(in, bytes);
  dnsa_options options = DefaultOptions();
  options.fix = fix;
  options.snip = snip;
  options.nb = options.nc = options.np = no_reductions;
  Converted c;
  c.status = RunDensa(options, in, out);
  // g_messages is shared by all runs, so it is copied before a second Convert in the same test can
  // change it.
  c.messages = g_messages;
  // Read on failure too: a missing output gives ok == false, which the check below relies on.
  c.image = ReadPng(out);
  c.input_untouched = ReadFile(in) == bytes;
  if (c.status != 0) {
    EXPECT_FALSE(c.image.ok) << "a failed conversion left an output";
  }
  return c;
}

// The RGBA of pixel (X, Y) on the 8-bit scale.
std::vector<int> Pixel(const PngImage& image, uint32_t x, uint32_t y) {
  // Samples are held as 16 bits, four to a pixel, row by row. 65535 / 257 = 255, and an 8-bit 0x80
  // widened to 0x8080 comes back as 0x80.
  std::vector<int> p;
  for (int c = 0; c < 4; ++c) p.push_back(image.rgba[(y * image.width + x) * 4 + c] / 257);
  return p;
}

bool Has(const Converted& c, const std::string& text) {
  return c.messages.find(text) != std::string::npos;
}

// ---- BMP ----

TEST(DensaImportBmp, SixteenBitsWithoutBitFieldsAre555) {
  std::string pixels;
  // 0x7C00 sets bits 10 to 14, which is red 31 of 31 in 5-5-5. Read as 5-6-5 it would be red 15
  // and green 32. The two pixels fill 4 bytes, so the row needs no padding.
  Le16(&pixels, 0x7C00);  // red
  Le16(&pixels, 0x001F);  // blue
  Converted c = Convert(Bmp(BmpInfoHeader(40, 2, 1, 16, 0), "", pixels), "a.bmp");
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_EQ(c.image.color_type, PNG_COLOR_TYPE_RGB);
  ASSERT_TRUE(c.image.has_sbit);
  EXPECT_EQ(c.image.sbit.red, 5);
  EXPECT_EQ(c.image.sbit.green, 5);
  EXPECT_EQ(c.image.sbit.blue, 5);
  EXPECT_EQ(Pixel(c.image, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(c.image, 1, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_TRUE(Has(c, "Importing BMP"));
}

TEST(DensaImportBmp, AlphaMaskDecidesTheColourType) {
  std::string pixels;
  // Stored little-endian as 33 22 11 80, that is blue, green, red and the byte that the alpha mask
  // may select.
  Le32(&pixels, 0x80112233);
  // With a zero mask the same 0x80 byte must be ignored and the pixel becomes opaque.
  for (uint32_t alpha_mask : {0xFF000000u, 0u}) {
    Converted c =
        Convert(Bmp(BmpInfoHeader(124, 1, 1, 32, 0, alpha_mask), "", pixels), "a.bmp");
    ASSERT_EQ(c.status, 0) << c.messages;
    if (alpha_mask != 0) {
      EXPECT_EQ(c.image.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
      EXPECT_EQ(Pixel(c.image, 0, 0), (std::vector<int>{0x11, 0x22, 0x33, 0x80}));
    } else {
      EXPECT_EQ(c.image.color_type, PNG_COLOR_TYPE_RGB);
      EXPECT_EQ(Pixel(c.image, 0, 0), (std::vector<int>{0x11, 0x22, 0x33, 255}));
    }
  }
}

TEST(DensaImportBmp, RowOrderAndGreyWithoutPalette) {
  // Two rows of one 8-bit pixel, no room for a palette: grey levels.
  const std::string pixels = std::string("\x10\0\0\0\x20\0\0\0", 8);
  // Rows are padded to 4 bytes, so 0x10 is the first stored row and 0x20 the second. A negative
  // height means top-down storage, which puts 0x10 on top.
  for (int32_t height : {2, -2}) {
    Converted c = Convert(Bmp(BmpInfoHeader(40, 1, height, 8, 0), "", pixels), "a.bmp");
    ASSERT_EQ(c.status, 0) << c.messages;
    EXPECT_EQ(c.image.color_type, PNG_COLOR_TYPE_GRAY);
    const int top = height > 0 ? 0x20 : 0x10;  // bottom-up files start at the last row
    EXPECT_EQ(Pixel(c.image, 0, 0)[0], top) << height;
  }
}

TEST(DensaImportBmp, PaletteAreaLargerThanTheDepthAllows) {
  // A 1-bit image with four palette entries: the first two are its colours,
  // and the pixels still start at the data offset.
  const std::string palette = std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00"
                                          "\xFF\x00\x00\x00\x11\x11\x11\x00", 16);
  // The top two bits of 0x40 are 0 and 1. Pixels taken from right after the second palette entry
  // would start with 0xFF instead and give index 1 twice.
  const std::string pixels = std::string("\x40\0\0\0", 4);  // 0, 1
  // The palette starts after the header's declared size, so the longer header moves both it and
  // the pixels by 92 bytes.
  for (uint32_t header_size : {40u, 132u}) {
    Converted c =
        Convert(Bmp(BmpInfoHeader(header_size, 2, 1, 1, 0), palette, pixels), "a.bmp");
    ASSERT_EQ(c.status, 0) << c.messages;
    EXPECT_EQ(c.image.num_palette, 2) << header_size;
    EXPECT_EQ(Pixel(c.image, 0, 0), (std::vector<int>{255, 0, 0, 255})) << header_size;
    EXPECT_EQ(Pixel(c.image, 1, 0), (std::vector<int>{0, 255, 0, 255})) << header_size;
  }
}

// Four palette entries of 4 bytes with the grey levels 0, 80, 160 and 240, so a decoded level
// tells which index was stored.
std::string Grey4Palette() {
  std::string p;
  for (int i = 0; i < 4; ++i) p += std::string{static_cast<char>(i * 80), static_cast<char>(i * 80),
                                               static_cast<char>(i * 80), 0};
  return p;
}

TEST(DensaImportBmp, Rle8EndOfBitmapHalfwayIsComplete) {
  // 4x4: the first row is a run of 3, then the bitmap ends.
  const std::string rle = std::string("\x04\x03\x00\x00\x00\x01", 6);
  // The pairs are four pixels of index 3, end of line, end of bitmap. The explicit end marker
  // makes the missing rows legitimate: they keep index 0, with no warning and no need for the fix
  // option.
  Converted c = Convert(Bmp(BmpInfoHeader(40, 4, 4, 8, 1), Grey4Palette(), rle), "a.bmp");
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_FALSE(Has(c, "Warning"));
  // RLE rows are stored bottom-up, so the first decoded row is y = 3.
  EXPECT_EQ(Pixel(c.image, 0, 3)[0], 240);  // bottom row
  EXPECT_EQ(Pixel(c.image, 0, 0)[0], 0);
}

TEST(DensaImportBmp, Rle8StoppingEarlyNeedsFix) {
  // Four pixels of index 2 and an end of line, then the data stops without an end-of-bitmap
  // marker. That missing marker is the difference from the previous test.
  const std::string rle = std::string("\x04\x02\x00\x00", 4);
  const std::string file = Bmp(BmpInfoHeader(40, 4, 4, 8, 1), Grey4Palette(), rle);
  Converted c = Convert(file, "a.bmp");
  EXPECT_EQ(c.status, -1);
  EXPECT_TRUE(Has(c, "Warning: Error reading BMP file"));
  EXPECT_TRUE(Has(c, "Error: Previous error(s) not fixed"));
  EXPECT_TRUE(c.input_untouched);
  c = Convert(file, "a.bmp", /*fix=*/1);
  ASSERT_EQ(c.status, 0) << c.messages;
  // The decoded row survives (index 2 is grey 160), and the rows that were not read are filled
  // with index 0.
  EXPECT_EQ(Pixel(c.image, 3, 3)[0], 160);
  EXPECT_EQ(Pixel(c.image, 0, 2)[0], 0);
}

TEST(DensaImportBmp, RleMovesStayInsideTheImage) {
  // A move far past the last row and a run past the row end: clipped, no
  // write outside the image, decoding ends.
  const std::string rle = std::string("\xFF\x01\x00\x02\x05\xFF\x03\x02", 8);
  // The pairs are a run of 255 pixels in a row of 4, a move by 5 right and 255 up in an image of 2
  // rows, and a run of 3 that would land outside. The last pixel of the bottom row still holds
  // index 1, grey 80.
  Converted c = Convert(Bmp(BmpInfoHeader(40, 4, 2, 8, 1), Grey4Palette(), rle), "a.bmp", 1);
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_EQ(Pixel(c.image, 3, 1)[0], 80);
}

TEST(DensaImportBmpMalformed, HeightsAndSizeBombs) {
  // INT32_MIN has no positive counterpart in 32 bits, so this height can't be negated to get a row
  // count and is refused even with the fix option.
  Converted c =
      Convert(Bmp(BmpInfoHeader(40, 1, INT32_MIN, 8, 0), "", std::string(4, 0)), "a.bmp", 1);
  EXPECT_EQ(c.status, -1);
  EXPECT_TRUE(Has(c, "Error: Invalid image dimensions in BMP file"));
  // A 60-byte file declaring gigabytes is refused even with -fix.
  c = Convert(Bmp(BmpInfoHeader(40, 30000, 30000, 24, 0), "", "\x01\x02\x03\x04\x05\x06"),
              "big.bmp", 1);
  // 30000 rows of 90000 bytes would be 2.7 GB, against 6 bytes of pixel data present.
  EXPECT_EQ(c.status, -1);
  EXPECT_TRUE(Has(c, "Error: Image data declared far beyond the end of the file")) << c.messages;
  EXPECT_TRUE(c.input_untouched);
}

// ---- GIF ----

TEST(DensaImportGif, FirstFrameOnItsScreenWithTransparency) {
  // The 4x3 frame holds index i % 7. Its second pixel has index 1, and the one below it has i = 5,
  // the transparent index. Placed at (10, 20), these are (11, 20) and (11, 21) on the screen.
  std::vector<int> frame(4 * 3);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int>(i % 7);
  Converted c = Convert(Gif(20, 30, 2, GifFrame(10, 20, 4, 3, frame, 5)), "a.gif");
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_EQ(c.image.width, 20u);
  EXPECT_EQ(c.image.height, 30u);
  // PNG lists transparency from entry 0 on, so making index 5 transparent takes six entries.
  EXPECT_EQ(c.image.num_trans, 6);
  EXPECT_EQ(Pixel(c.image, 0, 0), (std::vector<int>{60, 195, 20, 255}));  // background 2
  EXPECT_EQ(Pixel(c.image, 11, 20), (std::vector<int>{30, 225, 10, 255}));
  EXPECT_EQ(Pixel(c.image, 11, 21)[3], 0);  // index 5 is transparent
}

TEST(DensaImportGif, InterlacedRowsLandInPlace) {
  // GIF stores rows 0, 8, ... first, then 4, 12, ..., then every fourth from 2, then the odd ones.
  // The palette has 8 entries, so rows 8 and 9 reuse the values 0 and 1.
  std::vector<int> frame;
  // Stored order of 10 rows: 0, 8, 4, 2, 6, 1, 3, 5, 7, 9; each row's value is its row.
  for (int row : {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}) frame.push_back(row % 8);
  Converted c = Convert(Gif(1, 10, 0, GifFrame(0, 0, 1, 10, frame, -1, true)), "a.gif");
  ASSERT_EQ(c.status, 0) << c.messages;
  // The interlacing of the input carries over to the PNG, although the two formats interlace
  // differently.
  EXPECT_EQ(c.image.interlace, PNG_INTERLACE_ADAM7);
  for (uint32_t y = 0; y < 10; ++y) EXPECT_EQ(Pixel(c.image, 0, y)[0], (y % 8) * 30) << y;
}

TEST(DensaImportGif, SeveralFramesNeedSnipping) {
  // The frames differ in size and indices, so the size and pixels of the output show which one was
  // kept.
  const std::string two = Gif(2, 2, 0, GifFrame(0, 0, 2, 2, {1, 2, 3, 4}) +
                                           GifFrame(0, 0, 1, 1, {5}));
  Converted c = Convert(two, "a.gif");
  EXPECT_EQ(c.status, -1);
  EXPECT_TRUE(Has(c, "Importing GIF (multi-image or animation)"));
  EXPECT_TRUE(Has(c, "Error: Incompatible input format"));
  c = Convert(two, "a.gif", 0, /*snip=*/1);
  ASSERT_EQ(c.status, 0) << c.messages;
  // Index 4 of the first frame gives red 4 * 30 = 120.
  EXPECT_EQ(Pixel(c.image, 1, 1)[0], 120);
}

TEST(DensaImportGifMalformed, CodeAfterClearMustBeALiteral) {
  std::string frame = GifFrame(0, 0, 2, 1, {1, 1});
  // Replace the first literal after the clear code by a table code (10).
  std::string gif = Gif(2, 1, 0, frame);
  // The search finds the frame because no earlier byte of this small file equals a comma. The
  // descriptor takes 10 bytes, and two more lead to the first LZW byte.
  const size_t data = gif.find(',') + 10 + 2;  // min code size, block length
  // Codes start 4 bits wide, low bits first: the low half is the clear code 8 and the high half
  // the first literal, 1. The byte goes from 0x18 to 0xA8, and code 10 is the first table slot,
  // still empty after a clear.
  gif[data] = static_cast<char>((gif[data] & 0x0F) | (10 << 4));
  Converted c = Convert(gif, "a.gif", 1);
  EXPECT_EQ(c.status, -1);
  EXPECT_TRUE(Has(c, "Error: Invalid LZW code after a clear code")) << c.messages;
}

// ---- PNM ----

TEST(DensaImportPnm, MaximumValuesAndSignificantBits) {
  // 31 is 2^5 - 1, so the samples have exactly 5 significant bits and the maximum maps to 255.
  Converted c = Convert("P2 2 1 31\n0 31\n", "a.pgm");
  ASSERT_EQ(c.status, 0) << c.messages;
  ASSERT_TRUE(c.image.has_sbit);
  EXPECT_EQ(c.image.sbit.gray, 5);
  EXPECT_EQ(Pixel(c.image, 1, 0)[0], 255);

  c = Convert("P2 2 1 100\n0 50\n", "a.pgm");  // not 2^n - 1
  // The warning alone makes the conversion fail; the same bytes pass below once the fix option is
  // set.
  EXPECT_TRUE(Has(c, "Warning: Possibly inexact sample conversion from PNM to PNG"));
  EXPECT_EQ(c.status, -1);
  c = Convert("P2 2 1 100\n0 50\n", "a.pgm", 1);
  ASSERT_EQ(c.status, 0);
  // Adding half the maximum before dividing rounds to nearest: 12800 / 100 = 128.
  EXPECT_EQ(Pixel(c.image, 1, 0)[0], 128);  // (50 + 50 * 255) / 100

  // In a PBM 1 is black, so the samples 0 1 0 come out as white, black, white.
  c = Convert("P1\n# comment\n3 1\n0 1 0\n", "a.pbm");
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_EQ(c.image.bit_depth, 8);
  EXPECT_EQ(c.image.color_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_FALSE(c.image.has_sbit);
  EXPECT_EQ(Pixel(c.image, 0, 0)[0], 255);
  EXPECT_EQ(Pixel(c.image, 1, 0)[0], 0);

  // A maximum above 255 needs 16-bit output. The raw samples are compared because Pixel would
  // reduce them to 8 bits; the middle one is 32768000 / 1000 = 32768.
  c = Convert("P3 1 1 1000\n1000 500 0\n", "a.ppm", 1);
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_EQ(c.image.bit_depth, 16);
  EXPECT_EQ(c.image.rgba[0], 65535);
  EXPECT_EQ(c.image.rgba[1], (500 + 500ull * 65535) / 1000);
}

TEST(DensaImportPnm, OtherKindsAreRefused) {
  Converted c = Convert("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", "a.pam");
  EXPECT_EQ(c.status, -1);
  EXPECT_TRUE(Has(c, "Error: Unrecognized image file format"));
  // The count of 14 keeps the zero bytes inside the JPEG header. JPEG is recognised and gets a
  // message of its own instead of the general one.
  c = Convert(std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0", 14), "a.jpg");
  EXPECT_TRUE(Has(c, "Error: JPEG decoding is not supported"));
}

TEST(DensaImportPnmMalformed, TruncatedRasterIsZeroFilledWithFix) {
  // The header takes 11 of the 14 bytes, which leaves 3 samples where 4 are needed.
  const std::string file = std::string("P5 2 2 255\n\x10\x20\x30", 14);
  Converted c = Convert(file, "a.pgm");
  EXPECT_EQ(c.status, -1);
  EXPECT_TRUE(c.input_untouched);
  c = Convert(file, "a.pgm", 1);
  ASSERT_EQ(c.status, 0) << c.messages;
  // The first row was complete and keeps its values. The second had just one of its two bytes, and
  // even that 0x30 is dropped.
  EXPECT_EQ(Pixel(c.image, 1, 0)[0], 0x20);
  EXPECT_EQ(Pixel(c.image, 0, 1)[0], 0);  // the row that could not be read completely
  c = Convert("P5 40000 40000 255\n\x01", "big.pgm", 1);
  EXPECT_TRUE(Has(c, "Error: Image data declared far beyond the end of the file"));
}

// ---- TIFF ----

std::vector<TiffEntry> TiffGrey(uint32_t width, uint32_t height, uint32_t bits,
                                uint32_t photometric, uint32_t samples = 1) {
  // Type 3 is a 16-bit value. The last entry makes the whole image one strip, and Tiff adds the
  // strip offset and sorts by tag. The bits entry must stay at index 2, where a test below
  // replaces it.
  return {{256, 3, 1, width}, {257, 3, 1, height}, {258, 3, 1, bits}, {259, 3, 1, 1},
          {262, 3, 1, photometric}, {277, 3, 1, samples}, {278, 3, 1, height}};
}

TEST(DensaImportTiff, TwelveBitSamplesScaleToSixteen) {
  // Two 12-bit samples packed in 3 bytes: 0xFFF and 0x800.
  Converted c = Convert(Tiff(TiffGrey(2, 1, 12, 1), std::string("\xFF\xF8\x00", 3)), "a.tif");
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_EQ(c.image.bit_depth, 16);
  EXPECT_EQ(c.image.rgba[0], 65535);
  // rgba[4] is the red sample of the second pixel. The rounded scaling gives 134217727 / 4095 =
  // 32776.
  EXPECT_EQ(c.image.rgba[4], (2047 + 0x800ull * 65535) / 4095);
  EXPECT_TRUE(Has(c, "Importing TIFF"));
}

TEST(DensaImportTiff, MinIsWhiteInvertsOnlyTheGreySample) {
  // Grey+alpha at 4 bits (bits given as an array before the sample count):
  // grey 0 (white), alpha 15; grey 15 (black), alpha 0.
  std::vector<TiffEntry> entries = TiffGrey(2, 1, 0, 0, 2);
  // Two 16-bit values fit into the 4-byte field itself. With a count of 2, Tiff writes the field
  // as one 32-bit number, so the second value sits in the upper half.
  entries[2] = {258, 3, 2, 4 | (4u << 16)};
  Converted c = Convert(Tiff(entries, std::string("\x0F\xF0", 2)), "a.tif");
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_EQ(c.image.color_type, PNG_COLOR_TYPE_GRAY_ALPHA);
  // Alpha 15 stays 255 while grey 0 turns white. If alpha were inverted as well, the two pixels
  // would swap their alpha values.
  EXPECT_EQ(Pixel(c.image, 0, 0), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(Pixel(c.image, 1, 0), (std::vector<int>{0, 0, 0, 0}));
}

TEST(DensaImportTiff, SecondDirectoryMakesTwoImages) {
  // The directory takes 102 bytes after the 8-byte header and the single pixel is at 110, so the
  // next-directory offset is 111. The 20 zero bytes there declare no entries, yet they count as a
  // second image.
  const std::string file = Tiff(TiffGrey(1, 1, 8, 1), "\x42", std::string(20, 0));
  Converted c = Convert(file, "a.tif");
  EXPECT_EQ(c.status, -1);
  EXPECT_TRUE(Has(c, "Conversion to PNG requires snipping"));
  c = Convert(file, "a.tif", 0, 1);
  ASSERT_EQ(c.status, 0) << c.messages;
  EXPECT_EQ(Pixel(c.image, 0, 0)[0], 0x42);
}

TEST(DensaImportTiffMalformed, BadDirectories) {
  // In order: a compression value that isn't supported, no photometric entry, three bit depths for
  // the default single sample, a width stored as floating point, and 3.6 GB declared with a single
  // byte of pixels.
  struct Case {
    std::vector<TiffEntry> entries;
    const char* message;
  } cases[] = {
      {{{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {262, 3, 1, 1}, {278, 3, 1, 1},
        {259, 3, 1, 5}},
       "Unsupported compression method in TIFF file"},
      {{{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {278, 3, 1, 1}},
       "Unsupported photometric interpretation in TIFF file"},
      {{{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 3, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {278, 3, 1, 1}},
       "Invalid TIFF file"},
      {{{256, 11, 1, 1}, {257, 3, 1, 1}}, "Value out of the supported range in TIFF file"},
      {{{256, 4, 1, 60000}, {257, 4, 1, 60000}, {258, 3, 1, 8}, {259, 3, 1, 1},
        {262, 3, 1, 1}, {278, 3, 1, 60000}},
       "Image data declared far beyond the end of the file"},
  };
  for (const Case& k : cases) {
    // Runs with the fix option on, so these errors must be fatal and not ones the option can get
    // past.
    Converted c = Convert(Tiff(k.entries, "\x01"), "a.tif", 1);
    EXPECT_EQ(c.status, -1) << k.message;
    EXPECT_TRUE(Has(c, std::string("Error: ") + k.message)) << c.messages;
  }
}

}  // namespace

/*
 * Compares the text that the statistics printers send to stderr with exact expected strings, and
 * checks the bytes DumpPicture writes to a file. The lossy tests start from the shared numbers in
 * LossyStats and attach them to a picture through its stats pointer; the lossless and map tests
 * fill in their own. The pictures in the printing tests have dimensions but no pixels, while the
 * dump test allocates real planes. Because whole reports are compared, a change in spacing or
 * rounding fails a test as well.
 */
#include "examples/vorenc_stats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "examples/picture_dump.h"
#include "examples/vorenc_options.h"
#include "tests/common/file_util.h"

namespace {

// The values are picked so that the sums and percentages are easy to check by hand. The alpha and
// lossless fields stay zero, and a test that wants those parts of the report sets them itself.
WebPAuxStats LossyStats() {
  WebPAuxStats s = {};
  s.coded_size = 1000;
  s.PSNR[0] = 40.f; s.PSNR[1] = 41.5f; s.PSNR[2] = 42.25f; s.PSNR[3] = 40.5f;
  s.PSNR[4] = 99.f;
  // 3 + 1 = 4 macroblocks are the base for the percentages, so the 2 skipped ones print as 50%.
  // The segment sizes below also add up to 4.
  s.block_count[0] = 3; s.block_count[1] = 1; s.block_count[2] = 2;
  s.header_bytes[0] = 25; s.header_bytes[1] = 75;
  for (int c = 0; c < 3; ++c) {
    // Each cell is distinct, so swapped rows or columns would show. The rows add up to 6, 46 and
    // 86, the columns to 30, 33, 36 and 39, and both ways give 138, which is 13.8% of the 1000
    // coded bytes.
    for (int g = 0; g < 4; ++g) s.residual_bytes[c][g] = 10 * c + g;
  }
  s.segment_size[0] = 1; s.segment_size[1] = 1; s.segment_size[2] = 2;
  s.segment_quant[0] = 30; s.segment_quant[3] = 7;
  s.segment_level[1] = 12;
  return s;
}

TEST(VorencStats, LossyFullReport) {
  WebPAuxStats stats = LossyStats();
  // A nonzero size brings in "(with alpha)" and the transparency line, whose 99.0 dB comes from
  // PSNR[4].
  stats.alpha_data_size = 12;
  stats.lossless_size = 12;
  stats.lossless_hdr_size = 2;
  stats.lossless_data_size = 10;
  // Bit 8 is reported as PALETTE; the lossless test covers bits 1, 2 and 4.
  stats.lossless_features = 8;
  stats.palette_size = 2;
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = 40;
  pic.height = 20;
  pic.stats = &stats;
  testing::internal::CaptureStderr();
  PrintExtraInfoLossy(&pic, 0, 1, "in.png");
  // The bits per pixel are 1000 * 8 / (40 * 20) = 10.00.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "File:      in.png\n"
            "Dimension: 40 x 20 (with alpha)\n"
            "Output:    1000 bytes Y-U-V-All-PSNR 40.00 41.50 42.25   40.50 dB\n"
            "           (10.00 bpp)\n"
            "block count:  intra4:          3  (75.00%)\n"
            "              intra16:         1  (25.00%)\n"
            "              skipped:         2  (50.00%)\n"
            "bytes used:  header:             25  (2.5%)\n"
            "             mode-partition:     75  (7.5%)\n"
            "             transparency:       12 (99.0 dB)\n"
            " Residuals bytes  |segment 1|segment 2|segment 3|segment 4|  total\n"
            "  intra4-coeffs:  |       0 |       1 |       2 |       3 |       6  (0.6%)\n"
            " intra16-coeffs:  |      10 |      11 |      12 |      13 |      46  (4.6%)\n"
            "  chroma coeffs:  |      20 |      21 |      22 |      23 |      86  (8.6%)\n"
            "    macroblocks:  |      25%|      25%|      50%|       0%|       4\n"
            "      quantizer:  |      30 |       0 |       0 |       7 |\n"
            "   filter level:  |       0 |      12 |       0 |       0 |\n"
            "------------------+---------+---------+---------+---------+-----------------\n"
            " segments total:  |      30 |      33 |      36 |      39 |     138  (13.8%)\n"
            "Lossless-alpha compressed size: 12 bytes\n"
            "  * Header size: 2 bytes, image data size: 10\n"
            "  * Lossless features used: PALETTE\n"
            "  * Precision Bits: histogram=0 transform=0 cache=0\n"
            "  * Palette size:   2\n");
}

// With the details argument at 0 the residual rows and the segment totals go away, but the
// macroblocks row stays. With the short argument at 1, both printers give one line with the coded
// size and PSNR[3], whatever the details argument says.
TEST(VorencStats, LossyWithoutDetailsAndShortForms) {
  WebPAuxStats stats = LossyStats();
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = 40;
  pic.height = 20;
  pic.stats = &stats;
  testing::internal::CaptureStderr();
  PrintExtraInfoLossy(&pic, 0, 0, "a");
  const std::string full = testing::internal::GetCapturedStderr();
  EXPECT_EQ(full.find("coeffs"), std::string::npos);
  EXPECT_EQ(full.find("segments total"), std::string::npos);
  EXPECT_NE(full.find("Dimension: 40 x 20\n"), std::string::npos);
  EXPECT_NE(full.find("    macroblocks:  "), std::string::npos);

  testing::internal::CaptureStderr();
  PrintExtraInfoLossy(&pic, 1, 1, "a");
  PrintExtraInfoLossless(&pic, 1, "a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "   1000 40.50\n   1000 40.50\n");
}

// The rate is 300 * 8 / (10 * 10) = 24.00 bits per pixel. palette_size stays 0, so the report must
// end without a palette line.
TEST(VorencStats, LosslessReport) {
  WebPAuxStats stats = {};
  stats.coded_size = 300;
  stats.lossless_size = 280;
  stats.lossless_hdr_size = 30;
  stats.lossless_data_size = 250;
  stats.lossless_features = 1 | 2 | 4;
  stats.histogram_bits = 3;
  stats.transform_bits = 4;
  stats.cache_bits = 10;
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = 10;
  pic.height = 10;
  pic.stats = &stats;
  testing::internal::CaptureStderr();
  PrintExtraInfoLossless(&pic, 0, "x.png");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "File:      x.png\n"
            "Dimension: 10 x 10\n"
            "Output:    300 bytes (24.00 bpp)\n"
            "Lossless-ARGB compressed size: 280 bytes\n"
            "  * Header size: 30 bytes, image data size: 250\n"
            "  * Lossless features used: PREDICTION CROSS-COLOR-TRANSFORM "
            "SUBTRACT-GREEN\n"
            "  * Precision Bits: histogram=3 transform=4 cache=10\n");
}

TEST(VorencStats, MapAndMetadataSummary) {
  // One byte per macroblock, row by row: 33 x 17 pixels round up to 3 x 2 blocks. The 255 tests a
  // value beyond the small codes: the expected symbols match its low bit for type 1 ('.') and its
  // low two bits for type 2 ('X').
  uint8_t info[6] = {0, 1, 1, 2, 3, 255};
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = 33;  // 3 x 2 macroblocks
  pic.height = 17;
  pic.extra_info = info;
  const struct {
    int type;
    const char* text;
  } cases[] = {
      {1, "+..\n+..\n"},
      {2, ".--\n*XX\n"},
      {3, "00 01 01 \n02 03 255 \n"},
      {6, "  0   1   1 \n  2   3 255 \n"},
      {4, "0x00 0x01 0x01 \n0x02 0x03 0xff \n"},
  };
  // gtest allows one stderr capture at a time, so each one is collected before the next begins.
  for (const auto& c : cases) {
    pic.extra_info_type = c.type;
    testing::internal::CaptureStderr();
    PrintMapInfo(&pic);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text) << c.type;
  }
  testing::internal::CaptureStderr();
  PrintMetadataInfo(METADATA_ICC | METADATA_XMP, 3144, 0, 17);
  // No flag is set, so nothing may be printed even though the sizes are nonzero.
  PrintMetadataInfo(0, 1, 2, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Metadata:\n"
            "  * ICC profile:    3144 bytes\n"
            "  * XMP data:         17 bytes\n");
}

// The dump is one PGM image. The width 3 is rounded up to 4 so that two chroma rows of 2 bytes fit
// side by side, and the height is 3 luma + 2 chroma + 3 alpha rows = 8. Luma and alpha rows end
// with one zero byte as padding.
TEST(DumpPicture, OddWidthWithAlpha) {
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = 3;
  pic.height = 3;
  pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&pic));
  for (int i = 0; i < 9; ++i) {
    pic.y[i] = static_cast<uint8_t>('a' + i);
    pic.a[i] = 0xff;
  }
  pic.a[4] = 0x80;  // one translucent pixel: the alpha rows are dumped
  for (int i = 0; i < 4; ++i) {
    pic.u[i] = static_cast<uint8_t>('U' + i);
    pic.v[i] = static_cast<uint8_t>('0' + i);
  }
  const std::string path = vortest::MakeTempFile("vor_dump_");
  ASSERT_FALSE(path.empty());
  const char* const name = path.c_str();
  ASSERT_TRUE(DumpPicture(&pic, name));
  FILE* f = std::fopen(name, "rb");
  std::string got;
  // c is an int so that the 0xff alpha bytes are not mistaken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) got.push_back(static_cast<char>(c));
  std::fclose(f);
  std::remove(name);
  // The explicit length is needed because the text contains zero bytes, at which a plain C string
  // would end.
  const std::string a("\xff\xff\xff\0\xff\x80\xff\0\xff\xff\xff\0", 12);
  // Each chroma row holds U and then V: "UV" "01" for the first, "WX" "23" for the second.
  EXPECT_EQ(got, std::string("P5\n4 8\n255\n") +
                     std::string("abc\0def\0ghi\0", 12) + "UV01WX23" + a);
  WebPPictureFree(&pic);
  // The directory does not exist, so the output cannot be opened and the call must report failure.
  EXPECT_FALSE(DumpPicture(&pic, "/nonexistent-dir/x.pgm"));
}

}  // namespace

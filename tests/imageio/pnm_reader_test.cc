/*
 * Parses PNM and PAM files written as string literals and checks the ARGB pixels or the exact
 * error text. ReadAsARGB captures stderr around ReadPNM and returns the picture in a Read, whose
 * pic each test frees itself, also after a failure. Valid files cover grey, RGB and RGBA with
 * one-byte and two-byte samples. The malformed ones go from single header errors to every possible
 * truncation of one file.
 */
#include <gtest/gtest.h>

#include <string>

#include "imageio/image_dec.h"
#include "src/api/encode.h"

namespace {

using namespace std::string_literals;

// There is no metadata member, because ReadPNM is called with a null metadata pointer.
struct Read {
  int ok;
  std::string messages;
  WebPPicture pic;
};

Read ReadAsARGB(const std::string& file) {
  Read r;
  WebPPictureInit(&r.pic);
  r.pic.use_argb = 1;
  testing::internal::CaptureStderr();
  r.ok = ReadPNM(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                 &r.pic, 1, nullptr);
  r.messages = testing::internal::GetCapturedStderr();
  return r;
}

// Rows are argb_stride pixels apart, so y must be multiplied by the stride and not by the width.
uint32_t Pixel(const WebPPicture& pic, int x, int y) {
  return pic.argb[x + y * pic.argb_stride];
}

TEST(ReadPNM, GreyRGBAndRGBA) {
  Read grey = ReadAsARGB("P5\n# comment\n2 1\n255\n\x10\x80"s);
  ASSERT_TRUE(grey.ok) << grey.messages;
  EXPECT_EQ(grey.pic.width, 2);
  EXPECT_EQ(Pixel(grey.pic, 0, 0), 0xff101010u);
  EXPECT_EQ(Pixel(grey.pic, 1, 0), 0xff808080u);
  WebPPictureFree(&grey.pic);

  Read rgb = ReadAsARGB("P6\n1 2\n255\n\x01\x02\x03\x04\x05\x06"s);
  ASSERT_TRUE(rgb.ok) << rgb.messages;
  // The first row takes three bytes, so the pixel at y = 1 is made of 4, 5 and 6.
  EXPECT_EQ(Pixel(rgb.pic, 0, 1), 0xff040506u);
  WebPPictureFree(&rgb.pic);

  Read pam = ReadAsARGB(
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"
      "ENDHDR\n\x11\x22\x33\x44");
  ASSERT_TRUE(pam.ok) << pam.messages;
  EXPECT_EQ(Pixel(pam.pic, 0, 0), 0x44112233u);
  WebPPictureFree(&pam.pic);
}

// Two-byte samples are big-endian and scaled to 0..255 by MAXVAL.
TEST(ReadPNM, SixteenBitSamplesAreScaled) {
  // The s suffix keeps the zero byte in the data; a plain literal would be cut there on
  // conversion. The samples are 0x03e8 = 1000, 0x01f4 = 500 and 0x0002 = 2.
  Read r = ReadAsARGB("P6\n1 1\n1000\n\x03\xe8\x01\xf4\x00\x02"s);
  ASSERT_TRUE(r.ok) << r.messages;
  // 1000 -> 255, 500 -> 128 (127.5 rounded), 2 -> 1 (0.51 rounded).
  EXPECT_EQ(Pixel(r.pic, 0, 0), 0xffff8001u);
  WebPPictureFree(&r.pic);
  // 0x8000 is 32768, and 32768 * 255 / 65535 is about 127.502, which rounds to 128 = 0x80.
  Read pam = ReadAsARGB(
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\n"
      "ENDHDR\n\x80\x00"s);
  ASSERT_TRUE(pam.ok) << pam.messages;
  EXPECT_EQ(Pixel(pam.pic, 0, 0), 0xff808080u);
  WebPPictureFree(&pam.pic);
}

// The message is the complete stderr text expected, not just a part of it.
struct BadCase {
  const char* name;
  std::string file;
  const char* message;
};

TEST(ReadPNMMalformed, HeaderErrors) {
  // The 64 bytes after the header are ample pixel data for these small images, so a failure comes
  // from the header and not from truncation.
  const std::string kEnd = "ENDHDR\n" + std::string(64, '\x7f');
  // Unknown entries are echoed up to 16 characters, then " ...", and a tab is shown as a space.
  // The width 16384 is one above the WebP limit. The truncated cases lack one byte: 2 * 2 * 3 = 12
  // against 11, and two 16-bit samples = 4 against 3, since MAXVAL 256 no longer fits one byte.
  const BadCase cases[] = {
      {"two WIDTH lines",
       "P7\nWIDTH 1\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n" + kEnd,
       "PAM header error: flags 'WIDTH' already seen.\n"
       "Error parsing PNM header.\n"},
      {"DEPTH 2 without TUPLTYPE",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\n" + kEnd,
       "PAM: invalid bitdepth (2).\nError parsing PNM header.\n"},
      {"DEPTH disagrees with TUPLTYPE",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n" + kEnd,
       "PAM: DEPTH (3) does not match TUPLTYPE.\nError parsing PNM header.\n"},
      {"missing HEIGHT",
       "P7\nWIDTH 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n" + kEnd,
       "PAM: incomplete header.\nError parsing PNM header.\n"},
      {"unknown entry is echoed, cut and cleaned",
       "P7\nWIDTH 1\nTUPLTYPE GRAYSCALE_ALPHA\n" + kEnd,
       "PAM header error: unrecognized entry [TUPLTYPE GRAYSCA ...]\n"
       "Error parsing PNM header.\n"},
      {"short unknown entry", "P7\nFOO\tx\n" + kEnd,
       "PAM header error: unrecognized entry [FOO x]\n"
       "Error parsing PNM header.\n"},
      {"no ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", "Error parsing PNM header.\n"},
      {"12-byte P6 start", "P6\n#comment\n", "Error parsing PNM header.\n"},
      {"zero width", "P5\n0 1\n255\n" + std::string(8, 'a'),
       "Error parsing PNM header.\n"},
      {"MAXVAL 0", "P5\n1 1\n0\n" + std::string(8, 'a'),
       "Error parsing PNM header.\n"},
      {"MAXVAL above 65535", "P5\n1 1\n65536\n" + std::string(8, 'a'),
       "Error parsing PNM header.\n"},
      {"huge width does not overflow", "P5\n99999999999 1\n255\n1234",
       "Error parsing PNM header.\n"},
      {"ASCII type", "P3\n1 1\n255\n1 2 3\n", "Unsupported P3 PNM format.\n"},
      {"too large", "P5\n16384 1\n255\n" + std::string(8, 'a'),
       "Invalid 16384x1 dimension for PNM\n"},
      {"truncated", "P6\n2 2\n255\n" + std::string(11, 'a'),
       "Truncated PNM file (P6).\n"},
      {"truncated 16-bit", "P5\n2 1\n256\n" + std::string(3, 'a'),
       "Truncated PNM file (P5).\n"},
  };
  for (const BadCase& c : cases) {
    Read r = ReadAsARGB(c.file);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.messages, c.message) << c.name;
    EXPECT_EQ(r.pic.argb, nullptr) << c.name;
    WebPPictureFree(&r.pic);
  }
}

// Every prefix of a valid file fails cleanly or succeeds, never more.
TEST(ReadPNMMalformed, EveryTruncation) {
  // MAXVAL 300 needs two bytes per sample, so the pixels take 2 * 2 * 3 * 2 = 24 bytes.
  const std::string file =
      "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 300\nTUPLTYPE RGB\nENDHDR\n" +
      std::string(24, '\x01');
  // The bound is inclusive: the last round reads the complete file and is the only one that must
  // succeed.
  for (size_t n = 0; n <= file.size(); ++n) {
    Read r = ReadAsARGB(file.substr(0, n));
    EXPECT_EQ(r.ok, n == file.size() ? 1 : 0) << n;
    WebPPictureFree(&r.pic);
  }
}

}  // namespace

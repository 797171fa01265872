// Damaged PNGs (every truncation, scattered bit flips) through the whole
// engine: a clear error with the input untouched, or a file libpng reads.
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/engine.h"
#include "tests/png/densa_test_util.h"

namespace {

using densatest::Fixture;
using densatest::ReadFile;
using densatest::TempDir;
using densatest::WriteFile;

// Takes a file as readable only if its pixels decode too: the begin call parses the header chunks,
// and the finish call inflates the image data, where later damage shows up. When begin fails,
// libpng has already released its own state, so the early return has nothing to free.
bool LibpngReads(const std::string& path) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format, so the format has to be set before the buffer is sized.
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// Runs one damaged file with and without -fix; returns how many were accepted.
int Check(const std::string& bytes, const std::string& label) {
  int accepted = 0;
  for (int fix = 0; fix <= 1; ++fix) {
    // A fresh directory for each pass, so the second pass starts from the damaged bytes and not
    // from what the first one wrote.
    TempDir dir;
    const std::string in = dir / "in.png";
    WriteFile(in, bytes);
    dnsa_options options = densatest::DefaultOptions();
    options.fix = fix;
    options.optim_level = 1;
    densatest::Start(options);
    const int result = dnsa_optimize(in.c_str());
    dnsa_finalize();
    if (result != 0) {
      EXPECT_EQ(ReadFile(in), bytes) << label << " fix=" << fix;
      EXPECT_NE(densatest::g_messages.find("Error: "), std::string::npos) << label;
    } else {
      ++accepted;
      // Success allows two outcomes: the bytes are exactly as before, or they were rewritten and
      // then must decode.
      EXPECT_TRUE(ReadFile(in) == bytes || LibpngReads(in)) << label << " fix=" << fix << "\n"
                                                            << densatest::g_messages;
    }
    // Whatever the result, no temporary or backup file may stay behind.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.png"}) << label;
  }
  return accepted;
}

TEST(DensaMalformedInput, EveryTruncation) {
  for (const char* name : {"basi0g01.png", "ct1n0g04.png"}) {
    const std::string original = Fixture(name);
    int accepted = 0;
    // Cuts at each length from 0 to 79, which covers the signature and the whole IHDR chunk, then
    // at 80, 87, 94 and so on.
    for (size_t n = 0; n < original.size(); n += (n < 80 ? 1 : 7)) {
      accepted += Check(original.substr(0, n), std::string(name) + " cut at " + std::to_string(n));
    }
    EXPECT_GT(accepted, 0) << "-fix should recover some truncated files";
  }
}

TEST(DensaMalformedInput, BitFlips) {
  for (const char* name : {"basi0g01.png", "different_durations.png", "oi2n0g16.png"}) {
    const std::string original = Fixture(name);
    for (size_t i = 0; i < original.size(); i += 3) {
      std::string damaged = original;
      // Stepping by 3 while picking bit i % 8 visits bits 0, 3, 6, 1, 4, 7, 2, 5 in turn, so each
      // bit position gets hit.
      damaged[i] = static_cast<char>(damaged[i] ^ (1 << (i % 8)));
      Check(damaged, std::string(name) + " flip at " + std::to_string(i));
    }
  }
}

TEST(DensaMalformedInput, HugeDimensionsAreAnOutOfMemoryErrorNotAPanic) {
  // A valid header claiming 2^31-1 x 2^31-1 RGBA pixels.
  std::string png = Fixture("basn2c08.png");
  const unsigned char ihdr[13] = {0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 8, 6, 0, 0, 0};
  // The IHDR data starts at 16, after the 8-byte signature, the 4-byte length and the 4-byte type.
  png.replace(16, 13, reinterpret_cast<const char*>(ihdr), 13);
  // A chunk's CRC covers its type and data but not its length. It is recomputed so that the sizes
  // are what fails, not the checksum.
  const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>("IHDR"), 4), ihdr, 13);
  const char crc_bytes[4] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                             static_cast<char>(crc >> 8), static_cast<char>(crc)};
  png.replace(29, 4, crc_bytes, 4);
  TempDir dir;
  WriteFile(dir / "in.png", png);
  WriteFile(dir / "next.png", Fixture("basi0g01.png"));
  densatest::Start(densatest::DefaultOptions());
  EXPECT_EQ(dnsa_optimize((dir / "in.png").c_str()), -1);
  // Runs in the same session as the failure, before dnsa_finalize.
  EXPECT_EQ(dnsa_optimize((dir / "next.png").c_str()), 0) << "the run goes on";
  dnsa_finalize();
  EXPECT_NE(densatest::g_messages.find("Error: Out of memory"), std::string::npos)
      << densatest::g_messages;
  EXPECT_EQ(ReadFile(dir / "in.png"), png);
}

}  // namespace

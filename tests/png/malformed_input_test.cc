// Damaged PNGs (every truncation, scattered bit flips) through the whole
// engine: a clear error with the input untouched, or a file libpng reads.
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/engine.h"
#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

using densatest::Fixture;
using densatest::ReadFile;
using densatest::TempDir;
using densatest::WriteFile;

// Decodes the whole picture with libpng's simplified API, as a judge independent of the engine.
// Reading just the header would miss damage in the image data, so the pixels are decoded too and
// then dropped.
bool LibpngReads(const std::string& path) {
  png_image image = {};
  // libpng requires a zeroed structure with the version set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  // Four bytes per pixel, so 4096 for a 32x32 image; the row stride of 0 passed below means
  // tightly packed rows.
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// Runs one damaged file with and without -fix; returns how many were accepted.
int Check(const std::string& bytes, const std::string& label) {
  // Ends between 0 and 2, as each setting of -fix gets its own folder and its own copy of the
  // bytes.
  int accepted = 0;
  for (int fix = 0; fix <= 1; ++fix) {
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
      // A run can succeed and leave the file as it is, so unchanged bytes are accepted first;
      // anything newly written must be readable by libpng.
      EXPECT_TRUE(ReadFile(in) == bytes || LibpngReads(in)) << label << " fix=" << fix << "\n"
                                                            << densatest::g_messages;
    }
    // A picture rebuilt from damaged data keeps the original beside it.
    std::vector<std::string> names = {"in.png"};
    // The backup is expected exactly when the message announces it, so the listing below fails
    // both for an unannounced .bak and for an announced one that is not there.
    if (result == 0 && densatest::g_messages.find("its original is kept as " + in + ".bak") !=
                           std::string::npos) {
      names.push_back("in.png.bak");
      EXPECT_EQ(ReadFile(in + ".bak"), bytes) << label;
    }
    EXPECT_EQ(dir.List(), names) << label;
  }
  return accepted;
}

TEST(DensaMalformedInput, EveryTruncation) {
  for (const char* name : {"basi0g01.png", "ct1n0g04.png"}) {
    const std::string original = Fixture(name);
    int accepted = 0;
    // Cuts at each length from 0 (an empty file) to 80, where the signature and first chunks lie,
    // then at every seventh: 87, 94 and so on. The full length is never reached, so each input
    // really is cut short.
    for (size_t n = 0; n < original.size(); n += (n < 80 ? 1 : 7)) {
      accepted += Check(original.substr(0, n), std::string(name) + " cut at " + std::to_string(n));
    }
    EXPECT_GT(accepted, 0) << "-fix should recover some truncated files";
  }
}

TEST(DensaMalformedInput, BitFlips) {
  for (const char* name : {"basi0g01.png", "different_durations.png", "oi2n0g16.png"}) {
    const std::string original = Fixture(name);
    // Every third byte has one bit flipped, chosen by its position: byte 0 bit 0, byte 3 bit 3,
    // byte 6 bit 6, byte 9 bit 1. As 3 and 8 share no factor, all eight bits come up within 24
    // bytes.
    for (size_t i = 0; i < original.size(); i += 3) {
      std::string damaged = original;
      damaged[i] = static_cast<char>(damaged[i] ^ (1 << (i % 8)));
      Check(damaged, std::string(name) + " flip at " + std::to_string(i));
    }
  }
}

TEST(DensaMalformedInput, HugeDimensionsAreAnOutOfMemoryErrorNotAPanic) {
  // A valid header claiming 2^31-1 x 2^31-1 RGBA pixels.
  std::string png = Fixture("basn2c08.png");
  const unsigned char ihdr[13] = {0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 8, 6, 0, 0, 0};
  // The IHDR data starts at 16, after the signature (8), the length (4) and the type (4); its 13
  // bytes end at 29, where the CRC begins.
  png.replace(16, 13, reinterpret_cast<const char*>(ihdr), 13);
  // A PNG CRC covers the type and the data but not the length. It has to match, or the run could
  // stop at a CRC error before it ever considers the size, about 1.8e19 bytes of pixels.
  const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>("IHDR"), 4), ihdr, 13);
  // PNG stores the CRC with its most significant byte first.
  const char crc_bytes[4] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                             static_cast<char>(crc >> 8), static_cast<char>(crc)};
  png.replace(29, 4, crc_bytes, 4);
  TempDir dir;
  WriteFile(dir / "in.png", png);
  WriteFile(dir / "next.png", Fixture("basi0g01.png"));
  densatest::Start(densatest::DefaultOptions());
  EXPECT_EQ(dnsa_optimize((dir / "in.png").c_str()), -1);
  // Uses the same engine session, without a new Start(), to show that the failed file leaves
  // nothing behind that harms the next one.
  EXPECT_EQ(dnsa_optimize((dir / "next.png").c_str()), 0) << "the run goes on";
  dnsa_finalize();
  EXPECT_NE(densatest::g_messages.find("Error: Out of memory"), std::string::npos)
      << densatest::g_messages;
  EXPECT_EQ(ReadFile(dir / "in.png"), png);
}

// A 96x64 gradient whose image data spans several IDAT chunks; DAMAGE
// changes the second one: its CRC only, or a byte of its data as well.
enum class IdatDamage { kCrc, kData };
// Also leaves the undamaged picture in DIR as sound.png, which the callers compare with and have
// to count in their listings. The damaged bytes are returned, not written.
std::string DamagedPhoto(const std::string& dir, IdatDamage damage) {
  densatest::PngSpec spec;
  spec.width = 96, spec.height = 64;
  for (uint32_t y = 0; y < spec.height; ++y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < spec.width; ++x) {
      for (uint32_t c = 0; c < 3; ++c) row.push_back(static_cast<uint8_t>(x * (c + 1) + y * 3 + x * y / 7));
    }
    spec.rows.push_back(row);
  }
  densatest::WritePng(dir + "/sound.png", spec);
  const std::string png = densatest::WithIdatSplit(ReadFile(dir + "/sound.png"), 512);
  std::vector<densatest::PngChunk> chunks = densatest::PngChunks(png);
  size_t idat = 0;
  while (chunks[idat].type != "IDAT") ++idat;
  const densatest::PngChunk& second = chunks[idat + 1];
  EXPECT_EQ(second.type, "IDAT");
  // With a further IDAT chunk behind the damage, a reader that gives up at the bad chunk would
  // lose rows.
  EXPECT_EQ(chunks[idat + 2].type, "IDAT") << "the damage is not in the last IDAT chunk";
  std::string damaged = png;
  // The 8 skips the chunk's length and type and the data size leads to the CRC, so the extra 1
  // picks its second byte. Both kinds of damage change it, so kData leaves a wrong CRC as well as
  // wrong data.
  damaged[second.offset + 8 + second.data.size() + 1] ^= 0x20;
  if (damage == IdatDamage::kData) damaged[second.offset + 8 + 100] ^= 0x55;
  return damaged;
}

// Runs the same file twice: without -fix it must be refused and left alone, which is what lets the
// second run, with -fix, start from the same damaged bytes.
TEST(DensaDamagedImageData, AWrongIdatCrcIsUsedUnderFixAndThePictureIsWhole) {
  TempDir dir;
  const std::string damaged = DamagedPhoto(dir.path(), IdatDamage::kCrc);
  const std::string in = dir / "in.png";
  WriteFile(in, damaged);
  dnsa_options options = densatest::DefaultOptions();
  densatest::Start(options);
  EXPECT_EQ(dnsa_optimize(in.c_str()), -1);
  EXPECT_NE(densatest::g_messages.find("Error: Previous error(s) not fixed"), std::string::npos);
  EXPECT_EQ(ReadFile(in), damaged);

  options.fix = 1;
  densatest::Start(options);
  ASSERT_EQ(dnsa_optimize(in.c_str()), 0) << densatest::g_messages;
  dnsa_finalize();
  EXPECT_NE(densatest::g_messages.find("IDAT: CRC error"), std::string::npos) << densatest::g_messages;
  // The size reported must be that of the damaged file as it was given, not of some repaired form
  // of it.
  EXPECT_NE(densatest::g_messages.find("Input file size = " + std::to_string(damaged.size()) +
                                       " bytes"),
            std::string::npos)
      << densatest::g_messages;
  const densatest::PngImage fixed = densatest::ReadPng(in);
  ASSERT_TRUE(fixed.ok);
  // Equal pixels show that the data of the chunk with the wrong CRC was used and not skipped.
  EXPECT_EQ(fixed.rgba, densatest::ReadPng(dir / "sound.png").rgba) << "every row kept";
  // The data was sound: nothing to keep beyond the repaired file.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.png", "sound.png"}));
}

// Here the compressed data itself is wrong, so the pixels are not compared with sound.png; the
// result only has to be readable. The test does not ask for a backup, yet in.png.bak must appear,
// because the rebuilt picture may lack something the damaged file still holds.
TEST(DensaDamagedImageData, APictureRebuiltFromDamagedDataKeepsTheOriginal) {
  TempDir dir;
  const std::string damaged = DamagedPhoto(dir.path(), IdatDamage::kData);
  const std::string in = dir / "in.png";
  WriteFile(in, damaged);
  dnsa_options options = densatest::DefaultOptions();
  options.fix = 1;
  densatest::Start(options);
  ASSERT_EQ(dnsa_optimize(in.c_str()), 0) << densatest::g_messages;
  dnsa_finalize();
  EXPECT_NE(densatest::g_messages.find("Warning: The input had damaged data; its original is kept as " +
                                       in + ".bak"),
            std::string::npos)
      << densatest::g_messages;
  EXPECT_NE(densatest::g_messages.find("Input file size = " + std::to_string(damaged.size()) +
                                       " bytes"),
            std::string::npos)
      << densatest::g_messages;
  EXPECT_EQ(ReadFile(in + ".bak"), damaged);
  EXPECT_TRUE(LibpngReads(in));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.png", "in.png.bak", "sound.png"}));
}

}  // namespace

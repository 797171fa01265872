// Damaged foreign files (truncations, scattered byte changes) through the
// whole engine, with and without -fix: a clear error with the input
// untouched and no output, or an output libpng reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/engine.h"
#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

using namespace densatest;

std::string ImportFixture(const std::string& name) { return Fixture("import/" + name); }

// Most runs simulate (no output written, which costs a file sync); every
// eighth writes its output for libpng to read back.
void Check(const std::string& bytes, const std::string& name, const std::string& label) {
  static unsigned runs = 0;
  for (int fix = 0; fix <= 1; ++fix) {
    const bool write = runs++ % 8 == 0;
    TempDir dir;
    const std::string in = dir / name, out = dir / "out.png";
    WriteFile(in, bytes);
    dnsa_options options = DefaultOptions();
    options.fix = fix;
    options.snip = 1;
    options.optim_level = 0;
    options.simulate = write ? 0 : 1;
    const int result = RunDensa(options, in, out);
    EXPECT_EQ(ReadFile(in), bytes) << label;
    if (result != 0) {
      EXPECT_NE(g_messages.find("Error: "), std::string::npos) << label;
      EXPECT_EQ(dir.List(), std::vector<std::string>{name}) << label;
    } else if (write) {
      EXPECT_TRUE(ReadPng(out).ok) << label << " fix=" << fix << "\n" << g_messages;
    }
  }
}

// Damaged sizes stay cheap: such images are refused as too large.
class DensaImportMalformed : public ::testing::Test {
 protected:
  void SetUp() override { dnsa_set_image_memory_limit(uint64_t{32} << 20); }
  void TearDown() override { dnsa_set_image_memory_limit(uint64_t{1} << 34); }
};

const char* const kFixtures[] = {"many-clears.gif", "static_transparent.gif", "pal4rle.bmp",
                                 "s01n3p01.bmp",    "python.pgm",             "pcxstd.ppm",
                                 "uint16_1_4660.tif"};

TEST_F(DensaImportMalformed, Truncations) {
  for (const char* name : kFixtures) {
    const std::string original = ImportFixture(name);
    ASSERT_FALSE(original.empty()) << name;
    for (size_t size = 0; size < original.size(); size += size < 160 ? 1 : 23) {
      Check(original.substr(0, size), name, std::string(name) + " cut at " + std::to_string(size));
    }
  }
}

TEST_F(DensaImportMalformed, ChangedBytes) {
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const char* name : kFixtures) {
    const std::string original = ImportFixture(name);
    for (int i = 0; i < 120; ++i) {
      std::string bytes = original;
      const size_t at = next() % (bytes.size() < 200 ? bytes.size() : 200);
      static const unsigned char kValues[] = {0x00, 0xFF, 0x80, 0x7F, 0x01};
      bytes[at] = static_cast<char>(i % 2 ? kValues[next() % 5] : bytes[at] ^ (1 << (next() % 8)));
      Check(bytes, name, std::string(name) + " byte " + std::to_string(at));
    }
  }
}

}  // namespace

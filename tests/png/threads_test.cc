// Trials on worker threads (-j) choose exactly what one thread chooses: the
// same output bytes and every printed line. The strong final deflate (-zx)
// never makes a file larger and keeps every pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/engine.h"
#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

using densatest::ReadFile;
using densatest::TempDir;
using densatest::WriteFile;

struct Input {
  const char* name;
  std::string bytes;
};

// A 240x160 photo-like RGB picture: large enough for many IDAT chunks.
std::string LargePicture(const TempDir& dir) {
  densatest::PngSpec spec;
  spec.width = 240, spec.height = 160;
  for (uint32_t y = 0; y < spec.height; ++y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < spec.width * 3; ++x) {
      row.push_back(static_cast<uint8_t>((x * x / 97 + y * 5) ^ ((x + y) & 0x1C)));
    }
    spec.rows.push_back(row);
  }
  densatest::WritePng(dir / "large.png", spec);
  return ReadFile(dir / "large.png");
}

std::vector<Input> Inputs(const TempDir& dir) {
  return {
      {"small, interlaced", densatest::Fixture("basi0g01.png")},
      {"interlaced 16-bit RGBA", densatest::Fixture("basi6a16.png")},
      {"interlaced, passes left empty", densatest::Fixture("s03i3p01.png")},
      {"large", LargePicture(dir)},
      {"becomes a palette", densatest::Fixture("rgba_five_colours.png")},
      {"16-bit", densatest::Fixture("oi2n0g16.png")},
      {"RGB", densatest::Fixture("basn2c08.png")},
  };
}

struct Outcome {
  std::string messages, output;
};

// Runs densa over copies of INPUTS (as one command line does: several at
// once when -j allows) and returns what it printed and wrote.
Outcome Optimize(const TempDir& dir, const std::vector<std::string>& inputs, dnsa_options options) {
  Outcome run;
  std::vector<std::string> names;
  for (size_t i = 0; i < inputs.size(); ++i) {
    names.push_back(dir / ("in" + std::to_string(i) + ".png"));
    WriteFile(names.back(), inputs[i]);
  }
  densatest::Start(options);
  std::vector<const char*> files;
  for (const std::string& name : names) files.push_back(name.c_str());
  dnsa_optimize_all(files.data(), files.size());
  dnsa_finalize();
  run.messages = densatest::g_messages;
  for (const std::string& name : names) run.output += ReadFile(name) + "|";
  return run;
}

struct Settings {
  const char* name;
  int level;
  int full;
  unsigned compr, mem, strategy, filter;  // user sets, 0 for the preset's
  int strong;                             // -zx level
};

const Settings kSettings[] = {
    {"-o2", 2, 0, 0, 0, 0, 0, 0},
    {"-o5", 5, 0, 0, 0, 0, 0, 0},
    {"-o5 -full", 5, 1, 0, 0, 0, 0, 0},
    // Levels 8 and 9 and both memory levels tie on the small picture.
    {"ties: -zc8-9 -zm8-9 -zs0 -f0", -1, 0, 3u << 8, 3u << 8, 1u << 0, 1u << 0, 0},
    // The strong pass's candidates share the threads too.
    {"-o2 -zx2", 2, 0, 0, 0, 0, 0, 2},
};

TEST(DensaThreads, AnyThreadCountGivesTheBytesAndLinesOfOne) {
  TempDir dir;
  const std::vector<Input> inputs = Inputs(dir);
  for (const Settings& s : kSettings) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(s.name) + ", " + input.name);
      dnsa_options options = densatest::DefaultOptions();
      options.optim_level = s.level;
      options.full = s.full;
      options.compr_level_set = s.compr, options.mem_level_set = s.mem;
      options.strategy_set = s.strategy, options.filter_set = s.filter;
      options.strong_deflate = s.strong;
      options.verbose = 1;
      options.force = 1;
      options.jobs = 1;
      const Outcome one = Optimize(dir, {input.bytes}, options);
      for (int jobs : {2, 8}) {
        options.jobs = jobs;
        const Outcome many = Optimize(dir, {input.bytes}, options);
        EXPECT_EQ(many.messages, one.messages) << "-j " << jobs;
        EXPECT_EQ(many.output, one.output) << "-j " << jobs;
      }
    }
  }
}

TEST(DensaThreads, AMultiFileRunPrintsAndWritesAsOneThread) {
  TempDir dir;
  std::vector<std::string> bytes;
  for (const Input& input : Inputs(dir)) bytes.push_back(input.bytes);
  dnsa_options options = densatest::DefaultOptions();
  options.optim_level = 3;
  options.jobs = 1;
  const Outcome one = Optimize(dir, bytes, options);
  options.jobs = 8;
  const Outcome many = Optimize(dir, bytes, options);
  EXPECT_EQ(many.messages, one.messages);
  EXPECT_EQ(many.output, one.output);
}

TEST(DensaStrongDeflate, AReductionThatDoesNotPayKeepsTheInputsRows) {
  // 66 colours: the palette image's trials beat the input's IDAT, but not
  // with the palette added; -strip all then rewrites the file around the
  // input's own IDAT, which the strong data must not replace.
  TempDir dir;
  const std::string original = densatest::Fixture("g03n2c08.png");
  for (int strong : {1, 2}) {
    dnsa_options options = densatest::DefaultOptions();
    options.optim_level = 2;
    options.strip_all = 1;
    options.strong_deflate = strong;
    Optimize(dir, {original}, options);
    const densatest::PngImage written = densatest::ReadPng(dir / "in0.png");
    ASSERT_TRUE(written.ok) << "-zx" << strong << "\n" << densatest::g_messages;
    EXPECT_EQ(written.rgba, densatest::ReadPng(densatest::FixturePath("g03n2c08.png")).rgba)
        << "-zx" << strong;
  }
}

TEST(DensaStrongDeflate, NeverLargerAndEveryPixelKept) {
  TempDir dir;
  for (const Input& input : Inputs(dir)) {
    for (int level : {2, 5}) {
      if (level == 5 && std::string(input.name) == "large") continue;  // slow, adds nothing
      SCOPED_TRACE(std::string(input.name) + ", -o" + std::to_string(level));
      dnsa_options options = densatest::DefaultOptions();
      options.optim_level = level;
      const Outcome plain = Optimize(dir, {input.bytes}, options);
      WriteFile(dir / "orig.png", input.bytes);
      const densatest::PngImage original = densatest::ReadPng(dir / "orig.png");
      for (int strong : {1, 2}) {
        options.strong_deflate = strong;
        Optimize(dir, {input.bytes}, options);
        const std::string out = ReadFile(dir / "in0.png");
        EXPECT_LE(out.size() + 1, plain.output.size()) << "-zx" << strong;  // plain ends in "|"
        const densatest::PngImage written = densatest::ReadPng(dir / "in0.png");
        ASSERT_TRUE(written.ok) << "-zx" << strong;
        EXPECT_EQ(written.rgba, original.rgba) << "-zx" << strong;
      }
    }
  }
}

}  // namespace

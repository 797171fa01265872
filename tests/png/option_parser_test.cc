/*
 * Feeds argument lists to densa's command-line parser and checks the status, the message and the
 * option record that come back. Tests reach the parser through ParseInto, which builds argv over
 * the caller's strings. File names and the output name in the record are plain pointers into those
 * strings, so tests that read them use ParseKept, while Parse serves checks on numbers, flags and
 * list sizes. A status of 0 means accepted, -1 rejected.
 */
#include "png/option_parser.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Parsed {
  int status;
  dnsa_command_line cmd;
  std::string error;
};

// The parsed strings point into *ARGS.
Parsed ParseInto(std::vector<std::string>* args) {
  // Argument 0 is the program name. It goes in before the pointers are taken, because the
  // insertion moves the strings and would leave earlier pointers dangling.
  args->insert(args->begin(), "densa");
  std::vector<char*> argv;
  for (std::string& a : *args) argv.push_back(a.data());
  Parsed p;
  p.status = dnsa_parse_command_line(static_cast<int>(argv.size()), argv.data(), &p.cmd, &p.error);
  return p;
}

// Only for checks that do not look at strings in the result.
Parsed Parse(std::vector<std::string> args) { return ParseInto(&args); }

// Arguments kept alive for the strings of the result to point into.
std::deque<std::vector<std::string>> g_keep;

// Stores the arguments first and parses the stored copy. push_back on a deque leaves references to
// earlier elements valid, so earlier results stay readable.
Parsed ParseKept(std::vector<std::string> args) {
  g_keep.push_back(std::move(args));
  return ParseInto(&g_keep.back());
}

TEST(DensaOptionParser, RecordStartsEmptyWithDefaultsUnset) {
  Parsed p = Parse({"a.png"});
  ASSERT_EQ(p.status, 0);
  // RunDensa in the image helpers relies on a negative level to mean unset.
  EXPECT_EQ(p.cmd.options.optim_level, -1);
  EXPECT_EQ(p.cmd.options.interlace, -1);
  EXPECT_EQ(p.cmd.options.filter_set, 0u);
  EXPECT_EQ(p.cmd.options.window_bits, 0);
  ASSERT_EQ(p.cmd.files.size(), 1u);
}

// Lists become bit sets with bit n for value n: 1-9 gives 0x3FE, and 0,5 gives 1 + 32 = 0x21. A
// range without an end runs to the option's highest value, so -f3- sets bits 3 to 5, 0x38.
// Repeating an option adds to its set.
TEST(DensaOptionParser, EquivalentFormsGiveTheSameRecord) {
  struct Case {
    std::vector<std::string> args;
    unsigned dnsa_options::*field;
    unsigned expected;
  };
  const Case cases[] = {
      {{"-zc1-9"}, &dnsa_options::compr_level_set, 0x3FEu},
      {{"-zc", "1-9"}, &dnsa_options::compr_level_set, 0x3FEu},
      {{"-zc=1-9"}, &dnsa_options::compr_level_set, 0x3FEu},
      {{"-ZC 1- "}, &dnsa_options::compr_level_set, 0x3FEu},
      {{"-zc9", "-zc1"}, &dnsa_options::compr_level_set, (1u << 9) | (1u << 1)},
      {{"-f0,5"}, &dnsa_options::filter_set, 0x21u},
      {{"-f", " 0 ; 5 ,,"}, &dnsa_options::filter_set, 0x21u},
      {{"-f3-"}, &dnsa_options::filter_set, 0x38u},
      {{"-zs0-3"}, &dnsa_options::strategy_set, 0xFu},
      {{"--zm=8-9"}, &dnsa_options::mem_level_set, 0x300u},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("x.png");
    Parsed p = Parse(args);
    ASSERT_EQ(p.status, 0) << c.args[0] << ": " << p.error;
    EXPECT_EQ(p.cmd.options.*c.field, c.expected) << c.args[0];
    // A list passed as its own argument must be consumed; taken for a file name, it would make the
    // count 2.
    EXPECT_EQ(p.cmd.files.size(), 1u) << c.args[0];
  }
}

TEST(DensaOptionParser, PrefixesAndCase) {
  Parsed p = Parse({"-Quiet", "-b", "-cl", "-fi", "-fo", "-fu", "-p", "-sim", "-sn", "-verb",
                    "-o", "5", "-i1", "-zw", "16K", "-st", "all", "x.png"});
  ASSERT_EQ(p.status, 0) << p.error;
  const dnsa_options& o = p.cmd.options;
  EXPECT_TRUE(o.quiet && o.backup && o.clobber && o.fix && o.force && o.full && o.preserve &&
              o.simulate && o.snip && o.verbose && o.strip_all);
  EXPECT_EQ(o.optim_level, 5);
  EXPECT_EQ(o.interlace, 1);
  EXPECT_EQ(o.window_bits, 14);
  EXPECT_EQ(p.cmd.version, 0);
}

// window_bits is the base-2 logarithm of the size: 8k is 8192, or 2^13. Sizes must be powers of
// two from 256 to 32768, so 1000, 128 and 64k fail. Spaces may surround the text but not split
// number and suffix.
TEST(DensaOptionParser, WindowSizes) {
  const struct {
    const char* text;
    int bits;
  } cases[] = {{"256", 8}, {"512", 9}, {"1k", 10}, {"2K", 11}, {"4096", 12},
               {"8k", 13}, {" 16k ", 14}, {"32768", 15}, {"32k", 15}};
  for (const auto& c : cases) {
    Parsed p = Parse({"-zw", c.text, "x"});
    ASSERT_EQ(p.status, 0) << c.text << ": " << p.error;
    EXPECT_EQ(p.cmd.options.window_bits, c.bits) << c.text;
  }
  for (const char* bad : {"1000", "128", "64k", "1M", "1G", "8G", "k", "", "32 k"}) {
    EXPECT_EQ(Parse({"-zw", bad, "x"}).status, -1) << bad;
  }
}

TEST(DensaOptionParser, FilesAndStopSwitch) {
  // Options are still read after a file name, and a lone - is a file. The first -- is consumed and
  // ends option reading, so two files before it and three after make 5.
  Parsed p = ParseKept({"a.png", "-", "-quiet", "--", "-o3", "--", ""});
  ASSERT_EQ(p.status, 0) << p.error;
  ASSERT_EQ(p.cmd.files.size(), 5u);
  EXPECT_STREQ(p.cmd.files[0], "a.png");
  EXPECT_STREQ(p.cmd.files[1], "-");
  EXPECT_STREQ(p.cmd.files[2], "-o3");
  EXPECT_STREQ(p.cmd.files[3], "--");
  EXPECT_STREQ(p.cmd.files[4], "");
  EXPECT_EQ(p.cmd.options.quiet, 1);
}

TEST(DensaOptionParser, NextArgumentIsTakenEvenWhenItLooksLikeAnOption) {
  Parsed p = ParseKept({"-out", "-x.png", "in.png"});
  ASSERT_EQ(p.status, 0) << p.error;
  EXPECT_STREQ(p.cmd.options.out_name, "-x.png");
  ASSERT_EQ(p.cmd.files.size(), 1u);
}

TEST(DensaOptionParser, LongNamesAreCutTo15Characters) {
  EXPECT_EQ(Parse({"-simulateXXXXXXXXXX", "x"}).status, -1);
  Parsed p = Parse({"-verbose", "-v", "-version"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.cmd.version, 1);
  EXPECT_EQ(p.cmd.options.verbose, 1);
}

// A 0 in jobs or strong means the option was not given. Repeating the same thread count is
// accepted; two different counts are an error.
TEST(DensaOptionParser, ThreadsAndStrongDeflate) {
  struct Case {
    std::vector<std::string> args;
    int jobs, strong;
    const char* error;  // nullptr when accepted
  };
  const Case cases[] = {
      {{"-j4"}, 4, 0, nullptr},
      {{"-j", "12"}, 12, 0, nullptr},
      {{"--J=2", "-j2"}, 2, 0, nullptr},
      {{"-zx2"}, 0, 2, nullptr},
      {{"-ZX", "1", "-j1"}, 1, 1, nullptr},
      {{"-j0"}, 0, 0, "Invalid argument for option -j: 0"},
      {{"-j"}, 0, 0, "Invalid argument for option -j: a.png"},  // the next argument is taken
      {{"-j2", "-j3"}, 0, 0, "Multiple thread counts are not permitted"},
      {{"-zx3"}, 0, 0, "Invalid argument for option -zx: 3"},
      {{"-zx1", "-zx2"}, 0, 0, "Multiple strong deflate levels are not permitted"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("a.png");
    Parsed p = Parse(args);
    SCOPED_TRACE(args.front());
    if (c.error != nullptr) {
      EXPECT_EQ(p.status, -1);
      EXPECT_EQ(p.error, c.error);
      continue;
    }
    ASSERT_EQ(p.status, 0) << p.error;
    EXPECT_EQ(p.cmd.options.jobs, c.jobs);
    EXPECT_EQ(p.cmd.options.strong_deflate, c.strong);
  }
}

}  // namespace

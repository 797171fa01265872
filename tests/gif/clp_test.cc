/*
 * Runs the command-line parser over a table of options and compares its results as short strings.
 * Parse puts a program path in front of the arguments, walks the parser to its end and turns each
 * result into one item, while error text gathers in a global that the handler appends to. The
 * first four tests go through Parse; the last two drive the parser directly to check formatting
 * and mistakes in the option table. Quote marks in messages follow LANG, so it is set or cleared
 * before a parser is made.
 */
#include "gif/clp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Expected strings spell these numbers out, so inserting or moving an entry breaks them:
// OPT_OPTIMIZE is 6, and OPT_SPARE takes 7 so that OPT_LOSSY is 8.
enum { OPT_RESIZE = 1, OPT_RESIZE_FIT, OPT_RESIZE_TOUCH, OPT_RESIZE_WIDTH, OPT_RESIZE_HEIGHT,
       OPT_OPTIMIZE, OPT_SPARE, OPT_LOSSY, OPT_COLORS, OPT_DELAY, OPT_INFO, OPT_NO_COMMENTS, OPT_COMMENT,
       OPT_WARNINGS, OPT_NO_WARNINGS, OPT_DITHER, OPT_SAME_INTERLACE, OPT_FLAG, OPT_REAL };
const int kDitherType = Clp_ValFirstUser;

// Rows with the same id are aliases, as resize and res both give 1. Row order shows in the lists
// of possibilities.
const Clp_Option kOptions[] = {
    {"resize", 0, OPT_RESIZE, Clp_ValString, Clp_Negate},
    {"res", 0, OPT_RESIZE, Clp_ValString, Clp_Negate},
    {"resize-fit", 0, OPT_RESIZE_FIT, Clp_ValString, Clp_Negate},
    {"resize-touch", 0, OPT_RESIZE_TOUCH, Clp_ValString, Clp_Negate},
    {"resize-width", 0, OPT_RESIZE_WIDTH, Clp_ValUnsigned, Clp_Negate},
    {"resize-height", 0, OPT_RESIZE_HEIGHT, Clp_ValUnsigned, Clp_Negate},
    {"optimize", 'O', OPT_OPTIMIZE, Clp_ValInt, Clp_Optional | Clp_Negate},
    {"lossy", 0, OPT_LOSSY, Clp_ValInt, Clp_Optional},
    {"colors", 'k', OPT_COLORS, Clp_ValInt, Clp_Negate},
    {"delay", 'd', OPT_DELAY, Clp_ValInt, Clp_Negate},
    {"info", 'I', OPT_INFO, 0, Clp_Negate},
    {"no-comments", 'c', OPT_NO_COMMENTS, 0, 0},
    {"comment", 'c', OPT_COMMENT, Clp_ValString, 0},
    {"warnings", 0, OPT_WARNINGS, 0, Clp_Negate},
    {nullptr, 'w', OPT_NO_WARNINGS, 0, 0},
    {"dither", 'f', OPT_DITHER, kDitherType, Clp_Optional | Clp_Negate},
    {"same-interlace", 0, OPT_SAME_INTERLACE, 0, 0},
    {"flag", 0, OPT_FLAG, Clp_ValBool, 0},
    {"real", 0, OPT_REAL, Clp_ValDouble, 0},
};

struct Result {
  std::vector<std::string> items;  // "id[-][=val]" per result, or "file:x", or "error"
  std::string errors;
};

// The handler has no user pointer, so its text lands here. Clear it before installing a handler,
// because installing one can already deliver messages about the table.
std::string g_errors;
void Collect(Clp_Parser*, const char* message) { g_errors += message; }

// args is taken by value so that the program name can go in front and the array outlives the
// parser. LANG persists between calls, so both branches settle it.
Result Parse(std::vector<const char*> args, bool utf8 = false) {
  if (utf8)
    setenv("LANG", "en_US.UTF-8", 1);
  else
    unsetenv("LANG");
  args.insert(args.begin(), "/usr/bin/prog");
  Clp_Parser* clp = Clp_NewParser((int)args.size(), args.data(),
                                  (int)(sizeof(kOptions) / sizeof(kOptions[0])), kOptions);
  Clp_SetOptionChar(clp, '+', Clp_ShortNegated);
  // floyd-steinberg and fs share value 1, so the prefix f still has one meaning, while o fits both
  // ordered (2) and o3 (3). The variadic list ends at the null name.
  Clp_AddStringListType(clp, kDitherType, 0, "none", 0, "floyd-steinberg", 1, "fs", 1,
                        "ordered", 2, "o3", 3, (const char*)nullptr);
  g_errors.clear();
  Clp_SetErrorHandler(clp, Collect);
  Result r;
  while (true) {
    int opt = Clp_Next(clp);
    if (opt == Clp_Done) break;
    if (opt == Clp_NotOption) {
      r.items.push_back(std::string("file:") + clp->vstr);
      continue;
    }
    // A bad option doesn't end the loop, so one command line can give several errors.
    if (opt == Clp_BadOption) {
      r.items.push_back("error");
      continue;
    }
    std::string s = std::to_string(opt);
    if (clp->negated) s += "-";
    if (clp->have_val) {
      s += "=";
      // The option's type decides which member of val is read. Booleans, unsigned numbers and
      // word-list values go through val.i, so --dither=or gives 16=2.
      if (clp->option->val_type == Clp_ValString) s += clp->val.s;
      else if (clp->option->val_type == Clp_ValDouble) s += std::to_string(clp->val.d);
      else s += std::to_string(clp->val.i);
    }
    r.items.push_back(s);
  }
  r.errors = g_errors;
  Clp_DeleteParser(clp);
  return r;
}

using Items = std::vector<std::string>;

TEST(ClpTest, PrefixesAliasesAndAmbiguity) {
  EXPECT_EQ(Parse({"--res", "10x10"}).items, Items({"1=10x10"}));
  EXPECT_EQ(Parse({"--resize-f=5x5"}).items, Items({"2=5x5"}));
  EXPECT_EQ(Parse({"--resize-w=5"}).items, Items({"4=5"}));
  Result amb = Parse({"--resize-"});
  EXPECT_EQ(amb.items, Items({"error"}));
  EXPECT_EQ(amb.errors,
            "prog: option '--resize-' is ambiguous\n"
            "prog: (Possibilities are '--resize-fit', '--resize-touch', '--resize-width', "
            "and '--resize-height'.)\n");
  // --re fits the resize names, res and real; the message names four and skips res, which has the
  // same id as resize. --resize-t fits one name, and the error gives it in full.
  Result amb2 = Parse({"--re", "--resize-t"});
  EXPECT_EQ(amb2.items, Items({"error", "error"}));
  EXPECT_NE(amb2.errors.find("(Possibilities are '--resize', '--resize-fit', '--resize-touch', "
                             "and '--resize-width', and others.)"),
            std::string::npos)
      << amb2.errors;
  EXPECT_NE(amb2.errors.find("'--resize-touch' requires an argument"), std::string::npos);
  Result two = Parse({"--no-resize-"});
  EXPECT_NE(two.errors.find("is ambiguous"), std::string::npos);
  EXPECT_EQ(Parse({"--bogus"}).errors, "prog: unrecognized option '--bogus'\n");
  EXPECT_EQ(Parse({"-z"}).errors, "prog: unrecognized option '-z'\n");
  // With LANG unset, a control character is shown in caret form and the byte 0xE9 in octal, 351.
  // Under UTF-8 the bytes C3 A9 stay together as one option letter.
  EXPECT_EQ(Parse({"-\x01"}).errors, "prog: unrecognized option '-^A'\n");
  EXPECT_EQ(Parse({"-\xe9"}).errors, "prog: unrecognized option '-\\351'\n");
  EXPECT_EQ(Parse({"-\xc3\xa9"}, true).errors,
            "prog: unrecognized option \xE2\x80\x98-\xc3\xa9\xE2\x80\x99\n");
}

TEST(ClpTest, OptionalValuesAndClusters) {
  EXPECT_EQ(Parse({"-O2"}).items, Items({"6=2"}));
  // An optional value must be attached, so a separate 2 becomes a file name. A required value, as
  // in -d 7 below, may be the next argument.
  EXPECT_EQ(Parse({"-O", "2"}).items, Items({"6", "file:2"}));
  EXPECT_EQ(Parse({"--lossy"}).items, Items({"8"}));
  EXPECT_EQ(Parse({"--lossy=80"}).items, Items({"8=80"}));
  EXPECT_EQ(Parse({"--lossy", "80"}).items, Items({"8", "file:80"}));
  EXPECT_EQ(Parse({"--colors=0x10"}).items, Items({"9=16"}));
  EXPECT_EQ(Parse({"-II"}).items, Items({"11", "11"}));
  EXPECT_EQ(Parse({"-Id10"}).items, Items({"11", "10=10"}));
  EXPECT_EQ(Parse({"-OI"}).items, Items({"6", "11"}));  // "I" is no integer: more options
  EXPECT_EQ(Parse({"-d", "7"}).items, Items({"10=7"}));
  // The letter c exists with and without a value; text after it selects the row with a value, so
  // dd isn't read as two delays.
  EXPECT_EQ(Parse({"-cdd"}).items, Items({"13=dd"}));
  EXPECT_EQ(Parse({"-f"}).items, Items({"16"}));
  EXPECT_EQ(Parse({"--dither=or"}).items, Items({"16=2"}));
  EXPECT_EQ(Parse({"--dither=f"}).items, Items({"16=1"}));  // two words, one value
  EXPECT_EQ(Parse({"--dither=fs", "-ffloyd"}).items, Items({"16=1", "16=1"}));
}

TEST(ClpTest, NegationAndDashDash) {
  // Parse makes + the prefix for negated short options, so +c reports the no-comments row as
  // negated. -w has its own id, 15, while --no-warnings is the negated form of 14.
  EXPECT_EQ(Parse({"--no-info", "+c", "-w", "--no-warnings", "--warn"}).items,
            Items({"11-", "12-", "15", "14-", "14"}));
  EXPECT_EQ(Parse({"--no-comments", "-c", "x"}).items, Items({"12-", "13=x"}));
  EXPECT_EQ(Parse({"--no-delay"}).items, Items({"10-"}));
  Result r = Parse({"--no-lossy"});
  EXPECT_EQ(r.errors, "prog: unrecognized option '--no-lossy'\n");
  EXPECT_EQ(Parse({"--sameinterlace"}).items, Items({"17"}));
  EXPECT_EQ(Parse({"--", "-d", "--info", "-"}).items, Items({"file:-d", "file:--info", "file:-"}));
  EXPECT_EQ(Parse({"-", "x"}).items, Items({"file:-", "file:x"}));
  EXPECT_EQ(Parse({"--info=3"}).errors, "prog: '--info' can't take an argument\n");
  EXPECT_EQ(Parse({"--info=3"}, true).errors,
            "prog: \xE2\x80\x98--info\xE2\x80\x99 can\xE2\x80\x99t take an argument\n");
}

TEST(ClpTest, ValueErrors) {
  // Integers are read strictly: a leading space is refused, and 99999999999 is beyond a 32-bit
  // int, whose maximum is 2147483647. An unknown dither word lists all five words, an ambiguous
  // one just those that fit.
  const struct {
    std::vector<const char*> args;
    const char* errors;
  } kCases[] = {
      {{"--delay=x"}, "prog: '--delay' expects an integer, not 'x'\n"},
      {{"-d", " 5"}, "prog: '-d' expects an integer, not ' 5'\n"},
      {{"--delay=99999999999"}, "prog: '--delay' value '99999999999' is out of range\n"},
      {{"--resize-width=-3"}, "prog: '--resize-width' expects a nonnegative integer, not '-3'\n"},
      {{"--real=1.5x"}, "prog: '--real' expects a real number, not '1.5x'\n"},
      {{"--flag=maybe"}, "prog: '--flag' expects a true-or-false value, not 'maybe'\n"},
      {{"--delay"}, "prog: '--delay' requires an argument\n"},
      {{"--dither=x"},
       "prog: option '--dither=x' is invalid\n"
       "prog: (Possibilities are 'none', 'floyd-steinberg', 'fs', 'ordered', and 'o3'.)\n"},
      {{"--dither=o"},
       "prog: option '--dither=o' is ambiguous\n"
       "prog: (Possibilities are 'ordered' and 'o3'.)\n"},
  };
  for (const auto& c : kCases) {
    Result r = Parse(c.args);
    EXPECT_EQ(r.errors, c.errors) << c.args[0];
    EXPECT_EQ(r.items.back(), "error") << c.args[0];
  }
  EXPECT_EQ(Parse({"--flag=Y", "--flag=fal"}).items, Items({"18=1", "18=0"}));
}

TEST(ClpTest, FormattingPlaceholders) {
  const char* argv[] = {"x/tool", "--delay=5"};
  unsetenv("LANG");
  Clp_Parser* clp = Clp_NewParser(2, argv, (int)(sizeof(kOptions) / sizeof(kOptions[0])),
                                  kOptions);
  char buf[200];
  // Before the first Clp_Next there is no option for %O to name. 2.25 is an exact tie that comes
  // out as 2.2, padded to five characters.
  Clp_snprintf(clp, buf, sizeof(buf), "%O|%C%C|%s|%5.1f|%03d", 'a', 127, (const char*)nullptr,
               2.25, 7);
  EXPECT_STREQ(buf, "(no current option!)|a\\177|(null)|  2.2|007");
  EXPECT_EQ(Clp_Next(clp), OPT_DELAY);
  Clp_snprintf(clp, buf, sizeof(buf), "%<%O%> %V %%", 0);
  EXPECT_STREQ(buf, "'--delay' --delay=5 %");
  EXPECT_STREQ(Clp_ProgramName(clp), "tool");
  Clp_DeleteParser(clp);
}

TEST(ClpTest, InternalTableErrors) {
  // Messages number the rows from 0, so no-no-x is option 2 and neg is option 5. The row count
  // passed to Clp_NewParser must match this array.
  const Clp_Option bad[] = {
      {"alpha", 'a', 1, 0, 0}, {"alpha", 'a', 2, 0, 0}, {"no-no-x", 0, 3, 0, 0},
      {"b", 0, 4, 0, 0},       {nullptr, 'b', 5, 0, 0}, {"neg", 0, -1, 0, 0},
  };
  const char* argv[] = {"t"};
  unsetenv("LANG");
  Clp_Parser* clp = Clp_NewParser(1, argv, 6, bad);
  g_errors.clear();
  Clp_SetErrorHandler(clp, Collect);
  EXPECT_NE(g_errors.find("CLP internal error: duplicate long name 'alpha'"), std::string::npos);
  EXPECT_NE(g_errors.find("CLP internal error: more than 1 option has short name 'a'"),
            std::string::npos);
  EXPECT_NE(g_errors.find("option 2 begins with \"no-no-\""), std::string::npos);
  EXPECT_NE(g_errors.find("1-char long name conflicts with short name 'b'"), std::string::npos);
  EXPECT_NE(g_errors.find("option 5 has negative option_id"), std::string::npos);
  Clp_DeleteParser(clp);
}

}  // namespace

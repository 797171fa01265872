// Option parser over arbitrary argument vectors: NUL-separated arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gif/clp.h"

namespace {
// The entries mix value types, optional values and negation to reach different parser branches.
// "resize" and "res" share number 1, so they are reported alike. Value type 10 of "dither" is the
// string list registered below, and the two numbers must agree.
const Clp_Option kOptions[] = {
    {"resize", 0, 1, Clp_ValString, Clp_Negate},   {"res", 0, 1, Clp_ValString, Clp_Negate},
    {"resize-fit", 0, 2, Clp_ValInt, Clp_Negate},  {"optimize", 'O', 3, Clp_ValInt, Clp_Optional | Clp_Negate},
    {"lossy", 0, 4, Clp_ValUnsigned, Clp_Optional}, {"no-comments", 'c', 5, 0, 0},
    {"comment", 'c', 6, Clp_ValString, 0},         {"info", 'I', 7, 0, Clp_Negate},
    {"dither", 'f', 10, 10, Clp_Optional},         {"real", 'r', 8, Clp_ValDouble, 0},
    {"flag", 0, 9, Clp_ValBool, 0},                {"long", 'L', 11, Clp_ValLong, 0},
};
void Ignore(Clp_Parser*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"prog"};
  std::string cur;
  // The bytes "a", NUL, "b" give prog, a, b. The last piece is pushed after the loop even when
  // empty, so the vector can reach 65 entries.
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += (char)data[i];
    }
  }
  args.push_back(cur);
  std::vector<const char*> argv;
  // These pointers borrow the strings' storage, so args must stay unchanged until the parser is
  // deleted.
  for (const std::string& a : args) argv.push_back(a.c_str());
  Clp_Parser* clp = Clp_NewParser((int)argv.size(), argv.data(),
                                  (int)(sizeof(kOptions) / sizeof(kOptions[0])), kOptions);
  Clp_SetErrorHandler(clp, Ignore);
  Clp_SetOptionChar(clp, '+', Clp_ShortNegated);
  // Must come before the first Clp_Next, which may meet "dither". The cast makes the terminator a
  // real pointer in the variadic call.
  Clp_AddStringListType(clp, 10, Clp_AllowNumbers, "none", 0, "fs", 1, "floyd", 1, "ordered", 2,
                        (const char*)nullptr);
  // The bound ends the run even if Clp_Done never comes. Masking opt gives %C a value from 0 to
  // 255 for every return code.
  for (int n = 0; n < 200; ++n) {
    int opt = Clp_Next(clp);
    if (opt == Clp_Done) break;
    char buf[64];
    Clp_snprintf(clp, buf, sizeof(buf), "%O %V %<%C%>", opt & 0xFF);
    if (opt == 6) Clp_Shift(clp, n & 1);
  }
  Clp_DeleteParser(clp);
  return 0;
}

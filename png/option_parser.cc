/*
 * Turns argv into a dnsa_command_line: options go into its dnsa_options record and all other
 * arguments into files. dnsa_parse_command_line resets the result and passes it to a Parser, whose
 * Run splits each option into a name and an optional attached value and looks the name up in
 * kOptionTable. Apply then checks the value and stores it. Rules that involve several options are
 * checked after the loop, when the order of arguments no longer matters. The first error puts its
 * text in *error and ends the parse with -1, leaving in the result what was stored up to then.
 */
#include "png/option_parser.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "png/rangeset.h"

namespace {

enum OptionId {
  kHelp, kBackup, kKeep, kClobber, kDebug, kFix, kForce, kFull, kNb, kNc, kNp,
  kNz, kNx, kPreserve, kQuiet, kSilent, kSimulate, kSnip, kV, kVerbose, kVersion,
  kOptim, kInterlace, kFilter, kZc, kZm, kZs, kZw, kStrip, kOut, kDir, kLog, kJobs, kZx
};

struct OptionSpec {
  const char* name;
  int min_length;  // 0: the name must be given in full
  OptionId id;
  bool takes_argument;
};

// The minimum lengths keep abbreviations unambiguous: "si" could be silent or simulate, so both
// need three letters, and "ver" could be verbose or version, so both need four. FindOption returns
// the first match, so a new entry must not share an accepted spelling with an old one.
const OptionSpec kOptionTable[] = {
    {"?", 0, kHelp, false},         {"help", 1, kHelp, false},
    {"backup", 1, kBackup, false},  {"keep", 1, kKeep, false},
    {"clobber", 1, kClobber, false}, {"debug", 0, kDebug, false},
    {"fix", 2, kFix, false},        {"force", 2, kForce, false},
    {"full", 2, kFull, false},      {"nb", 0, kNb, false},
    {"nc", 0, kNc, false},          {"np", 0, kNp, false},
    {"nz", 0, kNz, false},          {"nx", 0, kNx, false},
    {"preserve", 1, kPreserve, false}, {"quiet", 1, kQuiet, false},
    {"silent", 3, kSilent, false},  {"simulate", 3, kSimulate, false},
    {"snip", 2, kSnip, false},      {"v", 0, kV, false},
    {"verbose", 4, kVerbose, false}, {"version", 4, kVersion, false},
    {"o", 0, kOptim, true},         {"i", 0, kInterlace, true},
    {"f", 0, kFilter, true},        {"zc", 0, kZc, true},
    {"zm", 0, kZm, true},           {"zs", 0, kZs, true},
    {"zw", 0, kZw, true},           {"strip", 2, kStrip, true},
    {"out", 2, kOut, true},         {"dir", 1, kDir, true},
    {"log", 1, kLog, true},         {"j", 0, kJobs, true},
    {"zx", 0, kZx, true},
};

// The cast is needed because the ctype functions are undefined for negative char values other than
// EOF.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptionTable) {
    const size_t full = std::strlen(spec.name);
    const size_t need = spec.min_length == 0 ? full : spec.min_length;
    // NAME must be a prefix of the table name and have at least the required length: "sim" finds
    // simulate, "simulated" is too long. Case is not handled here; Run has already lowered it.
    if (name.size() >= need && name.size() <= full &&
        std::strncmp(spec.name, name.c_str(), name.size()) == 0) {
      return &spec;
    }
  }
  return nullptr;
}

bool IsBlank(const char* text) {
  // An empty string counts as blank, which is how the "" that Run passes for an absent argument
  // becomes a "Missing argument" error.
  for (; *text != '\0'; ++text) {
    if (!IsSpace(*text)) return false;
  }
  return true;
}

// Decimal number with optional white space around it and, when MULTIPLIERS is
// set, a k/K, M or G suffix. Returns -1 when invalid or above INT_MAX.
int64_t ParseNumber(const char* text, bool multipliers) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  // Signs are refused here, so no valid result is negative and -1 is free to mean failure.
  if (!IsDigit(*p)) return -1;
  int64_t value = 0;
  for (; IsDigit(*p); ++p) {
    value = value * 10 + (*p - '0');
    // Testing after every digit also keeps the multiplication within 64 bits, however long the
    // digit string is.
    if (value > 0x7FFFFFFF) return -1;
  }
  if (multipliers) {
    int shift = 0;
    // The suffix must follow the last digit directly: "32k" gives 32768, while "32 k" fails at the
    // final test. "2G" is refused because it is one above the limit.
    if (*p == 'k' || *p == 'K') shift = 10;
    else if (*p == 'M') shift = 20;
    else if (*p == 'G') shift = 30;
    if (shift != 0) {
      ++p;
      value <<= shift;
      if (value > 0x7FFFFFFF) return -1;
    }
  }
  while (IsSpace(*p)) ++p;
  return *p == '\0' ? value : -1;
}

class Parser {
 public:
  Parser(dnsa_command_line* result, std::string* error)
      : r_(result), opts_(&result->options), error_(error) {}

  int Run(int argc, char* argv[]);

 private:
  // Returning -1 from here lets callers report and leave in one statement.
  int Fail(const std::string& message) {
    *error_ = message;
    return -1;
  }
  int InvalidArgument(const char* option, const char* arg) {
    if (IsBlank(arg)) return Fail(std::string("Missing argument for option ") + option);
    return Fail(std::string("Invalid argument for option ") + option + ": " + arg);
  }
  int RangeSet(const char* option, const char* arg, int min, int max, unsigned* set) {
    // Parsing goes into a local so that a bad argument leaves the set unchanged. Repeated options
    // add up: "-f 0 -f 5" sets bits 0 and 5.
    unsigned parsed = 0;
    if (IsBlank(arg) || dnsa_rangeset_parse(arg, min, max, &parsed) != 0) {
      return InvalidArgument(option, arg);
    }
    *set |= parsed;
    return 0;
  }
  int Name(const char* option, const char* arg, const char** field, const char* repeated) {
    // Unlike Number, this refuses a second name even when it equals the first. The stored pointer
    // is the argument itself, so argv must outlive the result.
    if (*field != nullptr) return Fail(repeated);
    if (IsBlank(arg)) return Fail(std::string("Missing argument for option ") + option);
    *field = arg;
    return 0;
  }
  // A number within MIN..MAX into *FIELD, which holds UNSET until given; a
  // second, different value is the error REPEATED.
  int Number(const char* option, const char* arg, int64_t min, int64_t max, int unset, int* field,
             const char* repeated) {
    const int64_t value = ParseNumber(arg, false);
    // Every caller passes a minimum of 0 or 1, so the -1 for malformed text fails this same range
    // test.
    if (value < min || value > max) return InvalidArgument(option, arg);
    // Repeating a value is harmless: "-o 3 -o 3" passes and "-o 3 -o 4" does not.
    if (*field != unset && *field != value) return Fail(repeated);
    *field = static_cast<int>(value);
    return 0;
  }
  int Apply(const OptionSpec& spec, const char* arg);

  dnsa_command_line* r_;
  dnsa_options* opts_;
  std::string* error_;
};

int Parser::Apply(const OptionSpec& spec, const char* arg) {
  switch (spec.id) {
    case kHelp: r_->help = 1; break;
    case kBackup: case kKeep: opts_->backup = 1; break;
    case kClobber: opts_->clobber = 1; break;
    case kDebug: opts_->debug = 1; break;
    case kFix: opts_->fix = 1; break;
    case kForce: opts_->force = 1; break;
    case kFull: opts_->full = 1; break;
    case kNb: opts_->nb = 1; break;
    case kNc: opts_->nc = 1; break;
    case kNp: opts_->np = 1; break;
    case kNz: opts_->nz = 1; break;
    // Sets three of the four flags; nz stays as it was.
    case kNx: opts_->nb = opts_->nc = opts_->np = 1; break;
    case kPreserve: opts_->preserve = 1; break;
    case kQuiet: case kSilent: opts_->quiet = 1; break;
    case kSimulate: opts_->simulate = 1; break;
    case kSnip: opts_->snip = 1; break;
    case kV: opts_->verbose = 1; r_->version = 1; break;
    case kVerbose: opts_->verbose = 1; break;
    case kVersion: r_->version = 1; break;
    case kOptim:
      return Number("-o", arg, 0, 0x7FFFFFFF, -1, &opts_->optim_level,
                    "Multiple optimization levels are not permitted");
    case kInterlace:
      return Number("-i", arg, 0, 1, -1, &opts_->interlace,
                    "Multiple interlace types are not permitted");
    case kFilter: return RangeSet("-f", arg, 0, 5, &opts_->filter_set);
    case kZc: return RangeSet("-zc", arg, 1, 9, &opts_->compr_level_set);
    case kZm: return RangeSet("-zm", arg, 1, 9, &opts_->mem_level_set);
    case kZs: return RangeSet("-zs", arg, 0, 3, &opts_->strategy_set);
    case kZw: {
      const int64_t size = ParseNumber(arg, true);
      int bits = 0;
      // The size must be an exact power of two from 256 to 32768: "32k" is 32768 and gives 15.
      // Anything else, including the -1 for bad text, leaves bits at 0.
      for (int b = 8; b <= 15; ++b) {
        if (size == (int64_t{1} << b)) bits = b;
      }
      if (bits == 0) return InvalidArgument("-zw", arg);
      if (opts_->window_bits != 0 && opts_->window_bits != bits) {
        return Fail("Multiple window sizes are not permitted");
      }
      opts_->window_bits = bits;
      break;
    }
    case kJobs:
      return Number("-j", arg, 1, 0x7FFFFFFF, 0, &opts_->jobs,
                    "Multiple thread counts are not permitted");
    case kZx:
      return Number("-zx", arg, 1, 2, 0, &opts_->strong_deflate,
                    "Multiple strong deflate levels are not permitted");
    case kStrip: {
      if (std::strcmp(arg, "all") == 0) {
        opts_->strip_all = 1;
        break;
      }
      // Four letters have the form of a chunk name and get their own message instead of the
      // general one. The length test comes first, so the indexing stays inside the string.
      if (std::strlen(arg) == 4 && IsAlpha(arg[0]) && IsAlpha(arg[1]) && IsAlpha(arg[2]) &&
          IsAlpha(arg[3])) {
        return Fail("Manipulation of individual chunks is not implemented");
      }
      return InvalidArgument("-strip", arg);
    }
    case kOut:
      return Name("-out", arg, &opts_->out_name, "Multiple output file names are not permitted");
    case kDir:
      return Name("-dir", arg, &opts_->dir_name, "Multiple output dir names are not permitted");
    case kLog:
      return Name("-log", arg, &opts_->log_name, "Multiple log file names are not permitted");
  }
  return 0;
}

int Parser::Run(int argc, char* argv[]) {
  bool stop = false;
  for (int i = 1; i < argc; ++i) {
    char* const typed = argv[i];
    // After "--" everything is a file name. A lone "-" and an empty argument are also files.
    if (stop || typed[0] != '-' || std::strcmp(typed, "-") == 0) {
      r_->files.push_back(typed);
      continue;
    }
    if (std::strcmp(typed, "--") == 0) {
      stop = true;
      continue;
    }
    const char* opt = typed;
    while (*opt == '-') ++opt;
    size_t end = 0;
    while (opt[end] != '\0' && opt[end] != '=' && !IsSpace(opt[end])) ++end;
    std::string name(opt, end);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The longest name in the table has 8 letters, so cutting at 15 cannot create a match.
    if (name.size() > 15) name.resize(15);

    const char* attached = nullptr;
    // Splits a digit off a one-letter option: "-o7" becomes "o" with "7", and "-f0-5" becomes "f"
    // with "0-5". With an empty name strchr finds the terminating zero, and the size test then
    // stops the condition.
    if (std::strchr("fijo", name[0]) != nullptr && name.size() > 1 && IsDigit(name[1])) {
      name.resize(1);
      attached = opt + 1;
    } else if (name.size() > 2 && name[0] == 'z' && IsAlpha(name[1]) && IsDigit(name[2])) {
      name.resize(2);
      attached = opt + 2;
    } else if (opt[end] == '=') {
      // An "=" with nothing after it still counts as an attached value, so "-out=" reports a
      // missing argument instead of taking the next one.
      attached = opt + end + 1;
    } else if (opt[end] != '\0') {
      const char* rest = opt + end;
      while (IsSpace(*rest)) ++rest;
      // Trailing white space alone does not count as a value; this form serves an option and its
      // value quoted as one argument.
      if (*rest != '\0') attached = rest;
    }

    const OptionSpec* spec = name.empty() ? nullptr : FindOption(name);
    if (spec == nullptr) return Fail(std::string("Unrecognized option: ") + typed);
    const char* arg = "";
    if (!spec->takes_argument) {
      if (attached != nullptr) return Fail(std::string("No argument allowed for option: ") + typed);
    } else if (attached != nullptr) {
      arg = attached;
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, even with a leading dash. At the end of
      // argv the empty string remains and Apply's helpers reject it.
      arg = argv[++i];
    }
    if (Apply(*spec, arg) != 0) return -1;
  }

  const dnsa_options& o = *opts_;
  if (o.out_name != nullptr && r_->files.size() > 1) {
    return Fail("The option -out requires one input file");
  }
  if (o.out_name != nullptr && o.dir_name != nullptr) {
    return Fail("The options -out and -dir are mutually exclusive");
  }
  if (o.log_name != nullptr) {
    const size_t n = std::strlen(o.log_name);
    // The length test also keeps the pointer below from starting before the string. Case is
    // ignored, so "RUN.LOG" passes.
    if (n < 4 || strcasecmp(o.log_name + n - 4, ".log") != 0) {
      return Fail("To prevent accidental data corruption, the log file name must end with \".log\"");
    }
  }
  return 0;
}

}  // namespace

int dnsa_parse_command_line(int argc, char* argv[], dnsa_command_line* result,
                            std::string* error) {
  // Resets every field, so a result record can be used for more than one parse.
  dnsa_options_init(&result->options);
  result->help = 0;
  result->version = 0;
  result->files.clear();
  Parser parser(result, error);
  return parser.Run(argc, argv);
}

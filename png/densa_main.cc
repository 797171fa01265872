// densa: the command line of the PNG optimizer.
#include <png.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "png/engine.h"
#include "png/option_parser.h"

namespace {

// Runs the command line: Run parses the arguments, chooses between help, version and processing,
// and for files drives the engine through initialize, optimize and finalize. The engine reports
// back through four callbacks, PrintMessage, PrintControl, Progress and Panic, which share the
// console and log streams set up by Run and the line-start flag. The exit status is 0 on success,
// 1 for a usage error or a failed file, and 70 for an internal error without debug mode.
FILE* g_con = nullptr;  // the terminal stream, or nullptr when quiet
FILE* g_log = nullptr;
// One flag serves both console and log; PrintControl relies on it to decide whether a line break
// or a blanking run is due.
bool g_at_line_start = true;
bool g_debug = false;

const char kSynopsis[] =
    "Synopsis:\n"
    "    densa [options] files ...\n"
    "Files:\n"
    "    Image files of type: PNG, BMP, GIF, PNM or TIFF\n";

// These switches are listed again in kExtendedOptions, so a change here belongs there too.
const char kBasicOptionsShort[] =
    "Basic options:\n"
    "    -?, -h, -help\tshow the extended help\n"
    "    -o <level>\t\toptimization level (0-7)\t\t[default: 2]\n"
    "    -v\t\t\trun in verbose mode / show copyright and version info\n";

// The trial counts for a level follow from its switches: for -o3, one compression level, two
// memory levels, four strategies and two filters give 16. The text is fixed, so changed defaults
// or presets have to be edited here by hand.
const char kExtendedOptions[] =
    "Basic options:\n"
    "    -?, -h, -help\tshow this help\n"
    "    -o <level>\t\toptimization level (0-7)\t\t[default: 2]\n"
    "    -v\t\t\trun in verbose mode / show copyright and version info\n"
    "General options:\n"
    "    -backup, -keep\tkeep a backup of the modified files\n"
    "    -clobber\t\toverwrite existing files\n"
    "    -fix\t\tenable error recovery\n"
    "    -force\t\tenforce writing of a new output file\n"
    "    -preserve\t\tpreserve file attributes if possible\n"
    "    -quiet, -silent\trun in quiet mode\n"
    "    -simulate\t\trun in simulation mode\n"
    "    -out <file>\t\twrite output file to <file>\n"
    "    -dir <directory>\twrite output file(s) to <directory>\n"
    "    -log <file>\t\tlog messages to <file>\n"
    "    -j <threads>\tworker threads\t\t\t\t[default: all processors]\n"
    "    --\t\t\tstop option switch parsing\n"
    "Optimization options:\n"
    "    -f <filters>\tPNG delta filters (0-5)\t\t\t[default: 0,5]\n"
    "    -i <type>\t\tPNG interlace type (0-1)\n"
    "    -zc <levels>\tzlib compression levels (1-9)\t\t[default: 9]\n"
    "    -zm <levels>\tzlib memory levels (1-9)\t\t[default: 8]\n"
    "    -zs <strategies>\tzlib compression strategies (0-3)\t[default: 0-3]\n"
    "    -zw <size>\t\tzlib window size (256,512,1k,2k,4k,8k,16k,32k)\n"
    "    -zx <level>\tstrong final deflate (1: fast, 2: strongest)\n"
    "    -full\t\tproduce a full report on IDAT (might reduce speed)\n"
    "    -nb\t\t\tno bit depth reduction\n"
    "    -nc\t\t\tno color type reduction\n"
    "    -np\t\t\tno palette reduction\n"
    "    -nx\t\t\tno reductions\n"
    "    -nz\t\t\tno IDAT recoding\n"
    "Editing options:\n"
    "    -snip\t\tcut one image out of multi-image or animation files\n"
    "    -strip <objects>\tstrip metadata objects (e.g. \"all\")\n"
    "Optimization levels:\n"
    "    -o0\t\t<=>\t-o1 -nx -nz\t\t\t\t(0 or 1 trials)\n"
    "    -o1\t\t<=>\t-zc9 -zm8 -zs0 -f0\t\t\t(1 trial)\n"
    "    \t\t(or...)\t-zc9 -zm8 -zs1 -f5\t\t\t(1 trial)\n"
    "    -o2\t\t<=>\t-zc9 -zm8 -zs0-3 -f0,5\t\t\t(8 trials)\n"
    "    -o3\t\t<=>\t-zc9 -zm8-9 -zs0-3 -f0,5\t\t(16 trials)\n"
    "    -o4\t\t<=>\t-zc9 -zm8 -zs0-3 -f0-5\t\t\t(24 trials)\n"
    "    -o5\t\t<=>\t-zc9 -zm8-9 -zs0-3 -f0-5\t\t(48 trials)\n"
    "    -o6\t\t<=>\t-zc1-9 -zm8 -zs0-3 -f0-5\t\t(120 trials)\n"
    "    -o7\t\t<=>\t-zc1-9 -zm8-9 -zs0-3 -f0-5\t\t(240 trials)\n"
    "    -o7 -zm1-9\t<=>\t-zc1-9 -zm1-9 -zs0-3 -f0-5\t\t(1080 trials)\n"
    "Notes:\n"
    "    The combination for -o1 is chosen heuristically.\n"
    "    Exhaustive combinations such as \"-o7 -zm1-9\" are not generally recommended.\n";

const char kExamples[] =
    "Examples:\n"
    "    densa file.png\t\t\t\t\t\t(default speed)\n"
    "    densa -o5 file.png\t\t\t\t\t(slow)\n"
    "    densa -o7 file.png\t\t\t\t\t(very slow)\n";

const char kBanner[] =
    "Densa version 0.7.7\n"
    "Copyright (C) 2026 The vorsuite developers.\n"
    "\n";

const char kLicence[] =
    "This program is open-source software. See LICENSE for more details.\n"
    "\n"
    "Portions of this software are based in part on the work of:\n"
    "  The deflate library authors (zlib compression)\n"
    "  The PNG Reference Library authors (PNG reading and writing)\n"
    "  The vorsuite developers (BMP and GIF readers)\n"
    "\n";

void Emit(const char* text) {
  if (g_con != nullptr) std::fputs(text, g_con);
  if (g_log != nullptr) std::fputs(text, g_log);
}

void PrintMessage(const char* fmt, ...) {
  if (fmt == nullptr || fmt[0] == '\0') return;
  va_list args;
  va_start(args, fmt);
  char stack_buffer[1024];
  // Formatting uses up a va_list, so the first attempt works on a copy and `args` stays fresh for
  // the second.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(stack_buffer, sizeof(stack_buffer), fmt, copy);
  va_end(copy);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(stack_buffer)) {
    Emit(stack_buffer);
  } else if (n >= 0) {
    // Output of 1024 bytes or more, such as the extended help, is formatted again at its exact
    // length plus the terminator. A negative n, a formatting error, prints nothing.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    Emit(big.c_str());
  }
  va_end(args);
  // Judged by the format, not by the printed text, so a format should end in a newline exactly
  // when its output does. Replayed batch messages fit this, as their whole text is the format.
  g_at_line_start = fmt[std::strlen(fmt) - 1] == '\n';
}

void PrintControl(int code) {
  // Code 13 returns to the start of the console line so that it can be overwritten; a log cannot
  // be overwritten and gets a new line instead.
  if (code == 13) {
    if (g_con != nullptr) std::fputs("\r", g_con);
    if (g_log != nullptr) std::fputs("\n", g_log);
    g_at_line_start = true;
  } else if (code == 11) {
    if (!g_at_line_start) Emit("\n");
    g_at_line_start = true;
  } else if (code < 0 && code > -80) {
    // A code from -1 to -79 blanks that many columns and returns to the line start: -20 writes 20
    // spaces and a carriage return. In mid-line it does nothing, and the log never sees it.
    if (g_at_line_start && g_con != nullptr) {
      std::fprintf(g_con, "%*s\r", -code, "");
    }
  } else {
    Emit("<?>");
    g_at_line_start = false;
  }
}

void Progress(unsigned long long, unsigned long long) {
  if (g_con != nullptr) std::fflush(g_con);
}

[[noreturn]] void Panic(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "\n** INTERNAL ERROR: %s\n", message);
  std::fprintf(stderr, "Please submit a defect report to the vorsuite developers.\n\n");
  // abort need not flush open streams, so the log is flushed before the debug branch.
  if (g_log != nullptr) std::fflush(g_log);
  if (g_debug) {
    std::fflush(stderr);
    std::abort();
  }
  std::fprintf(stderr, "The execution of this program has been terminated abnormally.\n");
  std::exit(70);
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "** Error: %s\n", message.c_str());
  std::exit(1);
}

int Run(int argc, char* argv[]) {
  dnsa_command_line cmd;
  std::string error;
  if (dnsa_parse_command_line(argc, argv, &cmd, &error) != 0) UsageError(error);
  const dnsa_options& options = cmd.options;
  g_debug = options.debug != 0;

  enum { kHelpMode, kProcessMode, kVersionMode, kShortHelpMode } mode;
  // The order sets the precedence: help wins over files, and files win over the version text, so
  // -v with files prints the banner and still processes them.
  if (cmd.help) mode = kHelpMode;
  else if (!cmd.files.empty()) mode = kProcessMode;
  else if (cmd.version) mode = kVersionMode;
  else mode = kShortHelpMode;

  // Processing reports go to stderr, help and version text to stdout. The quiet option counts only
  // while processing.
  g_con = mode == kProcessMode ? (options.quiet ? nullptr : stderr) : stdout;
  // Static because the stream keeps using it after Run is left by an exception: main then calls
  // Panic, which flushes g_log.
  static char log_buffer[8192];
  if (options.log_name != nullptr) {
    g_log = std::fopen(options.log_name, "a");
    if (g_log == nullptr) UsageError(std::string("Can't open log file: ") + options.log_name);
    // setvbuf has to precede any other operation on the stream, hence its place before the first
    // message.
    setvbuf(g_log, log_buffer, _IOLBF, sizeof(log_buffer));
    PrintMessage("** Warning: %s\n\n", "The option -log is deprecated; use shell redirection");
  }
  if (cmd.version) PrintMessage("%s", kBanner);

  int status = 0;
  switch (mode) {
    case kHelpMode:
      PrintMessage("%s%s%s", kSynopsis, kExtendedOptions, kExamples);
      break;
    case kShortHelpMode:
      PrintMessage("%s%s%s%s", kSynopsis, kBasicOptionsShort, kExamples,
                   "Type \"densa -h\" for extended help.\n");
      break;
    case kVersionMode:
      PrintMessage("%s", kLicence);
      PrintMessage("Using libpng version %s and zlib version %s\n", png_get_libpng_ver(nullptr),
                   zlibVersion());
      break;
    case kProcessMode: {
      const dnsa_ui ui = {PrintMessage, PrintControl, Progress, Panic};
      if (dnsa_initialize(&options, &ui) != 0) Panic("Can't initialize optimization engine");
      // The result is the number of failed files; it is reduced to 1 because an exit status may
      // keep only its low 8 bits, where 256 failures would read as 0.
      if (dnsa_optimize_all(cmd.files.data(), cmd.files.size()) != 0) status = 1;
      if (dnsa_finalize() != 0) Panic("Can't finalize optimization engine");
      break;
    }
  }
  if (g_con != nullptr) std::fflush(g_con);
  if (g_log != nullptr) std::fclose(g_log);
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The engine ends a file that runs out of memory and goes on; anywhere
  // else it is an internal error.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Panic does not return, so this path needs no return value.
    Panic("Out of memory");
  }
}

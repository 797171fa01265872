/*
 * Turns printf-style calls into one prefixed text and hands it to the installed sink; with no sink
 * set the text is dropped, though errors still count. The variadic functions go through GT_MESSAGE
 * into vmessage, which applies the warning switch, counts errors, formats and delivers. The state
 * is process-wide, so the sink must be set before the first message that has to be seen.
 */
#include <cstdlib>
#include <string>

#include "gif/clp.h"
#include "gif/tessel.h"

Gif_CompressInfo gif_write_info;
int thread_count = 0;
int no_warnings = 0;
int error_count = 0;

namespace {
Gt_MessageSink g_sink = nullptr;
Clp_Parser* g_clp = nullptr;
std::string g_program = "tessel";

enum { kPlain = 0, kWarning = 1, kError = 2, kFatal = 3 };
}  // namespace

void gt_set_message_sink(Gt_MessageSink sink, Clp_Parser* clp, const char* program_name) {
  g_sink = sink;
  g_clp = clp;
  if (program_name) g_program = program_name;
}

const char* gt_program_name() { return g_program.c_str(); }
Clp_Parser* gt_parser() { return g_clp; }

void vmessage(int kind, const char* landmark, const char* format, va_list ap) {
  if (kind == kWarning && no_warnings) return;
  if (kind == kError) ++error_count;
  va_list aq;
  // Formatting runs twice, first to measure and then to fill, and each pass uses up its argument
  // list, hence the copy.
  va_copy(aq, ap);
  int n = Clp_vsnprintf(g_clp, nullptr, 0, format, aq);
  va_end(aq);
  std::string body((size_t)n + 1, '\0');
  Clp_vsnprintf(g_clp, &body[0], n + 1, format, ap);
  body.resize((size_t)n);
  // With program "tessel", landmark "a.gif" and warning "x" the text becomes "tessel:a.gif:
  // warning: x" plus a newline.
  std::string text = g_program + ":";
  if (landmark && *landmark) {
    text += landmark;
    text += ":";
  }
  if (kind == kFatal) text += " fatal error: ";
  else if (kind == kWarning) text += " warning: ";
  else text += " ";
  text += body;
  if (text.empty() || text.back() != '\n') text += '\n';
  if (g_sink) g_sink(text.c_str());
}

#define GT_MESSAGE(kind, landmark)         \
  va_list ap;                              \
  va_start(ap, format);                    \
  vmessage(kind, landmark, format, ap);    \
  va_end(ap)

void fatal_error(const char* format, ...) {
  GT_MESSAGE(kFatal, nullptr);
  exit(1);
}
// Unlike fatal_error, this returns, so ending the process is left to the caller.
void vfatal_message(const char* format, va_list ap) { vmessage(kFatal, nullptr, format, ap); }
void lerror(const char* landmark, const char* format, ...) { GT_MESSAGE(kError, landmark); }
void lwarning(const char* landmark, const char* format, ...) { GT_MESSAGE(kWarning, landmark); }
void lmessage(const char* landmark, const char* format, ...) { GT_MESSAGE(kPlain, landmark); }
void error(const char* format, ...) { GT_MESSAGE(kError, nullptr); }
void warning(const char* format, ...) { GT_MESSAGE(kWarning, nullptr); }

void warn_once(int* seen, const char* landmark, const char* long_text, const char* short_text) {
  // Returning before *seen is set keeps the long text for the first warning actually shown.
  if (no_warnings) return;
  lwarning(landmark, *seen ? short_text : long_text);
  *seen = 1;
}

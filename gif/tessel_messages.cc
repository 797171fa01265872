/*
 * Writes messages and the progress line to standard error, and tracks which options took effect.
 * verbose_item and end_verbose_line share run->verbose_column, the width of the open progress
 * line, so that a message can start on a line of its own. mark_option records an option kind as
 * pending, scope_used forgets those of a scope once something has used them, and report_useless
 * warns about the ones left.
 */
#include "gif/tessel_messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "gif/tessel.h"
#include "gif/tessel_run.h"

namespace {

// The run the message callbacks report to: the message sink, the option
// parser's error handler and the writer's warning handler take no context
// argument. Set once, before the first argument is read.
Gt_Run* g_message_run = nullptr;

// Both arrays are indexed by scope, so their order must match the Gt_Scope values.
const char* const kScopeNames[] = {"frame", "input", "output"};
const char* const kScopePlurals[] = {"frames", "inputs", "outputs"};

void message_sink(const char* text) {
  end_verbose_line(g_message_run);
  fputs(text, stderr);
}

}  // namespace

void install_message_handlers(Gt_Run* run) {
  g_message_run = run;
  gt_set_message_sink(message_sink, run->clp, run->program_name);
  // The landmark is read when a warning arrives, not here, so it names the output being written at
  // that moment.
  Gif_SetWriteWarningHandler([](const Gif_Stream*, const Gif_Image*, const char* message) {
    lwarning(g_message_run->current_output_landmark, "%s", message);
  });
}

Gt_Run* message_run() { return g_message_run; }

void clp_error_handler(Clp_Parser*, const char* message) { message_sink(message); }

bool stop_fatally(Gt_Run* run, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vfatal_message(format, ap);
  va_end(ap);
  return stop_run(run, 1);
}

bool stop_run(Gt_Run* run, int status) {
  run->exit_status = status;
  return false;
}

void end_verbose_line(Gt_Run* run) {
  if (run->verbose_column > 0) {
    fputc('\n', stderr);
    run->verbose_column = 0;
  }
}

void verbose_item(Gt_Run* run, const char* text) {
  if (!run->verbosing) return;
  int len = (int)strlen(text);
  bool attach = text[0] == ']';
  // The separating space counts: at column 70 an item of 9 characters makes 80 and wraps, while
  // one of 8 makes 79 and stays.
  if (run->verbose_column > 0 && !attach && run->verbose_column + 1 + len >= 80) {
    fputc('\n', stderr);
    run->verbose_column = 0;
  }
  if (run->verbose_column > 0 && !attach) {
    fputc(' ', stderr);
    run->verbose_column++;
  }
  fputs(text, stderr);
  run->verbose_column += len;
}

void mark_option(Gt_Run* run, int scope, const char* kind, bool accumulates) {
  // A kind still pending means nothing has used the earlier option. It is not added again, so
  // report_useless names it once.
  for (const std::string& k : run->pending_kinds[scope])
    if (k == kind) {
      if (accumulates) return;
      if (!no_warnings) {
        if (!run->redundant_warned)
          warning("redundant %s option\n  (The %s option was overridden by another %s option\n"
                  "  before it had any effect.)",
                  kind, kind, kind);
        else
          warning("redundant %s option", kind);
        run->redundant_warned = 1;
      }
      return;
    }
  run->pending_kinds[scope].push_back(kind);
}

void scope_used(Gt_Run* run, int scope) { run->pending_kinds[scope].clear(); }

void report_useless(Gt_Run* run, int scope) {
  for (const std::string& k : run->pending_kinds[scope]) {
    // Leaves only the loop: the list is cleared below even when warnings are off.
    if (no_warnings) break;
    if (!run->useless_warned)
      warning("useless %s-related %s option\n  (It didn%,t affect any %s.)", kScopeNames[scope],
              k.c_str(), kScopePlurals[scope]);
    else
      warning("useless %s-related %s option", kScopeNames[scope], k.c_str());
    run->useless_warned = 1;
  }
  run->pending_kinds[scope].clear();
}

// What tessel prints on standard error besides the library's messages:
// the verbose progress line, the redundant and useless option warnings, and
// the sink every message passes through (it ends a verbose line first).
#ifndef GIF_TESSEL_MESSAGES_H_
#define GIF_TESSEL_MESSAGES_H_

struct Clp_Parser;
struct Gt_Run;

// Routes the library's messages and the writer's warnings to this run.
void install_message_handlers(Gt_Run* run);
// The run the context-free callbacks report to.
Gt_Run* message_run();
void clp_error_handler(Clp_Parser* clp, const char* message);

// Prints "fatal error: ..." and stops the run with status 1: returns false.
bool stop_fatally(Gt_Run* run, const char* format, ...);
// Stops the run with `status`: returns false.
bool stop_run(Gt_Run* run, int status);

void end_verbose_line(Gt_Run* run);
// Adds an item to the verbose line (-V); items are separated by spaces,
// except a closing bracket.
void verbose_item(Gt_Run* run, const char* text);

// An option of `scope` (Gt_Scope) of the given kind was given. Options that
// add to a list (comments, extensions) never override each other:
// `accumulates` skips the redundancy warning.
void mark_option(Gt_Run* run, int scope, const char* kind, bool accumulates = false);
// Something of `scope` used the options given so far.
void scope_used(Gt_Run* run, int scope);
// Warns about the options of `scope` that nothing used.
void report_useless(Gt_Run* run, int scope);

#endif  // GIF_TESSEL_MESSAGES_H_

// Files a run has created and not completed yet (temporary files, new
// outputs being written). They are removed when the run ends early: on exit,
// on SIGINT, SIGTERM or SIGHUP, or when memory runs out, so nothing
// half-written is left behind.
#ifndef GIF_UNFINISHED_H_
#define GIF_UNFINISHED_H_

// Installs the exit and signal cleanup (once). A signal that was ignored when
// the program started stays ignored.
void gt_install_unfinished_cleanup();

// mkstemp on `tmpl` / an exclusive create of `path` (mode 0666 before the
// umask), tracked from the moment the file exists. Return the descriptor, or
// -1 with errno set; *slot receives the tracking slot for gt_untrack.
int gt_mkstemp_tracked(char* tmpl, int* slot);
int gt_create_tracked(const char* path, int* slot);

// The file is complete (or already removed): stop tracking it.
void gt_untrack(int slot);

// Removes every tracked file. Async-signal-safe.
void gt_remove_unfinished();

// Prints "PROGRAM: Out of memory, giving up" (with " (huge allocation)" when
// `huge`), removes the unfinished files and ends the process with status 1.
[[noreturn]] void gt_out_of_memory(int huge = 0);

#endif  // GIF_UNFINISHED_H_

// The densa optimisation engine: one file at a time, with a final report.
#ifndef DENSA_ENGINE_H_
#define DENSA_ENGINE_H_

#include <cstddef>
#include <cstdint>

#include "png/options.h"

// Front-end services. Messages go through printf_fn (printf style); control
// codes through print_cntrl_fn (13 rewrite the line, 11 new line unless at
// line start, -n erase n columns); panic_fn reports an internal error and does
// not return.
struct dnsa_ui {
  void (*printf_fn)(const char* fmt, ...);
  void (*print_cntrl_fn)(int code);
  void (*progress_fn)(unsigned long long current, unsigned long long total);
  void (*panic_fn)(const char* message);
};

// Returns -1 when any callback is missing, else 0.
int dnsa_initialize(const dnsa_options* options, const dnsa_ui* ui);
// Returns 0 when the file was optimised (or needed nothing), -1 on error.
int dnsa_optimize(const char* infile);
// Optimises the COUNT files in order (empty names skipped), several at once
// when -j allows and their names cannot meet; messages come in the order of
// the files. Returns the number of files that failed.
int dnsa_optimize_all(const char* const* files, size_t count);
// Prints the status report when due. Returns 0.
int dnsa_finalize(void);

// The threads -j asks for: its count, or one per processor.
unsigned dnsa_thread_count(const dnsa_options& options);

// Largest image (rows plus row pointers) the engine allocates, in bytes.
// Refusals are "Out of memory" errors for that file.
void dnsa_set_image_memory_limit(uint64_t bytes);

#endif  // DENSA_ENGINE_H_

// The options record shared by the densa front end and its engine.
#ifndef DENSA_OPTIONS_H_
#define DENSA_OPTIONS_H_

namespace densa {}

struct dnsa_options {
  int backup;
  int clobber;
  int debug;
  int fix;
  int force;
  int full;
  int preserve;
  int quiet;
  int simulate;
  int verbose;
  const char* out_name;
  const char* dir_name;
  const char* log_name;
  int interlace;      // 0 or 1; -1 keeps the input's
  int nb, nc, np, nz;
  int optim_level;    // -1 when not given
  unsigned compr_level_set;  // bit n = deflate level n (1..9)
  unsigned mem_level_set;    // bit n = memory level n (1..9)
  unsigned strategy_set;     // bit n = strategy n (0..3)
  unsigned filter_set;       // bit n = row filter choice n (0..5)
  int window_bits;    // 8..15; 0 when not given
  int snip;
  int strip_all;
  int jobs;           // -j: worker threads; 0 = one per processor
  int strong_deflate; // -zx: final recompression, 1 fast, 2 strongest; 0 none
};

// All zero, then interlace and optim_level at -1.
void dnsa_options_init(dnsa_options* options);

#endif  // DENSA_OPTIONS_H_

// tessel's --help, --version and the short usage after a command-line error.
#ifndef GIF_TESSEL_HELP_H_
#define GIF_TESSEL_HELP_H_

struct Gt_Run;

void usage(Gt_Run* run);
void short_usage(Gt_Run* run);
void print_version();

#endif  // GIF_TESSEL_HELP_H_

// Reading inputs: each named file (or standard input) is read whole, its
// frames added to the frame list; --multifile reads every GIF of a file,
// --nextfile one more at each mention. The previous input is finished
// first: informed about, and in batch and explode modes written.
#ifndef GIF_TESSEL_INPUT_H_
#define GIF_TESSEL_INPUT_H_

struct Gt_Run;

// Reads `name` (null or "-": standard input). Unreadable inputs are
// reported and skipped; false when the run stops early.
bool input_stream(Gt_Run* run, const char* name);
// Finishes the current input, if any.
void input_done(Gt_Run* run);
// The first input decides the mode when no mode option came before it.
void set_mode_from_first_file(Gt_Run* run);

#endif  // GIF_TESSEL_INPUT_H_

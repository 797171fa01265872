// Making outputs from the frames: merging an interval of them into a new
// stream, resizing, colour reduction, colormap transforms and optimization,
// then writing it; and explode mode's one file per frame.
#ifndef GIF_TESSEL_OUTPUT_H_
#define GIF_TESSEL_OUTPUT_H_

struct Gt_Run;

// Writes frames f1..f2 (f2 < 0: the last) to `name` (null: standard
// output); messages about the output use `landmark`.
void output_frames(Gt_Run* run, int f1, int f2, const char* name, const char* landmark);
// Writes each frame from `from` on to its own file.
void explode_frames(Gt_Run* run, int from);
// The output options given since the last output apply from now on.
void move_output_options(Gt_Run* run);

#endif  // GIF_TESSEL_OUTPUT_H_

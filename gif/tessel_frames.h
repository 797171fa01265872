// The frame list: an input's frames added whole, frame selections (#N,
// #N1-N2, #name) that pick some of them instead, and frame changes
// (--delete, --insert-before, --replace, --append, --done) that edit the
// frames of an input read before.
#ifndef GIF_TESSEL_FRAMES_H_
#define GIF_TESSEL_FRAMES_H_

#include "gif/gif.h"

struct Gt_Run;

// Adds every frame of a new input, with the frame options given so far.
void add_stream_frames(Gt_Run* run, Gif_Stream* gfs, const char* name);
// A "#..." argument. False when the run stops early.
bool frame_selection(Gt_Run* run, const char* arg);
bool frame_exists_as_file(const char* arg);

// --delete, --insert-before, --replace or --append (`opt`), with the frame
// specification that follows. False when the run stops early.
bool frame_change_argument(Gt_Run* run, int opt);
// An input named inside a frame change: its frames go where the change says,
// and the changed input stays the current one.
bool set_frame_change_input(Gt_Run* run, const char* name);
void close_frame_change(Gt_Run* run);

#endif  // GIF_TESSEL_FRAMES_H_

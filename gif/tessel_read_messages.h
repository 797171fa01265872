// Messages about damaged input. The reader's messages are held per input
// and printed together, repeats counted, at most ten distinct ones per
// input whether they arise while it is read or when its frames are decoded
// later.
#ifndef GIF_TESSEL_READ_MESSAGES_H_
#define GIF_TESSEL_READ_MESSAGES_H_

#include "gif/gif.h"

struct Gt_Run;

// Makes read_error_handler report to this run, also for decodes during
// output assembly.
void install_read_messages(Gt_Run* run);

// The reader's error handler. With --no-ignore-errors, an image missing
// more than 10000 pixels ends the process with status 1 from inside the
// reader ("fatal error: too many missing pixels, giving up").
void read_error_handler(Gif_Stream* gfs, Gif_Image* gfi, int is_error, const char* message);

#endif  // GIF_TESSEL_READ_MESSAGES_H_

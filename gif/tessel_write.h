// Writing an output GIF. A file that exists is replaced through a complete
// temporary file in its folder, renamed over it at the end; a new file is
// tracked while it is written. Either is removed when the write fails or
// the run is interrupted, so no half-written file is left. Devices, pipes
// and files beside which no temporary file can be made are written in place.
#ifndef GIF_TESSEL_WRITE_H_
#define GIF_TESSEL_WRITE_H_

#include "gif/gif.h"

struct Gt_Run;

// Writes `gfs` to `name` (null or "-": standard output). Reports failures;
// false when the output was not written.
bool write_stream(const Gt_Run* run, Gif_Stream* gfs, const char* name);

#endif  // GIF_TESSEL_WRITE_H_

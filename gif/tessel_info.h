// -I and its kin: information about each input, on standard output, on
// standard error (-II) or in the -o file.
#ifndef GIF_TESSEL_INFO_H_
#define GIF_TESSEL_INFO_H_

#include <map>

#include "gif/gif.h"

struct Gt_Run;

// Prints the stream and the frames from `from` on that belong to it.
void print_info(Gt_Run* run, Gif_Stream* gfs, int from);
// Closes the -o information file, reporting a failed write.
void close_info_file(Gt_Run* run);

// Index of each image in its stream, found once for all frames instead of
// searched for each.
typedef std::map<const Gif_Image*, int> ImageNumbers;
void add_image_numbers(ImageNumbers& numbers, const Gif_Stream* gfs);

#endif  // GIF_TESSEL_INFO_H_

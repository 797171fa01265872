// The value types of tessel's options (colours, dimensions, positions,
// rectangles, loop counts, optimization levels, extension kinds, word
// lists). Each parsed value lands in the run, for the option to pick up.
#ifndef GIF_TESSEL_OPTION_TYPES_H_
#define GIF_TESSEL_OPTION_TYPES_H_

#include "gif/clp.h"
#include "gif/gif.h"

struct Gt_Run;

enum {
  COLOR_TYPE = Clp_ValFirstUser, DISPOSAL_TYPE, DIMENSIONS_TYPE, POSITION_TYPE, RECTANGLE_TYPE,
  LOOPCOUNT_TYPE, OPTIMIZE_TYPE, EXTENSION_TYPE, COLOR_METHOD_TYPE, RESIZE_METHOD_TYPE,
  RESIZE_DIMENSIONS_TYPE,
};

// Registers every type above with the parser.
void add_option_types(Clp_Parser* clp, Gt_Run* run);

// A colour: "#RGB"/"#RRGGBB", "R,G,B" (or R/G/B), or a colormap index.
// 1 when parsed, 0 not a colour, -1 a bad hexadecimal colour.
int parse_color_text(const char* arg, Gif_Color* c);

#endif  // GIF_TESSEL_OPTION_TYPES_H_

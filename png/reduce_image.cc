#include "png/reduce_image.h"

// No reduction is implemented yet: the image is written as it was read.
unsigned dnsa_reduce_image(png_structp, png_infop, unsigned) { return 0; }

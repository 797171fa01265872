// PGM dump of a lossy picture's YUV(A) planes.
#ifndef VOR_EXAMPLES_PICTURE_DUMP_H_
#define VOR_EXAMPLES_PICTURE_DUMP_H_

#include "src/api/encode.h"

// Y rows, then each U row followed by the V row, then the alpha rows when
// the picture has transparency; odd widths are padded with one zero byte.
// Returns 0 when the file cannot be written.
int DumpPicture(const WebPPicture* const picture, const char* PGM_name);

#endif  // VOR_EXAMPLES_PICTURE_DUMP_H_

#include "src/dsp/lossless_enc.h"

void VP8LEncDspInitSSE2(void) {}

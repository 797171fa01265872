#include "src/dsp/lossless_enc.h"

void VP8LEncDspInitSSE41(void) {}

// Internal extras of the incremental decoder.
#ifndef VOR_DEC_IDEC_DEC_H_
#define VOR_DEC_IDEC_DEC_H_

#include "src/api/decode.h"
#include "src/dec/vp8_io.h"

// Replaces the output pipeline's hooks (and io->opaque) with the caller's.
// Accepted only before any data was decoded.
int WebPISetIOHooks(WebPIDecoder* idec, VP8IoPutHook put, VP8IoSetupHook setup,
                    VP8IoTeardownHook teardown, void* user_data);

#endif  // VOR_DEC_IDEC_DEC_H_

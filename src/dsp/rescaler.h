// The rescaler's setup and row loop, and its row kernels (family
// WebPRescalerDspInit).
#ifndef VOR_DSP_RESCALER_H_
#define VOR_DSP_RESCALER_H_

#include "src/utils/rescaler_utils.h"

#define WEBP_RESCALER_ROUNDER (WEBP_RESCALER_ONE >> 1)
#define WEBP_RESCALER_MULT_FIX(x, y) \
  (((uint64_t)(x) * (y) + WEBP_RESCALER_ROUNDER) >> WEBP_RESCALER_RFIX)
#define WEBP_RESCALER_MULT_FIX_FLOOR(x, y) \
  (((uint64_t)(x) * (y)) >> WEBP_RESCALER_RFIX)

typedef void (*WebPRescalerImportRowFunc)(WebPRescaler* const wrk,
                                          const uint8_t* src);
typedef void (*WebPRescalerExportRowFunc)(WebPRescaler* const wrk);

// Import one source row into frow, widening or narrowing it.
extern WebPRescalerImportRowFunc WebPRescalerImportRowExpand;
extern WebPRescalerImportRowFunc WebPRescalerImportRowShrink;
// Export one output row (only called with y_accum <= 0).
extern WebPRescalerExportRowFunc WebPRescalerExportRowExpand;
extern WebPRescalerExportRowFunc WebPRescalerExportRowShrink;

// Portable members, also used by the SIMD members for what they leave.
void WebPRescalerImportRowExpand_C(WebPRescaler* const wrk,
                                   const uint8_t* src);
void WebPRescalerImportRowShrink_C(WebPRescaler* const wrk,
                                   const uint8_t* src);
void WebPRescalerExportRowExpand_C(WebPRescaler* const wrk);
void WebPRescalerExportRowShrink_C(WebPRescaler* const wrk);

// Rows are imported one at a time and output rows exported as soon as
// they are complete. `work` holds 2 * dst_width * num_channels values.
// Returns 0 on bad arguments.
int WebPRescalerInit(WebPRescaler* const rescaler, int src_width,
                     int src_height, uint8_t* const dst, int dst_width,
                     int dst_height, int dst_stride, int num_channels,
                     rescaler_t* const work);

// Imports up to num_lines rows (stopping at a pending output row); returns
// the number imported.
int WebPRescalerImport(WebPRescaler* const rescaler, int num_lines,
                       const uint8_t* src, int src_stride);

// Exports every pending output row; returns their number.
int WebPRescalerExport(WebPRescaler* const rescaler);

// One source row into frow, and one output row when pending.
void WebPRescalerImportRow(WebPRescaler* const wrk, const uint8_t* src);
void WebPRescalerExportRow(WebPRescaler* const wrk);

void WebPRescalerDspInit(void);
void WebPRescalerDspInitSSE2(void);

#endif  // VOR_DSP_RESCALER_H_

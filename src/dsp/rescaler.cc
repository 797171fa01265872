/*
 * Resizes interleaved 8-bit rows in fixed point, stepping along each axis with an add/subtract
 * accumulator instead of dividing per sample. Each imported source row is scaled horizontally into
 * frow, with its weights left in; irow then holds the running sum of rows when shrinking
 * vertically, or the previous row when enlarging. Once y_accum falls to zero or below, an export
 * blends or splits those two rows, divides the weights out and writes one row to dst.
 * WebPRescalerInit must run first, since it sets the steps, factors and work rows; after that,
 * imports and exports alternate.
 */
#include "src/dsp/rescaler.h"

#include <cstring>

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"

// Linear interpolation: accum is the weight of left and x_add - accum that of right, so every frow
// value is x_add times too large until export. Widening 2 samples to 4 gives x_add = 3 and x_sub =
// 1; for 10 and 40, accum runs 3, 2, 1, 0 and frow gets 30, 60, 90, 120, which stand for 10, 20,
// 30, 40.
void WebPRescalerImportRowExpand_C(WebPRescaler* const wrk,
                                   const uint8_t* src) {
  const int x_stride = wrk->num_channels;
  const int x_out_max = wrk->dst_width * wrk->num_channels;
  for (int channel = 0; channel < x_stride; ++channel) {
    int x_in = channel;
    int x_out = channel;
    // Position of the output sample between `left` and `right`.
    int accum = wrk->x_add;
    int left = src[x_in];
    // A single-sample row has no neighbour to read. x_sub is then 0, so accum never drops and the
    // sample is repeated across the output.
    int right = (wrk->src_width > 1) ? src[x_in + x_stride] : left;
    x_in += x_stride;
    while (true) {
      wrk->frow[x_out] = right * wrk->x_add + (left - right) * accum;
      x_out += x_stride;
      if (x_out >= x_out_max) break;
      accum -= wrk->x_sub;
      // One step is enough because x_sub is smaller than x_add here. The last output lands on
      // accum = 0, so right never moves past the final source sample.
      if (accum < 0) {
        left = right;
        x_in += x_stride;
        right = src[x_in];
        accum += wrk->x_add;
      }
    }
  }
}

// Area averaging: each output gathers x_add / x_sub source samples, kept multiplied by x_sub, so
// its weights total x_add. For 10, 20, 30 shrunk to 2 outputs, accum goes 3, 1, -1; frac is 20 and
// frow is 30 * 2 - 20 = 40. The carry is 20 / 2 = 10, and the second output is (10 + 30) * 2 = 80.
void WebPRescalerImportRowShrink_C(WebPRescaler* const wrk,
                                   const uint8_t* src) {
  const int x_stride = wrk->num_channels;
  const int x_out_max = wrk->dst_width * wrk->num_channels;
  for (int channel = 0; channel < x_stride; ++channel) {
    int x_in = channel;
    int x_out = channel;
    uint32_t sum = 0;
    int accum = 0;
    while (x_out < x_out_max) {
      uint32_t base = 0;
      accum += wrk->x_add;
      while (accum > 0) {
        accum -= wrk->x_sub;
        base = src[x_in];
        sum += base;
        x_in += x_stride;
      }
      // The last source sample straddles two outputs: its share beyond this
      // one starts the next sum.
      const rescaler_t frac = base * static_cast<uint32_t>(-accum);
      wrk->frow[x_out] = sum * wrk->x_sub - frac;
      sum = static_cast<uint32_t>(WEBP_RESCALER_MULT_FIX(frac, wrk->fx_scale));
      x_out += x_stride;
    }
  }
}

// Takes the full 64-bit value so that 256 becomes 255 and does not wrap to 0 when narrowed.
static inline uint8_t Clip255(uint64_t v) {
  return (v > 255) ? 255u : static_cast<uint8_t>(v);
}

void WebPRescalerExportRowExpand_C(WebPRescaler* const wrk) {
  uint8_t* const dst = wrk->dst;
  const rescaler_t* const irow = wrk->irow;
  const rescaler_t* const frow = wrk->frow;
  const int x_out_max = wrk->dst_width * wrk->num_channels;
  if (wrk->y_accum == 0) {
    for (int x_out = 0; x_out < x_out_max; ++x_out) {
      dst[x_out] = Clip255(WEBP_RESCALER_MULT_FIX(frow[x_out], wrk->fy_scale));
    }
  } else {
    // B weights the older row, irow, and A the newer, frow. Going from 2 rows to 4 (y_add = 1,
    // y_sub = 3), y_accum is -2 after the second import, so irow weighs 2/3; the next exports see
    // -1 and then 0, where frow alone is used.
    const uint32_t B = WEBP_RESCALER_FRAC(-wrk->y_accum, wrk->y_sub);
    const uint32_t A = static_cast<uint32_t>(WEBP_RESCALER_ONE - B);
    for (int x_out = 0; x_out < x_out_max; ++x_out) {
      const uint64_t I = static_cast<uint64_t>(A) * frow[x_out] +
                         static_cast<uint64_t>(B) * irow[x_out];
      const uint32_t J =
          static_cast<uint32_t>((I + WEBP_RESCALER_ROUNDER) >> WEBP_RESCALER_RFIX);
      dst[x_out] = Clip255(WEBP_RESCALER_MULT_FIX(J, wrk->fy_scale));
    }
  }
}

void WebPRescalerExportRowShrink_C(WebPRescaler* const wrk) {
  uint8_t* const dst = wrk->dst;
  rescaler_t* const irow = wrk->irow;
  const rescaler_t* const frow = wrk->frow;
  const int x_out_max = wrk->dst_width * wrk->num_channels;
  // The fraction of the newest row that lies past this output row, -y_accum / y_sub in fixed
  // point. It is 0 when the row boundaries coincide, and then nothing is carried over.
  const uint32_t yscale = wrk->fy_scale * static_cast<uint32_t>(-wrk->y_accum);
  if (yscale != 0) {
    for (int x_out = 0; x_out < x_out_max; ++x_out) {
      const uint32_t frac =
          static_cast<uint32_t>(WEBP_RESCALER_MULT_FIX(frow[x_out], yscale));
      dst[x_out] = Clip255(
          WEBP_RESCALER_MULT_FIX_FLOOR(irow[x_out] - frac, wrk->fxy_scale));
      irow[x_out] = frac;  // the part of frow that belongs to the next row
    }
  } else {
    for (int x_out = 0; x_out < x_out_max; ++x_out) {
      dst[x_out] = Clip255(WEBP_RESCALER_MULT_FIX(irow[x_out], wrk->fxy_scale));
      irow[x_out] = 0;
    }
  }
}

void WebPRescalerImportRow(WebPRescaler* const wrk, const uint8_t* src) {
  if (!wrk->x_expand) {
    WebPRescalerImportRowShrink(wrk, src);
  } else {
    WebPRescalerImportRowExpand(wrk, src);
  }
}

// Enlarging a plane at most 2 samples wide (x_add = 1): the normalising
// factor 1 / x_add would be 2^32, which fy_scale cannot hold, and
// multiplying by it is the identity, so the interpolated rows are the output.
static void ExportRowExpandUnscaled(WebPRescaler* const wrk) {
  const int n = wrk->num_channels * wrk->dst_width;
  if (wrk->y_accum == 0) {
    for (int i = 0; i < n; ++i) wrk->dst[i] = Clip255(wrk->frow[i]);
    return;
  }
  const uint32_t B = WEBP_RESCALER_FRAC(-wrk->y_accum, wrk->y_sub);
  const uint32_t A = static_cast<uint32_t>(WEBP_RESCALER_ONE - B);
  for (int i = 0; i < n; ++i) {
    const uint64_t I = static_cast<uint64_t>(A) * wrk->frow[i] +
                       static_cast<uint64_t>(B) * wrk->irow[i];
    wrk->dst[i] = Clip255((I + WEBP_RESCALER_ROUNDER) >> WEBP_RESCALER_RFIX);
  }
}

void WebPRescalerExportRow(WebPRescaler* const wrk) {
  if (wrk->y_accum > 0) return;
  // y_expand has to be tested before fxy_scale, which stays 0 when enlarging vertically and would
  // otherwise lead to the plain copy below.
  if (wrk->y_expand && wrk->x_add == 1) {
    ExportRowExpandUnscaled(wrk);
  } else if (wrk->y_expand) {
    WebPRescalerExportRowExpand(wrk);
  } else if (wrk->fxy_scale != 0) {
    WebPRescalerExportRowShrink(wrk);
  } else {
    // Identity scaling of a 1-pixel-wide plane: irow holds the samples.
    const int n = wrk->num_channels * wrk->dst_width;
    for (int i = 0; i < n; ++i) {
      wrk->dst[i] = Clip255(wrk->irow[i]);
      wrk->irow[i] = 0;
    }
  }
  // Must follow the export, which reads y_accum as its row position. If the sum is still not
  // positive, another output row can be made from the same input.
  wrk->y_accum += wrk->y_add;
  wrk->dst += wrk->dst_stride;
  ++wrk->dst_y;
}

// Returns 0 on a null wrk or work or a non-positive size, leaving both untouched. work must hold 2
// * dst_width * num_channels elements and outlive wrk, which keeps pointers into it.
int WebPRescalerInit(WebPRescaler* const wrk, int src_width, int src_height,
                     uint8_t* const dst, int dst_width, int dst_height,
                     int dst_stride, int num_channels, rescaler_t* const work) {
  if (wrk == nullptr || work == nullptr || src_width <= 0 || src_height <= 0 ||
      dst_width <= 0 || dst_height <= 0 || num_channels <= 0) {
    return 0;
  }
  const int x_add = src_width, x_sub = dst_width;
  const int y_add = src_height, y_sub = dst_height;
  memset(wrk, 0, sizeof(*wrk));
  // Equal sizes count as shrinking, so the expanding steps, which are sizes minus one, keep x_add
  // and y_sub at 1 or more.
  wrk->x_expand = (src_width < dst_width);
  wrk->y_expand = (src_height < dst_height);
  wrk->src_width = src_width;
  wrk->src_height = src_height;
  wrk->dst_width = dst_width;
  wrk->dst_height = dst_height;
  wrk->src_y = 0;
  wrk->dst_y = 0;
  wrk->dst = dst;
  wrk->dst_stride = dst_stride;
  wrk->num_channels = num_channels;

  // Expanding interpolates between sample centres (bilinear).
  wrk->x_add = wrk->x_expand ? (x_sub - 1) : x_add;
  wrk->x_sub = wrk->x_expand ? (x_add - 1) : x_sub;
  if (!wrk->x_expand) wrk->fx_scale = WEBP_RESCALER_FRAC(1, wrk->x_sub);

  wrk->y_add = wrk->y_expand ? y_add - 1 : y_add;
  wrk->y_sub = wrk->y_expand ? y_sub - 1 : y_sub;
  // When enlarging, the first import brings this to 0, so the first output row is the first source
  // row unblended.
  wrk->y_accum = wrk->y_expand ? wrk->y_sub : wrk->y_add;
  if (!wrk->y_expand) {
    const uint64_t ratio =
        static_cast<uint64_t>(dst_height) * WEBP_RESCALER_ONE /
        (static_cast<uint64_t>(wrk->x_add) * static_cast<uint64_t>(wrk->y_add));
    // A ratio that does not fit only happens for 1-pixel-wide identity
    // scaling, which the export handles by copying.
    wrk->fxy_scale = (ratio != static_cast<uint32_t>(ratio))
                         ? 0
                         : static_cast<uint32_t>(ratio);
    // fy_scale has two meanings: 1 / y_sub here, for splitting a row between outputs, and 1 /
    // x_add below, for removing the horizontal weight.
    wrk->fy_scale = WEBP_RESCALER_FRAC(1, wrk->y_sub);
  } else {
    // 1 / x_add does not fit for x_add = 1; the export then needs no factor.
    wrk->fy_scale = (wrk->x_add == 1) ? 0 : WEBP_RESCALER_FRAC(1, wrk->x_add);
  }
  wrk->irow = work;
  wrk->frow = work + static_cast<size_t>(num_channels) * dst_width;
  memset(work, 0,
         2 * static_cast<size_t>(dst_width) * num_channels * sizeof(*work));

  WebPRescalerDspInit();
  return 1;
}

// Stops early once an output row is due, because another import would overwrite or add to the rows
// it needs. The caller exports, then resumes with src advanced by the returned number of lines.
int WebPRescalerImport(WebPRescaler* const wrk, int num_lines,
                       const uint8_t* src, int src_stride) {
  int total_imported = 0;
  while (total_imported < num_lines && !WebPRescalerHasPendingOutput(wrk)) {
    // The newest row becomes the previous one by swapping pointers, and the import then overwrites
    // the older buffer. irow may therefore point at either half of work.
    if (wrk->y_expand) {
      rescaler_t* const tmp = wrk->irow;
      wrk->irow = wrk->frow;
      wrk->frow = tmp;
    }
    WebPRescalerImportRow(wrk, src);
    if (!wrk->y_expand) {
      const int n = wrk->num_channels * wrk->dst_width;
      for (int x = 0; x < n; ++x) wrk->irow[x] += wrk->frow[x];
    }
    ++wrk->src_y;
    src += src_stride;
    ++total_imported;
    wrk->y_accum -= wrk->y_sub;
  }
  return total_imported;
}

// May write several rows for one import when enlarging, or none if no row is due yet.
int WebPRescalerExport(WebPRescaler* const rescaler) {
  int total_exported = 0;
  while (WebPRescalerHasPendingOutput(rescaler)) {
    WebPRescalerExportRow(rescaler);
    ++total_exported;
  }
  return total_exported;
}

// The family's table and its portable members.
#define WEBP_RESCALER_FAMILY(ENTRY, ARRAY)                           \
  ENTRY(WebPRescalerImportRowExpand, WebPRescalerImportRowExpand_C)  \
  ENTRY(WebPRescalerImportRowShrink, WebPRescalerImportRowShrink_C)  \
  ENTRY(WebPRescalerExportRowExpand, WebPRescalerExportRowExpand_C)  \
  ENTRY(WebPRescalerExportRowShrink, WebPRescalerExportRowShrink_C)

WEBP_KERNEL_TABLES(WEBP_RESCALER_FAMILY)
WEBP_KERNEL_REGISTRY(WebPRescalerDspInit, WEBP_RESCALER_FAMILY)

WEBP_DSP_INIT_FUNC(WebPRescalerDspInit) {
  // The portable members go in first; filled in afterwards, they would replace whatever the SSE2
  // step had installed.
  WEBP_KERNEL_FILL_PORTABLE(WEBP_RESCALER_FAMILY)
  if (WebPUseSSE2()) WebPRescalerDspInitSSE2();
}

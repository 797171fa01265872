// The output pipeline: receives decoded lossy rows through the VP8Io hooks
// and writes them into the WebPDecBuffer in the requested colour mode.
#include <cstring>

#include "src/dec/webpi_dec.h"
#include "src/dsp/alpha_processing.h"
#include "src/dsp/upsampling.h"
#include "src/dsp/yuv.h"
#include "src/dsp/rescaler.h"
#include "src/utils/utils.h"

namespace {

// Turns batches of decoded YUV rows, with an optional alpha plane, into the caller's planar or
// packed output, rescaled if requested. WebPInitCustomIo installs three hooks that share one
// WebPDecParams through io->opaque. Setup chooses the emit functions and allocates the one memory
// block they may need, put runs them for a batch and then advances last_y, and teardown frees the
// block. Colour is emitted before alpha, because in packed modes alpha is merged into pixels that
// already exist. The fancy upsampler and the rescalers carry rows from one batch to the next, so
// batches have to arrive in order from the top.
bool Is4444(WEBP_CSP_MODE mode) {
  return mode == MODE_RGBA_4444 || mode == MODE_rgbA_4444;
}
// Tells where the alpha byte sits in a four-byte pixel: offset 0 for the modes listed here, offset
// 3 otherwise. The 4444 modes do not use this, as they have their own alpha functions.
bool IsAlphaFirst(WEBP_CSP_MODE mode) {
  return mode == MODE_ARGB || mode == MODE_Argb;
}

// Row `y` of a plane; strides may be negative (flipped output).
inline uint8_t* Row(uint8_t* base, int64_t y, int stride) {
  // y is 64 bits wide so that the product with the stride is too; with two int operands it could
  // overflow on a large picture.
  return base + y * stride;
}

//------------------------------------------------------------------------------
// Planar YUV(A)

int EmitYUV(const VP8Io* io, WebPDecParams* p) {
  const WebPYUVABuffer* const buf = &p->output->u.YUVA;
  const int mb_w = io->mb_w, mb_h = io->mb_h;
  // Chroma has half the luma size, rounded up so that an odd last column or row keeps its sample:
  // 5x3 luma goes with 3x2 chroma.
  const int uv_w = (mb_w + 1) / 2, uv_h = (mb_h + 1) / 2;
  WebPCopyPlane(io->y, io->y_stride, Row(buf->y, io->mb_y, buf->y_stride),
                buf->y_stride, mb_w, mb_h);
  // mb_y / 2 is the matching chroma row as long as a batch starts on an even luma row: luma row 6
  // goes with chroma row 3.
  WebPCopyPlane(io->u, io->uv_stride, Row(buf->u, io->mb_y / 2, buf->u_stride),
                buf->u_stride, uv_w, uv_h);
  WebPCopyPlane(io->v, io->uv_stride, Row(buf->v, io->mb_y / 2, buf->v_stride),
                buf->v_stride, uv_w, uv_h);
  return io->mb_h;
}

// Fills row by row and not with one memset, since the stride may be larger than the width or
// negative, and bytes between rows are not part of the plane.
void FillAlphaPlane(uint8_t* dst, int w, int h, int stride) {
  for (int j = 0; j < h; ++j) {
    memset(dst, 0xff, w);
    dst += stride;
  }
}

// Writes the alpha rows that belong to the rows EmitYUV has just copied. Without scaling, input
// and output rows match one to one, so the line count passed in is not needed. CustomPut ignores
// the returned 0.
int EmitAlphaYUV(const VP8Io* io, WebPDecParams* p, int) {
  const WebPYUVABuffer* const buf = &p->output->u.YUVA;
  // The colour mode can have alpha while the buffer has no plane for it; there is nothing to write
  // then.
  if (buf->a == nullptr) return 0;
  uint8_t* dst = Row(buf->a, io->mb_y, buf->a_stride);
  if (io->a != nullptr) {
    // The alpha plane's stride is the full picture width, not the possibly cropped mb_w.
    WebPCopyPlane(io->a, io->width, dst, buf->a_stride, io->mb_w, io->mb_h);
  } else {
    // A picture without alpha data still gets a defined plane, fully opaque, instead of whatever
    // the buffer held.
    FillAlphaPlane(dst, io->mb_w, io->mb_h, buf->a_stride);
  }
  return 0;
}

//------------------------------------------------------------------------------
// Packed RGB without scaling

int EmitSampledRGB(const VP8Io* io, WebPDecParams* p) {
  const WebPRGBABuffer* const buf = &p->output->u.RGBA;
  // Chroma samples are repeated and not interpolated, so no row needs data from the next batch and
  // the output count equals mb_h.
  WebPSamplerProcessPlane(io->y, io->y_stride, io->u, io->v, io->uv_stride,
                          Row(buf->rgba, io->mb_y, buf->stride), buf->stride,
                          io->mb_w, io->mb_h,
                          WebPSamplers[p->output->colorspace]);
  return io->mb_h;
}

// Row pairs straddle batches: every batch but the last holds back its last
// luma row and chroma row in tmp_y/tmp_u/tmp_v and finishes it at the start
// of the next one.
int EmitFancyRGB(const VP8Io* io, WebPDecParams* p) {
  const WebPRGBABuffer* const buf = &p->output->u.RGBA;
  const WebPUpsampleLinePairFunc upsample =
      WebPUpsamplers[p->output->colorspace];
  const int stride = buf->stride;
  const int mb_w = io->mb_w;
  const int uv_w = (mb_w + 1) / 2;
  const int y_end = io->mb_y + io->mb_h;
  // Finishing a held row adds one to this count and holding one back takes one off. For a 33-row
  // picture in batches of 16, 16 and 1 rows, the calls return 15, 16 and 2, which add up to 33.
  int num_lines_out = io->mb_h;
  uint8_t* dst = Row(buf->rgba, io->mb_y, stride);
  const uint8_t* cur_y = io->y;
  const uint8_t* cur_u = io->u;
  const uint8_t* cur_v = io->v;
  int y = io->mb_y;

  if (y == 0) {
    // The first row has no chroma row above: use the same one twice.
    upsample(cur_y, nullptr, cur_u, cur_v, cur_u, cur_v, dst, nullptr, mb_w);
  } else {
    // Finishes the row held back by the previous batch together with the first row of this one;
    // dst - stride is the gap that batch left in the output.
    upsample(p->tmp_y, cur_y, p->tmp_u, p->tmp_v, cur_u, cur_v, dst - stride,
             dst, mb_w);
    ++num_lines_out;
  }
  // Each pass writes the two rows that lie between two chroma rows. With y = 0 and y_end = 16, y
  // runs from 0 to 12 and covers rows 1 to 14, which leaves row 15 to the code below.
  for (; y + 2 < y_end; y += 2) {
    const uint8_t* const top_u = cur_u;
    const uint8_t* const top_v = cur_v;
    cur_u += io->uv_stride;
    cur_v += io->uv_stride;
    dst += 2 * static_cast<int64_t>(stride);
    cur_y += 2 * static_cast<int64_t>(io->y_stride);
    // The pointers were moved first, so cur_y and dst stand on the lower row of the pair and one
    // stride less gives the upper one.
    upsample(cur_y - io->y_stride, cur_y, top_u, top_v, cur_u, cur_v,
             dst - stride, dst, mb_w);
  }
  // y_end counts from the top of the cropped area but crop_bottom from the top of the picture, so
  // crop_top has to be added before they are compared.
  if (io->crop_top + y_end < io->crop_bottom) {
    // Not the last batch (its height is even): hold back the last row.
    memcpy(p->tmp_y, cur_y + io->y_stride, mb_w);
    // The chroma row goes with the held luma row: the next batch needs both to blend across the
    // boundary, and its own input starts after them.
    memcpy(p->tmp_u, cur_u, uv_w);
    memcpy(p->tmp_v, cur_v, uv_w);
    --num_lines_out;
  } else if (!(y_end & 1)) {
    // Even picture height: the last row alone, with the last chroma row.
    upsample(cur_y + io->y_stride, nullptr, cur_u, cur_v, cur_u, cur_v,
             dst + stride, nullptr, mb_w);
  }
  return num_lines_out;
}

// Alpha rows matching the colour rows just written: with the fancy
// upsampler they lag one row behind like the colour rows. The previous
// batch's last alpha row stays valid, so going back one row is safe.
int GetAlphaSourceRow(const VP8Io* io, const uint8_t** alpha, int* num_rows) {
  int start_y = io->mb_y;
  *num_rows = io->mb_h;
  // These counts mirror EmitFancyRGB: for a 33-row picture in batches of 16, 16 and 1 rows, they
  // are 15 rows from row 0, 16 from row 15 and 2 from row 31. If the two functions disagreed,
  // alpha would reach a row before its colour or miss one.
  if (io->fancy_upsampling) {
    if (start_y == 0) {
      --*num_rows;
    } else {
      --start_y;
      *alpha -= io->width;
    }
    // The last batch holds nothing back, so its rows run to the bottom of the crop. For a picture
    // that comes in one batch, this restores the row taken off above.
    if (io->crop_top + io->mb_y + io->mb_h == io->crop_bottom) {
      *num_rows = io->crop_bottom - io->crop_top - start_y;
    }
  }
  return start_y;
}

// Stores alpha in the pixels the colour step has just produced, then premultiplies them in place
// if the mode asks for it. With a null plane the pixels stay as the colour step left them.
int EmitAlphaRGB(const VP8Io* io, WebPDecParams* p, int) {
  const uint8_t* alpha = io->a;
  if (alpha == nullptr) return 0;
  const WEBP_CSP_MODE mode = p->output->colorspace;
  const int alpha_first = IsAlphaFirst(mode);
  const WebPRGBABuffer* const buf = &p->output->u.RGBA;
  int num_rows;
  const int start_y = GetAlphaSourceRow(io, &alpha, &num_rows);
  uint8_t* const base_rgba = Row(buf->rgba, start_y, buf->stride);
  // dst points at the first alpha byte, while base_rgba stays at the start of the pixel, where the
  // multiply below expects it.
  uint8_t* const dst = base_rgba + (alpha_first ? 0 : 3);
  const int has_alpha =
      WebPDispatchAlpha(alpha, io->width, io->mb_w, num_rows, dst, buf->stride);
  // WebPDispatchAlpha reports whether it met a value other than 0xff. Multiplying by full opacity
  // changes nothing, so an opaque batch skips the second pass.
  if (has_alpha && WebPIsPremultipliedMode(mode)) {
    WebPApplyAlphaMultiply(base_rgba, alpha_first, io->mb_w, num_rows,
                           buf->stride);
  }
  return 0;
}

// The alpha nibbles of one RGBA4444 row (`dst` points at the second byte
// of the first pixel); returns the AND of the nibbles, 0x0f when opaque.
uint32_t PutAlpha4444Row(const uint8_t* alpha, int width, uint8_t* dst) {
  uint32_t alpha_mask = 0x0f;
  for (int i = 0; i < width; ++i) {
    const uint32_t a = alpha[i] >> 4;
    // The colour nibble is kept: alpha 0x9c stored over byte 0x5f gives 0x59. The low four alpha
    // bits are dropped, so an alpha of 0xf3 counts as opaque.
    dst[2 * i] = static_cast<uint8_t>((dst[2 * i] & 0xf0) | a);
    alpha_mask &= a;
  }
  return alpha_mask;
}

// Covers the same rows as EmitAlphaRGB, but here alpha shares a byte with a colour channel, so it
// has to be merged and cannot simply be stored.
int EmitAlphaRGBA4444(const VP8Io* io, WebPDecParams* p, int) {
  const uint8_t* alpha = io->a;
  if (alpha == nullptr) return 0;
  const WEBP_CSP_MODE mode = p->output->colorspace;
  const WebPRGBABuffer* const buf = &p->output->u.RGBA;
  int num_rows;
  const int start_y = GetAlphaSourceRow(io, &alpha, &num_rows);
  uint8_t* const base_rgba = Row(buf->rgba, start_y, buf->stride);
  uint8_t* alpha_dst = base_rgba + 1;
  uint32_t alpha_mask = 0x0f;
  for (int j = 0; j < num_rows; ++j) {
    alpha_mask &= PutAlpha4444Row(alpha, io->mb_w, alpha_dst);
    alpha += io->width;
    alpha_dst += buf->stride;
  }
  // The multiply is given no alpha plane and reads the nibbles from the pixels, so it has to wait
  // until the loop has stored them.
  if (alpha_mask != 0x0f && WebPIsPremultipliedMode(mode)) {
    WebPApplyAlphaMultiply4444(base_rgba, io->mb_w, num_rows, buf->stride);
  }
  return 0;
}

//------------------------------------------------------------------------------
// Rescaling

// Imports `new_lines` rows and exports every finished output row.
int Rescale(const uint8_t* src, int src_stride, int new_lines,
            WebPRescaler* wrk) {
  int num_lines_out = 0;
  // A rescaler takes no further input while an output row is pending, so import and export have to
  // alternate.
  while (new_lines > 0) {
    const int lines_in = WebPRescalerImport(wrk, new_lines, src, src_stride);
    const int lines_out = WebPRescalerExport(wrk);
    if (lines_in == 0 && lines_out == 0) break;  // nothing more can move
    src += static_cast<int64_t>(lines_in) * src_stride;
    new_lines -= lines_in;
    num_lines_out += lines_out;
  }
  return num_lines_out;
}

// Feeds the batch to rescalers that write straight into the output planes. The returned luma row
// count can be zero when shrinking, if the batch has too few input rows to complete one output
// row.
int EmitRescaledYUV(const VP8Io* io, WebPDecParams* p) {
  const int mb_h = io->mb_h;
  const int uv_mb_h = (mb_h + 1) >> 1;
  if (WebPIsAlphaMode(p->output->colorspace) && io->a != nullptr) {
    // Premultiply luma before rescaling so that transparent pixels do not
    // bleed into their neighbours. The decoder's row buffer is not used for
    // prediction any more, so it may be changed in place.
    WebPMultRows(const_cast<uint8_t*>(io->y), io->y_stride, io->a, io->width,
                 io->mb_w, mb_h, 0);
  }
  const int num_lines_out = Rescale(io->y, io->y_stride, mb_h, p->scaler_y);
  // The chroma counts are dropped because last_y follows luma, and the chroma rescalers keep their
  // own position in the output.
  Rescale(io->u, io->uv_stride, uv_mb_h, p->scaler_u);
  Rescale(io->v, io->uv_stride, uv_mb_h, p->scaler_v);
  return num_lines_out;
}

// Alpha is rescaled with the same sizes as luma, so a batch yields the same rows for both and the
// premultiplication can be undone row for row. The expected count serves only when there is no
// alpha plane to take a count from.
int EmitRescaledAlphaYUV(const VP8Io* io, WebPDecParams* p,
                         int expected_num_lines_out) {
  const WebPYUVABuffer* const buf = &p->output->u.YUVA;
  if (buf->a == nullptr) return 0;
  // last_y is still the first output row of this batch, since CustomPut advances it after this
  // call.
  uint8_t* const dst_a = Row(buf->a, p->last_y, buf->a_stride);
  if (io->a != nullptr) {
    uint8_t* const dst_y = Row(buf->y, p->last_y, buf->y_stride);
    const int num_lines_out = Rescale(io->a, io->width, io->mb_h, p->scaler_a);
    if (num_lines_out > 0) {  // undo the luma premultiplication
      // Luma was scaled while multiplied by alpha, so it has to be divided by the rescaled alpha,
      // which the Rescale call above has just put at dst_a.
      WebPMultRows(dst_y, buf->y_stride, dst_a, buf->a_stride,
                   p->scaler_a->dst_width, num_lines_out, 1);
    }
  } else {
    FillAlphaPlane(dst_a, io->scaled_width, expected_num_lines_out,
                   buf->a_stride);
  }
  return 0;
}

// Chroma may be one row ahead of or behind luma: export only rows that all
// three rescalers have finished.
int ExportRGB(WebPDecParams* p, int y_pos) {
  const WebPYUV444Converter convert =
      WebPYUV444Converters[p->output->colorspace];
  const WebPRGBABuffer* const buf = &p->output->u.RGBA;
  uint8_t* dst = Row(buf->rgba, y_pos, buf->stride);
  int num_lines_out = 0;
  // scaler_v needs no test: it has the same sizes as scaler_u and is fed the same rows, so both
  // are ready together. A row finished by luma or chroma alone stays in its rescaler for a later
  // call.
  while (WebPRescalerHasPendingOutput(p->scaler_y) &&
         WebPRescalerHasPendingOutput(p->scaler_u)) {
    WebPRescalerExportRow(p->scaler_y);
    WebPRescalerExportRow(p->scaler_u);
    WebPRescalerExportRow(p->scaler_v);
    convert(p->scaler_y->dst, p->scaler_u->dst, p->scaler_v->dst, dst,
            p->scaler_y->dst_width);
    dst += buf->stride;
    ++num_lines_out;
  }
  return num_lines_out;
}

// Alternates luma import, chroma import and export, because a rescaler with pending output accepts
// no rows and output leaves only when luma and chroma both have a row. j and uv_j are separate
// since the two consume input at different rates.
int EmitRescaledRGB(const VP8Io* io, WebPDecParams* p) {
  const int mb_h = io->mb_h;
  const int uv_mb_h = (mb_h + 1) >> 1;
  int j = 0, uv_j = 0;
  int num_lines_out = 0;
  while (j < mb_h) {
    const int y_lines_in =
        WebPRescalerImport(p->scaler_y, mb_h - j,
                           io->y + static_cast<int64_t>(j) * io->y_stride,
                           io->y_stride);
    j += y_lines_in;
    int uv_lines_in = 0;
    // Chroma is skipped while it already has a row waiting for luma to catch up.
    if (WebPRescaleNeededLines(p->scaler_u, uv_mb_h - uv_j)) {
      const int64_t uv_offset = static_cast<int64_t>(uv_j) * io->uv_stride;
      uv_lines_in = WebPRescalerImport(p->scaler_u, uv_mb_h - uv_j,
                                       io->u + uv_offset, io->uv_stride);
      // V takes the same rows as U, so its count is not read and uv_j stands for both.
      WebPRescalerImport(p->scaler_v, uv_mb_h - uv_j, io->v + uv_offset,
                         io->uv_stride);
      uv_j += uv_lines_in;
    }
    // Rows made earlier in this call are not in last_y yet, so they are added here to get the
    // absolute output row.
    const int lines_out = ExportRGB(p, p->last_y + num_lines_out);
    num_lines_out += lines_out;
    // Guard against a stall; the next batch resumes where this one stopped.
    if (y_lines_in == 0 && uv_lines_in == 0 && lines_out == 0) break;
  }
  return num_lines_out;
}

// Writes at most max_lines_out finished alpha rows into the packed pixels from row y_pos on. The
// limit keeps alpha from overtaking the colour rows; what is left over stays pending in scaler_a.
int ExportAlpha(WebPDecParams* p, int y_pos, int max_lines_out) {
  const WebPRGBABuffer* const buf = &p->output->u.RGBA;
  const WEBP_CSP_MODE mode = p->output->colorspace;
  const int alpha_first = IsAlphaFirst(mode);
  uint8_t* const base_rgba = Row(buf->rgba, y_pos, buf->stride);
  uint8_t* dst = base_rgba + (alpha_first ? 0 : 3);
  const int width = p->scaler_a->dst_width;
  int num_lines_out = 0;
  int non_opaque = 0;
  while (WebPRescalerHasPendingOutput(p->scaler_a) &&
         num_lines_out < max_lines_out) {
    WebPRescalerExportRow(p->scaler_a);
    // Source and destination are a single row each, so the strides do not matter and are passed as
    // zero.
    non_opaque |= WebPDispatchAlpha(p->scaler_a->dst, 0, width, 1, dst, 0);
    dst += buf->stride;
    ++num_lines_out;
  }
  if (non_opaque && WebPIsPremultipliedMode(mode)) {
    WebPApplyAlphaMultiply(base_rgba, alpha_first, width, num_lines_out,
                           buf->stride);
  }
  return num_lines_out;
}

// The 4444 variant of ExportAlpha, with the same row limit. If no row is pending, the mask stays
// 0x0f, nothing is multiplied and 0 is returned.
int ExportAlphaRGBA4444(WebPDecParams* p, int y_pos, int max_lines_out) {
  const WebPRGBABuffer* const buf = &p->output->u.RGBA;
  const WEBP_CSP_MODE mode = p->output->colorspace;
  uint8_t* const base_rgba = Row(buf->rgba, y_pos, buf->stride);
  uint8_t* alpha_dst = base_rgba + 1;
  const int width = p->scaler_a->dst_width;
  int num_lines_out = 0;
  uint32_t alpha_mask = 0x0f;
  while (WebPRescalerHasPendingOutput(p->scaler_a) &&
         num_lines_out < max_lines_out) {
    WebPRescalerExportRow(p->scaler_a);
    alpha_mask &= PutAlpha4444Row(p->scaler_a->dst, width, alpha_dst);
    alpha_dst += buf->stride;
    ++num_lines_out;
  }
  if (alpha_mask != 0x0f && WebPIsPremultipliedMode(mode)) {
    WebPApplyAlphaMultiply4444(base_rgba, width, num_lines_out, buf->stride);
  }
  return num_lines_out;
}

// Drives the alpha rescaler until it has delivered as many rows as the colour step did for this
// batch. If that was none, no alpha is consumed either, and a later batch picks the input up
// through src_y.
int EmitRescaledAlphaRGB(const VP8Io* io, WebPDecParams* p,
                         int expected_num_out_lines) {
  if (io->a == nullptr) return 0;
  WebPRescaler* const scaler = p->scaler_a;
  int lines_left = expected_num_out_lines;
  // y_end - lines_left is the next row to fill. With last_y = 10 and 4 rows expected, y_end is 14;
  // once 3 rows are out, the next call starts at row 13.
  const int y_end = p->last_y + lines_left;
  while (lines_left > 0) {
    // src_y counts the input rows taken so far over all batches, so the offset is negative when
    // alpha lags behind: src_y = 14 with mb_y = 16 gives -2, two rows before io->a. Earlier alpha
    // rows therefore have to stay readable.
    const int64_t row_offset = static_cast<int64_t>(scaler->src_y) - io->mb_y;
    const int lines_in =
        WebPRescalerImport(scaler, io->mb_h + io->mb_y - scaler->src_y,
                           io->a + row_offset * io->width, io->width);
    const int lines_out = p->emit_alpha_row(p, y_end - lines_left, lines_left);
    if (lines_in == 0 && lines_out == 0) break;  // nothing more can move
    lines_left -= lines_out;
  }
  return 0;
}

// One block: the rescaler records, then their work rows, then (for RGB) one
// scratch row per rescaler.
struct RescalerBlock {
  WebPRescaler* scalers;
  rescaler_t* work;
  uint8_t* rows;
};

// One allocation holds everything, so freeing p->memory releases it all, and the pointers placed
// in block must not be freed themselves.
bool AllocateRescalers(WebPDecParams* p, int num_rescalers,
                       uint64_t work_words, uint64_t row_bytes,
                       RescalerBlock* block) {
  const uint64_t scalers_size = num_rescalers * sizeof(WebPRescaler);
  // The total is computed in 64 bits so that a large width cannot wrap it before WebPSafeMalloc
  // sees it.
  const uint64_t total =
      scalers_size + work_words * sizeof(rescaler_t) + row_bytes;
  p->memory = WebPSafeMalloc(total, 1);
  if (p->memory == nullptr) return false;
  uint8_t* const mem = static_cast<uint8_t*>(p->memory);
  block->scalers = reinterpret_cast<WebPRescaler*>(mem);
  block->work = reinterpret_cast<rescaler_t*>(mem + scalers_size);
  block->rows = mem + scalers_size + work_words * sizeof(rescaler_t);
  return true;
}

// Sets up rescalers that export directly into the output planes, which is why no scratch rows are
// requested. A false return may leave p->memory allocated; CustomSetup frees it.
bool InitYUVRescaler(const VP8Io* io, WebPDecParams* p) {
  const int has_alpha = WebPIsAlphaMode(p->output->colorspace);
  const WebPYUVABuffer* const buf = &p->output->u.YUVA;
  const int out_width = io->scaled_width;
  const int out_height = io->scaled_height;
  const int uv_out_width = (out_width + 1) >> 1;
  const int uv_out_height = (out_height + 1) >> 1;
  const int uv_in_width = (io->mb_w + 1) >> 1;
  const int uv_in_height = (io->mb_h + 1) >> 1;
  // A rescaler needs two work values per output column. For a width of 101 with alpha, that is 202
  // each for luma and alpha and 102 for each chroma plane of width 51, 608 in total.
  const uint64_t work_size = 2 * static_cast<uint64_t>(out_width);
  const uint64_t uv_work_size = 2 * static_cast<uint64_t>(uv_out_width);
  const int num_rescalers = has_alpha ? 4 : 3;
  RescalerBlock block;
  if (!AllocateRescalers(p, num_rescalers,
                         work_size * (has_alpha ? 2 : 1) + 2 * uv_work_size, 0,
                         &block)) {
    return false;
  }
  rescaler_t* work = block.work;
  p->scaler_y = &block.scalers[0];
  p->scaler_u = &block.scalers[1];
  p->scaler_v = &block.scalers[2];
  p->scaler_a = has_alpha ? &block.scalers[3] : nullptr;
  if (!WebPRescalerInit(p->scaler_y, io->mb_w, io->mb_h, buf->y, out_width,
                        out_height, buf->y_stride, 1, work)) {
    return false;
  }
  // Each rescaler keeps running sums in its work area between batches, so the areas must not
  // overlap.
  work += work_size;
  if (!WebPRescalerInit(p->scaler_u, uv_in_width, uv_in_height, buf->u,
                        uv_out_width, uv_out_height, buf->u_stride, 1, work)) {
    return false;
  }
  work += uv_work_size;
  if (!WebPRescalerInit(p->scaler_v, uv_in_width, uv_in_height, buf->v,
                        uv_out_width, uv_out_height, buf->v_stride, 1, work)) {
    return false;
  }
  work += uv_work_size;
  p->emit = EmitRescaledYUV;
  if (has_alpha) {
    if (!WebPRescalerInit(p->scaler_a, io->mb_w, io->mb_h, buf->a, out_width,
                          out_height, buf->a_stride, 1, work)) {
      return false;
    }
    p->emit_alpha = EmitRescaledAlphaYUV;
    WebPInitAlphaProcessing();
  }
  return true;
}

// Packed pixels interleave their channels, so these rescalers cannot write to the output. Each
// exports into a scratch row, from which ExportRGB or the alpha export function builds the pixels.
bool InitRGBRescaler(const VP8Io* io, WebPDecParams* p) {
  const WEBP_CSP_MODE mode = p->output->colorspace;
  const int has_alpha = WebPIsAlphaMode(mode);
  const int out_width = io->scaled_width;
  const int out_height = io->scaled_height;
  const int uv_in_width = (io->mb_w + 1) >> 1;
  const int uv_in_height = (io->mb_h + 1) >> 1;
  const uint64_t work_size = 2 * static_cast<uint64_t>(out_width);
  const int num_rescalers = has_alpha ? 4 : 3;
  RescalerBlock block;
  // For an output width of 100 with alpha, this asks for 800 work values and 400 row bytes;
  // rescaler 2 then works from value 400 and exports to byte 200.
  if (!AllocateRescalers(p, num_rescalers, num_rescalers * work_size,
                         num_rescalers * static_cast<uint64_t>(out_width),
                         &block)) {
    return false;
  }
  // Rescalers with a zero stride export into their own scratch row; chroma
  // goes straight from half size to the full output size.
  const struct {
    int src_w, src_h;
  } sizes[4] = {{io->mb_w, io->mb_h},
                {uv_in_width, uv_in_height},
                {uv_in_width, uv_in_height},
                {io->mb_w, io->mb_h}};
  for (int i = 0; i < num_rescalers; ++i) {
    if (!WebPRescalerInit(&block.scalers[i], sizes[i].src_w, sizes[i].src_h,
                          block.rows + static_cast<int64_t>(i) * out_width,
                          out_width, out_height, 0, 1,
                          block.work + i * work_size)) {
      return false;
    }
  }
  p->scaler_y = &block.scalers[0];
  p->scaler_u = &block.scalers[1];
  p->scaler_v = &block.scalers[2];
  p->scaler_a = has_alpha ? &block.scalers[3] : nullptr;
  p->emit = EmitRescaledRGB;
  WebPInitYUV444Converters();
  if (has_alpha) {
    p->emit_alpha = EmitRescaledAlphaRGB;
    // EmitRescaledAlphaRGB serves all packed modes; only the way a finished row is stored differs,
    // hence this second pointer.
    p->emit_alpha_row = Is4444(mode) ? ExportAlphaRGBA4444 : ExportAlpha;
    WebPInitAlphaProcessing();
  }
  return true;
}

//------------------------------------------------------------------------------
// The hooks

bool SetupEmitters(VP8Io* io, WebPDecParams* p) {
  const WEBP_CSP_MODE mode = p->output->colorspace;
  const int is_rgb = WebPIsRGBMode(mode);
  const int is_alpha = WebPIsAlphaMode(mode);
  // The lossy picture's own colour space: a crop origin is rounded to even.
  if (!WebPIoInitFromOptions(p->options, io, is_alpha ? MODE_YUVA : MODE_YUV)) {
    return false;
  }
  if (is_alpha && WebPIsPremultipliedMode(mode)) WebPInitUpsamplers();
  // The choices from here on depend on the io fields that WebPIoInitFromOptions has just filled
  // in, so that call has to come first.
  if (io->use_scaling) {
    return is_rgb ? InitRGBRescaler(io, p) : InitYUVRescaler(io, p);
  }
  if (is_rgb) {
    WebPInitSamplers();
    p->emit = EmitSampledRGB;
    if (io->fancy_upsampling) {
      // Room for the row that EmitFancyRGB holds back: for mb_w = 5, that is 5 luma bytes and 3
      // for each chroma row, 11 in all.
      const int uv_width = (io->mb_w + 1) >> 1;
      p->memory = WebPSafeMalloc(
          static_cast<uint64_t>(io->mb_w) + 2 * static_cast<uint64_t>(uv_width),
          1);
      if (p->memory == nullptr) return false;
      p->tmp_y = static_cast<uint8_t*>(p->memory);
      p->tmp_u = p->tmp_y + io->mb_w;
      p->tmp_v = p->tmp_u + uv_width;
      p->emit = EmitFancyRGB;
      WebPInitUpsamplers();
    }
  } else {
    p->emit = EmitYUV;
  }
  if (is_alpha) {
    // The 4444 modes are RGB modes too, so they are tested first; otherwise they would get the
    // writer for whole alpha bytes.
    p->emit_alpha = Is4444(mode) ? EmitAlphaRGBA4444
                    : is_rgb     ? EmitAlphaRGB
                                 : EmitAlphaYUV;
    if (is_rgb) WebPInitAlphaProcessing();
  }
  return true;
}

// The pointers are cleared first so that a failed setup can free p->memory whether or not it was
// allocated, and so that a null emit_alpha tells CustomPut there is no alpha step.
int CustomSetup(VP8Io* io) {
  WebPDecParams* const p = static_cast<WebPDecParams*>(io->opaque);
  p->memory = nullptr;
  p->emit = nullptr;
  p->emit_alpha = nullptr;
  p->emit_alpha_row = nullptr;
  if (!SetupEmitters(io, p)) {
    // Teardown runs only after a successful setup: release here.
    WebPSafeFree(p->memory);
    p->memory = nullptr;
    return 0;
  }
  return 1;
}

int CustomPut(const VP8Io* io) {
  WebPDecParams* const p = static_cast<WebPDecParams*>(io->opaque);
  if (io->mb_w <= 0 || io->mb_h <= 0) return 0;
  const int num_lines_out = p->emit(io, p);
  if (p->emit_alpha != nullptr) p->emit_alpha(io, p, num_lines_out);
  // Advanced only after both steps, because the rescaling functions read last_y as the first
  // output row of the current batch.
  p->last_y += num_lines_out;
  return 1;
}

// The rescalers and the held rows live in this block, so no batch may be put after this. With the
// pointer cleared, a second call frees nothing.
void CustomTeardown(const VP8Io* io) {
  WebPDecParams* const p = static_cast<WebPDecParams*>(io->opaque);
  WebPSafeFree(p->memory);
  p->memory = nullptr;
}

}  // namespace

// Only the pointer to params is stored, so the object has to stay alive and in place until the
// teardown hook has run.
void WebPInitCustomIo(WebPDecParams* params, VP8Io* io) {
  io->put = CustomPut;
  io->setup = CustomSetup;
  io->teardown = CustomTeardown;
  io->opaque = params;
}

// Output of the lossless decoder: rows after the inverse transforms are
// cropped, rescaled when asked, converted to the output colour mode and
// written into the output buffer (or handed to a row sink).
#include <cstring>

#include "src/dec/vp8li_dec.h"
#include "src/dsp/alpha_processing.h"
#include "src/dsp/lossless.h"
#include "src/dsp/rescaler.h"
#include "src/dsp/rgb_to_yuv.h"
#include "src/utils/utils.h"

// Sets up scaled output: one allocation holds the rescaler struct, then its work area, then a
// single output row of ARGB words. The source size comes from io->mb_w and io->mb_h, so this has
// to run while they still describe the whole picture to scale; SetCropWindow later overwrites mb_h
// with the height of one batch. Returns 1 on success.
int VP8LAllocateAndInitRescaler(VP8LDecoder* dec, VP8Io* io) {
  const int num_channels = 4;
  const int in_width = io->mb_w;
  const int out_width = io->scaled_width;
  const int in_height = io->mb_h;
  const int out_height = io->scaled_height;
  // Two work rows of four channels each: an out_width of 100 gives 800 rescaler_t entries, plus
  // 100 words for the output row.
  const uint64_t work_size = 2ULL * num_channels * out_width;
  const uint64_t scaled_data_size = static_cast<uint64_t>(out_width);  // words
  const uint64_t memory_size = sizeof(*dec->rescaler) + work_size * sizeof(rescaler_t) +
                               scaled_data_size * sizeof(uint32_t);
  uint8_t* memory = static_cast<uint8_t*>(WebPSafeMalloc(memory_size, sizeof(*memory)));
  if (memory == nullptr) return VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
  // The decoder keeps the start of the block, since the local pointer is advanced below to carve
  // out the parts. The rescaler, its work area and its row all live exactly as long as this block.
  dec->rescaler_memory = memory;

  dec->rescaler = reinterpret_cast<WebPRescaler*>(memory);
  memory += sizeof(*dec->rescaler);
  rescaler_t* const work = reinterpret_cast<rescaler_t*>(memory);
  memory += work_size * sizeof(*work);
  uint32_t* const scaled_data = reinterpret_cast<uint32_t*>(memory);

  // The destination stride of 0 makes each exported row overwrite the previous one, which is why
  // one row of scaled_data is enough. Callers must use up a row before exporting the next.
  if (!WebPRescalerInit(dec->rescaler, in_width, in_height,
                        reinterpret_cast<uint8_t*>(scaled_data), out_width, out_height,
                        0, num_channels, work)) {
    return VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
  }
  return 1;
}

// ARGB words to the bytes of `out_colorspace`.
static void ConvertFromBGRA(const uint32_t* in_data, int num_pixels,
                            WEBP_CSP_MODE out_colorspace, uint8_t* rgba) {
  switch (out_colorspace) {
    case MODE_RGB:
      VP8LConvertBGRAToRGB(in_data, num_pixels, rgba);
      break;
    case MODE_RGBA:
      VP8LConvertBGRAToRGBA(in_data, num_pixels, rgba);
      break;
    case MODE_rgbA:
      VP8LConvertBGRAToRGBA(in_data, num_pixels, rgba);
      // The words carry plain alpha, so the premultiplied modes multiply in place after
      // conversion. The arguments say alpha is the last byte and there is one row, which leaves
      // the stride of 0 unused.
      WebPApplyAlphaMultiply(rgba, 0, num_pixels, 1, 0);
      break;
    case MODE_BGR:
      VP8LConvertBGRAToBGR(in_data, num_pixels, rgba);
      break;
    case MODE_BGRA:
      // In little-endian memory an ARGB word already lies as B, G, R, A, so a copy is the whole
      // conversion.
      memcpy(rgba, in_data, num_pixels * sizeof(*in_data));
      break;
    case MODE_bgrA:
      memcpy(rgba, in_data, num_pixels * sizeof(*in_data));
      WebPApplyAlphaMultiply(rgba, 0, num_pixels, 1, 0);
      break;
    case MODE_ARGB:
    case MODE_Argb:
      // Shifting puts alpha first whatever the byte order of the machine: 0x80112233 becomes the
      // bytes 80 11 22 33.
      for (int i = 0; i < num_pixels; ++i) {
        const uint32_t argb = in_data[i];
        rgba[4 * i + 0] = static_cast<uint8_t>(argb >> 24);
        rgba[4 * i + 1] = static_cast<uint8_t>(argb >> 16);
        rgba[4 * i + 2] = static_cast<uint8_t>(argb >> 8);
        rgba[4 * i + 3] = static_cast<uint8_t>(argb);
      }
      if (out_colorspace == MODE_Argb) WebPApplyAlphaMultiply(rgba, 1, num_pixels, 1, 0);
      break;
    case MODE_RGBA_4444:
      VP8LConvertBGRAToRGBA4444(in_data, num_pixels, rgba);
      break;
    case MODE_rgbA_4444:
      VP8LConvertBGRAToRGBA4444(in_data, num_pixels, rgba);
      WebPApplyAlphaMultiply4444(rgba, num_pixels, 1, 0);
      break;
    case MODE_RGB_565:
      VP8LConvertBGRAToRGB565(in_data, num_pixels, rgba);
      break;
    default:
      break;
  }
}

// Drains the rows the rescaler has ready, writing them from `rgba` downwards, and returns their
// number, which is 0 when more input is needed.
static int Export(WebPRescaler* const rescaler, WEBP_CSP_MODE colorspace,
                  int rgba_stride, uint8_t* const rgba) {
  uint32_t* const src = reinterpret_cast<uint32_t*>(rescaler->dst);
  uint8_t* dst = rgba;
  const int dst_width = rescaler->dst_width;
  int num_lines_out = 0;
  while (WebPRescalerHasPendingOutput(rescaler)) {
    WebPRescalerExportRow(rescaler);
    // The rescaler worked on premultiplied colours; this inverse call restores plain ones. It must
    // precede ConvertFromBGRA, which multiplies again for the premultiplied modes.
    WebPMultARGBRow(src, dst_width, 1);
    ConvertFromBGRA(src, dst_width, colorspace, dst);
    dst += rgba_stride;
    ++num_lines_out;
  }
  return num_lines_out;
}

// Alternates between importing just enough rows for the next output and exporting what is ready.
// Returns the number of rows written, not a position. Input left over at the end of a batch stays
// accumulated in the rescaler for the next call. The rows at `in` are modified.
static int EmitRescaledRowsRGBA(const VP8LDecoder* const dec, uint8_t* in,
                                int in_stride, int mb_h, uint8_t* const out,
                                int out_stride) {
  const WEBP_CSP_MODE colorspace = dec->output_->colorspace;
  int num_lines_in = 0;
  int num_lines_out = 0;
  while (num_lines_in < mb_h) {
    uint8_t* const row_in = in + static_cast<ptrdiff_t>(num_lines_in) * in_stride;
    uint8_t* const row_out = out + static_cast<ptrdiff_t>(num_lines_out) * out_stride;
    const int lines_left = mb_h - num_lines_in;
    // Only the rows about to be imported are multiplied, because the work is done in place: a row
    // multiplied now but imported in a later round would be multiplied twice.
    const int needed_lines = WebPRescaleNeededLines(dec->rescaler, lines_left);
    // Premultiplied, so transparent pixels do not bleed into their neighbours.
    WebPMultARGBRows(row_in, in_stride, dec->rescaler->src_width, needed_lines, 0);
    const int lines_imported =
        WebPRescalerImport(dec->rescaler, lines_left, row_in, in_stride);
    num_lines_in += lines_imported;
    num_lines_out += Export(dec->rescaler, colorspace, out_stride, row_out);
  }
  return num_lines_out;
}

// Unscaled path: one output row for each input row, so the count returned is mb_h.
static int EmitRows(WEBP_CSP_MODE colorspace, const uint8_t* row_in, int in_stride,
                    int mb_w, int mb_h, uint8_t* const out, int out_stride) {
  uint8_t* row_out = out;
  for (int lines = mb_h; lines > 0; --lines) {
    ConvertFromBGRA(reinterpret_cast<const uint32_t*>(row_in), mb_w, colorspace, row_out);
    row_in += in_stride;
    row_out += out_stride;
  }
  return mb_h;
}

// Writes one row at the absolute output row y_pos. Rows must arrive in order, because chroma is
// built up over pairs of rows.
static void ConvertToYUVA(const uint32_t* const src, int width, int y_pos,
                          const WebPDecBuffer* const output) {
  const WebPYUVABuffer* const buf = &output->u.YUVA;
  WebPConvertARGBToY(src, buf->y + static_cast<ptrdiff_t>(y_pos) * buf->y_stride, width);
  {
    uint8_t* const u = buf->u + static_cast<ptrdiff_t>(y_pos >> 1) * buf->u_stride;
    uint8_t* const v = buf->v + static_cast<ptrdiff_t>(y_pos >> 1) * buf->v_stride;
    // Rows 4 and 5 both map to chroma row 2: the even one stores its values, the odd one averages
    // its own into them.
    WebPConvertARGBToUV(src, u, v, width, !(y_pos & 1));
  }
  if (buf->a != nullptr) {
    uint8_t* const a = buf->a + static_cast<ptrdiff_t>(y_pos) * buf->a_stride;
    for (int i = 0; i < width; ++i) a[i] = static_cast<uint8_t>(src[i] >> 24);
  }
}

// YUVA counterpart of Export: y_pos is the absolute row of the first pending line, and the number
// of rows written is returned.
static int ExportYUVA(const VP8LDecoder* const dec, int y_pos) {
  WebPRescaler* const rescaler = dec->rescaler;
  uint32_t* const src = reinterpret_cast<uint32_t*>(rescaler->dst);
  const int dst_width = rescaler->dst_width;
  int num_lines_out = 0;
  while (WebPRescalerHasPendingOutput(rescaler)) {
    WebPRescalerExportRow(rescaler);
    WebPMultARGBRow(src, dst_width, 1);
    ConvertToYUVA(src, dst_width, y_pos, dec->output_);
    ++y_pos;
    ++num_lines_out;
  }
  return num_lines_out;
}

// Works like EmitRescaledRowsRGBA, but starts at last_out_row_ and returns the new absolute
// position rather than a count.
static int EmitRescaledRowsYUVA(const VP8LDecoder* const dec, uint8_t* in,
                                int in_stride, int mb_h) {
  int num_lines_in = 0;
  int y_pos = dec->last_out_row_;
  while (num_lines_in < mb_h) {
    const int lines_left = mb_h - num_lines_in;
    const int needed_lines = WebPRescaleNeededLines(dec->rescaler, lines_left);
    WebPMultARGBRows(in, in_stride, dec->rescaler->src_width, needed_lines, 0);
    const int lines_imported = WebPRescalerImport(dec->rescaler, lines_left, in, in_stride);
    num_lines_in += lines_imported;
    in += static_cast<ptrdiff_t>(lines_imported) * in_stride;
    y_pos += ExportYUVA(dec, y_pos);
  }
  return y_pos;
}

// Also returns the absolute output row after the last one written.
static int EmitRowsYUVA(const VP8LDecoder* const dec, const uint8_t* in,
                        int in_stride, int mb_w, int num_rows) {
  int y_pos = dec->last_out_row_;
  while (num_rows-- > 0) {
    ConvertToYUVA(reinterpret_cast<const uint32_t*>(in), mb_w, y_pos, dec->output_);
    in += in_stride;
    ++y_pos;
  }
  return y_pos;
}

// Clips the rows [y_start, y_end) (and the columns) to the crop window.
static int SetCropWindow(VP8Io* const io, int y_start, int y_end,
                         uint8_t** const in_data, int pixel_stride) {
  // With crop_top 10 and crop_bottom 20, rows [8, 16) become [10, 16): the data pointer skips 2
  // rows, mb_y is 0 and mb_h is 6.
  if (y_end > io->crop_bottom) y_end = io->crop_bottom;
  if (y_start < io->crop_top) {
    const int delta = io->crop_top - y_start;
    y_start = io->crop_top;
    *in_data += static_cast<ptrdiff_t>(delta) * pixel_stride;
  }
  // Nothing of this batch is visible. The io fields keep their old values, so the caller must not
  // emit anything.
  if (y_start >= y_end) return 0;
  *in_data += io->crop_left * sizeof(uint32_t);
  io->mb_y = y_start - io->crop_top;
  io->mb_w = io->crop_right - io->crop_left;
  io->mb_h = y_end - y_start;
  return 1;
}

// Transforms and emits the rows decoded since the last call, up to `row`.
void VP8LProcessRows(VP8LDecoder* const dec, int row) {
  // A copy may have run past a block already emitted: rows only advance.
  if (row <= dec->last_row_) return;
  // window_origin_ is the pixel index held at pixels_[0]. With a width of 100, last_row_ 32 and an
  // origin of 3000, the rows start at pixels_ + 200.
  const uint32_t* const rows =
      dec->pixels_ + (static_cast<ptrdiff_t>(dec->width_) * dec->last_row_ - dec->window_origin_);
  const int num_rows = row - dec->last_row_;
  VP8Io* const io = dec->io_;
  uint8_t* rows_data = reinterpret_cast<uint8_t*>(dec->argb_cache_);
  const int in_stride = io->width * sizeof(uint32_t);  // in bytes
  // Runs even for rows outside the crop window, since the prediction transform rebuilds a row from
  // the one above it.
  VP8LApplyInverseTransforms(dec, dec->last_row_, num_rows, rows);
  if (SetCropWindow(io, dec->last_row_, row, &rows_data, in_stride)) {
    const WebPDecBuffer* const output = dec->output_;
    if (WebPIsRGBMode(output->colorspace)) {
      WebPDecParams* const params = static_cast<WebPDecParams*>(io->opaque);
      const bool to_sink = (params->row_sink != nullptr);
      const WebPRGBABuffer* const buf = &output->u.RGBA;
      // A streamed decode starts every batch at the top of its row window.
      const ptrdiff_t first_row = to_sink ? 0 : dec->last_out_row_;
      uint8_t* const rgba = buf->rgba + first_row * buf->stride;
      const int num_rows_out =
          io->use_scaling
              ? EmitRescaledRowsRGBA(dec, rows_data, in_stride, io->mb_h, rgba, buf->stride)
              : EmitRows(output->colorspace, rows_data, in_stride, io->mb_w, io->mb_h,
                         rgba, buf->stride);
      // The RGB emitters return a count, so it is added; the YUVA ones below return a position, so
      // it is assigned.
      dec->last_out_row_ += num_rows_out;
      // A batch may yield no rows while the rescaler is still gathering input, and then the sink
      // is not called. The next batch reuses the same memory, so the sink must finish with the
      // rows before it returns. After a failure, decoding goes on but the sink is not called
      // again.
      if (to_sink && num_rows_out > 0 && !params->row_sink_failed &&
          !params->row_sink(params->row_sink_data, rgba, buf->stride, num_rows_out)) {
        params->row_sink_failed = 1;
      }
    } else {
      dec->last_out_row_ =
          io->use_scaling ? EmitRescaledRowsYUVA(dec, rows_data, in_stride, io->mb_h)
                          : EmitRowsYUVA(dec, rows_data, in_stride, io->mb_w, io->mb_h);
    }
  }
  // Advances even when the whole batch was cropped away, so that the next call starts at the right
  // source row.
  dec->last_row_ = row;
}

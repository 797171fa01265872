// Internal decoding state shared by the entry points, the output pipeline
// and the bitstream decoders.
#ifndef VOR_DEC_WEBPI_DEC_H_
#define VOR_DEC_WEBPI_DEC_H_

#include "src/api/decode.h"
#include "src/dec/vp8_io.h"

struct WebPRescaler;
struct WebPDecParams;

typedef int (*OutputFunc)(const VP8Io* io, WebPDecParams* p);
typedef int (*OutputAlphaFunc)(const VP8Io* io, WebPDecParams* p,
                               int expected_num_lines_out);
typedef int (*OutputRowFunc)(WebPDecParams* p, int y_pos, int max_out_lines);
// Takes the next `num_rows` finished output rows of a streamed decode
// (WebPDecodeToRowSink); 0 stops the decode.
typedef int (*WebPRowSink)(void* data, const uint8_t* rows, int stride,
                           int num_rows);

// One per decode, owned by the caller of the decoders.
struct WebPDecParams {
  WebPDecBuffer* output;
  uint8_t *tmp_y, *tmp_u, *tmp_v;  // held-back row of the fancy upsampler
  int last_y;                      // output rows written so far
  const WebPDecoderOptions* options;
  WebPRescaler *scaler_y, *scaler_u, *scaler_v, *scaler_a;
  void* memory;  // scratch block of the output pipeline, freed by teardown
  OutputFunc emit;
  OutputAlphaFunc emit_alpha;
  OutputRowFunc emit_alpha_row;
  // Streaming: finished rows go to row_sink through a window of a few rows
  // at the start of the output buffer; row_sink_failed once it refused.
  WebPRowSink row_sink;
  void* row_sink_data;
  int row_sink_failed;
};

void WebPResetDecParams(WebPDecParams* params);

// Installs the output pipeline's hooks, with `params` as io->opaque.
void WebPInitCustomIo(WebPDecParams* params, VP8Io* io);

// Translates crop, scale, filter and upsampling options into `io`.
// `src_colorspace` is a YUV mode for lossy pictures (crop origin rounded
// down to even), MODE_BGRA for lossless ones. 0 when the options are refused.
int WebPIoInitFromOptions(const WebPDecoderOptions* options, VP8Io* io,
                          WEBP_CSP_MODE src_colorspace);

// 1 when the crop window x, y, w, h lies inside the picture (no overflow).
int WebPCheckCropDimensions(int image_width, int image_height, int x, int y,
                            int w, int h);

// Size of the picture that the crop and scale of `options` (may be null)
// make of a *width x *height input. VP8_STATUS_INVALID_PARAM, with the
// sizes unspecified, when they give no picture.
VP8StatusCode WebPGetOutputDimensions(const WebPDecoderOptions* options,
                                      int* width, int* height);

// Applies crop and scale from `options` (may be null) to width x height,
// allocates the buffer when it holds no memory, validates it and, with
// options->flip, turns its description upside down.
VP8StatusCode WebPAllocateDecBuffer(int width, int height,
                                    const WebPDecoderOptions* options,
                                    WebPDecBuffer* buffer);

// Like WebPAllocateDecBuffer for a streamed decode in an RGB mode: the
// buffer describes the whole output picture but owns memory for only the
// rows that one batch of `input_rows` decoded rows can give (scaled).
VP8StatusCode WebPAllocateDecRowWindow(int width, int height,
                                       const WebPDecoderOptions* options,
                                       int input_rows, WebPDecBuffer* buffer);

// Decodes a lossless picture in an RGB mode of config->output, without
// flipping, handing the finished rows to `sink` as they are made: the
// output picture is never held whole. VP8_STATUS_UNSUPPORTED_FEATURE for
// anything else (which WebPDecode handles); VP8_STATUS_USER_ABORT when the
// sink refused rows.
VP8StatusCode WebPDecodeToRowSink(const uint8_t* data, size_t data_size,
                                  WebPDecoderConfig* config, WebPRowSink sink,
                                  void* sink_data);

// Points the description at the last row and negates the strides.
VP8StatusCode WebPFlipBuffer(WebPDecBuffer* buffer);

// Copies the record; an owning `src` yields a borrowing `dst`.
void WebPCopyDecBuffer(const WebPDecBuffer* src, WebPDecBuffer* dst);
// Copies the record and moves ownership to `dst`.
void WebPGrabDecBuffer(WebPDecBuffer* src, WebPDecBuffer* dst);
// Copies the pixels of `src` into the already described `dst`.
VP8StatusCode WebPCopyDecBufferPixels(const WebPDecBuffer* src,
                                      WebPDecBuffer* dst);

// 1 when decoding straight into `output` would read back slow memory.
int WebPAvoidSlowMemory(const WebPDecBuffer* output,
                        const WebPBitstreamFeatures* features);

#endif  // VOR_DEC_WEBPI_DEC_H_

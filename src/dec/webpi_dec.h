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

// Applies crop and scale from `options` (may be null) to width x height,
// allocates the buffer when it holds no memory, validates it and, with
// options->flip, turns its description upside down.
VP8StatusCode WebPAllocateDecBuffer(int width, int height,
                                    const WebPDecoderOptions* options,
                                    WebPDecBuffer* buffer);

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

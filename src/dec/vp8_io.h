// The row interface between a bitstream decoder and its consumer.
#ifndef VOR_DEC_VP8_IO_H_
#define VOR_DEC_VP8_IO_H_

#include "src/api/decode.h"

struct VP8Io;

// Delivers one batch of rows; 0 stops decoding with VP8_STATUS_USER_ABORT.
typedef int (*VP8IoPutHook)(const VP8Io* io);
// Called once after the headers, before any row; 0 aborts the decode.
typedef int (*VP8IoSetupHook)(VP8Io* io);
// Called once at the end of every decode whose setup succeeded.
typedef void (*VP8IoTeardownHook)(const VP8Io* io);

struct VP8Io {
  int width, height;  // full picture size, set by the decoder's header step

  // The batch being delivered: first row (crop-relative), row width (the
  // crop width) and number of rows. In setup, mb_w/mb_h hold the crop size.
  int mb_y;
  int mb_w;
  int mb_h;
  const uint8_t *y, *u, *v;
  int y_stride;
  int uv_stride;

  void* opaque;  // consumer data (the output pipeline's WebPDecParams)

  VP8IoPutHook put;
  VP8IoSetupHook setup;
  VP8IoTeardownHook teardown;

  int fancy_upsampling;

  // The image bitstream, container already stripped.
  size_t data_size;
  const uint8_t* data;

  int bypass_filtering;

  // Crop window; right and bottom are exclusive.
  int use_cropping;
  int crop_left, crop_right, crop_top, crop_bottom;

  int use_scaling;
  int scaled_width, scaled_height;

  const uint8_t* a;  // alpha rows of the batch, or null
};

int VP8InitIoInternal(VP8Io* io, int version);
static inline int VP8InitIo(VP8Io* io) {
  return VP8InitIoInternal(io, WEBP_DECODER_ABI_VERSION);
}

#endif  // VOR_DEC_VP8_IO_H_

// The ALPH payload of lossy pictures: level reduction, filtering and
// compression of the alpha plane, optionally on a worker thread beside the
// lossy coding passes.
#ifndef VOR_ENC_ALPHA_ENC_H_
#define VOR_ENC_ALPHA_ENC_H_

#include <cstddef>
#include <cstdint>

#include "src/api/encode.h"
#include "src/utils/thread_utils.h"

// The alpha part of the lossy encoder's state.
struct VP8EncAlpha {
  const WebPConfig* config_;
  WebPPicture* pic_;
  int has_alpha_;             // some alpha value is below 255
  int thread_level_;
  WebPWorker alpha_worker_;
  uint8_t* alpha_data_;       // the payload (header byte first)
  uint32_t alpha_data_size_;
  uint64_t sse_;              // error of the level reduction (distortion)
  int percent_;               // progress of the enclosing encode
};

// Notes whether the picture has transparency and prepares the worker when
// config->thread_level > 0. Returns 0 on failure.
int VP8EncInitAlpha(VP8EncAlpha* alpha, const WebPConfig* config, WebPPicture* pic);
// Compresses now, or launches the worker. Returns 0 on failure.
int VP8EncStartAlpha(VP8EncAlpha* alpha);
// Waits for the worker and reports progress (+20). Returns 0 on failure.
int VP8EncFinishAlpha(VP8EncAlpha* alpha);
// Ends the worker and frees the payload. Returns 0 when the job had failed.
int VP8EncDeleteAlpha(VP8EncAlpha* alpha);

// The whole job on one plane (width x height bytes, rows `stride` apart):
// quantise, choose the filter, compress. On success *output is a new
// payload of *output_size bytes (free with WebPSafeFree) and *sse the
// quantisation error. `stats`, when given, receives the winning trial's
// lossless statistics.
int EncodeAlpha(const uint8_t* alpha, int width, int height, int stride,
                int method, int filter, int effort_level, int quality,
                uint8_t** output, size_t* output_size, uint64_t* sse,
                WebPAuxStats* stats);

#endif  // VOR_ENC_ALPHA_ENC_H_

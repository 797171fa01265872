// The alpha-plane (ALPH payload) decoder.
#ifndef VOR_DEC_ALPHAI_DEC_H_
#define VOR_DEC_ALPHAI_DEC_H_

#include <cstddef>
#include <cstdint>

#include "src/dec/vp8_io.h"
#include "src/dsp/filters.h"

#define ALPHA_HEADER_LEN 1
#define ALPHA_NO_COMPRESSION 0
#define ALPHA_LOSSLESS_COMPRESSION 1
#define ALPHA_PREPROCESSED_LEVELS 1

struct VP8LDecoder;

struct ALPHDecoder {
  int width_;
  int height_;
  int method_;
  WEBP_FILTER_TYPE filter_;
  int pre_processing_;
  VP8LDecoder* vp8l_dec_;
  VP8Io io_;            // rows of the lossless decoder feed the extraction
  int use_8b_decode_;   // palette-only plane decoded one byte per pixel
  uint8_t* output_;     // the alpha plane
  const uint8_t* prev_line_;  // last unfiltered row
};

// Lossless-compressed planes (the lossless decoder's alpha entry points).
int VP8LDecodeAlphaHeader(ALPHDecoder* alph_dec, const uint8_t* data, size_t data_size);
int VP8LDecodeAlphaImageStream(ALPHDecoder* alph_dec, int last_row);

#endif  // VOR_DEC_ALPHAI_DEC_H_

// Internal state of the lossless (VP8L) decoder, shared with the alpha-plane
// decoder.
#ifndef VOR_DEC_VP8LI_DEC_H_
#define VOR_DEC_VP8LI_DEC_H_

#include <cstddef>
#include <cstdint>

#include "src/dec/vp8l_dec.h"
#include "src/dec/webpi_dec.h"
#include "src/utils/bit_reader.h"
#include "src/utils/color_cache_utils.h"
#include "src/utils/huffman_utils.h"
#include "src/utils/rescaler_utils.h"
#include "src/utils/vp8l_format.h"

enum VP8LDecodeState { READ_DATA = 0, READ_HDR = 1, READ_DIM = 2 };

struct VP8LTransform {
  VP8LImageTransformType type_;
  int bits_;   // block bits (predictor, cross-colour) or bundle bits (palette)
  int xsize_;  // size of the image the transform applies to
  int ysize_;
  uint32_t* data_;  // sub-image, or the expanded palette
};

struct VP8LMetadata {
  int color_cache_size_;
  VP8LColorCache color_cache_;
  VP8LColorCache saved_color_cache_;  // for resuming incremental decoding

  int huffman_mask_;
  int huffman_subsample_bits_;
  int huffman_xsize_;
  uint32_t* huffman_image_;
  int num_htree_groups_;
  HTreeGroup* htree_groups_;
  HuffmanCode* huffman_tables_;
  // The largest distance symbol any group can decode (-1: none), which
  // bounds how far back a copy reaches.
  int max_distance_symbol_;
};

// Rows of fully decoded pixels held in argb_cache_: output is produced in
// blocks of this many rows.
#define NUM_ARGB_CACHE_ROWS 16

struct VP8LDecoder {
  VP8StatusCode status_;
  VP8LDecodeState state_;
  VP8Io* io_;

  const WebPDecBuffer* output_;  // the buffer being filled

  uint32_t* pixels_;      // decoded image, before the inverse transforms
  // A large picture decoded in one piece goes through a window of
  // window_pixels_ pixels (0: the whole picture is held) that slides
  // forward keeping window_keep_ pixels; pixels_[0] is pixel window_origin_.
  int window_pixels_;
  int window_keep_;
  int window_origin_;
  uint32_t* argb_cache_;  // NUM_ARGB_CACHE_ROWS rows of fully decoded pixels

  VP8LBitReader br_;
  int incremental_;        // data may arrive in pieces
  VP8LBitReader saved_br_;
  int saved_last_pixel_;

  int width_;
  int height_;
  int last_row_;       // rows already inverse-transformed
  int last_pixel_;     // pixels already decoded
  int last_out_row_;   // rows already written to the output

  VP8LMetadata hdr_;

  int next_transform_;
  VP8LTransform transforms_[NUM_TRANSFORMS];
  uint32_t transforms_seen_;  // bit set of transform types

  uint8_t* rescaler_memory;
  WebPRescaler* rescaler;
};

// Keeps the first error (a suspension may still become one); returns 0.
int VP8LSetError(VP8LDecoder* dec, VP8StatusCode error);

// Inverse transforms (vp8l_transforms_dec.cc): rows [start_row, start_row +
// num_rows) of `rows` (coded width) into dec->argb_cache_.
void VP8LApplyInverseTransforms(VP8LDecoder* dec, int start_row, int num_rows,
                                const uint32_t* rows);

// Reads the transforms and codes of a level-0 stream of the given size.
int VP8LDecodeImageStreamHeader(int xsize, int ysize, VP8LDecoder* dec);

typedef void (*VP8LProcessRowsFunc)(VP8LDecoder* dec, int row);
// The pixel loop over `data` (width x height words) up to row `last_row`.
int VP8LDecodeImageData(VP8LDecoder* dec, uint32_t* data, int width,
                        int height, int last_row, VP8LProcessRowsFunc process);
// The byte loop of palette-only alpha planes.
int VP8LDecodeAlphaData(VP8LDecoder* dec, uint8_t* data, int width, int height,
                        int last_row, VP8LProcessRowsFunc process);
// Palette lookup of packed indices of rows [y_start, y_end) (8-bit path).
void VP8LColorIndexInverseTransformAlpha(const VP8LTransform* transform,
                                         int y_start, int y_end,
                                         const uint8_t* src, uint8_t* dst);
// Output (vp8l_output_dec.cc): the rescaler of a scaled decode, and the
// transform and emission of the rows decoded since the last call, up to
// `row` (the pixel loop's VP8LProcessRowsFunc).
int VP8LAllocateAndInitRescaler(VP8LDecoder* dec, VP8Io* io);
void VP8LProcessRows(VP8LDecoder* dec, int row);

// Allocates pixels_ (and the row cache) for an output `final_width` wide;
// with allow_window, a large picture gets a sliding window of it.
int VP8LAllocateInternalBuffers32b(VP8LDecoder* dec, int final_width, int allow_window);
int VP8LAllocateInternalBuffers8b(VP8LDecoder* dec);
void VP8LClear(VP8LDecoder* dec);

// The palette-alpha test of the 8-bit path: one colour-indexing transform,
// no cache, and trivial red, blue and alpha codes in every group.
int VP8LIs8bOptimizable(const VP8LMetadata* hdr);

#endif  // VOR_DEC_VP8LI_DEC_H_

// Internals of the lossless encoder shared by its driver and transforms.
#ifndef VOR_ENC_VP8LI_ENC_H_
#define VOR_ENC_VP8LI_ENC_H_

#include <cstdint>

#include "src/api/encode.h"
#include "src/enc/backward_references_enc.h"
#include "src/enc/vp8l_enc.h"
#include "src/utils/bit_writer_utils.h"
#include "src/utils/color_cache_utils.h"
#include "src/utils/vp8l_format.h"

typedef enum {
  kEncoderNone = 0,
  kEncoderARGB,
  kEncoderNearLossless,
  kEncoderPalette
} VP8LEncoderARGBContent;

struct VP8LEncoder {
  const WebPConfig* config_;  // not owned
  const WebPPicture* pic_;    // not owned

  uint32_t* argb_;                       // working image (in transform_mem_)
  VP8LEncoderARGBContent argb_content_;  // what argb_ holds
  uint32_t* argb_scratch_;               // predictor rows
  uint32_t* transform_data_;             // sub-image of the current transform
  uint32_t* transform_mem_;              // owns the three areas above
  size_t transform_mem_size_;

  int current_width_;  // packed width after colour indexing

  int histo_bits_;
  int transform_bits_;
  int cache_bits_;

  int use_cross_color_;
  int use_subtract_green_;
  int use_predict_;
  int use_palette_;
  int palette_size_;
  uint32_t palette_[MAX_PALETTE_SIZE];

  VP8LBackwardRefs refs_[3];
  VP8LHashChain hash_chain_;
};

// One encoder per worker; New records out-of-memory in the picture.
VP8LEncoder* VP8LEncoderNew(const WebPConfig* config, const WebPPicture* picture);
void VP8LEncoderDelete(VP8LEncoder* enc);

// Candidate configurations of the driver, chosen by the analysis.
constexpr int kCrunchConfigsMax = 5;
constexpr int kCrunchSubconfigsMax = 2;

typedef enum {
  kDirect = 0,
  kSpatial = 1,
  kSubGreen = 2,
  kSpatialSubGreen = 3,
  kPalette = 4,
  kNumEntropyIx = 5
} EntropyIx;

struct CrunchConfig {
  int entropy_idx_;
  int lz77s_types_to_try_[kCrunchSubconfigsMax];
  int lz77s_types_to_try_size_;
};

// Palette (vp8l_palette_enc.cc). The picture's distinct colours, sorted
// (and, unless low_effort, reordered for small deltas); 0 when there are
// more than MAX_PALETTE_SIZE.
int VP8LAnalyzeAndCreatePalette(const WebPPicture* pic, int low_effort,
                                uint32_t palette[MAX_PALETTE_SIZE], int* palette_size);
// Maps width x height pixels to palette indices, packed 1 << xbits per word.
WebPEncodingError VP8LApplyPalette(const uint32_t* src, int src_stride, uint32_t* dst,
                                   int dst_stride, const uint32_t* palette, int palette_size,
                                   int width, int height, int xbits);

// Analysis (vp8l_analysis_enc.cc): the configurations to try, and the
// encoder's buffers for them.
int VP8LEncoderAnalyze(VP8LEncoder* enc, CrunchConfig crunch_configs[kCrunchConfigsMax],
                       int* crunch_configs_size, int* red_and_blue_always_zero);
int VP8LEncoderInit(VP8LEncoder* enc);

// Code storage (vp8l_codes_enc.cc): a sub-image with one fixed set of codes,
// and an image with its entropy image and the best backward references.
WebPEncodingError VP8LEncodeImageNoHuffman(VP8LBitWriter* bw, const uint32_t* argb,
                                           VP8LHashChain* hash_chain,
                                           VP8LBackwardRefs* refs_tmp1,
                                           VP8LBackwardRefs* refs_tmp2, int width, int height,
                                           int quality, int low_effort);
WebPEncodingError VP8LEncodeImageInternal(
    VP8LBitWriter* bw, const uint32_t* argb, VP8LHashChain* hash_chain,
    VP8LBackwardRefs refs_array[3], int width, int height, int quality, int low_effort,
    int use_cache, const CrunchConfig* config, int* cache_bits, int histogram_bits,
    size_t init_byte_position, int* hdr_size, int* data_size);

// Transforms (forward direction).
static inline int VP8LNearLosslessBits(int near_lossless_quality) {
  return 5 - near_lossless_quality / 20;  // 0..5
}

void VP8LResidualImage(int width, int height, int bits, int low_effort,
                       uint32_t* argb, uint32_t* argb_scratch, uint32_t* image,
                       int near_lossless_quality, int exact,
                       int used_subtract_green);
void VP8LColorSpaceTransform(int width, int height, int bits, int quality,
                             uint32_t* argb, uint32_t* image);

// Near-lossless pre-pass of the picture's ARGB samples into argb_dst
// (width * height words). Returns 0 on allocation failure.
int VP8ApplyNearLossless(const WebPPicture* picture, int quality,
                         uint32_t* argb_dst);

// Distinct colours of the picture into `palette` (up to 256, slot order of
// a hash table); returns their count, or 257 when there are more.
int WebPGetColorPalette(const WebPPicture* pic, uint32_t* palette);

#endif  // VOR_ENC_VP8LI_ENC_H_

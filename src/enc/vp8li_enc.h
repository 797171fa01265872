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

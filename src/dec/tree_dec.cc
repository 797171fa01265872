// Token probabilities and the per-macroblock intra modes.
#include <cstring>

#include "src/dec/vp8i_dec.h"

// Reads the coefficient probabilities of a frame, then the segment, skip flag and prediction modes
// of its macroblocks. VP8ParseProba has to run before the modes, which use its skip probability.
// The 4x4 modes are coded relative to the modes above and to the left, kept in intra_t_ and
// intra_l_, so macroblocks must be parsed left to right and rows top to bottom.
void VP8ResetProba(VP8Proba* proba) {
  memset(proba->segments_, 255u, sizeof(proba->segments_));
  // bands_ are filled by VP8ParseProba for every frame.
}

void VP8ParseProba(VP8BitReader* br, VP8Decoder* dec) {
  VP8Proba* const proba = &dec->proba_;
  for (int t = 0; t < NUM_TYPES; ++t) {
    for (int b = 0; b < NUM_BANDS; ++b) {
      for (int c = 0; c < NUM_CTX; ++c) {
        for (int p = 0; p < NUM_PROBAS; ++p) {
          // A probability that is not sent takes its default, not the value of an earlier frame.
          const int v = VP8GetBit(br, CoeffsUpdateProba[t][b][c][p])
                            ? static_cast<int>(VP8GetValue(br, 8))
                            : CoeffsProba0[t][b][c][p];
          proba->bands_[t][b].probas_[c][p] = static_cast<uint8_t>(v);
        }
      }
    }
    for (int b = 0; b < 16 + 1; ++b) {
      // Indexes the bands by coefficient position, so the token loop needs no kBands lookup.
      proba->bands_ptr_[t][b] = &proba->bands_[t][kBands[b]];
    }
  }
  dec->use_skip_proba_ = VP8GetValue(br, 1);
  if (dec->use_skip_proba_) dec->skip_p_ = static_cast<uint8_t>(VP8GetValue(br, 8));
}

static void ParseIntraMode(VP8BitReader* br, VP8Decoder* dec, int mb_x) {
  uint8_t* const top = dec->intra_t_ + 4 * mb_x;
  uint8_t* const left = dec->intra_l_;
  VP8MBData* const block = dec->mb_data_ + mb_x;

  if (dec->segment_hdr_.update_map_) {
    block->segment_ = !VP8GetBit(br, dec->proba_.segments_[0])
                          ? VP8GetBit(br, dec->proba_.segments_[1])
                          : VP8GetBit(br, dec->proba_.segments_[2]) + 2;
  } else {
    block->segment_ = 0;
  }
  block->skip_ = dec->use_skip_proba_ ? VP8GetBit(br, dec->skip_p_) : 0;

  block->is_i4x4_ = !VP8GetBit(br, 145);
  if (!block->is_i4x4_) {
    const int ymode = VP8GetBit(br, 156) ? (VP8GetBit(br, 128) ? TM_PRED : H_PRED)
                                         : (VP8GetBit(br, 163) ? V_PRED : DC_PRED);
    block->imodes_[0] = static_cast<uint8_t>(ymode);
    // Spreads the 16x16 mode over the four edge entries, since a neighbouring 4x4 macroblock uses
    // them as context.
    memset(top, ymode, 4);
    memset(left, ymode, 4);
  } else {
    uint8_t* modes = block->imodes_;
    for (int y = 0; y < 4; ++y) {
      int ymode = left[y];
      for (int x = 0; x < 4; ++x) {
        const uint8_t* const prob = kBModesProba[top[x]][ymode];
        // Positive entries lead to the next tree node; zero or a negative entry is a leaf holding
        // the negated mode.
        int i = kYModesIntra4[VP8GetBit(br, prob[0])];
        while (i > 0) i = kYModesIntra4[2 * i + VP8GetBit(br, prob[i])];
        ymode = -i;
        top[x] = static_cast<uint8_t>(ymode);
      }
      memcpy(modes, top, 4);
      modes += 4;
      left[y] = static_cast<uint8_t>(ymode);
    }
  }
  block->uvmode_ = !VP8GetBit(br, 142)  ? DC_PRED
                   : !VP8GetBit(br, 114) ? V_PRED
                   : VP8GetBit(br, 183)  ? TM_PRED
                                         : H_PRED;
}

int VP8ParseIntraModeRow(VP8BitReader* br, VP8Decoder* dec) {
  for (int mb_x = 0; mb_x < dec->mb_w_; ++mb_x) ParseIntraMode(br, dec, mb_x);
  // ParseFrame passes dec->br_ as br, so this tests the reader just used.
  return !dec->br_.eof_;
}

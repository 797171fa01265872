// The lossless encoder's analysis: entropy estimates of the candidate
// transforms, the configurations to try and the encoder's sizes.
#include <algorithm>
#include <cstring>

#include "src/dsp/lossless_common.h"
#include "src/dsp/lossless_enc.h"
#include "src/enc/histogram_enc.h"
#include "src/enc/vp8li_enc.h"
#include "src/utils/utils.h"

constexpr int kMaxHuffImageSize = 2600;    // tiles of the entropy image
constexpr int kMaxRefsBlockPerImage = 16;  // reference blocks per image

namespace {

// Each value selects a run of 256 counters in one shared allocation: histogram h starts at h *
// 256.
typedef enum {
  kHistoAlpha = 0,
  kHistoAlphaPred,
  kHistoGreen,
  kHistoGreenPred,
  kHistoRed,
  kHistoRedPred,
  kHistoBlue,
  kHistoBluePred,
  kHistoRedSubGreen,
  kHistoRedPredSubGreen,
  kHistoBlueSubGreen,
  kHistoBluePredSubGreen,
  kHistoPalette,
  kHistoTotal
} HistoIx;

// Counts red and blue after subtracting green, modulo 256. For 0xff102030, red gives 0x10 - 0x20 =
// 0xf0 and blue gives 0x30 - 0x20 = 0x10; the final mask drops whatever the higher channels
// contributed.
inline void AddSingleSubGreen(uint32_t p, uint32_t* r, uint32_t* b) {
  const uint32_t green = p >> 8;  // upper bits are masked below
  ++r[((p >> 16) - green) & 0xff];
  ++b[((p >> 0) - green) & 0xff];
}

inline void AddSingle(uint32_t p, uint32_t* a, uint32_t* r, uint32_t* g, uint32_t* b) {
  ++a[(p >> 24) & 0xff];
  ++r[(p >> 16) & 0xff];
  ++g[(p >> 8) & 0xff];
  ++b[(p >> 0) & 0xff];
}

// Keeps the top 8 bits of a 32-bit product, so the result indexes a 256-entry histogram. Different
// colours may share a bin, which makes the palette entropy an estimate.
inline uint32_t HashPix(uint32_t pix) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(pix) + (pix >> 19)) * 0x39c5fba7ull) & 0xffffffffu) >> 24;
}

// Guesses the best transform set from first-order entropies.
int AnalyzeEntropy(const uint32_t* argb, int width, int height, int argb_stride, int use_palette,
                   int palette_size, int transform_bits, EntropyIx* min_entropy_ix,
                   int* red_and_blue_always_zero) {
  if (use_palette && palette_size <= 16) {
    // Small palettes pack several pixels per word: nothing beats them.
    *min_entropy_ix = kPalette;
    *red_and_blue_always_zero = 1;
    // Returns before the histograms are allocated, so there is nothing to free.
    return 1;
  }
  uint32_t* const histo = static_cast<uint32_t*>(WebPSafeCalloc(kHistoTotal, sizeof(uint32_t) * 256));
  if (histo == nullptr) return 0;
  const uint32_t* prev_row = nullptr;
  const uint32_t* curr_row = argb;
  uint32_t pix_prev = argb[0];  // the first pixel is skipped
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t pix = curr_row[x];
      // The difference from the previous pixel stands in for a real predictor. At the start of a
      // row, the previous pixel is the last one of the row above.
      const uint32_t pix_diff = VP8LSubPixels(pix, pix_prev);
      pix_prev = pix;
      // Pixels equal to their left or upper neighbour are left out, since backward references can
      // code such repeats cheaply and counting them would distort the estimates. pix_prev is
      // already updated, so the next difference is still taken from the true neighbour.
      if ((pix_diff == 0) || (prev_row != nullptr && pix == prev_row[x])) continue;
      AddSingle(pix, &histo[kHistoAlpha * 256], &histo[kHistoRed * 256], &histo[kHistoGreen * 256],
                &histo[kHistoBlue * 256]);
      AddSingle(pix_diff, &histo[kHistoAlphaPred * 256], &histo[kHistoRedPred * 256],
                &histo[kHistoGreenPred * 256], &histo[kHistoBluePred * 256]);
      AddSingleSubGreen(pix, &histo[kHistoRedSubGreen * 256], &histo[kHistoBlueSubGreen * 256]);
      AddSingleSubGreen(pix_diff, &histo[kHistoRedPredSubGreen * 256],
                        &histo[kHistoBluePredSubGreen * 256]);
      // The entropy of a hash of the colours stands for the palette's.
      ++histo[kHistoPalette * 256 + HashPix(pix)];
    }
    prev_row = curr_row;
    curr_row += argb_stride;
  }
  double entropy_comp[kHistoTotal];
  double entropy[kNumEntropyIx];
  // Without a palette the search stops before kPalette, so its estimate is computed but cannot be
  // chosen.
  const int last_mode_to_analyze = use_palette ? kPalette : kSpatialSubGreen;
  // The zeros skipped above are likely to exist once at least.
  ++histo[kHistoRedPredSubGreen * 256];
  ++histo[kHistoBluePredSubGreen * 256];
  ++histo[kHistoRedPred * 256];
  ++histo[kHistoGreenPred * 256];
  ++histo[kHistoBluePred * 256];
  ++histo[kHistoAlphaPred * 256];
  for (int j = 0; j < kHistoTotal; ++j) entropy_comp[j] = VP8LBitsEntropy(&histo[j * 256], 256);
  entropy[kDirect] = entropy_comp[kHistoAlpha] + entropy_comp[kHistoRed] +
                     entropy_comp[kHistoGreen] + entropy_comp[kHistoBlue];
  entropy[kSpatial] = entropy_comp[kHistoAlphaPred] + entropy_comp[kHistoRedPred] +
                      entropy_comp[kHistoGreenPred] + entropy_comp[kHistoBluePred];
  entropy[kSubGreen] = entropy_comp[kHistoAlpha] + entropy_comp[kHistoRedSubGreen] +
                       entropy_comp[kHistoGreen] + entropy_comp[kHistoBlueSubGreen];
  entropy[kSpatialSubGreen] = entropy_comp[kHistoAlphaPred] + entropy_comp[kHistoRedPredSubGreen] +
                              entropy_comp[kHistoGreenPred] + entropy_comp[kHistoBluePredSubGreen];
  entropy[kPalette] = entropy_comp[kHistoPalette];
  // Transform data costs bits too: 14 predictor modes, 24 for the
  // cross-colour elements, about 8 bits per palette entry.
  const double tiles = static_cast<double>(VP8LSubSampleSize(width, transform_bits)) *
                       VP8LSubSampleSize(height, transform_bits);
  // These terms are in bits, like the entropies they are added to. For 100 tiles the predictor
  // modes add about 381 bits, and a palette of 20 colours adds 160.
  entropy[kSpatial] += tiles * VP8LFastLog2(14);
  entropy[kSpatialSubGreen] += tiles * VP8LFastLog2(24);
  entropy[kPalette] += palette_size * 8;

  *min_entropy_ix = kDirect;
  for (int k = kDirect + 1; k <= last_mode_to_analyze; ++k) {
    // The strict comparison keeps the earlier candidate on a tie, so a transform has to be a real
    // gain over kDirect.
    if (entropy[*min_entropy_ix] > entropy[k]) *min_entropy_ix = static_cast<EntropyIx>(k);
  }
  // With red and blue always zero, the cross-colour search is pointless.
  *red_and_blue_always_zero = 1;
  // Indexed by the chosen EntropyIx, so the rows must stay in that enum's order. The last row, for
  // the palette, reuses the untransformed red and blue.
  static const uint8_t kHistoPairs[5][2] = {{kHistoRed, kHistoBlue},
                                            {kHistoRedPred, kHistoBluePred},
                                            {kHistoRedSubGreen, kHistoBlueSubGreen},
                                            {kHistoRedPredSubGreen, kHistoBluePredSubGreen},
                                            {kHistoRed, kHistoBlue}};
  const uint32_t* const red_histo = &histo[256 * kHistoPairs[*min_entropy_ix][0]];
  const uint32_t* const blue_histo = &histo[256 * kHistoPairs[*min_entropy_ix][1]];
  // Bin 0 is passed over because zero values are allowed; this also ignores the extra counts added
  // to the prediction bins above.
  for (int i = 1; i < 256; ++i) {
    if ((red_histo[i] | blue_histo[i]) != 0) {
      *red_and_blue_always_zero = 0;
      break;
    }
  }
  WebPSafeFree(histo);
  return 1;
}

// Starts from small tiles, finer for higher methods, and doubles the tile side until the tile
// count fits kMaxHuffImageSize. Method 4 on 1024x1024 without a palette starts at 3 bits: 128x128
// and 64x64 tiles are too many, 32x32 = 1024 fits, so the result is 5. The clamp comes last, so
// the upper bound wins over the tile limit.
int GetHistoBits(int method, int use_palette, int width, int height) {
  int histo_bits = (use_palette ? 9 : 7) - method;
  while (true) {
    const uint64_t huff_image_size = static_cast<uint64_t>(VP8LSubSampleSize(width, histo_bits)) *
                                     VP8LSubSampleSize(height, histo_bits);
    if (huff_image_size <= kMaxHuffImageSize) break;
    ++histo_bits;
  }
  return (histo_bits < MIN_HUFFMAN_BITS)   ? MIN_HUFFMAN_BITS
         : (histo_bits > MAX_HUFFMAN_BITS) ? MAX_HUFFMAN_BITS
                                           : histo_bits;
}

// Caps the transform tile by method and never lets it exceed the histogram tile. With histo_bits
// of 5, method 4 keeps 5 while method 6 gets 4.
int GetTransformBits(int method, int histo_bits) {
  const int max_transform_bits = (method < 4) ? 6 : (method > 4) ? 4 : 5;
  return (histo_bits > max_transform_bits) ? max_transform_bits : histo_bits;
}

}  // namespace

// Fills crunch_configs with the transform sets to try, each with its LZ77 variants, and stores the
// palette and tile sizes in the encoder. Returns 0 only when the entropy analysis runs out of
// memory.
int VP8LEncoderAnalyze(VP8LEncoder* enc, CrunchConfig crunch_configs[kCrunchConfigsMax],
                       int* crunch_configs_size, int* red_and_blue_always_zero) {
  const WebPPicture* const pic = enc->pic_;
  const int width = pic->width;
  const int height = pic->height;
  const WebPConfig* const config = enc->config_;
  const int method = config->method;
  const int low_effort = (config->method == 0);
  int n_lz77s;
  // Has to come first: the tile sizes, the entropy estimates and the choice of configurations all
  // depend on whether a palette exists.
  const int use_palette = VP8LAnalyzeAndCreatePalette(pic, low_effort, enc->palette_, &enc->palette_size_);
  enc->histo_bits_ = GetHistoBits(method, use_palette, width, height);
  enc->transform_bits_ = GetTransformBits(method, enc->histo_bits_);
  if (low_effort) {
    // Method 0 skips the entropy analysis and picks a fixed set. red_and_blue_always_zero is not
    // written on this path, so the caller must give it a value beforehand.
    crunch_configs[0].entropy_idx_ = use_palette ? kPalette : kSpatialSubGreen;
    n_lz77s = 1;
    *crunch_configs_size = 1;
  } else {
    EntropyIx min_entropy_ix;
    // Images with few colours also try the box LZ77.
    n_lz77s = (enc->palette_size_ > 0 && enc->palette_size_ <= 16) ? 2 : 1;
    if (!AnalyzeEntropy(pic->argb, width, height, pic->argb_stride, use_palette, enc->palette_size_,
                        enc->transform_bits_, &min_entropy_ix, red_and_blue_always_zero)) {
      return 0;
    }
    if (method == 6 && config->quality == 100) {
      // Every transform set.
      *crunch_configs_size = 0;
      for (int i = 0; i < kNumEntropyIx; ++i) {
        // The palette set is offered only if a palette could be built, so the list may be one
        // entry shorter than the enum.
        if (i != kPalette || use_palette) crunch_configs[(*crunch_configs_size)++].entropy_idx_ = i;
      }
    } else {
      *crunch_configs_size = 1;
      crunch_configs[0].entropy_idx_ = min_entropy_ix;
    }
  }
  for (int i = 0; i < *crunch_configs_size; ++i) {
    for (int j = 0; j < n_lz77s; ++j) {
      // The first entry joins two LZ77 types as flags in a single value; box LZ77 gets an entry of
      // its own.
      crunch_configs[i].lz77s_types_to_try_[j] = (j == 0) ? (kLZ77Standard | kLZ77RLE) : kLZ77Box;
    }
    crunch_configs[i].lz77s_types_to_try_size_ = n_lz77s;
  }
  return 1;
}

// Sizes the hash chain for one entry per pixel, and the three reference lists by blocks. Failure
// of the hash chain returns before the lists are initialised.
int VP8LEncoderInit(VP8LEncoder* enc) {
  const WebPPicture* const picture = enc->pic_;
  // WebP limits each side to 16383, so the product fits an int. The block size derived from it is
  // rounded up: 1000 pixels give 999 / 16 + 1 = 63, and 16 blocks of 63 hold 1008 references.
  const int pix_cnt = picture->width * picture->height;
  // At most kMaxRefsBlockPerImage blocks per list.
  const int refs_block_size = (pix_cnt - 1) / kMaxRefsBlockPerImage + 1;
  if (!VP8LHashChainInit(&enc->hash_chain_, pix_cnt)) return 0;
  for (int i = 0; i < 3; ++i) VP8LBackwardRefsInit(&enc->refs_[i], refs_block_size);
  return 1;
}

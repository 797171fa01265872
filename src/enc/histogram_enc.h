// Symbol histograms of the lossless encoder, their entropy estimates, and
// the clustering of entropy-image tiles into prefix-code groups.
#ifndef VOR_ENC_HISTOGRAM_ENC_H_
#define VOR_ENC_HISTOGRAM_ENC_H_

#include <cstdint>

#include "src/enc/backward_references_enc.h"
#include "src/utils/vp8l_format.h"

struct VP8LHistogram {
  // Green and length symbols and cache indices (VP8LHistogramNumCodes
  // entries, stored right after the record).
  uint32_t* literal_;
  uint32_t red_[NUM_LITERAL_CODES];
  uint32_t blue_[NUM_LITERAL_CODES];
  uint32_t alpha_[NUM_LITERAL_CODES];
  uint32_t distance_[NUM_DISTANCE_CODES];  // distance prefix symbols
  int palette_code_bits_;
  // alpha << 24 | red << 16 | blue when those three have one symbol each,
  // else VP8L_NON_TRIVIAL_SYM.
  uint32_t trivial_symbol_;
  double bit_cost_;  // cached estimates
  double literal_cost_;
  double red_cost_;
  double blue_cost_;
  uint8_t is_used_[5];  // literal, red, blue, alpha, distance
};

// Histograms of one image; a slot is null once merged away.
struct VP8LHistogramSet {
  int size;
  int max_size;
  VP8LHistogram** histograms;
};

// Clears `p` (setting palette_code_bits when it is >= 0) and adds `refs`.
void VP8LHistogramCreate(VP8LHistogram* p, const VP8LBackwardRefs* refs,
                         int palette_code_bits);
// Size in bytes of a histogram with its literal array.
int VP8LGetHistogramSize(int palette_code_bits);
// Sets palette_code_bits and, with init_arrays, zeroes the counts.
void VP8LHistogramInit(VP8LHistogram* p, int palette_code_bits, int init_arrays);
// Adds every reference, without distance conversion.
void VP8LHistogramStoreRefs(const VP8LBackwardRefs* refs, VP8LHistogram* histo);

VP8LHistogram* VP8LAllocateHistogram(int cache_bits);
void VP8LFreeHistogram(VP8LHistogram* histo);
VP8LHistogramSet* VP8LAllocateHistogramSet(int size, int cache_bits);
void VP8LFreeHistogramSet(VP8LHistogramSet* histo);
// Zeroes every histogram; size becomes max_size.
void VP8LHistogramSetClear(VP8LHistogramSet* set);

// Counts one reference; copy distances go through distance_modifier(arg0,
// distance) when it is given.
void VP8LHistogramAddSinglePixOrCopy(VP8LHistogram* histo, const PixOrCopy* v,
                                     int (*distance_modifier)(int, int),
                                     int distance_modifier_arg0);

static inline int VP8LHistogramNumCodes(int palette_code_bits) {
  return NUM_LITERAL_CODES + NUM_LENGTH_CODES +
         ((palette_code_bits > 0) ? (1 << palette_code_bits) : 0);
}

// Builds the final histograms of the tiles of `refs` into `image_histo` and
// the tile-to-histogram map into `histogram_symbols`. Returns 0 on
// allocation failure.
int VP8LGetHistoImageSymbols(int xsize, int ysize, const VP8LBackwardRefs* refs,
                             int quality, int low_effort, int histogram_bits,
                             int cache_bits, VP8LHistogramSet* image_histo,
                             VP8LHistogram* tmp_histo,
                             uint16_t* histogram_symbols);

// Refined entropy of a population.
double VP8LBitsEntropy(const uint32_t* array, int n);
// Estimated bits of the whole histogram (also sets is_used_).
double VP8LHistogramEstimateBits(VP8LHistogram* p);
// out = a + b (out may be b).
void VP8LHistogramAdd(const VP8LHistogram* a, const VP8LHistogram* b,
                      VP8LHistogram* out);

#endif  // VOR_ENC_HISTOGRAM_ENC_H_

// Colour reduction: palette choice from a colour histogram, mapping a stream
// onto a palette with dithering, and the dither names and matrices.
#ifndef GIF_QUANTIZE_H_
#define GIF_QUANTIZE_H_

#include <cstdint>

#include "gif/gif.h"
#include "gif/kchist.h"
#include "gif/kd3.h"

struct Gt_OutputData;

enum dither_type {
  dither_none = 0,
  dither_default = 1,
  dither_floyd_steinberg = 2,
  dither_ordered = 3,
  dither_ordered_new = 4,  // matrix built or copied at run time (owned)
};

// Dither matrix: width, height, levels, colours mixed per source colour,
// then width*height level indices row by row.
constexpr int DITHER_MAX_MIX = 16;

// The palette methods return a new colormap of at most colormap_size colours
// (fatal error outside 2..256). They warn about a trivial palette when the
// histogram has no more colours than asked for and no fixed colormap is set.
Gif_Colormap* colormap_median_cut(kchist* kch, Gt_OutputData* od);
Gif_Colormap* colormap_flat_diversity(kchist* kch, Gt_OutputData* od);
Gif_Colormap* colormap_blend_diversity(kchist* kch, Gt_OutputData* od);

// Diversity selection over a histogram in working space: the first `count`
// choices (no dithering), as indices into kch->h. When `forced` > 0 the
// first `forced` entries of the sorted histogram (highest count first) are
// chosen before any other. Used by resizing to extend palettes.
struct kcdiversity {
  kchist* kch;
  int* closest;
  uint32_t* min_dist;
  double* min_dither_dist;  // null without dithering
  int* chosen;
  int nchosen;
};
void kcdiversity_init(kcdiversity* div, kchist* kch, bool dithering);
void kcdiversity_cleanup(kcdiversity* div);
// Sorts the histogram by count (highest first, ties by colour).
void kcdiversity_sort(kcdiversity* div);
int kcdiversity_find_popular(kcdiversity* div);
int kcdiversity_find_diverse(kcdiversity* div, double dither_weight);
void kcdiversity_choose(kcdiversity* div, int index, bool dither_pairs);

// Maps every frame that has a colormap onto new_cm (which grows to hold a
// transparent slot when needed), then makes it the global colormap sorted by
// use with unused entries cut.
void colormap_stream(Gif_Stream* gfs, Gif_Colormap* new_cm, Gt_OutputData* od);

// 0, or -1 for an unknown name or bad parameters. Replaces (and frees) an
// owned matrix.
int set_dither_type(Gt_OutputData* od, const char* name);
void clear_dither(Gt_OutputData* od);

// The fixed matrices, exposed for tests.
extern const uint8_t dither_matrix_o3x3[];
extern const uint8_t dither_matrix_o4x4[];
const uint8_t* dither_matrix_o8x8();
const uint8_t* dither_matrix_diagonal45_8();
const uint8_t* dither_matrix_ro64x64();
// Halftone cells (owned; release with Gif_Free). Null for a bad size.
uint8_t* make_halftone_matrix(bool triangular, int size, int colors_mixed);

// The Floyd-Steinberg starting noise: 512 values in -1023..1022.
const int16_t* fs_noise_table();

#endif  // GIF_QUANTIZE_H_

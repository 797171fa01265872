// Pieces of the image reductions shared by their files.
#ifndef DENSA_REDUCE_INTERNAL_H_
#define DENSA_REDUCE_INTERNAL_H_

#include <png.h>

#include <cstdio>
#include <cstdlib>

// Reduction flags (request in, done out).
enum : unsigned {
  kDnsaReduce16To8 = 0x0001,
  kDnsaReducePaletteBits = 0x0002,
  kDnsaReduceRgbToGray = 0x0004,
  kDnsaReduceStripAlpha = 0x0008,
  kDnsaReduceRgbToPalette = 0x0010,
  kDnsaReduceGrayToPalette = 0x0040,
  kDnsaReducePaletteToGray = 0x0080,
  kDnsaReduceTrimPalette = 0x0200,
  kDnsaReduceRepaired = 0x2000,
};

// Consistency checks that no complete image can fail.
#define DNSA_ASSERT(cond)                                                             \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "densa: %s:%d: Assertion `%s' failed.\n", __FILE__, __LINE__, \
                   #cond);                                                            \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// True when an ICC profile is attached (read natively or kept as a chunk):
// the image must then stay in its grey or colour family.
bool dnsa_has_icc_profile(png_structp png, png_infop info);

unsigned dnsa_reduce_bits(png_structp png, png_infop info, unsigned reductions);
unsigned dnsa_reduce_palette(png_structp png, png_infop info, unsigned reductions);
unsigned dnsa_reduce_to_palette(png_structp png, png_infop info, unsigned reductions);
unsigned dnsa_reduce_palette_bits(png_structp png, png_infop info, unsigned reductions);

// Alpha of every pixel of an 8-bit non-palette row (alpha channel, or the
// tRNS colour as 0, else 255).
void dnsa_get_alpha_row(png_uint_32 width, int color_type, int bit_depth, int channels,
                        const png_color_16* trans_color, png_const_bytep row,
                        png_bytep alpha_out);

// Looks up or inserts a colour in a palette kept as two sorted regions:
// 0..num_trans-1 translucent by (alpha, red, green, blue), then the opaque
// ones by (red, green, blue). Returns 0 when found, 1 when inserted, -1 when
// a 257th entry would be needed (both counts then become -1).
int dnsa_insert_palette_entry(png_colorp palette, int* num_palette, png_bytep alpha,
                              int* num_trans, int max_tuples, int red, int green, int blue,
                              int alpha_value, int* index);

#endif  // DENSA_REDUCE_INTERNAL_H_

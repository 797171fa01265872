// Kernels of the lossy decoder: inverse transforms, intra predictors, loop
// filters and the dithering combine. Selected at run time by VP8DspInit.
#ifndef VOR_DSP_DEC_H_
#define VOR_DSP_DEC_H_

#include <cstdint>

#define VP8_BPS 32  // row pitch of the reconstruction work area

// Inverse transforms add their result to the prediction in `dst` (stride
// VP8_BPS). The transform arithmetic wraps in 32 bits (computed unsigned),
// so coefficients built to overflow give one defined result everywhere.
typedef void (*VP8DecIdct)(const int16_t* coeffs, uint8_t* dst);
// Like VP8DecIdct, for one block, or two side by side when do_two is set.
typedef void (*VP8DecIdct2)(const int16_t* in, uint8_t* dst, int do_two);
extern VP8DecIdct2 VP8Transform;
extern VP8DecIdct VP8TransformAC3;
extern VP8DecIdct VP8TransformUV;
extern VP8DecIdct VP8TransformDC;
extern VP8DecIdct VP8TransformDCUV;
// Spreads the 16 luma-DC (Y2) coefficients into the DC of the 16 blocks.
extern void (*VP8TransformWHT)(const int16_t* in, int16_t* out);

// Intra predictors writing into the work area at `dst`.
typedef void (*VP8PredFunc)(uint8_t* dst);
extern VP8PredFunc VP8PredLuma4[/*NUM_BMODES*/ 10];
extern VP8PredFunc VP8PredLuma16[/*NUM_B_DC_MODES*/ 7];
extern VP8PredFunc VP8PredChroma8[/*NUM_B_DC_MODES*/ 7];

// Loop filters. `thresh` is the edge threshold 2 * limit + 1, `ithresh` the
// interior limit, `hev_t` the high-edge-variance threshold. V filters work
// across a horizontal edge, H filters across a vertical one; the i variants
// filter the inner edges of a macroblock.
typedef void (*VP8SimpleFilterFunc)(uint8_t* p, int stride, int thresh);
extern VP8SimpleFilterFunc VP8SimpleVFilter16;
extern VP8SimpleFilterFunc VP8SimpleHFilter16;
extern VP8SimpleFilterFunc VP8SimpleVFilter16i;
extern VP8SimpleFilterFunc VP8SimpleHFilter16i;

typedef void (*VP8LumaFilterFunc)(uint8_t* luma, int stride, int thresh,
                                  int ithresh, int hev_t);
typedef void (*VP8ChromaFilterFunc)(uint8_t* u, uint8_t* v, int stride,
                                    int thresh, int ithresh, int hev_t);
extern VP8LumaFilterFunc VP8VFilter16;
extern VP8LumaFilterFunc VP8HFilter16;
extern VP8ChromaFilterFunc VP8VFilter8;
extern VP8ChromaFilterFunc VP8HFilter8;
extern VP8LumaFilterFunc VP8VFilter16i;
extern VP8LumaFilterFunc VP8HFilter16i;
extern VP8ChromaFilterFunc VP8VFilter8i;
extern VP8ChromaFilterFunc VP8HFilter8i;

#define VP8_DITHER_DESCALE 4
#define VP8_DITHER_DESCALE_ROUNDER (1 << (VP8_DITHER_DESCALE - 1))
#define VP8_DITHER_AMP_BITS 7
#define VP8_DITHER_AMP_CENTER (1 << VP8_DITHER_AMP_BITS)
// Adds 64 dithering values (centred on 128) to an 8x8 block.
extern void (*VP8DitherCombine8x8)(const uint8_t* dither, uint8_t* dst,
                                   int dst_stride);

void VP8DspInit(void);
void VP8DspInitSSE2(void);
void VP8DspInitSSE41(void);

#endif  // VOR_DSP_DEC_H_

// Similarity kernels (family VP8SSIMDspInit): weighted moments of 7x7
// windows for SSIM, and sums of squared differences.
#ifndef VOR_DSP_SSIM_H_
#define VOR_DSP_SSIM_H_

#include <cstdint>

#define VP8_SSIM_KERNEL 3  // the window spans 2 * 3 + 1 samples each way

// Weighted moments of a window.
typedef struct {
  uint32_t w;    // sum of weights
  uint32_t xm;   // sum of w * x
  uint32_t ym;   // sum of w * y
  uint32_t xxm;  // sum of w * x * x
  uint32_t xym;  // sum of w * x * y
  uint32_t yym;  // sum of w * y * y
} VP8DistoStats;

// SSIM from the moments of a full window (weights summing to 256) or of a
// window clipped at the borders (stats->w).
double VP8SSIMFromStats(const VP8DistoStats* const stats);
double VP8SSIMFromStatsClipped(const VP8DistoStats* const stats);

// SSIM of the window centred on (xo, yo) of W x H planes, clipped.
typedef double (*VP8SSIMGetClippedFunc)(const uint8_t* src1, int stride1,
                                        const uint8_t* src2, int stride2,
                                        int xo, int yo, int W, int H);
// SSIM of the full window whose top-left sample is given. Reads 8 samples
// per row, so the window must end at least one sample before the right
// border.
typedef double (*VP8SSIMGetFunc)(const uint8_t* src1, int stride1,
                                 const uint8_t* src2, int stride2);
// Sum of squared differences of len <= 65535 samples.
typedef uint32_t (*VP8AccumulateSSEFunc)(const uint8_t* src1,
                                         const uint8_t* src2, int len);

extern VP8SSIMGetClippedFunc VP8SSIMGetClipped;
extern VP8SSIMGetFunc VP8SSIMGet;
extern VP8AccumulateSSEFunc VP8AccumulateSSE;

void VP8SSIMDspInit(void);

// Portable members.
double SSIMGet_C(const uint8_t* src1, int stride1, const uint8_t* src2,
                 int stride2);
uint32_t AccumulateSSE_C(const uint8_t* src1, const uint8_t* src2, int len);

void VP8SSIMDspInitSSE2(void);

#endif  // VOR_DSP_SSIM_H_

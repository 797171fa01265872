/*
 * Scores how alike two 8-bit planes are, as SSIM over weighted 7x7 windows or as a plain sum of
 * squared differences. Both window kernels gather weighted sums through Accumulate, and
 * SSIMCalculation turns those sums into one score; the clipped and full paths differ in the
 * samples they visit and the weight total they normalise by. Other code reaches the kernels
 * through function pointers, so VP8SSIMDspInit has to run before the first call through them.
 */
#include "src/dsp/ssim.h"

#include <cstddef>

#include "src/dsp/cpu.h"
#include "src/dsp/kernel_registry.h"

static const uint32_t kWeight[2 * VP8_SSIM_KERNEL + 1] = {1, 2, 3, 4, 3, 2, 1};
static const uint32_t kWeightSum = 16 * 16;  // (sum of kWeight)^2

// N is the sum of the window's weights.
static double SSIMCalculation(const VP8DistoStats* const stats, uint32_t N) {
  // The moments are not divided by N; the constants are scaled by N * N instead, which keeps the
  // arithmetic in integers until the final division.
  const uint64_t w2 = static_cast<uint64_t>(N) * N;
  const uint64_t C1 = 20 * w2;
  const uint64_t C2 = 60 * w2;
  const uint64_t C3 = 8 * 8 * w2;  // below this the area is too dark to matter
  const uint64_t xmxm = static_cast<uint64_t>(stats->xm) * stats->xm;
  const uint64_t ymym = static_cast<uint64_t>(stats->ym) * stats->ym;
  if (xmxm + ymym >= C3) {
    const int64_t xmym = static_cast<int64_t>(stats->xm) * stats->ym;
    // This is N * N times the covariance. It can be negative, hence the signed type, and num_S
    // then counts it as 0.
    const int64_t sxy = static_cast<int64_t>(stats->xym) * N - xmym;
    const uint64_t sxx = static_cast<uint64_t>(stats->xxm) * N - xmxm;
    const uint64_t syy = static_cast<uint64_t>(stats->yym) * N - ymym;
    // Descaled by 8 bits so the products below fit 64 bits.
    const uint64_t num_S =
        (2 * static_cast<uint64_t>(sxy < 0 ? 0 : sxy) + C2) >> 8;
    const uint64_t den_S = (sxx + syy + C2) >> 8;
    const uint64_t fnum = (2 * static_cast<uint64_t>(xmym) + C1) * num_S;
    const uint64_t fden = (xmxm + ymym + C1) * den_S;
    return static_cast<double>(fnum) / static_cast<double>(fden);
  }
  return 1.;
}

double VP8SSIMFromStats(const VP8DistoStats* const stats) {
  return SSIMCalculation(stats, kWeightSum);
}

double VP8SSIMFromStatsClipped(const VP8DistoStats* const stats) {
  return SSIMCalculation(stats, stats->w);
}

static inline void Accumulate(VP8DistoStats* s, uint32_t w, uint32_t s1,
                              uint32_t s2) {
  s->w += w;
  s->xm += w * s1;
  s->ym += w * s2;
  s->xxm += w * s1 * s1;
  s->xym += w * s1 * s2;
  s->yym += w * s2 * s2;
}

static double SSIMGetClipped_C(const uint8_t* src1, int stride1,
                               const uint8_t* src2, int stride2, int xo,
                               int yo, int W, int H) {
  VP8DistoStats stats = {0, 0, 0, 0, 0, 0};
  const int ymin = (yo - VP8_SSIM_KERNEL < 0) ? 0 : yo - VP8_SSIM_KERNEL;
  const int ymax =
      (yo + VP8_SSIM_KERNEL > H - 1) ? H - 1 : yo + VP8_SSIM_KERNEL;
  const int xmin = (xo - VP8_SSIM_KERNEL < 0) ? 0 : xo - VP8_SSIM_KERNEL;
  const int xmax =
      (xo + VP8_SSIM_KERNEL > W - 1) ? W - 1 : xo + VP8_SSIM_KERNEL;
  src1 += static_cast<ptrdiff_t>(ymin) * stride1;
  src2 += static_cast<ptrdiff_t>(ymin) * stride2;
  for (int y = ymin; y <= ymax; ++y, src1 += stride1, src2 += stride2) {
    for (int x = xmin; x <= xmax; ++x) {
      // Clipping drops weights instead of padding: at xo = 0 only columns 0 to 3 count, with
      // weights 4 + 3 + 2 + 1 = 10, so a corner window of a large plane totals 100 rather than
      // 256.
      const uint32_t w = kWeight[VP8_SSIM_KERNEL + x - xo] *
                         kWeight[VP8_SSIM_KERNEL + y - yo];
      Accumulate(&stats, w, src1[x], src2[x]);
    }
  }
  return VP8SSIMFromStatsClipped(&stats);
}

double SSIMGet_C(const uint8_t* src1, int stride1, const uint8_t* src2,
                 int stride2) {
  VP8DistoStats stats = {0, 0, 0, 0, 0, 0};
  for (int y = 0; y <= 2 * VP8_SSIM_KERNEL; ++y, src1 += stride1, src2 += stride2) {
    for (int x = 0; x <= 2 * VP8_SSIM_KERNEL; ++x) {
      Accumulate(&stats, kWeight[x] * kWeight[y], src1[x], src2[x]);
    }
  }
  return VP8SSIMFromStats(&stats);
}

uint32_t AccumulateSSE_C(const uint8_t* src1, const uint8_t* src2, int len) {
  uint32_t sse2 = 0;
  for (int i = 0; i < len; ++i) {
    const int32_t diff = src1[i] - src2[i];
    // The longest permitted run still fits 32 bits: 65535 * 255 * 255 = 4261413375, just under
    // 2^32.
    sse2 += static_cast<uint32_t>(diff * diff);
  }
  return sse2;
}

// The family's table and its portable members.
#define VP8_SSIM_FAMILY(ENTRY, ARRAY)         \
  ENTRY(VP8SSIMGetClipped, SSIMGetClipped_C)  \
  ENTRY(VP8SSIMGet, SSIMGet_C)                \
  ENTRY(VP8AccumulateSSE, AccumulateSSE_C)

WEBP_KERNEL_TABLES(VP8_SSIM_FAMILY)
WEBP_KERNEL_REGISTRY(VP8SSIMDspInit, VP8_SSIM_FAMILY)

WEBP_DSP_INIT_FUNC(VP8SSIMDspInit) {
  WEBP_KERNEL_FILL_PORTABLE(VP8_SSIM_FAMILY)
  if (WebPUseSSE2()) VP8SSIMDspInitSSE2();
}

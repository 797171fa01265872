// Distortion between pictures or planes: PSNR, SSIM and a local-similarity
// measure (LSIM), in dB.
#include <cmath>
#include <cstddef>

#include "src/api/encode.h"
#include "src/dsp/ssim.h"
#include "src/utils/utils.h"

// Compares two planes or pictures and expresses the difference in dB, higher meaning closer.
// WebPPlaneDistortion checks its input, gathers interleaved samples into packed planes if needed,
// runs the accumulator chosen by type and converts the sum. WebPPictureDistortion brings both
// pictures to ARGB, calls it for each of the four byte channels, then derives a fifth result from
// the pooled sums. The constant here is the result when there is no distortion to take a logarithm
// of.
static const double kMinDistortion_dB = 99.;

typedef double (*AccumulateFunc)(const uint8_t* src, int src_stride,
                                 const uint8_t* ref, int ref_stride, int w,
                                 int h);

static double AccumulateSSIM(const uint8_t* src, int src_stride,
                             const uint8_t* ref, int ref_stride, int w,
                             int h) {
  // Windows at least VP8_SSIM_KERNEL inside every border (and one more on
  // the right, for the 8-sample loads) use the unclipped kernel.
  const int w0 = (w < VP8_SSIM_KERNEL) ? w : VP8_SSIM_KERNEL;
  // Can be negative or below w0 on a narrow plane. The middle loop then does not run and the last
  // one continues from the same x, so each column is still counted once.
  const int w1 = w - VP8_SSIM_KERNEL - 1;
  const int h0 = (h < VP8_SSIM_KERNEL) ? h : VP8_SSIM_KERNEL;
  const int h1 = h - VP8_SSIM_KERNEL - 1;
  double sum = 0.;
  // Shared by the three loops below, which split the rows into top, middle and bottom without
  // overlap, even when h1 is below h0.
  int y = 0;
  for (; y < h0; ++y) {
    for (int x = 0; x < w; ++x) {
      sum += VP8SSIMGetClipped(src, src_stride, ref, ref_stride, x, y, w, h);
    }
  }
  for (; y < h1; ++y) {
    int x = 0;
    for (; x < w0; ++x) {
      sum += VP8SSIMGetClipped(src, src_stride, ref, ref_stride, x, y, w, h);
    }
    for (; x < w1; ++x) {
      // The unclipped kernel gets the window's top-left corner, whereas the clipped one gets the
      // plane origin and the centre position. The ptrdiff_t product avoids int overflow on large
      // planes.
      const ptrdiff_t off1 =
          x - VP8_SSIM_KERNEL +
          static_cast<ptrdiff_t>(y - VP8_SSIM_KERNEL) * src_stride;
      const ptrdiff_t off2 =
          x - VP8_SSIM_KERNEL +
          static_cast<ptrdiff_t>(y - VP8_SSIM_KERNEL) * ref_stride;
      sum += VP8SSIMGet(src + off1, src_stride, ref + off2, ref_stride);
    }
    for (; x < w; ++x) {
      sum += VP8SSIMGetClipped(src, src_stride, ref, ref_stride, x, y, w, h);
    }
  }
  for (; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      sum += VP8SSIMGetClipped(src, src_stride, ref, ref_stride, x, y, w, h);
    }
  }
  return sum;
}

// For each reference sample, the smallest squared difference to a source
// sample of the 5x5 window around it.
static double AccumulateLSIM(const uint8_t* src, int src_stride,
                             const uint8_t* ref, int ref_stride, int w,
                             int h) {
  const int kRadius = 2;
  double total_sse = 0.;
  for (int y = 0; y < h; ++y) {
    const int y_0 = (y - kRadius < 0) ? 0 : y - kRadius;
    // Exclusive bound. With h = 10, row 0 searches rows 0 to 2 and row 9 searches rows 7 to 9.
    const int y_1 = (y + kRadius + 1 >= h) ? h : y + kRadius + 1;
    for (int x = 0; x < w; ++x) {
      const int x_0 = (x - kRadius < 0) ? 0 : x - kRadius;
      const int x_1 = (x + kRadius + 1 >= w) ? w : x + kRadius + 1;
      // The largest squared difference two 8-bit samples can have, so the strict comparison below
      // cannot miss a worse one.
      double best_sse = 255. * 255.;
      // The reference sample is fixed and the source is searched, so swapping the two planes can
      // change the result.
      const double value = ref[static_cast<ptrdiff_t>(y) * ref_stride + x];
      for (int j = y_0; j < y_1; ++j) {
        const uint8_t* const s = src + static_cast<ptrdiff_t>(j) * src_stride;
        for (int i = x_0; i < x_1; ++i) {
          const double diff = s[i] - value;
          const double sse = diff * diff;
          if (sse < best_sse) best_sse = sse;
        }
      }
      total_sse += best_sse;
    }
  }
  return total_sse;
}

static double AccumulateSSE(const uint8_t* src, int src_stride,
                            const uint8_t* ref, int ref_stride, int w, int h) {
  double total_sse = 0.;
  for (int y = 0; y < h; ++y) {
    // The kernel's 32-bit sum holds 65535 samples.
    for (int x = 0; x < w; x += 65535) {
      // At worst a run adds 65535 * 255 * 255 = 4261413375, just under 2^32. Longer rows are
      // summed in pieces into the double.
      const int len = (w - x < 65535) ? w - x : 65535;
      total_sse += VP8AccumulateSSE(src + x, ref + x, len);
    }
    src += src_stride;
    ref += ref_stride;
  }
  return total_sse;
}

static double GetPSNR(double v, double size) {
  // The factor is 10 / ln(10), so this is -10 * log10(MSE / 255^2). A mean squared error of 65.025
  // gives a ratio of 0.001 and thus 30 dB.
  return (v > 0. && size > 0.) ? -4.3429448 * log(v / (size * 255 * 255.))
                               : kMinDistortion_dB;
}

static double GetLogSSIM(double v, double size) {
  // Turns the sum into a mean; an empty area counts as identical. A mean of 0.99 gives 20 dB, and
  // 1 would need log10(0), hence the fixed maximum.
  v = (size > 0.) ? v / size : 1.;
  return (v < 1.) ? -10.0 * log10(1. - v) : kMinDistortion_dB;
}

// The accumulated distortion of `size` samples in dB: SSIM for type 1,
// PSNR of the squared errors otherwise.
static float DistortionDb(int type, double v, double size) {
  // Type 2 takes the PSNR branch because LSIM also sums squared errors.
  return static_cast<float>((type == 1) ? GetLogSSIM(v, size)
                                        : GetPSNR(v, size));
}

int WebPPlaneDistortion(const uint8_t* src, size_t src_stride,
                        const uint8_t* ref, size_t ref_stride, int width,
                        int height, size_t x_step, int type,
                        float* distortion, float* result) {
  if (src == nullptr || ref == nullptr || result == nullptr ||
      distortion == nullptr || width <= 0 || height <= 0 || x_step == 0 ||
      type < 0 || type > 2) {
    return 0;
  }
  // Bytes a row spans, computed in 64 bits. The strides must cover it and also fit the int
  // parameters of the accumulators.
  const uint64_t row = static_cast<uint64_t>(x_step) * width;
  if (src_stride < row || ref_stride < row || src_stride > INT32_MAX ||
      ref_stride > INT32_MAX) {
    return 0;
  }
  const AccumulateFunc metric = (type == 0)   ? AccumulateSSE
                                : (type == 1) ? AccumulateSSIM
                                              : AccumulateLSIM;
  // Sets up the dsp functions that the accumulators call, so it has to come before metric().
  VP8SSIMDspInit();
  uint8_t* allocated = nullptr;
  if (x_step != 1) {  // gather packed planes
    const uint64_t size = static_cast<uint64_t>(width) * height;
    // One block holds both planes back to back, leaving a single pointer to free.
    allocated = static_cast<uint8_t*>(WebPSafeMalloc(2 * size, 1));
    if (allocated == nullptr) return 0;
    uint8_t* const tmp1 = allocated;
    uint8_t* const tmp2 = allocated + size;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        tmp1[x + static_cast<size_t>(y) * width] = src[x * x_step + y * src_stride];
        tmp2[x + static_cast<size_t>(y) * width] = ref[x * x_step + y * ref_stride];
      }
    }
    // From here on the samples are adjacent, so the stride is the width and x_step no longer
    // matters.
    src = tmp1;
    ref = tmp2;
    src_stride = ref_stride = static_cast<size_t>(width);
  }
  *distortion = static_cast<float>(metric(src, static_cast<int>(src_stride),
                                          ref, static_cast<int>(ref_stride),
                                          width, height));
  WebPSafeFree(allocated);
  const double count = static_cast<double>(width) * height;
  *result = DistortionDb(type, *distortion, count);
  return 1;
}

int WebPPictureDistortion(const WebPPicture* src, const WebPPicture* ref,
                          int type, float results[5]) {
  if (src == nullptr || ref == nullptr || src->width != ref->width ||
      src->height != ref->height || results == nullptr) {
    return 0;
  }
  WebPPicture p0, p1;
  // Both records are initialised before any view is attempted, so the frees at the end are valid
  // whichever step fails.
  if (!WebPPictureInit(&p0) || !WebPPictureInit(&p1)) return 0;
  const int w = src->width, h = src->height;
  int ok = 0;
  double total_size = 0., total_distortion = 0.;
  // Distortion is always measured in ARGB; the views' converted copies are
  // their own and freed below.
  if (WebPPictureView(src, 0, 0, w, h, &p0) &&
      WebPPictureView(ref, 0, 0, w, h, &p1) &&
      (p0.use_argb || WebPPictureYUVAToARGB(&p0)) &&
      (p1.use_argb || WebPPictureYUVAToARGB(&p1))) {
    ok = 1;
    for (int c = 0; c < 4 && ok; ++c) {
      float distortion;
      // argb_stride counts pixels, while the plane function expects bytes.
      const size_t stride0 = 4 * static_cast<size_t>(p0.argb_stride);
      const size_t stride1 = 4 * static_cast<size_t>(p1.argb_stride);
      // Adding c selects one byte of each 32-bit pixel and the step of 4 moves to the next pixel.
      // Which channel that is depends on byte order; on little-endian machines c = 0 is blue and c
      // = 3 alpha.
      ok = WebPPlaneDistortion(reinterpret_cast<const uint8_t*>(p0.argb) + c,
                               stride0,
                               reinterpret_cast<const uint8_t*>(p1.argb) + c,
                               stride1, w, h, 4, type, &distortion,
                               results + c);
      total_distortion += distortion;
      total_size += static_cast<double>(w) * h;
    }
    if (ok) {
      // Computed from pooled sums, not by averaging the four dB values. If one channel has a mean
      // squared error of 260.1 and the others 0, the pooled mean is 65.025 and the result 30 dB,
      // though three channels report 99.
      results[4] = DistortionDb(type, total_distortion, total_size);
    }
  }
  // Also reached on failure, when one view may already own converted pixels.
  WebPPictureFree(&p0);
  WebPPictureFree(&p1);
  return ok;
}

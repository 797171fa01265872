// Run by hand: times of the encoder-side picture tools on a 12-megapixel
// picture, portable kernels against the SIMD ones.
//   build/bench/bench_picture_import
#include <chrono>
#include <cstdio>
#include <vector>

#include "src/api/encode.h"
#include "src/dsp/cpu.h"

namespace {

// Times a single call, without warm-up or repetition.
template <typename F>
double Millis(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const int w = 4000, h = 3000;
  // One buffer serves both imports: the RGB import reads the first 3 * w * h bytes with a stride
  // of 3 * w.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = static_cast<uint8_t>((i * 7 + i / 4000) & 0xff);
  }
  for (int simd = 0; simd < 2; ++simd) {
    VP8GetCPUInfo = simd ? x86CPUInfo : nullptr;
    WebPPicture p, q;
    WebPPictureInit(&p);
    WebPPictureInit(&q);
    p.width = w;
    p.height = h;
    // use_argb is still 0 after initialisation, so these two imports also convert to YUV. The
    // import after use_argb is set stores ARGB instead.
    const double rgb = Millis([&] { WebPPictureImportRGB(&p, rgba.data(), 3 * w); });
    const double rgba_yuv = Millis([&] { WebPPictureImportRGBA(&p, rgba.data(), 4 * w); });
    WebPPictureFree(&p);
    p.use_argb = 1;
    WebPPictureImportRGBA(&p, rgba.data(), 4 * w);
    // The next conversion changes p in place, so the sharp conversion needs its own ARGB copy in
    // q.
    WebPPictureCopy(&p, &q);
    const double to_yuva = Millis([&] { WebPPictureARGBToYUVA(&p, WEBP_YUV420); });
    const double sharp = Millis([&] { WebPPictureSharpARGBToYUVA(&q); });
    const double to_argb = Millis([&] { WebPPictureYUVAToARGB(&p); });
    const double shrink = Millis([&] { WebPPictureRescale(&q, 1000, 750); });
    // Scaling back to 4000x3000 is more than a measurement: the distortion calls below need p and
    // q to have equal sizes.
    const double expand = Millis([&] { WebPPictureRescale(&q, 4000, 3000); });
    float d[5];
    // Metric 0 is PSNR and metric 1 is SSIM.
    const double psnr = Millis([&] { WebPPictureDistortion(&p, &q, 0, d); });
    const double ssim = Millis([&] { WebPPictureDistortion(&p, &q, 1, d); });
    printf("%-8s import RGB %5.0f ms  RGBA %5.0f  ARGB->YUVA %5.0f  sharp %5.0f  "
           "YUVA->ARGB %5.0f  rescale /4 %5.0f  x4 %5.0f  PSNR %5.0f  SSIM %5.0f\n",
           simd ? "simd" : "portable", rgb, rgba_yuv, to_yuva, sharp, to_argb,
           shrink, expand, psnr, ssim);
    WebPPictureFree(&p);
    WebPPictureFree(&q);
  }
  return 0;
}

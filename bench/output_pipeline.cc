// Output pipeline speed, run by hand from the repository root: each row kernel with SIMD off and on,
// then whole decodes of a lossy file (argument, default the wide fixture) in
// several output modes.
//   build/bench/bench_output_pipeline [file.webp]
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "src/api/decode.h"
#include "src/dsp/alpha_processing.h"
#include "src/dsp/cpu.h"
#include "src/dsp/upsampling.h"
#include "src/dsp/yuv.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs fn in batches of 100, so that reading the clock weighs little, until at least 0.3 seconds
// have passed. The rate follows from the real elapsed time: 100000 calls of 4096 pixels in 0.5 s
// give 819.2 Mpx/s.
template <typename Fn>
double MegapixelsPerSecond(int pixels_per_call, Fn&& fn) {
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 100; ++i) fn();
    calls += 100;
    elapsed = Seconds(start);
  } while (elapsed < 0.3);
  return calls * static_cast<double>(pixels_per_call) / elapsed / 1e6;
}

void Kernels(bool simd) {
  // The hook must be set before the init calls, because they choose the portable or SIMD functions
  // for the tables according to it.
  VP8GetCPUInfo = simd ? x86CPUInfo : nullptr;
  WebPInitSamplers();
  WebPInitUpsamplers();
  WebPInitYUV444Converters();
  WebPInitAlphaProcessing();
  const int w = 4096;
  // A fixed seed gives the portable and the SIMD pass the same input.
  std::mt19937 rng(1);
  // y holds two luma rows and out has room for two rows of 4-byte pixels, as the upsamplers need.
  // u and v hold w samples: a full row for the 4:4:4 converter, or two half-width rows for the
  // upsamplers.
  std::vector<uint8_t> y(2 * w), u(w), v(w), a(w), out(8 * w);
  for (auto* p : {&y, &u, &v, &a}) {
    for (auto& b : *p) b = static_cast<uint8_t>(rng());
  }
  std::vector<uint32_t> argb(w);
  for (auto& x : argb) x = rng();
  const char* const label = simd ? "simd" : "portable";
  printf("%-9s sampler RGB      %8.1f Mpx/s\n", label, MegapixelsPerSecond(w, [&] {
           WebPSamplers[MODE_RGB](y.data(), u.data(), v.data(), out.data(), w);
         }));
  printf("%-9s sampler RGBA     %8.1f Mpx/s\n", label, MegapixelsPerSecond(w, [&] {
           WebPSamplers[MODE_RGBA](y.data(), u.data(), v.data(), out.data(), w);
         }));
  printf("%-9s yuv444 BGRA      %8.1f Mpx/s\n", label, MegapixelsPerSecond(w, [&] {
           WebPYUV444Converters[MODE_BGRA](y.data(), u.data(), v.data(), out.data(), w);
         }));
  // An upsampler call produces two output rows, hence 2 * w pixels. The second half of u and v
  // serves as the lower chroma row, and the second output row starts 3 * w bytes in, or 4 * w for
  // RGBA below.
  printf("%-9s fancy RGB pair   %8.1f Mpx/s\n", label, MegapixelsPerSecond(2 * w, [&] {
           WebPUpsamplers[MODE_RGB](y.data(), y.data() + w, u.data(), v.data(), u.data() + w / 2,
                                    v.data() + w / 2, out.data(), out.data() + 3 * w, w);
         }));
  printf("%-9s fancy RGBA pair  %8.1f Mpx/s\n", label, MegapixelsPerSecond(2 * w, [&] {
           WebPUpsamplers[MODE_RGBA](y.data(), y.data() + w, u.data(), v.data(), u.data() + w / 2,
                                     v.data() + w / 2, out.data(), out.data() + 4 * w, w);
         }));
  // This works in place on the first row of out, which the RGBA upsampler has just filled, so it
  // depends on running after that one.
  printf("%-9s premultiply RGBA %8.1f Mpx/s\n", label, MegapixelsPerSecond(w, [&] {
           WebPApplyAlphaMultiply(out.data(), 0, w, 1, 4 * w);
         }));
  printf("%-9s dispatch alpha   %8.1f Mpx/s\n", label, MegapixelsPerSecond(w, [&] {
           // Starting at byte 3 with 4-byte pixels writes only the alpha byte of each RGBA pixel.
           WebPDispatchAlpha(a.data(), w, w, 1, out.data() + 3, 4 * w);
         }));
  printf("%-9s mult ARGB row    %8.1f Mpx/s\n", label, MegapixelsPerSecond(w, [&] {
           WebPMultARGBRow(argb.data(), w, 0);
         }));
}

// Returns an empty vector if the file cannot be opened. main treats that and an empty file alike.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

void Decodes(const std::vector<uint8_t>& file, bool simd) {
  VP8GetCPUInfo = simd ? x86CPUInfo : nullptr;
  int w = 0, h = 0;
  // A file whose header is not recognised ends the pass here without printing a rate.
  if (!WebPGetInfo(file.data(), file.size(), &w, &h)) return;
  struct {
    const char* name;
    WEBP_CSP_MODE mode;
    int no_fancy, scale;
  } cases[] = {{"YUV", MODE_YUV, 0, 0},        {"RGB fancy", MODE_RGB, 0, 0},
               {"RGBA fancy", MODE_RGBA, 0, 0}, {"RGBA sampled", MODE_RGBA, 1, 0},
               {"rgbA fancy", MODE_rgbA, 0, 0}, {"RGBA scaled/2", MODE_RGBA, 0, 1}};
  for (const auto& c : cases) {
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    // The rate counts source pixels in all cases, so the half-size output is still credited with w
    // * h pixels.
    const double mpx = MegapixelsPerSecond(w * h, [&] {
      config.output.colorspace = c.mode;
      config.options.no_fancy_upsampling = c.no_fancy;
      config.options.use_scaling = c.scale;
      // This is ignored unless use_scaling is set. The height stays 0 from the config's
      // initialisation, which makes the decoder derive it from the aspect ratio.
      config.options.scaled_width = w / 2;
      WebPDecode(file.data(), file.size(), &config);
      // Freeing inside the timed function keeps the buffers from piling up, and makes each decode
      // pay for its own allocation.
      WebPFreeDecBuffer(&config.output);
    });
    printf("%-9s decode %-14s %8.1f Mpx/s\n", simd ? "simd" : "portable", c.name, mpx);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path =
      argc > 1 ? argv[1] : std::string("tests/data/dec/vp8/wide.webp");
  // The kernels need no input file, so their figures are printed even when the file turns out to
  // be unreadable.
  for (bool simd : {false, true}) Kernels(simd);
  const auto file = ReadFile(path);
  if (file.empty()) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  for (bool simd : {false, true}) Decodes(file, simd);
  return 0;
}

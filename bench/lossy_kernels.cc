// Speed of each lossy-encoder kernel: portable member against the member the
// CPU selects, in nanoseconds per call (medians of alternating rounds).
//   cmake --build build --target bench_lossy_kernels && build/bench/bench_lossy_kernels
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "src/dsp/cpu.h"
#include "src/dsp/enc.h"

namespace {

constexpr int kBps = VP8_BPS;
constexpr int kCalls = 20000;
// An odd count gives Median a true middle sample: with 9 rounds it picks index 4 of the sorted
// times.
constexpr int kRounds = 9;

// Working data that the kernels share. The struct points into itself once Fill has run (res to
// probas and cost_map, cost_map into cost_rows), so it must stay where it is: a copy would still
// refer to the first object.
struct Inputs {
  std::vector<uint8_t> a, b, out;
  std::vector<int16_t> coeffs, levels, scratch;
  VP8Matrix matrix;
  uint16_t weights[16] = {38, 32, 20, 9, 32, 28, 17, 7, 20, 17, 10, 4, 9, 7, 4, 2};
  uint8_t edges[64];
  ProbaArray probas[8];
  std::vector<uint16_t> cost_rows;
  CostArrayMap cost_map;
  VP8Residual res;
};

// The fixed seed gives each run of a build the same data, so timings from separate runs can be
// compared.
void Fill(Inputs* in) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> byte(0, 255), small(-2, 2), coeff(-600, 600);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(byte(rng));
    return v;
  };
  // Smooth blocks (a) and a slightly different version (b), as in a photo.
  in->a = bytes(kBps * 56);
  in->b = in->a;
  // Each sample moves by -6, -3, 0, 3 or 6, and the clamp keeps the sum in a byte: 254 + 6 is
  // stored as 255.
  for (auto& x : in->b) x = static_cast<uint8_t>(std::clamp(x + small(rng) * 3, 0, 255));
  in->out = bytes(PRED_SIZE_ENC);
  in->coeffs.resize(16 * 16);
  for (auto& c : in->coeffs) c = static_cast<int16_t>(coeff(rng));
  in->levels.resize(32);
  in->scratch.resize(16 * 16);
  for (int i = 0; i < 16; ++i) {
    const int q = (i == 0) ? 20 : 24;
    in->matrix.q_[i] = static_cast<uint16_t>(q);
    in->matrix.iq_[i] = static_cast<uint16_t>((1 << QFIX) / q);
    // Rounding bias of 110/256 of one quantization step, in the same QFIX fixed point as iq_.
    in->matrix.bias_[i] = 110u << (QFIX - 8);
    // Largest coefficient that still quantizes to zero: one more would bring coefficient * iq_ +
    // bias_ up to 1 << QFIX, which is level 1.
    in->matrix.zthresh_[i] = ((1u << QFIX) - 1 - in->matrix.bias_[i]) / in->matrix.iq_[i];
    // With these steps the shift leaves 0 for the first coefficient (1800 >> 11) and 1 for the
    // others (2160 >> 11).
    in->matrix.sharpen_[i] = static_cast<uint16_t>((90 * q) >> 11);
  }
  for (auto& e : in->edges) e = static_cast<uint8_t>(byte(rng));
  for (auto& band : in->probas) {
    for (auto& c : band) {
      for (auto& p : c) p = static_cast<uint8_t>(byte(rng));
    }
  }
  in->cost_rows.resize(16 * 3 * (MAX_VARIABLE_LEVEL + 1));
  for (auto& v : in->cost_rows) v = static_cast<uint16_t>(byte(rng) * 8);
  for (int n = 0; n < 16; ++n) {
    for (int c = 0; c < 3; ++c) {
      // Rows are laid out by position, then context: n = 2, c = 1 starts at row 7 of the 48.
      in->cost_map[n][c] = in->cost_rows.data() + (n * 3 + c) * (MAX_VARIABLE_LEVEL + 1);
    }
  }
  // Static because res keeps a pointer to it after Fill returns. The last nonzero level is at
  // index 8, which is the value res.last gets below.
  static const int16_t kLevels[16] = {3, -2, 1, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  in->res = {};
  in->res.first = 0;
  in->res.prob = in->probas;
  in->res.costs = in->cost_map;
  in->res.coeffs = kLevels;
  in->res.last = 8;
}

struct Kernel {
  const char* name;
  std::function<int(Inputs*, int)> run;  // one call, i varies the block
};

// Collects the kernels' results so that the compiler cannot drop the timed calls as unused.
int sink = 0;

std::vector<Kernel> Kernels() {
  // Offset of a 4x4 block inside a 16x16 one, in raster order. For i = 6 it is 8 pixels across and
  // 4 rows down; i = 16 starts again at the first block.
  auto off = [](int i) { return (i & 3) * 4 + ((i >> 2) & 3) * 4 * kBps; };
  return {
      {"FTransform", [=](Inputs* in, int i) {
         VP8FTransform(in->a.data() + off(i), in->b.data() + off(i), in->scratch.data());
         return in->scratch[1];
       }},
      {"FTransform2", [=](Inputs* in, int i) {
         // Two neighbouring blocks are transformed at once, so the start only alternates between
         // columns 0 and 4. The value returned comes from the second block's 16 outputs.
         VP8FTransform2(in->a.data() + off(i & 1), in->b.data() + off(i & 1), in->scratch.data());
         return in->scratch[17];
       }},
      {"FTransformWHT", [](Inputs* in, int) {
         VP8FTransformWHT(in->coeffs.data(), in->scratch.data());
         return in->scratch[3];
       }},
      {"ITransform (two)", [=](Inputs* in, int i) {
         VP8ITransform(in->b.data() + off(i & 1), in->coeffs.data() + (i & 7) * 16,
                       in->out.data() + off(i & 1), 1);
         return in->out[5];
       }},
      {"QuantizeBlock", [](Inputs* in, int i) {
         // Quantizing changes the coefficients in place, so each call starts from a new copy of 16
         // values (32 bytes). The copy is part of the time measured for both members.
         memcpy(in->scratch.data(), in->coeffs.data() + (i & 7) * 16, 32);
         return VP8EncQuantizeBlock(in->scratch.data(), in->levels.data(), &in->matrix);
       }},
      {"Quantize2Blocks", [](Inputs* in, int i) {
         memcpy(in->scratch.data(), in->coeffs.data() + (i & 7) * 16, 64);
         return VP8EncQuantize2Blocks(in->scratch.data(), in->levels.data(), &in->matrix);
       }},
      {"SSE16x16", [](Inputs* in, int) { return VP8SSE16x16(in->a.data(), in->b.data()); }},
      {"SSE16x8", [](Inputs* in, int) { return VP8SSE16x8(in->a.data(), in->b.data()); }},
      {"SSE8x8", [](Inputs* in, int) { return VP8SSE8x8(in->a.data(), in->b.data()); }},
      {"SSE4x4", [=](Inputs* in, int i) {
         return VP8SSE4x4(in->a.data() + off(i), in->b.data() + off(i));
       }},
      {"TDisto4x4", [=](Inputs* in, int i) {
         return VP8TDisto4x4(in->a.data() + off(i), in->b.data() + off(i), in->weights);
       }},
      {"TDisto16x16", [](Inputs* in, int) {
         return VP8TDisto16x16(in->a.data(), in->b.data(), in->weights);
       }},
      {"CollectHistogram", [](Inputs* in, int) {
         VP8Histogram h;
         VP8CollectHistogram(in->a.data(), in->b.data(), 0, 16, &h);
         return h.max_value;
       }},
      {"Mean16x4", [](Inputs* in, int i) {
         uint32_t dc[4];
         VP8Mean16x4(in->a.data() + (i & 7) * kBps, dc);
         return static_cast<int>(dc[1]);
       }},
      {"Intra16Preds", [](Inputs* in, int) {
         VP8EncPredLuma16(in->out.data(), in->edges + 1, in->edges + 32);
         return static_cast<int>(in->out[40]);
       }},
      {"IntraChromaPreds", [](Inputs* in, int) {
         VP8EncPredChroma8(in->out.data(), in->edges + 1, in->edges + 32);
         return static_cast<int>(in->out[kBps * 33]);
       }},
      {"Intra4Preds", [](Inputs* in, int) {
         // The 4x4 predictors also read the left and corner samples stored just before the
         // pointer, hence the start at 5.
         VP8EncPredLuma4(in->out.data(), in->edges + 5);
         return static_cast<int>(in->out[kBps * 49]);
       }},
      {"SetResidualCoeffs", [](Inputs* in, int i) {
         VP8SetResidualCoeffs(in->coeffs.data() + (i & 7) * 16, &in->res);
         return in->res.last;
       }},
      {"GetResidualCost", [](Inputs* in, int i) {
         static const int16_t kLevels[16] = {3, -2, 1, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
         // SetResidualCoeffs runs earlier in the list and leaves res on other coefficients, so
         // both fields are set again on each call.
         in->res.coeffs = kLevels;
         in->res.last = 8;
         // The context must stay in 0..2, the three columns that cost_map has for each position.
         return VP8GetResidualCost(i % 3, &in->res);
       }},
  };
}

// The CPU detector has to be in place before the two init calls, which choose the kernels by it. A
// null detector selects the portable ones.
void FillTables(VP8CPUInfo info) {
  VP8GetCPUInfo = info;
  VP8EncDspInit();
  VP8EncDspCostInit();
}

// The mean over kCalls includes the std::function call and the lambda's own work, which weigh
// equally on both members but pull the ratio of very short kernels towards 1.
double NsPerCall(const Kernel& k, Inputs* in) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) sink += k.run(in, i);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / kCalls;
}

// Takes a copy because sorting reorders the samples; the list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  Inputs in;
  Fill(&in);
  const std::vector<Kernel> kernels = Kernels();
  std::vector<std::vector<double>> plain(kernels.size()), simd(kernels.size());
  // Both variants are timed within each round, so a slow change in clock speed or machine load
  // affects them alike.
  for (int r = 0; r < kRounds; ++r) {
    FillTables(nullptr);
    for (size_t k = 0; k < kernels.size(); ++k) plain[k].push_back(NsPerCall(kernels[k], &in));
    FillTables(x86CPUInfo);
    for (size_t k = 0; k < kernels.size(); ++k) simd[k].push_back(NsPerCall(kernels[k], &in));
  }
  std::printf("| kernel | portable ns | SIMD ns | speed-up |\n|---|---|---|---|\n");
  for (size_t k = 0; k < kernels.size(); ++k) {
    const double p = Median(plain[k]), s = Median(simd[k]);
    std::printf("| %s | %.1f | %.1f | %.2fx |\n", kernels[k].name, p, s, p / s);
  }
  // Reading sink here makes the sum count as used; the comparison itself has no other meaning.
  return sink == 42 ? 1 : 0;
}

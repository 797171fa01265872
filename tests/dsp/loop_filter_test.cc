// The loop filters (portable and SIMD members) against the format document's
// own per-segment arithmetic (simple_segment, subblock_filter, MBfilter in
// signed 8-bit saturating steps), with the limits every sharpness gives.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/kernel_variants.h"
#include "gtest/gtest.h"
#include "src/dsp/dec.h"

namespace {

// Tests the loop filter kernels against a scalar reference that handles one segment of eight
// pixels at a time. Each iteration takes a random level and the next sharpness, derives the limits
// from them, and passes them to the check lambdas. A lambda copies the same pixels twice, runs a
// kernel on one copy and the reference through AlongEdge on the other, then compares the whole
// buffers, so stray writes count as well. Because the reference is independent, the portable
// members are tested too.
const vortest::IdentityCoverage kCoverage{"VP8SimpleVFilter16", "VP8SimpleHFilter16",
    "VP8SimpleVFilter16i", "VP8SimpleHFilter16i", "VP8VFilter16", "VP8HFilter16",
    "VP8VFilter16i", "VP8HFilter16i", "VP8VFilter8", "VP8HFilter8", "VP8VFilter8i",
    "VP8HFilter8i"};

// The document's helpers: clamp to int8, and the unsigned/signed shifts.
int C8(int v) { return v < -128 ? -128 : v > 127 ? 127 : v; }
int U2S(int v) { return v - 128; }
// Results are clamped before the offset is undone, so a signed 130 becomes 255 and does not wrap.
uint8_t S2U(int v) { return static_cast<uint8_t>(C8(v) + 128); }

// Pixels across one edge: tap k (0..7 = p3..q3) at base + (k - 4) * step.
struct Seg {
  uint8_t* base;
  int step;
  uint8_t& operator[](int k) const { return base[(k - 4) * step]; }
};

// Moves p0 and q0 towards each other and returns the amount taken from q0, which SubblockFilter
// uses again. With p1 = p0 = 120, q0 = q1 = 128 and `outer` set, the base value is -8 + 3 * 8 =
// 16, both steps are 2, and the pair becomes 122 and 126.
int CommonAdjust(bool outer, const Seg& s) {
  const int p1 = U2S(s[2]), p0 = U2S(s[3]), q0 = U2S(s[4]), q1 = U2S(s[5]);
  int a = C8((outer ? C8(p1 - q1) : 0) + 3 * (q0 - p0));
  // The two sides round differently: a base value of 4 gives 7 >> 3 = 0 for p0 but 8 >> 3 = 1 for
  // q0. This must be computed before `a` is overwritten, and the sums are clamped before the
  // shift, so neither step exceeds 15.
  const int b = C8(a + 3) >> 3;
  a = C8(a + 4) >> 3;
  s[4] = S2U(q0 - a);
  s[3] = S2U(p0 + b);
  return a;
}

bool EdgeOk(int E, const Seg& s) {
  return std::abs(s[3] - s[4]) * 2 + std::abs(s[2] - s[5]) / 2 <= E;
}

bool FilterYes(int I, int E, const Seg& s) {
  return EdgeOk(E, s) && std::abs(s[0] - s[1]) <= I && std::abs(s[1] - s[2]) <= I &&
         std::abs(s[2] - s[3]) <= I && std::abs(s[7] - s[6]) <= I &&
         std::abs(s[6] - s[5]) <= I && std::abs(s[5] - s[4]) <= I;
}

bool Hev(int t, const Seg& s) { return std::abs(s[2] - s[3]) > t || std::abs(s[5] - s[4]) > t; }

void SimpleSegment(int E, const Seg& s) {
  if (EdgeOk(E, s)) CommonAdjust(true, s);
}

void SubblockFilter(int hev_t, int I, int E, const Seg& s) {
  if (!FilterYes(I, E, s)) return;
  const int p1 = U2S(s[2]), q1 = U2S(s[5]);
  // Has to be evaluated before CommonAdjust, which changes p0 and q0, two of the pixels the test
  // reads.
  const bool hv = Hev(hev_t, s);
  // The outer pixels move by half of q0's step, rounded up, so 3 becomes 2, and just when the
  // variance is low. When it is high, p1 and q1 serve as inputs to the adjustment and stay as they
  // are.
  const int a = (CommonAdjust(hv, s) + 1) >> 1;
  if (!hv) {
    s[5] = S2U(q1 - a);
    s[2] = S2U(p1 + a);
  }
}

void MbFilter(int hev_t, int I, int E, const Seg& s) {
  if (!FilterYes(I, E, s)) return;
  if (Hev(hev_t, s)) {
    CommonAdjust(true, s);
    return;
  }
  // All six pixels are read before the first write, as the three steps share one value w computed
  // from the unfiltered edge.
  const int p2 = U2S(s[1]), p1 = U2S(s[2]), p0 = U2S(s[3]);
  const int q0 = U2S(s[4]), q1 = U2S(s[5]), q2 = U2S(s[6]);
  const int w = C8(C8(p1 - q1) + 3 * (q0 - p0));
  // The pull fades with distance from the edge, at about 27/128, 18/128 and 9/128 of w. For w = 16
  // the three steps are 3, 2 and 1.
  int a = C8((27 * w + 63) >> 7);
  s[4] = S2U(q0 - a);
  s[3] = S2U(p0 + a);
  a = C8((18 * w + 63) >> 7);
  s[5] = S2U(q1 - a);
  s[2] = S2U(p1 + a);
  a = C8((9 * w + 63) >> 7);
  s[6] = S2U(q2 - a);
  s[1] = S2U(p2 + a);
}

// One edge of `len` positions: vertical filters (across a horizontal edge)
// step along x, horizontal ones along y.
template <typename F>
void AlongEdge(uint8_t* p, int stride, bool vertical, int len, F f) {
  for (int i = 0; i < len; ++i) {
    if (vertical) {
      f(Seg{p + i, stride});
    } else {
      f(Seg{p + i * stride, 1});
    }
  }
}

constexpr int kStride = 64;
constexpr size_t kOrigin = kStride * 8 + 8;  // room for 4 taps before and 12 after

std::vector<uint8_t> SmoothPixels(std::mt19937& rng, int spread) {
  std::vector<uint8_t> p(kStride * 48);
  const int base = static_cast<int>(rng() & 255);
  for (auto& v : p) {
    // Pixels scatter around one base value, so a small spread gives nearly flat areas that pass
    // the limits and a large one gives edges that fail them. Clamping piles values up at 0 and 255
    // when the base is near either end.
    v = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % (spread + 1)) - spread / 2, 0, 255));
  }
  return p;
}

TEST(LoopFilter, EveryMemberFollowsTheFormatsArithmeticForEverySharpness) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 400; ++iter) {
    const int sharpness = iter % 8;
    const int level = 1 + static_cast<int>(rng() % 63);
    int interior = level;  // derived as in the format document
    if (sharpness) {
      // For level 40, sharpness 3 halves the limit to 20 and then caps it at 6; sharpness 5
      // quarters it to 10 and caps it at 4. Level 1 with any sharpness shifts down to 0 and is
      // raised to 1 below.
      interior >>= sharpness > 4 ? 2 : 1;
      if (interior > 9 - sharpness) interior = 9 - sharpness;
    }
    if (!interior) interior = 1;
    const int hev_t = (level >= 40) ? 2 : (level >= 15) ? 1 : 0;
    // Macroblock edges get a limit 4 higher than inner ones: level 40 with an interior limit of 6
    // gives 90 and 86.
    const int mb_e = ((level + 2) * 2) + interior, sub_e = (level * 2) + interior;
    SCOPED_TRACE(testing::Message() << "iter " << iter << " sharpness " << sharpness
                                    << " level " << level);
    const int spreads[] = {4, 12, 40, 255};
    const std::vector<uint8_t> pixels = SmoothPixels(rng, spreads[iter % 4]);
    // (kernel under test, reference) pairs; the kernels get 2 * E + 1.
    auto check_simple = [&](VP8SimpleFilterFunc& entry, bool vertical, bool inner) {
      for (const auto& v : vortest::Variants(VP8DspInit, entry)) {
        std::vector<uint8_t> want = pixels, got = pixels;
        const int E = inner ? sub_e : mb_e;
        // EdgeOk tests 2 * d + e / 2 <= E with the half rounded down, which is the same as 4 * d +
        // e <= 2 * E + 1. With E = 10, d = 4 and e = 5, both sides are equal in either form: 10
        // and 10, or 21 and 21.
        v.fn(got.data() + kOrigin, kStride, 2 * E + 1);
        for (int k = inner ? 1 : 0; k <= (inner ? 3 : 0); ++k) {
          uint8_t* const at = want.data() + kOrigin + (vertical ? 4 * k * kStride : 4 * k);
          AlongEdge(at, kStride, vertical, 16, [&](const Seg& s) { SimpleSegment(E, s); });
        }
        ASSERT_EQ(want, got) << v.name;
      }
    };
    check_simple(VP8SimpleVFilter16, true, false);
    check_simple(VP8SimpleHFilter16, false, false);
    check_simple(VP8SimpleVFilter16i, true, true);
    check_simple(VP8SimpleHFilter16i, false, true);

    auto reference = [&](uint8_t* at, bool vertical, bool inner, int len, int E) {
      AlongEdge(at, kStride, vertical, len, [&](const Seg& s) {
        if (inner) {
          SubblockFilter(hev_t, interior, E, s);
        } else {
          MbFilter(hev_t, interior, E, s);
        }
      });
    };
    auto check_luma = [&](VP8LumaFilterFunc& entry, bool vertical, bool inner) {
      for (const auto& v : vortest::Variants(VP8DspInit, entry)) {
        std::vector<uint8_t> want = pixels, got = pixels;
        const int E = inner ? sub_e : mb_e;
        v.fn(got.data() + kOrigin, kStride, 2 * E + 1, interior, hev_t);
        // The order of the inner edges at 4, 8 and 12 matters: a segment reads four pixels on each
        // side, so the edge at 8 sees pixels 4 and 5 as the edge at 4 left them.
        for (int k = inner ? 1 : 0; k <= (inner ? 3 : 0); ++k) {
          reference(want.data() + kOrigin + (vertical ? 4 * k * kStride : 4 * k), vertical,
                    inner, 16, E);
        }
        ASSERT_EQ(want, got) << v.name;
      }
    };
    check_luma(VP8VFilter16, true, false);
    check_luma(VP8HFilter16, false, false);
    check_luma(VP8VFilter16i, true, true);
    check_luma(VP8HFilter16i, false, true);

    auto check_chroma = [&](VP8ChromaFilterFunc& entry, bool vertical, bool inner) {
      // The second chroma plane lies in the same buffer, 24 rows further down, far enough that the
      // rows filtered for one plane do not meet those of the other.
      const size_t v_origin = kOrigin + 24 * kStride;
      for (const auto& v : vortest::Variants(VP8DspInit, entry)) {
        std::vector<uint8_t> want = pixels, got = pixels;
        const int E = inner ? sub_e : mb_e;
        v.fn(got.data() + kOrigin, got.data() + v_origin, kStride, 2 * E + 1, interior, hev_t);
        // An 8x8 chroma block has a single inner edge, at 4, so no loop over edges is needed here.
        const int off = inner ? (vertical ? 4 * kStride : 4) : 0;
        reference(want.data() + kOrigin + off, vertical, inner, 8, E);
        reference(want.data() + v_origin + off, vertical, inner, 8, E);
        ASSERT_EQ(want, got) << v.name;
      }
    };
    check_chroma(VP8VFilter8, true, false);
    check_chroma(VP8HFilter8, false, false);
    check_chroma(VP8VFilter8i, true, true);
    check_chroma(VP8HFilter8i, false, true);
  }
}

}  // namespace

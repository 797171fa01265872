/*
 * Smooths a plane in place by moving each value towards the average of the square window around
 * it, unless the difference is large enough to be an edge. Setup measures the levels in use and
 * derives a correction table from their smallest gap. Then each source row goes through VFilter,
 * and once enough rows are in, HFilter turns the window sums into averages and ApplyFilter
 * corrects one output row. Output trails input by radius rows, so a row is overwritten only after
 * its original values have entered the sums.
 */
#include "src/utils/quant_levels_dec_utils.h"

#include <cstring>

#include "src/utils/utils.h"

#define FIX 16   // fixed-point precision of the averages' scale
#define LFIX 2   // averages are in quarter units
#define LUT_SIZE ((1 << (8 + LFIX)) - 1)
#define CORRECTION_LUT_SIZE (1 + 2 * LUT_SIZE)

namespace {

struct SmoothParams {
  int width_, height_;
  int stride_;
  int row_;  // next row to feed (starts at -radius)
  const uint8_t* src_;
  uint8_t* dst_;
  int radius_;
  uint32_t scale_;  // 2^18 / (2 radius + 1)^2
  void* mem_;
  uint16_t* start_;  // ring of 2 radius + 1 rows of running column sums
  uint16_t* cur_;
  uint16_t* end_;    // the vertical window sums of the last fed row
  uint16_t* top_;
  uint16_t* average_;
  int num_levels_;
  int min_, max_;
  int min_level_dist_;
  int16_t* correction_;  // indexed -LUT_SIZE..LUT_SIZE
};

inline uint8_t Clip8b(int v) {
  return (!(v & ~0xff)) ? static_cast<uint8_t>(v) : (v < 0) ? 0 : 255;
}

// Feeds one source row into the vertical running sums (modulo 2^16).
void VFilter(SmoothParams* p) {
  const uint8_t* const src = p->src_;
  const int w = p->width_;
  uint16_t* const cur = p->cur_;
  const uint16_t* const top = p->top_;
  uint16_t* const out = p->end_;
  uint16_t sum = 0;
  for (int x = 0; x < w; ++x) {
    sum = static_cast<uint16_t>(sum + src[x]);
    const uint16_t new_value = static_cast<uint16_t>(top[x] + sum);
    // new_value sums all rows fed so far over columns 0..x, and cur[x] still holds that sum from 2
    // radius + 1 rows ago, so the difference covers just the window. The 16-bit wrap cancels out
    // because a window sum is at most 81 * 255 = 20655.
    out[x] = static_cast<uint16_t>(new_value - cur[x]);
    cur[x] = new_value;
  }
  p->top_ = p->cur_;
  p->cur_ += w;
  if (p->cur_ == p->end_) p->cur_ = p->start_;
  // The first row is fed again above the picture; the source moves on only
  // inside it.
  if (p->row_ >= 0 && p->row_ < p->height_ - 1) p->src_ += p->stride_;
}

// Window averages from the horizontal running sums, mirrored at the edges.
void HFilter(SmoothParams* p) {
  const uint16_t* const in = p->end_;
  uint16_t* const out = p->average_;
  const uint32_t scale = p->scale_;
  const int w = p->width_;
  const int r = p->radius_;
  int x;
  // The two prefix sums span x + r and r - x + 1 columns, together the 2 r + 1 samples that scale
  // expects.
  for (x = 0; x <= r; ++x) {
    const uint16_t delta = static_cast<uint16_t>(in[x + r - 1] + in[r - x]);
    out[x] = static_cast<uint16_t>((delta * scale) >> FIX);
  }
  for (; x < w - r; ++x) {
    const uint16_t delta = static_cast<uint16_t>(in[x + r] - in[x - r - 1]);
    out[x] = static_cast<uint16_t>((delta * scale) >> FIX);
  }
  // The columns from x - r to the last one are summed, and the x + r + 1 - w missing samples are
  // made up by counting the last columns twice.
  for (; x < w; ++x) {
    const uint16_t delta =
        static_cast<uint16_t>(2 * in[w - 1] - in[2 * w - 2 - r - x] - in[x - r - 1]);
    out[x] = static_cast<uint16_t>((delta * scale) >> FIX);
  }
}

void ApplyFilter(SmoothParams* p) {
  const uint16_t* const average = p->average_;
  const int w = p->width_;
  const int16_t* const correction = p->correction_;
  uint8_t* const dst = p->dst_;
  for (int x = 0; x < w; ++x) {
    const int v = dst[x];
    // Pixels at the lowest and highest level stay exactly as they are.
    if (v < p->max_ && v > p->min_) {
      int d = static_cast<int>(average[x]) - (v << LFIX);
      // The clamp keeps d inside the table, which reaches LUT_SIZE entries to either side of
      // correction_.
      if (d > LUT_SIZE) d = LUT_SIZE;
      if (d < -LUT_SIZE) d = -LUT_SIZE;
      dst[x] = Clip8b(v + correction[d]);
    }
  }
  p->dst_ += p->stride_;
}

// Keeps small differences (below three quarters of the smallest level gap),
// fades out up to the gap, and drops larger ones (real edges).
void InitCorrectionLUT(int16_t* lut, int min_dist) {
  // For a gap of 16, t1 is 64 and t2 is 48: a difference of 20 quarter units corrects by 5, 56
  // gives 48 * 8 / 16 = 24 and so 6, and 64 gives 0. A gap of 0 makes delta 0 too, but then the
  // dividing branch is not reached.
  const int t1 = min_dist << LFIX;
  const int t2 = (3 * t1) >> 2;
  const int delta = t1 - t2;
  for (int i = 1; i <= LUT_SIZE; ++i) {
    int c = (i <= t2) ? i : (i < t1) ? t2 * (t1 - i) / delta : 0;
    c >>= LFIX;
    lut[+i] = static_cast<int16_t>(+c);
    lut[-i] = static_cast<int16_t>(-c);
  }
  lut[0] = 0;
}

void CountLevels(SmoothParams* p) {
  uint8_t used_levels[256] = {0};
  const uint8_t* data = p->src_;
  p->min_ = 255;
  p->max_ = 0;
  for (int j = 0; j < p->height_; ++j) {
    for (int i = 0; i < p->width_; ++i) {
      const int v = data[i];
      if (v < p->min_) p->min_ = v;
      if (v > p->max_) p->max_ = v;
      used_levels[v] = 1;
    }
    data += p->stride_;
  }
  // The full range is the starting bound for the smallest gap; a flat plane leaves it at 0. Levels
  // 0, 85, 170 and 255 give 85.
  p->min_level_dist_ = p->max_ - p->min_;
  int last_level = -1;
  for (int i = 0; i < 256; ++i) {
    if (used_levels[i]) {
      ++p->num_levels_;
      if (last_level >= 0) {
        const int level_dist = i - last_level;
        if (level_dist < p->min_level_dist_) p->min_level_dist_ = level_dist;
      }
      last_level = i;
    }
  }
}

int InitParams(uint8_t* data, int width, int height, int stride, int radius,
               SmoothParams* p) {
  const int R = 2 * radius + 1;
  const uint64_t size_scratch = static_cast<uint64_t>(R + 1) * width * sizeof(uint16_t);
  const uint64_t size_average = static_cast<uint64_t>(width) * sizeof(uint16_t);
  const uint64_t size_lut = CORRECTION_LUT_SIZE * sizeof(int16_t);
  const uint64_t total_size = size_scratch + size_average + size_lut;
  // One block holds the ring, the row of window sums, the averages and the correction table, so
  // mem_ is all there is to free. It must start zeroed, since VFilter reads ring rows before they
  // are first written.
  uint8_t* mem = static_cast<uint8_t*>(WebPSafeCalloc(1ULL, static_cast<size_t>(total_size)));
  if (mem == nullptr) return 0;
  p->mem_ = mem;
  p->start_ = reinterpret_cast<uint16_t*>(mem);
  p->cur_ = p->start_;
  p->end_ = p->start_ + R * width;
  p->top_ = p->end_ - width;
  mem += size_scratch;
  p->average_ = reinterpret_cast<uint16_t*>(mem);
  mem += size_average;
  p->width_ = width;
  p->height_ = height;
  p->stride_ = stride;
  p->src_ = data;
  p->dst_ = data;
  p->radius_ = radius;
  // The scale divides by the window area and leaves two fraction bits. With radius 1 it is 29127,
  // so a flat area of 100 sums to 900 and averages 399, a quarter unit short, which the table
  // rounds to no correction.
  p->scale_ = (1u << (FIX + LFIX)) / (R * R);
  p->row_ = -radius;
  CountLevels(p);
  p->correction_ = reinterpret_cast<int16_t*>(mem) + LUT_SIZE;
  InitCorrectionLUT(p->correction_, p->min_level_dist_);
  return 1;
}

}  // namespace

int WebPDequantizeLevels(uint8_t* data, int width, int height, int stride,
                         int strength) {
  if (strength < 0 || strength > 100) return 0;
  if (data == nullptr || width <= 0 || height <= 0) return 0;
  // Strengths below 25 give radius 0 and leave the plane alone, 100 gives 4. The window must also
  // fit the plane: at width 6, radius 4 drops to 2.
  int radius = strength / 25;
  if (2 * radius + 1 > width) radius = (width - 1) >> 1;
  if (2 * radius + 1 > height) radius = (height - 1) >> 1;
  if (radius > 0) {
    SmoothParams p;
    memset(&p, 0, sizeof(p));
    if (!InitParams(data, width, height, stride, radius, &p)) return 0;
    // With one or two levels every pixel is at the minimum or maximum, which ApplyFilter would not
    // change.
    if (p.num_levels_ > 2) {
      for (; p.row_ < p.height_; ++p.row_) {
        VFilter(&p);
        if (p.row_ >= p.radius_) {
          HFilter(&p);
          ApplyFilter(&p);
        }
      }
    }
    WebPSafeFree(p.mem_);
  }
  return 1;
}

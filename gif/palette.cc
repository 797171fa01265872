// Palette choice: median cut, diversity and blend-diversity.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gif/quantize.h"
#include "gif/tessel.h"

namespace {

int checked_size(const Gt_OutputData* od) {
  if (od->colormap_size < 2 || od->colormap_size > 256)
    fatal_error("adaptive palette size must be between 2 and 256");
  return od->colormap_size;
}

void warn_trivial(int n, bool singular_word) {
  warning("trivial adaptive palette (only %d %s in source)", n,
          singular_word && n == 1 ? "color" : "colors");
}

// One slot is kept free for transparency when it can matter.
int reserve_transparency(int count, int n, const Gt_OutputData* od) {
  // A slot is given up only when the palette already has to drop colours. With 256 slots and 260
  // colours the count becomes 255, but with 200 colours it stays 200.
  if (od->colormap_needs_transparency && count > 2 && count < n && n <= 265) return count - 1;
  return count;
}

bool colour_less(const kchistitem& x, const kchistitem& y) {
  for (int c = 0; c < 4; ++c)
    if (x.ka.a[c] != y.ka.a[c]) return x.ka.a[c] < y.ka.a[c];
  return false;
}

// An empty list still gives a one-entry colormap, and entry 0 is cleared first because the copy
// loop then writes nothing.
Gif_Colormap* palette_of(const std::vector<kcolor>& colours) {
  const int n = std::max<int>(1, (int)colours.size());
  Gif_Colormap* cm = Gif_NewFullColormap(n, 256);
  cm->col[0] = Gif_Color{};
  for (size_t i = 0; i < colours.size(); ++i) cm->col[i] = kc_togfcg(colours[i]);
  return cm;
}

// Rounds each channel to the nearest integer, so 12.5 becomes 13. The total must not be zero.
kcolor weighted_mean(const double* sum, double total) {
  return kc_clamp((int)std::floor(sum[0] / total + 0.5), (int)std::floor(sum[1] / total + 0.5),
                  (int)std::floor(sum[2] / total + 0.5));
}

// A run of neighbouring histogram entries starting at first, with pixel holding the sum of their
// counts. The slots together cover the histogram without overlap.
struct adaptive_slot {
  int first;
  int size;
  uint64_t pixel;
};

}  // namespace

// Repeatedly cuts the slot with the most pixels in two, then turns each slot into its weighted
// mean colour. The histogram is reordered in place, so indices into it taken before the call no
// longer hold.
Gif_Colormap* colormap_median_cut(kchist* kch, Gt_OutputData* od) {
  int size = checked_size(od);
  const int n = kch->n;
  if (size >= n && !od->colormap_fixed) warn_trivial(n, true);
  if (size > n) size = n;
  if (size > 2 && size < n && n <= 265 && od->colormap_needs_transparency) --size;
  kchistitem* h = kch->h;
  std::vector<adaptive_slot> slots;
  if (n > 0) {
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) total += h[i].count;
    slots.push_back(adaptive_slot{0, n, total});
  }
  while ((int)slots.size() < size) {
    // Slots of one colour cannot be cut. If no other kind is left, pick stays -1 and the palette
    // ends up smaller than asked. Ties go to the earliest slot.
    int pick = -1;
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i].size > 1 && (pick < 0 || slots[i].pixel > slots[(size_t)pick].pixel)) pick = (int)i;
    if (pick < 0) break;
    adaptive_slot& s = slots[(size_t)pick];
    int lo[3] = {KC_MAX, KC_MAX, KC_MAX}, hi[3] = {0, 0, 0};
    for (int i = s.first; i < s.first + s.size; ++i)
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min<int>(lo[c], h[i].ka.a[c]);
        hi[c] = std::max<int>(hi[c], h[i].ka.a[c]);
      }
    // Channel spreads are weighted by their share of brightness. Spreads of 100, 60 and 200 give
    // 29.9, 35.22 and 22.8, so the cut is made along green.
    const double range[3] = {(hi[0] - lo[0]) * 0.299, (hi[1] - lo[1]) * 0.587, (hi[2] - lo[2]) * 0.114};
    const int axis = range[0] >= range[1] && range[0] >= range[2] ? 0 : range[1] >= range[2] ? 1 : 2;
    // Ties on the axis fall back to the full colour order, because std::sort is not stable and the
    // cut point would otherwise depend on the library.
    std::sort(h + s.first, h + s.first + s.size, [axis](const kchistitem& x, const kchistitem& y) {
      return x.ka.a[axis] != y.ka.a[axis] ? x.ka.a[axis] < y.ka.a[axis] : colour_less(x, y);
    });
    const double half = s.pixel / 2.0;
    uint64_t sum = 0;
    int k = 0;
    while (k < s.size - 1 && (double)sum < half) sum += h[s.first + k++].count;
    // The scan may overshoot, so the cut moves back one colour if that lands nearer half. Counts
    // 3, 9, 2 have half 7: the scan stops at 12, but 3 is closer, so k goes from 2 to 1.
    if (k > 1) {
      uint64_t earlier = sum - h[s.first + k - 1].count;
      if (std::fabs((double)earlier - half) < std::fabs((double)sum - half)) --k, sum = earlier;
    }
    // The second half is computed before s is changed, and s is updated before push_back, which
    // may move the vector's storage and leave the reference dangling.
    adaptive_slot second{s.first + k, s.size - k, s.pixel - sum};
    s.size = k;
    s.pixel = sum;
    slots.push_back(second);
  }
  std::vector<kcolor> colours;
  for (const adaptive_slot& s : slots) {
    double acc[3] = {0, 0, 0}, total = 0;
    for (int i = s.first; i < s.first + s.size; ++i) {
      // A zero count still weighs a little, so a slot of unseen colours has a mean.
      const double w = h[i].count ? (double)h[i].count : 1e-9;
      for (int c = 0; c < 3; ++c) acc[c] += w * h[i].ka.a[c];
      total += w;
    }
    colours.push_back(weighted_mean(acc, total));
  }
  return palette_of(colours);
}

// ----- diversity

void kcdiversity_init(kcdiversity* div, kchist* kch, bool dithering) {
  // At least one element is allocated even for an empty histogram. A null min_dither_dist tells
  // the other functions that dithering is off.
  const size_t n = (size_t)std::max(kch->n, 1);
  div->kch = kch;
  div->closest = Gif_NewArray<int>(n);
  div->min_dist = Gif_NewArray<uint32_t>(n);
  div->min_dither_dist = dithering ? Gif_NewArray<double>(n) : nullptr;
  div->chosen = Gif_NewArray<int>(n);
  div->nchosen = 0;
  for (int i = 0; i < kch->n; ++i) {
    div->closest[i] = -1;
    div->min_dist[i] = 0xFFFFFFFFu;
    if (dithering) div->min_dither_dist[i] = 4294967295.0;
  }
}

// The histogram is only borrowed, so it is not freed here.
void kcdiversity_cleanup(kcdiversity* div) {
  Gif_Free(div->closest);
  Gif_Free(div->min_dist);
  Gif_Free(div->min_dither_dist);
  Gif_Free(div->chosen);
  memset(div, 0, sizeof(*div));
}

// Puts the most used colours first, which kcdiversity_find_popular relies on. It must run before
// the first choice, since closest and chosen store positions in this array.
void kcdiversity_sort(kcdiversity* div) {
  std::sort(div->kch->h, div->kch->h + div->kch->n, [](const kchistitem& x, const kchistitem& y) {
    return x.count != y.count ? x.count > y.count : colour_less(x, y);
  });
}

// A min_dist of 0 marks a colour already chosen or exactly matched, so the first non-zero entry is
// the most frequent one left. Returns -1 when none remain.
int kcdiversity_find_popular(kcdiversity* div) {
  for (int i = 0; i < div->kch->n; ++i)
    if (div->min_dist[i] != 0) return i;
  return -1;
}

// Picks the colour farthest from the choices so far. The strict comparison gives ties to the
// earlier, more frequent colour.
int kcdiversity_find_diverse(kcdiversity* div, double dither_weight) {
  int best = -1;
  double bestv = -1;
  for (int i = 0; i < div->kch->n; ++i) {
    if (div->min_dist[i] == 0) continue;
    // Weighted sums reach about 1.3e10: computed in double.
    double v = div->min_dist[i];
    if (div->min_dither_dist) v += dither_weight * div->min_dither_dist[i];
    if (v > bestv) bestv = v, best = i;
  }
  return best;
}

void kcdiversity_choose(kcdiversity* div, int index, bool dither_pairs) {
  kchistitem* h = div->kch->h;
  const int n = div->kch->n;
  const kcolor c = kc_from(h[index].ka);
  // Zeroing the distance first makes the loops below skip this entry, so a chosen colour stays its
  // own closest match.
  div->min_dist[index] = 0;
  if (div->min_dither_dist) div->min_dither_dist[index] = 0;
  div->closest[index] = index;
  for (int i = 0; i < n; ++i) {
    if (div->min_dist[i] == 0) continue;
    uint32_t d = kc_distance(kc_from(h[i].ka), c);
    if (d < div->min_dist[i]) div->min_dist[i] = d, div->closest[i] = index;
  }
  if (dither_pairs && div->min_dither_dist) {
    // Colours that dithering between c and an earlier choice can imitate
    // lose priority.
    for (int j = 0; j < div->nchosen; ++j) {
      const kcolor p = kc_from(h[div->chosen[j]].ka);
      kcolor m;
      for (int ch = 0; ch < 3; ++ch) m.a[ch] = (int16_t)((c.a[ch] + p.a[ch]) >> 1);
      const int dl = std::abs(kc_luminance(c) - kc_luminance(p));
      // Mixes of colours far apart in brightness count as worse imitations. The factor starts near
      // 1 just above a gap of 8192, is about 2 at 16384 and reaches 4 at 32767.
      const double f = dl > 8192 ? dl * 4.0 / 32767 : 1;
      for (int i = 0; i < n; ++i) {
        if (div->min_dist[i] == 0) continue;
        double d = f * kc_distance(kc_from(h[i].ka), m);
        if (d < div->min_dither_dist[i]) div->min_dither_dist[i] = d;
      }
    }
  }
  // Appended last, so the pair loop above sees only earlier choices and never pairs the colour
  // with itself.
  div->chosen[div->nchosen++] = index;
}

namespace {

Gif_Colormap* colormap_diversity(kchist* kch, Gt_OutputData* od, bool blend) {
  const int size = checked_size(od);
  const int n = kch->n;
  if (n < size && !od->colormap_fixed) warn_trivial(n, false);
  int count = std::min(size, n);
  count = reserve_transparency(count, n, od);
  if (count <= 3) blend = false;
  const bool dithering = od->dither_type != dither_none;
  kcdiversity div;
  kcdiversity_init(&div, kch, dithering);
  kcdiversity_sort(&div);
  for (int k = 0; k < count; ++k) {
    int pick;
    // The first pick is by popularity, the next nine by diversity, and from k = 10 on even steps
    // use popularity and odd ones diversity.
    if (k == 0 || (k >= 10 && k % 2 == 0)) {
      pick = kcdiversity_find_popular(&div);
    } else {
      // The dither term fades as the palette fills: the weight is 0.30 at k = 1, 0.1125 at k = 4,
      // and approaches 0.05.
      const double w = dithering ? std::pow(0.25, (k - 1) / 3.0 + 1) + 0.05 : 0;
      pick = kcdiversity_find_diverse(&div, w);
    }
    if (pick < 0) break;
    // The first choice has no partner to mix with. Each call scans the histogram once per earlier
    // choice, so the limit of 64 bounds that cost.
    kcdiversity_choose(&div, pick, dithering && k > 0 && k < 64);
  }
  std::vector<kcolor> colours;
  for (int j = 0; j < div.nchosen; ++j) {
    const int c = div.chosen[j];
    kcolor k = kc_from(kch->h[c].ka);
    if (blend) {
      double acc[3] = {0, 0, 0}, total = 0;
      for (int i = 0; i < n; ++i) {
        if (div.closest[i] != c) continue;
        const double w = (double)kch->h[i].count * (i == c ? 3 : 1);
        for (int ch = 0; ch < 3; ++ch) acc[ch] += w * kch->h[i].ka.a[ch];
        total += w;
      }
      // Since the chosen colour counts three times in total, blending happens only when its
      // neighbours have at least twice its pixels. With 10 against 30 the total is 60 and 50
      // passes; with 10 against 15 the total is 45 and the exact colour stays.
      if (total > 0 && (double)kch->h[c].count * 5 <= total) k = weighted_mean(acc, total);
    }
    colours.push_back(k);
  }
  kcdiversity_cleanup(&div);
  return palette_of(colours);
}

}  // namespace

Gif_Colormap* colormap_flat_diversity(kchist* kch, Gt_OutputData* od) { return colormap_diversity(kch, od, false); }
Gif_Colormap* colormap_blend_diversity(kchist* kch, Gt_OutputData* od) { return colormap_diversity(kch, od, true); }

// Mapping a stream onto a palette: posterizing, Floyd-Steinberg and ordered
// dithering, the transparent slot of each frame, and the final sort by use.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gif/quantize.h"
#include "gif/tessel.h"

namespace {

// Working state for one frame, reused from frame to frame. load_sources fills src, map_frame
// clears use, and the chosen mapper counts each pixel it writes. Transparent pixels are neither
// written nor counted by the mappers, so colormap_stream must fill them in once it has a slot for
// them.
struct FrameMap {
  Gif_Image* gfi;
  int transparent;    // source transparent index, -1 none
  kcolor src[256];    // source colours in working space, transformed
  uint64_t use[256];  // palette slot uses in this frame
};

// Fills all 256 entries, so a pixel byte beyond the colormap's size still indexes something
// defined. The colormap must hold at least one colour; colormap_stream skips frames where it
// doesn't.
void load_sources(FrameMap* fm, const Gif_Colormap* cm, const kd3_tree* kd3) {
  for (int i = 0; i < 256; ++i) {
    // Values the colormap does not define show as its first colour.
    const Gif_Color& c = cm->col[i < cm->ncol ? i : 0];
    // Sources go through the same transform as the tree, so both sides of a distance lie in one
    // space.
    fm->src[i] = kd3_transformed(kd3, kc_makegfcg(c));
  }
}

// Turns a negative "nothing found" result into slot 0, so callers can index the palette and the
// counters without checking.
int closest_or_zero(const kd3_tree* kd3, kcolor k) {
  int i = kd3_closest_transformed(kd3, k, nullptr);
  return i < 0 ? 0 : i;
}

// Sends each source value to its nearest palette entry. The answer depends on the pixel value
// alone, so it is looked up once and kept in nearest, where -1 means not looked up yet.
void map_posterize(FrameMap* fm, const kd3_tree* kd3, uint8_t* out) {
  int nearest[256];
  std::fill(nearest, nearest + 256, -1);
  Gif_Image* gfi = fm->gfi;
  for (int y = 0; y < gfi->height; ++y) {
    const uint8_t* row = gfi->img[y];
    uint8_t* o = out + (size_t)y * gfi->width;
    for (int x = 0; x < gfi->width; ++x) {
      const int p = row[x];
      if (p == fm->transparent) continue;
      if (nearest[p] < 0) nearest[p] = closest_or_zero(kd3, fm->src[p]);
      o[x] = (uint8_t)nearest[p];
      ++fm->use[nearest[p]];
    }
  }
}

// Error diffusion in serpentine order. Two rows of errors are enough, because a pixel passes its
// error only to the rest of its own row and to the row below.
void map_floyd_steinberg(FrameMap* fm, kd3_tree* kd3, uint8_t* out) {
  Gif_Image* gfi = fm->gfi;
  const int w = gfi->width;
  // Must come before the pixel loop, which reads xradius.
  kd3_build_xradius(kd3);
  int nearest[256];
  std::fill(nearest, nearest + 256, -1);
  // Errors times 8; entry x + 1 is frame column x (-1..width).
  std::vector<wkcolor> cur((size_t)w + 2), next((size_t)w + 2, wkcolor{{0, 0, 0}});
  // The first row starts from noise instead of zero error. The index includes the frame's left
  // offset, so a given screen column gets the same noise in every frame.
  const int16_t* noise = fs_noise_table();
  for (int x = -1; x <= w; ++x)
    for (int c = 0; c < 3; ++c) cur[(size_t)(x + 1)].a[c] = noise[(3 * (gfi->left + x + 1) + c) % 512];
  int dir = 1;
  for (int y = 0; y < gfi->height; ++y) {
    const uint8_t* row = gfi->img[y];
    uint8_t* o = out + (size_t)y * w;
    for (int i = 0; i < w; ++i) {
      const int x = dir > 0 ? i : w - 1 - i;
      const int p = row[x];
      // Error that reached a transparent pixel stops here and is not passed on.
      if (p == fm->transparent) continue;
      // The one-entry margin on both sides lets e - 1 and e + 1 be written at the row's ends
      // without a bounds check.
      const size_t e = (size_t)(x + 1);
      const kcolor& s = fm->src[p];
      const kcolor want = kc_clamp(s.a[0] + (cur[e].a[0] >> 3), s.a[1] + (cur[e].a[1] >> 3),
                                   s.a[2] + (cur[e].a[2] >> 3));
      if (nearest[p] < 0) nearest[p] = closest_or_zero(kd3, s);
      int chosen = nearest[p];
      // The entry nearest to the undithered source is tried first. The tree is searched again only
      // when the error has pushed the wanted colour to that entry's xradius or beyond.
      if (kc_distance(want, kd3->ks[chosen]) >= kd3->xradius[chosen]) chosen = closest_or_zero(kd3, want);
      o[x] = (uint8_t)chosen;
      ++fm->use[chosen];
      for (int c = 0; c < 3; ++c) {
        // The error is taken from the clamped colour, so whatever kc_clamp cut off is not carried
        // along.
        const int32_t d = want.a[c] - kd3->ks[chosen].a[c];
        if (!d) continue;
        // The classic 7, 3, 5 and 1 sixteenths, scaled by 8 to match the buffers: 56/16 is 8 *
        // 7/16. With d = 32 the four shares are 112, 48, 80 and 16, together 256, which is 32 * 8.
        cur[e + dir].a[c] += (d * 56) >> 4;
        next[e - dir].a[c] += (d * 24) >> 4;
        next[e].a[c] += (d * 40) >> 4;
        next[e + dir].a[c] += (d * 8) >> 4;
      }
    }
    // Errors are stored by column, not by visiting order, so the row just filled can be read in
    // the opposite direction. The old row has to be zeroed before it collects errors again.
    std::swap(cur, next);
    std::fill(next.begin(), next.end(), wkcolor{{0, 0, 0}});
    dir = -dir;
  }
}

// ----- ordered dithering

struct Mix {
  // How many leading entries of the two arrays count.
  int n;
  // Palette indices.
  int colour[3];
  // Shares of the mix, adding up to 1.
  double weight[3];
};

// Squared distance; it is only compared, so no root is taken.
double dist_to(const double* p, const double* w) {
  double d = 0;
  for (int c = 0; c < 3; ++c) d += (p[c] - w[c]) * (p[c] - w[c]);
  return d;
}

// Replaces a plan that mixes too many colours by the best mix of at most
// `mix` (1, 2 or 3) of its colours: the nearest point to the wanted colour
// on a colour, a segment or a triangle between them.
void limit_ordered_dither_plan(uint8_t* plan, int levels, int mix, kcolor want, const kd3_tree* kd3,
                               const int* lum) {
  // Reduces the plan to its distinct palette indices; std::unique needs them sorted.
  std::vector<int> d(plan, plan + levels);
  std::sort(d.begin(), d.end());
  d.erase(std::unique(d.begin(), d.end()), d.end());
  auto unit = [&](int i, double* v) {
    for (int c = 0; c < 3; ++c) v[c] = kd3->ks[i].a[c] / (double)KC_MAX;
  };
  double w[3];
  for (int c = 0; c < 3; ++c) w[c] = want.a[c] / (double)KC_MAX;
  // The candidates nearest the wanted colour; a bound keeps the triple
  // search small when a long plan wandered over many colours.
  std::sort(d.begin(), d.end(), [&](int a, int b) {
    // Equal distances fall back to the index, which keeps the order, and so the result,
    // deterministic.
    uint32_t da = kc_distance(kd3->ks[a], want), db = kc_distance(kd3->ks[b], want);
    return da != db ? da < db : a < b;
  });
  // With 32 candidates there are at most 496 pairs and 4960 triples.
  if (d.size() > 32) d.resize(32);
  const int n = (int)d.size();
  // The nearest single colour is the starting point; a later mix replaces it only when strictly
  // closer.
  Mix best{1, {d[0], 0, 0}, {1, 0, 0}};
  double a[3], b[3], cc[3], p[3];
  unit(d[0], a);
  double bestd = dist_to(a, w);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      unit(d[(size_t)i], a);
      unit(d[(size_t)j], b);
      double v[3], vv = 0, rv = 0;
      for (int c = 0; c < 3; ++c) v[c] = b[c] - a[c], vv += v[c] * v[c], rv += (w[c] - a[c]) * v[c];
      // Two entries can hold the same colour; the division below would then be by zero.
      if (vv <= 0) continue;
      // Projects the wanted colour onto the line from a to b and clamps it to the segment. A point
      // a quarter of the way along gives t = 0.25 and weights 0.75 and 0.25.
      const double t = std::clamp(rv / vv, 0.0, 1.0);
      for (int c = 0; c < 3; ++c) p[c] = a[c] + t * v[c];
      const double dd = dist_to(p, w);
      if (dd < bestd) bestd = dd, best = Mix{2, {d[(size_t)i], d[(size_t)j], 0}, {1 - t, t, 0}};
    }
  if (mix >= 3)
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        for (int k = j + 1; k < n; ++k) {
          unit(d[(size_t)i], a);
          unit(d[(size_t)j], b);
          unit(d[(size_t)k], cc);
          double e1[3], e2[3], r[3];
          for (int c = 0; c < 3; ++c) e1[c] = b[c] - a[c], e2[c] = cc[c] - a[c], r[c] = w[c] - a[c];
          double e11 = 0, e12 = 0, e22 = 0, r1 = 0, r2 = 0;
          for (int c = 0; c < 3; ++c) {
            e11 += e1[c] * e1[c], e12 += e1[c] * e2[c], e22 += e2[c] * e2[c];
            r1 += r[c] * e1[c], r2 += r[c] * e2[c];
          }
          // Solves the 2 by 2 normal equations for the point of the triangle's plane nearest the
          // wanted colour. The determinant approaches zero as the three colours approach one line,
          // where the solution would be unstable.
          const double det = e11 * e22 - e12 * e12;
          if (std::fabs(det) <= 1.0 / 8192) continue;
          const double u = (r1 * e22 - r2 * e12) / det, v = (r2 * e11 - r1 * e12) / det;
          // A projection outside the triangle has its nearest point on an edge, and the pair loop
          // has already tried every edge.
          if (u < 0 || v < 0 || u + v > 1) continue;
          for (int c = 0; c < 3; ++c) p[c] = a[c] + u * e1[c] + v * e2[c];
          const double dd = dist_to(p, w);
          if (dd < bestd)
            bestd = dd, best = Mix{3, {d[(size_t)i], d[(size_t)j], d[(size_t)k]}, {1 - u - v, u, v}};
        }
  // Fill the plan in luminance order, in proportion to the weights (units
  // of 1/32768).
  int order[3] = {0, 1, 2};
  // Same order as the sort in set_ordered_dither_plan, so a plan runs from dark to light whichever
  // way it was made.
  auto before = [&](int x, int y) {
    int lx = lum[best.colour[x]], ly = lum[best.colour[y]];
    return lx != ly ? lx < ly : best.colour[x] < best.colour[y];
  };
  for (int i = 1; i < best.n; ++i)
    for (int j = i; j > 0 && before(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
  int pos = 0, cum = 0;
  for (int oi = 0; oi < best.n; ++oi) {
    const int i = order[oi];
    cum += (int)std::floor(best.weight[i] * 32768 + 0.5);
    // Rounding the running total rather than each share keeps errors from adding up. With 8 levels
    // and weights 0.75 and 0.25, cum is 24576 and the first colour ends at 6; the last one always
    // runs to levels, so no entry is left over.
    int end = oi == best.n - 1 ? levels : (int)(((int64_t)cum * levels + 16384) >> 15);
    end = std::clamp(end, pos, levels);
    while (pos < end) plan[pos++] = (uint8_t)best.colour[i];
  }
}

// Builds a source colour's plan by diffusing error over the levels instead of over neighbouring
// pixels, so that the plan's average approaches the wanted colour. For a grey of 30 with palette
// greys 0 and 100 and four levels, the picks are 0, 100, 0, 0, sorted to 0, 0, 0, 100.
void set_ordered_dither_plan(uint8_t* plan, int levels, int mix, kcolor want, const kd3_tree* kd3,
                             const int* lum) {
  int32_t e[3] = {0, 0, 0};
  for (int l = 0; l < levels; ++l) {
    const int c = closest_or_zero(kd3, kc_clamp(want.a[0] + e[0], want.a[1] + e[1], want.a[2] + e[2]));
    plan[l] = (uint8_t)c;
    for (int ch = 0; ch < 3; ++ch) e[ch] += want.a[ch] - kd3->ks[c].a[ch];
  }
  std::sort(plan, plan + levels, [lum](uint8_t x, uint8_t y) { return lum[x] != lum[y] ? lum[x] < lum[y] : x < y; });
  int distinct = 1;
  // The sort has put equal indices side by side, so counting changes counts the distinct colours.
  for (int l = 1; l < levels; ++l) distinct += plan[l] != plan[l - 1];
  if (distinct > mix) limit_ordered_dither_plan(plan, levels, mix, want, kd3, lum);
}

// The matrix begins with its width, height, level count and colour limit, followed by the levels
// row by row. Each cell selects one entry of the source colour's plan.
void map_ordered(FrameMap* fm, const kd3_tree* kd3, const uint8_t* matrix, uint8_t* out) {
  Gif_Image* gfi = fm->gfi;
  const int mw = matrix[0], mh = matrix[1];
  const int levels = std::max<int>(1, matrix[2]);
  const int mix = std::clamp<int>(matrix[3], 1, DITHER_MAX_MIX);
  const uint8_t* levels_at = matrix + 4;
  std::vector<int> lum((size_t)std::max(kd3->nitems, 1));
  for (int i = 0; i < kd3->nitems; ++i) lum[(size_t)i] = kc_luminance(kd3->ks[i]);
  // One plan per source value, built when that value first appears in the frame.
  std::vector<uint8_t> plans((size_t)256 * levels);
  bool planned[256] = {};
  for (int y = 0; y < gfi->height; ++y) {
    const uint8_t* row = gfi->img[y];
    uint8_t* o = out + (size_t)y * gfi->width;
    // Screen coordinates choose the cell, so the pattern of frames at different offsets lines up.
    const uint8_t* mrow = levels_at + (size_t)mw * ((y + gfi->top) % mh);
    for (int x = 0; x < gfi->width; ++x) {
      const int p = row[x];
      if (p == fm->transparent) continue;
      uint8_t* plan = &plans[(size_t)p * levels];
      if (!planned[p]) {
        set_ordered_dither_plan(plan, levels, mix, fm->src[p], kd3, lum.data());
        planned[p] = true;
      }
      // Keeps a matrix cell that exceeds the level count inside the plan.
      const int level = std::min<int>(mrow[(x + gfi->left) % mw], levels - 1);
      o[x] = plan[level];
      ++fm->use[plan[level]];
    }
  }
}

// Can be run twice for one frame, as colormap_stream does when the palette is full; clearing the
// counters first keeps the passes from adding up. Ordered dithering without a matrix falls through
// to posterizing.
void map_frame(FrameMap* fm, kd3_tree* kd3, const Gt_OutputData* od, uint8_t* out) {
  memset(fm->use, 0, sizeof(fm->use));
  switch (od->dither_type) {
    case dither_default:
    case dither_floyd_steinberg:
      map_floyd_steinberg(fm, kd3, out);
      break;
    case dither_ordered:
    case dither_ordered_new:
      if (od->dither_data) {
        map_ordered(fm, kd3, od->dither_data, out);
        break;
      }
      [[fallthrough]];
    default:
      map_posterize(fm, kd3, out);
  }
}

// The frame's transparent slot, or -1 when all 256 slots are in use.
int choose_transparent_slot(const FrameMap* fm, Gif_Colormap* cm, const Gif_Color& tcolor) {
  // Only use in this frame matters, since each frame has its own transparent index. A free slot
  // that already shows the right colour is preferred, then any free slot, and the palette grows
  // only as a last resort.
  for (int i = 0; i < cm->ncol; ++i)
    if (!fm->use[i] && Gif_ColorEq(cm->col[i], tcolor)) return i;
  for (int i = 0; i < cm->ncol; ++i)
    if (!fm->use[i]) return i;  // slot 0 first when free
  if (cm->ncol < 256) {
    // Relies on colormap_stream having raised the capacity to 256.
    cm->col[cm->ncol] = tcolor;
    cm->col[cm->ncol].haspixel = 0;
    cm->col[cm->ncol].pixel = 0;
    return cm->ncol++;
  }
  return -1;
}

// Rewrites pixels and transparent index through a 256-entry map; dropped entries, marked -1,
// become 0. Every image must have its pixels uncompressed.
void renumber(Gif_Image* gfi, const int* map) {
  for (int y = 0; y < gfi->height; ++y) {
    uint8_t* row = gfi->img[y];
    for (int x = 0; x < gfi->width; ++x) row[x] = (uint8_t)std::max(map[row[x]], 0);
  }
  if (gfi->transparent >= 0) gfi->transparent = (int16_t)std::max(map[gfi->transparent], 0);
}

}  // namespace

// Maps every frame that has colours onto new_cm, drops the local colormaps and installs the
// palette as the global one. new_cm itself may gain a first colour or transparent slots on the
// way.
void colormap_stream(Gif_Stream* gfs, Gif_Colormap* new_cm, Gt_OutputData* od) {
  if (new_cm->capacity < 256) {
    new_cm->col = Gif_ReArray(new_cm->col, 256);
    new_cm->capacity = 256;
  }
  // An empty palette gets one black entry, so slot 0 always exists.
  if (new_cm->ncol == 0) new_cm->col[new_cm->ncol++] = Gif_Color{};
  bool grey = true;
  for (int i = 0; i < new_cm->ncol; ++i)
    grey = grey && new_cm->col[i].gfc_red == new_cm->col[i].gfc_green &&
           new_cm->col[i].gfc_green == new_cm->col[i].gfc_blue;
  kd3_tree kd3;
  // Against an all-grey palette, colours are compared after the luminance transform.
  kd3_init_build(&kd3, grey ? kc_luminance_transform : nullptr, new_cm);

  uint64_t total[256] = {};
  bool all_have_colormap = true;
  std::vector<Gif_Image*> recompress;
  FrameMap* fm = Gif_NewArray<FrameMap>(1);
  for (int imagei = 0; imagei < gfs->nimages; ++imagei) {
    Gif_Image* gfi = gfs->images[imagei];
    Gif_Colormap* cm = gfi->local ? gfi->local : gfs->global;
    if (!cm || cm->ncol == 0) {
      // Such a frame keeps its pixels as they are, so the palette must not be reordered at the
      // end.
      all_have_colormap = false;
      continue;
    }
    if (!gfi->img) {
      // Noted now but compressed again only after the final renumbering, which still changes
      // pixels.
      if (gfi->compressed) recompress.push_back(gfi);
      Gif_FullUncompressImage(gfs, gfi, nullptr);
      if (!gfi->img) {
        Gif_CreateUncompressedImage(gfi, 0);
        // A frame that could not be decoded becomes all zeros and is mapped like any other.
        memset(gfi->image_data, 0, (size_t)gfi->width * gfi->height);
      }
    }
    fm->gfi = gfi;
    fm->transparent = gfi->transparent;
    load_sources(fm, cm, &kd3);
    const size_t npixels = (size_t)gfi->width * gfi->height;
    uint8_t* out = Gif_NewArray<uint8_t>(npixels ? npixels : 1);
    map_frame(fm, &kd3, od, out);
    int slot = -1;
    if (gfi->transparent >= 0) {
      const Gif_Color tcolor = cm->col[gfi->transparent < cm->ncol ? gfi->transparent : 0];
      slot = choose_transparent_slot(fm, new_cm, tcolor);
      if (slot < 0) {
        // Every slot is used here: the least-used colour gives way.
        int least = 0;
        // Getting here means all 256 slots are used. Disabling the least-used one and mapping
        // again moves its pixels to other colours, which frees it for transparency.
        for (int i = 1; i < 256; ++i)
          if (fm->use[i] < fm->use[least]) least = i;
        kd3_disable(&kd3, least);
        map_frame(fm, &kd3, od, out);
        // The colour is withheld from this frame only; later frames may use it.
        kd3_enable_all(&kd3);
        slot = choose_transparent_slot(fm, new_cm, tcolor);
        if (slot < 0) slot = least;
      }
      // Has to run while the frame still holds its old pixels and old transparent index, both
      // replaced just below.
      for (int y = 0; y < gfi->height; ++y) {
        const uint8_t* row = gfi->img[y];
        uint8_t* o = out + (size_t)y * gfi->width;
        for (int x = 0; x < gfi->width; ++x)
          if (row[x] == gfi->transparent) o[x] = (uint8_t)slot;
      }
    }
    // The image now owns out and will release it with Gif_Free.
    Gif_SetUncompressedImage(gfi, out, Gif_Free, 0);
    Gif_ReleaseCompressedImage(gfi);
    gfi->transparent = (int16_t)slot;
    if (gfi->local) {
      Gif_DeleteColormap(gfi->local);
      gfi->local = nullptr;
    }
    for (int i = 0; i < 256; ++i) total[i] += fm->use[i];
    // The transparent slot must survive the cut of unused colours even in a
    // frame of fewer than 8 pixels.
    if (slot >= 0) total[slot] += std::max<uint64_t>(1, npixels / 8);
  }
  Gif_Free(fm);

  Gif_Colormap* old_global = gfs->global;
  const bool first_opaque = gfs->nimages > 0 && gfs->images[0]->transparent < 0;
  if (first_opaque && old_global && gfs->background < old_global->ncol) {
    const Gif_Color& bg = old_global->col[gfs->background];
    const int i = std::max(0, kd3_closest8g(&kd3, bg.gfc_red, bg.gfc_green, bg.gfc_blue));
    gfs->background = (uint16_t)i;
    // Counting the background once keeps its colour from being cut as unused.
    ++total[i];
  } else {
    gfs->background = (uint16_t)(gfs->nimages > 0 && gfs->images[0]->transparent >= 0 ? gfs->images[0]->transparent : 0);
  }
  gfs->global = Gif_CopyColormap(new_cm);
  ++gfs->global->refcount;
  // The old global colormap had to last until now: frames without a local one read it, and so did
  // the background lookup.
  Gif_DeleteColormap(old_global);

  Gif_Colormap* g = gfs->global;
  bool ordered = true, any_unused = false;
  for (int i = 0; i < g->ncol; ++i) {
    if (i && total[i] > total[i - 1]) ordered = false;
    if (!total[i]) any_unused = true;
  }
  // Nothing to do when the counts already fall from slot to slot and every slot is used.
  if (all_have_colormap && g->ncol > 1 && (!ordered || any_unused)) {
    int order[256];
    for (int i = 0; i < g->ncol; ++i) order[i] = i;
    // Stable, so equally used colours keep their order. Counts of 5, 0 and 9 give the order 2, 0,
    // 1: old slot 2 becomes 0, slot 0 becomes 1, and slot 1 is dropped.
    std::stable_sort(order, order + g->ncol, [&](int x, int y) { return total[x] > total[y]; });
    int map[256];
    std::fill(map, map + 256, -1);
    Gif_Color sorted[256];
    int n = 0;
    for (int k = 0; k < g->ncol && total[order[k]] > 0; ++k) {
      map[order[k]] = n;
      sorted[n++] = g->col[order[k]];
    }
    // With no slot counted at all, one colour is kept so the palette isn't empty.
    if (n == 0) sorted[n++] = g->col[0], map[0] = 0;
    for (int i = 0; i < n; ++i) g->col[i] = sorted[i];
    g->ncol = n;
    for (int imagei = 0; imagei < gfs->nimages; ++imagei) renumber(gfs->images[imagei], map);
    gfs->background = (uint16_t)std::max(map[gfs->background < 256 ? gfs->background : 0], 0);
  }
  // Returns these images to the compressed form they arrived in.
  for (Gif_Image* gfi : recompress) {
    Gif_FullCompressImage(gfs, gfi, &gif_write_info);
    Gif_ReleaseUncompressedImage(gfi);
  }
  kd3_cleanup(&kd3);
}

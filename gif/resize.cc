// Resizing a stream: each frame is resampled against the composite of what
// the screen shows, then its colours are mapped back to palette indices.
#include "gif/resize.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "gif/kchist.h"
#include "gif/kcolor.h"
#include "gif/kd3.h"
#include "gif/quantize.h"
#include "gif/tessel.h"

namespace {

// Each output pixel is a weighted sum of input pixels. For every method but point sampling,
// scale_image paints a frame on an input composite, resample turns that into desired colours, and
// choose_indices finds palette entries, with add_colors extending the palette when the match is
// too poor. The result is painted on an output composite that the next frame is compared with, so
// a context must take frames in order or restart from the background. Point sampling copies
// indices and needs no composites. Workers share one frame counter but keep separate contexts, and
// colour reduction follows once all frames are resized.
constexpr uint32_t kMaxDesiredDist = 16000;

// Separable weights: output position o draws on entries [start[o], start[o+1]).
struct scale_weightset {
  // Holds one entry more than there are output positions: the last begin() call in
  // scale_weightset_create closes the final range, so start[o + 1] can be read for the last
  // position too.
  std::vector<int> start;
  std::vector<int> ipos;
  std::vector<double> w;
  void begin() { start.push_back((int)ipos.size()); }
  void add(int i, double weight) {
    // Merging with the last entry alone is enough because positions arrive in ascending order. The
    // size test keeps the first weight of a new output position from being added to the previous
    // position's range.
    if ((int)ipos.size() > start.back() && ipos.back() == i) w.back() += weight;
    else ipos.push_back(i), w.push_back(weight);
  }
};

// Piecewise cubic that is zero from distance 2 on. With B = 0 and C = 0.5 it gives 1 at x = 0 and
// 0 at x = 1, so input pixels keep their exact value at their own position. With B = C = 1/3 it
// gives about 0.89 and 0.06, which blurs slightly.
double cubic(double x, double B, double C) {
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

double sinc(double x) {
  // At zero the quotient below would be 0/0; the limit there is 1.
  if (std::fabs(x) <= 5e-9) return 1;
  return std::sin(M_PI * x) / (M_PI * x);
}

double kernel(int method, double x) {
  switch (method) {
    case SCALE_METHOD_CATROM: return cubic(x, 0, 0.5);
    case SCALE_METHOD_MITCHELL: return cubic(x, 1.0 / 3, 1.0 / 3);
    case SCALE_METHOD_LANCZOS2: return std::fabs(x) < 2 ? sinc(x) * sinc(x / 2) : 0;
    // Reached for SCALE_METHOD_LANCZOS3: box and mix weights are built without a kernel, and point
    // sampling builds no weights.
    default: return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0;
  }
}

// Scales the newest range to sum to 1, so flat areas keep their colour, and drops zero weights.
// Compacting in place works because `out` never runs ahead of k. A zero sum cannot be divided by
// and leaves the range as it is.
void normalise_last(scale_weightset* ws) {
  const int s = ws->start.back();
  double sum = 0;
  for (size_t k = (size_t)s; k < ws->w.size(); ++k) sum += ws->w[k];
  if (sum == 0) return;
  size_t out = (size_t)s;
  for (size_t k = (size_t)s; k < ws->w.size(); ++k)
    if (ws->w[k] != 0) ws->ipos[out] = ws->ipos[k], ws->w[out++] = ws->w[k] / sum;
  ws->ipos.resize(out);
  ws->w.resize(out);
}

scale_weightset scale_weightset_create(int in, int out, int method) {
  scale_weightset ws;
  const double r = (double)in / out;
  for (int o = 0; o < out; ++o) {
    ws.begin();
    if (method == SCALE_METHOD_BOX) {
      // For 10 inputs and 3 outputs the ranges are 0-3, 3-6 and 6-10, end excluded, with weights
      // 1/3, 1/3 and 1/4. The product needs 64 bits because two 16-bit sizes can exceed an int.
      int x0 = (int)((int64_t)o * in / out);
      int x1 = o == out - 1 ? in : (int)((int64_t)(o + 1) * in / out);
      // When this axis is enlarged the range can come out empty; it is widened to one pixel so the
      // weight has no division by zero.
      if (x1 <= x0) x1 = x0 + 1;
      for (int x = x0; x < x1 && x < in; ++x) ws.add(x, 1.0 / (x1 - x0));
    } else if (method == SCALE_METHOD_MIX) {
      // Output o covers the real interval lo..hi and weighs each input pixel by its share of it.
      // For 5 inputs and 2 outputs, r is 2.5 and output 0 gets weights 0.4, 0.4 and 0.2.
      const double lo = o * r, hi = (o + 1) * r;
      for (int x = (int)std::floor(lo); x < in && x < hi; ++x) {
        const double overlap = std::min<double>(x + 1, hi) - std::max<double>(x, lo);
        if (overlap > 0) ws.add(x, overlap / r);
      }
    } else {
      const double radius = method == SCALE_METHOD_LANCZOS3 ? 3 : 2;
      // When shrinking, the kernel is stretched by the ratio so that no input pixels are skipped;
      // when enlarging it keeps its natural width.
      const double scale = std::max(r, 1.0);
      // Centre of the output pixel in input coordinates, where whole numbers are pixel centres.
      // For 4 inputs and 2 outputs, output 0 is centred at 0.5, midway between pixels 0 and 1.
      const double c = (o + 0.5) * r - 0.5;
      // The small margin keeps rounding errors from losing a position that lies right on the
      // kernel's edge.
      const int lo = (int)std::ceil(c - scale * radius - 0.0001);
      const int hi = (int)std::floor(c + scale * radius + 0.0001);
      // Positions beyond the border count as the border pixel. With the centre at 0.5, scale 2 and
      // radius 2, i runs from -3 to 4, and the weights for -3 to 0 all merge into pixel 0.
      for (int i = lo; i <= hi; ++i) ws.add(std::clamp(i, 0, in - 1), kernel(method, (i - c) / scale));
      normalise_last(&ws);
    }
    // Weights that cancelled out: the nearest input position.
    if ((int)ws.ipos.size() == ws.start.back()) ws.add(std::clamp((int)((o + 0.5) * r), 0, in - 1), 1);
  }
  ws.begin();
  return ws;
}


// Pixels on the input composite are either all zero or fully opaque, so a plain weighted sum
// yields colour times coverage in the first three values and the coverage in the fourth.
struct fcolor {
  float a[4];  // red, green, blue in working space (times alpha), alpha (KC_MAX opaque)
};

// State one thread carries from frame to frame. The screen buffers are allocated by the first
// reset_composites call, so point sampling never creates them; context_cleanup releases what the
// context owns.
struct scale_context {
  Gif_Stream* gfs = nullptr;
  int old_w = 0, old_h = 0, new_w = 0, new_h = 0;
  int method = 0;
  int scale_colors = 0;
  scale_weightset xweights, yweights;
  // Input screen, output screen shown so far, desired output pixels.
  fcolor* iscr = nullptr;
  // Valid only inside the area of the latest frame with disposal 3, between its paint and its
  // dispose.
  fcolor* iscr_saved = nullptr;
  fcolor iscr_bg = {};
  // Holds the palette colours that were really chosen, not the desired ones, so comparisons use
  // what a viewer would see.
  kacolor* oscr = nullptr;
  kacolor* oscr_saved = nullptr;
  kacolor* xscr = nullptr;  // alpha 0: no desired colour (the colour is what little showed)
  kacolor oscr_bg = {};
  bool ready = false;
  // Starts at -2 so that frame 0, whose predecessor would be -1, is not taken for a continuation.
  int last_frame = -2;
  // Kept across frames to avoid rebuilding it each time. Colours are added in palette order, so an
  // item's number is its palette index.
  kd3_tree global_kd3 = {};
  bool global_built = false;
};

void context_init(scale_context* sc, Gif_Stream* gfs, int nw, int nh, int method, int scale_colors) {
  sc->gfs = gfs;
  sc->old_w = gfs->screen_width;
  sc->old_h = gfs->screen_height;
  sc->new_w = nw;
  sc->new_h = nh;
  sc->method = method;
  // Palette indices are stored in single bytes, hence the cap of 256.
  sc->scale_colors = std::min(scale_colors, 256);
  kd3_init(&sc->global_kd3, nullptr);
  if (method != SCALE_METHOD_POINT) {
    sc->xweights = scale_weightset_create(sc->old_w, nw, method);
    sc->yweights = scale_weightset_create(sc->old_h, nh, method);
  }
}

void context_cleanup(scale_context* sc) {
  Gif_Free(sc->iscr);
  Gif_Free(sc->iscr_saved);
  Gif_Free(sc->oscr);
  Gif_Free(sc->oscr_saved);
  Gif_Free(sc->xscr);
  kd3_cleanup(&sc->global_kd3);
}

// Composites start as the background: its colour when the first frame is
// opaque and the index is in the global colormap, else transparent.
void reset_composites(scale_context* sc) {
  Gif_Stream* gfs = sc->gfs;
  const size_t in_px = (size_t)sc->old_w * sc->old_h, out_px = (size_t)sc->new_w * sc->new_h;
  // Buffers are allocated once and refilled on later resets, since the two screen sizes do not
  // change during a context's life.
  if (!sc->iscr) {
    sc->iscr = Gif_NewArray<fcolor>(in_px);
    sc->iscr_saved = Gif_NewArray<fcolor>(in_px);
    sc->oscr = Gif_NewArray<kacolor>(out_px);
    sc->oscr_saved = Gif_NewArray<kacolor>(out_px);
    sc->xscr = Gif_NewArray<kacolor>(out_px);
  }
  sc->iscr_bg = fcolor{{0, 0, 0, 0}};
  sc->oscr_bg = kacolor{{0, 0, 0, 0}};
  if (gfs->nimages > 0 && gfs->images[0]->transparent < 0 && gfs->global && gfs->background < gfs->global->ncol) {
    const kcolor k = kc_makegfcg(gfs->global->col[gfs->background]);
    sc->iscr_bg = fcolor{{(float)k.a[0], (float)k.a[1], (float)k.a[2], (float)KC_MAX}};
    sc->oscr_bg = kac_from(k);
  }
  std::fill(sc->iscr, sc->iscr + in_px, sc->iscr_bg);
  std::fill(sc->oscr, sc->oscr + out_px, sc->oscr_bg);
  std::fill(sc->xscr, sc->xscr + out_px, sc->oscr_bg);
  sc->ready = true;
}

struct Rect {
  int x, y, w, h;
};

Rect clip(Rect r, int sw, int sh) {
  // The far edges must be computed before x and y are moved. A rectangle at x 90 with width 20 on
  // a screen 100 wide keeps width 10; one starting at 120 gets width 0 rather than a negative one.
  int x1 = std::min(r.x + r.w, sw), y1 = std::min(r.y + r.h, sh);
  r.x = std::max(r.x, 0), r.y = std::max(r.y, 0);
  r.w = std::max(x1 - r.x, 0), r.h = std::max(y1 - r.y, 0);
  return r;
}

template <class T>
void copy_area(T* dst, const T* src, int stride, Rect r) {
  for (int y = r.y; y < r.y + r.h; ++y)
    memcpy((void*)(dst + (size_t)y * stride + r.x), (const void*)(src + (size_t)y * stride + r.x), sizeof(T) * (size_t)r.w);
}

template <class T>
void fill_area(T* dst, T value, int stride, Rect r) {
  for (int y = r.y; y < r.y + r.h; ++y) std::fill(dst + (size_t)y * stride + r.x, dst + (size_t)y * stride + r.x + r.w, value);
}

// Paints the frame's opaque pixels; saves the area first for "previous".
template <class T, class Make>
void paint(T* scr, T* saved, int sw, int sh, const Gif_Image* gfi, const uint8_t* const* rows,
           const Gif_Colormap* cm, Make make) {
  const Rect r = clip(Rect{gfi->left, gfi->top, gfi->width, gfi->height}, sw, sh);
  if (gfi->disposal == 3) copy_area(saved, scr, sw, r);
  for (int y = r.y; y < r.y + r.h; ++y) {
    const uint8_t* row = rows[y - gfi->top];
    T* out = scr + (size_t)y * sw;
    for (int x = r.x; x < r.x + r.w; ++x) {
      const int p = row[x - gfi->left];
      if (p == gfi->transparent || !cm) continue;
      // An index beyond the end of the palette is drawn with entry 0, which keeps the lookup
      // inside the array.
      out[x] = make(cm->col[p < cm->ncol ? p : 0]);
    }
  }
}

// Undoes the frame as its disposal asks; values other than 2 and 3 leave the pixels in place. The
// frame must have the geometry it was painted with, or the restored area would not match the saved
// one.
template <class T>
void dispose(T* scr, const T* saved, T bg, int sw, int sh, const Gif_Image* gfi) {
  const Rect r = clip(Rect{gfi->left, gfi->top, gfi->width, gfi->height}, sw, sh);
  if (gfi->disposal == 3) copy_area(scr, saved, sw, r);
  else if (gfi->disposal == 2) fill_area(scr, bg, sw, r);
}

fcolor make_fcolor(const Gif_Color& c) {
  const kcolor k = kc_makegfcg(c);
  return fcolor{{(float)k.a[0], (float)k.a[1], (float)k.a[2], (float)KC_MAX}};
}
kacolor make_kacolor(const Gif_Color& c) { return kac_from(kc_makegfcg(c)); }

// Desired colours of the output rectangle from the input composite.
void resample(scale_context* sc, Rect o) {
  const scale_weightset& xw = sc->xweights;
  const scale_weightset& yw = sc->yweights;
  // Finds the span of input columns the rectangle draws on, so the vertical pass below can skip
  // the rest of each row.
  int xmin = sc->old_w, xmax = -1;
  for (int X = o.x; X < o.x + o.w; ++X)
    for (int k = xw.start[(size_t)X]; k < xw.start[(size_t)X + 1]; ++k)
      xmin = std::min(xmin, xw.ipos[(size_t)k]), xmax = std::max(xmax, xw.ipos[(size_t)k]);
  if (xmax < xmin) return;
  // The vertical pass sums the weighted rows here, four values per input column. The horizontal
  // pass then reuses these sums for every output pixel of the row instead of visiting the full
  // two-dimensional neighbourhood.
  std::vector<double> column((size_t)(xmax - xmin + 1) * 4);
  for (int Y = o.y; Y < o.y + o.h; ++Y) {
    std::fill(column.begin(), column.end(), 0.0);
    for (int k = yw.start[(size_t)Y]; k < yw.start[(size_t)Y + 1]; ++k) {
      const double wy = yw.w[(size_t)k];
      const fcolor* row = sc->iscr + (size_t)yw.ipos[(size_t)k] * sc->old_w;
      for (int x = xmin; x <= xmax; ++x)
        for (int c = 0; c < 4; ++c) column[(size_t)(x - xmin) * 4 + c] += wy * row[x].a[c];
    }
    kacolor* out = sc->xscr + (size_t)Y * sc->new_w;
    for (int X = o.x; X < o.x + o.w; ++X) {
      double acc[4] = {0, 0, 0, 0};
      for (int k = xw.start[(size_t)X]; k < xw.start[(size_t)X + 1]; ++k) {
        const double wx = xw.w[(size_t)k];
        const double* v = &column[(size_t)(xw.ipos[(size_t)k] - xmin) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += wx * v[c];
      }
      const double a = acc[3];
      // Mostly transparent: no desired colour. Partly transparent: the
      // colour is scaled back up to full strength.
      const double unscale = a > 0 && a <= 31743 ? KC_MAX / a : 1;
      kacolor k;
      // Kernels with negative weights can overshoot both ends of the range, so the value is
      // clamped before it is narrowed to 16 bits. At half coverage, unscale is 2 and undoes the
      // darkening caused by transparent neighbours.
      for (int c = 0; c < 3; ++c) k.a[c] = (int16_t)std::clamp(std::floor(acc[c] * unscale + 0.5), 0.0, (double)KC_MAX);
      k.a[3] = (int16_t)(a <= 8191 ? 0 : KC_MAX);
      out[X] = k;
    }
  }
}

// Returns a tree whose item numbers match the frame's palette indices. A local palette gets a tree
// in the caller's storage; otherwise the context's lasting tree is returned, so anything the
// caller disables must be enabled again.
kd3_tree* frame_tree(scale_context* sc, const Gif_Image* gfi, kd3_tree* local_kd3) {
  if (gfi->local) {
    kd3_init_build(local_kd3, nullptr, gfi->local);
    return local_kd3;
  }
  Gif_Colormap* g = sc->gfs->global;
  if (!sc->global_built || sc->global_kd3.nitems != g->ncol) {
    // Colours appended to the global colormap by earlier frames join the tree.
    if (!sc->global_built) kd3_init(&sc->global_kd3, nullptr);
    for (int i = sc->global_kd3.nitems; i < g->ncol; ++i)
      kd3_add8g(&sc->global_kd3, g->col[i].gfc_red, g->col[i].gfc_green, g->col[i].gfc_blue);
    kd3_build(&sc->global_kd3);
    sc->global_built = true;
  }
  return &sc->global_kd3;
}

// Picks indices for the output rectangle; returns the largest distance of a
// desired colour to its palette colour.
uint32_t choose_indices(scale_context* sc, const kd3_tree* kd3, int transparent, Rect o, uint8_t* out) {
  uint32_t maxd = 0;
  for (int y = 0; y < o.h; ++y) {
    const kacolor* want = sc->xscr + (size_t)(y + o.y) * sc->new_w + o.x;
    const kacolor* shown = sc->oscr + (size_t)(y + o.y) * sc->new_w + o.x;
    uint8_t* row = out + (size_t)y * o.w;
    for (int x = 0; x < o.w; ++x) {
      if (want[x].a[3] == 0) {
        if (transparent >= 0) {
          row[x] = (uint8_t)transparent;
        } else {
          // No index is reserved for transparency here: show the colour
          // nearest to what the screen shows already, or, over a
          // transparent screen, to the faint resampled colour itself.
          const kcolor k = kc_from(shown[x].a[3] ? shown[x] : want[x]);
          row[x] = (uint8_t)std::max(0, kd3_closest_transformed(kd3, k, nullptr));
        }
        continue;
      }
      uint32_t d;
      const kcolor k = kc_from(want[x]);
      const int i = kd3_closest_transformed(kd3, k, &d);
      // If the screen already shows a colour at least as close as the best palette entry, the
      // pixel is left transparent. With the best entry at distance 100 and the shown colour at 80,
      // showing through is the better match. Such pixels do not raise maxd, so they never cause
      // palette colours to be added.
      if (transparent >= 0 && shown[x].a[3] && kc_distance(kc_from(shown[x]), k) <= d) {
        row[x] = (uint8_t)transparent;
        continue;
      }
      row[x] = (uint8_t)std::max(i, 0);
      if (i >= 0) maxd = std::max(maxd, d);
    }
  }
  return maxd;
}

// Appends the desired colours farthest from the palette while room allows;
// true when any was added.
bool add_colors(scale_context* sc, Gif_Colormap* cm, kd3_tree* kd3, Rect o) {
  const int limit = std::min(sc->scale_colors, 256);
  if (cm->ncol >= limit) return false;
  kchist kch;
  kchist_init(&kch);
  // Existing palette colours enter with the largest count, which marks them and sorts them to the
  // front; they are then chosen first, so that distances of new candidates are measured from them.
  for (int i = 0; i < cm->ncol; ++i)
    kchist_add(&kch, kac_from(kc_makegfcg(cm->col[i])), 0xFFFFFFFFu);
  for (int y = o.y; y < o.y + o.h; ++y)
    for (int x = o.x; x < o.x + o.w; ++x) {
      const kacolor& k = sc->xscr[(size_t)y * sc->new_w + x];
      if (k.a[3]) kchist_add(&kch, kac_from(kc_from(k)), 1);
    }
  kchist_compress(&kch);
  kcdiversity div;
  kcdiversity_init(&div, &kch, false);
  kcdiversity_sort(&div);
  // The palette's own colours carry the largest count: they come first.
  for (int i = 0; i < kch.n && kch.h[i].count == 0xFFFFFFFFu; ++i) kcdiversity_choose(&div, i, false);
  bool added = false;
  // Takes the colour farthest from those chosen so far, again and again, until the palette reaches
  // its limit or the farthest one is within kMaxDesiredDist.
  while (cm->ncol < limit) {
    const int i = kcdiversity_find_diverse(&div, 0);
    if (i < 0 || div.min_dist[i] <= kMaxDesiredDist) break;
    Gif_Color c = kc_togfcg(kc_from(kch.h[i].ka));
    // One growth to 256 entries is enough for all later additions, as the limit never exceeds
    // that.
    if (cm->capacity < 256) {
      cm->col = Gif_ReArray(cm->col, 256);
      cm->capacity = 256;
    }
    cm->col[cm->ncol++] = c;
    // Adding to the tree in the same order as to the palette keeps item numbers equal to palette
    // indices.
    kd3_add8g(kd3, c.gfc_red, c.gfc_green, c.gfc_blue);
    kcdiversity_choose(&div, i, false);
    added = true;
  }
  kcdiversity_cleanup(&div);
  kchist_cleanup(&kch);
  if (added) kd3_build(kd3);
  return added;
}

// Integer division rounds toward zero, which is wrong for negative positions: -1 / 4 gives 0,
// while this returns -((1 + 3) / 4) = -1. The divisor must be positive.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void scale_image(scale_context* sc, int imagei) {
  Gif_Stream* gfs = sc->gfs;
  Gif_Image* gfi = gfs->images[imagei];
  const int ow = sc->old_w, oh = sc->old_h, nw = sc->new_w, nh = sc->new_h;
  // Remembered so that a frame that arrived compressed leaves compressed, with its raster
  // released.
  const bool was_compressed = !gfi->img && gfi->compressed;
  if (!gfi->img) {
    Gif_FullUncompressImage(gfs, gfi, nullptr);
    // When decoding leaves no raster, the frame becomes a solid area of index 0 so the steps below
    // have pixels to read.
    if (!gfi->img) {
      Gif_CreateUncompressedImage(gfi, 0);
      memset(gfi->image_data, 0, (size_t)gfi->width * gfi->height);
    }
  }
  Gif_Colormap* cm = gfi->local ? gfi->local : gfs->global;
  const bool point = sc->method == SCALE_METHOD_POINT;

  // The output rectangle, in exact integer arithmetic.
  Rect o;
  // The near edge rounds down and the far edge rounds up, so partly covered output pixels belong
  // to the frame. Left 3 and width 4, scaled from 10 to 5, map to 1.5..3.5 and give x 1, width 3.
  // Frames touching the screen edge end exactly at the new edge.
  o.x = (int)((int64_t)gfi->left * nw / ow);
  o.y = (int)((int64_t)gfi->top * nh / oh);
  o.w = gfi->left + gfi->width >= ow ? nw - o.x : (int)(((int64_t)(gfi->left + gfi->width) * nw + ow - 1) / ow) - o.x;
  o.h = gfi->top + gfi->height >= oh ? nh - o.y : (int)(((int64_t)(gfi->top + gfi->height) * nh + oh - 1) / oh) - o.y;
  // Point sampling position of output column X: floor((X + 0.5) * ow / nw).
  auto sample_x = [&](int64_t X2) { return floor_div(X2 * ow, 2 * (int64_t)nw); };  // X2 = 2X + 1
  auto sample_y = [&](int64_t Y2) { return floor_div(Y2 * oh, 2 * (int64_t)nh); };
  // Point sampling must drop edge columns and rows whose sample lies outside the frame. In the
  // example of 10 to 5 with left 3 and width 4, columns 1 and 2 sample 3 and 5, but column 3
  // samples 7, just past the frame, and is cut.
  if (point) {
    while (o.w > 0 && sample_x(2 * o.x + 1) < gfi->left) ++o.x, --o.w;
    while (o.w > 0 && sample_x(2 * (o.x + o.w) - 1) >= gfi->left + gfi->width) --o.w;
    while (o.h > 0 && sample_y(2 * o.y + 1) < gfi->top) ++o.y, --o.h;
    while (o.h > 0 && sample_y(2 * (o.y + o.h) - 1) >= gfi->top + gfi->height) --o.h;
  }

  if (!point) {
    if (!sc->ready || sc->last_frame != imagei - 1) reset_composites(sc);
    paint(sc->iscr, sc->iscr_saved, ow, oh, gfi, gfi->img, cm, make_fcolor);
  }

  uint8_t* data;
  Gif_Image shape = *gfi;  // the source geometry, for disposing on the input screen
  if (o.w <= 0 || o.h <= 0) {
    // Nothing left: a 1x1 transparent frame.
    o.x = std::clamp(o.x, 0, nw - 1), o.y = std::clamp(o.y, 0, nh - 1), o.w = o.h = 1;
    data = Gif_NewArray<uint8_t>(1);
    data[0] = 0;
    gfi->transparent = 0;
    // The stub has nothing to undo on the output screen. The copy in `shape` still has the source
    // disposal, which the input composite needs.
    gfi->disposal = 1;
  } else {
    data = Gif_NewArray<uint8_t>((size_t)o.w * o.h);
    if (point) {
      for (int y = 0; y < o.h; ++y) {
        const int sy = std::clamp((int)sample_y(2 * (y + o.y) + 1) - gfi->top, 0, gfi->height - 1);
        const uint8_t* src = gfi->img[sy];
        for (int x = 0; x < o.w; ++x) {
          const int sx = std::clamp((int)sample_x(2 * (x + o.x) + 1) - gfi->left, 0, gfi->width - 1);
          // Indices are copied unchanged, so the palette and the transparent index stay valid
          // without any colour search.
          data[(size_t)y * o.w + x] = src[sx];
        }
      }
    } else if (cm) {
      resample(sc, o);
      kd3_tree local_kd3;
      kd3_init(&local_kd3, nullptr);
      kd3_tree* kd3 = frame_tree(sc, gfi, &local_kd3);
      const int transparent = gfi->transparent;
      // The transparent index has a palette colour too; hiding it keeps the nearest-colour search
      // from turning an opaque pixel transparent.
      if (transparent >= 0 && transparent < kd3->nitems) kd3_disable(kd3, transparent);
      uint32_t maxd = choose_indices(sc, kd3, transparent, o, data);
      // The indices are chosen again after colours were added, since the first pass could not use
      // them.
      if (maxd > kMaxDesiredDist && sc->scale_colors > 0 && add_colors(sc, cm, kd3, o))
        choose_indices(sc, kd3, transparent, o, data);
      // The tree may be the shared global one, and the next frame may use a different transparent
      // index.
      kd3_enable_all(kd3);
      kd3_cleanup(&local_kd3);
    } else {
      memset(data, 0, (size_t)o.w * o.h);
    }
  }

  gfi->left = (uint16_t)o.x;
  gfi->top = (uint16_t)o.y;
  gfi->width = (uint16_t)o.w;
  gfi->height = (uint16_t)o.h;
  Gif_ReleaseCompressedImage(gfi);
  // The frame takes ownership of `data` and will release it with Gif_Free.
  Gif_SetUncompressedImage(gfi, data, Gif_Free, 0);

  // After the last frame nobody reads the composites. Before that, each is painted and disposed
  // with its own geometry: `shape` on the input screen, the resized frame on the output screen.
  if (!point && imagei < gfs->nimages - 1) {
    dispose(sc->iscr, sc->iscr_saved, sc->iscr_bg, ow, oh, &shape);
    paint(sc->oscr, sc->oscr_saved, nw, nh, gfi, gfi->img, cm, make_kacolor);
    dispose(sc->oscr, sc->oscr_saved, sc->oscr_bg, nw, nh, gfi);
  }
  sc->last_frame = imagei;
  if (was_compressed) {
    Gif_FullCompressImage(gfs, gfi, &gif_write_info);
    Gif_ReleaseUncompressedImage(gfi);
  }
}

struct scale_thread_context {
  pthread_t id;
  Gif_Stream* gfs;
  std::atomic<int>* next_image;
  std::atomic<bool>* out_of_memory;
  int new_width, new_height, scale_colors, method;
};

// Frames are claimed from the shared counter in any order; a context that
// did not just do frame k - 1 starts frame k from the background, which is
// what the screen shows then in the streams threads are used for.
void* scale_worker(void* arg) {
  scale_thread_context* t = (scale_thread_context*)arg;
  try {
    scale_context sc;
    context_init(&sc, t->gfs, t->new_width, t->new_height, t->method, t->scale_colors);
    // fetch_add hands each index to exactly one worker, and a worker stops at the first index past
    // the end.
    for (int k; (k = t->next_image->fetch_add(1)) < t->gfs->nimages;) {
      if (sc.last_frame != k - 1) sc.ready = false;
      scale_image(&sc, k);
    }
    context_cleanup(&sc);
  } catch (const std::bad_alloc&) {
    // An exception leaving a thread function would end the process, so it is recorded here and
    // thrown again by resize_stream after the joins.
    t->out_of_memory->store(true);
  }
  return nullptr;
}

// Threads are safe when each frame covers the screen and every frame either
// clears to the background or is followed by an opaque frame.
bool simple_for_threads(const Gif_Stream* gfs) {
  for (int i = 0; i < gfs->nimages; ++i) {
    const Gif_Image* gfi = gfs->images[i];
    if (gfi->left || gfi->top || gfi->width != gfs->screen_width || gfi->height != gfs->screen_height) return false;
    if (i + 1 < gfs->nimages && gfi->disposal != 2 && gfs->images[i + 1]->transparent >= 0) return false;
  }
  return true;
}

// Colours added to a palette shared by several frames depend on the order
// frames are done in.
bool palettes_shared(const Gif_Stream* gfs) {
  // A frame without a local palette counts as sharing the global one, even if no other frame uses
  // it.
  for (int i = 0; i < gfs->nimages; ++i)
    if (!gfs->images[i]->local || gfs->images[i]->local->refcount > 1) return true;
  return false;
}

}  // namespace

void resize_dimensions(int* w, int* h, double W, double H, int flags) {
  if (W < 0.5 && H < 0.5) return;
  // The missing dimension follows the other: 200x100 with W = 50 and H = 0 gives H = 25.
  if (W < 0.5) W = (double)*w * H / *h;
  else if (H < 0.5) H = (double)*h * W / *w;
  if (flags & RESIZE_KEEP_ASPECT) {
    // The enlarge and shrink flags take effect only together with RESIZE_KEEP_ASPECT. The
    // half-pixel margins match the rounding at the end.
    if ((flags & RESIZE_NO_ENLARGE) && *w < W + 0.5 && *h < H + 0.5) return;
    if ((flags & RESIZE_NO_SHRINK) && (*w >= W + 0.5 || *h >= H + 0.5)) return;
    const double sx = W / *w, sy = H / *h;
    // Fitting 200x100 into 100x100 has factors 0.5 and 1. The smaller gives 100x50, inside the
    // box; RESIZE_COVER takes the larger and gives 200x100, which fills it.
    const double s = (flags & RESIZE_COVER) ? std::max(sx, sy) : std::min(sx, sy);
    W = *w * s;
    H = *h * s;
  }
  if (W >= 65535.5 || H >= 65535.5) fatal_error("new image is too large (max size 65535x65535)");
  *w = std::max(1, (int)std::floor(W + 0.5));
  *h = std::max(1, (int)std::floor(H + 0.5));
}

void resize_stream(Gif_Stream* gfs, double new_width, double new_height, int flags, int method,
                   int scale_colors, int threads) {
  Gif_CalculateScreenSize(gfs, 0);
  int nw = gfs->screen_width, nh = gfs->screen_height;
  resize_dimensions(&nw, &nh, new_width, new_height, flags);
  if (nw == gfs->screen_width && nh == gfs->screen_height) return;
  const int ow = gfs->screen_width, oh = gfs->screen_height;
  if (method < 1 || method > 6) method = SCALE_METHOD_POINT;
  const bool shrinks = nw < ow || nh < oh;
  // Without shrinking, each box output draws on a single input pixel, so there is nothing to
  // average and copying indices avoids the colour search. The same holds for mix at whole-number
  // enlargements.
  if (method == SCALE_METHOD_BOX && !shrinks) method = SCALE_METHOD_POINT;
  if (method == SCALE_METHOD_MIX && !shrinks && nw % ow == 0 && nh % oh == 0) method = SCALE_METHOD_POINT;

  int n = std::min(threads, gfs->nimages);
  if (n > 1 && !simple_for_threads(gfs)) {
    warning("image too complex for multithreaded resize, using 1 thread\n"
            "  (Try running the GIF through %<tessel -U%>.)");
    n = 1;
  }
  if (n > 1 && scale_colors > 0 && palettes_shared(gfs)) n = 1;
  // From 1000x1000 to 500x500 a thread needs 64 * 1,250,000 = 80,000,000 bytes, so the budget of
  // 2^30 bytes allows 13 threads.
  const size_t per_thread = RESIZE_BYTES_PER_PIXEL * ((size_t)ow * oh + (size_t)nw * nh);
  const size_t affordable = std::max<size_t>(1, RESIZE_MEMORY_BUDGET / std::max<size_t>(per_thread, 1));
  if ((size_t)n > affordable) n = (int)affordable;

  if (n <= 1) {
    scale_context sc;
    context_init(&sc, gfs, nw, nh, method, scale_colors);
    for (int k = 0; k < gfs->nimages; ++k) scale_image(&sc, k);
    context_cleanup(&sc);
  } else {
    std::atomic<int> next(0);
    std::atomic<bool> oom(false);
    // Sized in advance because running threads hold pointers to its elements, which growth would
    // move.
    std::vector<scale_thread_context> ctx((size_t)n);
    int started = 0;
    for (int i = 0; i < n - 1; ++i) {
      scale_thread_context& t = ctx[(size_t)i];
      t = scale_thread_context{pthread_t(), gfs, &next, &oom, nw, nh, scale_colors, method};
      // A thread that cannot start leaves its frames to the others.
      if (pthread_create(&t.id, nullptr, scale_worker, &t) != 0) break;
      ++started;
    }
    scale_thread_context& self = ctx[(size_t)n - 1];
    self = scale_thread_context{pthread_t(), gfs, &next, &oom, nw, nh, scale_colors, method};
    // The calling thread works as well, so all frames get claimed even if no other thread could be
    // started.
    scale_worker(&self);
    // Joining must come before the flag is read and before the counter, flag and contexts on this
    // stack frame go away.
    for (int i = 0; i < started; ++i) pthread_join(ctx[(size_t)i].id, nullptr);
    if (oom.load()) throw std::bad_alloc();
  }
  // Set last, because every context reads the old screen size from the stream when it starts.
  gfs->screen_width = (uint16_t)nw;
  gfs->screen_height = (uint16_t)nh;
}

void resize_and_reduce_stream(Gif_Stream* gfs, Gt_OutputData* od, int threads) {
  // Gamma and noise tables are ready before any worker starts.
  kc_set_gamma(od->colormap_gamma_type, od->colormap_gamma);
  fs_noise_table();
  dither_matrix_ro64x64();
  if (od->scaling == 1) {
    resize_stream(gfs, od->resize_width, od->resize_height, od->resize_flags, od->scale_method,
                  od->scale_colors, threads);
  } else if (od->scaling == 2) {
    // The factors apply to the stream's screen size, so that size has to be settled first.
    Gif_CalculateScreenSize(gfs, 0);
    resize_stream(gfs, gfs->screen_width * od->scale_x, gfs->screen_height * od->scale_y, 0,
                  od->scale_method, od->scale_colors, threads);
  }
  if (od->colormap_fixed) {
    // colormap_stream may grow the colormap it is given, so it works on a copy and
    // od->colormap_fixed stays unchanged.
    Gif_Colormap* cm = Gif_CopyColormap(od->colormap_fixed);
    colormap_stream(gfs, cm, od);
    Gif_DeleteColormap(cm);
  }
  if (od->colormap_size > 0) {
    // Counted after resizing and the fixed colormap, so the histogram reflects the colours
    // actually left, including those added by add_colors.
    kchist kch;
    uint64_t ntransparent = 0;
    kchist_make(&kch, gfs, &ntransparent);
    bool any_local = false;
    for (int i = 0; i < gfs->nimages; ++i) any_local = any_local || gfs->images[i]->local;
    // Few enough colours still go through reduction when a frame has a local palette or a fixed
    // colormap was applied; otherwise the stream keeps its palette and only the warning is given.
    if (kch.n > od->colormap_size || any_local || od->colormap_fixed) {
      od->colormap_needs_transparency = ntransparent > 0;
      Gif_Colormap* cm = od->colormap_algorithm == 2   ? colormap_median_cut(&kch, od)
                         : od->colormap_algorithm == 1 ? colormap_blend_diversity(&kch, od)
                                                       : colormap_flat_diversity(&kch, od);
      colormap_stream(gfs, cm, od);
      Gif_DeleteColormap(cm);
    } else {
      warning("trivial adaptive palette (only %d colors in source)", kch.n);
    }
    kchist_cleanup(&kch);
  }
}

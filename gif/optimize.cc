// Frame optimisation: changed rectangles, the shared global colormap, new
// image data with transparency, and the removal of empty frames.
//
// Screens hold one all_colormap index per pixel; index 0 is "transparent"
// (nothing drawn there, or erased). last_data is what the optimised
// animation shows before a frame, this_data what the source shows after it.
#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "gif/kchist.h"
#include "gif/optimize.h"
#include "gif/tessel.h"

namespace {

constexpr uint32_t kNotInGlobal = 256;

// A frame's rectangle clipped to the screen.
struct Gif_OptBounds {
  int left, top, width, height;
};

struct Gif_OptData {
  Gif_OptBounds rect;  // what the optimised frame covers
  uint8_t disposal;
  // all_colormap indices the frame must be able to show, ascending, without
  // 0; colour 0 (transparency) is the flag beside them.
  std::vector<uint32_t> required;
  bool needs_transparent;
  bool transparency_optional;  // no pixel has to be transparent
  int required_color_count;
  int64_t active_penalty, global_penalty, colormap_penalty;
};

bool erases(int disposal) { return disposal == 2 || disposal == 3; }

template <class P>
class Optimizer {
 public:
  Optimizer(Gif_Stream* gfs, int flags, bool huge, std::vector<Gif_Color>& all,
            Gif_Colormap* in_global, uint32_t background)
      : gfs_(gfs), level_(flags & GT_OPT_MASK), keep_empty_((flags & GT_OPT_KEEPEMPTY) != 0),
        huge_(huge), all_(all), in_global_(in_global), background_(background) {
    n_ = gfs->nimages;
    sw_ = gfs->screen_width;
    sh_ = gfs->screen_height;
    opt_.resize((size_t)n_);
    had_raster_.resize((size_t)n_);
    for (int i = 0; i < n_; ++i) had_raster_[(size_t)i] = gfs->images[i]->img != nullptr;
  }
  ~Optimizer() {
    for (P* b : {last_, this_, next_, prev_}) Gif_Free(b);
  }

  void run() {
    last_ = new_screen();
    this_ = new_screen();
    next_ = new_screen();
    create_subimages();
    create_out_global_map();
    create_new_image_data();
    finalize();
  }

 private:
  P* new_screen() { return static_cast<P*>(Gif_Calloc(sizeof(P), sw_ * sh_)); }
  // Fresh zero pages rather than a memset: a huge screen that is mostly
  // never drawn costs no memory.
  void clear_screen(P*& s) {
    Gif_Free(s);
    s = new_screen();
  }
  void copy_screen(P* dst, const P* src) { std::memcpy(dst, src, sizeof(P) * sw_ * sh_); }
  P* row(P* s, int y) { return s + (size_t)y * sw_; }

  Gif_Colormap* colormap_of(const Gif_Image* gfi) { return gfi->local ? gfi->local : in_global_; }

  Gif_OptBounds frame_bounds(const Gif_Image* gfi) {
    Gif_OptBounds b;
    b.left = gfi->left < (int)sw_ ? gfi->left : (int)sw_;
    b.top = gfi->top < (int)sh_ ? gfi->top : (int)sh_;
    int right = gfi->left + gfi->width, bottom = gfi->top + gfi->height;
    b.width = (right < (int)sw_ ? right : (int)sw_) - b.left;
    b.height = (bottom < (int)sh_ ? bottom : (int)sh_) - b.top;
    if (b.width < 0) b.width = 0;
    if (b.height < 0) b.height = 0;
    return b;
  }

  // Decodes the frame when it has no raster; a frame with nothing to decode
  // shows index 0 everywhere.
  void ensure_raster(Gif_Image* gfi) {
    if (gfi->img) return;
    Gif_FullUncompressImage(gfs_, gfi, nullptr);
    if (!gfi->img) {
      Gif_CreateUncompressedImage(gfi, 0);
      const size_t n = (size_t)gfi->width * gfi->height;
      std::memset(gfi->image_data, 0, n ? n : 1);
    }
  }
  void release_if_huge(Gif_Image* gfi, int i) {
    if (huge_ && !had_raster_[(size_t)i] && gfi->compressed) Gif_ReleaseUncompressedImage(gfi);
  }

  // Paints the frame through its colormap's all_colormap indices; the
  // transparent index is not painted.
  void apply_frame(P* screen, Gif_Image* gfi) {
    Gif_OptBounds b = frame_bounds(gfi);
    if (b.width <= 0 || b.height <= 0) return;
    ensure_raster(gfi);
    const Gif_Colormap* cm = colormap_of(gfi);
    uint32_t map[256];
    const uint32_t beyond = cm->ncol > 0 ? cm->col[0].pixel : 0;
    for (int k = 0; k < 256; ++k) map[k] = k < cm->ncol ? cm->col[k].pixel : beyond;
    const int t = gfi->transparent;
    const int dx = b.left - gfi->left, dy = b.top - gfi->top;
    for (int y = 0; y < b.height; ++y) {
      const uint8_t* src = gfi->img[y + dy] + dx;
      P* dst = row(screen, b.top + y) + b.left;
      for (int x = 0; x < b.width; ++x)
        if (src[x] != t) dst[x] = (P)map[src[x]];
    }
  }

  void erase_area(P* s, const Gif_OptBounds& b) {
    for (int y = 0; y < b.height; ++y) std::memset(row(s, b.top + y) + b.left, 0, sizeof(P) * b.width);
  }
  void copy_area(P* dst, P* src, const Gif_OptBounds& b) {
    for (int y = 0; y < b.height; ++y)
      std::memcpy(row(dst, b.top + y) + b.left, row(src, b.top + y) + b.left, sizeof(P) * b.width);
  }

  void ensure_prev() {
    if (!prev_) prev_ = new_screen();
  }

  // The source disposal of frame i applied to a screen (this_data or next_data).
  void apply_source_disposal(P* s, int i) {
    Gif_Image* gfi = gfs_->images[i];
    if (gfi->disposal == 2) erase_area(s, src_bounds_[(size_t)i]);
    else if (gfi->disposal == 3) copy_screen(s, prev_);
  }

  // ----- phase 1: changed rectangles

  // Rows, then columns, where the two screens differ inside `region`;
  // false when they are equal there.
  bool difference_bounds(const Gif_OptBounds& region, Gif_OptBounds* out) {
    if (region.width <= 0 || region.height <= 0) return false;
    const size_t bytes = sizeof(P) * region.width;
    int y0 = region.top, y1 = region.top + region.height - 1;
    auto row_differs = [&](int y) {
      return std::memcmp(row(last_, y) + region.left, row(this_, y) + region.left, bytes) != 0;
    };
    while (y0 <= y1 && !row_differs(y0)) ++y0;
    if (y0 > y1) return false;
    while (!row_differs(y1)) --y1;
    int x0 = region.left + region.width, x1 = region.left - 1;
    for (int y = y0; y <= y1; ++y) {
      const P* a = row(last_, y);
      const P* b = row(this_, y);
      for (int x = region.left; x < x0; ++x)
        if (a[x] != b[x]) {
          x0 = x;
          break;
        }
      for (int x = region.left + region.width - 1; x > x1; --x)
        if (a[x] != b[x]) {
          x1 = x;
          break;
        }
    }
    *out = Gif_OptBounds{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return true;
  }

  // A pixel shown now that the next source frame no longer shows: only a
  // "background" disposal can remove it.
  bool must_erase(int x, int y) { return row(this_, y)[x] != 0 && row(next_, y)[x] == 0; }
  bool must_erase_row(int y, int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      if (must_erase(x, y)) return true;
    return false;
  }
  bool must_erase_column(int x, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      if (must_erase(x, y)) return true;
    return false;
  }

  // Grows the rectangle over what frame i leaves behind for the next frame
  // to lose; sets the optimised disposal to "background" when that is needed.
  void expand_for_disposal(int i, Gif_OptBounds* b, Gif_OptData* od) {
    copy_screen(next_, this_);
    apply_source_disposal(next_, i);
    apply_frame(next_, gfs_->images[i + 1]);
    release_if_huge(gfs_->images[i + 1], i + 1);
    next_valid_ = true;
    const Gif_OptBounds& f = src_bounds_[(size_t)i];
    int l = b->left, t = b->top, r = b->left + b->width, bo = b->top + b->height;
    if (f.width > 0 && f.height > 0) {
      l = std::min(l, f.left);
      t = std::min(t, f.top);
      r = std::max(r, f.left + f.width);
      bo = std::max(bo, f.top + f.height);
    }
    const int il = b->left, it = b->top, ir = b->left + b->width, ib = b->top + b->height;
    while (t < it && !must_erase_row(t, l, r)) ++t;
    while (bo > ib && !must_erase_row(bo - 1, l, r)) --bo;
    while (l < il && !must_erase_column(l, t, bo)) ++l;
    while (r > ir && !must_erase_column(r - 1, t, bo)) --r;
    *b = Gif_OptBounds{l, t, r - l, bo - t};
    for (int y = t; y < bo; ++y)
      if (must_erase_row(y, l, r)) {
        od->disposal = 2;
        break;
      }
  }

  // Marks the colours of the rectangle: 2 required, 1 only on unchanged
  // pixels. Returns the number of colours the frame needs, colour 0 included.
  int get_used_colors(int i, Gif_OptData* od) {
    const Gif_OptBounds& b = od->rect;
    marks_.resize(all_.size());
    touched_.clear();
    bool any_unchanged = false;
    for (int y = 0; y < b.height; ++y) {
      const P* a = row(last_, b.top + y) + b.left;
      const P* c = row(this_, b.top + y) + b.left;
      for (int x = 0; x < b.width; ++x) {
        uint8_t& m = marks_[c[x]];
        if (!m) touched_.push_back(c[x]);
        if (a[x] != c[x]) m = 2;
        else if (!m) m = 1;
        any_unchanged |= a[x] == c[x];
      }
    }
    if (marks_[0]) marks_[0] = 2;
    int c1 = 0, c2 = 0;
    for (uint32_t c : touched_) (marks_[c] == 2 ? c2 : c1)++;
    const int u = level_ >= 2 && i > 0 ? 1 : i == 0 ? (background_ == 0 ? 2 : 0) : 0;
    od->transparency_optional = false;
    auto mark_transparent = [&]() {
      if (marks_[0] != 2) {
        if (!marks_[0]) touched_.push_back(0);
        marks_[0] = 2;
        ++c2;
      }
    };
    if (u == 2 && marks_[0] != 2 && c2 <= 255) mark_transparent();
    if (c1 + c2 <= 256 && (c1 >= 1 || u == 0)) {
      if (u == 0) {
        for (uint32_t c : touched_) marks_[c] = 2;
        c2 += c1;
        c1 = 0;
      } else {
        mark_transparent();
      }
    } else if (c1 >= 1) {
      mark_transparent();
    } else if (u == 1 && any_unchanged && c2 <= 255 && marks_[0] != 2) {
      // Every colour of the unchanged pixels is also drawn somewhere, but
      // those pixels can still turn transparent; the data keeps whichever
      // candidate compresses best, the opaque one included.
      mark_transparent();
      od->transparency_optional = true;
    }
    // Colour 0 counts like any other: a frame whose 256 colours leave no
    // slot for transparency needs 257.
    od->required.clear();
    for (uint32_t c : touched_)
      if (c != 0 && marks_[c] == 2) od->required.push_back(c);
    std::sort(od->required.begin(), od->required.end());
    od->needs_transparent = marks_[0] == 2;
    od->required_color_count = (int)od->required.size() + (od->needs_transparent ? 1 : 0);
    for (uint32_t c : touched_) marks_[c] = 0;
    return od->required_color_count;
  }

  void create_subimages() {
    src_bounds_.resize((size_t)n_);
    for (int i = 0; i < n_; ++i) src_bounds_[(size_t)i] = frame_bounds(gfs_->images[i]);
    const Gif_OptBounds screen{0, 0, (int)sw_, (int)sh_};
    std::vector<P> saved_last;  // last_data under frame i-1's rectangle before its update
    for (int i = 0; i < n_; ++i) {
      Gif_Image* gfi = gfs_->images[i];
      Gif_OptData* od = &opt_[(size_t)i];
      const Gif_OptBounds& fb = src_bounds_[(size_t)i];
      const int prev_disposal = i > 0 ? gfs_->images[i - 1]->disposal : 0;
      const bool prev_erases = i > 0 && erases(prev_disposal);
      if (gfi->disposal == 3 || prev_erases) {
        ensure_prev();
        copy_screen(prev_, this_);
      }
      if (next_valid_) {
        std::swap(this_, next_);
        next_valid_ = false;
      } else {
        apply_frame(this_, gfi);
      }
      while (true) {
        Gif_OptBounds b;
        if (i == 0) {
          b = fb;
        } else if (!difference_bounds(prev_erases ? screen : fb, &b)) {
          b = Gif_OptBounds{std::min(fb.left, (int)sw_ - 1), std::min(fb.top, (int)sh_ - 1), 1, 1};
        }
        od->disposal = 1;
        if (erases(gfi->disposal) && i + 1 < n_) expand_for_disposal(i, &b, od);
        if (b.width <= 0 || b.height <= 0) b = Gif_OptBounds{0, 0, 1, 1};
        od->rect = b;
        const int count = get_used_colors(i, od);
        if (count <= 256) break;
        Gif_OptData* po = i > 0 ? &opt_[(size_t)i - 1] : nullptr;
        if (!prev_erases || po->disposal == prev_disposal)
          fatal_error("%d colors required in a frame (256 is max)", count);
        // The previous frame keeps its own disposal after all, so this frame
        // only has to draw what it changes itself.
        po->disposal = (uint8_t)prev_disposal;
        copy_rect_in(last_, saved_last, po->rect);
        if (po->disposal == 2) erase_area(last_, po->rect);
      }
      if (erases(gfi->disposal) && od->disposal != gfi->disposal) copy_rect_out(saved_last, last_, od->rect);
      if (od->disposal == 2) erase_area(last_, od->rect);
      else copy_area(last_, this_, od->rect);
      apply_source_disposal(this_, i);
      release_if_huge(gfi, i);
    }
  }

  void copy_rect_out(std::vector<P>& out, P* s, const Gif_OptBounds& b) {
    out.resize((size_t)b.width * b.height);
    for (int y = 0; y < b.height; ++y)
      std::memcpy(&out[(size_t)y * b.width], row(s, b.top + y) + b.left, sizeof(P) * b.width);
  }
  void copy_rect_in(P* s, const std::vector<P>& in, const Gif_OptBounds& b) {
    for (int y = 0; y < b.height; ++y)
      std::memcpy(row(s, b.top + y) + b.left, &in[(size_t)y * b.width], sizeof(P) * b.width);
  }

  // ----- phase 2: the output global colormap

  static int64_t penalty_for(int required) {
    if (required <= 2) return 1;
    int64_t p = 1;
    for (int v = 2; v < required; v *= 2) p *= 3;
    return p;
  }

  // Colours are given output positions from the top down, the colour that
  // costs least to leave out first. Frames that need a colour placed at 256
  // or beyond cannot use the global colormap; their other colours matter
  // less from then on. Equal penalties: the highest all_colormap index goes
  // first, so colours keep their first-seen order.
  void create_out_global_map() {
    const size_t n = all_.size();
    out_index_.assign(n, kNotInGlobal);
    std::vector<size_t> first(n + 1, 0);
    for (const Gif_OptData& od : opt_)
      for (uint32_t c : od.required) ++first[c + 1];
    for (size_t c = 0; c < n; ++c) first[c + 1] += first[c];
    std::vector<int> frames_of(first[n]);
    std::vector<size_t> fill(first.begin(), first.end() - 1);
    for (int f = 0; f < n_; ++f)
      for (uint32_t c : opt_[(size_t)f].required) frames_of[fill[c]++] = f;

    for (Gif_OptData& od : opt_) {
      od.global_penalty = 1;
      od.colormap_penalty = penalty_for(od.required_color_count);
      od.active_penalty = n <= 257 ? 1 : od.colormap_penalty;
    }
    std::vector<int64_t> penalty(n, 0);
    std::vector<bool> remaining(n, true);
    std::set<std::pair<int64_t, int64_t>> order;  // (penalty, -colour)
    auto rebuild = [&]() {
      std::fill(penalty.begin(), penalty.end(), 0);
      for (const Gif_OptData& od : opt_)
        for (uint32_t c : od.required) penalty[c] += od.active_penalty;
      order.clear();
      for (size_t c = 1; c < n; ++c)
        if (remaining[c]) order.insert({penalty[c], -(int64_t)c});
    };
    rebuild();
    std::vector<uint32_t> by_position(n > 0 ? n - 1 : 0);
    for (size_t count = n - 1; count >= 1 && n > 1; --count) {
      const size_t c = (size_t)(-order.begin()->second);
      order.erase(order.begin());
      remaining[c] = false;
      by_position[count - 1] = (uint32_t)c;
      for (size_t k = first[c]; k < first[c + 1]; ++k) {
        Gif_OptData& od = opt_[(size_t)frames_of[k]];
        if (od.global_penalty <= 0) continue;
        for (uint32_t d : od.required) {
          if (!remaining[d] || !od.active_penalty) continue;
          order.erase({penalty[d], -(int64_t)d});
          penalty[d] -= od.active_penalty;
          order.insert({penalty[d], -(int64_t)d});
        }
        od.global_penalty = 0;
        od.colormap_penalty = count > 256 ? -1 : 0;
      }
      if (count == 257) {
        for (Gif_OptData& od : opt_) od.active_penalty = od.global_penalty;
        rebuild();
      }
    }
    const size_t placed = n > 1 ? n - 1 : 0;
    if (background_ != 0) {
      size_t pos = 0;
      while (by_position[pos] != background_) ++pos;
      if (pos >= 256) std::swap(by_position[pos], by_position[255]);
    }
    const int ncol = (int)std::min<size_t>(placed, 256);
    Gif_Colormap* out = Gif_NewFullColormap(ncol, 256);
    for (int p = 0; p < ncol; ++p) {
      out->col[p] = all_[by_position[(size_t)p]];
      out->col[p].haspixel = 0;
      out->col[p].pixel = 0;
      out_index_[by_position[(size_t)p]] = (uint32_t)p;
    }
    if (background_ != 0) gfs_->background = (uint16_t)out_index_[background_];
    Gif_DeleteColormap(gfs_->global);
    gfs_->global = out;
    out->refcount++;
  }

  // ----- phase 3: new image data

  // Gives the frame the global colormap when every colour it needs is
  // there, else a local one of exactly those colours (sorted by RGB); sets
  // frame_map_ for the required colours and returns the transparent index.
  int prepare_colormap(Gif_Image* gfi, const Gif_OptData& od) {
    bool global = true;
    for (uint32_t c : od.required)
      if (out_index_[c] == kNotInGlobal) {
        global = false;
        break;
      }
    Gif_Colormap* cm;
    if (global) {
      cm = gfs_->global;
      for (uint32_t c : od.required) frame_map_[c] = (int)out_index_[c];
    } else {
      std::vector<uint32_t> sorted = od.required;
      auto rgb = [&](uint32_t c) {
        return (uint32_t)all_[c].gfc_red << 16 | (uint32_t)all_[c].gfc_green << 8 | all_[c].gfc_blue;
      };
      std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return rgb(a) < rgb(b); });
      cm = Gif_NewFullColormap((int)sorted.size(), 256);
      for (size_t k = 0; k < sorted.size(); ++k) {
        cm->col[k] = all_[sorted[k]];
        cm->col[k].haspixel = 0;
        cm->col[k].pixel = 0;
        frame_map_[sorted[k]] = (int)k;
      }
    }
    Gif_DeleteColormap(gfi->local);
    gfi->local = nullptr;
    if (!global) {
      gfi->local = cm;
      cm->refcount++;
    }
    if (!od.needs_transparent) return -1;
    bool used[257] = {};
    for (uint32_t c : od.required) used[frame_map_[c]] = true;
    int t = 0;
    while (t < cm->ncol && used[t]) ++t;
    // A slot just past the last entry holds the transparent colour without
    // being counted; it is never shown.
    if (t >= 256) fatal_error("internal error: no transparent slot in an optimised frame");
    if (t == cm->ncol && t < cm->capacity) {
      cm->col[t] = all_[0];
      cm->col[t].haspixel = 0;
      cm->col[t].pixel = 0;
    }
    return t;
  }

  int mapped(P value, int transparent) {
    const int m = value == 0 ? transparent : frame_map_[value];
    if (m > 255) fatal_error("internal error: colour index %d in an optimised frame", m);
    if (m >= 0) return m;
    if (transparent < 0) fatal_error("internal error: unmapped colour in an optimised frame");
    return transparent;
  }

  // T1 (and with `eager`, T2): unchanged pixels become transparent, except
  // stretches of one colour, which compress as well as transparency does.
  void transparent_data(const Gif_OptBounds& b, int t, bool eager, uint8_t* out) {
    size_t k = 0, start = 0;
    bool in_stretch = false, broken = false;
    int colour = 0;
    for (int y = 0; y < b.height; ++y) {
      const P* a = row(last_, b.top + y) + b.left;
      const P* c = row(this_, b.top + y) + b.left;
      for (int x = 0; x < b.width; ++x, ++k) {
        const int m = mapped(c[x], t);
        if (c[x] != a[x] && m != t) {
          if (eager && in_stretch && !broken && colour != t) std::memset(out + start, t, k - start);
          in_stretch = false;
          out[k] = (uint8_t)m;
        } else if (!in_stretch) {
          in_stretch = true;
          broken = false;
          start = k;
          colour = m;
          out[k] = (uint8_t)m;
        } else if (broken) {
          out[k] = (uint8_t)t;
        } else if (m == colour) {
          out[k] = (uint8_t)m;
        } else {
          broken = true;
          std::memset(out + start, t, k - start + 1);
        }
      }
    }
  }

  void create_new_image_data() {
    clear_screen(last_);
    clear_screen(this_);
    Gif_CompressInfo info = gif_write_info;
    if (level_ >= 3) info.flags |= WRITE_RETRY_EAGER;
    Gif_CompressInfo smaller = info;
    smaller.flags |= WRITE_KEEP_SMALLER;
    frame_map_.assign(all_.size(), -1);
    std::vector<uint8_t> candidate;
    for (int i = 0; i < n_; ++i) {
      Gif_Image* gfi = gfs_->images[i];
      const Gif_OptData& od = opt_[(size_t)i];
      if (gfi->disposal == 3) {
        ensure_prev();
        copy_screen(prev_, this_);
      }
      apply_frame(this_, gfi);
      Gif_ReleaseUncompressedImage(gfi);
      Gif_ReleaseCompressedImage(gfi);

      const Gif_OptBounds& b = od.rect;
      gfi->left = (uint16_t)b.left;
      gfi->top = (uint16_t)b.top;
      gfi->width = (uint16_t)b.width;
      gfi->height = (uint16_t)b.height;
      const uint8_t source_disposal = gfi->disposal;
      gfi->disposal = od.disposal;
      if (i > 0) gfi->interlace = 0;
      const int t = prepare_colormap(gfi, od);
      gfi->transparent = (int16_t)t;

      Gif_CreateUncompressedImage(gfi, 0);
      uint8_t* pixels = gfi->image_data;
      const size_t npix = (size_t)b.width * b.height;
      for (int y = 0, k = 0; y < b.height; ++y) {
        const P* c = row(this_, b.top + y) + b.left;
        for (int x = 0; x < b.width; ++x) pixels[k++] = (uint8_t)mapped(c[x], t);
      }
      if (level_ == 1 && had_raster_[(size_t)i]) {
        // Kept as a raster: the writer compresses it.
      } else {
        Gif_FullCompressImage(gfs_, gfi, &info);
        const uint32_t opaque_size = gfi->compressed_len;
        if (level_ > 1 && i > 0 && t >= 0) {
          candidate.resize(npix);
          transparent_data(b, t, false, candidate.data());
          std::memcpy(pixels, candidate.data(), npix);
          Gif_FullCompressImage(gfs_, gfi, &smaller);
          if (level_ >= 3) {
            transparent_data(b, t, true, pixels);
            if (std::memcmp(pixels, candidate.data(), npix) != 0) Gif_FullCompressImage(gfs_, gfi, &smaller);
          }
          // The opaque data won: no transparent index, which may spare the
          // frame its graphic control extension.
          if (od.transparency_optional && gfi->compressed_len == opaque_size) gfi->transparent = -1;
        }
        Gif_ReleaseUncompressedImage(gfi);
      }
      for (uint32_t c : od.required) frame_map_[c] = -1;

      if (od.disposal == 0 || od.disposal == 1) copy_area(last_, this_, b);
      else if (od.disposal == 2) erase_area(last_, b);
      else if (od.disposal != 3) fatal_error("internal error: optimised disposal %d", od.disposal);
      if (source_disposal == 2) erase_area(this_, src_bounds_[(size_t)i]);
      else if (source_disposal == 3) copy_screen(this_, prev_);
    }
  }

  // ----- phase 4: empty frames and disposals

  bool single_pixel_transparent(Gif_Image* gfi) {
    bool decoded = false;
    if (!gfi->img) {
      Gif_FullUncompressImage(gfs_, gfi, nullptr);
      decoded = gfi->img != nullptr;
    }
    const bool t = gfi->img && gfi->img[0][0] == gfi->transparent;
    if (decoded) Gif_ReleaseUncompressedImage(gfi);
    return t;
  }

  bool removable(Gif_Image* prev, Gif_Image* gfi) {
    return gfi->width == 1 && gfi->height == 1 && gfi->transparent >= 0 && !gfi->identifier &&
           !(gfi->comment && gfi->comment->count > 0) && !gfi->extension_list &&
           (gfi->disposal <= 1 || gfi->disposal == 3) && gfi->delay != 0 && prev->delay != 0 &&
           prev->disposal <= 1 && single_pixel_transparent(gfi);
  }

  void finalize() {
    // A transparent background is the first frame's transparent index, or
    // none at all when that frame is opaque (the input had no background
    // colour to show).
    if (background_ == 0)
      gfs_->background = gfs_->images[0]->transparent >= 0 ? (uint16_t)gfs_->images[0]->transparent : 256;
    if (!keep_empty_)
      for (int i = 1; i < gfs_->nimages;) {
        Gif_Image* prev = gfs_->images[i - 1];
        Gif_Image* gfi = gfs_->images[i];
        if (removable(prev, gfi)) {
          const int delay = prev->delay + gfi->delay;
          prev->delay = (uint16_t)(delay > 65535 ? 65535 : delay);
          Gif_RemoveImage(gfs_, i);
        } else {
          ++i;
        }
      }
    for (int i = 0; i < gfs_->nimages; ++i) {
      Gif_Image* gfi = gfs_->images[i];
      // Some readers apply a "background" or "previous" disposal to the next
      // frame too when that one has no graphic control extension: such a
      // frame keeps one.
      const bool after_erasing = i > 0 && erases(gfs_->images[i - 1]->disposal);
      if (gfi->disposal == 1 && gfi->delay == 0 && gfi->transparent < 0 && !after_erasing)
        gfi->disposal = 0;
    }
  }

  Gif_Stream* gfs_;
  int level_;
  bool keep_empty_;
  bool huge_;
  std::vector<Gif_Color>& all_;
  Gif_Colormap* in_global_;
  uint32_t background_;
  int n_ = 0;
  size_t sw_ = 0, sh_ = 0;
  P* last_ = nullptr;
  P* this_ = nullptr;
  P* next_ = nullptr;
  P* prev_ = nullptr;
  bool next_valid_ = false;
  std::vector<Gif_OptData> opt_;
  std::vector<Gif_OptBounds> src_bounds_;
  std::vector<bool> had_raster_;
  std::vector<uint8_t> marks_;
  std::vector<uint32_t> touched_;
  std::vector<uint32_t> out_index_;
  std::vector<int> frame_map_;
};

// The all_colormap index of the colour, entered when new.
uint32_t all_colormap_index(kchist* hash, std::vector<Gif_Color>& all, const Gif_Color& c) {
  kchistitem* it = kchist_add(hash, kac_make8g(c.gfc_red, c.gfc_green, c.gfc_blue), 0);
  if (!it) Gif_FailAllocation(1);  // over a billion distinct colours
  if (it->count == 0) {
    it->count = (uint32_t)all.size();
    all.push_back(c);
  }
  return it->count;
}

// Gives every colour of the colormap its all_colormap index (in `pixel`).
void add_colormap(kchist* hash, std::vector<Gif_Color>& all, Gif_Colormap* cm) {
  for (int k = 0; k < cm->ncol; ++k) cm->col[k].pixel = all_colormap_index(hash, all, cm->col[k]);
}

void run_optimizer(Gif_Stream* gfs, int flags, int huge_stream) {
  std::vector<Gif_Color> all(1);
  all[0] = Gif_Color{0, 255, 255, 255, 0};
  for (int i = 0; i < gfs->nimages; ++i) {
    const Gif_Image* gfi = gfs->images[i];
    if (gfi->transparent < 0) continue;
    const Gif_Colormap* cm = gfi->local ? gfi->local : gfs->global;
    if (cm && gfi->transparent < cm->ncol) all[0] = cm->col[gfi->transparent];
    break;
  }
  Gif_Colormap* in_global = gfs->global;
  if (in_global) {
    in_global->refcount++;
  } else {
    in_global = Gif_NewFullColormap(256, 256);
    for (int k = 0; k < 256; ++k) in_global->col[k] = Gif_Color{0, (uint8_t)k, (uint8_t)k, (uint8_t)k, 0};
    in_global->refcount++;
  }
  kchist hash;
  kchist_init(&hash);
  bool any_global_use = false;
  for (int i = 0; i < gfs->nimages; ++i) any_global_use |= !gfs->images[i]->local;
  if (any_global_use) add_colormap(&hash, all, in_global);
  for (int i = 0; i < gfs->nimages; ++i)
    if (gfs->images[i]->local) add_colormap(&hash, all, gfs->images[i]->local);

  Gif_CalculateScreenSize(gfs, 0);
  uint32_t background = 0;
  const Gif_Image* first = gfs->images[0];
  if (first->transparent < 0 && gfs->global && gfs->background < gfs->global->ncol) {
    background = all_colormap_index(&hash, all, gfs->global->col[gfs->background]);
  }
  kchist_cleanup(&hash);

  if (all.size() < 65535) {
    Optimizer<uint16_t>(gfs, flags, huge_stream != 0, all, in_global, background).run();
  } else {
    Optimizer<uint32_t>(gfs, flags, huge_stream != 0, all, in_global, background).run();
  }
  Gif_DeleteColormap(in_global);
}

}  // namespace

void optimize_fragments(Gif_Stream* gfs, int optimize_flags, int huge_stream) {
  if (!gfs || gfs->nimages <= 0 || (optimize_flags & GT_OPT_MASK) == 0) return;
  try {
    run_optimizer(gfs, optimize_flags, huge_stream);
  } catch (const std::bad_alloc&) {
    Gif_FailAllocation(0);
  }
}

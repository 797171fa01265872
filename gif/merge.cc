// Assembly of one output stream from an interval of the frame list: one
// merged global colormap with local fallback, transparency on a free slot,
// crops, flips, rotations, per-frame overrides, screen and background.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gif/tessel.h"

// Builds one output stream from frames that may come from several source streams.
// merge_frame_interval flattens nested framesets into a list, prepares each source stream, settles
// the crops, marks needed colours, and then copies the frames one by one before choosing the
// screen size and background. The passes communicate through the source colormaps: haspixel holds
// the marks and pixel the slot in the output's global colormap. All frames must therefore be
// marked before the first is merged, and marks reset before that. Merging consumes the frames,
// whose image and stream references are dropped as it goes.
int warn_local_colormaps = 1;
Gif_ReadErrorHandler gt_read_error_handler = nullptr;

namespace {

// Marks in source colormaps during assembly.
const int kUsed = 1;
// A bit in a source colour's haspixel, which can stand beside kUsed. kTransparentSlot has the same
// value but belongs to output colormaps, where haspixel is compared as a whole.
const int kTransparentMark = 2;
// Value of a source colour's pixel while it has no slot in the output's global colormap. Slots run
// from 0 to 255, so 256 can't be mistaken for one.
const uint32_t kNotEntered = 256;
// A slot that holds only some frame's transparent colour; any colour may
// take it over.
const int kTransparentSlot = 2;
// Source image flag: decoding errors were already reported once.
const uint32_t kErrorsReported = 1;
// Source stream flags: not prepared for the current output yet; screen
// already brought up to its frames (done once: input streams do not change).
const uint32_t kStreamUnmerged = 0x61000000;
// Shares user_flags with kStreamUnmerged without overlapping its bits, so clearing that flag for
// each output leaves this one set.
const uint32_t kScreenComputed = 1;
// Landmark of the output being assembled, for its whole-output warnings.
const char* g_output_landmark = nullptr;

// One frame to write, in output order. fr points into the frameset's own array, so that array must
// not move while items exist. The background fields are filled during merging, while the source
// stream is still held, and read once all frames are done.
struct MergeItem {
  Gt_Frame* fr;
  Gif_Image* out;  // output image, or none when cropped away
  int bg_kind;     // 0 none, 1 colour, 2 transparent
  Gif_Color bg;
};

// The delay a frame gets: its own request, else its image's.
int long_delay(const Gt_Frame* fr) { return fr->delay >= 0 ? fr->delay : fr->image->delay; }

// Depth first: nested frames come out before the frame that holds them, and the holder itself is
// listed when its use is positive. f2 is inclusive and is cut off at the end of the set.
void flatten(Gt_Frameset* fs, int f1, int f2, std::vector<MergeItem>& out) {
  for (int i = f1; i <= f2 && i < fs->count; ++i) {
    Gt_Frame* fr = &fs->f[i];
    if (fr->nest && fr->nest->count > 0) {
      // A single nested frame that replaces an unused holder takes over the delay, disposal and
      // name it doesn't set itself. With a holder delay of -1 and an image delay of 10, a nested
      // delay of -1 becomes 10. Two or more nested frames inherit nothing.
      if (fr->use < 0 && fr->nest->count == 1) {
        Gt_Frame* n = &fr->nest->f[0];
        if (n->delay < 0) n->delay = long_delay(fr);
        if (n->disposal < 0) n->disposal = fr->disposal >= 0 ? fr->disposal : fr->image->disposal;
        if (!n->name && !n->no_name) {
          if (fr->no_name) n->no_name = 1;
          else n->name = fr->name ? fr->name : fr->image->identifier;
        }
      }
      flatten(fr->nest, 0, fr->nest->count - 1, out);
    }
    if (fr->use > 0) out.push_back(MergeItem{fr, nullptr, 0, Gif_Color{}});
  }
}

// Must run before marking for a new output: a slot number left from an earlier output would be
// taken as already entered and point at an unrelated colour.
void reset_marks(Gif_Colormap* cm) {
  if (!cm) return;
  for (int i = 0; i < cm->ncol; ++i) {
    cm->col[i].haspixel = 0;
    cm->col[i].pixel = kNotEntered;
  }
}

// The result is null when the image has no local colormap and the stream no global one, so callers
// test it.
Gif_Colormap* image_colormap(Gif_Stream* s, Gif_Image* gfi) { return gfi->local ? gfi->local : s->global; }

// Decodes kept data, reporting its errors only the first time.
bool ensure_raster(Gif_Stream* s, Gif_Image* gfi) {
  // True is returned when this call produced the raster, which tells mark_used_colors whether it
  // may release it again. A raster that was already there belongs to someone else's plan.
  if (gfi->img) return false;
  Gif_ReadErrorHandler h = (gfi->user_flags & kErrorsReported) ? nullptr : gt_read_error_handler;
  Gif_FullUncompressImage(s, gfi, h);
  gfi->user_flags |= kErrorsReported;
  if (!gfi->img) {
    // Nothing to decode: an all-zero raster keeps the frame's geometry.
    Gif_CreateUncompressedImage(gfi, 0);
    // The cast comes first because width times height can exceed an int: 65535 x 65535 is over
    // four billion.
    if (gfi->image_data) memset(gfi->image_data, 0, (size_t)gfi->width * gfi->height);
  }
  return true;
}

// Applies a frame's transparency request to the source image; drops a
// request that cannot be met (with a warning when `complain`).
void apply_transparency_request(Gt_Frame* fr, Gif_Image* gfi, bool complain) {
  // 255 asks for no transparency, 1 names a colour by value, 2 gives a colormap index in pixel,
  // and 0 is no request. The request is applied twice per frame, once while marking and once while
  // merging, with the source value restored in between; only the first time complains.
  int kind = fr->transparent.haspixel;
  if (kind == 255) {
    gfi->transparent = -1;
  } else if (kind == 1 || kind == 2) {
    // The colormap comes from the frame's own image even when gfi is a cropped copy, so both calls
    // resolve to the same index.
    Gif_Colormap* cm = image_colormap(fr->stream, fr->image);
    int idx;
    if (complain)
      idx = find_color_or_error(&fr->transparent, fr->stream, cm, fr->input_filename, "transparent");
    else if (kind == 2)
      idx = cm && (int)fr->transparent.pixel < cm->ncol ? (int)fr->transparent.pixel : -1;
    else
      idx = cm ? Gif_FindColor(cm, &fr->transparent) : -1;
    // Clearing a failed request makes the frame count as having none in the background test that
    // follows, and keeps the second call from trying again.
    if (idx >= 0) gfi->transparent = (int16_t)idx;
    else fr->transparent.haspixel = 0;
  }
}

// Sets kUsed on the colours drawn inside the crop, or in the whole image without one. The
// transparent index and values beyond the colormap are skipped. Marks add up over frames that
// share a colormap.
void mark_used_colors(Gif_Stream* s, Gif_Image* gfi, const Gt_Crop* crop, bool keep_raster) {
  Gif_Colormap* cm = image_colormap(s, gfi);
  if (!cm || cm->ncol <= 0) return;
  bool decoded = ensure_raster(s, gfi);
  int x0 = 0, y0 = 0, x1 = gfi->width, y1 = gfi->height;
  if (crop) {
    // Turns the crop from screen to image coordinates. With crop x 10 and width 20, an image at
    // left 15 and 30 wide is scanned from max(0, -5) = 0 up to min(30, 15) = 15.
    x0 = std::max(0, crop->x - gfi->left);
    y0 = std::max(0, crop->y - gfi->top);
    x1 = std::min<int>(gfi->width, crop->x + crop->w - gfi->left);
    y1 = std::min<int>(gfi->height, crop->y + crop->h - gfi->top);
  }
  int ncol = cm->ncol, t = gfi->transparent;
  // Counts the colours still to be found, so the scan can stop early; a later frame whose colormap
  // is fully marked reads no pixels at all.
  int unmarked = 0;
  for (int i = 0; i < ncol; ++i)
    if (!(cm->col[i].haspixel & kUsed) && i != t) ++unmarked;
  for (int y = y0; y < y1 && unmarked > 0 && gfi->img; ++y) {
    const uint8_t* row = gfi->img[y];
    for (int x = x0; x < x1; ++x) {
      int v = row[x];
      if (v < ncol && v != t && !(cm->col[v].haspixel & kUsed)) {
        cm->col[v].haspixel |= kUsed;
        if (--unmarked == 0) break;
      }
    }
  }
  if (decoded && !keep_raster) Gif_ReleaseUncompressedImage(gfi);
}

// Shrinks a transparency crop to the bounding box of the frames' visible pixels.
void crop_to_content(Gt_Crop* crop, std::vector<MergeItem>& items) {
  // The limits start outside the 16-bit coordinate range, so the first visible box replaces them,
  // and a negative r at the end means that no frame showed anything.
  int l = 65536, t = 65536, r = -1, b = -1;
  for (MergeItem& it : items) {
    if (it.fr->crop != crop) continue;
    Gif_Image* gfi = it.fr->image;
    ensure_raster(it.fr->stream, gfi);
    int x0 = std::max<int>(crop->x, gfi->left), y0 = std::max<int>(crop->y, gfi->top);
    int x1 = std::min<int>(crop->x + crop->w, gfi->left + gfi->width);
    int y1 = std::min<int>(crop->y + crop->h, gfi->top + gfi->height);
    if (x0 >= x1 || y0 >= y1) continue;
    int tr = gfi->transparent;
    // With transparency turned off each pixel is visible, so the whole overlap with the crop
    // counts.
    if (it.fr->transparent.haspixel == 255) tr = -1;
    if (tr >= 0 && gfi->img) {
      // Both tests take screen coordinates and subtract the image position. Rows are trimmed
      // first, so the column tests read just the rows that remain.
      auto row_clear = [&](int y) {
        const uint8_t* p = gfi->img[y - gfi->top];
        for (int x = x0; x < x1; ++x)
          if (p[x - gfi->left] != tr) return false;
        return true;
      };
      auto col_clear = [&](int x, int ya, int yb) {
        for (int y = ya; y < yb; ++y)
          if (gfi->img[y - gfi->top][x - gfi->left] != tr) return false;
        return true;
      };
      while (y0 < y1 && row_clear(y0)) ++y0;
      while (y1 > y0 && row_clear(y1 - 1)) --y1;
      while (x0 < x1 && col_clear(x0, y0, y1)) ++x0;
      while (x1 > x0 && col_clear(x1 - 1, y0, y1)) --x1;
      if (x0 >= x1 || y0 >= y1) continue;
    }
    l = std::min(l, x0);
    t = std::min(t, y0);
    r = std::max(r, x1);
    b = std::max(b, y1);
  }
  // Nothing visible in any frame leaves an empty crop, which is still marked ready and so crops
  // its frames away entirely.
  if (r < 0) {
    crop->w = crop->h = 0;
  } else {
    crop->x = l;
    crop->y = t;
    crop->w = r - l;
    crop->h = b - t;
  }
  crop->left_offset = crop->x;
  crop->top_offset = crop->y;
}

// Measures the crop against the union of all frames that share it, since the same rectangle must
// suit each of them. It needs images and streams still attached, so it runs before any frame is
// merged.
void compute_crop(Gt_Crop* crop, std::vector<MergeItem>& items) {
  long l = 65536, t = 65536, r = -1, b = -1;
  const char* landmark = nullptr;
  for (MergeItem& it : items) {
    if (it.fr->crop != crop) continue;
    if (!landmark) landmark = it.fr->input_filename;
    Gif_Image* gfi = it.fr->image;
    long fl, ft, fr, fb;
    if (it.fr->position_is_offset) {
      // Such a frame is measured by its whole source screen instead of its own rectangle.
      fl = ft = 0;
      fr = it.fr->stream->screen_width;
      fb = it.fr->stream->screen_height;
    } else {
      fl = gfi->left;
      ft = gfi->top;
      fr = fl + gfi->width;
      fb = ft + gfi->height;
    }
    l = std::min(l, fl);
    t = std::min(t, ft);
    r = std::max(r, fr);
    b = std::max(b, fb);
  }
  if (r < 0) {
    // 2 means tried and unusable. It is not 0, so the crop isn't computed again for the next frame
    // that shares it, and not 1, so its frames are merged uncropped.
    crop->ready = 2;
    return;
  }
  long x = l + crop->spec_x, y = t + crop->spec_y;
  // A width of zero or less is counted back from the right edge. For bounds 0 to 100, spec_x 10
  // and spec_w -20 give 100 - 10 - 20 = 70, so the crop ends at 80. Height works the same way.
  long w = crop->spec_w > 0 ? crop->spec_w : r - x + crop->spec_w;
  long h = crop->spec_h > 0 ? crop->spec_h : b - y + crop->spec_h;
  crop->left_offset = (int)std::clamp(x, -70000L, 70000L);
  crop->top_offset = (int)std::clamp(y, -70000L, 70000L);
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > r || y + h > b) {
    lerror(landmark, "cropping dimensions don%,t fit image");
    crop->ready = 2;
    return;
  }
  crop->x = (int)x;
  crop->y = (int)y;
  crop->w = (int)w;
  crop->h = (int)h;
  crop->ready = 1;
  if (crop->transparent_edges) crop_to_content(crop, items);
}

// Callers must keep the returned pointer, as the list is created on first need. An empty or null
// src returns dest as it was, possibly null; src stays with the caller.
Gif_Comment* append_comments(Gif_Comment* dest, const Gif_Comment* src) {
  if (!src || src->count == 0) return dest;
  if (!dest) dest = Gif_NewComment();
  for (int i = 0; i < src->count; ++i) Gif_AddComment(dest, src->str[i], src->len[i]);
  return dest;
}

// Copies one image into dest. It finds the pixel values present, maps them into the global
// colormap or a new local one, picks a transparent index, then either reuses the LZW data or
// rewrites the pixels. The colormap marks must be complete, since merging into the global colormap
// enters marked colours and not the values seen here.
Gif_Image* merge_image(Gif_Stream* dest, Gif_Stream* src, Gif_Image* srci, Gt_Frame* fr,
                       bool same_compressed_ok) {
  Gif_Colormap* imagecm = image_colormap(src, srci);
  int ncol = imagecm ? imagecm->ncol : 0;
  int t = srci->transparent;
  bool inused[256] = {};
  int nused = 0;
  bool undefined = false;
  for (int y = 0; y < srci->height && srci->img && nused < 256; ++y) {
    const uint8_t* row = srci->img[y];
    for (int x = 0; x < srci->width; ++x) {
      int v = row[x];
      if (v == t || inused[v]) continue;
      inused[v] = true;
      if (v >= ncol) undefined = true;
      if (++nused >= 256) break;
    }
  }
  if (undefined) lwarning(fr->input_filename, "some colors undefined by colormap");

  // Values without a mapping stay at 0, so pixels that no colormap entry defines show the output's
  // first colour.
  uint8_t map[256] = {};
  Gif_Colormap* localcm = nullptr;
  if (imagecm && ncol > 0 && merge_colormap_if_possible(dest->global, imagecm)) {
    for (int v = 0; v < ncol; ++v)
      if (imagecm->col[v].pixel < kNotEntered) map[v] = (uint8_t)imagecm->col[v].pixel;
  } else if (imagecm && ncol > 0) {
    // Packs the colours this image draws in ascending order: values 3, 7 and 200 become 0, 1 and
    // 2. The capacity of 256 leaves room for a transparent entry behind them.
    localcm = Gif_NewFullColormap(0, 256);
    for (int v = 0; v < ncol; ++v)
      if (inused[v]) {
        map[v] = (uint8_t)localcm->ncol;
        localcm->col[localcm->ncol] = imagecm->col[v];
        localcm->col[localcm->ncol].haspixel = 0;
        localcm->ncol++;
      }
    if (localcm->ncol == 0) {
      // Only undefined values: the frame uses the global table like a frame
      // without any table.
      Gif_DeleteColormap(localcm);
      localcm = nullptr;
    }
  }
  // True while each pixel value present keeps its number, a condition for copying LZW data
  // unchanged. An undefined value breaks it, because it is rewritten to 0.
  bool trivial = true;
  for (int v = 0; v < 256; ++v)
    if (inused[v] && (v >= ncol || map[v] != v)) trivial = false;

  Gif_Colormap* outcm = localcm ? localcm : dest->global;
  int newt = -1;
  if (t >= 0) {
    // Slots this frame draws opaquely. Any other slot can serve as its transparent index, whatever
    // colour it holds, because the frame never shows that colour.
    bool outused[256] = {};
    for (int v = 0; v < 256; ++v)
      if (inused[v]) outused[map[v]] = true;
    // Keeping the source's own index is preferred, since the LZW data can be reused only if the
    // transparent index is also unchanged.
    if (trivial && t < 256 && !outused[t] && t < outcm->ncol) {
      newt = t;
    } else {
      for (int k = 0; k < outcm->ncol; ++k)
        if (!outused[k]) {
          newt = k;
          break;
        }
      if (newt < 0) {
        // When each counted slot is drawn, the index just past the last entry is taken: with five
        // entries, index 5. ncol isn't raised, so a colour of a later frame may still be entered
        // there without changing what this frame shows.
        newt = std::min(outcm->ncol, 255);
        if (outcm->ncol < 256) {
          Gif_Color c = imagecm && t < ncol ? imagecm->col[t] : Gif_Color{};
          c.haspixel = kTransparentSlot;
          c.pixel = 0;
          outcm->col[newt] = c;
        }
      }
    }
  }

  Gif_Image* desti = Gif_NewImage();
  desti->identifier = Gif_CopyString(srci->identifier);
  desti->delay = srci->delay;
  desti->disposal = srci->disposal;
  desti->left = srci->left;
  desti->top = srci->top;
  desti->width = srci->width;
  desti->height = srci->height;
  desti->interlace = srci->interlace;
  desti->transparent = (int16_t)newt;
  if (localcm) {
    desti->local = localcm;
    localcm->refcount++;
  }
  // LZW codes carry pixel values, so they may be copied only when neither the colours nor the
  // transparent index are renumbered and decoding met no errors. Otherwise the pixels are mapped
  // below.
  if (trivial && newt == t && same_compressed_ok && srci->compressed && srci->compressed_errors == 0 &&
      srci->compressed_len > 0) {
    desti->compressed = Gif_NewArray<uint8_t>(srci->compressed_len);
    memcpy(desti->compressed, srci->compressed, srci->compressed_len);
    desti->compressed_len = srci->compressed_len;
    desti->free_compressed = Gif_Free;
  } else if (srci->img) {
    Gif_CreateUncompressedImage(desti, 0);
    for (int y = 0; y < srci->height; ++y) {
      const uint8_t* in = srci->img[y];
      uint8_t* out = desti->img[y];
      for (int x = 0; x < srci->width; ++x) {
        int v = in[x];
        out[x] = v == t ? (uint8_t)newt : map[v];
      }
    }
  }

  desti->comment = append_comments(nullptr, srci->comment);
  if (!fr->no_extensions)
    for (Gif_Extension* e = srci->extension_list; e; e = e->next) {
      // 255 is the GIF label of application extensions.
      if (e->kind == 255 && fr->no_app_extensions) continue;
      Gif_Extension* c = Gif_CopyExtension(e);
      if (c) Gif_AddExtension(dest, desti, c);
    }
  // The frame's own extensions are moved, not copied: each is unlinked before it joins dest, and
  // the frame's list ends up empty. They are added even when the source's extensions are
  // suppressed.
  while (Gif_Extension* e = fr->extensions) {
    fr->extensions = e->next;
    e->next = nullptr;
    Gif_AddExtension(dest, desti, e);
  }
  Gif_AddImage(dest, desti);
  return desti;
}

}  // namespace

// Enters the used colours of src into dest and stores each slot in pixel. Returns 1 when all fit.
// Otherwise it returns 0 with dest->ncol unchanged, and the image needs a local colormap. Each
// colour tries an equal entry, then a new one, then a slot reserved for transparency.
int merge_colormap_if_possible(Gif_Colormap* dest, Gif_Colormap* src) {
  int ndestcol = dest->ncol;
  int old_ncol = dest->ncol;
  bool trivial_map = true;
  for (int i = 0; i < src->ncol; ++i) {
    Gif_Color* c = &src->col[i];
    if (c->haspixel & kUsed) {
      // Colours entered for an earlier frame keep their slot, so frames sharing a source colormap
      // agree on it and repeat no search.
      if (c->pixel >= kNotEntered) {
        int mapto = -1;
        for (int j = 0; j < ndestcol; ++j)
          if (dest->col[j].haspixel != kTransparentSlot && Gif_ColorEq(dest->col[j], *c)) {
            mapto = j;
            break;
          }
        if (mapto < 0 && ndestcol < 256) {
          mapto = ndestcol++;
          dest->col[mapto] = *c;
          dest->col[mapto].haspixel = 0;
          dest->col[mapto].pixel = 0;
        }
        // With 256 entries in place, a slot held for transparency is given up. Frames using it as
        // their transparent index are unaffected, as they don't show its colour.
        if (mapto < 0)
          for (int j = 0; j < ndestcol; ++j)
            if (dest->col[j].haspixel == kTransparentSlot) {
              mapto = j;
              dest->col[j] = *c;
              dest->col[j].haspixel = 0;
              dest->col[j].pixel = 0;
              break;
            }
        if (mapto < 0) {
          // Takes back the entries that were never counted. If dest had 250 colours and a seventh
          // new one fails, the six placed at 250 to 255 become unentered again; mappings below 250
          // remain valid.
          for (int k = 0; k < src->ncol; ++k)
            if (src->col[k].pixel < kNotEntered && (int)src->col[k].pixel >= old_ncol)
              src->col[k].pixel = kNotEntered;
          if (warn_local_colormaps == 1) {
            static int warned = 0;
            warn_once(&warned, g_output_landmark,
                      "too many colors, using local colormaps\n"
                      "  (You may want to try %<--colors 256%>.)",
                      "too many colors, using local colormaps");
            warn_local_colormaps = 2;
          }
          return 0;
        }
        c->pixel = (uint32_t)mapto;
      }
      // Tracks whether the used colours so far kept their source index, which decides if reserving
      // a slot for the transparent colour is worthwhile.
      if (c->pixel != (uint32_t)i) trivial_map = false;
    } else if ((c->haspixel & kTransparentMark) && trivial_map && ndestcol == i && ndestcol < 256) {
      // Keep the identity mapping: the transparent colour stays at its index.
      dest->col[ndestcol] = *c;
      // Into an empty dest, colours 0, 1 and 3 with transparent 2 give slots 0, 1, a reserved 2,
      // and 3. Without the reservation colour 3 would move to 2 and the LZW data could not be
      // reused. The mark also hides the slot from colour searches.
      dest->col[ndestcol].haspixel = kTransparentSlot;
      dest->col[ndestcol].pixel = 0;
      ndestcol++;
    }
  }
  dest->ncol = ndestcol;
  return 1;
}

// Makes the crops of the interval be computed afresh, as their bounds depend on which frames go
// into an output. A negative or too large f2 means the last frame, and nested sets are covered
// whole.
void unmark_crops(Gt_Frameset* fs, int f1, int f2) {
  if (f2 < 0 || f2 >= fs->count) f2 = fs->count - 1;
  for (int i = f1; i <= f2; ++i) {
    if (fs->f[i].crop) fs->f[i].crop->ready = 0;
    if (fs->f[i].nest) unmark_crops(fs->f[i].nest, 0, -1);
  }
}

// Returns the new stream, or null when the interval has no frame to write. A positive
// compress_immediately compresses each frame once merged, a negative one keeps rasters, and 0
// keeps them unless the output is huge. Frames lose their image and stream, so each can be merged
// once.
Gif_Stream* merge_frame_interval(Gt_Frameset* frames, int f1, int f2, Gt_OutputData* output,
                                 int compress_immediately, int* huge_stream) {
  if (f2 < 0) f2 = frames->count - 1;
  g_output_landmark = output->active_output_name;
  std::vector<MergeItem> items;
  flatten(frames, f1, f2, items);
  if (items.empty()) {
    lerror(output->active_output_name, "empty output GIF not written");
    return nullptr;
  }

  Gif_Stream* dest = Gif_NewStream();
  dest->global = Gif_NewFullColormap(0, 256);
  dest->global->refcount++;
  dest->loopcount = -1;

  uint64_t units = 0;
  // Roughly one unit per 1024 pixels plus one per frame. A 1000 x 1000 frame counts 976 + 1 = 977
  // units, so 210 such frames pass the limit of 204800.
  for (MergeItem& it : items)
    units += (uint64_t)it.fr->image->width * it.fr->image->height / 1024 + 1;
  *huge_stream = units > 204800;
  if (*huge_stream && compress_immediately == 0) {
    lwarning(output->active_output_name, "huge GIF, conserving memory (processing may take a while)");
    compress_immediately = 1;
  }

  // Each source stream is prepared once, in order of first use.
  // Only the merged images' marks are ever read, so only their local
  // colormaps are reset: an output of one frame costs the same however many
  // frames its input has.
  for (MergeItem& it : items) it.fr->stream->user_flags |= kStreamUnmerged;
  // The flag was set on all streams first, so the stream-wide work runs at the first frame of
  // each. No mark has been set yet, so resetting a local colormap that two frames share does no
  // harm.
  for (MergeItem& it : items) {
    Gif_Stream* s = it.fr->stream;
    if (s->user_flags & kStreamUnmerged) {
      s->user_flags &= ~kStreamUnmerged;
      if (!(s->user_flags & kScreenComputed)) Gif_CalculateScreenSize(s, 0);
      s->user_flags |= kScreenComputed;
      reset_marks(s->global);
      // The first source with a loop count of 0 or more decides for the output.
      if (dest->loopcount < 0) dest->loopcount = s->loopcount;
      if (!it.fr->no_comments) dest->end_comment = append_comments(dest->end_comment, s->end_comment);
    }
    reset_marks(it.fr->image->local);
  }

  bool any_crop = false;
  for (MergeItem& it : items)
    if (it.fr->crop) any_crop = true;
  bool output_changes_pixels = output->colormap_size > 0 || output->colormap_fixed ||
                               (output->optimizing & 0xFFFF) || output->scaling;
  // Kept LZW data is reused unless later steps re-encode everything anyway, a
  // crop changes frame geometry or lossy compression was asked for (which
  // only a fresh encoding applies).
  bool same_compressed_ok = !output_changes_pixels && !any_crop && gif_write_info.loss == 0;

  // Crops come before marking, which counts just the colours inside them.
  for (MergeItem& it : items) {
    Gt_Crop* c = it.fr->crop;
    if (c && c->ready == 0) compute_crop(c, items);
  }

  // A huge output drops each raster after marking and decodes it again when merging, trading time
  // for memory.
  bool keep_rasters = !*huge_stream;
  for (MergeItem& it : items) {
    Gt_Frame* fr = it.fr;
    Gif_Image* gfi = fr->image;
    Gif_Colormap* cm = image_colormap(fr->stream, gfi);
    // Other frames may share this image, so the requested transparency is put in for the marking
    // and taken out again at the end of the loop body.
    int saved = gfi->transparent;
    apply_transparency_request(fr, gfi, true);
    mark_used_colors(fr->stream, gfi, fr->crop && fr->crop->ready == 1 ? fr->crop : nullptr,
                     keep_rasters);
    if (cm && gfi->transparent >= 0 && gfi->transparent < cm->ncol)
      cm->col[gfi->transparent].haspixel |= kTransparentMark;
    Gif_Stream* s = fr->stream;
    int disposal = fr->disposal >= 0 ? fr->disposal : gfi->disposal;
    bool opaque_kept = fr->transparent.haspixel == 0 && saved < 0;
    bool makes_transparent = fr->transparent.haspixel == 1 || fr->transparent.haspixel == 2;
    // A frame that fills its source screen hides the background unless its disposal later erases
    // it. Where the background can show, its colour is marked so that it enters the global
    // colormap and can be found there at the end.
    bool covers = gfi->left == 0 && gfi->top == 0 && gfi->width >= s->screen_width &&
                  gfi->height >= s->screen_height;
    if (s->global && s->background < s->global->ncol && (makes_transparent || opaque_kept) &&
        (disposal == 2 || !covers))
      s->global->col[s->background].haspixel |= kUsed;
    gfi->transparent = (int16_t)saved;
  }

  int screen_w = 0, screen_h = 0;
  // Holds the comments of frames cropped away until the next written frame takes them, or the end
  // comment if none follows.
  Gif_Comment* pending_comments = nullptr;
  for (MergeItem& it : items) {
    Gt_Frame* fr = it.fr;
    Gif_Stream* src = fr->stream;
    Gif_Image* srci = fr->image;
    Gif_Image* work = srci;
    Gif_Image* cropped = nullptr;
    bool usable_crop = fr->crop && fr->crop->ready == 1;
    if (usable_crop) {
      ensure_raster(src, srci);
      // Cropping works on a copy because the source image may serve other frames. The copied LZW
      // data describes the uncropped size and has to go.
      cropped = Gif_CopyImage(srci);
      Gif_ReleaseCompressedImage(cropped);
      // The first output frame and frames without delay are kept even when nothing of them
      // remains. A dropped frame passes its delay to the one before: 10 followed by a dropped 5
      // becomes 15.
      bool preserve = dest->nimages == 0 || long_delay(fr) == 0;
      if (!crop_image(cropped, fr, preserve) && !preserve) {
        if (!fr->no_comments) pending_comments = append_comments(pending_comments, srci->comment);
        pending_comments = append_comments(pending_comments, fr->comment);
        if (dest->nimages > 0) {
          Gif_Image* prev = dest->images[dest->nimages - 1];
          prev->delay = clamp16((long)prev->delay + long_delay(fr));
        }
        fr->total_crop = 1;
        Gif_DeleteImage(cropped);
        goto release;
      }
      work = cropped;
    } else {
      ensure_raster(src, srci);
    }
    {
      int saved = work->transparent;
      apply_transparency_request(fr, work, false);
      // LZW data follows the stored row order, so a change of interlacing rules out its reuse just
      // as moved pixels do.
      bool frame_same = same_compressed_ok && !fr->flip_horizontal && !fr->flip_vertical &&
                        !fr->rotation && (fr->interlacing < 0 || fr->interlacing == srci->interlace);
      Gif_Image* desti = merge_image(dest, src, work, fr, frame_same);
      // Restored before the source's first image is examined for the background below, since that
      // may be this very image.
      work->transparent = (int16_t)saved;
      it.out = desti;

      int sw = src->screen_width, sh = src->screen_height;
      if (fr->flip_horizontal || fr->flip_vertical || fr->rotation) {
        if (!desti->img) {
          Gif_FullUncompressImage(dest, desti, nullptr);
          Gif_ReleaseCompressedImage(desti);
        }
        // Flips and rotations are worked out on the whole source screen, so the frame's offset is
        // added for them and removed afterwards.
        desti->left = clamp16((long)desti->left + fr->left_offset);
        desti->top = clamp16((long)desti->top + fr->top_offset);
        if (fr->flip_horizontal) flip_image(desti, fr, sw, sh, 0);
        if (fr->flip_vertical) flip_image(desti, fr, sw, sh, 1);
        if (fr->rotation == 1 || fr->rotation == 3) rotate_image(desti, fr, sw, sh, fr->rotation);
        else if (fr->rotation == 2) {
          flip_image(desti, fr, sw, sh, 0);
          flip_image(desti, fr, sw, sh, 1);
        }
        desti->left = clamp16((long)desti->left - fr->left_offset);
        desti->top = clamp16((long)desti->top - fr->top_offset);
      }
      // A quarter turn exchanges the sides: a 320 x 200 source asks for a 200 x 320 screen.
      if (fr->rotation == 1 || fr->rotation == 3) std::swap(sw, sh);
      screen_w = std::max(screen_w, sw);
      screen_h = std::max(screen_h, sh);

      if (fr->name || fr->no_name) {
        Gif_Free(desti->identifier);
        desti->identifier = Gif_CopyString(fr->name);
      }
      // Drops the source's comments but not those carried over from dropped frames or given for
      // this frame, which are added next, the carried ones first.
      if (fr->no_comments) {
        Gif_DeleteComment(desti->comment);
        desti->comment = nullptr;
      }
      if (pending_comments) {
        Gif_Comment* all = append_comments(nullptr, pending_comments);
        all = append_comments(all, desti->comment);
        Gif_DeleteComment(desti->comment);
        Gif_DeleteComment(pending_comments);
        pending_comments = nullptr;
        desti->comment = all;
      }
      desti->comment = append_comments(desti->comment, fr->comment);
      // Negative means not overridden. Positions come after cropping and turning, so a requested
      // left or top is final.
      if (fr->interlacing >= 0) desti->interlace = (uint8_t)fr->interlacing;
      if (fr->delay >= 0) desti->delay = (uint16_t)fr->delay;
      if (fr->disposal >= 0) desti->disposal = (uint8_t)fr->disposal;
      if (fr->left >= 0) desti->left = clamp16(fr->left);
      if (fr->top >= 0) desti->top = clamp16(fr->top);

      if (desti->img) {
        if (compress_immediately > 0) {
          Gif_FullCompressImage(dest, desti, &gif_write_info);
          // If compression gave no data, the raster stays as the only copy of the pixels.
          if (desti->compressed) Gif_ReleaseUncompressedImage(desti);
        } else {
          Gif_ReleaseCompressedImage(desti);
        }
      } else if (desti->compressed && compress_immediately <= 0) {
        Gif_FullUncompressImage(dest, desti, nullptr);
        Gif_ReleaseCompressedImage(desti);
      }

      // The background is judged by the source's first image, not by this frame: a transparent one
      // makes it transparent, otherwise the global colour counts if its index exists.
      Gif_Image* first = src->nimages > 0 ? src->images[0] : nullptr;
      if (first && first->transparent >= 0) {
        it.bg_kind = 2;
      } else if (first && src->global && src->background < src->global->ncol) {
        it.bg_kind = 1;
        it.bg = src->global->col[src->background];
      }
    }
    if (cropped) Gif_DeleteImage(cropped);
  release:
    // Once only the source stream holds the image, its pixels are not needed.
    if (srci->refcount <= 2) {
      // Two references are this frame's and the source stream's. A higher count means another
      // user, such as a later frame, which still needs the data.
      Gif_ReleaseUncompressedImage(srci);
      Gif_ReleaseCompressedImage(srci);
    }
    Gif_DeleteImage(srci);
    fr->image = nullptr;
    Gif_DeleteStream(src);
    fr->stream = nullptr;
  }
  if (pending_comments) {
    dest->end_comment = append_comments(dest->end_comment, pending_comments);
    Gif_DeleteComment(pending_comments);
  }

  // Screen.
  Gt_Frame* first_fr = items.front().fr;
  Gt_Frame* last_fr = items.back().fr;
  // When the first and last frame share a usable crop, its size replaces the source screens. A
  // crop to visible content leaves 0 x 0 instead, so the size follows from the merged frames.
  if (first_fr->crop && first_fr->crop == last_fr->crop && first_fr->crop->ready == 1) {
    if (first_fr->crop->transparent_edges) {
      screen_w = screen_h = 0;
    } else {
      screen_w = first_fr->crop->w;
      screen_h = first_fr->crop->h;
      if (first_fr->rotation == 1 || first_fr->rotation == 3) std::swap(screen_w, screen_h);
    }
  }
  if (output->screen_width >= 0) screen_w = output->screen_width;
  if (output->screen_height >= 0) screen_h = output->screen_height;
  dest->screen_width = clamp16(screen_w);
  dest->screen_height = clamp16(screen_h);
  Gif_CalculateScreenSize(dest, 0);

  // -2 stands for no request and keeps the sources' loop count.
  if (output->loopcount != -2) dest->loopcount = output->loopcount;

  // Background.
  Gif_Image* first_out = dest->nimages > 0 ? dest->images[0] : nullptr;
  // 2 gives an index, taken as it is; 1 gives a colour, looked up in the global colormap and
  // replaced by index 0 when absent.
  if (output->background.haspixel == 2) {
    dest->background = (uint16_t)output->background.pixel;
  } else if (output->background.haspixel == 1) {
    int idx = Gif_FindColor(dest->global, &output->background);
    if (idx < 0) {
      lwarning(output->active_output_name, "%s color not in colormap", "background");
      idx = 0;
    }
    dest->background = (uint16_t)idx;
    static int warned = 0;
    if (first_out && first_out->transparent >= 0)
      warn_once(&warned, output->active_output_name,
                "irrelevant background color\n"
                "  (The background will appear transparent because  the first image contains "
                "transparency.)",
                "irrelevant background color");
  } else {
    // Without a request, the background comes from the frames that can reveal it: those erased to
    // background, and a first frame that doesn't fill the screen.
    int kind = 0;
    Gif_Color chosen{};
    bool first_transparent = first_out && first_out->transparent >= 0;
    for (MergeItem& it : items) {
      if (!it.out) continue;
      bool first = it.out == first_out;
      bool covers = it.out->left == 0 && it.out->top == 0 &&
                    it.out->width >= dest->screen_width && it.out->height >= dest->screen_height;
      if (!(it.out->disposal == 2 || (first && !covers)) || it.bg_kind == 0) continue;
      // Red followed by blue conflicts, as does red followed by transparent. The loop then stops
      // and the first choice stands.
      bool conflict = (kind == 1 && it.bg_kind == 1 && !Gif_ColorEq(chosen, it.bg)) ||
                      (kind == 1 && it.bg_kind == 2) || kind == 2 ||
                      (it.bg_kind == 2 && !first_transparent);
      if (conflict) {
        static int warned = 0;
        warn_once(&warned, output->active_output_name,
                  "input images have conflicting background colors\n"
                  "  (This means some animation frames may appear incorrect.)",
                  "input images have conflicting background colors");
        break;
      }
      if (kind == 0) {
        kind = it.bg_kind;
        chosen = it.bg;
      }
    }
    // A transparent or undecided background uses index 0, as does a colour that didn't get into
    // the global colormap.
    int idx = kind == 1 ? Gif_FindColor(dest->global, &chosen) : 0;
    dest->background = (uint16_t)(idx < 0 ? 0 : idx);
  }

  bool needs_global = false;
  for (int i = 0; i < dest->nimages; ++i)
    if (!dest->images[i]->local) needs_global = true;
  // Frames without a local colormap need a global one, so an empty one becomes black and white.
  if (dest->global->ncol == 0 && needs_global) {
    dest->global->ncol = 2;
    dest->global->col[0] = Gif_Color{0, 0, 0, 0, 0};
    dest->global->col[1] = Gif_Color{0, 255, 255, 255, 0};
  }
  // Clears the reserved-slot marks, which have a meaning during assembly alone.
  for (int i = 0; i < dest->global->ncol; ++i) {
    dest->global->col[i].haspixel = 0;
    dest->global->col[i].pixel = 0;
  }
  return dest;
}

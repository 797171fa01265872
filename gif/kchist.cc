/*
 * Counts how many pixels a stream shows of each distinct colour. kchist_make tallies pixels per
 * colormap index, then turns the tallies into working-space colours through kchist_add, which
 * merges equal colours from different tables. Entries live in an open-addressed table that grows
 * as it fills and is finally packed into a plain array. Colours pass through the gamma tables on
 * entry, so the gamma must be set beforehand and kept while the entries are in use.
 */
#include "gif/kchist.h"

#include <cstring>

namespace {

// Must stay ascending, since grow takes the first size above the current one. Prime sizes let any
// nonzero step reach every slot.
const int kchist_sizes[] = {4093,    16381,    65521,    262139,    1048571,
                            4194301, 16777213, 67108859, 268435459, 1073741839};

uint32_t hash_of(kacolor k) {
  return ((uint32_t)(k.a[1] >> 5) << 5 | (uint32_t)(k.a[0] >> 5) << 15 | (uint32_t)(k.a[2] >> 5)) ^
         ((uint32_t)(uint16_t)k.a[3] << 7);
}
// Uses the low ten bits of each channel where hash_of drops the low five. Blues 1 and 2 with equal
// other channels share a start slot but step by 1 and 2.
uint32_t step_of(kacolor k) {
  return (uint32_t)(k.a[0] & 0x3FF) << 20 | (uint32_t)(k.a[1] & 0x3FF) << 10 | (uint32_t)(k.a[2] & 0x3FF);
}

void clear_slots(kchistitem* h, int capacity) {
  for (int i = 0; i < capacity; ++i) {
    h[i].ka.a[3] = -1;
    h[i].count = 0;
  }
}

// Slot holding k, or the empty slot where it belongs.
kchistitem* probe(const kchist* kch, kacolor k) {
  uint32_t cap = (uint32_t)kch->capacity;
  uint32_t i = hash_of(k) % cap;
  uint32_t step = step_of(k) % cap;
  if (step == 0) step = 1;
  // Ends only at a match or an empty slot, so the table must never be completely full; kchist_add
  // sees to that.
  while (true) {
    kchistitem* it = &kch->h[i];
    if (it->ka.a[3] < 0 || kac_eq(it->ka, k)) return it;
    i += step;
    if (i >= cap) i -= cap;
  }
}

void grow(kchist* kch) {
  int next = kch->capacity;
  for (int s : kchist_sizes)
    if (s > kch->capacity) {
      next = s;
      break;
    }
  if (next == kch->capacity) return;  // the largest table: keep probing it
  kchistitem* old = kch->h;
  int oldcap = kch->capacity;
  kch->h = Gif_NewArray<kchistitem>((size_t)next);
  kch->capacity = next;
  clear_slots(kch->h, next);
  // Slots depend on the capacity, so each entry is placed afresh. Pointers into the old table die
  // here.
  for (int i = 0; i < oldcap; ++i)
    if (old[i].ka.a[3] >= 0) *probe(kch, old[i].ka) = old[i];
  Gif_Free(old);
}

void add_counts(kchist* kch, const Gif_Colormap* cm, const uint64_t* counts, int skip) {
  int n = cm->ncol < 256 ? cm->ncol : 256;
  for (int i = 0; i < n; ++i)
    if (i != skip && counts[i]) kchist_add(kch, kac_make8g(cm->col[i].gfc_red, cm->col[i].gfc_green,
                                                             cm->col[i].gfc_blue),
                                           kchist_sat32(counts[i]));
}

}  // namespace

void kchist_init(kchist* kch) {
  kch->capacity = kchist_sizes[0];
  kch->h = Gif_NewArray<kchistitem>((size_t)kch->capacity);
  kch->n = 0;
  clear_slots(kch->h, kch->capacity);
}

void kchist_cleanup(kchist* kch) {
  Gif_Free(kch->h);
  kch->h = nullptr;
  kch->n = kch->capacity = 0;
}

kchistitem* kchist_add(kchist* kch, kacolor k, uint32_t count) {
  if (kch->capacity == 0) return nullptr;
  kchistitem* it = probe(kch, k);
  if (it->ka.a[3] < 0) {
    // Grows beyond 3/16 full to keep probes short: at capacity 4093 the 768th colour triggers it,
    // as 768 * 16 = 12288 exceeds 12279.
    if ((int64_t)(kch->n + 1) * 16 > (int64_t)kch->capacity * 3) {
      grow(kch);
      it = probe(kch, k);
    }
    // The largest table cannot grow: keep one slot empty so probes end.
    if (kch->n + 1 >= kch->capacity) return nullptr;
    it->ka = k;
    it->count = 0;
    ++kch->n;
  }
  uint64_t c = (uint64_t)it->count + count;
  it->count = kchist_sat32(c);
  return it;
}

kchistitem* kchist_find(const kchist* kch, kacolor k) {
  // A packed table has no hash positions left, so its n entries are scanned in turn.
  if (kch->capacity == 0) {
    for (int i = 0; i < kch->n; ++i)
      if (kac_eq(kch->h[i].ka, k)) return &kch->h[i];
    return nullptr;
  }
  kchistitem* it = probe(kch, k);
  return it->ka.a[3] < 0 ? nullptr : it;
}

void kchist_compress(kchist* kch) {
  int j = 0;
  for (int i = 0; i < kch->capacity; ++i)
    if (kch->h[i].ka.a[3] >= 0) kch->h[j++] = kch->h[i];
  kch->n = j;
  kch->capacity = 0;
}

void kchist_make(kchist* kch, Gif_Stream* gfs, uint64_t* ntransparent) {
  kchist_init(kch);
  uint64_t transparent = 0;
  uint64_t gcount[256];
  memset(gcount, 0, sizeof(gcount));
  const bool first_opaque = gfs->nimages > 0 && gfs->images[0]->transparent < 0;
  for (int imagei = 0; imagei < gfs->nimages; ++imagei) {
    Gif_Image* gfi = gfs->images[imagei];
    Gif_Colormap* cm = gfi->local ? gfi->local : gfs->global;
    if (!cm) continue;
    bool decoded = false;
    if (!gfi->img) {
      Gif_FullUncompressImage(gfs, gfi, nullptr);
      // Remembers that the pixels were unpacked here, so only those are released again below.
      decoded = gfi->img != nullptr;
      if (!gfi->img) continue;
    }
    uint64_t lcount[256];
    // Frames without a local table share gcount, which is converted once after the loop.
    uint64_t* count = gfi->local ? lcount : gcount;
    if (gfi->local) memset(lcount, 0, sizeof(lcount));
    // Pixels at the transparent index are counted aside.
    uint64_t before_transparent = gfi->transparent >= 0 ? count[gfi->transparent] : 0;
    for (int y = 0; y < gfi->height; ++y) {
      const uint8_t* row = gfi->img[y];
      for (int x = 0; x < gfi->width; ++x) ++count[row[x]];
    }
    // gcount may already hold this index as a real colour from earlier frames. If it goes from 10
    // to 15, 5 pixels are transparent and the count returns to 10.
    if (gfi->transparent >= 0) {
      transparent += count[gfi->transparent] - before_transparent;
      count[gfi->transparent] = before_transparent;
    }
    // Disposal to background exposes the frame's area once more, as the background colour if the
    // first image is opaque and the index is in the global table, otherwise as transparency.
    if (gfi->disposal == 2) {
      uint64_t area = (uint64_t)gfi->width * gfi->height;
      if (first_opaque && gfs->global && gfs->background < gfs->global->ncol)
        gcount[gfs->background] += area;
      else
        transparent += area;
    }
    if (gfi->local) add_counts(kch, gfi->local, lcount, gfi->transparent);
    if (decoded) Gif_ReleaseUncompressedImage(gfi);
  }
  if (gfs->global) add_counts(kch, gfs->global, gcount, -1);
  kchist_compress(kch);
  *ntransparent = transparent;
}

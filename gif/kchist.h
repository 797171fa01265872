// Colour hash table: counts per distinct working-space colour (with alpha),
// and the histogram of every colour a stream shows.
#ifndef GIF_KCHIST_H_
#define GIF_KCHIST_H_

#include <cstdint>

#include "gif/gif.h"
#include "gif/kcolor.h"

struct kchistitem {
  kacolor ka;      // an empty slot has alpha -1
  uint32_t count;  // saturates at 2^32 - 1
};

// Open addressing with double hashing over prime capacities. After
// kchist_compress the entries sit packed in h[0..n) and capacity is 0 (no
// more lookups).
struct kchist {
  kchistitem* h;
  int n;
  int capacity;
};

void kchist_init(kchist* kch);
void kchist_cleanup(kchist* kch);
// Adds `count` to the colour's entry (created with count 0 first when new)
// and returns it. The pointer is valid until the next addition. Null only
// when the largest table is full.
kchistitem* kchist_add(kchist* kch, kacolor k, uint32_t count);
// Entry of the colour, or null.
kchistitem* kchist_find(const kchist* kch, kacolor k);
void kchist_compress(kchist* kch);

// Histogram of the colours the stream shows (frames with no colormap are
// skipped). Transparent pixels, and background areas when the background
// shows as transparent, are not colours: they are returned in *ntransparent.
void kchist_make(kchist* kch, Gif_Stream* gfs, uint64_t* ntransparent);

// Saturating 32-bit count.
inline uint32_t kchist_sat32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v; }

#endif  // GIF_KCHIST_H_

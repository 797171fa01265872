// Colours in the 15-bit linear working space used by colour reduction and
// resizing: conversion from and to 8-bit channels through the gamma tables,
// distances and luminance.
#ifndef GIF_KCOLOR_H_
#define GIF_KCOLOR_H_

#include <cstdint>

#include "gif/gif.h"

constexpr int KC_MAX = 0x7FFF;   // largest working value
constexpr int KC_BITS = 15;

// Red, green, blue in 0..KC_MAX.
struct kcolor {
  int16_t a[3];
};
// kcolor plus alpha (KC_MAX opaque, 0 transparent).
struct kacolor {
  int16_t a[4];
};
// Wide channels for accumulated errors and sums.
struct wkcolor {
  int32_t a[3];
};

// forward: 8-bit channel -> working value; reverse: working value >> 7 ->
// approximate working value of the 8-bit result.
struct gamma_tables {
  uint16_t forward[256];
  uint16_t reverse[256];
};

enum colormap_gamma_type { KC_GAMMA_SRGB = 0, KC_GAMMA_NUMERIC = 1 };

// The tables in force. Written only by kc_set_gamma, which runs on the
// calling thread before any worker starts; workers only read.
extern gamma_tables kc_gamma;

// Rebuilds the tables when the type or the gamma changed.
void kc_set_gamma(int type, double gamma);

inline kcolor kc_make8g(int r, int g, int b) {
  kcolor k;
  k.a[0] = (int16_t)kc_gamma.forward[r];
  k.a[1] = (int16_t)kc_gamma.forward[g];
  k.a[2] = (int16_t)kc_gamma.forward[b];
  return k;
}
inline kcolor kc_makegfcg(const Gif_Color& c) { return kc_make8g(c.gfc_red, c.gfc_green, c.gfc_blue); }
inline kacolor kac_make8g(int r, int g, int b) {
  kcolor k = kc_make8g(r, g, b);
  return kacolor{{k.a[0], k.a[1], k.a[2], (int16_t)KC_MAX}};
}
inline kacolor kac_from(kcolor k, int alpha = KC_MAX) {
  return kacolor{{k.a[0], k.a[1], k.a[2], (int16_t)alpha}};
}
inline kcolor kc_from(kacolor k) { return kcolor{{k.a[0], k.a[1], k.a[2]}}; }
inline kcolor kc_clamp(int r, int g, int b) {
  auto c = [](int v) { return (int16_t)(v < 0 ? 0 : v > KC_MAX ? KC_MAX : v); };
  return kcolor{{c(r), c(g), c(b)}};
}
inline bool kc_eq(kcolor x, kcolor y) { return x.a[0] == y.a[0] && x.a[1] == y.a[1] && x.a[2] == y.a[2]; }
inline bool kac_eq(kacolor x, kacolor y) {
  return x.a[0] == y.a[0] && x.a[1] == y.a[1] && x.a[2] == y.a[2] && x.a[3] == y.a[3];
}

// Squared distance; at most 3 * 32767^2 (about 3.2e9), so unsigned 32 bits.
inline uint32_t kc_distance(kcolor x, kcolor y) {
  uint32_t d = 0;
  for (int i = 0; i < 3; ++i) {
    int32_t v = x.a[i] - y.a[i];
    d += (uint32_t)(v * v);
  }
  return d;
}

// The weights sum to 257/256: white would land just above KC_MAX.
inline int kc_luminance(kcolor x) {
  const int l = (55 * x.a[0] + 183 * x.a[1] + 19 * x.a[2]) >> 8;
  return l > KC_MAX ? KC_MAX : l;
}
inline void kc_luminance_transform(kcolor* x) {
  int16_t l = (int16_t)kc_luminance(*x);
  x->a[0] = x->a[1] = x->a[2] = l;
}

// Working value -> 8-bit channel.
int kc_rev8(int v);
// Working colour -> the working colour of its 8-bit result (each channel a
// multiple of 128, the 8-bit value shifted left by 7).
void kc_revgamma_transform(kcolor* x);
inline Gif_Color kc_togfcg(kcolor k) {
  Gif_Color c{};
  c.gfc_red = (uint8_t)kc_rev8(k.a[0]);
  c.gfc_green = (uint8_t)kc_rev8(k.a[1]);
  c.gfc_blue = (uint8_t)kc_rev8(k.a[2]);
  return c;
}

#endif  // GIF_KCOLOR_H_

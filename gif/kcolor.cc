#include "gif/kcolor.h"

#include <cmath>

namespace {

double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double srgb_encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

gamma_tables make_srgb() {
  gamma_tables t;
  for (int i = 0; i < 256; ++i) {
    t.forward[i] = (uint16_t)std::floor(KC_MAX * srgb_decode(i / 255.0) + 0.5);
    t.reverse[i] = (uint16_t)std::floor(KC_MAX * srgb_encode(i / 256.0) + 0.5);
  }
  return t;
}

void make_increasing(uint16_t* t) {
  for (int i = 1; i < 256; ++i)
    if (t[i] <= t[i - 1] && t[i] < KC_MAX) t[i] = (uint16_t)(t[i - 1] + 1 > KC_MAX ? KC_MAX : t[i - 1] + 1);
}

// Out-of-range or non-finite results (a gamma of 0 or below) are clamped
// before they reach the 16-bit table.
uint16_t table_value(double v) {
  if (!(v >= 0)) return 0;
  return (uint16_t)(v > KC_MAX ? KC_MAX : v);
}

int current_type = KC_GAMMA_SRGB;
double current_gamma = 0;

}  // namespace

gamma_tables kc_gamma = make_srgb();

void kc_set_gamma(int type, double gamma) {
  if (type == current_type && (type == KC_GAMMA_SRGB || gamma == current_gamma)) return;
  current_type = type;
  current_gamma = gamma;
  if (type == KC_GAMMA_SRGB) {
    kc_gamma = make_srgb();
    return;
  }
  for (int i = 0; i < 256; ++i) {
    kc_gamma.forward[i] = table_value(std::floor(std::pow(i / 255.0, gamma) * KC_MAX + 0.5));
    kc_gamma.reverse[i] = table_value(std::floor(std::pow(i / 256.0, 1 / gamma) * KC_MAX + 0.5));
  }
  make_increasing(kc_gamma.forward);
  make_increasing(kc_gamma.reverse);
}

int kc_rev8(int v) {
  if (v < 0) v = 0;
  if (v > KC_MAX) v = KC_MAX;
  int c = kc_gamma.reverse[v >> 7];
  // The reverse table only approximates; step up while the next 8-bit
  // value's working value is still at or below v.
  while (c < 0x7F80 && v >= kc_gamma.forward[(c + 0x80) >> 7]) c += 0x80;
  return c >> 7;
}

void kc_revgamma_transform(kcolor* x) {
  for (int i = 0; i < 3; ++i) x->a[i] = (int16_t)(kc_rev8(x->a[i]) << 7);
}

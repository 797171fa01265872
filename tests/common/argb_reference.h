// Straightforward reference forms of what the decoder writes from RGBA
// pixels: every packed colour mode, planar YUV(A), crop, flip and scaling.
// Written from the format's formulas, pixel by pixel, to check the decoder's
// kernels and the front end's files against an independent RGBA decode.
#ifndef VOR_TESTS_COMMON_ARGB_REFERENCE_H_
#define VOR_TESTS_COMMON_ARGB_REFERENCE_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "src/api/decode.h"
#include "src/dsp/alpha_processing.h"
#include "src/dsp/rescaler.h"

namespace vortest {

// A picture as tightly packed R, G, B, A bytes.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

inline RgbaImage RefCrop(const RgbaImage& in, int left, int top, int w, int h) {
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    memcpy(&out.rgba[static_cast<size_t>(y) * w * 4], in.Pixel(left, top + y), static_cast<size_t>(w) * 4);
  }
  return out;
}

// Rows of `row_bytes` each, last row first.
inline std::vector<uint8_t> RefFlipRows(const std::vector<uint8_t>& in, size_t row_bytes) {
  std::vector<uint8_t> out(in.size());
  const size_t rows = row_bytes ? in.size() / row_bytes : 0;
  for (size_t y = 0; y < rows; ++y) {
    memcpy(&out[y * row_bytes], &in[(rows - 1 - y) * row_bytes], row_bytes);
  }
  return out;
}

inline uint32_t RefMulFactor(uint32_t a, bool inverse) {
  return inverse ? (255u << 24) / a : a * 65793u;
}

// Premultiplies (or undoes it on) one ARGB-ordered pixel: 255 unchanged,
// 0 clears the pixel, else colour * factor rounded at bit 24.
inline void RefMultPixel(uint8_t* rgba, bool inverse) {
  const uint32_t a = rgba[3];
  if (a == 255) return;
  if (a == 0) {
    rgba[0] = rgba[1] = rgba[2] = 0;
    return;
  }
  const uint32_t f = RefMulFactor(a, inverse);
  for (int c = 0; c < 3; ++c) {
    rgba[c] = static_cast<uint8_t>((static_cast<uint64_t>(rgba[c]) * f + (1u << 23)) >> 24);
  }
}

// Scaling as the lossless decoder does it: premultiply, rescale the four
// channels with the library's rescaler, undo the premultiplication.
inline RgbaImage RefRescale(const RgbaImage& in, int dst_w, int dst_h) {
  RgbaImage pre = in;
  for (size_t i = 0; i < pre.rgba.size(); i += 4) RefMultPixel(&pre.rgba[i], false);
  RgbaImage out;
  out.width = dst_w;
  out.height = dst_h;
  out.rgba.assign(static_cast<size_t>(dst_w) * dst_h * 4, 0);
  std::vector<rescaler_t> work(2 * static_cast<size_t>(dst_w) * 4);
  WebPRescaler r;
  if (!WebPRescalerInit(&r, in.width, in.height, out.rgba.data(), dst_w, dst_h, dst_w * 4, 4, work.data())) {
    out.rgba.clear();
    return out;
  }
  const int stride = in.width * 4;
  int y = 0;
  while (y < in.height) {
    y += WebPRescalerImport(&r, in.height - y, pre.rgba.data() + static_cast<size_t>(y) * stride, stride);
    WebPRescalerExport(&r);
  }
  for (size_t i = 0; i < out.rgba.size(); i += 4) RefMultPixel(&out.rgba[i], true);
  return out;
}

// Colour alpha-multiply of the premultiplied byte modes.
inline uint8_t RefPremul8(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>((static_cast<uint32_t>(c) * a * 32897u) >> 23);
}

inline uint8_t RefPremulNibble(uint8_t n, uint8_t a4) {
  return static_cast<uint8_t>(((static_cast<uint32_t>(n) * 17u * (a4 * 0x1111u)) >> 16) >> 4);
}

// Bytes of `mode` (a packed mode) for the picture, rows tightly packed.
inline std::vector<uint8_t> RefPacked(const RgbaImage& in, WEBP_CSP_MODE mode) {
  std::vector<uint8_t> out;
  out.reserve(in.rgba.size());
  for (size_t i = 0; i < in.rgba.size(); i += 4) {
    const uint8_t r = in.rgba[i], g = in.rgba[i + 1], b = in.rgba[i + 2], a = in.rgba[i + 3];
    const bool pre = WebPIsPremultipliedMode(mode) && a != 255;
    const uint8_t pr = pre ? RefPremul8(r, a) : r;
    const uint8_t pg = pre ? RefPremul8(g, a) : g;
    const uint8_t pb = pre ? RefPremul8(b, a) : b;
    switch (mode) {
      case MODE_RGB: out.insert(out.end(), {r, g, b}); break;
      case MODE_BGR: out.insert(out.end(), {b, g, r}); break;
      case MODE_RGBA:
      case MODE_rgbA: out.insert(out.end(), {pr, pg, pb, a}); break;
      case MODE_BGRA:
      case MODE_bgrA: out.insert(out.end(), {pb, pg, pr, a}); break;
      case MODE_ARGB:
      case MODE_Argb: out.insert(out.end(), {a, pr, pg, pb}); break;
      case MODE_RGBA_4444:
      case MODE_rgbA_4444: {
        uint8_t nr = r >> 4, ng = g >> 4, nb = b >> 4;
        const uint8_t na = a >> 4;
        if (mode == MODE_rgbA_4444) {
          nr = RefPremulNibble(nr, na);
          ng = RefPremulNibble(ng, na);
          nb = RefPremulNibble(nb, na);
        }
        out.push_back(static_cast<uint8_t>(nr << 4 | ng));
        out.push_back(static_cast<uint8_t>(nb << 4 | na));
        break;
      }
      case MODE_RGB_565:
        out.push_back(static_cast<uint8_t>((r >> 3) << 3 | (g >> 5)));
        out.push_back(static_cast<uint8_t>(((g >> 2) & 7) << 5 | (b >> 3)));
        break;
      default: break;
    }
  }
  return out;
}

struct YuvaPlanes {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v, a;  // u, v: (w + 1) / 2 x (h + 1) / 2
};

inline YuvaPlanes RefYuva(const RgbaImage& in) {
  YuvaPlanes p;
  p.width = in.width;
  p.height = in.height;
  const int w = in.width, h = in.height, uv_w = (w + 1) / 2, uv_h = (h + 1) / 2;
  p.y.resize(static_cast<size_t>(w) * h);
  p.a.resize(static_cast<size_t>(w) * h);
  p.u.resize(static_cast<size_t>(uv_w) * uv_h);
  p.v.resize(static_cast<size_t>(uv_w) * uv_h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* px = in.Pixel(x, y);
      p.y[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>((16839 * px[0] + 33059 * px[1] + 6420 * px[2] + 0x108000) >> 16);
      p.a[static_cast<size_t>(y) * w + x] = px[3];
    }
    for (int i = 0; i < uv_w; ++i) {
      const uint8_t* p1 = in.Pixel(2 * i, y);
      const uint8_t* p2 = (2 * i + 1 < w) ? in.Pixel(2 * i + 1, y) : p1;
      const int r = 2 * (p1[0] + p2[0]), g = 2 * (p1[1] + p2[1]), b = 2 * (p1[2] + p2[2]);
      const int u = (-9719 * r - 19081 * g + 28800 * b + 0x2020000) >> 18;
      const int v = (28800 * r - 24116 * g - 4684 * b + 0x2020000) >> 18;
      uint8_t* du = &p.u[static_cast<size_t>(y >> 1) * uv_w + i];
      uint8_t* dv = &p.v[static_cast<size_t>(y >> 1) * uv_w + i];
      if ((y & 1) == 0) {
        *du = static_cast<uint8_t>(u);
        *dv = static_cast<uint8_t>(v);
      } else {
        *du = static_cast<uint8_t>((u + *du + 1) >> 1);
        *dv = static_cast<uint8_t>((v + *dv + 1) >> 1);
      }
    }
  }
  return p;
}

}  // namespace vortest

#endif  // VOR_TESTS_COMMON_ARGB_REFERENCE_H_

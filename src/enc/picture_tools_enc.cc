// Picture-wide alpha tools: clean-up of invisible pixels before encoding
// and blending against a background colour.
#include <cstddef>
#include <cstring>

#include "src/api/encode.h"
#include "src/dsp/rgb_to_yuv.h"

// Rewrites pixels in place according to their alpha. WebPCleanupTransparentArea makes invisible
// blocks uniform and, for YUVA, evens out luma in partly visible ones; the lossless variant clears
// individual invisible ARGB pixels instead. WebPBlendAlpha mixes a picture with a background
// colour and leaves it opaque. None of them reports an error: a null picture or missing planes
// simply mean no change.
static const int kBlock = 8;  // clean-up works on 8x8 luma blocks

static int IsTransparentARGBArea(const uint32_t* ptr, int stride, int size) {
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (ptr[x] & 0xff000000u) return 0;
    }
    ptr += stride;
  }
  return 1;
}

// Fills a size x size square. The stride may be larger than size, and the samples between rows are
// left alone.
static void Flatten(uint8_t* ptr, int v, int stride, int size) {
  for (int y = 0; y < size; ++y) {
    memset(ptr, v, size);
    ptr += stride;
  }
}

static void FlattenARGB(uint32_t* ptr, uint32_t v, int stride, int size) {
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) ptr[x] = v;
    ptr += stride;
  }
}

// Gives the transparent pixels of a partly transparent block the average
// luma of the visible ones. Returns 1 when the whole block is transparent.
static int SmoothenBlock(const uint8_t* a_ptr, int a_stride, uint8_t* y_ptr,
                         int y_stride, int width, int height) {
  // Callers pass at most 8x8 samples, so the sum stays within 64 * 255 = 16320.
  int sum = 0, count = 0;
  const uint8_t* alpha_ptr = a_ptr;
  uint8_t* luma_ptr = y_ptr;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (alpha_ptr[x] != 0) {
        ++count;
        sum += luma_ptr[x];
      }
    }
    alpha_ptr += a_stride;
    luma_ptr += y_stride;
  }
  // With no visible pixel there is nothing to average and the division would be by zero; with all
  // visible there is nothing to fill. If 16 visible pixels sum to 1600, the other 48 become 100.
  if (count > 0 && count < width * height) {
    const uint8_t avg = static_cast<uint8_t>(sum / count);
    alpha_ptr = a_ptr;
    luma_ptr = y_ptr;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (alpha_ptr[x] == 0) luma_ptr[x] = avg;
      }
      alpha_ptr += a_stride;
      luma_ptr += y_stride;
    }
  }
  return (count == 0);
}

void WebPCleanupTransparentArea(WebPPicture* pic) {
  if (pic == nullptr) return;
  if (pic->use_argb) {
    if (pic->argb == nullptr) return;
    // Whole blocks only; the right and bottom remainders stay as they are.
    const int w = pic->width / kBlock;
    const int h = pic->height / kBlock;
    uint32_t argb_value = 0;
    for (int y = 0; y < h; ++y) {
      // Neighbouring transparent blocks in a row share the first one's colour. In the sequence
      // clear, clear, visible, clear, the second block copies the first and the fourth starts a
      // new run from its own first pixel.
      int need_reset = 1;
      for (int x = 0; x < w; ++x) {
        // The factor 8 applies to both the row and the column. With a stride of 100, block x = 2,
        // y = 1 starts at (100 + 2) * 8 = 816, which is row 8, column 16.
        uint32_t* const block =
            pic->argb + (static_cast<ptrdiff_t>(y) * pic->argb_stride + x) * kBlock;
        if (IsTransparentARGBArea(block, pic->argb_stride, kBlock)) {
          if (need_reset) {
            argb_value = block[0];
            need_reset = 0;
          }
          FlattenARGB(block, argb_value, pic->argb_stride, kBlock);
        } else {
          need_reset = 1;
        }
      }
    }
    return;
  }
  const int width = pic->width;
  const int height = pic->height;
  const int y_stride = pic->y_stride;
  const int uv_stride = pic->uv_stride;
  const int a_stride = pic->a_stride;
  uint8_t* y_ptr = pic->y;
  uint8_t* u_ptr = pic->u;
  uint8_t* v_ptr = pic->v;
  const uint8_t* a_ptr = pic->a;
  if (a_ptr == nullptr || y_ptr == nullptr || u_ptr == nullptr ||
      v_ptr == nullptr) {
    return;
  }
  int values[3] = {0};
  int y = 0;
  for (; y + kBlock <= height; y += kBlock) {
    int need_reset = 1;
    int x = 0;
    for (; x + kBlock <= width; x += kBlock) {
      // More than a test: on a partly transparent block this call already rewrites the hidden
      // luma.
      if (SmoothenBlock(a_ptr + x, a_stride, y_ptr + x, y_stride, kBlock,
                        kBlock)) {
        if (need_reset) {
          values[0] = y_ptr[x];
          // x is a multiple of 8, so x >> 1 is the exact chroma column and an 8x8 luma block
          // matches 4x4 chroma samples.
          values[1] = u_ptr[x >> 1];
          values[2] = v_ptr[x >> 1];
          need_reset = 0;
        }
        Flatten(y_ptr + x, values[0], y_stride, kBlock);
        Flatten(u_ptr + (x >> 1), values[1], uv_stride, kBlock / 2);
        Flatten(v_ptr + (x >> 1), values[2], uv_stride, kBlock / 2);
      } else {
        need_reset = 1;
      }
    }
    // Leftover columns get luma smoothing only. The result is ignored, so fully transparent
    // remainders and their chroma keep their values.
    if (x < width) {
      SmoothenBlock(a_ptr + x, a_stride, y_ptr + x, y_stride, width - x,
                    kBlock);
    }
    a_ptr += kBlock * a_stride;
    y_ptr += kBlock * y_stride;
    u_ptr += (kBlock / 2) * uv_stride;
    v_ptr += (kBlock / 2) * uv_stride;
  }
  // Fewer than 8 rows remain: a height of 20 leaves y = 16 and sub_height = 4. They are smoothed
  // like the leftover columns, never flattened.
  if (y < height) {
    const int sub_height = height - y;
    int x = 0;
    for (; x + kBlock <= width; x += kBlock) {
      SmoothenBlock(a_ptr + x, a_stride, y_ptr + x, y_stride, kBlock,
                    sub_height);
    }
    if (x < width) {
      SmoothenBlock(a_ptr + x, a_stride, y_ptr + x, y_stride, width - x,
                    sub_height);
    }
  }
}

void WebPCleanupTransparentAreaLossless(WebPPicture* pic) {
  if (pic == nullptr || !pic->use_argb || pic->argb == nullptr) return;
  uint32_t* argb = pic->argb;
  for (int y = 0; y < pic->height; ++y) {
    for (int x = 0; x < pic->width; ++x) {
      // Works per pixel rather than per block, so partial blocks at the borders are covered and
      // any pixel with non-zero alpha keeps its exact value.
      if ((argb[x] & 0xff000000u) == 0) argb[x] = 0x00000000u;
    }
    argb += pic->argb_stride;
  }
}

//------------------------------------------------------------------------------

// (v0 * (255 - alpha) + v1 * alpha) / 255, rounded via the 257 scale.
static inline int Blend(int v0, int v1, int alpha) {
  // Multiplying by 257 and shifting by 16 falls short of dividing by 255 by up to 255 units, which
  // the 256 makes up: alpha 0 returns v0 and alpha 255 returns v1 exactly. Blending 100 and 200 at
  // alpha 128 gives 38300 / 255, or 150.
  return (((v0 * (255 - alpha) + v1 * alpha) * 0x101 + 256) >> 16);
}
// The same with the sum of four alphas (0..1020).
static inline int Blend10Bit(int v0, int v1, int alpha) {
  // The shortfall is now at most 4 * 255 = 1020, so adding 1024 keeps both end points exact. The
  // largest product, 255 * 1020 * 257, still fits in an int.
  return (((v0 * (1020 - alpha) + v1 * alpha) * 0x101 + 1024) >> 18);
}

void WebPBlendAlpha(WebPPicture* pic, uint32_t background_rgb) {
  if (pic == nullptr) return;
  const int red = (background_rgb >> 16) & 0xff;
  const int green = (background_rgb >> 8) & 0xff;
  const int blue = (background_rgb >> 0) & 0xff;
  if (!pic->use_argb) {
    const int uv_width = pic->width >> 1;  // the last odd column apart
    const int Y0 = VP8RGBToY(red, green, blue, YUV_HALF);
    // The chroma conversion expects the sum of four pixels, so the single background colour and
    // the rounding term are scaled by 4.
    const int U0 = VP8RGBToU(4 * red, 4 * green, 4 * blue, 4 * YUV_HALF);
    const int V0 = VP8RGBToV(4 * red, 4 * green, 4 * blue, 4 * YUV_HALF);
    const int has_alpha = pic->colorspace & WEBP_CSP_ALPHA_BIT;
    uint8_t* y_ptr = pic->y;
    uint8_t* u_ptr = pic->u;
    uint8_t* v_ptr = pic->v;
    uint8_t* a_ptr = pic->a;
    if (!has_alpha || a_ptr == nullptr || y_ptr == nullptr ||
        u_ptr == nullptr || v_ptr == nullptr) {
      return;
    }
    for (int y = 0; y < pic->height; ++y) {
      for (int x = 0; x < pic->width; ++x) {
        const uint8_t alpha = a_ptr[x];
        // Opaque pixels are skipped because blending would return them unchanged.
        if (alpha < 0xff) y_ptr[x] = static_cast<uint8_t>(Blend(Y0, y_ptr[x], alpha));
      }
      // One chroma row serves two luma rows: it is blended on the even row, and the pointers
      // advance after the odd one. When an odd height leaves no row below, the current alpha row
      // is counted twice.
      if ((y & 1) == 0) {
        // The row below still has its alpha: it is reset after use.
        uint8_t* const a_ptr2 =
            (y + 1 == pic->height) ? a_ptr : a_ptr + pic->a_stride;
        int x = 0;
        for (; x < uv_width; ++x) {
          const int alpha = a_ptr[2 * x + 0] + a_ptr[2 * x + 1] +
                            a_ptr2[2 * x + 0] + a_ptr2[2 * x + 1];
          u_ptr[x] = static_cast<uint8_t>(Blend10Bit(U0, u_ptr[x], alpha));
          v_ptr[x] = static_cast<uint8_t>(Blend10Bit(V0, v_ptr[x], alpha));
        }
        // x equals uv_width here. The last column has no right neighbour, so its alphas are
        // doubled to keep the sum in 0..1020; with width 5 this is luma column 4.
        if (pic->width & 1) {
          const int alpha = 2 * (a_ptr[2 * x + 0] + a_ptr2[2 * x + 0]);
          u_ptr[x] = static_cast<uint8_t>(Blend10Bit(U0, u_ptr[x], alpha));
          v_ptr[x] = static_cast<uint8_t>(Blend10Bit(V0, v_ptr[x], alpha));
        }
      } else {
        u_ptr += pic->uv_stride;
        v_ptr += pic->uv_stride;
      }
      // Marks the row opaque once luma and chroma have both used its alpha; doing it earlier would
      // make the chroma blend a no-op.
      memset(a_ptr, 0xff, pic->width);
      a_ptr += pic->a_stride;
      y_ptr += pic->y_stride;
    }
  } else {
    uint32_t* argb = pic->argb;
    if (argb == nullptr) return;
    const uint32_t background = 0xff000000u | (red << 16) | (green << 8) | blue;
    for (int y = 0; y < pic->height; ++y) {
      for (int x = 0; x < pic->width; ++x) {
        const int alpha = (argb[x] >> 24) & 0xff;
        if (alpha != 0xff) {
          // At alpha 0 the blend would yield the background anyway, so it is stored directly.
          // Either way the pixel ends up with alpha 255.
          if (alpha > 0) {
            const int r = Blend(red, (argb[x] >> 16) & 0xff, alpha);
            const int g = Blend(green, (argb[x] >> 8) & 0xff, alpha);
            const int b = Blend(blue, (argb[x] >> 0) & 0xff, alpha);
            argb[x] = 0xff000000u | (r << 16) | (g << 8) | b;
          } else {
            argb[x] = background;
          }
        }
      }
      argb += pic->argb_stride;
    }
  }
}

// The output pipeline driven as the lossy decoder drives it (setup, batches
// of rows through put, teardown), checked against a reference written from
// the conversion formulas: every mode, point-sampled and fancy chroma,
// alpha, premultiplication, cropping, flipping and rescaling.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "src/dec/webpi_dec.h"
#include "src/dsp/alpha_processing.h"
#include "src/dsp/rescaler.h"
#include "tests/common/kernel_variants.h"

namespace {

// Random YUV planes go through the setup, put and teardown hooks of the decoder's io object, and
// the resulting buffer is compared with values computed here from the same planes. A test sets up
// a WebPDecBuffer, picks its colour mode, hands it to Emit and frees it after checking. For packed
// output, CheckRGB maps each output pixel back to picture coordinates, takes its chroma directly
// or through FancyChroma, and converts it with RefPixel. For scaled output, RescalePlane first
// resizes the whole cropped planes, and the conversion follows. Each test seeds its own generator,
// so a failure repeats with the same samples.
struct Picture {
  int w, h;
  std::vector<uint8_t> y, u, v, a;  // a empty: no alpha
  // Chroma sizes round up, so an odd last column or row still has a sample: width 37 gives 19 and
  // height 29 gives 15.
  int uv_w() const { return (w + 1) / 2; }
  int uv_h() const { return (h + 1) / 2; }
};

// The planes are drawn in the order y, u, v, a from the shared generator, so reordering these
// calls or changing a size changes all later pictures of the same test.
Picture RandomPicture(std::mt19937& rng, int w, int h, bool alpha) {
  Picture p{w, h, {}, {}, {}, {}};
  p.y = vortest::RandomBytes(rng, w * h);
  p.u = vortest::RandomBytes(rng, p.uv_w() * p.uv_h());
  p.v = vortest::RandomBytes(rng, p.uv_w() * p.uv_h());
  if (alpha) p.a = vortest::RandomBytes(rng, w * h);
  return p;
}

// Emits the picture the way the lossy decoder does: rows of the crop window
// in batches ending at multiples of `batch` picture rows, from fresh copies
// (the pipeline may change luma rows in place). Returns the status and the
// number of rows the pipeline reported.
VP8StatusCode Emit(const Picture& pic, const WebPDecoderOptions* options,
                   WebPDecBuffer* output, int batch, int* rows_out) {
  WebPDecParams params;
  WebPResetDecParams(&params);
  params.output = output;
  params.options = options;
  VP8Io io;
  VP8InitIo(&io);
  WebPInitCustomIo(&params, &io);
  io.width = pic.w;
  io.height = pic.h;
  // The caller has set only the colour mode; this sizes the buffer from the picture and the
  // options. If it or setup fails, *rows_out is left unwritten, so callers must check the status
  // before reading it.
  VP8StatusCode status = WebPAllocateDecBuffer(pic.w, pic.h, options, output);
  if (status != VP8_STATUS_OK) return status;
  if (!io.setup(&io)) {
    WebPFreeDecBuffer(output);
    return VP8_STATUS_USER_ABORT;
  }
  // The expected values are computed from pic after this function returns, so only the copy may be
  // handed to the pipeline.
  Picture copy = pic;
  // The crop bounds are read after setup, which has already rounded an odd origin down.
  for (int y0 = io.crop_top; y0 < io.crop_bottom;) {
    // With a window of rows 6 to 28 and batch 16, the batches are 6..16 and 16..28: only the first
    // and last can be short. An even batch and an even crop_top keep y0 even, so y0 / 2 below
    // names a chroma row that starts with this batch.
    const int y1 = std::min(io.crop_bottom, (y0 / batch + 1) * batch);
    // mb_y counts from the top of the crop window, not of the picture, so the first batch has 0.
    io.mb_y = y0 - io.crop_top;
    io.mb_w = io.crop_right - io.crop_left;
    io.mb_h = y1 - y0;
    // The plane pointers address the window's first sample in row y0, while the strides stay those
    // of the full picture.
    io.y = &copy.y[y0 * pic.w + io.crop_left];
    io.u = &copy.u[(y0 / 2) * pic.uv_w() + io.crop_left / 2];
    io.v = &copy.v[(y0 / 2) * pic.uv_w() + io.crop_left / 2];
    io.y_stride = pic.w;
    io.uv_stride = pic.uv_w();
    io.a = pic.a.empty() ? nullptr : &copy.a[y0 * pic.w + io.crop_left];
    // A refused batch is remembered but does not leave the loop, so teardown still runs. The
    // buffer then stays with the caller, unlike after a failed setup.
    if (!io.put(&io)) status = VP8_STATUS_USER_ABORT;
    y0 = y1;
  }
  io.teardown(&io);
  *rows_out = params.last_y;
  // Flipping concerns the finished buffer as a whole, so it has to wait until teardown is over.
  if (status == VP8_STATUS_OK && options != nullptr && options->flip) {
    status = WebPFlipBuffer(output);
  }
  return status;
}

// Values carry 6 fractional bits. 16384 is 256 * 64, so 16383 still shifts down to 255 and
// anything above saturates.
int Clip8(int v) { return v < 0 ? 0 : v >= 16384 ? 255 : v >> 6; }

// Reference bytes of one pixel, alpha applied.
std::vector<uint8_t> RefPixel(WEBP_CSP_MODE mode, int y, int u, int v, int a) {
  // Each product is shifted on its own before the sum; adding first and shifting once would round
  // differently and miss exact matches. With u = v = 128, y = 235 gives r = 17512 + 13074 - 14234
  // = 16352, which clips to 255, and y = 16 gives 32, which becomes 0.
  int r = Clip8((y * 19077 >> 8) + (v * 26149 >> 8) - 14234);
  int g = Clip8((y * 19077 >> 8) - (u * 6419 >> 8) - (v * 13320 >> 8) + 8708);
  int b = Clip8((y * 19077 >> 8) + (u * 33050 >> 8) - 17685);
  if (mode == MODE_RGBA_4444 || mode == MODE_rgbA_4444) {
    const int a4 = a >> 4;
    // Two channels share a byte, the first in the high nibble: r = 0xab and g = 0xcd give 0xac.
    int rg = (r & 0xf0) | (g >> 4), ba = (b & 0xf0) | a4;
    if (mode == MODE_rgbA_4444 && a4 != 15) {
      // Premultiplication here works on the 4-bit values, not on the 8-bit ones, so this mode
      // returns before the general step below. n * 17 widens a nibble to a byte and m scales alpha
      // to 16 bits: n = 15 with a4 = 8 gives 255 * 0x8888 >> 16 = 135, masked to 0x80, so the
      // nibble becomes 8.
      const uint32_t m = a4 * 0x1111;
      auto mul = [&](int n) { return static_cast<int>(((n * 17) * m) >> 16) & 0xf0; };
      rg = mul(rg >> 4) | (mul(rg & 15) >> 4);
      // Only blue is scaled; the alpha nibble is stored as it was.
      ba = mul(ba >> 4) | a4;
    }
    return {uint8_t(rg), uint8_t(ba)};
  }
  if (WebPIsPremultipliedMode(mode) && a != 255) {
    // Multiplying by 32897 and shifting by 23 divides by 255, rounding down: 200 * 128 gives 100.
    // The largest product, 255 * 255 * 32897, still fits a signed 32-bit int.
    r = (r * a * 32897) >> 23;
    g = (g * a * 32897) >> 23;
    b = (b * a * 32897) >> 23;
  }
  switch (mode) {
    case MODE_RGB: return {uint8_t(r), uint8_t(g), uint8_t(b)};
    case MODE_BGR: return {uint8_t(b), uint8_t(g), uint8_t(r)};
    case MODE_RGBA: case MODE_rgbA: return {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    case MODE_BGRA: case MODE_bgrA: return {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)};
    case MODE_ARGB: case MODE_Argb: return {uint8_t(a), uint8_t(r), uint8_t(g), uint8_t(b)};
    default:
      // What remains is 565: five bits of red and the top three of green, then the next three of
      // green and five of blue.
      return {uint8_t((r & 0xf8) | (g >> 5)), uint8_t(((g << 3) & 0xe0) | (b >> 3))};
  }
}

// Fancy-upsampled chroma of crop row j, column i (window chroma rows c).
int FancyChroma(const std::vector<uint8_t>& plane, int stride, int x0, int y0, int cw,
                int ch, int i, int j) {
  // The chroma size comes from the crop window, so edge samples repeat at the window's border even
  // where the picture continues beyond it.
  const int uv_w = (cw + 1) / 2, uv_h = (ch + 1) / 2;
  auto at = [&](int row, int col) { return plane[(y0 + row) * stride + x0 + col]; };
  int near = 0, far = 0;
  if (j == 0) {
    near = far = 0;
  } else if (j & 1) {
    // An output row blends the chroma row it belongs to (near) with the closest neighbour (far).
    // Row 3 uses near 1 and far 2, row 4 uses near 2 and far 1. Row 0, and the last row of an even
    // height, have no neighbour and use the same row twice.
    near = (j - 1) / 2;
    far = std::min((j + 1) / 2, uv_h - 1);
  } else {
    near = j / 2;
    far = j / 2 - 1;
  }
  // Border columns blend only vertically, 3 to 1 with rounding: near 100 and far 60 give 362 >> 2
  // = 90.
  auto edge = [&](int k) { return (3 * at(near, k) + at(far, k) + 2) >> 2; };
  if (i == 0) return edge(0);
  const int k = (i + 1) / 2;  // pixels 2k - 1 and 2k lie between k - 1 and k
  // Reached only by the last pixel of an even width: with cw = 20, i = 19 gives k = 10, one past
  // the last chroma column.
  if (k >= uv_w) return edge(uv_w - 1);
  const int tl = at(near, k - 1), t = at(near, k), l = at(far, k - 1), c = at(far, k);
  // The two steps below amount to weights 9, 3, 3, 1 over 16, with 9 on the near sample of the
  // pixel's own column: tl for odd i, t for even i. With tl = 160 and the rest 0, avg is 168, then
  // (21 + 160) >> 1 = 90. The intermediate shift drops bits, so merging the steps could change
  // results.
  const int avg = tl + t + l + c + 8;
  return (i & 1) ? (((avg + 2 * (t + l)) >> 3) + tl) >> 1
                 : (((avg + 2 * (tl + c)) >> 3) + t) >> 1;
}

struct Window {
  int left, top, width, height;  // origin already even
};

// Row `j` of the output as stored in memory (after an optional flip).
const uint8_t* OutRow(const WebPDecBuffer& buf, int j) {
  // The signed ptrdiff_t product also works with a negative stride, which a flipped buffer may
  // have.
  return buf.u.RGBA.rgba + static_cast<ptrdiff_t>(j) * buf.u.RGBA.stride;
}

// A failed ASSERT here returns from this helper only, so the calling test goes on and still frees
// its buffer.
void CheckRGB(const Picture& pic, const Window& win, WEBP_CSP_MODE mode, bool fancy,
              bool flip, const WebPDecBuffer& buf) {
  const int bpp = kModeBpp[mode];
  ASSERT_EQ(buf.width, win.width);
  ASSERT_EQ(buf.height, win.height);
  for (int j = 0; j < win.height; ++j) {
    const uint8_t* const row = OutRow(buf, flip ? win.height - 1 - j : j);
    for (int i = 0; i < win.width; ++i) {
      const int X = win.left + i, Y = win.top + j;
      int u, v;
      if (fancy) {
        u = FancyChroma(pic.u, pic.uv_w(), win.left / 2, win.top / 2, win.width, win.height, i, j);
        v = FancyChroma(pic.v, pic.uv_w(), win.left / 2, win.top / 2, win.width, win.height, i, j);
      } else {
        // The window origin is even, so halving picture coordinates picks the same sample as
        // halving window coordinates.
        u = pic.u[(Y / 2) * pic.uv_w() + X / 2];
        v = pic.v[(Y / 2) * pic.uv_w() + X / 2];
      }
      const bool alpha_out = WebPIsAlphaMode(mode);
      // Modes without alpha get 255, which also keeps RefPixel from premultiplying.
      const int a = (pic.a.empty() || !alpha_out) ? 255 : pic.a[Y * pic.w + X];
      const auto want = RefPixel(mode, pic.y[Y * pic.w + X], u, v, a);
      ASSERT_EQ(0, memcmp(row + i * bpp, want.data(), bpp))
          << "mode " << mode << " fancy " << fancy << " at " << i << "," << j;
    }
  }
}

TEST(OutputPipeline, PackedModesMatchTheFormulas) {
  std::mt19937 rng(21);
  // The sizes mix odd and even widths and heights to reach the different border cases of
  // FancyChroma; the last window is a single row.
  const Window windows[] = {{0, 0, 37, 29}, {4, 2, 20, 17}, {2, 6, 33, 22}, {0, 0, 37, 1}};
  for (int has_alpha = 0; has_alpha < 2; ++has_alpha) {
    const Picture pic = RandomPicture(rng, 37, 29, has_alpha);
    for (int m = 0; m < MODE_YUV; ++m) {
      const WEBP_CSP_MODE mode = static_cast<WEBP_CSP_MODE>(m);
      for (const Window& win : windows) {
        for (int fancy = 0; fancy < 2; ++fancy) {
          for (int flip = 0; flip < 2; ++flip) {
            SCOPED_TRACE(testing::Message() << "alpha " << has_alpha << " mode " << m
                                            << " window " << win.left << "," << win.top
                                            << " " << win.width << "x" << win.height
                                            << " fancy " << fancy << " flip " << flip);
            WebPDecoderOptions opt;
            memset(&opt, 0, sizeof(opt));
            opt.no_fancy_upsampling = !fancy;
            opt.flip = flip;
            opt.use_cropping = 1;
            // Odd origins are rounded down to even for lossy pictures.
            opt.crop_left = win.left + (win.left > 0);
            // A non-zero origin is requested one too high, for instance 3 for a window starting at
            // 2, so the rounding is exercised. Zero stays zero.
            opt.crop_top = win.top + (win.top > 0);
            opt.crop_width = win.width;
            opt.crop_height = win.height;
            WebPDecBuffer buf;
            WebPInitDecBuffer(&buf);
            buf.colorspace = mode;
            int rows = 0;
            ASSERT_EQ(Emit(pic, &opt, &buf, 16, &rows), VP8_STATUS_OK);
            EXPECT_EQ(rows, win.height);
            CheckRGB(pic, win, mode, fancy, flip, buf);
            // Only the full-height window is repeated, and only with fancy chroma. There row 1
            // blends chroma rows 0 and 1, and with two-row batches chroma row 1 belongs to the
            // next batch, so state must carry over between put calls.
            if (!fancy || win.height != 29) {
              WebPFreeDecBuffer(&buf);
              continue;
            }
            // The same picture in single-row-pair batches gives the same bytes.
            WebPDecBuffer buf2;
            WebPInitDecBuffer(&buf2);
            buf2.colorspace = mode;
            ASSERT_EQ(Emit(pic, &opt, &buf2, 2, &rows), VP8_STATUS_OK);
            EXPECT_EQ(0, memcmp(buf.private_memory, buf2.private_memory, buf.u.RGBA.size));
            WebPFreeDecBuffer(&buf);
            WebPFreeDecBuffer(&buf2);
          }
        }
      }
    }
  }
}

TEST(OutputPipeline, OpaqueAlphaChangesNothing) {
  std::mt19937 rng(5);
  Picture pic = RandomPicture(rng, 20, 12, true);
  std::fill(pic.a.begin(), pic.a.end(), 0xff);
  std::vector<uint8_t> out[2];
  const WEBP_CSP_MODE modes[2] = {MODE_RGBA, MODE_rgbA};
  // With alpha 255 everywhere, straight and premultiplied output must be the same bytes. Null
  // options also cover the path with no cropping, scaling or flip.
  for (int k = 0; k < 2; ++k) {
    WebPDecBuffer buf;
    WebPInitDecBuffer(&buf);
    buf.colorspace = modes[k];
    int rows;
    ASSERT_EQ(Emit(pic, nullptr, &buf, 16, &rows), VP8_STATUS_OK);
    out[k].assign(buf.private_memory, buf.private_memory + buf.u.RGBA.size);
    WebPFreeDecBuffer(&buf);
  }
  EXPECT_EQ(out[0], out[1]);
  // 4444 of an opaque picture: every second byte ends in 0xf.
  WebPDecBuffer buf;
  WebPInitDecBuffer(&buf);
  buf.colorspace = MODE_rgbA_4444;
  int rows;
  ASSERT_EQ(Emit(pic, nullptr, &buf, 16, &rows), VP8_STATUS_OK);
  for (size_t i = 1; i < buf.u.RGBA.size; i += 2) ASSERT_EQ(buf.private_memory[i] & 0x0f, 0x0f);
  WebPFreeDecBuffer(&buf);
}

TEST(OutputPipeline, PlanarModes) {
  std::mt19937 rng(8);
  for (int has_alpha = 0; has_alpha < 2; ++has_alpha) {
    const Picture pic = RandomPicture(rng, 23, 19, has_alpha);
    for (WEBP_CSP_MODE mode : {MODE_YUV, MODE_YUVA}) {
      for (int flip = 0; flip < 2; ++flip) {
        SCOPED_TRACE(testing::Message() << "alpha " << has_alpha << " mode " << mode
                                        << " flip " << flip);
        WebPDecoderOptions opt;
        memset(&opt, 0, sizeof(opt));
        opt.flip = flip;
        opt.use_cropping = 1;
        // The origin 3,5 becomes 2,4, which is where the constants below come from: luma starts at
        // row 4, column 2, chroma at row 2, column 1, and the 15x13 window has 8x7 chroma samples.
        opt.crop_left = 3, opt.crop_top = 5, opt.crop_width = 15, opt.crop_height = 13;
        WebPDecBuffer buf;
        WebPInitDecBuffer(&buf);
        buf.colorspace = mode;
        int rows;
        ASSERT_EQ(Emit(pic, &opt, &buf, 16, &rows), VP8_STATUS_OK);
        const WebPYUVABuffer& p = buf.u.YUVA;
        ASSERT_EQ(buf.width, 15);
        for (int j = 0; j < 13; ++j) {
          const int oj = flip ? 12 - j : j;
          for (int i = 0; i < 15; ++i) {
            ASSERT_EQ(p.y[oj * p.y_stride + i], pic.y[(4 + j) * 23 + 2 + i]);
            if (mode == MODE_YUVA) {
              // A picture without alpha must still yield a filled, opaque alpha plane.
              const int a = has_alpha ? pic.a[(4 + j) * 23 + 2 + i] : 255;
              ASSERT_EQ(p.a[oj * p.a_stride + i], a);
            }
          }
        }
        for (int j = 0; j < 7; ++j) {
          // Chroma is mirrored within its own 7 rows, not the 13 of luma.
          const int oj = flip ? 6 - j : j;
          for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(p.u[oj * p.u_stride + i], pic.u[(2 + j) * 12 + 1 + i]);
            ASSERT_EQ(p.v[oj * p.v_stride + i], pic.v[(2 + j) * 12 + 1 + i]);
          }
        }
        WebPFreeDecBuffer(&buf);
      }
    }
  }
}

// Whole-plane rescale with the rescaler itself, for the reference.
std::vector<uint8_t> RescalePlane(const uint8_t* src, int stride, int sw, int sh, int dw, int dh) {
  std::vector<uint8_t> out(dw * dh);
  // The rescaler keeps two rows of accumulators, each dw wide for a single channel.
  std::vector<rescaler_t> work(2 * dw);
  WebPRescaler r;
  EXPECT_TRUE(WebPRescalerInit(&r, sw, sh, out.data(), dw, dh, dw, 1, work.data()));
  int y = 0;
  while (y < sh) {
    // Import stops taking rows while finished output is waiting and returns how many it took.
    // Export must therefore run after each call, or the loop would stop advancing.
    y += WebPRescalerImport(&r, sh - y, src + y * stride, stride);
    WebPRescalerExport(&r);
  }
  return out;
}

TEST(OutputPipeline, RescaledOutputMatchesWholePlaneRescaling) {
  std::mt19937 rng(13);
  for (int has_alpha = 0; has_alpha < 2; ++has_alpha) {
    const Picture pic = RandomPicture(rng, 45, 38, has_alpha);
    const int win_l = 2, win_t = 4, cw = 41, ch = 33;
    // The sizes shrink, enlarge and keep the luma size; in the last case chroma still grows from
    // 21x17 to 41x33.
    for (auto [sw, sh] : {std::pair{20, 15}, std::pair{60, 50}, std::pair{41, 33}}) {
      std::vector<uint8_t> crop_y(cw * ch), crop_a(cw * ch, 255);
      for (int j = 0; j < ch; ++j) {
        for (int i = 0; i < cw; ++i) {
          crop_y[j * cw + i] = pic.y[(win_t + j) * 45 + win_l + i];
          if (has_alpha) crop_a[j * cw + i] = pic.a[(win_t + j) * 45 + win_l + i];
        }
      }
      const int uv_off = (win_t / 2) * pic.uv_w() + win_l / 2;
      const auto ry = RescalePlane(crop_y.data(), cw, cw, ch, sw, sh);
      const auto ra = RescalePlane(crop_a.data(), cw, cw, ch, sw, sh);
      // For packed output chroma is scaled straight to the output size, so each pixel has its own
      // u and v and no upsampling follows. Colour conversion and premultiplication come after
      // scaling.
      const auto ru = RescalePlane(&pic.u[uv_off], pic.uv_w(), (cw + 1) / 2, (ch + 1) / 2, sw, sh);
      const auto rv = RescalePlane(&pic.v[uv_off], pic.uv_w(), (cw + 1) / 2, (ch + 1) / 2, sw, sh);
      for (WEBP_CSP_MODE mode : {MODE_RGB, MODE_bgrA, MODE_Argb, MODE_rgbA_4444, MODE_RGB_565}) {
        SCOPED_TRACE(testing::Message() << "alpha " << has_alpha << " mode " << mode << " to "
                                        << sw << "x" << sh);
        WebPDecoderOptions opt;
        memset(&opt, 0, sizeof(opt));
        opt.use_cropping = 1;
        opt.crop_left = win_l, opt.crop_top = win_t, opt.crop_width = cw, opt.crop_height = ch;
        opt.use_scaling = 1;
        opt.scaled_width = sw, opt.scaled_height = sh;
        WebPDecBuffer buf;
        WebPInitDecBuffer(&buf);
        buf.colorspace = mode;
        int rows;
        ASSERT_EQ(Emit(pic, &opt, &buf, 16, &rows), VP8_STATUS_OK);
        EXPECT_EQ(rows, sh);
        const int bpp = kModeBpp[mode];
        for (int j = 0; j < sh; ++j) {
          for (int i = 0; i < sw; ++i) {
            const int k = j * sw + i;
            const int a = (has_alpha && WebPIsAlphaMode(mode)) ? ra[k] : 255;
            const auto want = RefPixel(mode, ry[k], ru[k], rv[k], a);
            const uint8_t* got = OutRow(buf, j) + i * bpp;
            ASSERT_EQ(0, memcmp(got, want.data(), bpp))
                << i << "," << j << " got " << int(got[0]) << " " << int(got[1]) << " want "
                << int(want[0]) << " " << int(want[1]) << " a " << a;
          }
        }
        WebPFreeDecBuffer(&buf);
      }
      // YUVA: luma premultiplied by alpha before and divided after rescaling.
      WebPDecoderOptions opt;
      memset(&opt, 0, sizeof(opt));
      opt.use_cropping = 1;
      opt.crop_left = win_l, opt.crop_top = win_t, opt.crop_width = cw, opt.crop_height = ch;
      opt.use_scaling = 1;
      opt.scaled_width = sw, opt.scaled_height = sh;
      WebPDecBuffer buf;
      WebPInitDecBuffer(&buf);
      buf.colorspace = MODE_YUVA;
      int rows;
      ASSERT_EQ(Emit(pic, &opt, &buf, 16, &rows), VP8_STATUS_OK);
      std::vector<uint8_t> premul = crop_y;
      // The last argument selects multiplying (0) or dividing (1). The division uses the rescaled
      // alpha, since it has to match the rescaled luma. The packed modes above scale the luma
      // unweighted instead.
      if (has_alpha) WebPMultRows(premul.data(), cw, crop_a.data(), cw, cw, ch, 0);
      auto want_y = RescalePlane(premul.data(), cw, cw, ch, sw, sh);
      if (has_alpha) WebPMultRows(want_y.data(), sw, ra.data(), sw, sw, sh, 1);
      const std::vector<uint8_t> want_a = has_alpha ? ra : std::vector<uint8_t>(sw * sh, 255);
      const WebPYUVABuffer& p = buf.u.YUVA;
      for (int j = 0; j < sh; ++j) {
        for (int i = 0; i < sw; ++i) {
          ASSERT_EQ(p.y[j * p.y_stride + i], want_y[j * sw + i]) << i << "," << j;
          ASSERT_EQ(p.a[j * p.a_stride + i], want_a[j * sw + i]) << i << "," << j;
          // Alpha 0 leaves nothing to divide by, so luma is expected to be exactly 0.
          if (want_a[j * sw + i] == 0) {
            ASSERT_EQ(p.y[j * p.y_stride + i], 0);
          }
        }
      }
      // Planar output keeps halved chroma, rounded up: 20x15 needs 10x8.
      const auto wu = RescalePlane(&pic.u[uv_off], pic.uv_w(), (cw + 1) / 2, (ch + 1) / 2,
                                   (sw + 1) / 2, (sh + 1) / 2);
      for (int j = 0; j < (sh + 1) / 2; ++j) {
        for (int i = 0; i < (sw + 1) / 2; ++i) {
          ASSERT_EQ(p.u[j * p.u_stride + i], wu[j * ((sw + 1) / 2) + i]);
        }
      }
      WebPFreeDecBuffer(&buf);
    }
  }
}

TEST(OutputPipeline, RefusedOptionsAbortSetup) {
  std::mt19937 rng(1);
  const Picture pic = RandomPicture(rng, 8, 8, false);
  WebPDecBuffer buf;
  WebPInitDecBuffer(&buf);
  buf.colorspace = MODE_RGB;
  WebPDecParams params;
  WebPResetDecParams(&params);
  WebPDecoderOptions opt;
  memset(&opt, 0, sizeof(opt));
  opt.use_cropping = 1;
  // The right edge, 2147483000 + 2000, exceeds the largest 32-bit int, so a plain sum would wrap
  // and could pass a bounds check. Setup must refuse it and leave no working memory behind.
  opt.crop_left = 2147483000, opt.crop_width = 2000, opt.crop_height = 4;
  params.options = &opt;
  params.output = &buf;
  VP8Io io;
  VP8InitIo(&io);
  WebPInitCustomIo(&params, &io);
  io.width = io.height = 8;
  EXPECT_EQ(io.setup(&io), 0);
  EXPECT_EQ(params.memory, nullptr);
  // An empty batch is refused.
  opt.use_cropping = 0;
  ASSERT_EQ(WebPAllocateDecBuffer(8, 8, &opt, &buf), VP8_STATUS_OK);
  ASSERT_EQ(io.setup(&io), 1);
  // No plane pointers have been assigned here, so put has to refuse the batch before reading
  // samples. Teardown is still due, because setup succeeded.
  io.mb_w = 8, io.mb_h = 0;
  EXPECT_EQ(io.put(&io), 0);
  io.teardown(&io);
  WebPFreeDecBuffer(&buf);
}

}  // namespace

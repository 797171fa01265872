// Lossless decoding into every output mode, through the decoding API: each
// mode, crop window (odd origins too), flip and scaling equals the
// reference forms of tests/common/argb_reference.h applied to the plain
// RGBA decode, also into caller memory with padded rows.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/argb_reference.h"
#include "common/file_util.h"
#include "gtest/gtest.h"
#include "src/api/decode.h"
#include "src/api/encode.h"
#include "src/dec/webpi_dec.h"

namespace {

using vortest::RgbaImage;

// A lossless file of a picture with every kind of alpha (0, 255, partial)
// over colour gradients and noise.
std::vector<uint8_t> LosslessFile(int w, int h, RgbaImage* rgba) {
  // The fixed seed gives the same pixels, and so the same test input, on every run for a given
  // size.
  std::mt19937 rng(17);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 9 + (rng() & 7));
      p[1] = static_cast<uint8_t>(y * 11);
      p[2] = static_cast<uint8_t>(rng());
      // The kind of alpha changes every 5 columns and every 3 rows. Along the top row, x 0 to 4 is
      // transparent, 5 to 9 opaque, 10 to 19 random, and x 20 starts over. The `| 1` on the next
      // line keeps the random alphas away from 0; 255 can still occur among them.
      const int kind = (x / 5 + y / 3) % 4;
      p[3] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(rng() | 1);
    }
  }
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
  // The bytes are copied out before WebPFree releases the encoder's buffer. A failed encode
  // reports size 0, so the vector is then empty and a caller can test for that.
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  // What the file holds (the encoder may change colours under alpha 0).
  rgba->width = w;
  rgba->height = h;
  int dw, dh;
  uint8_t* dec = WebPDecodeRGBA(file.data(), file.size(), &dw, &dh);
  // If this decode fails, the pixels are not filled in although width and height are already set.
  // A caller that needs the reference must therefore check the size of the pixel vector, not the
  // dimensions.
  if (dec != nullptr) rgba->rgba.assign(dec, dec + static_cast<size_t>(w) * h * 4);
  WebPFree(dec);
  return file;
}

// A crop is active only when its width is above 0, and a scaling only when its target width is;
// the heights alone switch nothing on. With both set, the crop is taken first and `scale` is the
// final size of the cropped window.
struct Options {
  int crop[4] = {0, 0, 0, 0};  // x, y, w, h; w 0: none
  int scale[2] = {0, 0};       // 0: none
  bool flip = false;
  bool external = false;
};

// The decode in `mode` as tightly packed rows (planes Y, U, V, A one after
// the other for YUV modes).
// A decoder configuration for `mode` with the crop, scale and flip of `o`.
void Configure(WEBP_CSP_MODE mode, const Options& o, WebPDecoderConfig* config) {
  // This must come first: it resets the whole configuration and would wipe out settings made
  // before it.
  WebPInitDecoderConfig(config);
  config->output.colorspace = mode;
  config->options.use_cropping = o.crop[2] > 0;
  config->options.crop_left = o.crop[0];
  config->options.crop_top = o.crop[1];
  config->options.crop_width = o.crop[2];
  config->options.crop_height = o.crop[3];
  config->options.use_scaling = o.scale[0] > 0;
  config->options.scaled_width = o.scale[0];
  config->options.scaled_height = o.scale[1];
  config->options.flip = o.flip;
}

// Runs one buffered decode and returns only the visible bytes, without row padding: packed rows
// for RGB modes, otherwise the planes Y, U, V and then A. An empty result means that the decode
// failed, and *w and *h then keep their old values.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& file, WEBP_CSP_MODE mode, const Options& o, int* w,
                            int* h) {
  WebPDecoderConfig config;
  Configure(mode, o, &config);
  // The expected output size, needed only to lay out caller memory: scaling decides before
  // cropping, and cropping before the full picture. The fallback of 41x23 is the picture of the
  // first test, so `external` without crop or scale fits that size only. Decodes into library
  // memory work for any size.
  const int ow = o.scale[0] ? o.scale[0] : o.crop[2] ? o.crop[2] : 41;
  const int oh = o.scale[0] ? o.scale[1] : o.crop[2] ? o.crop[3] : 23;
  const int bpp = WebPIsRGBMode(mode) ? kModeBpp[mode] : 1;
  std::vector<uint8_t> memory;
  if (o.external) {
    // Rows padded by 5 bytes, planes one after the other.
    const int stride = ow * bpp + 5, uv_stride = (ow + 1) / 2 + 5;
    // Room for two full planes and two chroma planes of full height, which is more than the layout
    // below takes. For 8x20 in a YUV mode the strides are 13 and 9: Y and A need 260 bytes each, U
    // and V 90 each, so 700 of the 880 bytes are used.
    memory.assign(static_cast<size_t>(stride) * oh * 2 + static_cast<size_t>(uv_stride) * oh * 2, 0);
    config.output.is_external_memory = 1;
    if (WebPIsRGBMode(mode)) {
      config.output.u.RGBA.rgba = memory.data();
      config.output.u.RGBA.stride = stride;
      config.output.u.RGBA.size = static_cast<size_t>(stride) * oh;
    } else {
      WebPYUVABuffer& b = config.output.u.YUVA;
      b.y = memory.data();
      b.y_stride = stride;
      b.y_size = static_cast<size_t>(stride) * oh;
      // Alpha sits between Y and U in this memory, although the result lists it last. The copy
      // below follows the plane pointers, so the placement does not affect the returned bytes.
      b.a = b.y + b.y_size;
      b.a_stride = stride;
      b.a_size = b.y_size;
      b.u = b.a + b.a_size;
      b.u_stride = uv_stride;
      // Chroma heights round up, so 23 rows of luma have 12 rows of chroma.
      b.u_size = static_cast<size_t>(uv_stride) * ((oh + 1) / 2);
      b.v = b.u + b.u_size;
      b.v_stride = uv_stride;
      b.v_size = b.u_size;
    }
  }
  std::vector<uint8_t> out;
  if (WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK) {
    *w = config.output.width;
    *h = config.output.height;
    // Appends the first `bytes` bytes of each row and skips the rest of the stride. Padded caller
    // memory and library memory thus give results that can be compared directly.
    auto rows = [&](const uint8_t* p, int stride, int n, int bytes) {
      for (int y = 0; y < n; ++y) out.insert(out.end(), p + static_cast<size_t>(y) * stride, p + static_cast<size_t>(y) * stride + bytes);
    };
    if (WebPIsRGBMode(mode)) {
      rows(config.output.u.RGBA.rgba, config.output.u.RGBA.stride, *h, *w * bpp);
    } else {
      const WebPYUVABuffer& b = config.output.u.YUVA;
      rows(b.y, b.y_stride, *h, *w);
      rows(b.u, b.u_stride, (*h + 1) / 2, (*w + 1) / 2);
      rows(b.v, b.v_stride, (*h + 1) / 2, (*w + 1) / 2);
      if (mode == MODE_YUVA) rows(b.a, b.a_stride, *h, *w);
    }
  }
  // Reached after success and failure alike. Memory marked as external is left alone by this call;
  // `memory` releases it when the function returns.
  WebPFreeDecBuffer(&config.output);
  return out;
}

// Builds the bytes that Decode is expected to return, starting from the plain RGBA picture. Crop,
// scale, conversion and flip happen in this order, and changing it changes the result: a crop
// taken after scaling, for example, would select other pixels.
std::vector<uint8_t> Expected(const RgbaImage& full, WEBP_CSP_MODE mode, const Options& o) {
  RgbaImage im = full;
  if (o.crop[2] > 0) im = vortest::RefCrop(im, o.crop[0], o.crop[1], o.crop[2], o.crop[3]);
  if (o.scale[0] > 0) im = vortest::RefRescale(im, o.scale[0], o.scale[1]);
  std::vector<uint8_t> out;
  if (WebPIsRGBMode(mode)) {
    out = vortest::RefPacked(im, mode);
    // The packed form is a flat vector without dimensions, so the flip has to be told how many
    // bytes make a row.
    if (o.flip) out = vortest::RefFlipRows(out, static_cast<size_t>(im.width) * kModeBpp[mode]);
    return out;
  }
  const vortest::YuvaPlanes p = vortest::RefYuva(im);
  auto add = [&](const std::vector<uint8_t>& plane, int row) {
    // The flip works on finished planes. With an odd height the bottom row has no partner for its
    // chroma; flipping the picture before the conversion would leave the top row alone instead and
    // give other chroma values.
    const std::vector<uint8_t> q = o.flip ? vortest::RefFlipRows(plane, row) : plane;
    out.insert(out.end(), q.begin(), q.end());
  };
  // The planes must be added in the order in which Decode appends them.
  add(p.y, im.width);
  add(p.u, (im.width + 1) / 2);
  add(p.v, (im.width + 1) / 2);
  if (mode == MODE_YUVA) add(p.a, im.width);
  return out;
}

TEST(Vp8lOutput, EveryModeCropFlipScaleAndCallerMemory) {
  WebPInitAlphaProcessing();
  RgbaImage full;
  const std::vector<uint8_t> file = LosslessFile(41, 23, &full);
  ASSERT_FALSE(file.empty());
  // LosslessFile leaves the pixels empty when its own decode fails, so this check guards the
  // reference used by all comparisons below.
  ASSERT_EQ(full.rgba.size(), 41u * 23 * 4);
  std::vector<Options> options(9);
  // Both offsets are odd, so the 2x2 chroma blocks of the window do not line up with those of the
  // full picture.
  options[1].crop[0] = 5, options[1].crop[1] = 3, options[1].crop[2] = 17, options[1].crop[3] = 11;
  options[2].flip = true;
  // Three kinds of scaling follow: 13x7 shrinks both directions, 90x31 enlarges both, and entry 5
  // turns a 17x11 window into 8x20, narrower but taller.
  options[3].scale[0] = 13, options[3].scale[1] = 7;
  options[4].scale[0] = 90, options[4].scale[1] = 31;
  options[5] = options[1];
  options[5].scale[0] = 8, options[5].scale[1] = 20;
  options[5].flip = true;
  options[6].external = true;
  options[7] = options[5];
  options[7].external = true;
  // The window is the bottom right pixel alone. Its chroma planes still hold one sample each, (1 +
  // 1) / 2 = 1.
  options[8].crop[0] = 40, options[8].crop[1] = 22, options[8].crop[2] = 1, options[8].crop[3] = 1;
  for (int m = MODE_RGB; m < MODE_LAST; ++m) {
    const WEBP_CSP_MODE mode = static_cast<WEBP_CSP_MODE>(m);
    for (size_t k = 0; k < options.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "mode " << m << " options " << k);
      int w = 0, h = 0;
      const std::vector<uint8_t> got = Decode(file, mode, options[k], &w, &h);
      ASSERT_FALSE(got.empty());
      const std::vector<uint8_t> want = Expected(full, mode, options[k]);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
    }
  }
}

// Rows of a streamed decode, as they arrive; refuses the batch numbered
// `refuse_at` (from 0) when it is not negative.
struct Collected {
  std::vector<uint8_t> rows;
  // Must be set before decoding starts, because Collect is told the stride of the rows but not
  // their visible length.
  size_t row_bytes = 0;
  int batches = 0;
  // The batch count starts at 0 and only grows, so -1 matches no batch.
  int refuse_at = -1;
};

// The row sink given to the decoder, with a Collected behind `data`. Returning 1 asks for more
// rows and returning 0 refuses the batch.
int Collect(void* data, const uint8_t* rows, int stride, int num_rows) {
  Collected* const c = static_cast<Collected*>(data);
  // The comparison uses the count before the increment. With refuse_at 1, call 0 stores its rows;
  // call 1 is counted but returns before storing anything.
  if (c->batches++ == c->refuse_at) return 0;
  for (int y = 0; y < num_rows; ++y) {
    const uint8_t* const row = rows + static_cast<ptrdiff_t>(y) * stride;
    c->rows.insert(c->rows.end(), row, row + c->row_bytes);
  }
  return 1;
}

// The streamed counterpart of Decode for RGB modes: rows end up in `c` instead of an output
// buffer. It also returns the status, so tests can check why a decode stopped.
VP8StatusCode DecodeStreamed(const std::vector<uint8_t>& file, WEBP_CSP_MODE mode, const Options& o,
                             Collected* c) {
  WebPDecoderConfig config;
  Configure(mode, o, &config);
  int fw = 0, fh = 0;
  WebPGetInfo(file.data(), file.size(), &fw, &fh);
  // The same precedence as in Decode, but the full width comes from the file header, so pictures
  // of any width work here.
  const int ow = o.scale[0] ? o.scale[0] : o.crop[2] ? o.crop[2] : fw;
  c->row_bytes = static_cast<size_t>(ow) * kModeBpp[mode];
  const VP8StatusCode status = WebPDecodeToRowSink(file.data(), file.size(), &config, Collect, c);
  WebPFreeDecBuffer(&config.output);
  return status;
}

TEST(Vp8lOutput, StreamedRowsEqualTheBufferedDecode) {
  WebPInitAlphaProcessing();
  RgbaImage full;
  const std::vector<uint8_t> file = LosslessFile(41, 70, &full);  // several 16-row batches
  ASSERT_FALSE(file.empty());
  std::vector<Options> options(6);
  options[1].crop[0] = 5, options[1].crop[1] = 3, options[1].crop[2] = 17, options[1].crop[3] = 60;
  // Seventy rows shrink to 9 here, so a batch of 16 input rows yields only about two output rows.
  // The next entry goes the other way, with over four output rows for each input row.
  options[2].scale[0] = 13, options[2].scale[1] = 9;
  options[3].scale[0] = 90, options[3].scale[1] = 301;  // a batch makes many rows
  options[4] = options[1];
  options[4].scale[0] = 8, options[4].scale[1] = 20;
  options[5].crop[0] = 40, options[5].crop[1] = 69, options[5].crop[2] = 1, options[5].crop[3] = 1;
  // The loop ends before the YUV modes, and no entry above sets flip; the next test expects both
  // to be refused.
  for (int m = MODE_RGB; m < MODE_YUV; ++m) {
    const WEBP_CSP_MODE mode = static_cast<WEBP_CSP_MODE>(m);
    for (size_t k = 0; k < options.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "mode " << m << " options " << k);
      int w = 0, h = 0;
      const std::vector<uint8_t> want = Decode(file, mode, options[k], &w, &h);
      Collected got;
      ASSERT_EQ(DecodeStreamed(file, mode, options[k], &got), VP8_STATUS_OK);
      // One comparison covers content, row count and order, since Collect appends the batches as
      // they arrive.
      ASSERT_EQ(got.rows, want);
    }
  }
}

TEST(Vp8lOutput, StreamedDecodeStopsWhenRowsAreRefusedAndTakesOnlyLosslessRgb) {
  RgbaImage full;
  const std::vector<uint8_t> file = LosslessFile(41, 70, &full);
  Collected refused;
  refused.refuse_at = 1;
  EXPECT_EQ(DecodeStreamed(file, MODE_RGBA, Options(), &refused), VP8_STATUS_USER_ABORT);
  EXPECT_EQ(refused.rows.size(), 16u * 41 * 4);  // the first batch only
  Options flip;
  flip.flip = true;
  Collected c;
  // The same `c` serves the three refused decodes. It must still be empty at the end, which shows
  // that each was turned down before a row was delivered.
  EXPECT_EQ(DecodeStreamed(file, MODE_RGBA, flip, &c), VP8_STATUS_UNSUPPORTED_FEATURE);
  EXPECT_EQ(DecodeStreamed(file, MODE_YUV, Options(), &c), VP8_STATUS_UNSUPPORTED_FEATURE);
  const std::vector<uint8_t> lossy =
      vortest::ReadFile(std::string(VOR_TEST_DATA_DIR) + "/dec/vp8/small.webp");
  ASSERT_FALSE(lossy.empty());
  EXPECT_EQ(DecodeStreamed(lossy, MODE_RGB, Options(), &c), VP8_STATUS_UNSUPPORTED_FEATURE);
  EXPECT_TRUE(c.rows.empty());
}

// A picture of more than two million pixels is decoded in one call through
// a window that slides; copies from a row above, runs and noise must come
// out exactly, whole, cropped near the end and streamed.
TEST(Vp8lOutput, LargePicturesDecodeThroughASlidingWindow) {
  // 1600 * 1400 = 2,240,000 pixels, just above the two million that this test is about.
  const int w = 1600, h = 1400;
  std::mt19937 rng(23);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    uint8_t* const row = &px[static_cast<size_t>(y) * w * 4];
    if (y % 7 == 3 && y > 0) {
      memcpy(row, row - w * 4, w * 4);  // a copy one row up
      continue;
    }
    for (int x = 0; x < w; ++x) {
      // Tiles of 64x32 pixels, one in three of them noise in red and green. The remaining tiles
      // are smooth ramps that wrap at 256.
      const bool noise = ((x / 64 + y / 32) % 3) == 0;
      row[4 * x + 0] = noise ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(x);
      row[4 * x + 1] = noise ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(y);
      row[4 * x + 2] = static_cast<uint8_t>(x ^ y);
      // Full opacity matters here: the encoder may alter colours under alpha 0, and the tests
      // below compare with `px` itself, not with a decoded reference.
      row[4 * x + 3] = 255;
    }
  }
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
  ASSERT_GT(size, 0u);
  const std::vector<uint8_t> file(out, out + size);
  WebPFree(out);

  int dw = 0, dh = 0;
  uint8_t* const whole = WebPDecodeRGBA(file.data(), file.size(), &dw, &dh);
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(std::equal(px.begin(), px.end(), whole));
  WebPFree(whole);
  Options crop;
  // The window covers rows 1100 to 1399 and columns 3 to 1599, so it reaches the last pixel while
  // most of the picture lies above it.
  crop.crop[0] = 3, crop.crop[1] = h - 300, crop.crop[2] = w - 3, crop.crop[3] = 300;
  const std::vector<uint8_t> cropped = Decode(file, MODE_RGBA, crop, &dw, &dh);
  ASSERT_EQ(cropped.size(), static_cast<size_t>(w - 3) * 300 * 4);
  for (int y = 0; y < 300; ++y) {
    // Row y of the window starts at pixel (1100 + y) * 1600 + 3 of the source. Comparing row by
    // row names the first row that differs.
    ASSERT_TRUE(std::equal(cropped.begin() + static_cast<size_t>(y) * (w - 3) * 4,
                           cropped.begin() + static_cast<size_t>(y + 1) * (w - 3) * 4,
                           px.begin() + (static_cast<size_t>(h - 300 + y) * w + 3) * 4))
        << "row " << y;
  }
  Collected streamed;
  ASSERT_EQ(DecodeStreamed(file, MODE_RGBA, Options(), &streamed), VP8_STATUS_OK);
  EXPECT_EQ(streamed.rows, px);
}

// Checks the reference packing against values worked out by hand, then the decoder against the
// same values, so an error shared by both would show.
TEST(Vp8lOutput, KnownPackings) {
  // R=0xFF, G=0x80, B=0x01 opaque: 565 gives 0xFC 0x00, 4444 0xF8 0x0F.
  RgbaImage one;
  one.width = one.height = 1;
  one.rgba = {0xff, 0x80, 0x01, 0xff};
  // 565 keeps 5, 6 and 5 bits: 11111, 100000 and 00000. The first byte is 11111 followed by 100,
  // which is 0xfc; the second holds the remaining zeros. 4444 keeps the upper nibbles f, 8, 0 and
  // f.
  EXPECT_EQ(vortest::RefPacked(one, MODE_RGB_565), (std::vector<uint8_t>{0xfc, 0x00}));
  EXPECT_EQ(vortest::RefPacked(one, MODE_RGBA_4444), (std::vector<uint8_t>{0xf8, 0x0f}));
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(one.rgba.data(), 1, 1, 4, &out);
  ASSERT_GT(size, 0u);
  int w, h;
  uint8_t* dec = WebPDecodeRGBA(out, size, &w, &h);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(dec, dec + 4), one.rgba);
  WebPFree(dec);
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_RGB_565;
  ASSERT_EQ(WebPDecode(out, size, &config), VP8_STATUS_OK);
  EXPECT_EQ(config.output.u.RGBA.rgba[0], 0xfc);
  EXPECT_EQ(config.output.u.RGBA.rgba[1], 0x00);
  WebPFreeDecBuffer(&config.output);
  // The encoded file is released only here, because both decodes above read from it.
  WebPFree(out);
}

}  // namespace

// The public decoding entry points end to end on lossy files from an
// independent encoder (with their reference I420 decodes), and their status
// codes on malformed input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/api/decode.h"
#include "src/dec/webpi_dec.h"
#include "src/dsp/upsampling.h"
#include "common/file_util.h"

namespace {

using vortest::ReadFile;

std::vector<uint8_t> Fixture(const std::string& name) {
  return ReadFile(std::string(VOR_TEST_DATA_DIR) + "/dec/vp8/" + name);
}

// Each name stands for a pair on disk, name.webp and its reference decode name.yuv, so a new
// fixture needs both files.
const char* const kFixtures[] = {"coarse", "fine", "odd", "parts8", "simple", "small", "tiny", "wide"};

// Fancy upsampling of I420 planes with the portable kernel, row 0 alone,
// then row pairs, then the last row alone for an even height.
std::vector<uint8_t> FancyRGBA(const std::vector<uint8_t>& yuv, int w, int h) {
  // Chroma dimensions round up, so a 131 x 67 picture has 66 x 34 chroma planes; the plane offsets
  // below rely on this.
  const int uv_w = (w + 1) / 2, uv_h = (h + 1) / 2;
  const uint8_t* const y = yuv.data();
  const uint8_t* const u = y + w * h;
  const uint8_t* const v = u + uv_w * uv_h;
  std::vector<uint8_t> out(4 * w * h);
  const auto up = WebPUpsamplersC[MODE_RGBA];
  // Row 0 has no chroma row above it, so chroma row 0 is passed as both neighbours, and a null
  // bottom row asks for a single line.
  up(y, nullptr, u, v, u, v, out.data(), nullptr, w);
  // Luma rows 2k-1 and 2k lie between chroma rows k-1 and k, so each call emits that pair. With h
  // = 5 the pairs are (1,2) and (3,4); with h = 4 they are (1,2), then row 3 alone.
  for (int k = 1; 2 * k - 1 < h; ++k) {
    const int top = 2 * k - 1;
    // The clamp matters for the lone last row of an even height: with h = 4, k reaches 2 but the
    // last chroma row is 1, which then serves as both neighbours.
    const int c = std::min(k, uv_h - 1);
    const uint8_t* bottom_y = (top + 1 < h) ? y + (top + 1) * w : nullptr;
    uint8_t* bottom_dst = (top + 1 < h) ? &out[4 * (top + 1) * w] : nullptr;
    up(y + top * w, bottom_y, u + (k - 1) * uv_w, v + (k - 1) * uv_w, u + c * uv_w,
       v + c * uv_w, &out[4 * top * w], bottom_dst, w);
  }
  return out;
}

TEST(DecodeApi, YuvAndRgbaDecodesMatchTheReference) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const auto file = Fixture(std::string(name) + ".webp");
    const auto expected = Fixture(std::string(name) + ".yuv");
    ASSERT_FALSE(file.empty());
    WebPBitstreamFeatures features;
    ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
    EXPECT_EQ(features.format, 1);
    EXPECT_EQ(features.has_alpha, 0);
    EXPECT_EQ(features.has_animation, 0);
    const int w = features.width, h = features.height;
    const int uv_w = (w + 1) / 2, uv_h = (h + 1) / 2;

    int dw = 0, dh = 0, stride = 0, uv_stride = 0;
    uint8_t *u = nullptr, *v = nullptr;
    // The u and v pointers point into the block returned as y, so the single WebPFree(y) releases
    // all three planes and neither may be used after it.
    uint8_t* const y = WebPDecodeYUV(file.data(), file.size(), &dw, &dh, &u, &v, &stride, &uv_stride);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(stride, w);
    EXPECT_EQ(uv_stride, uv_w);
    EXPECT_EQ(u, y + w * h);
    EXPECT_EQ(v, u + uv_w * uv_h);
    // One comparison can cover Y, U and V because the checks above establish tight strides and
    // back-to-back planes, which is also the layout of the .yuv file.
    EXPECT_EQ(0, memcmp(y, expected.data(), expected.size()));
    WebPFree(y);

    uint8_t* const rgba = WebPDecodeRGBA(file.data(), file.size(), &dw, &dh);
    ASSERT_NE(rgba, nullptr);
    // There is no stored RGBA reference: the expected bytes come from running the reference planes
    // through FancyRGBA, so this checks upsampling and colour conversion to the exact byte.
    EXPECT_EQ(0, memcmp(rgba, FancyRGBA(expected, w, h).data(), 4 * w * h));
    WebPFree(rgba);
  }
}

TEST(DecodeApi, ConfigDecodeWithCropFlipThreadsAndCallerMemory) {
  const auto file = Fixture("wide.webp");
  const auto expected = Fixture("wide.yuv");
  const int w = 600, h = 40;
  WebPDecoderConfig config;
  ASSERT_TRUE(WebPInitDecoderConfig(&config));

  // YUV crop with an odd origin: the window starts one pixel up and left.
  config.output.colorspace = MODE_YUV;
  config.options.use_cropping = 1;
  // Chroma is shared by 2 x 2 luma blocks, so the lossy crop origin drops to even values, (301,
  // 11) becoming (300, 10), while the window keeps its 250 x 21 size.
  config.options.crop_left = 301, config.options.crop_top = 11;
  config.options.crop_width = 250, config.options.crop_height = 21;
  config.options.use_threads = 1;
  ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
  EXPECT_EQ(config.input.width, w);
  ASSERT_EQ(config.output.width, 250);
  ASSERT_EQ(config.output.height, 21);
  for (int j = 0; j < 21; ++j) {
    // Output row j is matched with reference row 10 + j from column 300. Rows are stepped by the
    // reported stride, not by the width.
    ASSERT_EQ(0, memcmp(config.output.u.YUVA.y + j * config.output.u.YUVA.y_stride,
                        &expected[(10 + j) * w + 300], 250)) << j;
  }
  // The buffer has to be released before the config is initialised again, since initialising
  // clears the pointer that owns it.
  WebPFreeDecBuffer(&config.output);

  // Flip: rows reversed, buffer described normally.
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_RGB;
  config.options.flip = 1;
  ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
  // The flipped result still starts at the beginning of its allocation and has a positive stride,
  // so callers can walk it like any other buffer.
  EXPECT_EQ(config.output.u.RGBA.rgba, config.output.private_memory);
  EXPECT_EQ(config.output.u.RGBA.stride, 3 * w);
  uint8_t* const upright = WebPDecodeRGB(file.data(), file.size(), nullptr, nullptr);
  ASSERT_NE(upright, nullptr);
  for (int j = 0; j < h; ++j) {
    ASSERT_EQ(0, memcmp(config.output.u.RGBA.rgba + j * 3 * w, upright + (h - 1 - j) * 3 * w, 3 * w));
  }
  WebPFreeDecBuffer(&config.output);

  // Caller memory: exact size works, one byte short is refused.
  const int stride = 3 * w + 5;
  // The last row needs no padding, so the minimum is 39 * 1805 + 1800 = 72195 bytes rather than 40
  // * 1805 = 72200.
  std::vector<uint8_t> mem((h - 1) * stride + 3 * w);
  ASSERT_EQ(WebPDecodeRGBInto(file.data(), file.size(), mem.data(), mem.size(), stride), mem.data());
  EXPECT_EQ(0, memcmp(&mem[(h - 1) * stride], upright + (h - 1) * 3 * w, 3 * w));
  EXPECT_EQ(WebPDecodeRGBInto(file.data(), file.size(), mem.data(), mem.size() - 1, stride), nullptr);
  EXPECT_EQ(WebPDecodeRGBInto(file.data(), file.size(), nullptr, mem.size(), stride), nullptr);
  // A negative stride of the right magnitude stores the picture bottom-up.
  std::fill(mem.begin(), mem.end(), 0);
  // The pointer names the last row in memory, where picture row 0 goes, and each later row lands
  // one stride lower, until the final one reaches mem[0]. The size is still that of the whole
  // buffer. Clearing mem first keeps the earlier decode from satisfying the check.
  ASSERT_NE(WebPDecodeRGBInto(file.data(), file.size(), &mem[(h - 1) * stride], mem.size(), -stride), nullptr);
  EXPECT_EQ(0, memcmp(&mem[0], upright + (h - 1) * 3 * w, 3 * w));
  WebPFree(upright);

  // Planar caller memory.
  const int uv_w = w / 2, uv_h = h / 2;
  std::vector<uint8_t> py(w * h), pu(uv_w * uv_h), pv(uv_w * uv_h);
  ASSERT_EQ(WebPDecodeYUVInto(file.data(), file.size(), py.data(), py.size(), w, pu.data(),
                              pu.size(), uv_w, pv.data(), pv.size(), uv_w), py.data());
  EXPECT_EQ(0, memcmp(py.data(), expected.data(), py.size()));
  EXPECT_EQ(0, memcmp(pv.data(), &expected[w * h + uv_w * uv_h], pv.size()));
  // Each plane's size is checked separately: one missing byte in U refuses the whole call although
  // Y and V are large enough.
  EXPECT_EQ(WebPDecodeYUVInto(file.data(), file.size(), py.data(), py.size(), w, pu.data(),
                              pu.size() - 1, uv_w, pv.data(), pv.size(), uv_w), nullptr);
}

TEST(DecodeApi, ScaledDecodeHasTheRequestedSize) {
  const auto file = Fixture("parts8.webp");  // 131 x 67
  for (WEBP_CSP_MODE mode : {MODE_RGBA, MODE_Argb, MODE_RGB_565, MODE_YUV, MODE_YUVA}) {
    SCOPED_TRACE(mode);
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = mode;
    config.options.use_scaling = 1;
    // The scaled height stays 0, which asks the decoder to derive it from the aspect ratio. For
    // this file that is (65 + 3350) / 131 = 3415 / 131, truncated to 26.
    config.options.scaled_width = 50;
    ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
    EXPECT_EQ(config.output.width, 50);
    EXPECT_EQ(config.output.height, 26);  // (131 / 2 + 67 * 50) / 131
    // The source has no alpha, so a YUVA request must still deliver an alpha plane, filled with
    // the opaque value 255.
    if (mode == MODE_YUVA) {
      for (int j = 0; j < 26; ++j) {
        for (int i = 0; i < 50; ++i) ASSERT_EQ(config.output.u.YUVA.a[j * 50 + i], 255);
      }
    }
    WebPFreeDecBuffer(&config.output);
  }
}

TEST(DecodeApi, SlowCallerMemoryOnlyMattersForPremultipliedAlpha) {
  WebPDecBuffer out;
  WebPInitDecBuffer(&out);
  WebPBitstreamFeatures f;
  memset(&f, 0, sizeof(f));
  f.has_alpha = 1;
  // A value of 2 marks the caller's memory as slow, while 1 means ordinary external memory. The
  // answer is true only when slow memory, a premultiplied mode and a picture with alpha coincide;
  // the cases below remove one condition at a time.
  out.is_external_memory = 2;
  out.colorspace = MODE_rgbA;
  EXPECT_TRUE(WebPAvoidSlowMemory(&out, &f));
  EXPECT_FALSE(WebPAvoidSlowMemory(&out, nullptr));
  out.colorspace = MODE_RGBA;
  EXPECT_FALSE(WebPAvoidSlowMemory(&out, &f));
  out.colorspace = MODE_bgrA;
  out.is_external_memory = 1;
  EXPECT_FALSE(WebPAvoidSlowMemory(&out, &f));
  f.has_alpha = 0;
  out.is_external_memory = 2;
  EXPECT_FALSE(WebPAvoidSlowMemory(&out, &f));

  // Opaque picture into slow premultiplied caller memory: decoded directly.
  const auto file = Fixture("small.webp");
  std::vector<uint8_t> mem(37 * 29 * 4);
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_rgbA;
  config.output.is_external_memory = 2;
  config.output.u.RGBA.rgba = mem.data();
  config.output.u.RGBA.stride = 37 * 4;
  config.output.u.RGBA.size = mem.size();
  ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
  uint8_t* const rgba = WebPDecodeRGBA(file.data(), file.size(), nullptr, nullptr);
  // Premultiplying by an alpha of 255 changes nothing, so the rgbA output must equal a plain RGBA
  // decode byte for byte.
  EXPECT_EQ(0, memcmp(rgba, mem.data(), mem.size()));
  WebPFree(rgba);
}

// ALPH stored raw (header byte 0): the alpha plane is the payload itself.
TEST(DecodeApi, AlphaThroughEveryPath) {
  const auto file = ReadFile(std::string(VOR_TEST_DATA_DIR) + "/dec/vpx_24x20_alpha_meta.webp");
  ASSERT_FALSE(file.empty());
  // The ALPH chunk starts at byte 46; its 8-byte tag and size and the one header byte come before
  // the plane, which therefore begins at byte 55. The next line confirms the tag, so a regenerated
  // fixture with another chunk layout stops here.
  const uint8_t* const alph = file.data() + 46 + 8 + 1;
  ASSERT_EQ(0, memcmp(file.data() + 46, "ALPH", 4));
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
  ASSERT_EQ(features.has_alpha, 1);

  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_YUVA;
  ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
  EXPECT_EQ(0, memcmp(config.output.u.YUVA.a, alph, 24 * 20));
  WebPFreeDecBuffer(&config.output);

  uint8_t* const rgba = WebPDecodeRGBA(file.data(), file.size(), nullptr, nullptr);
  ASSERT_NE(rgba, nullptr);
  for (int i = 0; i < 24 * 20; ++i) ASSERT_EQ(rgba[4 * i + 3], alph[i]) << i;

  // Premultiplied into slow caller memory: decoded in library memory, then
  // copied; the bytes equal a direct premultiplied decode.
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_rgbA;
  ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
  // The pixels are copied out because the decoder's buffer is freed on the next line, yet they
  // serve as the reference for the slow-memory case further down.
  std::vector<uint8_t> direct(config.output.u.RGBA.rgba, config.output.u.RGBA.rgba + 24 * 20 * 4);
  WebPFreeDecBuffer(&config.output);
  for (int i = 0; i < 24 * 20; ++i) {
    const int a = alph[i];
    for (int c = 0; c < 3; ++c) {
      // Multiplying by 32897 and shifting by 23 divides by 255 without a division: colour 200 with
      // alpha 128 gives 25600 / 255, truncated to 100. The largest product, 255 * 254 * 32897,
      // still fits in a signed 32-bit int.
      const int want = (a == 255) ? rgba[4 * i + c] : (rgba[4 * i + c] * a * 32897) >> 23;
      ASSERT_EQ(direct[4 * i + c], want) << i;
    }
  }
  // The buffer is one 96-byte row larger than the picture needs, so a size above the minimum is
  // accepted too.
  std::vector<uint8_t> slow(24 * 20 * 4 + 24 * 4, 0);
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_rgbA;
  config.output.is_external_memory = 2;
  config.output.u.RGBA.rgba = slow.data();
  config.output.u.RGBA.stride = 24 * 4;
  config.output.u.RGBA.size = slow.size();
  config.options.flip = 1;
  ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
  // Decoding through a temporary buffer must leave the config pointing at the caller's memory, not
  // at the temporary one.
  EXPECT_EQ(config.output.u.RGBA.rgba, slow.data());
  for (int j = 0; j < 20; ++j) {
    // Flip has to survive the extra copy: row 0 of the caller's buffer equals row 19 of the direct
    // decode. A row is 24 * 4 = 96 bytes.
    ASSERT_EQ(0, memcmp(&slow[j * 96], &direct[(19 - j) * 96], 96)) << j;
  }
  WebPFree(rgba);

  // 4444 keeps alpha >> 4 in the low nibble of the second byte.
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_RGBA_4444;
  // Turning fancy upsampling off sends the picture through the simpler chroma path, so alpha
  // output is checked there as well.
  config.options.no_fancy_upsampling = 1;
  ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
  for (int i = 0; i < 24 * 20; ++i) {
    ASSERT_EQ(config.output.u.RGBA.rgba[2 * i + 1] & 0x0f, alph[i] >> 4) << i;
  }
  WebPFreeDecBuffer(&config.output);
}

// Overwrites four existing bytes, low byte first, so 0x12345678 is stored as 78 56 34 12. The
// vector must already reach at + 4, as it is not grown.
void PutLE32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// RIFF + VP8X(animation, 10 x 7 canvas) + ANIM + one ANMF with a VP8 frame.
std::vector<uint8_t> AnimatedFile(const std::vector<uint8_t>& simple) {
  // The canvas is stored as 24-bit width and height minus one, hence 9 and 6 for 10 x 7, and 0x02
  // is the animation flag. The RIFF size stays zero until the total length is known.
  std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P',
                            'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0, 9, 0, 0, 6, 0, 0,
                            'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Dropping the 12-byte RIFF header leaves the picture chunk with its own tag and size, which is
  // what an ANMF payload holds after its frame header. The input must therefore be a simple file
  // without VP8X.
  const std::vector<uint8_t> frame(simple.begin() + 12, simple.end());
  const size_t anmf = f.size();
  f.insert(f.end(), {'A', 'N', 'M', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0});
  // The ANMF size counts the 16-byte frame header plus the nested chunk, but not its own 8-byte
  // tag and size.
  PutLE32(f, anmf + 4, static_cast<uint32_t>(16 + frame.size()));
  f.insert(f.end(), frame.begin(), frame.end());
  PutLE32(f, 4, static_cast<uint32_t>(f.size() - 8));
  return f;
}

TEST(DecodeApiMalformed, StatusCodes) {
  const auto file = Fixture("fine.webp");
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  EXPECT_EQ(WebPDecode(nullptr, 10, &config), VP8_STATUS_INVALID_PARAM);
  EXPECT_EQ(WebPDecode(file.data(), file.size(), nullptr), VP8_STATUS_INVALID_PARAM);
  WebPBitstreamFeatures features;
  EXPECT_EQ(WebPGetFeatures(nullptr, 10, &features), VP8_STATUS_INVALID_PARAM);
  EXPECT_EQ(WebPGetFeatures(file.data(), file.size(), nullptr), VP8_STATUS_INVALID_PARAM);
  // The last argument is the caller's ABI version; an incompatible one is refused even though the
  // data and the pointer are valid.
  EXPECT_EQ(WebPGetFeaturesInternal(file.data(), file.size(), &features, 0x0108),
            VP8_STATUS_INVALID_PARAM);
  EXPECT_FALSE(WebPGetInfo(nullptr, 100, nullptr, nullptr));
  EXPECT_TRUE(WebPGetInfo(file.data(), file.size(), nullptr, nullptr));

  // Truncation visible to probing: a bitstream error, never "wait for more".
  EXPECT_EQ(WebPDecode(file.data(), 11, &config), VP8_STATUS_BITSTREAM_ERROR);
  EXPECT_EQ(WebPDecode(file.data(), 25, &config), VP8_STATUS_BITSTREAM_ERROR);
  // Headers complete but data short: the full parse says so.
  EXPECT_EQ(WebPDecode(file.data(), file.size() - 100, &config), VP8_STATUS_NOT_ENOUGH_DATA);
  // A failed decode leaves no output allocated, which is why the same config can be used again
  // below without being freed.
  EXPECT_EQ(config.output.private_memory, nullptr);

  // Animation: the canvas is reported, decoding is refused.
  const auto anim = AnimatedFile(file);
  int w = 0, h = 0;
  ASSERT_TRUE(WebPGetInfo(anim.data(), anim.size(), &w, &h));
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 7);
  ASSERT_EQ(WebPGetFeatures(anim.data(), anim.size(), &features), VP8_STATUS_OK);
  EXPECT_EQ(features.has_animation, 1);
  // Format 0 means undefined or mixed, because the frames of an animation may each use a different
  // codec.
  EXPECT_EQ(features.format, 0);
  EXPECT_EQ(WebPDecode(anim.data(), anim.size(), &config), VP8_STATUS_UNSUPPORTED_FEATURE);
  EXPECT_EQ(WebPDecodeRGBA(anim.data(), anim.size(), &w, &h), nullptr);
  std::vector<uint8_t> mem(10 * 7 * 4);
  // The buffer and the 40-byte stride fit the 10 x 7 canvas exactly, so the animation itself is
  // the reason for the refusal.
  EXPECT_EQ(WebPDecodeBGRAInto(anim.data(), anim.size(), mem.data(), mem.size(), 40), nullptr);

  // Options the picture cannot satisfy.
  config.options.use_cropping = 1;
  // Left plus width is 2147485000, beyond the largest 32-bit int, 2147483647. A bounds check that
  // simply added them could wrap to a negative number and accept the window.
  config.options.crop_left = 2147483000;
  config.options.crop_width = 2000;
  config.options.crop_height = 10;
  EXPECT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_INVALID_PARAM);
  config.options.crop_left = 0;
  config.options.crop_width = 65;  // one beyond the edge
  EXPECT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_INVALID_PARAM);
  config.options.crop_width = 64;
  // The full width of 64 is accepted, which fixes the edge from both sides and shows that earlier
  // failures do not spoil the config.
  EXPECT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
  WebPFreeDecBuffer(&config.output);
  // MODE_LAST is the number of colourspaces, hence the first value that is not a valid mode.
  config.output.colorspace = MODE_LAST;
  EXPECT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_INVALID_PARAM);
}

// Every prefix and a sweep of corrupted bytes: a status, never a crash, and
// nothing left allocated on failure.
TEST(DecodeApiMalformed, TruncatedAndCorruptedFilesFailCleanly) {
  const auto file = Fixture("small.webp");
  for (size_t n = 0; n <= file.size(); ++n) {
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    // Odd lengths decode to premultiplied RGBA and even ones to YUVA, so both the packed and the
    // planar output paths meet truncated data.
    config.output.colorspace = (n & 1) ? MODE_rgbA : MODE_YUVA;
    const VP8StatusCode status = WebPDecode(file.data(), n, &config);
    if (status != VP8_STATUS_OK) {
      EXPECT_EQ(config.output.private_memory, nullptr) << n;
    }
    if (n < file.size()) {
      EXPECT_NE(status, VP8_STATUS_OK) << n;
    }
    WebPFreeDecBuffer(&config.output);
  }
  // The sweep starts after the 12-byte RIFF header and changes every third byte. Some changes
  // still decode, so no status is asserted; a null result is fine to pass to WebPFree.
  for (size_t at = 12; at < file.size(); at += 3) {
    auto bad = file;
    bad[at] ^= 0x5a;
    int w, h;
    uint8_t* const out = WebPDecodeBGR(bad.data(), bad.size(), &w, &h);
    WebPFree(out);
  }
}

}  // namespace

/*
 * Encodes generated images losslessly and checks that an external decoder gets the same pixels
 * back, over methods, qualities, sizes, palettes and transparency. Other tests compare encoder
 * output byte for byte between threaded, portable and normal runs, read the statistics for the
 * chosen tools, or call lower-level entry points directly. The generators take a seeded random
 * engine, so each image is the same on every run. Tests that decode begin with the oracle check,
 * which skips or fails them when the decoder is missing.
 */
#include <unistd.h>

#include <algorithm>

#include "src/dsp/cpu.h"
#include "src/enc/vp8li_enc.h"
#include "src/utils/bit_writer_utils.h"
#include "tests/enc/lossless_test_util.h"

namespace {

using vortest::ArgbImage;
using vortest::LosslessConfig;
using vortest::MakeImage;

uint32_t Noise(int, int, std::mt19937& rng) { return rng() | 0xff000000u; }
// Alpha is random too, so some pixels may be fully transparent; their colour is compared only when
// exact is set.
uint32_t NoiseAlpha(int, int, std::mt19937& rng) { return rng(); }
// Red and green wrap around at 256, which puts sharp edges into an otherwise smooth ramp.
uint32_t Gradient(int x, int y, std::mt19937&) {
  return 0xff000000u | ((x * 3) & 0xff) << 16 | ((y * 5) & 0xff) << 8 | ((x + y) & 0xff);
}
// Smooth content with a little noise: predictor and cross-colour territory.
uint32_t Photo(int x, int y, std::mt19937& rng) {
  // One noise value from -3 to 3 is added to all three channels, which keeps them correlated.
  const int n = static_cast<int>(rng() % 7) - 3;
  const int r = std::clamp((x * 2 + y) / 3 + n, 0, 255);
  const int g = std::clamp((x + 2 * y) / 3 + n, 0, 255);
  const int b = std::clamp(128 + (x - y) / 4 + n, 0, 255);
  return 0xff000000u | (r << 16) | (g << 8) | b;
}

// An image of exactly `colors` colours in blocks and stripes.
ArgbImage PaletteImage(int w, int h, int colors) {
  ArgbImage im;
  im.width = w;
  im.height = h;
  std::mt19937 rng(colors);
  std::vector<uint32_t> palette(colors);
  // Even entries are half transparent and odd ones opaque, so the palette varies in alpha as well
  // as in colour.
  for (int i = 0; i < colors; ++i) palette[i] = (rng() & 0x00ffffffu) | ((i & 1) ? 0xff000000u : 0x80000000u);
  im.pixels.resize(static_cast<size_t>(w) * h);
  for (int i = 0; i < w * h; ++i) {
    const int x = i % w, y = i / w;
    // The first pixels list each palette entry once, so no entry goes unused; the image needs at
    // least `colors` pixels for this. The rest are diagonal stripes of 3 x 2 cells, with about one
    // pixel in four moved to the next entry.
    im.pixels[i] = palette[(i < colors) ? i : ((x / 3 + y / 2 + (rng() % 4 == 0)) % colors)];
  }
  return im;
}

TEST(LosslessRoundTrip, MethodsAndQualities) {
  VOR_REQUIRE_ORACLE();
  const ArgbImage photo = MakeImage(67, 45, Photo);
  const ArgbImage noise = MakeImage(33, 17, NoiseAlpha);
  for (int method = 0; method <= 6; ++method) {
    for (float quality : {0.f, 50.f, 100.f}) {
      SCOPED_TRACE("method " + std::to_string(method) + " quality " + std::to_string(quality));
      vortest::ExpectRoundTrip(photo, LosslessConfig(method, quality));
      WebPConfig exact = LosslessConfig(method, quality);
      // The noise has random alpha, and without this flag the colours under zero alpha would not
      // be compared.
      exact.exact = 1;
      vortest::ExpectRoundTrip(noise, exact);
    }
  }
}

TEST(LosslessRoundTrip, TinyAndThinImages) {
  VOR_REQUIRE_ORACLE();
  // Sizes with a side of 1 have no neighbour above or to the left for most pixels.
  const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {1, 37}, {53, 1}, {3, 3}, {17, 5}, {1024, 1}};
  for (const auto& s : sizes) {
    for (int method : {0, 3, 6}) {
      SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " method " +
                   std::to_string(method));
      vortest::ExpectRoundTrip(MakeImage(s[0], s[1], Noise), LosslessConfig(method, 100));
      vortest::ExpectRoundTrip(MakeImage(s[0], s[1], Gradient), LosslessConfig(method, 75));
    }
  }
  // The largest width and height.
  vortest::ExpectRoundTrip(MakeImage(16383, 1, Photo), LosslessConfig(4, 75));
  vortest::ExpectRoundTrip(MakeImage(1, 16383, Noise), LosslessConfig(5, 90));
}

TEST(LosslessRoundTrip, OnePixelUsesAOneColourPalette) {
  VOR_REQUIRE_ORACLE();
  const ArgbImage im = MakeImage(1, 1, Noise);
  WebPAuxStats stats;
  const std::vector<uint8_t> file = vortest::EncodeLossless(im, LosslessConfig(4, 75), &stats);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(stats.palette_size, 1);
  // The palette bit stands alone: no other transform is reported.
  EXPECT_EQ(stats.lossless_features, 8u);
  EXPECT_EQ(stats.lossless_size, static_cast<int>(file.size()));
  EXPECT_EQ(stats.coded_size, static_cast<int>(file.size()));
  vortest::ExpectRoundTrip(im, LosslessConfig(4, 75));
}

TEST(LosslessRoundTrip, PalettesOfEverySize) {
  VOR_REQUIRE_ORACLE();
  // 1, 2, 4, 8 bits per packed index, a large palette and one colour too many.
  for (int colors : {1, 2, 3, 4, 5, 16, 17, 200, 256, 257}) {
    for (int method : {0, 4}) {
      SCOPED_TRACE("colors " + std::to_string(colors) + " method " + std::to_string(method));
      const ArgbImage im = PaletteImage(61, 23, colors);
      WebPAuxStats stats;
      const WebPConfig config = LosslessConfig(method, 75);
      ASSERT_FALSE(vortest::EncodeLossless(im, config, &stats).empty());
      if (colors <= 256) {
        EXPECT_EQ(stats.palette_size, colors);
        // Only small palettes are required to exclude the other transforms; for larger ones just
        // the palette size is checked.
        if (colors <= 16) {
          EXPECT_EQ(stats.lossless_features, 8u);
        }
      } else {
        EXPECT_EQ(stats.palette_size, 0);
        EXPECT_EQ(stats.lossless_features & 8u, 0u);
      }
      vortest::ExpectRoundTrip(im, config);
    }
  }
}

TEST(LosslessRoundTrip, EveryTransformSetAtFullEffort) {
  VOR_REQUIRE_ORACLE();
  // Method 6 at quality 100 tries every transform set; the winners differ
  // by content. Each run must decode exactly.
  const ArgbImage images[] = {MakeImage(70, 50, Photo), MakeImage(40, 40, Gradient),
                              MakeImage(30, 20, NoiseAlpha), PaletteImage(50, 30, 40)};
  // Collects the transform bits of all runs below. No single image has to use every transform,
  // only the runs taken together.
  uint32_t features_seen = 0;
  for (const ArgbImage& im : images) {
    for (int threads : {0, 1}) {
      WebPConfig config = LosslessConfig(6, 100);
      config.thread_level = threads;
      WebPAuxStats stats;
      ASSERT_FALSE(vortest::EncodeLossless(im, config, &stats).empty());
      features_seen |= stats.lossless_features;
      vortest::ExpectRoundTrip(im, config);
    }
  }
  // Lower effort uses the guessed set: predictor with cross-colour and
  // subtract-green on photo-like content.
  for (int method = 1; method <= 5; ++method) {
    WebPAuxStats stats;
    ASSERT_FALSE(vortest::EncodeLossless(MakeImage(70, 50, Photo), LosslessConfig(method, 75), &stats).empty());
    features_seen |= stats.lossless_features;
  }
  // 15 is 1 + 2 + 4 + 8: each of the four transform bits was seen at least once.
  EXPECT_EQ(features_seen, 15u);
}

TEST(LosslessRoundTrip, TransparentPixelsFollowTheExactFlag) {
  VOR_REQUIRE_ORACLE();
  ArgbImage im = MakeImage(48, 32, Photo);
  std::mt19937 rng(3);
  for (size_t i = 0; i < im.pixels.size(); ++i) {
    // Runs of 7 pixels in every 21 become transparent. The width of 48 is no multiple of 21, so
    // the runs shift from row to row.
    if ((i / 7) % 3 == 0) im.pixels[i] = rng() & 0x00ffffffu;  // alpha 0, random colour
  }
  for (int method : {0, 4, 6}) {
    for (int exact : {0, 1}) {
      WebPConfig config = LosslessConfig(method, 90);
      config.exact = exact;
      vortest::ExpectRoundTrip(im, config);  // compares colours only with exact
    }
  }
}

TEST(LosslessRoundTrip, NearLosslessStaysCloseAndKeepsTheBorder) {
  VOR_REQUIRE_ORACLE();
  const ArgbImage im = MakeImage(80, 70, Noise);
  for (int level : {0, 20, 60, 100}) {
    for (int method : {2, 5}) {
      SCOPED_TRACE("near_lossless " + std::to_string(level) + " method " + std::to_string(method));
      WebPConfig config = LosslessConfig(method, 75);
      config.near_lossless = level;
      const std::vector<uint8_t> file = vortest::EncodeLossless(im, config);
      ASSERT_FALSE(file.empty());
      int w = 0, h = 0;
      const std::vector<uint32_t> got = vortest::OracleDecode(file, &w, &h);
      ASSERT_EQ(got.size(), im.pixels.size());
      int max_diff = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t a = im.pixels[y * w + x], b = got[y * w + x];
          // Near-lossless coding must leave the outer frame untouched, so these pixels are
          // compared exactly.
          if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
            ASSERT_EQ(a, b) << "border pixel " << x << "," << y;
          }
          // Walks the four channels from blue up to alpha and keeps the largest difference of the
          // whole image.
          for (int s = 0; s < 32; s += 8) {
            max_diff = std::max(max_diff, std::abs(static_cast<int>((a >> s) & 0xff) -
                                                   static_cast<int>((b >> s) & 0xff)));
          }
        }
      }
      if (level == 100) {
        EXPECT_EQ(max_diff, 0);
      }
      // The allowed error halves with every 20 levels: 32 at level 0, 16 at 20, 4 at 60 and 1 at
      // 100, where the check above already demands 0.
      EXPECT_LE(max_diff, 1 << (5 - level / 20));
    }
  }
}

TEST(LosslessRoundTrip, ThreadsAndPortableKernelsGiveTheSameBytes) {
  // 300 colours are too many for a palette and 9 fit one, so both coding paths are compared.
  const ArgbImage images[] = {MakeImage(70, 50, Photo), PaletteImage(60, 40, 300),
                              PaletteImage(33, 20, 9)};
  for (const ArgbImage& im : images) {
    for (int method = 0; method <= 6; ++method) {
      const WebPConfig config = LosslessConfig(method, method == 6 ? 100.f : 75.f);
      const std::vector<uint8_t> ref = vortest::EncodeLossless(im, config);
      ASSERT_FALSE(ref.empty());
      WebPConfig mt = config;
      mt.thread_level = 1;
      EXPECT_EQ(vortest::EncodeLossless(im, mt), ref) << "threads, method " << method;
      // The CPU probe is a global shared by the whole process. A null probe makes the encoder
      // choose its plain C kernels, and the saved pointer is put back before the comparison so
      // that later encodes are not affected.
      const VP8CPUInfo saved = VP8GetCPUInfo;
      VP8GetCPUInfo = nullptr;
      const std::vector<uint8_t> portable = vortest::EncodeLossless(im, config);
      VP8GetCPUInfo = saved;
      EXPECT_EQ(portable, ref) << "portable kernels, method " << method;
    }
  }
}

TEST(LosslessEncode, RefusesMissingInputs) {
  WebPConfig config = LosslessConfig(4, 75);
  EXPECT_EQ(VP8LEncodeImage(&config, nullptr), 0);
  WebPPicture pic;
  ASSERT_TRUE(WebPPictureInit(&pic));
  pic.width = pic.height = 4;
  // The picture has a size but no pixels yet, which counts as a missing parameter.
  EXPECT_EQ(VP8LEncodeImage(&config, &pic), 0);
  EXPECT_EQ(pic.error_code, VP8_ENC_ERROR_NULL_PARAMETER);
  std::vector<uint32_t> px(16, 0xff00ff00u);
  // The pixels stay owned by the vector, so the picture is not freed here.
  pic.argb = px.data();
  pic.argb_stride = 4;
  EXPECT_EQ(VP8LEncodeImage(nullptr, &pic), 0);
  EXPECT_EQ(pic.error_code, VP8_ENC_ERROR_NULL_PARAMETER);
  // The buffer holds just 16 pixels, so a width of 16385 has to be refused before any pixel is
  // read.
  for (const int w : {0, -3, 16385}) {
    pic.width = w;
    EXPECT_EQ(VP8LEncodeImage(&config, &pic), 0);
    EXPECT_EQ(pic.error_code, VP8_ENC_ERROR_BAD_DIMENSION);
  }
}

// Returning 0 tells the encoder that the write failed.
int RefuseWrite(const uint8_t*, size_t, const WebPPicture*) { return 0; }
// Returning 0 asks the encoder to stop: 4 percent continues, 5 percent aborts.
int AbortAtFive(int percent, const WebPPicture*) { return percent < 5; }

TEST(LosslessEncode, WriterAndProgressFailures) {
  std::vector<uint32_t> px(64, 0xff123456u);
  WebPConfig config = LosslessConfig(4, 75);
  WebPPicture pic;
  ASSERT_TRUE(WebPPictureInit(&pic));
  pic.use_argb = 1;
  pic.width = pic.height = 8;
  pic.argb = px.data();
  pic.argb_stride = 8;
  pic.writer = RefuseWrite;
  EXPECT_EQ(VP8LEncodeImage(&config, &pic), 0);
  EXPECT_EQ(pic.error_code, VP8_ENC_ERROR_BAD_WRITE);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  // A working writer replaces the refusing one first, so the second failure can come from the
  // progress hook alone.
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  pic.progress_hook = AbortAtFive;
  EXPECT_EQ(VP8LEncodeImage(&config, &pic), 0);
  EXPECT_EQ(pic.error_code, VP8_ENC_ERROR_USER_ABORT);
  // The abort takes effect before any byte reaches the writer.
  EXPECT_EQ(writer.size, 0u);
  WebPMemoryWriterClear(&writer);
}

}  // namespace

namespace {

TEST(LosslessEncode, TileSizesFollowTheMethod) {
  // 600 x 600 at method 4: 3 bits give 75 x 75 tiles (too many), 4 bits
  // 38 x 38 = 1444; the transform blocks are capped at 5 bits.
  const ArgbImage im = MakeImage(600, 600, Noise);
  WebPAuxStats stats;
  ASSERT_FALSE(vortest::EncodeLossless(im, LosslessConfig(4, 10), &stats).empty());
  EXPECT_EQ(stats.histogram_bits, 4);
  // The cap of 5 does not change a value of 4. Method 1 below reports 6, so that cap does not hold
  // for it.
  EXPECT_EQ(stats.transform_bits, 4);
  ASSERT_FALSE(vortest::EncodeLossless(im, LosslessConfig(1, 10), &stats).empty());
  EXPECT_EQ(stats.histogram_bits, 6);  // 7 - 1 = 6: 10 x 10 tiles
  EXPECT_EQ(stats.transform_bits, 6);
}

// Wraps a bare stream (header bits written here) into a VP8L file.
std::vector<uint8_t> WrapStream(const ArgbImage& im, const WebPConfig& config, int use_cache,
                                WebPAuxStats* stats) {
  WebPPicture pic;
  EXPECT_TRUE(WebPPictureInit(&pic));
  pic.use_argb = 1;
  pic.width = im.width;
  pic.height = im.height;
  pic.argb = const_cast<uint32_t*>(im.pixels.data());
  pic.argb_stride = im.width;
  pic.stats = stats;
  VP8LBitWriter bw;
  EXPECT_TRUE(VP8LBitWriterInit(&bw, 16));
  // The stream coder writes no header of its own, so these 40 bits must come first: an 8-bit
  // signature, width and height as 14 bits each, one alpha bit and three version bits. Sizes are
  // stored minus one, so 64 is written as 63.
  VP8LPutBits(&bw, 0x2f, 8);
  VP8LPutBits(&bw, static_cast<uint32_t>(im.width - 1), 14);
  VP8LPutBits(&bw, static_cast<uint32_t>(im.height - 1), 14);
  VP8LPutBits(&bw, 1, 1);
  VP8LPutBits(&bw, 0, 3);
  EXPECT_EQ(VP8LEncodeStream(&config, &pic, &bw, use_cache), VP8_ENC_OK);
  // Finishing flushes the last partial bits, so it has to come before the byte count is read. The
  // data belongs to the bit writer and is copied into the file before the wipe at the end.
  const uint8_t* data = VP8LBitWriterFinish(&bw);
  const size_t size = VP8LBitWriterNumBytes(&bw);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
  // The RIFF size counts the 4-byte form name, the 8-byte chunk header, the payload and its
  // padding: a payload of 101 bytes gives 4 + 8 + 101 + 1 = 114. The chunk size itself leaves the
  // padding out.
  const uint32_t chunk = static_cast<uint32_t>(size), riff = 4 + 8 + chunk + (chunk & 1);
  // Fills the four zero bytes after "RIFF", lowest byte first.
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(chunk >> (8 * i)));
  file.insert(file.end(), data, data + size);
  if (chunk & 1) file.push_back(0);
  VP8LBitWriterWipeOut(&bw);
  return file;
}

TEST(LosslessEncode, StreamWithoutColourCache) {
  VOR_REQUIRE_ORACLE();
  // Few colours in noise order: the cache pays off when it is allowed.
  ArgbImage im = MakeImage(64, 64, Noise);
  std::mt19937 rng(4);
  // The multiplier is odd, so the 300 possible inputs stay distinct in 24 bits. That is more than
  // the 256 a palette can hold, which leaves the colour cache as the way to use the repeats.
  for (auto& p : im.pixels) p = 0xff000000u | ((rng() % 300) * 0x9e3779u & 0xffffffu);
  const WebPConfig config = LosslessConfig(4, 90);
  WebPAuxStats with_cache, without_cache;
  const std::vector<uint8_t> a = WrapStream(im, config, 1, &with_cache);
  const std::vector<uint8_t> b = WrapStream(im, config, 0, &without_cache);
  EXPECT_GT(with_cache.cache_bits, 0);
  EXPECT_EQ(without_cache.cache_bits, 0);
  for (const auto* file : {&a, &b}) {
    int w = 0, h = 0;
    const std::vector<uint32_t> got = vortest::OracleDecode(*file, &w, &h);
    vortest::ExpectSamePixels(im, got, true);
  }
}

}  // namespace

namespace {

TEST(LosslessNearLossless, PrePassSkipsSmallImages) {
  // 63 x 63 is passed through unchanged, while 63 x 1000 is processed: one long side is enough.
  for (const int h : {63, 1000}) {
    const ArgbImage im = MakeImage(63, h, Noise);
    WebPPicture pic;
    ASSERT_TRUE(WebPPictureInit(&pic));
    pic.use_argb = 1;
    pic.width = im.width;
    pic.height = im.height;
    pic.argb = const_cast<uint32_t*>(im.pixels.data());
    pic.argb_stride = im.width;
    // A separate output buffer keeps the source intact for the comparisons.
    std::vector<uint32_t> out(im.pixels.size());
    ASSERT_TRUE(VP8ApplyNearLossless(&pic, 0, out.data()));
    if (h == 63) {
      EXPECT_EQ(out, im.pixels);
    } else {
      EXPECT_NE(out, im.pixels);
      for (int y = 0; y < h; ++y) {  // first and last columns kept
        EXPECT_EQ(out[y * 63], im.pixels[y * 63]);
        EXPECT_EQ(out[y * 63 + 62], im.pixels[y * 63 + 62]);
      }
    }
  }
}

TEST(LosslessNearLossless, PalettesStayExact) {
  VOR_REQUIRE_ORACLE();
  for (int colors : {2, 7, 16}) {  // always coded with the palette
    WebPConfig config = LosslessConfig(4, 75);
    // Level 0 allows the largest changes elsewhere, yet a picture coded with a palette must still
    // come back exactly.
    config.near_lossless = 0;
    vortest::ExpectRoundTrip(PaletteImage(90, 70, colors), config);
  }
}

}  // namespace

/*
 * Checks the gamma tables that turn 8-bit colours into linear ones, and the colour histogram that
 * stores such colours. The gamma tests change tables shared by the whole process and put sRGB back
 * at the end, because the stream test turns its results back into bytes through them. The
 * histogram is tested with direct adds and finds, then by counting small streams that can be
 * tallied by hand.
 */
#include "gif/kchist.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "gif/kcolor.h"
#include "stream_builder.h"

using giftest::AddFrame;
using giftest::MakeColormap;
using giftest::MakeStream;

namespace {

// Reads the first n items, so they must lie without gaps, as kchist_make leaves them. Alpha is
// dropped, and items that fall on the same 8-bit colour are added together.
std::map<std::tuple<int, int, int>, uint32_t> Contents(const kchist& kch) {
  std::map<std::tuple<int, int, int>, uint32_t> m;
  for (int i = 0; i < kch.n; ++i) {
    Gif_Color c = kc_togfcg(kc_from(kch.h[i].ka));
    m[{c.gfc_red, c.gfc_green, c.gfc_blue}] += kch.h[i].count;
  }
  return m;
}

TEST(KcGamma, EveryByteSurvivesTheRoundTrip) {
  const struct {
    int type;
    double gamma;
  } cases[] = {{KC_GAMMA_SRGB, 0}, {KC_GAMMA_NUMERIC, 2.2}, {KC_GAMMA_NUMERIC, 1.0},
               {KC_GAMMA_NUMERIC, 0.45}, {KC_GAMMA_NUMERIC, 4.0}};
  for (const auto& c : cases) {
    kc_set_gamma(c.type, c.gamma);
    for (int v = 0; v < 256; ++v) {
      // The way back works only if each byte has its own forward value, hence the strict increase
      // checked next.
      EXPECT_EQ(kc_rev8(kc_gamma.forward[v]), v) << c.type << " " << c.gamma;
      if (v) {
        EXPECT_GT(kc_gamma.forward[v], kc_gamma.forward[v - 1]) << c.gamma;
      }
    }
  }
  kc_set_gamma(KC_GAMMA_SRGB, 0);
  // In sRGB, 128 of 255 is about 0.2159 of full linear light, which scales to 7073.
  EXPECT_EQ(kc_gamma.forward[128], 7073);
  EXPECT_EQ(kc_rev8(7073), 128);
  EXPECT_EQ(kc_gamma.forward[255], KC_MAX);
  EXPECT_EQ(kc_gamma.forward[0], 0);
}

TEST(KcGamma, NonPositiveGammaStaysInRange) {
  for (double g : {0.0, -1.0}) {
    kc_set_gamma(KC_GAMMA_NUMERIC, g);
    for (int v = 0; v < 256; ++v) EXPECT_LE(kc_rev8(kc_gamma.forward[v]), 255);
  }
  kc_set_gamma(KC_GAMMA_SRGB, 0);
}

TEST(Kchist, AddsFindsGrowsAndSaturates) {
  kchist kch;
  kchist_init(&kch);
  // Far more colours than the first table holds before growing.
  for (int i = 0; i < 5000; ++i) kchist_add(&kch, kacolor{{(int16_t)(i & 0x7FFF), (int16_t)(i % 7), 3, KC_MAX}}, 2);
  // Every third key gets one more, so its count is 3 instead of 2. The first component alone keeps
  // the keys distinct.
  for (int i = 0; i < 5000; i += 3) kchist_add(&kch, kacolor{{(int16_t)i, (int16_t)(i % 7), 3, KC_MAX}}, 1);
  EXPECT_EQ(kch.n, 5000);
  EXPECT_GT(kch.capacity, 4093);
  for (int i = 0; i < 5000; ++i) {
    kchistitem* it = kchist_find(&kch, kacolor{{(int16_t)i, (int16_t)(i % 7), 3, KC_MAX}});
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->count, i % 3 == 0 ? 3u : 2u);
  }
  // Alpha is part of the key.
  EXPECT_EQ(kchist_find(&kch, kacolor{{0, 0, 3, 0}}), nullptr);
  // In 32 bits the sum of the two adds would wrap round to 0xF0; the count must stop at the
  // maximum instead.
  kchistitem* big = kchist_add(&kch, kacolor{{1, 2, 3, 0}}, 0xFFFFFFF0u);
  kchist_add(&kch, kacolor{{1, 2, 3, 0}}, 0x100);
  EXPECT_EQ(big->count, 0xFFFFFFFFu);  // table did not grow in between
  // Compressing sets the capacity to 0 but keeps the items, and a find must still work afterwards.
  kchist_compress(&kch);
  EXPECT_EQ(kch.capacity, 0);
  EXPECT_EQ(kch.n, 5001);
  ASSERT_NE(kchist_find(&kch, kacolor{{1, 2, 3, 0}}), nullptr);
  kchist_cleanup(&kch);
}

TEST(Kchist, StreamHistogramCountsTransparencyAndBackground) {
  // Background disposal adds the area of both frames, 8 + 2 = 10 pixels. After an opaque first
  // frame they count as background red, 2 + 10 = 12; after a transparent one they count as
  // transparent, 3 + 1 + 10 = 14. Green is absent because its one pixel is transparent.
  struct Case {
    const char* what;
    bool first_transparent;
    int disposal;
    uint64_t transparent;
    std::map<std::tuple<int, int, int>, uint32_t> colors;
  };
  // Global: 0 black, 1 white, 2 red (background 2). Frame 0 4x2 global
  // pixels 0 1 1 1 / 2 2 0 0 with transparent 0 optionally; frame 1 2x1
  // local (blue, green) pixels 0 1, transparent index 1.
  const Case cases[] = {
      {"opaque, no disposal", false, 0, 1, {{{0, 0, 0}, 3}, {{255, 255, 255}, 3}, {{255, 0, 0}, 2}, {{0, 0, 255}, 1}}},
      {"transparent first frame", true, 0, 4, {{{255, 255, 255}, 3}, {{255, 0, 0}, 2}, {{0, 0, 255}, 1}}},
      {"opaque, background disposal", false, 2, 1,
       {{{0, 0, 0}, 3}, {{255, 255, 255}, 3}, {{255, 0, 0}, 12}, {{0, 0, 255}, 1}}},
      {"transparent, background disposal", true, 2, 14, {{{255, 255, 255}, 3}, {{255, 0, 0}, 2}, {{0, 0, 255}, 1}}},
  };
  for (const Case& c : cases) {
    Gif_Colormap* global = MakeColormap({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}});
    Gif_Stream* gfs = MakeStream(4, 2, global);
    gfs->background = 2;
    AddFrame(gfs, 0, 0, 4, 2, {0, 1, 1, 1, 2, 2, 0, 0}, c.first_transparent ? 0 : -1, nullptr, c.disposal);
    AddFrame(gfs, 0, 0, 2, 1, {0, 1}, 1, MakeColormap({{0, 0, 255}, {0, 255, 0}}), c.disposal);
    kchist kch;
    uint64_t ntransparent = 0;
    kchist_make(&kch, gfs, &ntransparent);
    EXPECT_EQ(ntransparent, c.transparent) << c.what;
    EXPECT_EQ(Contents(kch), c.colors) << c.what;
    kchist_cleanup(&kch);
    Gif_DeleteStream(gfs);
  }
}

}  // namespace

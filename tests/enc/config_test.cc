/*
 * Checks how encoder settings are initialised, preset, validated and turned into internal
 * parameters. Most tests walk a table whose rows hold an input and the values expected from it.
 * Each row starts from a newly initialised record, so a failure points to the fields that row
 * changes. Refused calls that take a record to fill are also checked for leaving it as it was.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "src/api/encode.h"
#include "src/enc/vp8_params_enc.h"

namespace {

TEST(ConfigTest, DefaultsAndVersion) {
  WebPConfig c;
  ASSERT_TRUE(WebPConfigInit(&c));
  EXPECT_EQ(c.quality, 75.f);
  EXPECT_EQ(c.method, 4);
  EXPECT_EQ(c.segments, 4);
  EXPECT_EQ(c.sns_strength, 50);
  EXPECT_EQ(c.filter_strength, 60);
  EXPECT_EQ(c.filter_type, 1);
  EXPECT_EQ(c.alpha_compression, 1);
  EXPECT_EQ(c.alpha_filtering, 1);
  EXPECT_EQ(c.alpha_quality, 100);
  EXPECT_EQ(c.pass, 1);
  EXPECT_EQ(c.near_lossless, 100);
  EXPECT_EQ(c.lossless, 0);
  EXPECT_EQ(WebPGetEncoderVersion(), 0x010002);

  // Another major version is refused without touching the record.
  WebPConfig untouched;
  // A non-zero fill pattern makes a stray write visible to the byte comparison below.
  memset(&untouched, 0x5a, sizeof(untouched));
  WebPConfig copy = untouched;
  // The high byte of the version decides: 3 is refused here, while 2 is accepted further down with
  // 0xff as its low byte.
  EXPECT_FALSE(WebPConfigInitInternal(&untouched, WEBP_PRESET_DEFAULT, 75.f,
                                      0x0300));
  EXPECT_EQ(memcmp(&untouched, &copy, sizeof(copy)), 0);
  EXPECT_TRUE(WebPConfigInitInternal(&untouched, WEBP_PRESET_DEFAULT, 75.f,
                                     0x02ff));  // same major byte
  EXPECT_FALSE(WebPConfigInitInternal(nullptr, WEBP_PRESET_DEFAULT, 75.f,
                                      WEBP_ENCODER_ABI_VERSION));
}

TEST(ConfigTest, Presets) {
  // The last row passes 7, a value outside the six presets named above it, and expects success
  // with the same numbers as the default preset.
  const struct {
    WebPPreset preset;
    int sns, sharpness, strength, preprocessing, segments;
  } kCases[] = {
      {WEBP_PRESET_DEFAULT, 50, 0, 60, 0, 4},
      {WEBP_PRESET_PICTURE, 80, 4, 35, 0, 4},
      {WEBP_PRESET_PHOTO, 80, 3, 30, 2, 4},
      {WEBP_PRESET_DRAWING, 25, 6, 10, 0, 4},
      {WEBP_PRESET_ICON, 0, 0, 0, 0, 4},
      {WEBP_PRESET_TEXT, 0, 0, 0, 0, 2},
      {static_cast<WebPPreset>(7), 50, 0, 60, 0, 4},
  };
  for (const auto& k : kCases) {
    WebPConfig c;
    ASSERT_TRUE(WebPConfigPreset(&c, k.preset, 33.f));
    // The quality comes from the argument, whatever the preset.
    EXPECT_EQ(c.quality, 33.f);
    EXPECT_EQ(c.sns_strength, k.sns) << k.preset;
    EXPECT_EQ(c.filter_sharpness, k.sharpness) << k.preset;
    EXPECT_EQ(c.filter_strength, k.strength) << k.preset;
    EXPECT_EQ(c.preprocessing, k.preprocessing) << k.preset;
    EXPECT_EQ(c.segments, k.segments) << k.preset;
  }
}

TEST(ConfigTest, LosslessPresets) {
  // Both arrays are indexed by level: level 5, for example, must give method 4 and quality 50.
  const int kMethod[10] = {0, 1, 2, 3, 3, 4, 4, 4, 5, 6};
  const float kQuality[10] = {0, 20, 25, 30, 50, 50, 75, 90, 90, 100};
  for (int level = 0; level <= 9; ++level) {
    WebPConfig c;
    // The drawing preset sets sns_strength to 25 where the default is 50, so the check at the end
    // of the loop notices a level call that resets the whole record.
    WebPConfigPreset(&c, WEBP_PRESET_DRAWING, 12.f);
    ASSERT_TRUE(WebPConfigLosslessPreset(&c, level));
    EXPECT_EQ(c.lossless, 1);
    EXPECT_EQ(c.method, kMethod[level]);
    EXPECT_EQ(c.quality, kQuality[level]);
    EXPECT_EQ(c.sns_strength, 25);  // other fields stay
  }
  // One step past each end of 0 to 9, plus the smallest int. The call must fail and leave all
  // bytes of the record unchanged.
  for (int level : {10, -1, std::numeric_limits<int>::min()}) {
    WebPConfig c, before;
    WebPConfigInit(&c);
    before = c;
    EXPECT_FALSE(WebPConfigLosslessPreset(&c, level));
    EXPECT_EQ(memcmp(&c, &before, sizeof(c)), 0);
  }
}

TEST(ConfigTest, ValidationLimits) {
  using Set = std::function<void(WebPConfig&)>;
  // Each row changes one field of a valid default record. Pairs such as pass 10 and pass 11 fix
  // both sides of a limit. NaN has its own row because it compares false with every bound, so a
  // test of the form "below 0 or above 100" would let it through.
  const struct {
    const char* what;
    Set set;
    bool valid;
  } kCases[] = {
      {"segments 0", [](WebPConfig& c) { c.segments = 0; }, false},
      {"segments 5", [](WebPConfig& c) { c.segments = 5; }, false},
      {"segments 1", [](WebPConfig& c) { c.segments = 1; }, true},
      {"pass 0", [](WebPConfig& c) { c.pass = 0; }, false},
      {"pass 11", [](WebPConfig& c) { c.pass = 11; }, false},
      {"pass 10", [](WebPConfig& c) { c.pass = 10; }, true},
      {"partitions 4", [](WebPConfig& c) { c.partitions = 4; }, false},
      {"partitions 3", [](WebPConfig& c) { c.partitions = 3; }, true},
      {"quality 100.5", [](WebPConfig& c) { c.quality = 100.5f; }, false},
      {"quality -0.1", [](WebPConfig& c) { c.quality = -0.1f; }, false},
      {"quality NaN", [](WebPConfig& c) { c.quality = NAN; }, false},
      {"quality 100", [](WebPConfig& c) { c.quality = 100.f; }, true},
      {"alpha_filtering 7", [](WebPConfig& c) { c.alpha_filtering = 7; }, true},
      {"alpha_filtering -1", [](WebPConfig& c) { c.alpha_filtering = -1; }, false},
      {"alpha_compression -1", [](WebPConfig& c) { c.alpha_compression = -1; }, false},
      {"alpha_quality 101", [](WebPConfig& c) { c.alpha_quality = 101; }, false},
      {"method -1", [](WebPConfig& c) { c.method = -1; }, false},
      {"method 7", [](WebPConfig& c) { c.method = 7; }, false},
      {"image_hint 4", [](WebPConfig& c) { c.image_hint = WEBP_HINT_LAST; }, false},
      {"sns 101", [](WebPConfig& c) { c.sns_strength = 101; }, false},
      {"sharpness 8", [](WebPConfig& c) { c.filter_sharpness = 8; }, false},
      {"filter_type 2", [](WebPConfig& c) { c.filter_type = 2; }, false},
      {"preprocessing 8", [](WebPConfig& c) { c.preprocessing = 8; }, false},
      {"preprocessing 7", [](WebPConfig& c) { c.preprocessing = 7; }, true},
      {"partition_limit 101", [](WebPConfig& c) { c.partition_limit = 101; }, false},
      {"target_size -1", [](WebPConfig& c) { c.target_size = -1; }, false},
      {"target_PSNR -1", [](WebPConfig& c) { c.target_PSNR = -1.f; }, false},
      {"near_lossless 101", [](WebPConfig& c) { c.near_lossless = 101; }, false},
      {"lossless 2", [](WebPConfig& c) { c.lossless = 2; }, false},
      {"exact 2", [](WebPConfig& c) { c.exact = 2; }, false},
      {"thread_level 2", [](WebPConfig& c) { c.thread_level = 2; }, false},
      {"low_memory 2", [](WebPConfig& c) { c.low_memory = 2; }, false},
      {"use_sharp_yuv 2", [](WebPConfig& c) { c.use_sharp_yuv = 2; }, false},
  };
  for (const auto& k : kCases) {
    WebPConfig c;
    WebPConfigInit(&c);
    // Applied after the init, which would otherwise overwrite the changed field.
    k.set(c);
    EXPECT_EQ(WebPValidateConfig(&c), k.valid) << k.what;
  }
  EXPECT_FALSE(WebPValidateConfig(nullptr));
}

TEST(ConfigTest, ParameterMapping) {
  WebPPicture pic;
  WebPPictureInit(&pic);
  // 33 x 17 pixels is one more than a multiple of 16 each way, so rounding up matters: 3 x 2
  // macroblocks, and 4 * 3 + 1 = 13 for preds_w_. Rounding down would give 2 x 1.
  pic.width = 33;
  pic.height = 17;
  // The first two rows differ in low_memory alone, which switches use_tokens from 0 to 1 and the
  // number of partitions from 4 to 1.
  const struct {
    int method, low_memory, partitions, filter_strength, autofilter,
        filter_type, partition_limit;
    // Method 6 expects the full trellis level, 5 the plain trellis, 3 the basic level, and 2 and 0
    // none.
    VP8RDLevel rd;
    // Without tokens num_parts is 1 << partitions, so 3 gives 8; with tokens it is 1. The profile
    // is 2 when both filter_strength and autofilter are 0, otherwise 0 for filter_type 1 and 1 for
    // filter_type 0. max_i4 falls with the square of the remaining limit: a partition_limit of 30
    // leaves 65536 * 70 * 70 / 10000 = 32112 after truncation.
    int use_tokens, num_parts, profile, max_i4;
  } kCases[] = {
      {6, 1, 2, 60, 0, 1, 0, RD_OPT_TRELLIS_ALL, 0, 4, 0, 65536},
      {6, 0, 2, 60, 0, 1, 0, RD_OPT_TRELLIS_ALL, 1, 1, 0, 65536},
      {5, 0, 0, 0, 0, 1, 50, RD_OPT_TRELLIS, 1, 1, 2, 16384},
      {3, 0, 3, 0, 1, 0, 100, RD_OPT_BASIC, 1, 1, 1, 0},
      {2, 0, 3, 10, 0, 0, 30, RD_OPT_NONE, 0, 8, 1, 32112},
      {0, 1, 1, 10, 0, 1, 0, RD_OPT_NONE, 0, 2, 0, 65536},
  };
  for (const auto& k : kCases) {
    WebPConfig c;
    WebPConfigInit(&c);
    c.method = k.method;
    c.low_memory = k.low_memory;
    c.partitions = k.partitions;
    c.filter_strength = k.filter_strength;
    c.autofilter = k.autofilter;
    c.filter_type = k.filter_type;
    c.partition_limit = k.partition_limit;
    VP8EncParams p;
    VP8MapConfigToParams(&c, &pic, &p);
    EXPECT_EQ(p.rd_opt_level_, k.rd) << k.method;
    EXPECT_EQ(p.use_tokens_, k.use_tokens) << k.method;
    EXPECT_EQ(p.num_parts_, k.num_parts) << k.method;
    EXPECT_EQ(p.profile_, k.profile) << k.method;
    EXPECT_EQ(p.max_i4_header_bits_, k.max_i4) << k.method;
    EXPECT_EQ(p.mb_w_, 3);
    EXPECT_EQ(p.mb_h_, 2);
    EXPECT_EQ(p.preds_w_, 13);
    // The total header budget is shared evenly among the 3 * 2 macroblocks.
    EXPECT_EQ(p.mb_header_limit_, 1069547520 / 6);
    EXPECT_EQ(p.do_search_, 0);
  }
  WebPConfig c;
  WebPConfigInit(&c);
  // A target is what turns the search on; the rows above have none and expect do_search_ to be 0.
  c.target_PSNR = 40.f;
  VP8EncParams p;
  VP8MapConfigToParams(&c, &pic, &p);
  EXPECT_EQ(p.do_search_, 1);
  EXPECT_EQ(p.num_segments_, 4);
  EXPECT_EQ(p.update_map_, 1);
  // With 6 macroblocks and the default quality of 75 this is 24 * 4.75 = 114.
  EXPECT_EQ(p.token_page_size_, static_cast<int>(4 * 6 * (1.f + 5.f * 75.f / 100.f)));
}

}  // namespace

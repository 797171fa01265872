// Encoder configuration: defaults, presets and validation.
#include <cstring>

#include "src/api/encode.h"

// Sets up and checks the settings an encoder run reads. Initialisation writes a full set of
// defaults, lets a preset override a few of them, then returns the verdict of the validator, which
// callers can run again after changing fields by hand. The lossless preset overwrites just three
// fields, so it needs a configuration that was initialised first. All three functions return 1 on
// success and 0 on failure, with no detail about which field was refused.
int WebPConfigInitInternal(WebPConfig* config, WebPPreset preset,
                           float quality, int version) {
  // Only the bits above the low eight must agree, so 0x0210 and 0x020f are compatible while 0x0310
  // is not. This runs before the first write because a caller built against another layout may
  // pass a struct of a different size.
  if ((version >> 8) != (WEBP_ENCODER_ABI_VERSION >> 8)) return 0;
  if (config == nullptr) return 0;
  memset(config, 0, sizeof(*config));
  config->quality = quality;
  config->target_size = 0;
  config->target_PSNR = 0.f;
  config->method = 4;
  config->sns_strength = 50;
  config->filter_strength = 60;
  config->filter_sharpness = 0;
  config->filter_type = 1;  // strong filter by default
  config->partitions = 0;
  config->segments = 4;
  config->pass = 1;
  config->show_compressed = 0;
  config->preprocessing = 0;
  config->autofilter = 0;
  config->partition_limit = 0;
  config->alpha_compression = 1;
  config->alpha_filtering = 1;
  config->alpha_quality = 100;
  config->lossless = 0;
  config->exact = 0;
  config->image_hint = WEBP_HINT_DEFAULT;
  config->emulate_jpeg_size = 0;
  config->thread_level = 0;
  config->low_memory = 0;
  config->near_lossless = 100;
  config->use_delta_palette = 0;
  config->use_sharp_yuv = 0;

  // Presets leave the caller's quality alone, and an unknown preset value keeps the defaults
  // instead of failing.
  switch (preset) {
    case WEBP_PRESET_PICTURE:
      config->sns_strength = 80;
      config->filter_sharpness = 4;
      config->filter_strength = 35;
      break;
    case WEBP_PRESET_PHOTO:
      config->sns_strength = 80;
      config->filter_sharpness = 3;
      config->filter_strength = 30;
      config->preprocessing |= 2;
      break;
    case WEBP_PRESET_DRAWING:
      config->sns_strength = 25;
      config->filter_sharpness = 6;
      config->filter_strength = 10;
      break;
    case WEBP_PRESET_ICON:
      config->sns_strength = 0;
      config->filter_strength = 0;
      break;
    case WEBP_PRESET_TEXT:
      config->sns_strength = 0;
      config->filter_strength = 0;
      config->segments = 2;
      break;
    case WEBP_PRESET_DEFAULT:
    default:
      break;
  }
  // A bad quality such as 120 is caught only here, so on this failure the struct has already been
  // overwritten.
  return WebPValidateConfig(config);
}

// Unsigned comparisons so that negative values fail too.
static bool InRange(int v, unsigned lo, unsigned hi) {
  // For example, -1 converts to 4294967295 and exceeds hi. Both bounds are inclusive.
  return static_cast<unsigned>(v) >= lo && static_cast<unsigned>(v) <= hi;
}

int WebPValidateConfig(const WebPConfig* config) {
  if (config == nullptr) return 0;
  // Written so that a NaN fails.
  if (!(config->quality >= 0.f && config->quality <= 100.f)) return 0;
  if (!(config->target_PSNR >= 0.f)) return 0;
  if (config->target_size < 0) return 0;
  if (!InRange(config->method, 0, 6)) return 0;
  // WEBP_HINT_LAST is itself refused, hence the minus one for an inclusive bound.
  if (!InRange(config->image_hint, 0, WEBP_HINT_LAST - 1)) return 0;
  if (!InRange(config->segments, 1, 4)) return 0;
  if (!InRange(config->sns_strength, 0, 100)) return 0;
  if (!InRange(config->filter_strength, 0, 100)) return 0;
  if (!InRange(config->filter_sharpness, 0, 7)) return 0;
  if (!InRange(config->filter_type, 0, 1)) return 0;
  if (!InRange(config->autofilter, 0, 1)) return 0;
  if (!InRange(config->pass, 1, 10)) return 0;
  if (!InRange(config->show_compressed, 0, 1)) return 0;
  if (!InRange(config->preprocessing, 0, 7)) return 0;
  if (!InRange(config->partitions, 0, 3)) return 0;
  if (!InRange(config->partition_limit, 0, 100)) return 0;
  // Only negatives are refused for the two alpha settings here; there is no upper limit.
  if (config->alpha_compression < 0) return 0;
  if (config->alpha_filtering < 0) return 0;
  if (!InRange(config->alpha_quality, 0, 100)) return 0;
  if (!InRange(config->lossless, 0, 1)) return 0;
  if (!InRange(config->near_lossless, 0, 100)) return 0;
  if (!InRange(config->use_sharp_yuv, 0, 1)) return 0;
  if (!InRange(config->exact, 0, 1)) return 0;
  if (!InRange(config->use_delta_palette, 0, 1)) return 0;
  if (!InRange(config->emulate_jpeg_size, 0, 1)) return 0;
  if (!InRange(config->thread_level, 0, 1)) return 0;
  if (!InRange(config->low_memory, 0, 1)) return 0;
  return 1;
}

// Lossless effort levels 0..9 as (method, quality).
static const struct {
  // Neighbouring levels may share a method and differ only in quality: levels 3 and 4 both use
  // method 3, with 30 and 50.
  uint8_t method_;
  uint8_t quality_;
} kLosslessPresets[10] = {{0, 0},  {1, 20}, {2, 25}, {3, 30}, {3, 50},
                          {4, 50}, {4, 75}, {4, 90}, {5, 90}, {6, 100}};

int WebPConfigLosslessPreset(WebPConfig* config, int level) {
  // The range matches the ten table entries, so the index stays in bounds, and a refused level
  // leaves the configuration untouched.
  if (config == nullptr || !InRange(level, 0, 9)) return 0;
  config->lossless = 1;
  config->method = kLosslessPresets[level].method_;
  config->quality = kLosslessPresets[level].quality_;
  return 1;
}

/*
 * Turns the argument list into a run state: defaults are laid down first, then a single pass over
 * the arguments fills in the options, the encoder configuration and the picture. Presets act on
 * the configuration as soon as they are met, so order matters there, while the lossless preset is
 * only noted for the caller to apply later. Two table lookups serve the preset names and the
 * metadata list. Number parsing shares one error flag that is tested after each option; apart from
 * the raw input size, numeric ranges are not checked here.
 */
#include "examples/vorenc_options.h"

#include <cstdio>
#include <cstring>

#include "examples/example_util.h"
#include "examples/vorenc_help.h"
#include "src/dsp/cpu.h"

// Must run before parsing. The memset leaves the file names null, which main takes as "not given",
// and switches the flags off; only defaults other than zero are set below.
void VorencOptionsInit(VorencOptions* options) {
  std::memset(options, 0, sizeof(*options));
  options->keep_alpha = 1;
  options->background_color = 0xffffffu;
  options->lossless_preset = 6;
  options->use_lossless_preset = -1;
  // Zero would select PSNR, so "no report" needs a negative value.
  options->print_distortion = -1;
}

// Comma-separated list of metadata kinds; each token is matched in full.
static int ParseMetadataList(const char* list, int* keep_metadata) {
  // A flag of 0 marks the token that clears the mask instead of adding to it.
  static const struct {
    const char* name;
    int flag;
  } kTokens[] = {
      {"all", METADATA_ALL},  {"none", 0},           {"exif", METADATA_EXIF},
      {"icc", METADATA_ICC},  {"xmp", METADATA_XMP},
  };
  const char* start = list;
  const char* const end = list + std::strlen(list);
  // The test is <= so that an empty last token is still examined: for "exif," the second round
  // starts at end with length 0, matches nothing and is rejected. An empty list fails in the same
  // way.
  while (start <= end) {
    const char* next = std::strchr(start, ',');
    if (next == nullptr) next = end;
    const size_t length = static_cast<size_t>(next - start);
    size_t i;
    for (i = 0; i < sizeof(kTokens) / sizeof(kTokens[0]); ++i) {
      // Comparing the lengths first prevents prefix matches: "ex" has length 2 and "exif" 4, so it
      // is refused although strncmp over 2 characters would accept it.
      if (std::strlen(kTokens[i].name) == length &&
          std::strncmp(kTokens[i].name, start, length) == 0) {
        // Bits accumulate over the list and over repeated -metadata options: "exif,xmp" gives 1 |
        // 4 = 5, and a later "none" brings it back to 0.
        if (kTokens[i].flag != 0) {
          *keep_metadata |= kTokens[i].flag;
        } else {
          *keep_metadata = 0;
        }
        break;
      }
    }
    // The index reaches the table size only when no entry matched. The precision in %.*s limits
    // the message to this token, as it is not null-terminated.
    if (i == sizeof(kTokens) / sizeof(kTokens[0])) {
      std::fprintf(stderr, "Error! Unknown metadata type '%.*s'\n",
                   static_cast<int>(length), start);
      return 0;
    }
    // After the last token next equals end, so start moves one past the terminator and the loop
    // stops without reading there.
    start = next + 1;
  }
  return 1;
}

// Matches the whole name, case-sensitively. On failure it returns 0 and leaves *preset untouched.
static int ParsePreset(const char* name, WebPPreset* preset) {
  static const struct {
    const char* name;
    WebPPreset preset;
  } kPresets[] = {
      {"default", WEBP_PRESET_DEFAULT}, {"photo", WEBP_PRESET_PHOTO},
      {"picture", WEBP_PRESET_PICTURE}, {"drawing", WEBP_PRESET_DRAWING},
      {"icon", WEBP_PRESET_ICON},       {"text", WEBP_PRESET_TEXT},
  };
  for (const auto& p : kPresets) {
    if (!std::strcmp(name, p.name)) {
      *preset = p.preset;
      return 1;
    }
  }
  return 0;
}

// The file names stored in options point into argv and are not copied, so argv must outlive them.
// On an error the structures keep whatever was set before it.
VorencParseResult VorencParseCommandLine(int argc, const char* const argv[],
                                         VorencOptions* options,
                                         WebPConfig* config,
                                         WebPPicture* picture) {
  if (argc == 1) {
    VorencHelpShort();
    return VORENC_PARSE_EXIT_OK;
  }
  int parse_error = 0;
  // Each branch advances c past the values it consumes, so the increment here lands on the next
  // option.
  for (int c = 1; c < argc; ++c) {
    const char* const arg = argv[c];
    // Options with arguments are only recognised when enough follow.
    const bool has1 = (c + 1 < argc);
    // When values are missing the branch is skipped and the argument falls through to the
    // unknown-option error, so a trailing "-o" is reported as unknown.
    const bool has2 = (c + 2 < argc);
    const bool has4 = (c + 4 < argc);
    if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "-help")) {
      VorencHelpShort();
      return VORENC_PARSE_EXIT_OK;
    } else if (!std::strcmp(arg, "-H") || !std::strcmp(arg, "-longhelp")) {
      VorencHelpLong();
      return VORENC_PARSE_EXIT_OK;
    } else if (!std::strcmp(arg, "-o") && has1) {
      options->out_file = argv[++c];
    } else if (!std::strcmp(arg, "-d") && has1) {
      options->dump_file = argv[++c];
      // Needed for the dump and for the distortion reports: it asks the encoder to leave its
      // compressed result in the picture.
      config->show_compressed = 1;
    } else if (!std::strcmp(arg, "-print_psnr")) {
      config->show_compressed = 1;
      options->print_distortion = 0;
    } else if (!std::strcmp(arg, "-print_ssim")) {
      config->show_compressed = 1;
      options->print_distortion = 1;
    } else if (!std::strcmp(arg, "-print_lsim")) {
      config->show_compressed = 1;
      options->print_distortion = 2;
    } else if (!std::strcmp(arg, "-short")) {
      ++options->short_output;
    } else if (!std::strcmp(arg, "-s") && has2) {
      picture->width = ExUtilGetInt(argv[++c], 10, &parse_error);
      picture->height = ExUtilGetInt(argv[++c], 10, &parse_error);
      // The cast turns a negative size into a huge unsigned value, so one comparison rejects both
      // -1 and 16384, the limit being 16383.
      if (static_cast<unsigned>(picture->width) > WEBP_MAX_DIMENSION ||
          static_cast<unsigned>(picture->height) > WEBP_MAX_DIMENSION) {
        std::fprintf(stderr, "Specified dimension (%d x %d) is out of range.\n",
                     picture->width, picture->height);
        return VORENC_PARSE_EXIT_ERROR;
      }
    } else if (!std::strcmp(arg, "-m") && has1) {
      config->method = ExUtilGetInt(argv[++c], 10, &parse_error);
      options->use_lossless_preset = 0;  // -m cancels -z
    } else if (!std::strcmp(arg, "-q") && has1) {
      config->quality = ExUtilGetFloat(argv[++c], &parse_error);
      options->use_lossless_preset = 0;  // -q cancels -z
    } else if (!std::strcmp(arg, "-z") && has1) {
      options->lossless_preset = ExUtilGetInt(argv[++c], 10, &parse_error);
      // Once -m or -q has stored 0, a later -z cannot revive the preset; otherwise -1 or 1 becomes
      // 1.
      if (options->use_lossless_preset != 0) options->use_lossless_preset = 1;
    } else if (!std::strcmp(arg, "-alpha_q") && has1) {
      config->alpha_quality = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-alpha_method") && has1) {
      config->alpha_compression = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-alpha_cleanup")) {
      config->exact = 0;  // kept for old scripts; not in the help
    } else if (!std::strcmp(arg, "-exact")) {
      config->exact = 1;
    } else if (!std::strcmp(arg, "-blend_alpha") && has1) {
      options->blend_alpha = 1;
      // The mask drops anything above 24 bits, so 0xffc0e0d0 is stored as 0xc0e0d0.
      options->background_color =
          ExUtilGetUInt(argv[++c], 16, &parse_error) & 0x00ffffffu;
    } else if (!std::strcmp(arg, "-alpha_filter") && has1) {
      ++c;
      if (!std::strcmp(argv[c], "none")) {
        config->alpha_filtering = 0;
      } else if (!std::strcmp(argv[c], "fast")) {
        config->alpha_filtering = 1;
      } else if (!std::strcmp(argv[c], "best")) {
        config->alpha_filtering = 2;
      } else {
        std::fprintf(stderr, "Error! Unrecognized alpha filter: %s\n",
                     argv[c]);
        return VORENC_PARSE_EXIT_ERROR;
      }
    } else if (!std::strcmp(arg, "-noalpha")) {
      options->keep_alpha = 0;
    } else if (!std::strcmp(arg, "-lossless")) {
      config->lossless = 1;
    } else if (!std::strcmp(arg, "-near_lossless") && has1) {
      config->near_lossless = ExUtilGetInt(argv[++c], 10, &parse_error);
      config->lossless = 1;  // near-lossless implies lossless
    } else if (!std::strcmp(arg, "-hint") && has1) {
      ++c;
      if (!std::strcmp(argv[c], "photo")) {
        config->image_hint = WEBP_HINT_PHOTO;
      } else if (!std::strcmp(argv[c], "picture")) {
        config->image_hint = WEBP_HINT_PICTURE;
      } else if (!std::strcmp(argv[c], "graph")) {
        config->image_hint = WEBP_HINT_GRAPH;
      } else {
        std::fprintf(stderr, "Error! Unrecognized image hint: %s\n", argv[c]);
        return VORENC_PARSE_EXIT_ERROR;
      }
    } else if (!std::strcmp(arg, "-size") && has1) {
      config->target_size = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-psnr") && has1) {
      config->target_PSNR = ExUtilGetFloat(argv[++c], &parse_error);
    } else if (!std::strcmp(arg, "-sns") && has1) {
      config->sns_strength = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-f") && has1) {
      config->filter_strength = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-af")) {
      config->autofilter = 1;
    } else if (!std::strcmp(arg, "-jpeg_like")) {
      config->emulate_jpeg_size = 1;
    } else if (!std::strcmp(arg, "-mt")) {
      // A counter rather than a flag, so repeating -mt raises the level further.
      ++config->thread_level;
    } else if (!std::strcmp(arg, "-low_memory")) {
      config->low_memory = 1;
    } else if (!std::strcmp(arg, "-strong")) {
      config->filter_type = 1;
    } else if (!std::strcmp(arg, "-nostrong")) {
      config->filter_type = 0;
    } else if (!std::strcmp(arg, "-sharpness") && has1) {
      config->filter_sharpness = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-sharp_yuv")) {
      config->use_sharp_yuv = 1;
    } else if (!std::strcmp(arg, "-pass") && has1) {
      config->pass = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-pre") && has1) {
      config->preprocessing = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-segments") && has1) {
      config->segments = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-partition_limit") && has1) {
      config->partition_limit = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-map") && has1) {
      // A value above 0 later makes main allocate the per-macroblock map and print it.
      picture->extra_info_type = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-crop") && has4) {
      options->crop = 1;
      options->crop_x = ExUtilGetInt(argv[++c], 10, &parse_error);
      options->crop_y = ExUtilGetInt(argv[++c], 10, &parse_error);
      options->crop_w = ExUtilGetInt(argv[++c], 10, &parse_error);
      options->crop_h = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-resize") && has2) {
      options->resize_w = ExUtilGetInt(argv[++c], 10, &parse_error);
      options->resize_h = ExUtilGetInt(argv[++c], 10, &parse_error);
    } else if (!std::strcmp(arg, "-version")) {
      // The version is packed one byte per part: 0x010203 prints as 1.2.3.
      const int version = WebPGetEncoderVersion();
      std::printf("%d.%d.%d\n", (version >> 16) & 0xff, (version >> 8) & 0xff,
                  version & 0xff);
      return VORENC_PARSE_EXIT_OK;
    } else if (!std::strcmp(arg, "-progress")) {
      options->show_progress = 1;
    } else if (!std::strcmp(arg, "-quiet")) {
      options->quiet = 1;
    } else if (!std::strcmp(arg, "-preset") && has1) {
      WebPPreset preset = WEBP_PRESET_DEFAULT;
      ++c;
      if (!ParsePreset(argv[c], &preset)) {
        std::fprintf(stderr, "Error! Unrecognized preset: %s\n", argv[c]);
        return VORENC_PARSE_EXIT_ERROR;
      }
      // Only the quality survives: every other field is reset.
      if (!WebPConfigPreset(config, preset, config->quality)) {
        std::fprintf(stderr,
                     "Error! Could initialize configuration with preset.\n");
        return VORENC_PARSE_EXIT_ERROR;
      }
    } else if (!std::strcmp(arg, "-metadata") && has1) {
      if (!ParseMetadataList(argv[++c], &options->keep_metadata)) {
        return VORENC_PARSE_EXIT_ERROR;
      }
    } else if (!std::strcmp(arg, "-noasm")) {
      VP8GetCPUInfo = nullptr;
    } else if (!std::strcmp(arg, "-v")) {
      options->verbose = 1;
    } else if (!std::strcmp(arg, "--")) {
      // Takes the next argument as the input even if it begins with a dash, then ends parsing;
      // arguments after it are not looked at.
      if (has1) options->in_file = argv[++c];
      break;
    } else if (arg[0] == '-') {
      std::fprintf(stderr, "Error! Unknown option '%s'\n", arg);
      VorencHelpLong();
      return VORENC_PARSE_EXIT_ERROR;
    } else {
      // Each plain argument replaces the previous one, so the last input name wins.
      options->in_file = arg;
    }

    // Tested after each argument, so parsing stops at the first malformed number instead of going
    // on with its value.
    if (parse_error) {
      VorencHelpLong();
      return VORENC_PARSE_EXIT_ERROR;
    }
  }
  return VORENC_PARSE_OK;
}

// Command line of vorenc: the run state it fills and the left-to-right
// option parser.
#ifndef VOR_EXAMPLES_VORENC_OPTIONS_H_
#define VOR_EXAMPLES_VORENC_OPTIONS_H_

#include <cstdint>

#include "src/api/encode.h"

enum {
  METADATA_EXIF = (1 << 0),
  METADATA_ICC = (1 << 1),
  METADATA_XMP = (1 << 2),
  METADATA_ALL = METADATA_EXIF | METADATA_ICC | METADATA_XMP
};

// Everything the command line decides besides the configuration and the
// picture fields it sets directly.
struct VorencOptions {
  const char* in_file;
  const char* out_file;
  const char* dump_file;
  int short_output;
  int quiet;
  int keep_alpha;
  int blend_alpha;
  uint32_t background_color;  // 0xRRGGBB
  int crop, crop_x, crop_y, crop_w, crop_h;
  int resize_w, resize_h;
  int lossless_preset;
  int use_lossless_preset;    // -1 undecided, 1 apply -z, 0 cancelled
  int show_progress;
  int keep_metadata;          // METADATA_* bits
  int print_distortion;       // -1 none, 0 PSNR, 1 SSIM, 2 LSIM
  int verbose;
};

void VorencOptionsInit(VorencOptions* options);

enum VorencParseResult {
  VORENC_PARSE_OK = 0,     // run the encode
  VORENC_PARSE_EXIT_OK,    // help or version printed: exit 0
  VORENC_PARSE_EXIT_ERROR  // message printed: exit -1
};

// Parses argv[1..argc-1] left to right into options, config and picture
// (both initialised by the caller). Prints help, version and error messages.
// Never encodes nor exits; -noasm takes effect at once.
VorencParseResult VorencParseCommandLine(int argc, const char* const argv[],
                                         VorencOptions* options,
                                         WebPConfig* config,
                                         WebPPicture* picture);

#endif  // VOR_EXAMPLES_VORENC_OPTIONS_H_

/*
 * Prints the two usage texts to standard output, a short one and a full option list, without
 * reading any state or returning a result. The command-line parser calls them for the help
 * options, for an empty command line and after some errors, and main calls the short one when no
 * input file was named. Names, ranges and defaults are plain text here, separate from the code
 * that acts on them, so a change to an option needs a matching change in the list.
 */
#include "examples/vorenc_help.h"

#include <cstdio>

// Shown for -h, for a run without arguments and for a missing input file. In the first two cases
// the program then exits with 0, in the last one with -1.
void VorencHelpShort(void) {
  std::printf("Usage:\n\n");
  std::printf("   vorenc [options] -q quality input.png -o output.webp\n\n");
  std::printf("where quality is between 0 (poor) to 100 (very good).\n");
  std::printf("Typical value is around 80.\n\n");
  std::printf("Try -longhelp for an exhaustive list of advanced options.\n");
}

// Besides -H, the parser prints this after an unknown option or a malformed number, right behind
// the error message on stderr. The strings are used as printf formats, so a literal percent sign
// added to the text must be written as %%.
void VorencHelpLong(void) {
  std::printf("Usage:\n");
  std::printf(" vorenc [-preset <...>] [options] in_file [-o out_file]\n\n");
  std::printf(
      "If input size (-s) for an image is not specified, it is\n"
      "assumed to be a PNG, JPEG, TIFF or WebP file.\n");
  std::printf("\nOptions:\n");
  std::printf("  -h / -help ............. short help\n");
  std::printf("  -H / -longhelp ......... long help\n");
  std::printf(
      "  -q <float> ............. quality factor (0:small..100:big), "
      "default=75\n");
  // Adjacent literals are joined by the compiler, so the newline opening the second piece ends the
  // first line, and the spaces after it align the default with the column above.
  std::printf(
      "  -alpha_q <int> ......... transparency-compression quality (0..100),"
      "\n                           default=100\n");
  std::printf("  -preset <string> ....... preset setting, one of:\n");
  std::printf("                            default, photo, picture,\n");
  std::printf("                            drawing, icon, text\n");
  // The order matters because the parser applies a preset on the spot and it resets the
  // configuration: "-m 6 -preset photo" loses the 6, while "-preset photo -m 6" keeps it.
  std::printf(
      "     -preset must come first, as it overwrites other parameters\n");
  // This one does not depend on order: main applies it after parsing, and a -m or -q anywhere on
  // the line cancels it.
  std::printf(
      "  -z <int> ............... activates lossless preset with given\n"
      "                           level in [0:fast, ..., 9:slowest]\n");
  std::printf("\n");
  std::printf(
      "  -m <int> ............... compression method (0=fast, 6=slowest), "
      "default=4\n");
  std::printf(
      "  -segments <int> ........ number of segments to use (1..4), "
      "default=4\n");
  std::printf("  -size <int> ............ target size (in bytes)\n");
  std::printf(
      "  -psnr <float> .......... target PSNR (in dB. typically: 42)\n");
  std::printf("\n");
  std::printf(
      "  -s <int> <int> ......... input size (width x height) for YUV\n");
  std::printf(
      "  -sns <int> ............. spatial noise shaping (0:off, 100:max), "
      "default=50\n");
  std::printf(
      "  -f <int> ............... filter strength (0=off..100), default=60\n");
  std::printf(
      "  -sharpness <int> ....... "
      "filter sharpness (0:most .. 7:least sharp), default=0\n");
  std::printf(
      "  -strong ................ use strong filter instead of simple "
      "(default)\n");
  std::printf(
      "  -nostrong .............. use simple filter instead of strong\n");
  std::printf(
      "  -sharp_yuv ............. use sharper (and slower) RGB->YUV "
      "conversion\n");
  std::printf(
      "  -partition_limit <int> . limit quality to fit the 512k limit on\n");
  std::printf(
      "                           the first partition (0=no degradation ... "
      "100=full)\n");
  // With a target size or PSNR, main raises a pass count of 1 to 6.
  std::printf("  -pass <int> ............ analysis pass number (1..10)\n");
  std::printf(
      "  -crop <x> <y> <w> <h> .. crop picture with the given rectangle\n");
  std::printf(
      "  -resize <w> <h> ........ resize picture (after any cropping)\n");
  std::printf("  -mt .................... use multi-threading if available\n");
  std::printf(
      "  -low_memory ............ reduce memory usage (slower encoding)\n");
  std::printf("  -map <int> ............. print map of extra info\n");
  std::printf("  -print_psnr ............ prints averaged PSNR distortion\n");
  std::printf("  -print_ssim ............ prints averaged SSIM distortion\n");
  std::printf(
      "  -print_lsim ............ prints local-similarity distortion\n");
  // main only warns and writes no dump when the picture is still in ARGB form after encoding.
  std::printf(
      "  -d <file.pgm> .......... dump the compressed output (PGM file)\n");
  std::printf(
      "  -alpha_method <int> .... transparency-compression method (0..1), "
      "default=1\n");
  std::printf(
      "  -alpha_filter <string> . predictive filtering for alpha plane,\n");
  std::printf(
      "                           one of: none, fast (default) or best\n");
  std::printf(
      "  -exact ................. preserve RGB values in transparent area, "
      "default=off\n");
  std::printf(
      "  -blend_alpha <hex> ..... blend colors against background color\n"
      "                           expressed as RGB values written in\n"
      "                           hexadecimal, e.g. 0xc0e0d0 for red=0xc0\n"
      "                           green=0xe0 and blue=0xd0\n");
  std::printf(
      "  -noalpha ............... discard any transparency information\n");
  std::printf(
      "  -lossless .............. encode image losslessly, default=off\n");
  // Giving this option also switches lossless coding on in the parser, so -lossless need not be
  // added.
  std::printf(
      "  -near_lossless <int> ... use near-lossless image\n"
      "                           preprocessing (0..100=off), default=100\n");
  std::printf(
      "  -hint <string> ......... specify image characteristics hint,\n");
  std::printf(
      "                           one of: photo, picture or graph\n");
  std::printf("\n");
  // Tokens are read left to right and add up, and none clears what came before it: "exif,none,xmp"
  // keeps only xmp.
  std::printf(
      "  -metadata <string> ..... comma separated list of metadata to\n");
  std::printf("                           ");
  std::printf("copy from the input to the output if present.\n");
  std::printf(
      "                           "
      "Valid values: all, none (default), exif, icc, xmp\n");
  std::printf("\n");
  std::printf("  -short ................. condense printed message\n");
  std::printf("  -quiet ................. don't print anything\n");
  std::printf("  -version ............... print version number and exit\n");
  std::printf("  -noasm ................. disable all assembly optimizations\n");
  std::printf(
      "  -v ..................... verbose, e.g. print encoding/decoding "
      "times\n");
  std::printf("  -progress .............. report encoding progress\n");
  std::printf("\n");
  std::printf("Experimental Options:\n");
  std::printf(
      "  -jpeg_like ............. roughly match expected JPEG size\n");
  std::printf("  -af .................... auto-adjust filter strength\n");
  std::printf("  -pre <int> ............. pre-processing filter\n");
  std::printf("\n");
}

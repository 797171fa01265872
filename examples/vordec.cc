// vordec: decodes one still WebP file to PNG, PAM, PPM, PGM, BMP, TIFF, raw
// YUV or its alpha plane.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "examples/example_util.h"
#include "examples/stopwatch.h"
#include "imageio/image_enc.h"
#include "imageio/output_file.h"
#include "imageio/webp_dec.h"
#include "src/api/decode.h"
#include "src/dec/webpi_dec.h"
#include "src/dsp/cpu.h"
#include "src/utils/utils.h"

// Set while main parses the options and read by Run; main clears verbose when quiet is set.
static int verbose = 0;
static int quiet = 0;

// Indexed by the format number of the bitstream features, 0 to 2; FormatType guards the range.
static const char* const kFormatType[] = {"unspecified", "lossy", "lossless"};

static void Help(void) {
  std::printf(
      "Usage: vordec in_file [options] [-o out_file]\n\n"
      "Decodes the WebP image file to PNG format [Default]\n"
      "Use following options to convert into alternate image formats:\n"
      "  -pam ......... save the raw RGBA samples as a color PAM\n"
      "  -ppm ......... save the raw RGB samples as a color PPM\n"
      "  -bmp ......... save as uncompressed BMP format\n"
      "  -tiff ........ save as uncompressed TIFF format\n"
      "  -pgm ......... save the raw YUV samples as a grayscale PGM\n"
      "                 file with IMC4 layout\n"
      "  -yuv ......... save the raw YUV samples in flat layout\n"
      "\n"
      " Other options are:\n"
      "  -version ..... print version number and exit\n"
      "  -nofancy ..... don't use the fancy YUV420 upscaler\n"
      "  -nofilter .... disable in-loop filtering\n"
      "  -nodither .... disable dithering\n"
      "  -dither <d> .. dithering strength (in 0..100)\n"
      "  -alpha_dither  use alpha-plane dithering if needed\n"
      "  -mt .......... use multi-threading\n"
      "  -crop <x> <y> <w> <h> ... crop output with the given rectangle\n"
      "  -resize <w> <h> ......... scale the output (*after* any cropping)\n"
      "  -flip ........ flip the output vertically\n"
      "  -alpha ....... only save the alpha plane\n"
      "  -incremental . use incremental decoding (useful for tests)\n"
      "  -h ........... this help message\n"
      "  -v ........... verbose (e.g. print encoding/decoding times)\n"
      "  -quiet ....... quiet mode, don't print anything\n"
      "  -noasm ....... disable all assembly optimizations\n");
}

// Names accepted by -pixel_format. The comparison is case-sensitive and has to be: "RGBA" and
// "rgbA" are different formats, the second with colours premultiplied by alpha.
static const struct {
  const char* name;
  WebPOutputFileFormat format;
} kPixelFormats[] = {
    {"RGB", RGB},         {"RGBA", RGBA},           {"BGR", BGR},
    {"BGRA", BGRA},       {"ARGB", ARGB},           {"RGBA_4444", RGBA_4444},
    {"RGB_565", RGB_565}, {"rgbA", rgbA},           {"bgrA", bgrA},
    {"Argb", Argb},       {"rgbA_4444", rgbA_4444}, {"YUV", YUV},
    {"YUVA", YUVA}};

// Decoder mode of each forced pixel format, in enum order from RGB on.
static const WEBP_CSP_MODE kForcedModes[] = {
    MODE_RGB,       MODE_RGBA,   MODE_BGR,  MODE_BGRA, MODE_ARGB,
    MODE_RGBA_4444, MODE_RGB_565, MODE_rgbA, MODE_bgrA, MODE_Argb,
    MODE_rgbA_4444, MODE_YUV,    MODE_YUVA};
// Catches a format added to the enum without a mode here. It checks only the count, so the order
// still has to be kept by hand.
static_assert(sizeof(kForcedModes) / sizeof(kForcedModes[0]) ==
                  WEBP_OUTPUT_FILE_FORMAT_LAST - RGB,
              "one mode per forced pixel format");

// Picks the decoder's sample layout for an output format. Alpha is kept only if the file has it,
// except where the format fixes the layout.
static WEBP_CSP_MODE OutputMode(WebPOutputFileFormat format, int has_alpha) {
  switch (format) {
    case PNG:
    case TIFF:
      return has_alpha ? MODE_RGBA : MODE_RGB;
    case PAM:
      return MODE_RGBA;
    case PPM:
      return MODE_RGB;
    case BMP:
      return has_alpha ? MODE_BGRA : MODE_BGR;
    case PGM:
    case RAW_YUV:
      return has_alpha ? MODE_YUVA : MODE_YUV;
    case ALPHA_PLANE_ONLY:
      // Asks for alpha even when the file has none, so that the writer finds an alpha plane to
      // save.
      return MODE_YUVA;
    default:
      // Reached by the forced formats, which start at RGB: RGB itself gives index 0.
      return kForcedModes[format - RGB];
  }
}

// Size of the decoded picture. 0 when the options cannot give a picture
// (the decode then says why).
static int OutputSize(const WebPDecoderConfig* config, int* width,
                      int* height) {
  *width = config->input.width;
  *height = config->input.height;
  // Starts from the size in the bitstream and replaces it with the size after cropping and
  // scaling, so the file's features must have been read first.
  return WebPGetOutputDimensions(&config->options, width, height) ==
         VP8_STATUS_OK;
}

// A caller-owned output block with padded rows, so that decoding into
// external memory is exercised. *block (release with WebPSafeFree) stays null
// when the options cannot give a picture: the decoder then says why.
// Returns 0 when the block cannot be allocated.
static int AllocateExternalBuffer(WebPDecoderConfig* config,
                                  int use_external_memory, uint8_t** block) {
  *block = nullptr;
  int w, h;
  // Success with a null block: the output is left as it was, and the decode that follows reports
  // the bad options.
  if (!OutputSize(config, &w, &h)) return 1;
  WebPDecBuffer* const output = &config->output;
  const WEBP_CSP_MODE mode = output->colorspace;
  if (WebPIsRGBMode(mode)) {
    // Seven spare bytes per row: 10 RGBA pixels take a stride of 47. The sum is done in 64 bits so
    // that the check below sees the real value before it is narrowed to int.
    const uint64_t stride = static_cast<uint64_t>(w) * kModeBpp[mode] + 7;
    const uint64_t size = stride * static_cast<uint64_t>(h);
    if (stride > INT32_MAX) return 0;
    *block = static_cast<uint8_t*>(WebPSafeMalloc(size, 1));
    if (*block == nullptr) return 0;
    output->u.RGBA.rgba = *block;
    output->u.RGBA.stride = static_cast<int>(stride);
    output->u.RGBA.size = static_cast<size_t>(size);
  } else {
    const int has_alpha = WebPIsAlphaMode(mode);
    const uint64_t stride = static_cast<uint64_t>(w) + 3;
    const uint64_t uv_stride = (static_cast<uint64_t>(w) + 1) / 2 + 13;
    const uint64_t size = stride * static_cast<uint64_t>(h);
    const uint64_t uv_size = uv_stride * ((static_cast<uint64_t>(h) + 1) / 2);
    // The planes share one block in the order Y, A, U, V. For 5 x 3 with alpha, the strides are 8
    // and 16, Y and A take 24 bytes each, and U and V take 32 each, 112 in total. U then starts at
    // 48 and V at 80.
    const uint64_t total_size = size * (has_alpha ? 2 : 1) + 2 * uv_size;
    if (stride > INT32_MAX) return 0;
    *block = static_cast<uint8_t*>(WebPSafeMalloc(total_size, 1));
    if (*block == nullptr) return 0;
    WebPYUVABuffer* const yuva = &output->u.YUVA;
    uint8_t* const alpha_start = *block + size;
    // Without alpha there is no gap: U follows Y directly.
    uint8_t* const u_start = has_alpha ? alpha_start + size : alpha_start;
    yuva->y = *block;
    yuva->y_stride = static_cast<int>(stride);
    yuva->y_size = static_cast<size_t>(size);
    yuva->a = has_alpha ? alpha_start : nullptr;
    yuva->a_stride = has_alpha ? static_cast<int>(stride) : 0;
    yuva->a_size = has_alpha ? static_cast<size_t>(size) : 0;
    yuva->u = u_start;
    yuva->v = u_start + uv_size;
    yuva->u_stride = yuva->v_stride = static_cast<int>(uv_stride);
    yuva->u_size = yuva->v_size = static_cast<size_t>(uv_size);
  }
  // A nonzero value tells the library that it does not own the memory, so WebPFreeDecBuffer leaves
  // the block for main to release.
  output->is_external_memory = use_external_memory;
  return 1;
}

static const char* FormatType(const WebPBitstreamFeatures* features) {
  const int format = features->format;
  return (format >= 0 && format <= 2) ? kFormatType[format] : kFormatType[0];
}

// Rows of a streamed decode go straight to the output file's writer.
struct RowSinkData {
  WebPRowWriter writer;
  // Lets DecodeStreamed tell a failed write from a broken bitstream, since either one ends the
  // decode early.
  bool write_failed = false;
};

// Callback of the decoder, called with each batch of finished rows. Returning 0 stops the decode.
static int PutRows(void* data, const uint8_t* rows, int stride, int num_rows) {
  RowSinkData* const sink = static_cast<RowSinkData*>(data);
  if (!WebPRowWriterPut(&sink->writer, rows, stride, num_rows)) {
    sink->write_failed = true;
    return 0;
  }
  return 1;
}

// What the command line asked for.
struct Request {
  const char* in_file = nullptr;
  // Null means decode and report only; "-" means standard output.
  const char* out_file = nullptr;
  WebPOutputFileFormat format = PNG;
  // 0 lets the decoder allocate its output; 1 and 2 go on to is_external_memory. Run uses it only
  // for formats from RGB on.
  int use_external_memory = 0;
  int incremental = 0;
};

static void PrintWriteError(const char* out_file) {
  if (!std::strcmp(out_file, "-")) {
    std::fprintf(stderr, "Error writing to stdout !!\n");
  } else {
    std::fprintf(stderr, "Error writing file %s !!\n", out_file);
  }
}

// A lossless picture in a packed format is written while it is decoded,
// so that it is never held whole. The run is then as without streaming:
// same messages, same file.
static bool CanStream(const Request& request, const WebPDecoderConfig* config) {
  // Format 2 is lossless. The colorspace test reads what OutputMode chose, so Run must set it
  // before asking. Flipping is excluded because the file would have to begin with the picture's
  // last row.
  return request.out_file != nullptr && config->input.format == 2 &&
         request.use_external_memory == 0 && !request.incremental &&
         !config->options.flip && WebPCanWriteRows(request.format) &&
         WebPIsRGBMode(config->output.colorspace);
}

// Opens the output and decodes into it: -1 when streaming cannot start
// (nothing written: decode the usual way), else 1 with the decode status in
// *status and `out` still open. A failed write stops the decode and leaves
// *write_failed set with *status VP8_STATUS_OK, so that the run reports it
// where the usual save would.
static int DecodeStreamed(const Request& request, WebPDecoderConfig* config,
                          const uint8_t* data, size_t data_size,
                          ImgIoOutputFile* out, VP8StatusCode* status,
                          bool* write_failed) {
  int width, height;
  // The usual decode runs after -1 and gives the error for these options.
  if (!OutputSize(config, &width, &height)) return -1;
  if (!ImgIoOutputFileOpen(request.out_file, out)) return -1;
  RowSinkData sink;
  if (!WebPRowWriterStart(&sink.writer, out->file, request.format,
                          config->output.colorspace, width, height)) {
    // The output has to be given up before returning -1, because the usual path opens it again
    // when saving.
    ImgIoOutputFileAbort(out);
    return -1;
  }
  ImgIoOutputFileReserve(out, WebPRowWriterFileSize(&sink.writer));
  *status = WebPDecodeToRowSink(data, data_size, config, PutRows, &sink);
  // The file is completed only after a full decode; a failure here counts as a write error, like
  // one in PutRows.
  if (*status == VP8_STATUS_OK && !WebPRowWriterFinish(&sink.writer)) {
    sink.write_failed = true;
  }
  WebPRowWriterClear(&sink.writer);
  // When PutRows stops the decode, the decoder returns an error of its own. Clearing it keeps Run
  // from blaming the input file, and write_failed carries the real cause.
  if (sink.write_failed) *status = VP8_STATUS_OK;
  *write_failed = sink.write_failed;
  // On a decode error the output is closed here, because Run returns without touching it. After a
  // write error it stays open, and Run aborts it.
  if (*status != VP8_STATUS_OK) ImgIoOutputFileAbort(out);
  return 1;
}

// Steps after the options: decode, report, save. 1 on success. What it
// allocates is left in *data and *external_buffer for the caller to free.
static int Run(const Request& request, WebPDecoderConfig* config,
               const uint8_t** data, size_t* data_size,
               uint8_t** external_buffer) {
  WebPDecBuffer* const output_buffer = &config->output;
  WebPBitstreamFeatures* const bitstream = &config->input;
  const char* const in_file = request.in_file;
  const char* const out_file = request.out_file;
  // Also fills the bitstream features, which the choice of colorspace, the output size and the
  // streaming test below depend on.
  if (!OpenWebPFile(in_file, data, data_size, bitstream)) return 0;

  // Must come before the external buffer and the streaming test, since both read the colorspace.
  output_buffer->colorspace = OutputMode(request.format, bitstream->has_alpha);

  if (request.use_external_memory > 0 && request.format >= RGB &&
      !AllocateExternalBuffer(config, request.use_external_memory,
                              external_buffer)) {
    std::fprintf(stderr, "Error! Could not allocate the output buffer.\n");
    return 0;
  }

  Stopwatch stop_watch;
  if (verbose) StopwatchReset(&stop_watch);
  VP8StatusCode status = VP8_STATUS_OK;
  ImgIoOutputFile streamed;
  bool write_failed = false;
  const int stream = CanStream(request, config)
                         ? DecodeStreamed(request, config, *data, *data_size,
                                          &streamed, &status, &write_failed)
                         : -1;
  // Negative both when streaming does not apply and when it could not start; in either case the
  // picture is now decoded into memory.
  if (stream < 0) {
    status = request.incremental
                 ? DecodeWebPIncremental(*data, *data_size, config)
                 : DecodeWebP(*data, *data_size, config);
  }
  if (verbose) {
    const double decode_time = StopwatchReadAndReset(&stop_watch);
    std::fprintf(stderr, "Time to decode picture: %.3fs\n", decode_time);
  }
  if (status != VP8_STATUS_OK) {
    PrintWebPError(in_file, status);
    return 0;
  }

  const char* const alpha_text = bitstream->has_alpha ? " (with alpha)" : "";
  // No output was asked for, so CanStream was false and there is no open file to close.
  if (out_file == nullptr) {
    if (!quiet) {
      std::fprintf(stderr, "File %s can be decoded ", in_file);
      std::fprintf(stderr, "(dimensions: %d x %d %s. Format: %s).\n",
                   output_buffer->width, output_buffer->height, alpha_text,
                   FormatType(bitstream));
      std::fprintf(stderr,
                   "Nothing written; use -o flag to save the result as e.g. "
                   "PNG.\n");
    }
    return 1;
  }

  if (!quiet) {
    std::fprintf(stderr, "Decoded %s.", in_file);
    std::fprintf(stderr,
                 " Dimensions: %d x %d %s. Format: %s. Now saving...\n",
                 output_buffer->width, output_buffer->height, alpha_text,
                 FormatType(bitstream));
  }
  // A streamed picture was written during the decode, so its rows count in the decode time and
  // this second measurement covers only the commit.
  if (verbose) StopwatchReset(&stop_watch);
  const bool to_stdout = !std::strcmp(out_file, "-");
  bool saved;
  if (stream < 0) {
    saved = WebPSaveImage(output_buffer, request.format, out_file);
  } else if (write_failed) {
    // The rows already written do not make a whole picture, so the output is dropped instead of
    // committed.
    ImgIoOutputFileAbort(&streamed);
    saved = false;
  } else {
    saved = ImgIoOutputFileCommit(&streamed);
  }
  if (!saved) {
    PrintWriteError(out_file);
    return 0;
  }
  if (!quiet) {
    if (to_stdout) {
      std::fprintf(stderr, "Saved to stdout\n");
    } else {
      std::fprintf(stderr, "Saved file %s\n", out_file);
    }
  }
  if (verbose) {
    const double write_time = StopwatchReadAndReset(&stop_watch);
    std::fprintf(stderr, "Time to write output: %.3fs\n", write_time);
  }
  return 1;
}

int main(int argc, const char* argv[]) {
  Request request;
  WebPDecoderConfig config;
  // Fills in the default options, so it must run before the parsing below changes them. It fails
  // when the header and the library do not match.
  if (!WebPInitDecoderConfig(&config)) {
    std::fprintf(stderr, "Library version mismatch!\n");
    return -1;
  }

  // Options apply in order, and a later one replaces an earlier one of the same kind. Options with
  // values test that enough arguments follow; a final "-o" fails that test, falls through the
  // chain and ends as an unknown option.
  for (int c = 1; c < argc; ++c) {
    int parse_error = 0;
    if (!std::strcmp(argv[c], "-h") || !std::strcmp(argv[c], "-help")) {
      Help();
      return 0;
    } else if (!std::strcmp(argv[c], "-o") && c < argc - 1) {
      request.out_file = argv[++c];
    } else if (!std::strcmp(argv[c], "-alpha")) {
      request.format = ALPHA_PLANE_ONLY;
    } else if (!std::strcmp(argv[c], "-nofancy")) {
      config.options.no_fancy_upsampling = 1;
    } else if (!std::strcmp(argv[c], "-nofilter")) {
      config.options.bypass_filtering = 1;
    } else if (!std::strcmp(argv[c], "-pam")) {
      request.format = PAM;
    } else if (!std::strcmp(argv[c], "-ppm")) {
      request.format = PPM;
    } else if (!std::strcmp(argv[c], "-bmp")) {
      request.format = BMP;
    } else if (!std::strcmp(argv[c], "-tiff")) {
      request.format = TIFF;
    } else if (!std::strcmp(argv[c], "-quiet")) {
      quiet = 1;
    } else if (!std::strcmp(argv[c], "-version")) {
      const int version = WebPGetDecoderVersion();
      std::printf("%d.%d.%d\n", (version >> 16) & 0xff, (version >> 8) & 0xff,
                  version & 0xff);
      return 0;
    } else if (!std::strcmp(argv[c], "-pgm")) {
      request.format = PGM;
    } else if (!std::strcmp(argv[c], "-yuv")) {
      request.format = RAW_YUV;
    } else if (!std::strcmp(argv[c], "-pixel_format") && c < argc - 1) {
      const char* const name = argv[++c];
      bool found = false;
      for (const auto& entry : kPixelFormats) {
        if (!std::strcmp(name, entry.name)) {
          request.format = entry.format;
          found = true;
          break;
        }
      }
      if (!found) {
        std::fprintf(stderr, "Can't parse pixel_format %s\n", name);
        parse_error = 1;
      }
    } else if (!std::strcmp(argv[c], "-external_memory") && c < argc - 1) {
      request.use_external_memory = ExUtilGetInt(argv[++c], 0, &parse_error);
      // The range check is added to the parser's flag with |=, so that a valid range cannot hide
      // text that failed to parse.
      parse_error |= (request.use_external_memory > 2 ||
                      request.use_external_memory < 0);
      if (parse_error) {
        std::fprintf(stderr, "Can't parse 'external_memory' value %s\n",
                     argv[c]);
      }
    } else if (!std::strcmp(argv[c], "-mt")) {
      config.options.use_threads = 1;
    } else if (!std::strcmp(argv[c], "-alpha_dither")) {
      config.options.alpha_dithering_strength = 100;
    } else if (!std::strcmp(argv[c], "-nodither")) {
      config.options.dithering_strength = 0;
    } else if (!std::strcmp(argv[c], "-dither") && c < argc - 1) {
      config.options.dithering_strength =
          ExUtilGetInt(argv[++c], 0, &parse_error);
    } else if (!std::strcmp(argv[c], "-crop") && c < argc - 4) {
      // Four values follow in the order left, top, width, height, and the bound argc - 4 ensures
      // that they exist. Whether the rectangle fits the picture is not known until the file is
      // opened.
      config.options.use_cropping = 1;
      config.options.crop_left = ExUtilGetInt(argv[++c], 0, &parse_error);
      config.options.crop_top = ExUtilGetInt(argv[++c], 0, &parse_error);
      config.options.crop_width = ExUtilGetInt(argv[++c], 0, &parse_error);
      config.options.crop_height = ExUtilGetInt(argv[++c], 0, &parse_error);
    } else if ((!std::strcmp(argv[c], "-scale") ||
                !std::strcmp(argv[c], "-resize")) &&
               c < argc - 2) {
      config.options.use_scaling = 1;
      config.options.scaled_width = ExUtilGetInt(argv[++c], 0, &parse_error);
      config.options.scaled_height = ExUtilGetInt(argv[++c], 0, &parse_error);
    } else if (!std::strcmp(argv[c], "-flip")) {
      config.options.flip = 1;
    } else if (!std::strcmp(argv[c], "-v")) {
      verbose = 1;
    } else if (!std::strcmp(argv[c], "-noasm")) {
      // Without a detector the portable kernels are chosen. This works because no decoding starts
      // until all options have been read.
      VP8GetCPUInfo = nullptr;
    } else if (!std::strcmp(argv[c], "-incremental")) {
      request.incremental = 1;
    } else if (!std::strcmp(argv[c], "--")) {
      // The next argument is the input even if it starts with '-', and whatever follows it is
      // ignored.
      if (c < argc - 1) request.in_file = argv[++c];
      break;
    } else if (argv[c][0] == '-') {
      // A lone "-" also ends up here, so it can be given as the input only after "--".
      std::fprintf(stderr, "Unknown option '%s'\n", argv[c]);
      Help();
      return -1;
    } else {
      // With several names the last one is decoded.
      request.in_file = argv[c];
    }

    // Checked after each argument, so the first bad value ends the run before any file is opened.
    if (parse_error) {
      Help();
      return -1;
    }
  }

  if (request.in_file == nullptr) {
    std::fprintf(stderr, "missing input file!!\n");
    Help();
    return -1;
  }

  // Done after the loop so that -quiet wins whichever order the two options came in.
  if (quiet) verbose = 0;

  // These three are owned by main and filled by Run, which may return at any step; starting them
  // at null lets the cleanup below serve all of its exits.
  const uint8_t* data = nullptr;
  size_t data_size = 0;
  uint8_t* external_buffer = nullptr;
  const int ok = Run(request, &config, &data, &data_size, &external_buffer);
  // The decoder's buffer goes first, while the external block it may refer to still exists. Each
  // pointer may be null here if Run stopped early.
  WebPFreeDecBuffer(&config.output);
  WebPSafeFree(external_buffer);
  std::free(const_cast<uint8_t*>(data));
  return ok ? 0 : -1;
}

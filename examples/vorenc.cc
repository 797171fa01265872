// vorenc: encodes a PNG, JPEG, PNM, WebP or raw YUV source into WebP.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "examples/metadata_writer.h"
#include "examples/picture_dump.h"
#include "examples/picture_input.h"
#include "examples/stopwatch.h"
#include "examples/vorenc_help.h"
#include "examples/vorenc_options.h"
#include "examples/vorenc_stats.h"
#include "imageio/imageio_util.h"
#include "imageio/metadata.h"
#include "imageio/output_file.h"
#include "src/api/encode.h"

// Runs one encode from command line to saved file: main parses the options, settles the
// configuration, reads the input, blends, crops and resizes it as asked, encodes it and prints the
// statistics. The WebPPicture carries state between these steps: writer and custom_ptr send the
// encoded bytes to the file or to memory, stats and extra_info bring results back for printing,
// and user_data names the input for the progress line. The configuration must be settled before
// reading, since it decides between ARGB and YUV. Errors that end the run after parsing jump to
// one cleanup block, which discards the output or commits it.
static const char* const kErrorMessages[VP8_ENC_ERROR_LAST] = {
    "OK",
    "OUT_OF_MEMORY: Out of memory allocating objects",
    "BITSTREAM_OUT_OF_MEMORY: Out of memory re-allocating byte buffer",
    "NULL_PARAMETER: NULL parameter passed to function",
    "INVALID_CONFIGURATION: configuration is invalid",
    "BAD_DIMENSION: Bad picture dimension. Maximum width and height "
    "allowed is 16383 pixels.",
    "PARTITION0_OVERFLOW: Partition #0 is too big to fit 512k.\n"
    "To reduce the size of this partition, try using less segments "
    "with the -segments option, and eventually reduce the number of "
    "header bits using -partition_limit. More details are available "
    "in the manual (`man vorenc`)",
    "PARTITION_OVERFLOW: Partition is too big to fit 16M",
    "BAD_WRITE: Picture writer returned an I/O error",
    "FILE_TOO_BIG: File would be too big to fit in 4G",
    "USER_ABORT: encoding abort requested by user"};

static void PrintEncodeError(const WebPPicture& picture) {
  std::fprintf(stderr, "Error! Cannot encode picture as WebP\n");
  const int code = picture.error_code;
  // The code indexes kErrorMessages directly, so the table must keep the order of the encoder's
  // error enum. A code outside the table prints an empty text instead of reading past its end.
  std::fprintf(stderr, "Error code: %d (%s)\n", code,
               (code >= 0 && code < VP8_ENC_ERROR_LAST) ? kErrorMessages[code]
                                                        : "");
}

static int MyWriter(const uint8_t* data, size_t data_size,
                    const WebPPicture* const pic) {
  FILE* const out = static_cast<FILE*>(pic->custom_ptr);
  // The block is written as a single item, so fwrite returns 1 for a complete write and 0 for a
  // partial one. An empty block needs its own answer, because fwrite returns 0 for it and that
  // would read as a failure.
  return data_size ? (std::fwrite(data, data_size, 1, out) == 1) : 1;
}

static int ProgressReport(int percent, const WebPPicture* const picture) {
  // The carriage return lets the next report overwrite this one on the same line. user_data must
  // be a valid string here; main sets it, like this hook, only when not quiet.
  std::fprintf(stderr, "[%s]: %3d %%      \r",
               static_cast<const char*>(picture->user_data), percent);
  return 1;  // continue
}

static void AllocExtraInfo(WebPPicture* const pic) {
  // Rounds up to whole 16x16 macroblocks, so a partial one at the edge gets its byte too: a
  // 200x100 picture gives 13 x 7 = 91 bytes.
  const int mb_w = (pic->width + 15) / 16;
  const int mb_h = (pic->height + 15) / 16;
  // Zeroed: coders that store no per-macroblock info leave it as it is.
  pic->extra_info = static_cast<uint8_t*>(
      std::calloc(static_cast<size_t>(mb_w) * mb_h, sizeof(*pic->extra_info)));
}

// The colour (low 24 bits) of each pixel comes from `rgb`, the alpha stays.
static void ReplaceTransparentColors(WebPPicture* const pic,
                                     const WebPPicture* const rgb) {
  for (int y = 0; y < pic->height; ++y) {
    // Strides count pixels, not bytes, and the two pictures may have different ones. Both must
    // hold ARGB and have the same dimensions, as only pic's are used for the loops.
    uint32_t* const dst = pic->argb + y * pic->argb_stride;
    const uint32_t* const src = rgb->argb + y * rgb->argb_stride;
    for (int x = 0; x < pic->width; ++x) {
      // For example, dst 0x00000000 and src 0xff123456 give 0x00123456: still fully transparent,
      // but with its colour kept.
      dst[x] = (dst[x] & 0xff000000u) | (src[x] & 0x00ffffffu);
    }
  }
}

static int ResizePicture(WebPPicture* const picture, const WebPConfig* config,
                         int resize_w, int resize_h) {
  // Initialised only when config->exact is set, so every later use or free of it sits behind that
  // same test.
  WebPPicture opaque;
  if (config->exact) {
    // Keep the colours under transparent pixels: rescale an opaque copy for
    // them, since the rescaler weighs colours by alpha.
    if (!WebPPictureInit(&opaque) || !WebPPictureCopy(picture, &opaque)) {
      std::fprintf(stderr, "Error! Cannot copy temporary picture\n");
      return 0;
    }
    // With every alpha at 255 all pixels weigh the same, so the rescaler averages the hidden
    // colours like visible ones. This must touch the copy alone, as the real alpha is still needed
    // from picture.
    for (int y = 0; y < opaque.height; ++y) {
      uint32_t* const row = opaque.argb + y * opaque.argb_stride;
      for (int x = 0; x < opaque.width; ++x) row[x] |= 0xff000000u;
    }
    if (!WebPPictureRescale(&opaque, resize_w, resize_h)) {
      std::fprintf(stderr, "Error! Cannot resize temporary picture\n");
      WebPPictureFree(&opaque);
      return 0;
    }
  }
  if (!WebPPictureRescale(picture, resize_w, resize_h)) {
    std::fprintf(stderr, "Error! Cannot resize picture\n");
    if (config->exact) WebPPictureFree(&opaque);
    return 0;
  }
  if (config->exact) {
    // Both pictures started at one size and were rescaled with the same arguments, so their pixels
    // match one to one. Alpha comes from the normal rescale, colour from the opaque one.
    ReplaceTransparentColors(picture, &opaque);
    WebPPictureFree(&opaque);
  }
  return 1;
}

int main(int argc, const char* argv[]) {
  // Stays -1 until the whole run has succeeded, so any jump to Error reports failure and discards
  // the output without setting a code first.
  int return_value = -1;
  // Written beside the target and renamed over it only on success, so a
  // failed run leaves an existing file as it was.
  ImgIoOutputFile out_file;
  FILE* out = nullptr;
  Stopwatch stop_watch;
  WebPPicture picture;
  WebPPicture original_picture;  // kept for the distortion report
  WebPConfig config;
  WebPAuxStats stats;
  WebPMemoryWriter memory_writer;
  Metadata metadata;
  VorencOptions opt;
  int metadata_written = 0;
  int crop_or_resize = 0;

  // These must be initialised before the first jump to Error, since the cleanup there releases
  // them whether or not they were used.
  MetadataInit(&metadata);
  WebPMemoryWriterInit(&memory_writer);
  VorencOptionsInit(&opt);
  if (!WebPPictureInit(&picture) || !WebPPictureInit(&original_picture) ||
      !WebPConfigInit(&config)) {
    std::fprintf(stderr, "Error! Version mismatch!\n");
    return -1;
  }

  switch (VorencParseCommandLine(argc, argv, &opt, &config, &picture)) {
    case VORENC_PARSE_EXIT_OK: return 0;
    case VORENC_PARSE_EXIT_ERROR: return -1;
    default: break;
  }
  if (opt.in_file == nullptr) {
    std::fprintf(stderr, "No input file specified!\n");
    VorencHelpShort();
    goto Error;
  }

  // Applied after the whole command line is parsed, and only for the value 1: both undecided (-1)
  // and cancelled (0) leave the configuration alone. It has to precede the checks below, which
  // read config.lossless.
  if (opt.use_lossless_preset == 1) {
    if (!WebPConfigLosslessPreset(&config, opt.lossless_preset)) {
      std::fprintf(stderr, "Invalid lossless preset (-z %d)\n",
                   opt.lossless_preset);
      goto Error;
    }
  }

  if (!opt.quiet && config.lossless == 1) {
    if (config.target_size > 0 || config.target_PSNR > 0) {
      std::fprintf(stderr,
                   "Encoding for specified size or PSNR is not supported "
                   "for lossless encoding. Ignoring such option(s)!\n");
    }
    if (config.partition_limit > 0) {
      std::fprintf(stderr,
                   "Partition limit option is not required for lossless "
                   "encoding. Ignoring this option!\n");
    }
  }
  // A target size or PSNR needs several passes to get there.
  if ((config.target_size > 0 || config.target_PSNR > 0) && config.pass == 1) {
    // Only a pass count of 1 is raised; a larger one, such as 3, is kept.
    config.pass = 6;
  }
  // Comes after the last changes to config, so the preset and the raised pass count are validated
  // too.
  if (!WebPValidateConfig(&config)) {
    std::fprintf(stderr, "Error! Invalid configuration.\n");
    goto Error;
  }

  // The lossless coder, sharp YUV, preprocessing and picture tools work on
  // ARGB; everything else is read straight into YUV.
  picture.use_argb = (config.lossless || config.use_sharp_yuv ||
                      config.preprocessing > 0 || opt.crop ||
                      (opt.resize_w | opt.resize_h) > 0);

  if (opt.verbose) StopwatchReset(&stop_watch);
  // Without a crop or resize the source's own size is what gets encoded.
  if (!ReadPicture(opt.in_file, &picture, opt.keep_alpha,
                   (opt.keep_metadata == 0) ? nullptr : &metadata,
                   !opt.crop && (opt.resize_w | opt.resize_h) <= 0)) {
    // An oversized source gets the encoder's own message with the size limit; other read failures
    // get the general one.
    if (picture.error_code == VP8_ENC_ERROR_BAD_DIMENSION) {
      PrintEncodeError(picture);
    } else {
      std::fprintf(stderr, "Error! Cannot read input picture file '%s'\n",
                   opt.in_file);
    }
    goto Error;
  }
  picture.progress_hook =
      (opt.show_progress && !opt.quiet) ? ProgressReport : nullptr;
  // Blending comes before crop and resize, so the rescaler already works on pixels mixed with the
  // background.
  if (opt.blend_alpha) WebPBlendAlpha(&picture, opt.background_color);
  if (opt.verbose) {
    std::fprintf(stderr, "Time to read input: %.3fs\n",
                 StopwatchReadAndReset(&stop_watch));
  }

  // The output is opened only after the input was read, so an unreadable source fails before any
  // output is started.
  if (opt.out_file != nullptr) {
    if (ImgIoOutputFileOpen(opt.out_file, &out_file)) out = out_file.file;
    if (out == nullptr) {
      std::fprintf(stderr, "Error! Cannot open output file '%s'\n",
                   opt.out_file);
      goto Error;
    }
    if (!opt.short_output && !opt.quiet) {
      std::fprintf(stderr, "Saving file '%s'\n", opt.out_file);
    }
    if (opt.keep_metadata == 0) {
      picture.writer = MyWriter;
      picture.custom_ptr = out;
    } else {
      // With metadata to keep, the encoded bytes are collected in memory, because
      // WriteWebPWithMetadata needs the finished stream to write it together with the metadata.
      picture.writer = WebPMemoryWrite;
      picture.custom_ptr = &memory_writer;
    }
  } else {
    if (!opt.short_output && !opt.quiet) {
      std::fprintf(stderr,
                   "No output file specified (no -o flag). Encoding will\n"
                   "be performed, but its results discarded.\n\n");
    }
  }
  if (!opt.quiet) {
    // stats stays unset in quiet mode, so code that reads picture.stats must remain inside the
    // !opt.quiet block further down.
    picture.stats = &stats;
    picture.user_data = const_cast<char*>(opt.in_file);
  }

  if (opt.verbose) StopwatchReset(&stop_watch);
  // Cropping first means the crop rectangle is in source pixels and the resize applies to the
  // cropped part: a 400x200 crop resized to 200x100 is halved, whatever the source size.
  if (opt.crop != 0) {
    // A view in place: no pixels are copied.
    if (!WebPPictureView(&picture, opt.crop_x, opt.crop_y, opt.crop_w,
                         opt.crop_h, &picture)) {
      std::fprintf(stderr, "Error! Cannot crop picture\n");
      goto Error;
    }
    crop_or_resize = 1;
  }
  // The bitwise OR is positive when at least one size is set and neither is negative: 320 | 0 is
  // 320, while a negative value sets the sign bit and skips the resize.
  if ((opt.resize_w | opt.resize_h) > 0) {
    if (!ResizePicture(&picture, &config, opt.resize_w, opt.resize_h)) {
      goto Error;
    }
    crop_or_resize = 1;
  }
  if (opt.verbose && crop_or_resize) {
    std::fprintf(stderr, "Time to crop/resize picture: %.3fs\n",
                 StopwatchReadAndReset(&stop_watch));
  }

  // Must follow crop and resize, because the map is sized from the final width and height.
  if (picture.extra_info_type > 0) AllocExtraInfo(&picture);
  if (opt.print_distortion >= 0) {
    // Copied after crop and resize so that both pictures have the same dimensions, and before
    // WebPEncode, which may modify the picture it is given.
    WebPPictureCopy(&picture, &original_picture);
  }

  if (opt.verbose) StopwatchReset(&stop_watch);
  if (!WebPEncode(&config, &picture)) {
    PrintEncodeError(picture);
    goto Error;
  }
  if (opt.verbose) {
    std::fprintf(stderr, "Time to encode picture: %.3fs\n",
                 StopwatchReadAndReset(&stop_watch));
  }

  if (opt.dump_file != nullptr) {
    // Tests the picture as the encoder left it, not as it was read. A dump that fails or is
    // skipped only warns; the run can still succeed.
    if (picture.use_argb) {
      std::fprintf(stderr,
                   "Warning: can't dump file (-d option) in lossless mode.\n");
    } else if (!DumpPicture(&picture, opt.dump_file)) {
      std::fprintf(stderr, "Warning, couldn't dump picture %s\n",
                   opt.dump_file);
    }
  }

  if (opt.keep_metadata != 0) {
    if (out != nullptr) {
      if (!WriteWebPWithMetadata(out, &picture, memory_writer.mem,
                                 memory_writer.size, &metadata,
                                 opt.keep_metadata, &metadata_written)) {
        std::fprintf(stderr, "Error writing WebP file with metadata!\n");
        goto Error;
      }
    } else {
      // Nothing is written: report what would have been.
      if ((opt.keep_metadata & METADATA_EXIF) && metadata.exif.size > 0) {
        // A kind counts only if it was both requested and found: asking for ICC and XMP (2 | 4 =
        // 6) on a source with just an ICC profile gives 2.
        metadata_written |= METADATA_EXIF;
      }
      if ((opt.keep_metadata & METADATA_ICC) && metadata.iccp.size > 0) {
        metadata_written |= METADATA_ICC;
      }
      if ((opt.keep_metadata & METADATA_XMP) && metadata.xmp.size > 0) {
        metadata_written |= METADATA_XMP;
      }
    }
  }

  if (!opt.quiet) {
    // Short output combined with a distortion report skips these statistics, leaving the one line
    // with coded size and total distortion.
    if (!opt.short_output || opt.print_distortion < 0) {
      if (config.lossless) {
        PrintExtraInfoLossless(&picture, opt.short_output, opt.in_file);
      } else {
        PrintExtraInfoLossy(&picture, opt.short_output, config.low_memory,
                            opt.in_file);
      }
    }
    if (picture.extra_info_type > 0) PrintMapInfo(&picture);
    if (opt.print_distortion >= 0) {
      static const char* const kDistortionNames[] = {"PSNR", "SSIM", "LSIM"};
      // Filled in the order blue, green, red, alpha, then the overall value, which is the one
      // short output prints.
      float values[5];
      if (!WebPPictureDistortion(&picture, &original_picture,
                                 opt.print_distortion, values)) {
        std::fprintf(stderr, "Error while computing the distortion.\n");
        goto Error;
      }
      if (opt.short_output) {
        std::fprintf(stderr, "%7d %.4f\n", picture.stats->coded_size,
                     values[4]);
      } else {
        std::fprintf(stderr, "%s: ", kDistortionNames[opt.print_distortion]);
        std::fprintf(stderr, "B:%.2f G:%.2f R:%.2f A:%.2f  Total:%.2f\n",
                     values[0], values[1], values[2], values[3], values[4]);
      }
    }
    if (!opt.short_output) {
      PrintMetadataInfo(metadata_written, static_cast<int>(metadata.iccp.size),
                        static_cast<int>(metadata.exif.size),
                        static_cast<int>(metadata.xmp.size));
    }
  }
  return_value = 0;

Error:
  WebPMemoryWriterClear(&memory_writer);
  // Pairs with the calloc in AllocExtraInfo; when no map was requested the pointer is null and
  // free does nothing.
  std::free(picture.extra_info);
  MetadataFree(&metadata);
  WebPPictureFree(&picture);
  WebPPictureFree(&original_picture);
  // A non-null out means the output was opened and must be finished exactly once: aborted after a
  // failure, committed otherwise. A failed commit still turns the result into -1, even though
  // everything before it succeeded.
  if (out != nullptr && return_value != 0) {
    ImgIoOutputFileAbort(&out_file);
  } else if (out != nullptr && !ImgIoOutputFileCommit(&out_file)) {
    if (!out_file.is_stdout) {
      std::fprintf(stderr, "Error! Cannot write output file '%s'\n",
                   opt.out_file);
    }
    return_value = -1;
  }
  return return_value;
}

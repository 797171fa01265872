// The reduction driver, and the sample reductions: 16 to 8 bits, RGB to
// grey, and dropping an alpha channel that is opaque everywhere.
#include "png/reduce_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <initializer_list>
#include <new>

#include "png/reduce_internal.h"

namespace {

// A 16-bit value drops to 8 bits without loss when its two bytes match, because it is then its low
// byte times 257: 0x4040 becomes 0x40, while 0x4041 has no 8-bit equal.
bool IsByteDoubled(unsigned v) { return (v >> 8) == (v & 0xFF); }

// Which of 16-to-8, RGB-to-grey and strip-alpha every pixel allows.
unsigned AnalyzeSamples(png_bytepp rows, png_uint_32 width, png_uint_32 height, int bit_depth,
                        int channels, bool has_alpha, unsigned flags) {
  const int bytes = bit_depth / 8;
  const size_t pixel_bytes = static_cast<size_t>(channels) * bytes;
  // Rows can only clear bits, so a flag that survives holds for the whole image, and the loop ends
  // early once no candidate is left.
  for (png_uint_32 y = 0; y < height && flags != 0; ++y) {
    const png_byte* row = rows[y];
    if (flags & kDnsaReduce16To8) {
      // The byte pairs of all channels are compared, alpha included, so one unequal pair anywhere
      // rules out 8 bits. The step of two fits because the caller keeps this flag for 16-bit
      // images alone.
      const size_t n = static_cast<size_t>(width) * pixel_bytes;
      for (size_t i = 0; i < n; i += 2) {
        if (row[i] != row[i + 1]) {
          flags &= ~kDnsaReduce16To8;
          break;
        }
      }
    }
    if (flags & kDnsaReduceRgbToGray) {
      for (png_uint_32 x = 0; x < width; ++x) {
        const png_byte* p = row + x * pixel_bytes;
        // Whole samples are compared, so at 16 bits the low bytes count too: 0x1234, 0x1234,
        // 0x1235 is not grey.
        if (std::memcmp(p, p + bytes, bytes) != 0 || std::memcmp(p, p + 2 * bytes, bytes) != 0) {
          flags &= ~kDnsaReduceRgbToGray;
          break;
        }
      }
    }
    if ((flags & kDnsaReduceStripAlpha) && has_alpha) {
      // Alpha is the last sample of a pixel: byte 3 of 4 in 8-bit RGBA, byte 6 of 8 in 16-bit
      // RGBA.
      const size_t alpha_offset = pixel_bytes - bytes;
      for (png_uint_32 x = 0; x < width; ++x) {
        const png_byte* p = row + x * pixel_bytes + alpha_offset;
        if (p[0] != 255 || (bytes == 2 && p[1] != 255)) {
          flags &= ~kDnsaReduceStripAlpha;
          break;
        }
      }
    }
  }
  return flags;
}

// Runs the sample reductions before the palette step, which takes 8-bit samples only: a 16-bit
// image can become a palette image only if the first step has narrowed it. Each step rereads the
// header that the one before may have rewritten.
unsigned ReduceImage(png_structp png, png_infop info, unsigned reductions) {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, &compression,
               &filter);
  if (bit_depth == 0 || png_get_rows(png, info) == nullptr ||
      (color_type == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_PLTE) == 0)) {
    png_warning(png, "Image reduction requires the presence of all critical information");
    return 0;
  }
  // The first step may turn RGB into grey, yet the palette request is matched against the type the
  // image came with. An RGB image that has just become grey therefore still goes on under
  // kDnsaReduceRgbToPalette.
  const int original_color_type = color_type;
  unsigned done = 0;
  // Grey of 1, 2 or 4 bits packs several pixels into a byte, which the byte-wise code cannot
  // handle and its assertion refuses.
  if (color_type != PNG_COLOR_TYPE_PALETTE && bit_depth >= 8) {
    done |= dnsa_reduce_bits(png, info, reductions);
  }
  if (original_color_type == PNG_COLOR_TYPE_PALETTE) {
    if (reductions & (kDnsaReducePaletteBits | kDnsaReducePaletteToGray | kDnsaReduceTrimPalette)) {
      done |= dnsa_reduce_palette(png, info, reductions);
    }
  } else if (((original_color_type & PNG_COLOR_MASK_COLOR) == 0 &&
              (reductions & kDnsaReduceGrayToPalette)) ||
             ((original_color_type & PNG_COLOR_MASK_COLOR) != 0 &&
              (reductions & kDnsaReduceRgbToPalette))) {
    done |= dnsa_reduce_to_palette(png, info, reductions);
  }
  return done;
}

}  // namespace

bool dnsa_has_icc_profile(png_structp png, png_infop info) {
  if (png_get_valid(png, info, PNG_INFO_iCCP) != 0) return true;
  // A profile that libpng kept as a raw chunk does not set the iCCP valid bit, so the kept chunks
  // are searched by name. With none kept the count is 0 and the loop does not run.
  png_unknown_chunkp unknowns = nullptr;
  const int count = png_get_unknown_chunks(png, info, &unknowns);
  for (int i = 0; i < count; ++i) {
    if (std::memcmp(unknowns[i].name, "iCCP", 4) == 0) return true;
  }
  return false;
}

// Narrows the candidates by request and header, then by profile and background, then by the
// pixels. Nothing is modified until that set is final; it then drives the rows and the chunks
// alike and is returned as the work done.
unsigned dnsa_reduce_bits(png_structp png, png_infop info, unsigned reductions) {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, &compression,
               &filter);
  DNSA_ASSERT(bit_depth >= 8);
  DNSA_ASSERT(color_type != PNG_COLOR_TYPE_PALETTE);
  // 0x000D is 16-to-8, RGB-to-grey and strip-alpha (1 + 4 + 8); 0x000C leaves out 16-to-8, which
  // means nothing for samples already 8 bits wide.
  unsigned flags = reductions & (bit_depth == 16 ? 0x000Du : 0x000Cu);
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0) flags &= ~kDnsaReduceRgbToGray;
  if ((color_type & PNG_COLOR_MASK_ALPHA) == 0) flags &= ~kDnsaReduceStripAlpha;
  if (dnsa_has_icc_profile(png, info)) flags &= ~kDnsaReduceRgbToGray;
  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) != 0) {
    const bool color = (color_type & PNG_COLOR_MASK_COLOR) != 0;
    const bool doubled = color ? IsByteDoubled(background->red) &&
                                     IsByteDoubled(background->green) &&
                                     IsByteDoubled(background->blue)
                               : IsByteDoubled(background->gray);
    // A background that has no exact 8-bit form blocks the reduction for the whole image, unlike a
    // tRNS colour, which can be dropped when no pixel matches it.
    if (!doubled) flags &= ~kDnsaReduce16To8;
    if (!(background->red == background->green && background->green == background->blue)) {
      flags &= ~kDnsaReduceRgbToGray;
    }
  }
  if (flags == 0) return 0;
  png_bytepp rows = png_get_rows(png, info);
  const int channels = png_get_channels(png, info);
  flags = AnalyzeSamples(rows, width, height, bit_depth, channels,
                         (color_type & PNG_COLOR_MASK_ALPHA) != 0, flags);
  if (flags == 0) return 0;

  // Rewrite every row in place: the destination never overtakes the source.
  const int src_bytes = bit_depth / 8;
  const int dest_bytes = (flags & kDnsaReduce16To8) ? 1 : src_bytes;
  const bool to_gray = (flags & kDnsaReduceRgbToGray) != 0;
  const bool strip_alpha = (flags & kDnsaReduceStripAlpha) != 0;
  const bool has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0;
  // Maps each output channel to its source channel. RGBA turned grey with alpha kept gives {0, 3};
  // with alpha stripped as well it gives {0}.
  int src_channel[4];
  int dest_channels = 0;
  src_channel[dest_channels++] = 0;
  if ((color_type & PNG_COLOR_MASK_COLOR) && !to_gray) {
    src_channel[dest_channels++] = 1;
    src_channel[dest_channels++] = 2;
  }
  if (has_alpha && !strip_alpha) src_channel[dest_channels++] = channels - 1;
  const size_t src_pixel = static_cast<size_t>(channels) * src_bytes;
  const size_t dest_pixel = static_cast<size_t>(dest_channels) * dest_bytes;
  // At least one flag is left here and each one shrinks the pixel, so 16-bit opaque RGBA goes from
  // 8 bytes to 3. The forward in-place copy depends on this.
  DNSA_ASSERT(src_pixel > dest_pixel);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_bytep row = rows[y];
    for (png_uint_32 x = 0; x < width; ++x) {
      const png_byte* src = row + x * src_pixel;
      png_byte* dest = row + x * dest_pixel;
      for (int c = 0; c < dest_channels; ++c) {
        const png_byte* s = src + src_channel[c] * src_bytes;
        // PNG stores the high byte first. When narrowing, s[0] alone is enough, as the analysis
        // has shown both bytes equal.
        dest[c * dest_bytes] = s[0];
        if (dest_bytes == 2) dest[c * dest_bytes + 1] = s[1];
      }
    }
  }

  int new_color_type = color_type;
  if (to_gray) new_color_type &= ~PNG_COLOR_MASK_COLOR;
  if (strip_alpha) new_color_type &= ~PNG_COLOR_MASK_ALPHA;
  const int new_bit_depth = dest_bytes * 8;

  // The tRNS colour, read before the header changes what libpng accepts.
  bool keep_trans = false;
  png_color_16 trans = {};
  png_bytep trans_alpha = nullptr;
  int num_trans = 0;
  png_color_16p trans_color = nullptr;
  if (png_get_tRNS(png, info, &trans_alpha, &num_trans, &trans_color) != 0 &&
      trans_color != nullptr) {
    trans = *trans_color;
    keep_trans = true;
    if (flags & kDnsaReduce16To8) {
      const bool doubled = (color_type & PNG_COLOR_MASK_COLOR)
                               ? IsByteDoubled(trans.red) && IsByteDoubled(trans.green) &&
                                     IsByteDoubled(trans.blue)
                               : IsByteDoubled(trans.gray);
      // A colour of unequal bytes matches no pixel of such an image.
      if (doubled) {
        // Both bytes are equal, so the low one is the 8-bit value: 0x8080 becomes 0x80, the same
        // as the rewritten samples it must match.
        trans.red &= 0xFF;
        trans.green &= 0xFF;
        trans.blue &= 0xFF;
        trans.gray &= 0xFF;
      } else {
        keep_trans = false;
      }
    }
    if (to_gray && keep_trans) {
      if (trans.red == trans.green && trans.green == trans.blue) {
        trans.gray = trans.red;
      } else {
        keep_trans = false;  // no grey pixel has that colour
      }
    }
  }

  // The header goes in before the chunks below, so that they are set against the new depth and
  // colour type.
  png_set_IHDR(png, info, width, height, new_bit_depth, new_color_type, interlace, compression,
               filter);
  png_free_data(png, info, PNG_FREE_TRNS, -1);
  if (keep_trans) png_set_tRNS(png, info, nullptr, 0, &trans);
  // A grey PNG may not carry a palette, and a histogram has no meaning without one.
  if (to_gray) png_free_data(png, info, PNG_FREE_PLTE | PNG_FREE_HIST, -1);

  if (background != nullptr) {
    png_color_16 bkgd = *background;
    if (flags & kDnsaReduce16To8) {
      bkgd.red &= 0xFF;
      bkgd.green &= 0xFF;
      bkgd.blue &= 0xFF;
      bkgd.gray &= 0xFF;
    }
    // Any of the three would do, since unequal background channels have already cleared the grey
    // flag.
    if (to_gray) bkgd.gray = bkgd.red;
    png_set_bKGD(png, info, &bkgd);
  }
  png_color_8p sig_bit = nullptr;
  if (png_get_sBIT(png, info, &sig_bit) != 0) {
    png_color_8 sbit = *sig_bit;
    if (flags & kDnsaReduce16To8) {
      // Significant bits may not exceed the sample depth: 12 becomes 8, while 5 stays 5.
      for (png_byte* v : {&sbit.red, &sbit.green, &sbit.blue, &sbit.gray, &sbit.alpha}) {
        if (*v > 8) *v = 8;
      }
    }
    // Grey takes the most precise channel, so 5, 6, 5 gives 6 and no significant bit goes
    // unreported.
    if (to_gray) sbit.gray = std::max({sbit.red, sbit.green, sbit.blue});
    png_set_sBIT(png, info, &sbit);
  }
  return flags;
}

// Needs one byte per sample, hence the depth assertion. Writes exactly width bytes to alpha_out,
// from the alpha channel if there is one, and otherwise from the tRNS colour.
void dnsa_get_alpha_row(png_uint_32 width, int color_type, int bit_depth, int channels,
                        const png_color_16* trans_color, png_const_bytep row,
                        png_bytep alpha_out) {
  DNSA_ASSERT(bit_depth == 8);
  DNSA_ASSERT(color_type != PNG_COLOR_TYPE_PALETTE);
  if (color_type & PNG_COLOR_MASK_ALPHA) {
    DNSA_ASSERT(channels > 1);
    for (png_uint_32 x = 0; x < width; ++x) alpha_out[x] = row[x * channels + channels - 1];
    return;
  }
  if (trans_color == nullptr) {
    std::memset(alpha_out, 255, width);
    return;
  }
  if (color_type & PNG_COLOR_MASK_COLOR) {
    DNSA_ASSERT(channels == 3);
    for (png_uint_32 x = 0; x < width; ++x) {
      const png_byte* p = row + x * 3;
      alpha_out[x] = (p[0] == trans_color->red && p[1] == trans_color->green &&
                      p[2] == trans_color->blue) ? 0 : 255;
    }
  } else {
    DNSA_ASSERT(channels == 1);
    for (png_uint_32 x = 0; x < width; ++x) alpha_out[x] = row[x] == trans_color->gray ? 0 : 255;
  }
}

namespace {

// libpng's setters raise errors only when memory runs out (no complete
// image has values they refuse): half-rewritten rows are then never written.
unsigned ReduceGuarded(png_structp png, png_infop info, unsigned reductions) {
  // The caller's jump target is saved and put back on both ways out, because the one installed
  // below dies with this frame.
  jmp_buf outer;
  std::memcpy(outer, png_jmpbuf(png), sizeof(jmp_buf));
  // A libpng error in any reduction lands here with a nonzero value, by which time the rows may
  // already be rewritten.
  if (setjmp(png_jmpbuf(png))) {
    std::memcpy(png_jmpbuf(png), outer, sizeof(jmp_buf));
    return kDnsaReduceFailed;
  }
  // Starts as failed, so a std::bad_alloc, such as from the row buffer of the palette step, is
  // reported the same way as a libpng error.
  unsigned done = kDnsaReduceFailed;
  try {
    done = ReduceImage(png, info, reductions);
  } catch (const std::bad_alloc&) {
  }
  std::memcpy(png_jmpbuf(png), outer, sizeof(jmp_buf));
  return done;
}

}  // namespace

unsigned dnsa_reduce_image(png_structp png, png_infop info, unsigned reductions) {
  return ReduceGuarded(png, info, reductions);
}

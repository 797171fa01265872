// Conversion of 8-bit RGB(A) and grey(+alpha) images to a palette, when the
// image has at most 256 colours and the palette costs less than it saves.
#include <cstdint>
#include <cstring>
#include <vector>

#include "png/reduce_internal.h"

namespace {

// Orders translucent entries by (alpha, red, green, blue), opaque ones by
// (red, green, blue).
int Compare(const png_color& c, int a, int red, int green, int blue, int alpha) {
  // Within the opaque region both alphas are 255, so the order there falls through to the colour
  // alone.
  if (a != alpha) return a < alpha ? -1 : 1;
  if (c.red != red) return c.red < red ? -1 : 1;
  if (c.green != green) return c.green < green ? -1 : 1;
  if (c.blue != blue) return c.blue < blue ? -1 : 1;
  return 0;
}

// Binary search in [low, high): the index found, or -(insert position) - 1.
int Search(const png_color* palette, const png_byte* alpha, int low, int high, int red,
           int green, int blue, int alpha_value) {
  // The range is half open: an empty one skips the loop and yields its own start as the insert
  // position.
  while (low < high) {
    const int mid = (low + high) / 2;
    const int a = alpha_value < 255 ? alpha[mid] : 255;
    const int c = Compare(palette[mid], a, red, green, blue, alpha_value);
    if (c == 0) return mid;
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // The offset of one keeps a miss at position 0 (-1) apart from a hit at index 0. Position 2 is
  // returned as -3, and the caller recovers it as 3 - 1.
  return -low - 1;
}

}  // namespace

int dnsa_insert_palette_entry(png_colorp palette, int* num_palette, png_bytep alpha,
                              int* num_trans, int max_tuples, int red, int green, int blue,
                              int alpha_value, int* index) {
  DNSA_ASSERT(*num_palette >= 0 && *num_palette <= max_tuples);
  DNSA_ASSERT(*num_trans >= 0 && *num_trans <= *num_palette);
  const bool translucent = alpha_value < 255;
  // The search stays inside one region, so a translucent and an opaque entry of the same colour
  // remain separate entries.
  const int low = translucent ? 0 : *num_trans;
  const int high = translucent ? *num_trans : *num_palette;
  const int found = Search(palette, alpha, low, high, red, green, blue, alpha_value);
  if (found >= 0) {
    *index = found;
    return 0;
  }
  if (*num_palette >= max_tuples) {
    *num_palette = -1;
    *num_trans = -1;
    return -1;
  }
  const int pos = -found - 1;
  DNSA_ASSERT(pos >= 0 && pos <= *num_palette);
  // All later colours move up one, the opaque region included when a translucent entry goes in.
  // Indexes handed out earlier may thus be stale, and the arrays must have room for max_tuples
  // entries.
  std::memmove(palette + pos + 1, palette + pos, (*num_palette - pos) * sizeof(png_color));
  palette[pos] = png_color{static_cast<png_byte>(red), static_cast<png_byte>(green),
                           static_cast<png_byte>(blue)};
  if (translucent) {
    DNSA_ASSERT(pos <= *num_trans);
    // Only the translucent entries have their alpha moved; the opaque region is not tracked in
    // this array.
    std::memmove(alpha + pos + 1, alpha + pos, *num_trans - pos);
    alpha[pos] = static_cast<png_byte>(alpha_value);
    ++*num_trans;
  }
  ++*num_palette;
  *index = pos;
  return 1;
}

// Works in two passes over the pixels: the first collects the colours, the second writes indexes,
// since these are final only after the last insertion. Each refusal comes before the second pass,
// so a return of 0 leaves the image untouched.
unsigned dnsa_reduce_to_palette(png_structp png, png_infop info, unsigned reductions) {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, &compression,
               &filter);
  if (bit_depth != 8 || color_type == PNG_COLOR_TYPE_PALETTE) return 0;
  const bool is_color = (color_type & PNG_COLOR_MASK_COLOR) != 0;
  // A grey image with an ICC profile must stay grey.
  if (!is_color && dnsa_has_icc_profile(png, info)) return 0;
  const int channels = png_get_channels(png, info);
  png_bytepp rows = png_get_rows(png, info);
  png_bytep trans_alpha = nullptr;
  int trans_count = 0;
  png_color_16p trans_color = nullptr;
  if (png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_color) == 0) {
    trans_color = nullptr;
  }

  png_color palette[256] = {};
  png_byte alpha[256];
  std::memset(alpha, 255, sizeof(alpha));
  int num_palette = 0, num_trans = 0, index = 0;
  std::vector<png_byte> alpha_row(width);
  auto color_of = [&](const png_byte* p, int* r, int* g, int* b) {
    *r = p[0];
    *g = is_color ? p[1] : p[0];
    *b = is_color ? p[2] : p[0];
  };
  for (png_uint_32 y = 0; y < height; ++y) {
    const png_byte* row = rows[y];
    dnsa_get_alpha_row(width, color_type, bit_depth, channels, trans_color, row,
                       alpha_row.data());
    // No sample can be -1, so the first pixel of each row is looked up. After that, a run of equal
    // pixels costs a single search.
    int prev[4] = {-1, -1, -1, -1};
    for (png_uint_32 x = 0; x < width; ++x) {
      int r, g, b;
      color_of(row + x * channels, &r, &g, &b);
      const int a = alpha_row[x];
      if (r == prev[0] && g == prev[1] && b == prev[2] && a == prev[3]) continue;
      if (dnsa_insert_palette_entry(palette, &num_palette, alpha, &num_trans, 256, r, g, b, a,
                                    &index) < 0) {
        return 0;  // more than 256 colours
      }
      prev[0] = r, prev[1] = g, prev[2] = b, prev[3] = a;
    }
  }
  png_color_16p background = nullptr;
  const bool has_bkgd = png_get_bKGD(png, info, &background) != 0;
  int bkgd_index = -1;
  if (has_bkgd) {
    const int r = (is_color ? background->red : background->gray) & 0xFF;
    const int g = (is_color ? background->green : background->gray) & 0xFF;
    const int b = (is_color ? background->blue : background->gray) & 0xFF;
    // The opaque entry is preferred. Failing that, a translucent entry of the same colour serves,
    // as a background uses only the colour of its index; this saves adding an entry.
    const int found = Search(palette, alpha, num_trans, num_palette, r, g, b, 255);
    if (found >= 0) {
      bkgd_index = found;
    } else {
      for (int i = 0; i < num_trans; ++i) {
        if (palette[i].red == r && palette[i].green == g && palette[i].blue == b) {
          bkgd_index = i;
          break;
        }
      }
    }
    // A background colour found nowhere takes an entry of its own, and if 256 are already in use
    // the conversion is given up.
    if (bkgd_index < 0 && dnsa_insert_palette_entry(palette, &num_palette, alpha, &num_trans,
                                                    256, r, g, b, 255, &bkgd_index) < 0) {
      return 0;
    }
  }

  const int bpp = 8 * channels;
  const int depth = num_palette <= 2 ? 1 : num_palette <= 4 ? 2 : num_palette <= 16 ? 4 : 8;
  // Equality arises only for 8-bit grey with more than 16 entries, where indexes save nothing.
  // Past this line the depth is below bpp, so the division below cannot be by zero.
  if (depth == bpp) return 0;
  // Each entry costs 3 bytes, plus 1 if translucent. Four opaque colours cost 96 bits; going from
  // 24 to 2 bits saves 22 per pixel, so 4 pixels (88) are refused and 5 (110) accepted. Dividing
  // in turn avoids a product of bpp, width and height that might overflow.
  const uint64_t palette_bits = 8 * (static_cast<uint64_t>(num_trans) + 3 * num_palette);
  if (palette_bits / (bpp - depth) / width / height != 0) return 0;

  // Map the pixels; the destination byte never overtakes the source pixel.
  for (png_uint_32 y = 0; y < height; ++y) {
    png_bytep row = rows[y];
    // Alpha is taken for the whole row first, because the loop below overwrites the samples it
    // comes from.
    dnsa_get_alpha_row(width, color_type, bit_depth, channels, trans_color, row,
                       alpha_row.data());
    for (png_uint_32 x = 0; x < width; ++x) {
      int r, g, b;
      color_of(row + x * channels, &r, &g, &b);
      const int a = alpha_row[x];
      const int low = a < 255 ? 0 : num_trans;
      const int high = a < 255 ? num_trans : num_palette;
      // Every pixel was entered in the first pass and the palette is still sorted, so the search
      // must succeed.
      const int i = Search(palette, alpha, low, high, r, g, b, a);
      DNSA_ASSERT(i >= 0);
      // Indexes are stored one to a byte whatever depth was worked out above, which matches the 8
      // bits set in the header below.
      row[x] = static_cast<png_byte>(i);
    }
  }
  // libpng's setters below unwind past this frame when memory runs out.
  std::vector<png_byte>().swap(alpha_row);

  png_color_8p sig_bit = nullptr;
  png_color_8 sbit = {};
  const bool has_sbit = png_get_sBIT(png, info, &sig_bit) != 0;
  if (has_sbit) {
    sbit = *sig_bit;
    // Palette entries are RGB, so the grey precision is spread over all three channels.
    if (!is_color) sbit.red = sbit.green = sbit.blue = sbit.gray;
  }
  // The old tRNS colour, a suggested palette and its histogram no longer apply.
  png_free_data(png, info, PNG_FREE_TRNS | PNG_FREE_HIST | PNG_FREE_PLTE, -1);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, interlace, compression,
               filter);
  png_set_PLTE(png, info, palette, num_palette);
  // PNG lets tRNS be shorter than the palette and takes the remaining entries as opaque. Keeping
  // translucent entries first means that num_trans bytes are enough.
  if (num_trans > 0) png_set_tRNS(png, info, alpha, num_trans, nullptr);
  if (has_bkgd) {
    png_color_16 bkgd = {};
    bkgd.index = static_cast<png_byte>(bkgd_index);
    png_set_bKGD(png, info, &bkgd);
  }
  if (has_sbit) png_set_sBIT(png, info, &sbit);
  unsigned done = is_color ? kDnsaReduceRgbToPalette : kDnsaReduceGrayToPalette;
  // Runs last because it needs the finished palette image; its result is added to the conversion
  // flag.
  done |= dnsa_reduce_palette_bits(png, info, reductions);
  return done;
}

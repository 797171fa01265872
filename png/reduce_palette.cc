// Palette reductions: usage scan and repair, trimming, repacking to fewer
// bits, and grey palettes to plain greyscale.
#include <algorithm>
#include <cstring>

#include "png/reduce_internal.h"

namespace {

// The leftmost pixel sits in the highest bits of a byte. At 2 bits, x = 5 lies in byte 1 with a
// shift of 8 - 2 * (1 + 1) = 4.
int SampleAt(png_const_bytep row, png_uint_32 x, int bit_depth) {
  if (bit_depth == 8) return row[x];
  const int per_byte = 8 / bit_depth;
  const int shift = 8 - bit_depth * (static_cast<int>(x % per_byte) + 1);
  return (row[x / per_byte] >> shift) & ((1 << bit_depth) - 1);
}

bool IsGray(const png_color& c) { return c.red == c.green && c.green == c.blue; }

}  // namespace

// Repacks the indices to the smallest depth that the palette length allows and leaves the palette
// alone. Both callers make sure beforehand that each index is below num_palette; a larger one
// would spill into its neighbour's bits, since nothing is masked here.
unsigned dnsa_reduce_palette_bits(png_structp png, png_infop info, unsigned reductions) {
  if ((reductions & kDnsaReducePaletteBits) == 0) return 0;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, &compression,
               &filter);
  if (color_type != PNG_COLOR_TYPE_PALETTE) return 0;
  png_colorp palette = nullptr;
  int num_palette = 0;
  png_get_PLTE(png, info, &palette, &num_palette);
  DNSA_ASSERT(num_palette > 0);
  if (num_palette > 16) return 0;
  // Depths of 1, 2 and 4 address 2, 4 and 16 entries, so 5 colours need 4 bits.
  const int new_depth = num_palette <= 2 ? 1 : num_palette <= 4 ? 2 : 4;
  if (new_depth >= bit_depth) return 0;
  png_bytepp rows = png_get_rows(png, info);
  const size_t new_row_bytes = (static_cast<size_t>(width) * new_depth + 7) / 8;
  for (png_uint_32 y = 0; y < height; ++y) {
    png_bytep row = rows[y];
    // Packed samples only ever move towards the row start.
    unsigned acc = 0;
    int filled = 0;
    size_t out = 0;
    for (png_uint_32 x = 0; x < width; ++x) {
      acc = (acc << new_depth) | static_cast<unsigned>(SampleAt(row, x, bit_depth));
      filled += new_depth;
      if (filled == 8) {
        row[out++] = static_cast<png_byte>(acc);
        acc = 0;
        filled = 0;
      }
    }
    // Left-aligns the last partial byte and zeroes its spare bits. At 4 bits, indices 1, 2, 3
    // become 0x12, 0x30.
    if (filled > 0) row[out++] = static_cast<png_byte>(acc << (8 - filled));
    DNSA_ASSERT(out == new_row_bytes);
  }
  png_set_IHDR(png, info, width, height, new_depth, color_type, interlace, compression, filter);
  return kDnsaReducePaletteBits;
}

// Decides on local copies of palette, alpha and histogram what to repair, trim or convert, and
// writes a chunk back only where it changed. Trimming comes before repacking because a shorter
// palette may fit a smaller depth. The grey conversion comes last because it applies only if the
// indices are still 8 bits wide.
unsigned dnsa_reduce_palette(png_structp png, png_infop info, unsigned reductions) {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, &compression,
               &filter);
  DNSA_ASSERT(color_type == PNG_COLOR_TYPE_PALETTE);
  png_bytepp rows = png_get_rows(png, info);
  png_colorp plte = nullptr;
  int num_palette = 0;
  png_get_PLTE(png, info, &plte, &num_palette);
  png_color palette[256] = {};
  if (num_palette > 256) num_palette = 256;
  if (num_palette > 0) std::memcpy(palette, plte, num_palette * sizeof(png_color));
  png_byte alpha[256];
  // Entries beyond the end of the tRNS list are opaque, hence the fill with 255.
  std::memset(alpha, 255, sizeof(alpha));
  int num_trans = 0;
  {
    png_bytep trans_alpha = nullptr;
    png_color_16p trans_color = nullptr;
    if (png_get_tRNS(png, info, &trans_alpha, &num_trans, &trans_color) == 0 ||
        trans_alpha == nullptr) {
      num_trans = 0;
    }
    if (num_trans > 256) num_trans = 256;
    if (num_trans > 0) std::memcpy(alpha, trans_alpha, num_trans);
  }
  png_uint_16 hist[256] = {};
  png_uint_16p hist_in = nullptr;
  const bool has_hist = png_get_hIST(png, info, &hist_in) != 0 && hist_in != nullptr;
  if (has_hist && num_palette > 0) std::memcpy(hist, hist_in, num_palette * sizeof(png_uint_16));
  png_color_16p background = nullptr;
  const bool has_bkgd = png_get_bKGD(png, info, &background) != 0;

  // 1. Usage.
  bool used[256] = {};
  for (png_uint_32 y = 0; y < height; ++y) {
    if (bit_depth == 8) {
      for (png_uint_32 x = 0; x < width; ++x) used[rows[y][x]] = true;
    } else {
      for (png_uint_32 x = 0; x < width; ++x) used[SampleAt(rows[y], x, bit_depth)] = true;
    }
  }
  // The background index counts as a use, or trimming could cut off the entry it names.
  if (has_bkgd) used[background->index] = true;

  // 2. Last used entries, and whether the used ones are all grey.
  int last_color = -1, last_trans = -1;
  for (int i = 0; i < 256; ++i) {
    if (!used[i]) continue;
    last_color = i;
    // A tRNS value of 255 says the same as no value, so it does not extend last_trans.
    if (i < num_trans && alpha[i] < 255) last_trans = i;
  }
  DNSA_ASSERT(last_color >= 0);
  DNSA_ASSERT(last_color >= last_trans);

  unsigned done = 0;
  // 3. Repairs. Entries past the PLTE decode as black in most readers.
  bool plte_changed = false, trns_changed = false;
  // The palette grows to cover the highest index in use. With 10 entries and a last used index of
  // 12, entries 10 to 12 become black and the count 13. From here on last_color is below
  // num_palette, which the repacking relies on.
  if (last_color >= num_palette) {
    png_warning(png, "Too few colors in PLTE");
    for (int i = num_palette; i <= last_color; ++i) palette[i] = png_color{0, 0, 0};
    num_palette = last_color + 1;
    plte_changed = true;
    done |= kDnsaReduceRepaired;
  }
  if (num_trans > num_palette) {
    png_warning(png, "Too many alpha values in tRNS");
    num_trans = num_palette;  // the rest belongs to no colour
    trns_changed = true;
    done |= kDnsaReduceRepaired;
  }

  bool gray = (reductions & kDnsaReducePaletteToGray) && bit_depth == 8 &&
              !dnsa_has_icc_profile(png, info);
  // Unused entries are passed over, so a stray colour that no pixel refers to does not prevent the
  // conversion.
  for (int i = 0; i <= last_color && gray; ++i) {
    if (used[i] && !IsGray(palette[i])) gray = false;
  }
  // 4. A grey palette with transparency maps to greyscale only through one
  // fully transparent grey level that no opaque pixel shares.
  int trans_gray = -1;
  // Used entries of grey 40 with alpha 0 beside opaque greys 10 and 90 pass, with trans_gray 40.
  // An opaque 40 among them would fail, because a greyscale tRNS would make those pixels vanish
  // too.
  if (gray && last_trans >= 0) {
    trans_gray = palette[last_trans].red;
    const png_byte trans_level = alpha[last_trans];
    if (trans_level != 0) gray = false;
    for (int i = 0; i <= last_color && gray; ++i) {
      if (!used[i]) continue;
      const bool translucent = i < num_trans && alpha[i] < 255;
      if (translucent) {
        if (palette[i].red != trans_gray || alpha[i] != trans_level) gray = false;
      } else if (palette[i].red == trans_gray) {
        gray = false;
      }
    }
  }

  // 5. A tRNS that makes no used entry translucent says nothing.
  if (num_trans > 0 && last_trans < 0) {
    num_trans = 0;
    trns_changed = true;
    done |= kDnsaReduceTrimPalette;
  }
  // 6. Unused entries at the end.
  if (reductions & kDnsaReduceTrimPalette) {
    if (num_palette > last_color + 1) {
      num_palette = last_color + 1;
      plte_changed = true;
      done |= kDnsaReduceTrimPalette;
    }
    // tRNS may be shorter than PLTE, so it can end right after the last translucent entry in use.
    if (num_trans > last_trans + 1) {
      num_trans = last_trans + 1;
      trns_changed = true;
      done |= kDnsaReduceTrimPalette;
    }
  }
  if (plte_changed) {
    // The histogram is set after the palette because libpng takes its length from the current
    // palette.
    png_set_PLTE(png, info, palette, num_palette);
    if (has_hist) png_set_hIST(png, info, hist);
  }
  if (trns_changed) {
    png_free_data(png, info, PNG_FREE_TRNS, -1);
    if (num_trans > 0) png_set_tRNS(png, info, alpha, num_trans, nullptr);
  }

  // 7. Fewer bits per index.
  done |= dnsa_reduce_palette_bits(png, info, reductions);
  // The repacking may have changed the depth. The fresh value keeps step 8 from treating packed
  // indices as whole bytes.
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, &compression,
               &filter);

  // 8. Grey palette to greyscale.
  if (bit_depth == 8 && gray) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_bytep row = rows[y];
      for (png_uint_32 x = 0; x < width; ++x) row[x] = palette[row[x]].red;
    }
    png_color_8p sig_bit = nullptr;
    png_color_8 sbit = {};
    const bool has_sbit = png_get_sBIT(png, info, &sig_bit) != 0;
    if (has_sbit) {
      sbit = *sig_bit;
      sbit.gray = std::max({sbit.red, sbit.green, sbit.blue});
    }
    png_color_16 bkgd = {};
    if (has_bkgd) {
      bkgd.gray = palette[background->index].red;
      bkgd.red = bkgd.green = bkgd.blue = bkgd.gray;
    }
    // PNG allows neither PLTE nor hIST in a greyscale image, and tRNS changes its form there from
    // a list of alpha values to a single grey level.
    png_free_data(png, info, PNG_FREE_TRNS | PNG_FREE_HIST | PNG_FREE_PLTE, -1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, interlace, compression,
                 filter);
    // After step 5, a count above 0 implies a used translucent entry, so step 4 has set trans_gray
    // to a real level.
    if (num_trans > 0) {
      png_color_16 trans = {};
      trans.gray = static_cast<png_uint_16>(trans_gray);
      png_set_tRNS(png, info, nullptr, 0, &trans);
    }
    if (has_bkgd) png_set_bKGD(png, info, &bkgd);
    if (has_sbit) png_set_sBIT(png, info, &sbit);
    done |= kDnsaReducePaletteToGray;
  }
  return done;
}

// The lossless encoder's palette: building and ordering it from the
// picture's colours, and mapping pixels to packed palette indices.
#include <algorithm>
#include <cstring>

#include "src/dsp/lossless_common.h"
#include "src/dsp/lossless_enc.h"
#include "src/enc/vp8li_enc.h"
#include "src/utils/utils.h"

namespace {

// Distance of a wrapped byte difference from zero, so that small steps down cost as little as
// small steps up: 250 stands for -6 and gives 6.
inline uint32_t PaletteComponentDistance(uint32_t v) { return (v <= 128) ? v : (256 - v); }

// Roughly the bits the delta-coded palette entry costs.
inline uint32_t PaletteColorDistance(uint32_t col1, uint32_t col2) {
  const uint32_t diff = VP8LSubPixels(col1, col2);
  const int kMoreWeightForRGBThanForAlpha = 9;
  uint32_t score = PaletteComponentDistance((diff >> 0) & 0xff);
  score += PaletteComponentDistance((diff >> 8) & 0xff);
  score += PaletteComponentDistance((diff >> 16) & 0xff);
  // Red, green and blue weigh nine times alpha: a difference of 1 in blue scores 9, the same as a
  // difference of 9 in alpha.
  score *= kMoreWeightForRGBThanForAlpha;
  score += PaletteComponentDistance((diff >> 24) & 0xff);
  return score;
}

// Each entry is the remaining colour closest to the previous one, which
// shrinks the delta-coded palette.
void GreedyMinimizeDeltas(uint32_t palette[], int num_colors) {
  uint32_t predict = 0x00000000;
  for (int i = 0; i < num_colors; ++i) {
    int best_ix = i;
    uint32_t best_score = ~0u;
    for (int k = i; k < num_colors; ++k) {
      const uint32_t cur_score = PaletteColorDistance(palette[k], predict);
      if (best_score > cur_score) {
        best_score = cur_score;
        best_ix = k;
      }
    }
    // Entries 0 to i are final after the swap; the rest remain a pool in no set order. A full
    // palette of 256 takes 32896 comparisons.
    std::swap(palette[best_ix], palette[i]);
    predict = palette[i];
  }
}

// True when red, green or blue of the sorted palette both rises and falls;
// a monotonous palette (grey levels, green only) is best left sorted.
bool PaletteHasNonMonotonousDeltas(const uint32_t palette[], int num_colors) {
  uint32_t predict = 0x000000;
  uint8_t sign_found = 0x00;
  for (int i = 0; i < num_colors; ++i) {
    const uint32_t diff = VP8LSubPixels(palette[i], predict);
    const uint8_t rd = (diff >> 16) & 0xff;
    const uint8_t gd = (diff >> 8) & 0xff;
    const uint8_t bd = (diff >> 0) & 0xff;
    // Each channel has a bit for a rise and, next to it, one for a fall; differences of 0x80 and
    // above count as falls. Bits 2 and 5 stay clear to keep the channels apart.
    if (rd != 0x00) sign_found |= (rd < 0x80) ? 1 : 2;
    if (gd != 0x00) sign_found |= (gd < 0x80) ? 8 : 16;
    if (bd != 0x00) sign_found |= (bd < 0x80) ? 64 : 128;
    predict = palette[i];
  }
  // Shifting by one lays each rise bit over the fall bit of its channel. Green going both ways
  // gives 24 & 48 = 16, while a red fall with a green rise gives 10 & 20 = 0.
  return (sign_found & (sign_found << 1)) != 0;
}

}  // namespace

int VP8LAnalyzeAndCreatePalette(const WebPPicture* pic, int low_effort,
                                uint32_t palette[MAX_PALETTE_SIZE], int* palette_size) {
  const int num_colors = WebPGetColorPalette(pic, palette);
  if (num_colors > MAX_PALETTE_SIZE) {
    *palette_size = 0;
    return 0;
  }
  *palette_size = num_colors;
  // Replaces the hash table's slot order by unsigned ARGB order, which the monotony test below
  // relies on.
  std::sort(palette, palette + num_colors);
  if (!low_effort && PaletteHasNonMonotonousDeltas(palette, num_colors)) {
    GreedyMinimizeDeltas(palette, num_colors);
  }
  return 1;
}

namespace {

// Binary search in a sorted palette that holds `color`.
inline int SearchColorNoIdx(const uint32_t sorted[], uint32_t color, int hi) {
  // The colour must be present, as a match is the only way out. hi is exclusive and sorted[hi] is
  // not read: among five entries, the last is found through mid 2, 3 and 4.
  int low = 0;
  if (sorted[low] == color) return low;
  while (true) {
    const int mid = (low + hi) >> 1;
    if (sorted[mid] == color) return mid;
    if (sorted[mid] < color) {
      low = mid;
    } else {
      hi = mid;
    }
  }
}

constexpr int kApplyPaletteGreedyMax = 4;
constexpr int kPaletteInvSizeBits = 11;
constexpr int kPaletteInvSize = 1 << kPaletteInvSizeBits;

inline uint32_t SearchColorGreedy(const uint32_t palette[], uint32_t color) {
  // Meant for palettes of one to three colours that hold `color`: a match then returns before an
  // entry past the end is read.
  if (color == palette[0]) return 0;
  if (color == palette[1]) return 1;
  if (color == palette[2]) return 2;
  return 3;
}
inline uint32_t ApplyPaletteHash0(uint32_t color) { return (color >> 8) & 0xff; }
inline uint32_t ApplyPaletteHash1(uint32_t color) {
  // The product is cut to 32 bits and its top 11 index the 2048 slots. Alpha plays no part here or
  // in the other two hashes, so colours that differ only in alpha collide in all three.
  return static_cast<uint32_t>((color & 0x00ffffffu) * 4222244071ull) >> (32 - kPaletteInvSizeBits);
}
inline uint32_t ApplyPaletteHash2(uint32_t color) {
  return static_cast<uint32_t>((color & 0x00ffffffu) * ((1ull << 31) - 1)) >> (32 - kPaletteInvSizeBits);
}

void PrepareMapToPalette(const uint32_t palette[], int num_colors, uint32_t sorted[],
                         uint32_t idx_map[]) {
  memcpy(sorted, palette, num_colors * sizeof(*sorted));
  std::sort(sorted, sorted + num_colors);
  for (int i = 0; i < num_colors; ++i) {
    // idx_map leads from a sorted position back to the palette index: {30, 10, 20} sorts to {10,
    // 20, 30} and gives {1, 2, 0}. The colours must be distinct for every entry to be set.
    idx_map[SearchColorNoIdx(sorted, palette[i], num_colors)] = static_cast<uint32_t>(i);
  }
}

// Maps rows of colours to bundled palette indices, repeating the previous
// index for runs of one colour. src may equal dst.
template <typename IndexOf>
void ApplyPaletteRows(const uint32_t* src, int src_stride, uint32_t* dst, int dst_stride,
                      const uint32_t* palette, int width, int height, int xbits,
                      uint8_t* tmp_row, IndexOf index_of) {
  // Pairs with index 0 below, so a picture that starts with palette[0] needs no lookup there. The
  // pair carries over from row to row.
  uint32_t prev_pix = palette[0];
  uint32_t prev_idx = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t pix = src[x];
      if (pix != prev_pix) {
        prev_idx = index_of(pix);
        prev_pix = pix;
      }
      tmp_row[x] = static_cast<uint8_t>(prev_idx);
    }
    // The row has been read in full into tmp_row before dst is written, which is what allows src
    // and dst to be the same.
    VP8LBundleColorMap(tmp_row, width, xbits, dst);
    src += src_stride;
    dst += dst_stride;
  }
}

}  // namespace

WebPEncodingError VP8LApplyPalette(const uint32_t* src, int src_stride, uint32_t* dst, int dst_stride,
                                   const uint32_t* palette, int palette_size, int width, int height,
                                   int xbits) {
  uint8_t* const tmp_row = static_cast<uint8_t*>(WebPSafeMalloc(static_cast<uint64_t>(width), 1));
  if (tmp_row == nullptr) return VP8_ENC_ERROR_OUT_OF_MEMORY;
  if (palette_size < kApplyPaletteGreedyMax) {
    ApplyPaletteRows(src, src_stride, dst, dst_stride, palette, width, height, xbits, tmp_row,
                     [&](uint32_t pix) { return SearchColorGreedy(palette, pix); });
  } else {
    uint16_t buffer[kPaletteInvSize];
    uint32_t (*const hash_functions[])(uint32_t) = {ApplyPaletteHash0, ApplyPaletteHash1,
                                                    ApplyPaletteHash2};
    // A hash under which every palette colour has its own slot gives a
    // direct colour-to-index table.
    int i;
    for (i = 0; i < 3; ++i) {
      bool use_lut = true;
      // Cleared for each hash, since a failed attempt leaves entries behind. 0xffff marks a free
      // slot and cannot be an index, as those stay below 256.
      memset(buffer, 0xff, sizeof(buffer));
      for (int j = 0; j < palette_size; ++j) {
        const uint32_t ind = hash_functions[i](palette[j]);
        if (buffer[ind] != 0xffffu) {
          use_lut = false;
          break;
        }
        buffer[ind] = static_cast<uint16_t>(j);
      }
      if (use_lut) break;
    }
    if (i < 3) {
      const auto hash = hash_functions[i];
      // The slot is not checked against the colour, so every pixel must be one of the palette's
      // colours.
      ApplyPaletteRows(src, src_stride, dst, dst_stride, palette, width, height, xbits, tmp_row,
                       [&](uint32_t pix) { return static_cast<uint32_t>(buffer[hash(pix)]); });
    } else {
      uint32_t idx_map[MAX_PALETTE_SIZE];
      uint32_t palette_sorted[MAX_PALETTE_SIZE];
      PrepareMapToPalette(palette, palette_size, palette_sorted, idx_map);
      ApplyPaletteRows(src, src_stride, dst, dst_stride, palette, width, height, xbits, tmp_row,
                       [&](uint32_t pix) {
                         return idx_map[SearchColorNoIdx(palette_sorted, pix, palette_size)];
                       });
    }
  }
  WebPSafeFree(tmp_row);
  return VP8_ENC_OK;
}


int WebPGetColorPalette(const WebPPicture* pic, uint32_t* palette) {
  constexpr int kColorHashSize = MAX_PALETTE_SIZE * 4;
  constexpr int kColorHashRightShift = 22;  // 32 - log2(kColorHashSize)
  int num_colors = 0;
  uint8_t in_use[kColorHashSize] = {0};
  uint32_t colors[kColorHashSize];
  const uint32_t* argb = pic->argb;
  const int width = pic->width;
  const int height = pic->height;
  uint32_t last_pix = ~argb[0];  // differs from the first pixel
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (argb[x] == last_pix) continue;
      last_pix = argb[x];
      int key = VP8LHashPix(last_pix, kColorHashRightShift);
      // Linear probing in 1024 slots with at most 256 taken, so the colour itself or a free slot
      // is found.
      while (true) {
        if (!in_use[key]) {
          colors[key] = last_pix;
          in_use[key] = 1;
          ++num_colors;
          // Leaves palette unwritten, so callers must check the count before using it.
          if (num_colors > MAX_PALETTE_SIZE) return MAX_PALETTE_SIZE + 1;
          break;
        } else if (colors[key] == last_pix) {
          break;
        } else {
          ++key;
          key &= (kColorHashSize - 1);
        }
      }
    }
    argb += pic->argb_stride;
  }
  if (palette != nullptr) {
    num_colors = 0;
    for (int i = 0; i < kColorHashSize; ++i) {
      if (in_use[i]) palette[num_colors++] = colors[i];
    }
  }
  return num_colors;
}

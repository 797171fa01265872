// The lossless encoder driver: analysis, candidate configurations (on two
// threads when allowed), transforms, prefix-code storage, the main image and
// the RIFF/VP8L file.
#include "src/enc/vp8l_enc.h"

#include <algorithm>
#include <cstring>

#include "src/dsp/lossless_common.h"
#include "src/dsp/lossless_enc.h"
#include "src/enc/histogram_enc.h"
#include "src/enc/vp8li_enc.h"
#include "src/utils/huffman_encode_utils.h"
#include "src/utils/riff_writer.h"
#include "src/utils/thread_utils.h"
#include "src/utils/utils.h"

namespace {

constexpr int kMaxHuffImageSize = 2600;    // tiles of the entropy image
constexpr int kMaxRefsBlockPerImage = 16;  // reference blocks per image
constexpr int kCrunchConfigsMax = 5;
constexpr int kCrunchSubconfigsMax = 2;
constexpr size_t kAlignCstWords = 8;        // 32 bytes
constexpr int kVP8LSignatureSize = 1;

typedef enum {
  kDirect = 0,
  kSpatial = 1,
  kSubGreen = 2,
  kSpatialSubGreen = 3,
  kPalette = 4,
  kNumEntropyIx = 5
} EntropyIx;

struct CrunchConfig {
  int entropy_idx_;
  int lz77s_types_to_try_[kCrunchSubconfigsMax];
  int lz77s_types_to_try_size_;
};

struct StreamEncodeContext {
  const WebPConfig* config_;
  const WebPPicture* picture_;
  VP8LBitWriter* bw_;
  VP8LEncoder* enc_;
  int use_cache_;
  CrunchConfig crunch_configs_[kCrunchConfigsMax];
  int num_crunch_configs_;
  int red_and_blue_always_zero_;
  WebPEncodingError err_;
  WebPAuxStats* stats_;
};

//------------------------------------------------------------------------------
// Palette.

inline uint32_t PaletteComponentDistance(uint32_t v) { return (v <= 128) ? v : (256 - v); }

// Roughly the bits the delta-coded palette entry costs.
inline uint32_t PaletteColorDistance(uint32_t col1, uint32_t col2) {
  const uint32_t diff = VP8LSubPixels(col1, col2);
  const int kMoreWeightForRGBThanForAlpha = 9;
  uint32_t score = PaletteComponentDistance((diff >> 0) & 0xff);
  score += PaletteComponentDistance((diff >> 8) & 0xff);
  score += PaletteComponentDistance((diff >> 16) & 0xff);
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
    if (rd != 0x00) sign_found |= (rd < 0x80) ? 1 : 2;
    if (gd != 0x00) sign_found |= (gd < 0x80) ? 8 : 16;
    if (bd != 0x00) sign_found |= (bd < 0x80) ? 64 : 128;
    predict = palette[i];
  }
  return (sign_found & (sign_found << 1)) != 0;
}

int AnalyzeAndCreatePalette(const WebPPicture* pic, int low_effort, uint32_t palette[MAX_PALETTE_SIZE],
                            int* palette_size) {
  const int num_colors = WebPGetColorPalette(pic, palette);
  if (num_colors > MAX_PALETTE_SIZE) {
    *palette_size = 0;
    return 0;
  }
  *palette_size = num_colors;
  std::sort(palette, palette + num_colors);
  if (!low_effort && PaletteHasNonMonotonousDeltas(palette, num_colors)) {
    GreedyMinimizeDeltas(palette, num_colors);
  }
  return 1;
}

// Binary search in a sorted palette that holds `color`.
inline int SearchColorNoIdx(const uint32_t sorted[], uint32_t color, int hi) {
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
  if (color == palette[0]) return 0;
  if (color == palette[1]) return 1;
  if (color == palette[2]) return 2;
  return 3;
}
inline uint32_t ApplyPaletteHash0(uint32_t color) { return (color >> 8) & 0xff; }
inline uint32_t ApplyPaletteHash1(uint32_t color) {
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
    idx_map[SearchColorNoIdx(sorted, palette[i], num_colors)] = static_cast<uint32_t>(i);
  }
}

// Maps rows of colours to bundled palette indices, repeating the previous
// index for runs of one colour. src may equal dst.
template <typename IndexOf>
void ApplyPaletteRows(const uint32_t* src, int src_stride, uint32_t* dst, int dst_stride,
                      const uint32_t* palette, int width, int height, int xbits,
                      uint8_t* tmp_row, IndexOf index_of) {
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
    VP8LBundleColorMap(tmp_row, width, xbits, dst);
    src += src_stride;
    dst += dst_stride;
  }
}

WebPEncodingError ApplyPalette(const uint32_t* src, int src_stride, uint32_t* dst, int dst_stride,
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

//------------------------------------------------------------------------------
// Analysis.

typedef enum {
  kHistoAlpha = 0,
  kHistoAlphaPred,
  kHistoGreen,
  kHistoGreenPred,
  kHistoRed,
  kHistoRedPred,
  kHistoBlue,
  kHistoBluePred,
  kHistoRedSubGreen,
  kHistoRedPredSubGreen,
  kHistoBlueSubGreen,
  kHistoBluePredSubGreen,
  kHistoPalette,
  kHistoTotal
} HistoIx;

inline void AddSingleSubGreen(uint32_t p, uint32_t* r, uint32_t* b) {
  const uint32_t green = p >> 8;  // upper bits are masked below
  ++r[((p >> 16) - green) & 0xff];
  ++b[((p >> 0) - green) & 0xff];
}

inline void AddSingle(uint32_t p, uint32_t* a, uint32_t* r, uint32_t* g, uint32_t* b) {
  ++a[(p >> 24) & 0xff];
  ++r[(p >> 16) & 0xff];
  ++g[(p >> 8) & 0xff];
  ++b[(p >> 0) & 0xff];
}

inline uint32_t HashPix(uint32_t pix) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(pix) + (pix >> 19)) * 0x39c5fba7ull) & 0xffffffffu) >> 24;
}

// Guesses the best transform set from first-order entropies.
int AnalyzeEntropy(const uint32_t* argb, int width, int height, int argb_stride, int use_palette,
                   int palette_size, int transform_bits, EntropyIx* min_entropy_ix,
                   int* red_and_blue_always_zero) {
  if (use_palette && palette_size <= 16) {
    // Small palettes pack several pixels per word: nothing beats them.
    *min_entropy_ix = kPalette;
    *red_and_blue_always_zero = 1;
    return 1;
  }
  uint32_t* const histo = static_cast<uint32_t*>(WebPSafeCalloc(kHistoTotal, sizeof(uint32_t) * 256));
  if (histo == nullptr) return 0;
  const uint32_t* prev_row = nullptr;
  const uint32_t* curr_row = argb;
  uint32_t pix_prev = argb[0];  // the first pixel is skipped
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t pix = curr_row[x];
      const uint32_t pix_diff = VP8LSubPixels(pix, pix_prev);
      pix_prev = pix;
      if ((pix_diff == 0) || (prev_row != nullptr && pix == prev_row[x])) continue;
      AddSingle(pix, &histo[kHistoAlpha * 256], &histo[kHistoRed * 256], &histo[kHistoGreen * 256],
                &histo[kHistoBlue * 256]);
      AddSingle(pix_diff, &histo[kHistoAlphaPred * 256], &histo[kHistoRedPred * 256],
                &histo[kHistoGreenPred * 256], &histo[kHistoBluePred * 256]);
      AddSingleSubGreen(pix, &histo[kHistoRedSubGreen * 256], &histo[kHistoBlueSubGreen * 256]);
      AddSingleSubGreen(pix_diff, &histo[kHistoRedPredSubGreen * 256],
                        &histo[kHistoBluePredSubGreen * 256]);
      // The entropy of a hash of the colours stands for the palette's.
      ++histo[kHistoPalette * 256 + HashPix(pix)];
    }
    prev_row = curr_row;
    curr_row += argb_stride;
  }
  double entropy_comp[kHistoTotal];
  double entropy[kNumEntropyIx];
  const int last_mode_to_analyze = use_palette ? kPalette : kSpatialSubGreen;
  // The zeros skipped above are likely to exist once at least.
  ++histo[kHistoRedPredSubGreen * 256];
  ++histo[kHistoBluePredSubGreen * 256];
  ++histo[kHistoRedPred * 256];
  ++histo[kHistoGreenPred * 256];
  ++histo[kHistoBluePred * 256];
  ++histo[kHistoAlphaPred * 256];
  for (int j = 0; j < kHistoTotal; ++j) entropy_comp[j] = VP8LBitsEntropy(&histo[j * 256], 256);
  entropy[kDirect] = entropy_comp[kHistoAlpha] + entropy_comp[kHistoRed] +
                     entropy_comp[kHistoGreen] + entropy_comp[kHistoBlue];
  entropy[kSpatial] = entropy_comp[kHistoAlphaPred] + entropy_comp[kHistoRedPred] +
                      entropy_comp[kHistoGreenPred] + entropy_comp[kHistoBluePred];
  entropy[kSubGreen] = entropy_comp[kHistoAlpha] + entropy_comp[kHistoRedSubGreen] +
                       entropy_comp[kHistoGreen] + entropy_comp[kHistoBlueSubGreen];
  entropy[kSpatialSubGreen] = entropy_comp[kHistoAlphaPred] + entropy_comp[kHistoRedPredSubGreen] +
                              entropy_comp[kHistoGreenPred] + entropy_comp[kHistoBluePredSubGreen];
  entropy[kPalette] = entropy_comp[kHistoPalette];
  // Transform data costs bits too: 14 predictor modes, 24 for the
  // cross-colour elements, about 8 bits per palette entry.
  const double tiles = static_cast<double>(VP8LSubSampleSize(width, transform_bits)) *
                       VP8LSubSampleSize(height, transform_bits);
  entropy[kSpatial] += tiles * VP8LFastLog2(14);
  entropy[kSpatialSubGreen] += tiles * VP8LFastLog2(24);
  entropy[kPalette] += palette_size * 8;

  *min_entropy_ix = kDirect;
  for (int k = kDirect + 1; k <= last_mode_to_analyze; ++k) {
    if (entropy[*min_entropy_ix] > entropy[k]) *min_entropy_ix = static_cast<EntropyIx>(k);
  }
  // With red and blue always zero, the cross-colour search is pointless.
  *red_and_blue_always_zero = 1;
  static const uint8_t kHistoPairs[5][2] = {{kHistoRed, kHistoBlue},
                                            {kHistoRedPred, kHistoBluePred},
                                            {kHistoRedSubGreen, kHistoBlueSubGreen},
                                            {kHistoRedPredSubGreen, kHistoBluePredSubGreen},
                                            {kHistoRed, kHistoBlue}};
  const uint32_t* const red_histo = &histo[256 * kHistoPairs[*min_entropy_ix][0]];
  const uint32_t* const blue_histo = &histo[256 * kHistoPairs[*min_entropy_ix][1]];
  for (int i = 1; i < 256; ++i) {
    if ((red_histo[i] | blue_histo[i]) != 0) {
      *red_and_blue_always_zero = 0;
      break;
    }
  }
  WebPSafeFree(histo);
  return 1;
}

int GetHistoBits(int method, int use_palette, int width, int height) {
  int histo_bits = (use_palette ? 9 : 7) - method;
  while (true) {
    const uint64_t huff_image_size = static_cast<uint64_t>(VP8LSubSampleSize(width, histo_bits)) *
                                     VP8LSubSampleSize(height, histo_bits);
    if (huff_image_size <= kMaxHuffImageSize) break;
    ++histo_bits;
  }
  return (histo_bits < MIN_HUFFMAN_BITS)   ? MIN_HUFFMAN_BITS
         : (histo_bits > MAX_HUFFMAN_BITS) ? MAX_HUFFMAN_BITS
                                           : histo_bits;
}

int GetTransformBits(int method, int histo_bits) {
  const int max_transform_bits = (method < 4) ? 6 : (method > 4) ? 4 : 5;
  return (histo_bits > max_transform_bits) ? max_transform_bits : histo_bits;
}

int EncoderAnalyze(VP8LEncoder* enc, CrunchConfig crunch_configs[kCrunchConfigsMax],
                   int* crunch_configs_size, int* red_and_blue_always_zero) {
  const WebPPicture* const pic = enc->pic_;
  const int width = pic->width;
  const int height = pic->height;
  const WebPConfig* const config = enc->config_;
  const int method = config->method;
  const int low_effort = (config->method == 0);
  int n_lz77s;
  const int use_palette = AnalyzeAndCreatePalette(pic, low_effort, enc->palette_, &enc->palette_size_);
  enc->histo_bits_ = GetHistoBits(method, use_palette, width, height);
  enc->transform_bits_ = GetTransformBits(method, enc->histo_bits_);
  if (low_effort) {
    crunch_configs[0].entropy_idx_ = use_palette ? kPalette : kSpatialSubGreen;
    n_lz77s = 1;
    *crunch_configs_size = 1;
  } else {
    EntropyIx min_entropy_ix;
    // Images with few colours also try the box LZ77.
    n_lz77s = (enc->palette_size_ > 0 && enc->palette_size_ <= 16) ? 2 : 1;
    if (!AnalyzeEntropy(pic->argb, width, height, pic->argb_stride, use_palette, enc->palette_size_,
                        enc->transform_bits_, &min_entropy_ix, red_and_blue_always_zero)) {
      return 0;
    }
    if (method == 6 && config->quality == 100) {
      // Every transform set.
      *crunch_configs_size = 0;
      for (int i = 0; i < kNumEntropyIx; ++i) {
        if (i != kPalette || use_palette) crunch_configs[(*crunch_configs_size)++].entropy_idx_ = i;
      }
    } else {
      *crunch_configs_size = 1;
      crunch_configs[0].entropy_idx_ = min_entropy_ix;
    }
  }
  for (int i = 0; i < *crunch_configs_size; ++i) {
    for (int j = 0; j < n_lz77s; ++j) {
      crunch_configs[i].lz77s_types_to_try_[j] = (j == 0) ? (kLZ77Standard | kLZ77RLE) : kLZ77Box;
    }
    crunch_configs[i].lz77s_types_to_try_size_ = n_lz77s;
  }
  return 1;
}

int EncoderInit(VP8LEncoder* enc) {
  const WebPPicture* const picture = enc->pic_;
  const int pix_cnt = picture->width * picture->height;
  // At most kMaxRefsBlockPerImage blocks per list.
  const int refs_block_size = (pix_cnt - 1) / kMaxRefsBlockPerImage + 1;
  if (!VP8LHashChainInit(&enc->hash_chain_, pix_cnt)) return 0;
  for (int i = 0; i < 3; ++i) VP8LBackwardRefsInit(&enc->refs_[i], refs_block_size);
  return 1;
}

//------------------------------------------------------------------------------
// Prefix codes.

// Builds the five codes of every histogram. Returns 0 on allocation failure
// (the code records are then cleared).
int GetHuffBitLengthsAndCodes(const VP8LHistogramSet* histogram_image,
                              HuffmanTreeCode* huffman_codes) {
  int ok = 0;
  uint64_t total_length_size = 0;
  uint8_t* mem_buf = nullptr;
  const int histogram_image_size = histogram_image->size;
  int max_num_symbols = 0;
  uint8_t* buf_rle = nullptr;
  HuffmanTree* huff_tree = nullptr;

  for (int i = 0; i < histogram_image_size; ++i) {
    const VP8LHistogram* const histo = histogram_image->histograms[i];
    HuffmanTreeCode* const codes = &huffman_codes[5 * i];
    for (int k = 0; k < 5; ++k) {
      const int num_symbols = (k == 0)   ? VP8LHistogramNumCodes(histo->palette_code_bits_)
                              : (k == 4) ? NUM_DISTANCE_CODES
                                         : 256;
      codes[k].num_symbols = num_symbols;
      total_length_size += num_symbols;
    }
  }
  {
    mem_buf = static_cast<uint8_t*>(
        WebPSafeCalloc(total_length_size, sizeof(uint8_t) + sizeof(uint16_t)));
    if (mem_buf == nullptr) goto End;
    uint16_t* codes = reinterpret_cast<uint16_t*>(mem_buf);
    uint8_t* lengths = reinterpret_cast<uint8_t*>(&codes[total_length_size]);
    for (int i = 0; i < 5 * histogram_image_size; ++i) {
      const int bit_length = huffman_codes[i].num_symbols;
      huffman_codes[i].codes = codes;
      huffman_codes[i].code_lengths = lengths;
      codes += bit_length;
      lengths += bit_length;
      if (max_num_symbols < bit_length) max_num_symbols = bit_length;
    }
  }
  buf_rle = static_cast<uint8_t*>(WebPSafeMalloc(1ULL, static_cast<size_t>(max_num_symbols)));
  huff_tree = static_cast<HuffmanTree*>(WebPSafeMalloc(3ULL * max_num_symbols, sizeof(*huff_tree)));
  if (buf_rle == nullptr || huff_tree == nullptr) goto End;
  for (int i = 0; i < histogram_image_size; ++i) {
    HuffmanTreeCode* const codes = &huffman_codes[5 * i];
    VP8LHistogram* const histo = histogram_image->histograms[i];
    VP8LCreateHuffmanTree(histo->literal_, 15, buf_rle, huff_tree, codes + 0);
    VP8LCreateHuffmanTree(histo->red_, 15, buf_rle, huff_tree, codes + 1);
    VP8LCreateHuffmanTree(histo->blue_, 15, buf_rle, huff_tree, codes + 2);
    VP8LCreateHuffmanTree(histo->alpha_, 15, buf_rle, huff_tree, codes + 3);
    VP8LCreateHuffmanTree(histo->distance_, 15, buf_rle, huff_tree, codes + 4);
  }
  ok = 1;
End:
  WebPSafeFree(huff_tree);
  WebPSafeFree(buf_rle);
  if (!ok) {
    WebPSafeFree(mem_buf);
    memset(huffman_codes, 0, 5 * histogram_image_size * sizeof(*huffman_codes));
  }
  return ok;
}

void StoreHuffmanTreeOfHuffmanTreeToBitMask(VP8LBitWriter* bw, const uint8_t* code_length_bitdepth) {
  int codes_to_store = CODE_LENGTH_CODES;
  for (; codes_to_store > 4; --codes_to_store) {
    if (code_length_bitdepth[kCodeLengthCodeOrder[codes_to_store - 1]] != 0) break;
  }
  VP8LPutBits(bw, static_cast<uint32_t>(codes_to_store - 4), 4);
  for (int i = 0; i < codes_to_store; ++i) {
    VP8LPutBits(bw, code_length_bitdepth[kCodeLengthCodeOrder[i]], 3);
  }
}

// With at most one used symbol, symbols take no bits at all.
void ClearHuffmanTreeIfOnlyOneSymbol(HuffmanTreeCode* huffman_code) {
  int count = 0;
  for (int k = 0; k < huffman_code->num_symbols; ++k) {
    if (huffman_code->code_lengths[k] != 0) {
      ++count;
      if (count > 1) return;
    }
  }
  for (int k = 0; k < huffman_code->num_symbols; ++k) {
    huffman_code->code_lengths[k] = 0;
    huffman_code->codes[k] = 0;
  }
}

void StoreHuffmanTreeToBitMask(VP8LBitWriter* bw, const HuffmanTreeToken* tokens, int num_tokens,
                               const HuffmanTreeCode* huffman_code) {
  for (int i = 0; i < num_tokens; ++i) {
    const int ix = tokens[i].code;
    const int extra_bits = tokens[i].extra_bits;
    VP8LPutBits(bw, huffman_code->codes[ix], huffman_code->code_lengths[ix]);
    switch (ix) {
      case 16:
        VP8LPutBits(bw, static_cast<uint32_t>(extra_bits), 2);
        break;
      case 17:
        VP8LPutBits(bw, static_cast<uint32_t>(extra_bits), 3);
        break;
      case 18:
        VP8LPutBits(bw, static_cast<uint32_t>(extra_bits), 7);
        break;
    }
  }
}

void StoreFullHuffmanCode(VP8LBitWriter* bw, HuffmanTree* huff_tree, HuffmanTreeToken* tokens,
                          const HuffmanTreeCode* tree) {
  uint8_t code_length_bitdepth[CODE_LENGTH_CODES] = {0};
  uint16_t code_length_bitdepth_symbols[CODE_LENGTH_CODES] = {0};
  const int max_tokens = tree->num_symbols;
  HuffmanTreeCode huffman_code;
  huffman_code.num_symbols = CODE_LENGTH_CODES;
  huffman_code.code_lengths = code_length_bitdepth;
  huffman_code.codes = code_length_bitdepth_symbols;

  VP8LPutBits(bw, 0, 1);
  const int num_tokens = VP8LCreateCompressedHuffmanTree(tree, tokens, max_tokens);
  {
    uint32_t histogram[CODE_LENGTH_CODES] = {0};
    uint8_t buf_rle[CODE_LENGTH_CODES] = {0};
    for (int i = 0; i < num_tokens; ++i) ++histogram[tokens[i].code];
    VP8LCreateHuffmanTree(histogram, 7, buf_rle, huff_tree, &huffman_code);
  }
  StoreHuffmanTreeOfHuffmanTreeToBitMask(bw, code_length_bitdepth);
  ClearHuffmanTreeIfOnlyOneSymbol(&huffman_code);

  // Trailing zero tokens may be left out when that saves enough bits.
  int trailing_zero_bits = 0;
  int trimmed_length = num_tokens;
  int i = num_tokens;
  while (i-- > 0) {
    const int ix = tokens[i].code;
    if (ix == 0 || ix == 17 || ix == 18) {
      --trimmed_length;
      trailing_zero_bits += code_length_bitdepth[ix];
      if (ix == 17) {
        trailing_zero_bits += 3;
      } else if (ix == 18) {
        trailing_zero_bits += 7;
      }
    } else {
      break;
    }
  }
  const int write_trimmed_length = (trimmed_length > 1 && trailing_zero_bits > 12);
  const int length = write_trimmed_length ? trimmed_length : num_tokens;
  VP8LPutBits(bw, static_cast<uint32_t>(write_trimmed_length), 1);
  if (write_trimmed_length) {
    if (trimmed_length == 2) {
      VP8LPutBits(bw, 0, 3 + 2);  // nbitpairs 1, trimmed_length 2
    } else {
      const int nbits = BitsLog2Floor(static_cast<uint32_t>(trimmed_length - 2));
      const int nbitpairs = nbits / 2 + 1;
      assert(trimmed_length > 2);
      assert(nbitpairs - 1 < 8);
      VP8LPutBits(bw, static_cast<uint32_t>(nbitpairs - 1), 3);
      VP8LPutBits(bw, static_cast<uint32_t>(trimmed_length - 2), nbitpairs * 2);
    }
  }
  StoreHuffmanTreeToBitMask(bw, tokens, length, &huffman_code);
}

void StoreHuffmanCode(VP8LBitWriter* bw, HuffmanTree* huff_tree, HuffmanTreeToken* tokens,
                      const HuffmanTreeCode* huffman_code) {
  int count = 0;
  int symbols[2] = {0, 0};
  const int kMaxBits = 8;
  const int kMaxSymbol = 1 << kMaxBits;
  for (int i = 0; i < huffman_code->num_symbols && count < 3; ++i) {
    if (huffman_code->code_lengths[i] != 0) {
      if (count < 2) symbols[count] = i;
      ++count;
    }
  }
  if (count == 0) {
    // Simple code, one symbol, 1-bit symbol 0.
    VP8LPutBits(bw, 0x01, 4);
  } else if (count <= 2 && symbols[0] < kMaxSymbol && symbols[1] < kMaxSymbol) {
    VP8LPutBits(bw, 1, 1);  // simple code of 1 or 2 symbols
    VP8LPutBits(bw, static_cast<uint32_t>(count - 1), 1);
    if (symbols[0] <= 1) {
      VP8LPutBits(bw, 0, 1);
      VP8LPutBits(bw, static_cast<uint32_t>(symbols[0]), 1);
    } else {
      VP8LPutBits(bw, 1, 1);
      VP8LPutBits(bw, static_cast<uint32_t>(symbols[0]), 8);
    }
    if (count == 2) VP8LPutBits(bw, static_cast<uint32_t>(symbols[1]), 8);
  } else {
    StoreFullHuffmanCode(bw, huff_tree, tokens, huffman_code);
  }
}

inline void WriteHuffmanCode(VP8LBitWriter* bw, const HuffmanTreeCode* code, int code_index) {
  VP8LPutBits(bw, code->codes[code_index], code->code_lengths[code_index]);
}

inline void WriteHuffmanCodeWithExtraBits(VP8LBitWriter* bw, const HuffmanTreeCode* code,
                                          int code_index, int bits, int n_bits) {
  const int depth = code->code_lengths[code_index];
  const int symbol = code->codes[code_index];
  VP8LPutBits(bw, (static_cast<uint32_t>(bits) << depth) | static_cast<uint32_t>(symbol), depth + n_bits);
}

WebPEncodingError StoreImageToBitMask(VP8LBitWriter* bw, int width, int histo_bits,
                                      const VP8LBackwardRefs* refs,
                                      const uint16_t* histogram_symbols,
                                      const HuffmanTreeCode* huffman_codes) {
  const int histo_xsize = histo_bits ? static_cast<int>(VP8LSubSampleSize(width, histo_bits)) : 1;
  const int tile_mask = (histo_bits == 0) ? 0 : -(1 << histo_bits);
  int x = 0;
  int y = 0;
  int tile_x = x & tile_mask;
  int tile_y = y & tile_mask;
  int histogram_ix = histogram_symbols[0];
  const HuffmanTreeCode* codes = huffman_codes + 5 * histogram_ix;
  VP8LRefsCursor c = VP8LRefsCursorInit(refs);
  while (VP8LRefsCursorOk(&c)) {
    const PixOrCopy* const v = c.cur_pos;
    if ((tile_x != (x & tile_mask)) || (tile_y != (y & tile_mask))) {
      tile_x = x & tile_mask;
      tile_y = y & tile_mask;
      histogram_ix = histogram_symbols[(y >> histo_bits) * histo_xsize + (x >> histo_bits)];
      codes = huffman_codes + 5 * histogram_ix;
    }
    if (PixOrCopyIsLiteral(v)) {
      static const uint8_t kOrder[] = {1, 2, 0, 3};  // green, red, blue, alpha
      for (int k = 0; k < 4; ++k) {
        const int code = static_cast<int>(PixOrCopyLiteral(v, kOrder[k]));
        WriteHuffmanCode(bw, codes + k, code);
      }
    } else if (PixOrCopyIsCacheIdx(v)) {
      const int code = static_cast<int>(PixOrCopyCacheIdx(v));
      WriteHuffmanCode(bw, codes, NUM_LITERAL_CODES + NUM_LENGTH_CODES + code);
    } else {
      int bits, n_bits, code;
      const int distance = static_cast<int>(PixOrCopyDistance(v));
      VP8LPrefixEncode(v->len, &code, &n_bits, &bits);
      WriteHuffmanCodeWithExtraBits(bw, codes, NUM_LITERAL_CODES + code, bits, n_bits);
      // Distances have up to 18 extra bits: written apart from the
      // codeword, which keeps every write within 32 bits.
      VP8LPrefixEncode(distance, &code, &n_bits, &bits);
      WriteHuffmanCode(bw, codes + 4, code);
      VP8LPutBits(bw, static_cast<uint32_t>(bits), n_bits);
    }
    x += PixOrCopyLength(v);
    while (x >= width) {
      x -= width;
      ++y;
    }
    VP8LRefsCursorNext(&c);
  }
  return bw->error_ ? VP8_ENC_ERROR_OUT_OF_MEMORY : VP8_ENC_OK;
}

// Sub-images (palette, transform data, entropy image): one group of codes,
// no colour cache.
WebPEncodingError EncodeImageNoHuffman(VP8LBitWriter* bw, const uint32_t* argb,
                                       VP8LHashChain* hash_chain, VP8LBackwardRefs* refs_tmp1,
                                       VP8LBackwardRefs* refs_tmp2, int width, int height,
                                       int quality, int low_effort) {
  int max_tokens = 0;
  WebPEncodingError err = VP8_ENC_OK;
  VP8LBackwardRefs* refs;
  HuffmanTreeToken* tokens = nullptr;
  HuffmanTreeCode huffman_codes[5] = {{0, nullptr, nullptr}, {0, nullptr, nullptr},
                                      {0, nullptr, nullptr}, {0, nullptr, nullptr},
                                      {0, nullptr, nullptr}};
  const uint16_t histogram_symbols[1] = {0};
  int cache_bits = 0;
  VP8LHistogramSet* histogram_image = nullptr;
  HuffmanTree* const huff_tree =
      static_cast<HuffmanTree*>(WebPSafeMalloc(3ULL * CODE_LENGTH_CODES, sizeof(*huff_tree)));
  if (huff_tree == nullptr) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  if (!VP8LHashChainFill(hash_chain, quality, argb, width, height, low_effort)) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  refs = VP8LGetBackwardReferences(width, height, argb, quality, 0, kLZ77Standard | kLZ77RLE,
                                   &cache_bits, hash_chain, refs_tmp1, refs_tmp2);
  if (refs == nullptr) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  histogram_image = VP8LAllocateHistogramSet(1, cache_bits);
  if (histogram_image == nullptr) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  VP8LHistogramSetClear(histogram_image);
  VP8LHistogramStoreRefs(refs, histogram_image->histograms[0]);
  if (!GetHuffBitLengthsAndCodes(histogram_image, huffman_codes)) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  VP8LPutBits(bw, 0, 1);  // no colour cache
  for (int i = 0; i < 5; ++i) max_tokens = std::max(max_tokens, huffman_codes[i].num_symbols);
  tokens = static_cast<HuffmanTreeToken*>(WebPSafeMalloc(static_cast<uint64_t>(max_tokens), sizeof(*tokens)));
  if (tokens == nullptr) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  for (int i = 0; i < 5; ++i) {
    HuffmanTreeCode* const codes = &huffman_codes[i];
    StoreHuffmanCode(bw, huff_tree, tokens, codes);
    ClearHuffmanTreeIfOnlyOneSymbol(codes);
  }
  err = StoreImageToBitMask(bw, width, 0, refs, histogram_symbols, huffman_codes);

Error:
  WebPSafeFree(tokens);
  WebPSafeFree(huff_tree);
  VP8LFreeHistogramSet(histogram_image);
  WebPSafeFree(huffman_codes[0].codes);
  return err;
}

// The main image: references for each LZ77 set, clustering into groups,
// cache and entropy image, codes and pixel data; the smallest attempt is
// kept in bw.
WebPEncodingError EncodeImageInternal(VP8LBitWriter* bw, const uint32_t* argb,
                                      VP8LHashChain* hash_chain, VP8LBackwardRefs refs_array[3],
                                      int width, int height, int quality, int low_effort,
                                      int use_cache, const CrunchConfig* config, int* cache_bits,
                                      int histogram_bits, size_t init_byte_position,
                                      int* hdr_size, int* data_size) {
  WebPEncodingError err = VP8_ENC_OK;
  const uint32_t histogram_image_xysize =
      VP8LSubSampleSize(width, histogram_bits) * VP8LSubSampleSize(height, histogram_bits);
  VP8LHistogramSet* histogram_image = nullptr;
  VP8LHistogram* tmp_histo = nullptr;
  int histogram_image_size = 0;
  HuffmanTree* const huff_tree =
      static_cast<HuffmanTree*>(WebPSafeMalloc(3ULL * CODE_LENGTH_CODES, sizeof(*huff_tree)));
  HuffmanTreeToken* tokens = nullptr;
  HuffmanTreeCode* huffman_codes = nullptr;
  uint16_t* const histogram_symbols =
      static_cast<uint16_t*>(WebPSafeMalloc(histogram_image_xysize, sizeof(*histogram_symbols)));
  const VP8LBitWriter bw_init = *bw;
  VP8LBitWriter bw_best;
  const int cache_bits_cap = use_cache ? ((*cache_bits == 0) ? MAX_COLOR_CACHE_BITS : *cache_bits) : 0;
  int best_cache_bits = 0;
  memset(&bw_best, 0, sizeof(bw_best));

  if (histogram_symbols == nullptr || huff_tree == nullptr ||
      !VP8LHashChainFill(hash_chain, quality, argb, width, height, low_effort) ||
      !VP8LBitWriterInit(&bw_best, 0) ||
      (config->lz77s_types_to_try_size_ > 1 && !VP8LBitWriterClone(bw, &bw_best))) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  for (int lz77s_idx = 0; lz77s_idx < config->lz77s_types_to_try_size_; ++lz77s_idx) {
    int cur_cache_bits = cache_bits_cap;
    VP8LBackwardRefs* const refs_best = VP8LGetBackwardReferences(
        width, height, argb, quality, low_effort, config->lz77s_types_to_try_[lz77s_idx],
        &cur_cache_bits, hash_chain, &refs_array[0], &refs_array[1]);
    if (refs_best == nullptr) {
      err = VP8_ENC_ERROR_OUT_OF_MEMORY;
      goto Error;
    }
    // The other of the first two lists is free for the entropy image, which
    // needs only a few blocks of it.
    VP8LBackwardRefs* const refs_tmp = &refs_array[refs_best == &refs_array[0] ? 1 : 0];
    VP8LBackwardRefsClear(refs_tmp);

    histogram_image = VP8LAllocateHistogramSet(static_cast<int>(histogram_image_xysize), cur_cache_bits);
    tmp_histo = VP8LAllocateHistogram(cur_cache_bits);
    if (histogram_image == nullptr || tmp_histo == nullptr) {
      err = VP8_ENC_ERROR_OUT_OF_MEMORY;
      goto Error;
    }
    if (!VP8LGetHistoImageSymbols(width, height, refs_best, quality, low_effort, histogram_bits,
                                  cur_cache_bits, histogram_image, tmp_histo, histogram_symbols)) {
      err = VP8_ENC_ERROR_OUT_OF_MEMORY;
      goto Error;
    }
    histogram_image_size = histogram_image->size;
    huffman_codes = static_cast<HuffmanTreeCode*>(
        WebPSafeCalloc(5ULL * histogram_image_size, sizeof(*huffman_codes)));
    if (huffman_codes == nullptr || !GetHuffBitLengthsAndCodes(histogram_image, huffman_codes)) {
      err = VP8_ENC_ERROR_OUT_OF_MEMORY;
      goto Error;
    }
    VP8LFreeHistogramSet(histogram_image);
    histogram_image = nullptr;
    VP8LFreeHistogram(tmp_histo);
    tmp_histo = nullptr;

    if (cur_cache_bits > 0) {
      VP8LPutBits(bw, 1, 1);
      VP8LPutBits(bw, static_cast<uint32_t>(cur_cache_bits), 4);
    } else {
      VP8LPutBits(bw, 0, 1);
    }

    {
      const int write_histogram_image = (histogram_image_size > 1);
      VP8LPutBits(bw, static_cast<uint32_t>(write_histogram_image), 1);
      if (write_histogram_image) {
        uint32_t* const histogram_argb =
            static_cast<uint32_t*>(WebPSafeMalloc(histogram_image_xysize, sizeof(*histogram_argb)));
        int max_index = 0;
        if (histogram_argb == nullptr) {
          err = VP8_ENC_ERROR_OUT_OF_MEMORY;
          goto Error;
        }
        for (uint32_t i = 0; i < histogram_image_xysize; ++i) {
          const int symbol_index = histogram_symbols[i] & 0xffff;
          histogram_argb[i] = static_cast<uint32_t>(symbol_index << 8);
          if (symbol_index >= max_index) max_index = symbol_index + 1;
        }
        histogram_image_size = max_index;
        VP8LPutBits(bw, static_cast<uint32_t>(histogram_bits - 2), 3);
        // The entropy image refills the main chain: a later (box) attempt
        // only reads its maximal matches, which the small entropy image
        // cannot have.
        err = EncodeImageNoHuffman(bw, histogram_argb, hash_chain, refs_tmp,
                                   &refs_array[2], static_cast<int>(VP8LSubSampleSize(width, histogram_bits)),
                                   static_cast<int>(VP8LSubSampleSize(height, histogram_bits)), quality,
                                   low_effort);
        WebPSafeFree(histogram_argb);
        if (err != VP8_ENC_OK) goto Error;
      }
    }

    {
      int max_tokens = 0;
      for (int i = 0; i < 5 * histogram_image_size; ++i) {
        max_tokens = std::max(max_tokens, huffman_codes[i].num_symbols);
      }
      tokens = static_cast<HuffmanTreeToken*>(WebPSafeMalloc(static_cast<uint64_t>(max_tokens), sizeof(*tokens)));
      if (tokens == nullptr) {
        err = VP8_ENC_ERROR_OUT_OF_MEMORY;
        goto Error;
      }
      for (int i = 0; i < 5 * histogram_image_size; ++i) {
        HuffmanTreeCode* const codes = &huffman_codes[i];
        StoreHuffmanCode(bw, huff_tree, tokens, codes);
        ClearHuffmanTreeIfOnlyOneSymbol(codes);
      }
    }
    {
      const int hdr_size_tmp = static_cast<int>(VP8LBitWriterNumBytes(bw) - init_byte_position);
      err = StoreImageToBitMask(bw, width, histogram_bits, refs_best, histogram_symbols, huffman_codes);
      if (err != VP8_ENC_OK) goto Error;
      if (lz77s_idx == 0 || VP8LBitWriterNumBytes(bw) < VP8LBitWriterNumBytes(&bw_best)) {
        *hdr_size = hdr_size_tmp;
        *data_size = static_cast<int>(VP8LBitWriterNumBytes(bw) - init_byte_position - *hdr_size);
        best_cache_bits = cur_cache_bits;
        VP8LBitWriterSwap(bw, &bw_best);
      }
    }
    if (config->lz77s_types_to_try_size_ > 1) VP8LBitWriterReset(&bw_init, bw);
    WebPSafeFree(tokens);
    tokens = nullptr;
    if (huffman_codes != nullptr) {
      WebPSafeFree(huffman_codes->codes);
      WebPSafeFree(huffman_codes);
      huffman_codes = nullptr;
    }
  }
  VP8LBitWriterSwap(bw, &bw_best);
  *cache_bits = best_cache_bits;

Error:
  WebPSafeFree(tokens);
  WebPSafeFree(huff_tree);
  VP8LFreeHistogramSet(histogram_image);
  VP8LFreeHistogram(tmp_histo);
  if (huffman_codes != nullptr) {
    WebPSafeFree(huffman_codes->codes);
    WebPSafeFree(huffman_codes);
  }
  WebPSafeFree(histogram_symbols);
  VP8LBitWriterWipeOut(&bw_best);
  return err;
}

//------------------------------------------------------------------------------
// Transforms.

void ClearTransformBuffer(VP8LEncoder* enc) {
  WebPSafeFree(enc->transform_mem_);
  enc->transform_mem_ = nullptr;
  enc->transform_mem_size_ = 0;
}

uint32_t* AlignWords(uint32_t* p) {
  return reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~static_cast<uintptr_t>(31));
}

// One allocation for the working image, the predictor rows and the
// transform sub-image, reused while large enough.
WebPEncodingError AllocateTransformBuffer(VP8LEncoder* enc, int width, int height) {
  const uint64_t image_size = static_cast<uint64_t>(width) * height;
  // Two rows of width + 1 pixels plus two rows of one byte per pixel.
  const uint64_t argb_scratch_size =
      enc->use_predict_ ? (static_cast<uint64_t>(width) + 1) * 2 +
                              (static_cast<uint64_t>(width) * 2 + sizeof(uint32_t) - 1) / sizeof(uint32_t)
                        : 0;
  const uint64_t transform_data_size =
      (enc->use_predict_ || enc->use_cross_color_)
          ? static_cast<uint64_t>(VP8LSubSampleSize(width, enc->transform_bits_)) *
                VP8LSubSampleSize(height, enc->transform_bits_)
          : 0;
  const uint64_t mem_size = image_size + kAlignCstWords + argb_scratch_size + kAlignCstWords + transform_data_size;
  uint32_t* mem = enc->transform_mem_;
  if (mem == nullptr || mem_size > enc->transform_mem_size_) {
    ClearTransformBuffer(enc);
    mem = static_cast<uint32_t*>(WebPSafeMalloc(mem_size, sizeof(*mem)));
    if (mem == nullptr) return VP8_ENC_ERROR_OUT_OF_MEMORY;
    enc->transform_mem_ = mem;
    enc->transform_mem_size_ = static_cast<size_t>(mem_size);
    enc->argb_content_ = kEncoderNone;
  }
  enc->argb_ = mem;
  mem = AlignWords(mem + image_size);
  enc->argb_scratch_ = mem;
  mem = AlignWords(mem + argb_scratch_size);
  enc->transform_data_ = mem;
  enc->current_width_ = width;
  return VP8_ENC_OK;
}

WebPEncodingError MakeInputImageCopy(VP8LEncoder* enc) {
  const WebPPicture* const picture = enc->pic_;
  const int width = picture->width;
  const int height = picture->height;
  const WebPEncodingError err = AllocateTransformBuffer(enc, width, height);
  if (err != VP8_ENC_OK) return err;
  if (enc->argb_content_ == kEncoderARGB) return VP8_ENC_OK;
  uint32_t* dst = enc->argb_;
  const uint32_t* src = picture->argb;
  for (int y = 0; y < height; ++y) {
    memcpy(dst, src, width * sizeof(*dst));
    dst += width;
    src += picture->argb_stride;
  }
  enc->argb_content_ = kEncoderARGB;
  return VP8_ENC_OK;
}

void ApplySubtractGreen(VP8LEncoder* enc, int width, int height, VP8LBitWriter* bw) {
  VP8LPutBits(bw, TRANSFORM_PRESENT, 1);
  VP8LPutBits(bw, SUBTRACT_GREEN, 2);
  VP8LSubtractGreenFromBlueAndRed(enc->argb_, width * height);
  enc->argb_content_ = kEncoderNone;  // no longer a reusable source copy
}

// Signals a transform with tiles of 1 << transform_bits_ pixels and codes its
// sub-sampled image, already in transform_data_.
WebPEncodingError EncodeTransformImage(VP8LEncoder* enc, int type, int width, int height,
                                       int quality, int low_effort, VP8LBitWriter* bw) {
  const int bits = enc->transform_bits_;
  enc->argb_content_ = kEncoderNone;
  VP8LPutBits(bw, TRANSFORM_PRESENT, 1);
  VP8LPutBits(bw, static_cast<uint32_t>(type), 2);
  VP8LPutBits(bw, static_cast<uint32_t>(bits - 2), 3);
  return EncodeImageNoHuffman(bw, enc->transform_data_, &enc->hash_chain_, &enc->refs_[0],
                              &enc->refs_[1], static_cast<int>(VP8LSubSampleSize(width, bits)),
                              static_cast<int>(VP8LSubSampleSize(height, bits)), quality,
                              low_effort);
}

WebPEncodingError ApplyPredictFilter(VP8LEncoder* enc, int width, int height, int quality,
                                     int low_effort, int used_subtract_green, VP8LBitWriter* bw) {
  // Palette indices are never quantised.
  const int near_lossless_strength = enc->use_palette_ ? 100 : enc->config_->near_lossless;
  VP8LResidualImage(width, height, enc->transform_bits_, low_effort, enc->argb_,
                    enc->argb_scratch_, enc->transform_data_, near_lossless_strength,
                    enc->config_->exact, used_subtract_green);
  return EncodeTransformImage(enc, PREDICTOR_TRANSFORM, width, height, quality, low_effort, bw);
}

WebPEncodingError ApplyCrossColorFilter(VP8LEncoder* enc, int width, int height, int quality,
                                        int low_effort, VP8LBitWriter* bw) {
  VP8LColorSpaceTransform(width, height, enc->transform_bits_, quality, enc->argb_,
                          enc->transform_data_);
  return EncodeTransformImage(enc, CROSS_COLOR_TRANSFORM, width, height, quality, low_effort,
                              bw);
}

// The colour-indexing transform and its delta-coded palette.
WebPEncodingError EncodePalette(VP8LBitWriter* bw, int low_effort, VP8LEncoder* enc) {
  uint32_t tmp_palette[MAX_PALETTE_SIZE];
  const int palette_size = enc->palette_size_;
  const uint32_t* const palette = enc->palette_;
  VP8LPutBits(bw, TRANSFORM_PRESENT, 1);
  VP8LPutBits(bw, COLOR_INDEXING_TRANSFORM, 2);
  assert(palette_size >= 1 && palette_size <= MAX_PALETTE_SIZE);
  VP8LPutBits(bw, static_cast<uint32_t>(palette_size - 1), 8);
  for (int i = palette_size - 1; i >= 1; --i) tmp_palette[i] = VP8LSubPixels(palette[i], palette[i - 1]);
  tmp_palette[0] = palette[0];
  return EncodeImageNoHuffman(bw, tmp_palette, &enc->hash_chain_, &enc->refs_[0], &enc->refs_[1],
                              palette_size, 1, 20, low_effort);
}

WebPEncodingError MapImageFromPalette(VP8LEncoder* enc) {
  const WebPPicture* const pic = enc->pic_;
  const int width = pic->width;
  const int height = pic->height;
  const int palette_size = enc->palette_size_;
  int xbits;
  if (palette_size <= 4) {
    xbits = (palette_size <= 2) ? 3 : 2;
  } else {
    xbits = (palette_size <= 16) ? 1 : 0;
  }
  WebPEncodingError err = AllocateTransformBuffer(enc, static_cast<int>(VP8LSubSampleSize(width, xbits)), height);
  if (err != VP8_ENC_OK) return err;
  err = ApplyPalette(pic->argb, pic->argb_stride, enc->argb_, enc->current_width_, enc->palette_,
                     palette_size, width, height, xbits);
  enc->argb_content_ = kEncoderPalette;
  return err;
}

// Runs the configurations of one worker; the smallest result ends in bw.
int EncodeStreamHook(void* input, void* data2) {
  StreamEncodeContext* const params = static_cast<StreamEncodeContext*>(input);
  const WebPConfig* const config = params->config_;
  const WebPPicture* const picture = params->picture_;
  VP8LBitWriter* const bw = params->bw_;
  VP8LEncoder* const enc = params->enc_;
  const int use_cache = params->use_cache_;
  const CrunchConfig* const crunch_configs = params->crunch_configs_;
  const int num_crunch_configs = params->num_crunch_configs_;
  const int red_and_blue_always_zero = params->red_and_blue_always_zero_;
  WebPAuxStats* const stats = params->stats_;
  WebPEncodingError err = VP8_ENC_OK;
  const int quality = static_cast<int>(config->quality);
  const int low_effort = (config->method == 0);
  const int width = picture->width;
  const int height = picture->height;
  const size_t byte_position = VP8LBitWriterNumBytes(bw);
  int hdr_size = 0;
  int data_size = 0;
  size_t best_size = 0;
  const VP8LBitWriter bw_init = *bw;
  VP8LBitWriter bw_best;
  (void)data2;

  if (!VP8LBitWriterInit(&bw_best, 0) ||
      (num_crunch_configs > 1 && !VP8LBitWriterClone(bw, &bw_best))) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  for (int idx = 0; idx < num_crunch_configs; ++idx) {
    const int entropy_idx = crunch_configs[idx].entropy_idx_;
    enc->use_palette_ = (entropy_idx == kPalette);
    enc->use_subtract_green_ = (entropy_idx == kSubGreen) || (entropy_idx == kSpatialSubGreen);
    enc->use_predict_ = (entropy_idx == kSpatial) || (entropy_idx == kSpatialSubGreen);
    enc->use_cross_color_ = (low_effort || red_and_blue_always_zero) ? 0 : enc->use_predict_;
    enc->cache_bits_ = 0;
    VP8LBackwardRefsClear(&enc->refs_[0]);
    VP8LBackwardRefsClear(&enc->refs_[1]);

    const int use_near_lossless =
        (config->near_lossless < 100) && !enc->use_palette_ && !enc->use_predict_;
    if (use_near_lossless) {
      err = AllocateTransformBuffer(enc, width, height);
      if (err != VP8_ENC_OK) goto Error;
      if (enc->argb_content_ != kEncoderNearLossless &&
          !VP8ApplyNearLossless(picture, config->near_lossless, enc->argb_)) {
        err = VP8_ENC_ERROR_OUT_OF_MEMORY;
        goto Error;
      }
      enc->argb_content_ = kEncoderNearLossless;
    } else if (enc->argb_content_ == kEncoderNearLossless) {
      enc->argb_content_ = kEncoderNone;
    }

    if (enc->use_palette_) {
      err = EncodePalette(bw, low_effort, enc);
      if (err != VP8_ENC_OK) goto Error;
      err = MapImageFromPalette(enc);
      if (err != VP8_ENC_OK) goto Error;
      // No cache larger than the palette.
      if (use_cache && enc->palette_size_ < (1 << MAX_COLOR_CACHE_BITS)) {
        enc->cache_bits_ = BitsLog2Floor(static_cast<uint32_t>(enc->palette_size_)) + 1;
      }
    } else if (enc->argb_content_ != kEncoderNearLossless) {
      err = MakeInputImageCopy(enc);
      if (err != VP8_ENC_OK) goto Error;
    }
    if (enc->use_subtract_green_) ApplySubtractGreen(enc, enc->current_width_, height, bw);
    if (enc->use_predict_) {
      err = ApplyPredictFilter(enc, enc->current_width_, height, quality, low_effort,
                               enc->use_subtract_green_, bw);
      if (err != VP8_ENC_OK) goto Error;
    }
    if (enc->use_cross_color_) {
      err = ApplyCrossColorFilter(enc, enc->current_width_, height, quality, low_effort, bw);
      if (err != VP8_ENC_OK) goto Error;
    }
    VP8LPutBits(bw, !TRANSFORM_PRESENT, 1);  // no more transforms

    err = EncodeImageInternal(bw, enc->argb_, &enc->hash_chain_, enc->refs_, enc->current_width_,
                              height, quality, low_effort, use_cache, &crunch_configs[idx],
                              &enc->cache_bits_, enc->histo_bits_, byte_position, &hdr_size,
                              &data_size);
    if (err != VP8_ENC_OK) goto Error;

    if (idx == 0 || VP8LBitWriterNumBytes(bw) < best_size) {
      best_size = VP8LBitWriterNumBytes(bw);
      VP8LBitWriterSwap(bw, &bw_best);
      if (stats != nullptr) {
        stats->lossless_features = 0;
        if (enc->use_predict_) stats->lossless_features |= 1;
        if (enc->use_cross_color_) stats->lossless_features |= 2;
        if (enc->use_subtract_green_) stats->lossless_features |= 4;
        if (enc->use_palette_) stats->lossless_features |= 8;
        stats->histogram_bits = enc->histo_bits_;
        stats->transform_bits = enc->transform_bits_;
        stats->cache_bits = enc->cache_bits_;
        stats->palette_size = enc->palette_size_;
        stats->lossless_size = static_cast<int>(best_size - byte_position);
        stats->lossless_hdr_size = hdr_size;
        stats->lossless_data_size = data_size;
      }
    }
    if (num_crunch_configs > 1) VP8LBitWriterReset(&bw_init, bw);
  }
  VP8LBitWriterSwap(&bw_best, bw);

Error:
  VP8LBitWriterWipeOut(&bw_best);
  params->err_ = err;
  return (err == VP8_ENC_OK);
}

WebPEncodingError WriteImage(const WebPPicture* pic, VP8LBitWriter* bw, size_t* coded_size) {
  const uint8_t* const webpll_data = VP8LBitWriterFinish(bw);
  const size_t webpll_size = VP8LBitWriterNumBytes(bw);
  const uint64_t vp8l_size = kVP8LSignatureSize + static_cast<uint64_t>(webpll_size);
  const uint64_t pad = vp8l_size & 1;
  const uint64_t riff_size = RIFF_TAG_SIZE + RIFF_CHUNK_HEADER_SIZE + vp8l_size + pad;
  if (bw->error_) return VP8_ENC_ERROR_OUT_OF_MEMORY;
  // Sizes are 32-bit fields: refuse rather than write a wrapped size.
  if (riff_size > MAX_CHUNK_PAYLOAD) return VP8_ENC_ERROR_FILE_TOO_BIG;
  uint8_t riff[RIFF_HEADER_SIZE + RIFF_CHUNK_HEADER_SIZE + kVP8LSignatureSize];
  WebPPutRIFFHeader(riff, static_cast<uint32_t>(riff_size));
  WebPPutChunkHeader(riff + RIFF_HEADER_SIZE, "VP8L", static_cast<uint32_t>(vp8l_size));
  riff[RIFF_HEADER_SIZE + RIFF_CHUNK_HEADER_SIZE] = VP8L_MAGIC_BYTE;
  if (!pic->writer(riff, sizeof(riff), pic) || !pic->writer(webpll_data, webpll_size, pic)) {
    return VP8_ENC_ERROR_BAD_WRITE;
  }
  if (pad) {
    const uint8_t pad_byte[1] = {0};
    if (!pic->writer(pad_byte, 1, pic)) return VP8_ENC_ERROR_BAD_WRITE;
  }
  *coded_size = static_cast<size_t>(RIFF_CHUNK_HEADER_SIZE + riff_size);
  return VP8_ENC_OK;
}

}  // namespace

VP8LEncoder* VP8LEncoderNew(const WebPConfig* config, const WebPPicture* picture) {
  VP8LEncoder* const enc = static_cast<VP8LEncoder*>(WebPSafeCalloc(1ULL, sizeof(*enc)));
  if (enc == nullptr) {
    WebPEncodingSetError(picture, VP8_ENC_ERROR_OUT_OF_MEMORY);
    return nullptr;
  }
  enc->config_ = config;
  enc->pic_ = picture;
  enc->argb_content_ = kEncoderNone;
  VP8LEncDspInit();
  return enc;
}

void VP8LEncoderDelete(VP8LEncoder* enc) {
  if (enc != nullptr) {
    VP8LHashChainClear(&enc->hash_chain_);
    for (int i = 0; i < 3; ++i) VP8LBackwardRefsClear(&enc->refs_[i]);
    ClearTransformBuffer(enc);
    WebPSafeFree(enc);
  }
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
      while (true) {
        if (!in_use[key]) {
          colors[key] = last_pix;
          in_use[key] = 1;
          ++num_colors;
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

WebPEncodingError VP8LEncodeStream(const WebPConfig* config, const WebPPicture* picture,
                                   VP8LBitWriter* bw_main, int use_cache) {
  WebPEncodingError err = VP8_ENC_OK;
  VP8LEncoder* const enc_main = VP8LEncoderNew(config, picture);
  VP8LEncoder* enc_side = nullptr;
  CrunchConfig crunch_configs[kCrunchConfigsMax];
  int num_crunch_configs_main = 0, num_crunch_configs_side = 0;
  int red_and_blue_always_zero = 0;
  WebPWorker worker_main, worker_side;
  StreamEncodeContext params_main, params_side;
  WebPAuxStats stats_side;  // the side worker's statistics
  VP8LBitWriter bw_side;
  const WebPWorkerInterface* const worker_interface = WebPGetWorkerInterface();
  int ok_main;
  memset(&bw_side, 0, sizeof(bw_side));
  memset(&params_main, 0, sizeof(params_main));
  memset(&params_side, 0, sizeof(params_side));
  memset(&stats_side, 0, sizeof(stats_side));
  worker_interface->Init(&worker_main);
  worker_interface->Init(&worker_side);
  if (picture->width < 1 || picture->height < 1 || picture->width > (1 << VP8L_IMAGE_SIZE_BITS) ||
      picture->height > (1 << VP8L_IMAGE_SIZE_BITS) || picture->argb == nullptr) {
    VP8LEncoderDelete(enc_main);
    return (picture->argb == nullptr) ? VP8_ENC_ERROR_NULL_PARAMETER : VP8_ENC_ERROR_BAD_DIMENSION;
  }

  if (enc_main == nullptr ||
      !EncoderAnalyze(enc_main, crunch_configs, &num_crunch_configs_main, &red_and_blue_always_zero) ||
      !EncoderInit(enc_main) || !VP8LBitWriterInit(&bw_side, 0)) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }

  // The side worker takes the last n / 2 configurations.
  if (config->thread_level > 0) {
    num_crunch_configs_side = num_crunch_configs_main / 2;
    for (int idx = 0; idx < num_crunch_configs_side; ++idx) {
      params_side.crunch_configs_[idx] =
          crunch_configs[num_crunch_configs_main - num_crunch_configs_side + idx];
    }
    params_side.num_crunch_configs_ = num_crunch_configs_side;
  }
  num_crunch_configs_main -= num_crunch_configs_side;
  for (int idx = 0; idx < num_crunch_configs_main; ++idx) {
    params_main.crunch_configs_[idx] = crunch_configs[idx];
  }
  params_main.num_crunch_configs_ = num_crunch_configs_main;

  {
    const int params_size = (num_crunch_configs_side > 0) ? 2 : 1;
    for (int idx = 0; idx < params_size; ++idx) {
      WebPWorker* const worker = (idx == 0) ? &worker_main : &worker_side;
      StreamEncodeContext* const param = (idx == 0) ? &params_main : &params_side;
      param->config_ = config;
      param->picture_ = picture;
      param->use_cache_ = use_cache;
      param->red_and_blue_always_zero_ = red_and_blue_always_zero;
      if (idx == 0) {
        param->stats_ = picture->stats;
        param->bw_ = bw_main;
        param->enc_ = enc_main;
      } else {
        param->stats_ = (picture->stats == nullptr) ? nullptr : &stats_side;
        if (!VP8LBitWriterClone(bw_main, &bw_side)) {
          err = VP8_ENC_ERROR_OUT_OF_MEMORY;
          goto Error;
        }
        param->bw_ = &bw_side;
        enc_side = VP8LEncoderNew(config, picture);
        if (enc_side == nullptr || !EncoderInit(enc_side)) {
          err = VP8_ENC_ERROR_OUT_OF_MEMORY;
          goto Error;
        }
        enc_side->histo_bits_ = enc_main->histo_bits_;
        enc_side->transform_bits_ = enc_main->transform_bits_;
        enc_side->palette_size_ = enc_main->palette_size_;
        memcpy(enc_side->palette_, enc_main->palette_, sizeof(enc_main->palette_));
        param->enc_ = enc_side;
      }
      worker->data1 = param;
      worker->data2 = nullptr;
      worker->hook = EncodeStreamHook;
    }
  }

  if (num_crunch_configs_side != 0) {
    if (!worker_interface->Reset(&worker_side)) {
      err = VP8_ENC_ERROR_OUT_OF_MEMORY;
      goto Error;
    }
    if (picture->stats != nullptr) memcpy(&stats_side, picture->stats, sizeof(stats_side));
    params_side.err_ = VP8_ENC_OK;
    worker_interface->Launch(&worker_side);
  }
  worker_interface->Execute(&worker_main);
  ok_main = !worker_main.had_error;
  if (num_crunch_configs_side != 0) {
    const int ok_side = worker_interface->Sync(&worker_side);
    worker_interface->End(&worker_side);
    if (!ok_main || !ok_side) {
      err = ok_main ? params_side.err_ : params_main.err_;
      goto Error;
    }
    if (VP8LBitWriterNumBytes(&bw_side) < VP8LBitWriterNumBytes(bw_main)) {
      VP8LBitWriterSwap(bw_main, &bw_side);
      if (picture->stats != nullptr) memcpy(picture->stats, &stats_side, sizeof(*picture->stats));
    }
  } else if (!ok_main) {
    err = params_main.err_;
    goto Error;
  }

Error:
  worker_interface->End(&worker_side);  // no-op when it never started
  VP8LBitWriterWipeOut(&bw_side);
  VP8LEncoderDelete(enc_main);
  VP8LEncoderDelete(enc_side);
  return err;
}

int VP8LEncodeImage(const WebPConfig* config, const WebPPicture* picture) {
  int percent = 0;
  size_t coded_size = 0;
  WebPEncodingError err = VP8_ENC_OK;
  VP8LBitWriter bw;
  memset(&bw, 0, sizeof(bw));

  if (picture == nullptr) return 0;
  if (config == nullptr || picture->argb == nullptr) {
    WebPEncodingSetError(picture, VP8_ENC_ERROR_NULL_PARAMETER);
    return 0;
  }
  const int width = picture->width;
  const int height = picture->height;
  // The header has 14 bits per dimension; an empty picture has no pixel to
  // analyse.
  if (width < 1 || height < 1 || width > (1 << VP8L_IMAGE_SIZE_BITS) ||
      height > (1 << VP8L_IMAGE_SIZE_BITS)) {
    WebPEncodingSetError(picture, VP8_ENC_ERROR_BAD_DIMENSION);
    return 0;
  }
  {
    // About 8 bits per pixel for graphics, 16 for photos.
    const uint64_t initial_size = (config->image_hint == WEBP_HINT_GRAPH)
                                      ? static_cast<uint64_t>(width) * height
                                      : static_cast<uint64_t>(width) * height * 2;
    if (!VP8LBitWriterInit(&bw, static_cast<size_t>(initial_size))) {
      err = VP8_ENC_ERROR_OUT_OF_MEMORY;
      goto Error;
    }
  }
  if (!WebPReportProgress(picture, 1, &percent)) {
    err = VP8_ENC_ERROR_USER_ABORT;
    goto Error;
  }
  if (picture->stats != nullptr) {
    WebPAuxStats* const stats = picture->stats;
    memset(stats, 0, sizeof(*stats));
    for (int i = 0; i < 5; ++i) stats->PSNR[i] = 99.f;
  }
  VP8LPutBits(&bw, static_cast<uint32_t>(width - 1), VP8L_IMAGE_SIZE_BITS);
  VP8LPutBits(&bw, static_cast<uint32_t>(height - 1), VP8L_IMAGE_SIZE_BITS);
  VP8LPutBits(&bw, WebPPictureHasTransparency(picture) ? 1 : 0, 1);
  VP8LPutBits(&bw, VP8L_VERSION, VP8L_VERSION_BITS);
  if (bw.error_) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  if (!WebPReportProgress(picture, 5, &percent)) {
    err = VP8_ENC_ERROR_USER_ABORT;
    goto Error;
  }
  err = VP8LEncodeStream(config, picture, &bw, 1);
  if (err != VP8_ENC_OK) goto Error;
  if (!WebPReportProgress(picture, 90, &percent)) {
    err = VP8_ENC_ERROR_USER_ABORT;
    goto Error;
  }
  err = WriteImage(picture, &bw, &coded_size);
  if (err != VP8_ENC_OK) goto Error;
  if (!WebPReportProgress(picture, 100, &percent)) {
    err = VP8_ENC_ERROR_USER_ABORT;
    goto Error;
  }
  if (picture->stats != nullptr) {
    picture->stats->coded_size += static_cast<int>(coded_size);
    picture->stats->lossless_size = static_cast<int>(coded_size);
  }
  if (picture->extra_info != nullptr) {
    const int mb_w = (width + 15) >> 4;
    const int mb_h = (height + 15) >> 4;
    memset(picture->extra_info, 0, static_cast<size_t>(mb_w) * mb_h * sizeof(*picture->extra_info));
  }

Error:
  if (bw.error_) err = VP8_ENC_ERROR_OUT_OF_MEMORY;
  VP8LBitWriterWipeOut(&bw);
  if (err != VP8_ENC_OK) {
    WebPEncodingSetError(picture, err);
    return 0;
  }
  return 1;
}

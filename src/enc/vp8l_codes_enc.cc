// The lossless encoder's code storage: prefix codes of the histograms, their
// lengths in the bitstream, and the coded pixels of an image.
#include <algorithm>
#include <cstring>

#include "src/dsp/lossless_common.h"
#include "src/dsp/lossless_enc.h"
#include "src/enc/histogram_enc.h"
#include "src/enc/vp8li_enc.h"
#include "src/utils/huffman_encode_utils.h"
#include "src/utils/utils.h"

namespace {

// Builds the five codes of every histogram. Returns 0 on allocation failure
// (the code records are then cleared).
int GetHuffBitLengthsAndCodes(const VP8LHistogramSet* histogram_image,
                              HuffmanTreeCode* huffman_codes) {
  // ok stays 0 until the last tree is built, so an early jump to End takes the failure path.
  // Histogram i owns the five records from 5 * i on: the first alphabet (green, lengths, cache),
  // then red, blue, alpha and distance. StoreImageToBitMask reads them by the same offsets.
  int ok = 0;
  uint64_t total_length_size = 0;
  uint8_t* mem_buf = nullptr;
  const int histogram_image_size = histogram_image->size;
  int max_num_symbols = 0;
  uint8_t* buf_rle = nullptr;
  HuffmanTree* huff_tree = nullptr;

  // The alphabet sizes come first, since all codes share one block whose size must be known before
  // it is allocated. Only the first alphabet varies, with the histogram's colour cache.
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
    // One block serves both arrays at three bytes per symbol: 1000 symbols give 2000 bytes of
    // codes, then 1000 bytes of lengths. The 16-bit codes come first to keep the block's
    // alignment. Record 0 points at the start of the block, so callers release everything through
    // huffman_codes[0].codes and must not free the pointers of other records.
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
    // This drops the pointers into the freed block. The callers' cleanup frees the codes of record
    // 0 and would otherwise free the block twice.
    memset(huffman_codes, 0, 5 * histogram_image_size * sizeof(*huffman_codes));
  }
  return ok;
}

// Writes the lengths of the small code that codes the code lengths, 3 bits each. Zero lengths at
// the end of kCodeLengthCodeOrder are dropped, but at least four entries are sent, because the
// 4-bit count is stored minus 4: if the last nonzero entry has index 9, codes_to_store is 10 and
// the field holds 6.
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
  // Must run after the lengths have been written, since a nonzero length is what tells the reader
  // which symbol is used. Codes with two or more used symbols are left unchanged.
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

// Tokens 16, 17 and 18 stand for runs, and the run length follows as 2, 3 or 7 raw bits; other
// tokens are plain lengths. If the small code was cleared to a single symbol, its codeword takes
// no bits, but the extra bits are still written.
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

// Writes a code as run-length tokens of its lengths, themselves prefix-coded. The order is fixed
// by the format: a 0 bit for the full form, the lengths of the token code, the optional token
// count, then the tokens. huff_tree needs 3 * CODE_LENGTH_CODES nodes, and tokens needs one entry
// per symbol.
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
    // The token frequencies decide the token code. Its lengths are limited to 7 because each is
    // written in 3 bits.
    uint32_t histogram[CODE_LENGTH_CODES] = {0};
    uint8_t buf_rle[CODE_LENGTH_CODES] = {0};
    for (int i = 0; i < num_tokens; ++i) ++histogram[tokens[i].code];
    VP8LCreateHuffmanTree(histogram, 7, buf_rle, huff_tree, &huffman_code);
  }
  StoreHuffmanTreeOfHuffmanTreeToBitMask(bw, code_length_bitdepth);
  // Clearing waits until the lengths are out. It changes code_length_bitdepth as well, so with a
  // single kind of token the count of trailing bits below adds up the extra bits alone.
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
  // The shortened form costs a count field of its own, so it has to save more than 12 bits. It
  // needs at least two tokens, as the count is stored minus 2.
  const int write_trimmed_length = (trimmed_length > 1 && trailing_zero_bits > 12);
  const int length = write_trimmed_length ? trimmed_length : num_tokens;
  VP8LPutBits(bw, static_cast<uint32_t>(write_trimmed_length), 1);
  if (write_trimmed_length) {
    // Handled apart because trimmed_length - 2 is 0 here and has no logarithm.
    if (trimmed_length == 2) {
      VP8LPutBits(bw, 0, 3 + 2);  // nbitpairs 1, trimmed_length 2
    } else {
      // The count goes out in an even number of bits, just wide enough. For trimmed_length 10 the
      // value is 8, nbits is 3 and nbitpairs is 2, so a 1 is written in 3 bits and then 8 in 4
      // bits.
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

// Picks the form of a code from its used symbols. One or two symbols below 256 are listed
// directly: symbols 0 and 200 take 1 + 1 + 1 + 1 + 8 = 12 bits. Three or more, or a symbol of 256
// and up (a length or cache code of the first alphabet), need the full form, since a listed symbol
// has at most 8 bits.
void StoreHuffmanCode(VP8LBitWriter* bw, HuffmanTree* huff_tree, HuffmanTreeToken* tokens,
                      const HuffmanTreeCode* huffman_code) {
  int count = 0;
  int symbols[2] = {0, 0};
  const int kMaxBits = 8;
  const int kMaxSymbol = 1 << kMaxBits;
  // Counting stops at three, as more would not change the choice. Symbols are met in rising order,
  // so symbols[0] is the smaller one; with a single symbol, symbols[1] stays 0 and passes the
  // range test below.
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

// Joins codeword and extra bits in one write. The codeword sits in the low bits because the writer
// emits low bits first: depth 3, symbol 5 and extra value 1 in 2 bits give the value 13 in 5 bits.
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
  // Code groups are chosen by tiles of 1 << histo_bits pixels. With histo_bits 0 the mask is 0, so
  // the tile never changes and histogram_symbols[0] holds for the whole image. With width 100 and
  // histo_bits 3 there are 13 tiles per row, and the pixel at (20, 9) uses entry 1 * 13 + 2 = 15.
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
    // The position where a reference starts decides its group, even when the copy runs on into
    // other tiles. A reader switches groups by the same rule.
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
      // The prefix symbols of lengths follow the literals in the first alphabet. A length of 10
      // has prefix code 6 and extra value 1 in 2 bits, so symbol 262 is written.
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

}  // namespace

// Sub-images (palette, transform data, entropy image): one group of codes,
// no colour cache.
WebPEncodingError VP8LEncodeImageNoHuffman(VP8LBitWriter* bw, const uint32_t* argb,
                                           VP8LHashChain* hash_chain, VP8LBackwardRefs* refs_tmp1,
                                           VP8LBackwardRefs* refs_tmp2, int width, int height,
                                           int quality, int low_effort) {
  // hash_chain and the two reference lists are work space and get overwritten, so a caller must
  // not rely on their former content afterwards.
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
  // Only the small token codes are built in this buffer, hence its size; the five main trees use
  // the scratch of GetHuffBitLengthsAndCodes.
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
WebPEncodingError VP8LEncodeImageInternal(VP8LBitWriter* bw, const uint32_t* argb,
                                          VP8LHashChain* hash_chain, VP8LBackwardRefs refs_array[3],
                                          int width, int height, int quality, int low_effort,
                                          int use_cache, const CrunchConfig* config, int* cache_bits,
                                          int histogram_bits, size_t init_byte_position,
                                          int* hdr_size, int* data_size) {
  // On entry a nonzero *cache_bits is an upper limit for the cache size, and 0 leaves the limit at
  // MAX_COLOR_CACHE_BITS. On success it returns the size used by the attempt that was kept.
  // init_byte_position is where the caller's part of the stream began, so the header size includes
  // transforms written before this call.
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
  // This copies the writer's fields, not its bytes, and serves to rewind bw between attempts. It
  // owns no buffer and must not be wiped out.
  const VP8LBitWriter bw_init = *bw;
  VP8LBitWriter bw_best;
  const int cache_bits_cap = use_cache ? ((*cache_bits == 0) ? MAX_COLOR_CACHE_BITS : *cache_bits) : 0;
  int best_cache_bits = 0;
  memset(&bw_best, 0, sizeof(bw_best));

  // bw_best becomes a clone only when several attempts follow: the swap below hands its buffer to
  // bw, which must then contain everything written before this call.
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
    // The list still holds references from the search above or from the attempt before it.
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
        // The group index goes into the red and green bytes: 300 is 0x12c and becomes 0x12c00,
        // green 0x2c and red 1. max_index ends as the highest index plus one, the number of groups
        // a reader derives from this image, so exactly that many are written below.
        for (uint32_t i = 0; i < histogram_image_xysize; ++i) {
          const int symbol_index = histogram_symbols[i] & 0xffff;
          histogram_argb[i] = static_cast<uint32_t>(symbol_index << 8);
          if (symbol_index >= max_index) max_index = symbol_index + 1;
        }
        histogram_image_size = max_index;
        // The tile size is stored minus 2 in 3 bits, so histogram_bits has to lie between 2 and 9.
        VP8LPutBits(bw, static_cast<uint32_t>(histogram_bits - 2), 3);
        // The entropy image refills the main chain: a later (box) attempt
        // only reads its maximal matches, which the small entropy image
        // cannot have.
        err = VP8LEncodeImageNoHuffman(bw, histogram_argb, hash_chain, refs_tmp,
                                       &refs_array[2], static_cast<int>(VP8LSubSampleSize(width, histogram_bits)),
                                       static_cast<int>(VP8LSubSampleSize(height, histogram_bits)), quality,
                                       low_effort);
        // Freed before the error test, because the cleanup at Error cannot reach this buffer.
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
        // The clearing comes second, as a lone symbol is found by its nonzero length. It also has
        // to precede the pixel data, where such a symbol must take no bits.
        StoreHuffmanCode(bw, huff_tree, tokens, codes);
        ClearHuffmanTreeIfOnlyOneSymbol(codes);
      }
    }
    {
      const int hdr_size_tmp = static_cast<int>(VP8LBitWriterNumBytes(bw) - init_byte_position);
      err = StoreImageToBitMask(bw, width, histogram_bits, refs_best, histogram_symbols, huffman_codes);
      if (err != VP8_ENC_OK) goto Error;
      // A tie keeps the earlier attempt. After the swap bw holds the buffer of the former best, or
      // of the clone in the first round, and the rewind below makes it usable again.
      if (lz77s_idx == 0 || VP8LBitWriterNumBytes(bw) < VP8LBitWriterNumBytes(&bw_best)) {
        *hdr_size = hdr_size_tmp;
        *data_size = static_cast<int>(VP8LBitWriterNumBytes(bw) - init_byte_position - *hdr_size);
        best_cache_bits = cur_cache_bits;
        VP8LBitWriterSwap(bw, &bw_best);
      }
    }
    // With a single attempt the rewind is skipped: bw then holds the bw_best that was never cloned
    // and lacks the caller's bytes.
    if (config->lz77s_types_to_try_size_ > 1) VP8LBitWriterReset(&bw_init, bw);
    WebPSafeFree(tokens);
    tokens = nullptr;
    if (huffman_codes != nullptr) {
      WebPSafeFree(huffman_codes->codes);
      WebPSafeFree(huffman_codes);
      huffman_codes = nullptr;
    }
  }
  // Brings the best attempt back into bw and leaves the spare buffer in bw_best to be released.
  VP8LBitWriterSwap(bw, &bw_best);
  *cache_bits = best_cache_bits;

// Success and failure both end here. The loop nulls what it has freed, so nothing is released
// twice. After a failure bw may hold a partial stream, and *cache_bits is unchanged.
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

// The lossless (VP8L) decoder: header, transforms as read, prefix codes and
// the pixel loop. The inverse transforms (vp8l_transforms_dec.cc) and the
// row output (vp8l_output_dec.cc) have files of their own.
#include <algorithm>
#include <cstring>

#include "src/dec/vp8li_dec.h"
#include "src/dsp/alpha_processing.h"
#include "src/dsp/lossless.h"
#include "src/dsp/lossless_common.h"
#include "src/dsp/rgb_to_yuv.h"
#include "src/utils/utils.h"

// Decodes a lossless picture into 32-bit pixels, or into one byte per pixel for palette-coded
// alpha. The header step reads the transforms, whose data are small images coded the same way,
// then the prefix codes of the main image. Buffers are allocated after it, because their size
// depends on the coded width and the distance codes just read. The pixel loop then resumes from
// last_pixel_ and passes finished blocks of rows to a row function. Bit reader, codes, colour
// cache and position live in the decoder struct; failures are recorded in status_, and
// VP8LDecodeHeader and VP8LDecodeImage clear the decoder when they fail.
#define SYNC_EVERY_N_ROWS 8  // save points of incremental decoding
// Group indices have 16 bits, so a single pixel of the entropy image can ask for 65536 groups.
// Above this count ReadHuffmanCodes renumbers the groups in use and allocates tables for those
// alone.
#define GROUP_REMAP_THRESHOLD 1000

// Code-length symbols 0 to 15 are lengths themselves. From 16 on they are run codes, and the
// difference indexes kCodeLengthExtraBits and kCodeLengthRepeatOffsets.
static const int kCodeLengthLiterals = 16;
// This run code repeats the last non-zero length; the other run codes write zeros.
static const int kCodeLengthRepeatCode = 16;

// Alphabet sizes in stream order: green, red, blue, alpha, distance. The green alphabet also holds
// the copy lengths, and its readers add 1 << color_cache_bits entries when there is a colour
// cache.
static const uint16_t kAlphabetSize[HUFFMAN_CODES_PER_META_CODE] = {
    NUM_LITERAL_CODES + NUM_LENGTH_CODES, NUM_LITERAL_CODES, NUM_LITERAL_CODES,
    NUM_LITERAL_CODES, NUM_DISTANCE_CODES};

// Marks red, blue and alpha. When these three codes have a single symbol each, a literal needs no
// lookup beyond green.
static const uint8_t kLiteralMap[HUFFMAN_CODES_PER_META_CODE] = {0, 1, 1, 1, 0};

static int DecodeImageStream(int xsize, int ysize, int is_level0,
                             VP8LDecoder* dec, uint32_t** decoded_data);

VP8StatusCode VP8LStatus(const VP8LDecoder* dec) {
  return (dec == nullptr) ? VP8_STATUS_INVALID_PARAM : dec->status_;
}

// Returns 0 so that callers can fail and record the cause in one statement. The first real error
// stays: once OUT_OF_MEMORY is set, an outer caller reporting BITSTREAM_ERROR changes nothing.
int VP8LSetError(VP8LDecoder* dec, VP8StatusCode error) {
  // A suspension may be replaced by a real error, never the other way.
  if (dec->status_ == VP8_STATUS_OK || dec->status_ == VP8_STATUS_SUSPENDED) {
    dec->status_ = error;
  }
  return 0;
}

//------------------------------------------------------------------------------
// Symbols

// Lengths and distances share one prefix coding: symbols 0-3 are the values
// 1-4; a larger symbol is an offset followed by (symbol - 2) / 2 extra bits.
static inline int PrefixExtraBits(int symbol) { return (symbol - 2) >> 1; }
// Needs a symbol of 4 or more; 0 and 1 would give a negative shift. Symbol 5 has 1 extra bit and
// offset 3 << 1 = 6, so with the final + 1 of GetCopyDistance it stands for 7 or 8.
static inline int PrefixOffset(int symbol) { return (2 + (symbol & 1)) << PrefixExtraBits(symbol); }

static inline int GetCopyDistance(int distance_symbol, VP8LBitReader* br) {
  if (distance_symbol < 4) return distance_symbol + 1;
  const int extra_bits = PrefixExtraBits(distance_symbol);
  return PrefixOffset(distance_symbol) + static_cast<int>(VP8LReadBits(br, extra_bits)) + 1;
}

// The largest value a prefix symbol gives (all its extra bits set).
static int LargestPrefixValue(int symbol) {
  if (symbol < 4) return symbol + 1;
  // The extra bits add at most (1 << n) - 1 and the value is one more than the sum, so the ones
  // cancel. Symbol 23 has n = 10 and gives 3072 + 1024 = 4096, which is kMaxCopyLength.
  return PrefixOffset(symbol) + (1 << PrefixExtraBits(symbol));
}

static inline int GetCopyLength(int length_symbol, VP8LBitReader* br) {
  return GetCopyDistance(length_symbol, br);  // same prefix coding
}

// Two-level lookup. The low bits of the window pick a root entry; if its code is longer than
// HUFFMAN_TABLE_BITS, the entry's value is the offset of a second table. The caller must have
// filled the bit window beforehand.
static inline int ReadSymbol(const HuffmanCode* table, VP8LBitReader* br) {
  uint32_t val = VP8LPrefetchBits(br);
  table += val & HUFFMAN_TABLE_MASK;
  int nbits = table->bits - HUFFMAN_TABLE_BITS;
  if (nbits > 0) {
    // Step over the root bits first, so that the second index starts at the next unread bit. The
    // entry reached there counts the bits after the root, and the position advances by those alone
    // below.
    VP8LSetBitPos(br, br->bit_pos_ + HUFFMAN_TABLE_BITS);
    val = VP8LPrefetchBits(br);
    table += table->value;
    table += val & ((1 << nbits) - 1);
  }
  VP8LSetBitPos(br, br->bit_pos_ + table->bits);
  return table->value;
}

// A whole literal (returned as BITS_SPECIAL_MARKER-free code) or a symbol.
static inline int ReadPackedSymbols(const HTreeGroup* group, VP8LBitReader* br,
                                    uint32_t* dst) {
  const uint32_t val = VP8LPrefetchBits(br) & (HUFFMAN_PACKED_TABLE_SIZE - 1);
  const HuffmanCode32 code = group->packed_table[val];
  // Entries below the marker hold a whole pixel, with the summed length of its four codes in bits.
  // The others hold a length or colour-cache symbol, and the marker is subtracted again before the
  // position moves.
  if (code.bits < BITS_SPECIAL_MARKER) {
    VP8LSetBitPos(br, br->bit_pos_ + code.bits);
    *dst = code.value;
    // Larger than the green symbols, so a finished pixel cannot be taken for one. It must stay
    // equal to PACKED_PIXEL_DONE.
    return NUM_LITERAL_CODES + NUM_LENGTH_CODES + MAX_CACHE_BITS + 10000;  // "pixel done"
  }
  VP8LSetBitPos(br, br->bit_pos_ + code.bits - BITS_SPECIAL_MARKER);
  return static_cast<int>(code.value);
}
#define PACKED_PIXEL_DONE (NUM_LITERAL_CODES + NUM_LENGTH_CODES + MAX_CACHE_BITS + 10000)

// Adds one code's length and value to the packed entry, and returns how many index bits to drop
// before looking up the next code.
static int AccumulateHCode(HuffmanCode hcode, int shift, HuffmanCode32* huff) {
  huff->bits += hcode.bits;
  huff->value |= static_cast<uint32_t>(hcode.value) << shift;
  return hcode.bits;
}

// Fills one entry per possible value of the next bits. This relies on the caller's max_bits test:
// the longest green, red, blue and alpha codes together fit in the index, so root entries suffice
// and no code is cut off.
static void BuildPackedTable(HTreeGroup* htree_group) {
  for (uint32_t code = 0; code < HUFFMAN_PACKED_TABLE_SIZE; ++code) {
    uint32_t bits = code;
    HuffmanCode32* const huff = &htree_group->packed_table[bits];
    HuffmanCode hcode = htree_group->htrees[GREEN][bits];
    // A copy or cache symbol is not a pixel by itself, so the entry stores the green symbol and
    // leaves the rest to the pixel loop.
    if (hcode.value >= NUM_LITERAL_CODES) {
      huff->bits = hcode.bits + BITS_SPECIAL_MARKER;
      huff->value = hcode.value;
    } else {
      huff->bits = 0;
      huff->value = 0;
      // The stream order is green, red, blue, alpha, while the shifts put the values at their ARGB
      // places. Index bits left over belong to the next pixel: entries that differ in those alone
      // hold the same pixel.
      bits >>= AccumulateHCode(hcode, 8, huff);
      bits >>= AccumulateHCode(htree_group->htrees[RED][bits], 16, huff);
      bits >>= AccumulateHCode(htree_group->htrees[BLUE][bits], 0, huff);
      bits >>= AccumulateHCode(htree_group->htrees[ALPHA][bits], 24, huff);
      (void)bits;
    }
  }
}

//------------------------------------------------------------------------------
// Prefix codes

static int ReadHuffmanCodeLengths(VP8LDecoder* dec, const int* code_length_code_lengths,
                                  int num_symbols, int* code_lengths) {
  int ok = 0;
  VP8LBitReader* const br = &dec->br_;
  int max_symbol;
  // Used when a repeat code comes before the first non-zero length.
  int prev_code_len = DEFAULT_CODE_LENGTH;
  HuffmanCode table[1 << LENGTHS_TABLE_BITS];

  if (!VP8LBuildHuffmanTable(table, LENGTHS_TABLE_BITS, code_length_code_lengths,
                             CODE_LENGTH_CODES)) {
    goto End;
  }

  if (VP8LReadBits(br, 1)) {  // a max_symbol field follows
    // The 3-bit field gives a width of 2 to 16 bits, so max_symbol lies between 2 and 65537 and
    // has to be checked against the alphabet.
    const int length_nbits = 2 + 2 * static_cast<int>(VP8LReadBits(br, 3));
    max_symbol = 2 + static_cast<int>(VP8LReadBits(br, length_nbits));
    if (max_symbol > num_symbols) goto End;
  } else {
    max_symbol = num_symbols;
  }

  {
    int symbol = 0;
    while (symbol < num_symbols) {
      // max_symbol counts symbols read, not lengths written, so a whole run costs one. Lengths not
      // reached keep the zeros ReadHuffmanCode put there.
      if (max_symbol-- == 0) break;
      VP8LFillBitWindow(br);
      const HuffmanCode* p = &table[VP8LPrefetchBits(br) & LENGTHS_TABLE_MASK];
      VP8LSetBitPos(br, br->bit_pos_ + p->bits);
      const int code_len = p->value;
      if (code_len < kCodeLengthLiterals) {
        code_lengths[symbol++] = code_len;
        // Zeros are not remembered: after the lengths 5, 0 a repeat code writes 5 again.
        if (code_len != 0) prev_code_len = code_len;
      } else {
        const int use_prev = (code_len == kCodeLengthRepeatCode);
        const int slot = code_len - kCodeLengthLiterals;
        const int extra_bits = kCodeLengthExtraBits[slot];
        const int repeat_offset = kCodeLengthRepeatOffsets[slot];
        int repeat = static_cast<int>(VP8LReadBits(br, extra_bits)) + repeat_offset;
        // A run may end exactly at the alphabet's end but not beyond it. This bounds the writes
        // into code_lengths.
        if (symbol + repeat > num_symbols) goto End;
        const int length = use_prev ? prev_code_len : 0;
        while (repeat-- > 0) code_lengths[symbol++] = length;
      }
    }
  }
  ok = 1;

End:
  if (!ok) return VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
  return ok;
}

// Reads one code into `table`; returns its size in entries, 0 on failure.
static int ReadHuffmanCode(int alphabet_size, VP8LDecoder* dec, int* code_lengths,
                           HuffmanCode* table) {
  int ok = 0;
  int size = 0;
  VP8LBitReader* const br = &dec->br_;
  const int simple_code = VP8LReadBits(br, 1);

  // The array is shared by the codes read in turn, so the previous code's lengths must go.
  // ReadHuffmanCodes also scans it after this call, for the longest code and the largest distance
  // symbol.
  memset(code_lengths, 0, alphabet_size * sizeof(*code_lengths));

  if (simple_code) {
    // A simple code lists one or two symbols of length 1: the first takes 1 or 8 bits, the second
    // 8 bits.
    const int num_symbols = VP8LReadBits(br, 1) + 1;
    const int first_symbol_len_code = VP8LReadBits(br, 1);
    int symbol = VP8LReadBits(br, (first_symbol_len_code == 0) ? 1 : 8);
    // Symbols beyond the alphabet fall outside the lengths that are used.
    if (symbol < alphabet_size) code_lengths[symbol] = 1;
    if (num_symbols == 2) {
      symbol = VP8LReadBits(br, 8);
      if (symbol < alphabet_size) code_lengths[symbol] = 1;
    }
    ok = 1;
  } else {
    int code_length_code_lengths[CODE_LENGTH_CODES] = {0};
    // Between 4 and 19 lengths follow, in the order of kCodeLengthCodeOrder. Those not sent stay
    // 0, which means the symbol is unused.
    const int num_codes = VP8LReadBits(br, 4) + 4;
    for (int i = 0; i < num_codes; ++i) {
      code_length_code_lengths[kCodeLengthCodeOrder[i]] = VP8LReadBits(br, 3);
    }
    ok = ReadHuffmanCodeLengths(dec, code_length_code_lengths, alphabet_size, code_lengths);
  }

  // Checked before the table is built, so that lengths read past the end of the data are not
  // accepted as a code.
  ok = ok && !VP8LIsEndOfStream(br);
  if (ok) size = VP8LBuildHuffmanTable(table, HUFFMAN_TABLE_BITS, code_lengths, alphabet_size);
  // A size of 0 means the lengths do not form a valid code.
  if (!ok || size == 0) return VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
  return size;
}

// Reads the prefix codes of one image, preceded at level 0 by an optional entropy image that
// assigns a group of five codes to each block. On success hdr_ takes ownership of the image,
// tables and groups; on failure they are freed here.
static int ReadHuffmanCodes(VP8LDecoder* dec, int xsize, int ysize,
                            int color_cache_bits, int allow_recursion) {
  VP8LBitReader* const br = &dec->br_;
  VP8LMetadata* const hdr = &dec->hdr_;
  uint32_t* huffman_image = nullptr;
  HTreeGroup* htree_groups = nullptr;
  HuffmanCode* huffman_tables = nullptr;
  HuffmanCode* huffman_table = nullptr;
  int num_htree_groups = 1;
  int num_htree_groups_max = 1;
  int* mapping = nullptr;
  int* code_lengths = nullptr;
  int max_distance_symbol = -1;
  // Entries needed for the five tables of one group. It depends on the cache bits because the
  // green alphabet grows with the colour cache.
  const int table_size = kTableSize[color_cache_bits];
  int ok = 0;

  if (allow_recursion && VP8LReadBits(br, 1)) {
    // The entropy image: one group index per block.
    const int huffman_precision = VP8LReadBits(br, 3) + 2;
    const int huffman_xsize = VP8LSubSampleSize(xsize, huffman_precision);
    const int huffman_ysize = VP8LSubSampleSize(ysize, huffman_precision);
    const int huffman_pixs = huffman_xsize * huffman_ysize;
    // The entropy image is decoded with is_level0 = 0, so it has neither transforms nor an entropy
    // image of its own and the recursion ends there.
    if (!DecodeImageStream(huffman_xsize, huffman_ysize, 0, dec, &huffman_image)) {
      goto Error;
    }
    // Set after the call above, because decoding a sub-image clears the whole of hdr_ on its way
    // out.
    hdr->huffman_subsample_bits_ = huffman_precision;
    for (int i = 0; i < huffman_pixs; ++i) {
      // The index sits in the red and green bytes: pixel 0xff000300 gives group 3, and
      // num_htree_groups_max becomes at least 4.
      const int group = (huffman_image[i] >> 8) & 0xffff;
      huffman_image[i] = group;
      if (group >= num_htree_groups_max) num_htree_groups_max = group + 1;
    }
    // Many groups (or more than blocks): keep only those the image uses.
    if (num_htree_groups_max > GROUP_REMAP_THRESHOLD ||
        num_htree_groups_max > static_cast<int64_t>(xsize) * ysize) {
      mapping = static_cast<int*>(
          WebPSafeMalloc(static_cast<uint64_t>(num_htree_groups_max), sizeof(*mapping)));
      if (mapping == nullptr) {
        VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
        goto Error;
      }
      // Bytes of 0xff make each int -1, the mark of a group that no block uses.
      memset(mapping, 0xff, num_htree_groups_max * sizeof(*mapping));
      num_htree_groups = 0;
      for (int i = 0; i < huffman_pixs; ++i) {
        int* const mapped_group = &mapping[huffman_image[i]];
        // Groups are numbered by first use. Blocks 7, 7, 2 become 0, 0, 1, so two groups are
        // allocated instead of eight.
        if (*mapped_group == -1) *mapped_group = num_htree_groups++;
        huffman_image[i] = *mapped_group;
      }
    } else {
      num_htree_groups = num_htree_groups_max;
    }
  }

  if (br->eos_) goto Error;

  {
    // The largest alphabet bounds the code-length array.
    int max_alphabet_size = 0;
    for (int j = 0; j < HUFFMAN_CODES_PER_META_CODE; ++j) {
      int alphabet_size = kAlphabetSize[j];
      if (j == 0 && color_cache_bits > 0) alphabet_size += 1 << color_cache_bits;
      if (max_alphabet_size < alphabet_size) max_alphabet_size = alphabet_size;
    }
    code_lengths = static_cast<int*>(
        WebPSafeCalloc(static_cast<uint64_t>(max_alphabet_size), sizeof(*code_lengths)));
    // One allocation holds the tables of the kept groups back to back. The htrees pointers point
    // into it, so it must live as long as the groups.
    huffman_tables = static_cast<HuffmanCode*>(WebPSafeMalloc(
        static_cast<uint64_t>(num_htree_groups) * table_size, sizeof(*huffman_tables)));
    htree_groups = VP8LHtreeGroupsNew(num_htree_groups);
    if (htree_groups == nullptr || code_lengths == nullptr || huffman_tables == nullptr) {
      VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
      goto Error;
    }
  }

  huffman_table = huffman_tables;
  for (int i = 0; i < num_htree_groups_max; ++i) {
    // Unused groups are read into scratch tables and dropped.
    if (mapping != nullptr && mapping[i] == -1) {
      // The codes follow one another in the stream without sizes, so an unused group must still be
      // parsed to reach the next one.
      HuffmanCode* const scratch = static_cast<HuffmanCode*>(
          WebPSafeMalloc(static_cast<uint64_t>(table_size), sizeof(HuffmanCode)));
      if (scratch == nullptr) {
        VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
        goto Error;
      }
      int good = 1;
      for (int j = 0; j < HUFFMAN_CODES_PER_META_CODE && good; ++j) {
        int alphabet_size = kAlphabetSize[j];
        if (j == 0 && color_cache_bits > 0) alphabet_size += 1 << color_cache_bits;
        good = ReadHuffmanCode(alphabet_size, dec, code_lengths, scratch) != 0;
      }
      WebPSafeFree(scratch);
      if (!good) goto Error;
      continue;
    }
    HTreeGroup* const htree_group = &htree_groups[(mapping == nullptr) ? i : mapping[i]];
    HuffmanCode** const htrees = htree_group->htrees;
    int total_size = 0;
    int is_trivial_literal = 1;
    int max_bits = 0;
    for (int j = 0; j < HUFFMAN_CODES_PER_META_CODE; ++j) {
      int alphabet_size = kAlphabetSize[j];
      // The table starts where the previous one ended; its size is known after the read, and
      // huffman_table then moves on by that much.
      htrees[j] = huffman_table;
      if (j == 0 && color_cache_bits > 0) alphabet_size += 1 << color_cache_bits;
      const int size = ReadHuffmanCode(alphabet_size, dec, code_lengths, huffman_table);
      if (size == 0) goto Error;
      if (is_trivial_literal && kLiteralMap[j] == 1) {
        is_trivial_literal = (huffman_table->bits == 0);
      }
      // The root entry has 0 bits when the code has a single symbol. A total of 0 over the five
      // codes therefore means that a symbol of this group reads nothing from the stream.
      total_size += huffman_table->bits;
      huffman_table += size;
      if (j == DIST) {
        // Raises the largest distance symbol over the groups that are kept. FarthestCopy derives
        // the size of the sliding window from it, so missing one would let a copy reach behind the
        // window.
        for (int k = alphabet_size - 1; k > max_distance_symbol; --k) {
          if (code_lengths[k] != 0) max_distance_symbol = k;
        }
      }
      // Sums the longest green, red, blue and alpha codes, the worst-case length of a literal, to
      // decide below whether a packed table can hold it.
      if (j <= ALPHA) {
        int local_max_bits = code_lengths[0];
        for (int k = 1; k < alphabet_size; ++k) {
          if (code_lengths[k] > local_max_bits) local_max_bits = code_lengths[k];
        }
        max_bits += local_max_bits;
      }
    }
    htree_group->is_trivial_literal = is_trivial_literal;
    htree_group->is_trivial_code = 0;
    // Opaque pictures: the alpha of a literal costs no lookup.
    htree_group->is_trivial_alpha = (htrees[ALPHA][0].bits == 0);
    // Alpha alone in the top byte, for groups where red or blue still vary. It is replaced below
    // when the three are constant together.
    htree_group->literal_arb = static_cast<uint32_t>(htrees[ALPHA][0].value) << 24;
    if (is_trivial_literal) {
      const int red = htrees[RED][0].value;
      const int blue = htrees[BLUE][0].value;
      const int alpha = htrees[ALPHA][0].value;
      htree_group->literal_arb = (static_cast<uint32_t>(alpha) << 24) | (red << 16) | blue;
      // The green test is needed because a lone green symbol may also be a copy length or a cache
      // index, which is not a colour. If it is a literal, the pixel loop writes this value without
      // touching the bit reader.
      if (total_size == 0 && htrees[GREEN][0].value < NUM_LITERAL_CODES) {
        htree_group->is_trivial_code = 1;
        htree_group->literal_arb |= htrees[GREEN][0].value << 8;
      }
    }
    htree_group->use_packed_table =
        !htree_group->is_trivial_code && (max_bits < HUFFMAN_PACKED_BITS);
    if (htree_group->use_packed_table) BuildPackedTable(htree_group);
  }
  ok = 1;

  // From here ClearMetadata is responsible for freeing these, so the cleanup below leaves them
  // alone when ok is set.
  hdr->huffman_image_ = huffman_image;
  hdr->num_htree_groups_ = num_htree_groups;
  hdr->htree_groups_ = htree_groups;
  hdr->huffman_tables_ = huffman_tables;
  hdr->max_distance_symbol_ = max_distance_symbol;

Error:
  WebPSafeFree(code_lengths);
  WebPSafeFree(mapping);
  if (!ok) {
    WebPSafeFree(huffman_image);
    WebPSafeFree(huffman_tables);
    VP8LHtreeGroupsFree(htree_groups);
    // Failures in the header are bitstream errors, out-of-memory included.
    VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
  }
  return ok;
}

//------------------------------------------------------------------------------
// Pixel loops

static inline HTreeGroup* GetHtreeGroupForPos(VP8LMetadata* const hdr, int x, int y) {
  // Without an entropy image the first group serves the whole picture.
  if (hdr->huffman_image_ == nullptr) return hdr->htree_groups_;
  const int bits = hdr->huffman_subsample_bits_;
  return hdr->htree_groups_ + hdr->huffman_image_[hdr->huffman_xsize_ * (y >> bits) + (x >> bits)];
}

// Saves the reader, the position and the colour cache together. The pixel loop calls it when the
// cache has taken in the pixels before last_pixel, so the three agree.
static void SaveState(VP8LDecoder* const dec, int last_pixel) {
  dec->saved_br_ = dec->br_;
  dec->saved_last_pixel_ = last_pixel;
  if (dec->hdr_.color_cache_size_ > 0) {
    VP8LColorCacheCopy(&dec->hdr_.color_cache_, &dec->hdr_.saved_color_cache_);
  }
}

// Goes back to the last save point and reports a suspension. Pixels written after that point are
// decoded again, to the same values, once more data has arrived.
static void RestoreState(VP8LDecoder* const dec) {
  dec->status_ = VP8_STATUS_SUSPENDED;
  dec->br_ = dec->saved_br_;
  dec->last_pixel_ = dec->saved_last_pixel_;
  if (dec->hdr_.color_cache_size_ > 0) {
    VP8LColorCacheCopy(&dec->hdr_.saved_color_cache_, &dec->hdr_.color_cache_);
  }
}

// The longest copy (length prefix 23 with all extra bits set).
constexpr int kMaxCopyLength = 4096;

// How far back (in pixels) a copy of a picture `width` wide can reach with
// distance symbols up to `max_distance_symbol`.
static int FarthestCopy(int width, int max_distance_symbol) {
  // No distance symbol was seen, so the picture has no copies.
  if (max_distance_symbol < 0) return 0;
  const int max_code = LargestPrefixValue(max_distance_symbol);
  // Codes above CODE_TO_PLANE_CODES are plain distances shifted by that amount. The smaller ones
  // name neighbouring pixels, whose distance depends on the width, so the loop tries them one by
  // one.
  int farthest = (max_code > CODE_TO_PLANE_CODES) ? max_code - CODE_TO_PLANE_CODES : 0;
  for (int code = 1; code <= std::min(max_code, CODE_TO_PLANE_CODES); ++code) {
    farthest = std::max(farthest, VP8LPlaneCodeToDistance(width, code));
  }
  return farthest;
}

// Overlapping copies repeat the pattern: copy forward pixel by pixel.
template <typename T>
static inline void CopyBlock(T* const dst, int dist, int length) {
  // With dist 1 and length 3, the pixel before dst is written three times, since later reads see
  // earlier writes. memcpy or memmove would not give that result.
  const T* const src = dst - dist;
  for (int i = 0; i < length; ++i) dst[i] = src[i];
}

// Decodes from last_pixel_ until last_row is complete; a copy may run further, up to the end of
// the image. A suspension also returns 1, with status_ set to VP8_STATUS_SUSPENDED, so incremental
// callers must look at status_ as well.
int VP8LDecodeImageData(VP8LDecoder* const dec, uint32_t* const data, int width,
                        int height, int last_row, VP8LProcessRowsFunc process_func) {
  int row = dec->last_pixel_ / width;
  int col = dec->last_pixel_ % width;
  VP8LBitReader* const br = &dec->br_;
  VP8LMetadata* const hdr = &dec->hdr_;
  // With a sliding window, `picture` is where pixel 0 would be: only the
  // window [pixels_, pixels_ + window_pixels_) is ever read or written.
  const bool sliding = (data == dec->pixels_) && (dec->window_pixels_ > 0);
  uint32_t* picture = data - (sliding ? dec->window_origin_ : 0);
  uint32_t* const window_end = data + dec->window_pixels_;
  uint32_t* src = picture + dec->last_pixel_;
  uint32_t* last_cached = src;
  uint32_t* src_end = picture + static_cast<ptrdiff_t>(width) * height;     // end of the image
  uint32_t* src_last = picture + static_cast<ptrdiff_t>(width) * last_row;  // end of what is needed
  const int len_code_limit = NUM_LITERAL_CODES + NUM_LENGTH_CODES;
  const int color_cache_limit = len_code_limit + hdr->color_cache_size_;
  // Incremental decoding saves its state on entering the loop, so RestoreState has a point to
  // return to. Otherwise the value is a row no picture reaches, as heights have 14 bits.
  int next_sync_row = dec->incremental_ ? row : 1 << 24;
  VP8LColorCache* const color_cache =
      (hdr->color_cache_size_ > 0) ? &hdr->color_cache_ : nullptr;
  const int mask = hdr->huffman_mask_;
  // At the end of the image there is no block to look up, hence the test.
  const HTreeGroup* htree_group = (src < src_last) ? GetHtreeGroupForPos(hdr, col, row) : nullptr;

  while (src < src_last) {
    int code;
    // Slides before less than one longest copy of room is left, so the writes below need no check
    // against the window's end.
    if (sliding && window_end - src < kMaxCopyLength) {
      // Keep the last window_keep_ pixels (the farthest copy, the rows not
      // yet transformed, the colour cache's lag) at the start of the window.
      const ptrdiff_t shift = (src - data) - dec->window_keep_;
      memmove(data, src - dec->window_keep_, static_cast<size_t>(dec->window_keep_) * sizeof(*data));
      // The window's first pixel now has a higher picture index. Moving picture, src and the other
      // pointers back by the same shift keeps src - picture, the pixel's position, unchanged.
      dec->window_origin_ += static_cast<int>(shift);
      picture -= shift;
      src -= shift;
      last_cached -= shift;
      src_end -= shift;
      src_last -= shift;
    }
    if (row >= next_sync_row) {
      SaveState(dec, static_cast<int>(src - picture));
      next_sync_row = row + SYNC_EVERY_N_ROWS;
    }
    // A new block starts here, or a new row. A copy that ends inside a block looks its group up
    // itself, further down.
    if ((col & mask) == 0) htree_group = GetHtreeGroupForPos(hdr, col, row);
    if (htree_group->is_trivial_code) {
      *src = htree_group->literal_arb;
      goto AdvanceByOne;
    }
    VP8LFillBitWindow(br);
    if (htree_group->use_packed_table) {
      code = ReadPackedSymbols(htree_group, br, src);
      // src has not advanced, so a pixel made from bits past the end is not counted.
      if (VP8LIsEndOfStream(br)) break;
      if (code == PACKED_PIXEL_DONE) goto AdvanceByOne;
    } else {
      code = ReadSymbol(htree_group->htrees[GREEN], br);
    }
    if (VP8LIsEndOfStream(br)) break;
    if (code < NUM_LITERAL_CODES) {  // literal
      if (htree_group->is_trivial_literal) {
        *src = htree_group->literal_arb | (code << 8);
      } else {
        const int red = ReadSymbol(htree_group->htrees[RED], br);
        // Codes have at most 15 bits, so one fill covers green and red, and this one covers blue
        // and alpha.
        VP8LFillBitWindow(br);
        const int blue = ReadSymbol(htree_group->htrees[BLUE], br);
        const uint32_t alpha = htree_group->is_trivial_alpha
                                   ? htree_group->literal_arb
                                   : static_cast<uint32_t>(ReadSymbol(htree_group->htrees[ALPHA], br)) << 24;
        if (VP8LIsEndOfStream(br)) break;
        *src = alpha | (red << 16) | (code << 8) | blue;
      }
    AdvanceByOne:
      ++src;
      ++col;
      if (col >= width) {
        col = 0;
        ++row;
        if (process_func != nullptr) {
          if ((row % NUM_ARGB_CACHE_ROWS) == 0) process_func(dec, row);
        }
        if (color_cache != nullptr) {
          // Literals enter the cache in batches, at the end of a row. Copies and cache lookups
          // flush the pending ones earlier.
          VP8LColorCacheInsertRange(color_cache, last_cached, src);
          last_cached = src;
        }
      }
    } else if (code < len_code_limit) {  // backward reference
      // Symbol 256 is length symbol 0, a copy of one pixel.
      const int length_sym = code - NUM_LITERAL_CODES;
      const int length = GetCopyLength(length_sym, br);
      const int dist_symbol = ReadSymbol(htree_group->htrees[DIST], br);
      VP8LFillBitWindow(br);
      const int dist_code = GetCopyDistance(dist_symbol, br);
      // Small codes are positions around the current pixel: code 1 is the pixel above, at distance
      // width, and code 2 the one to the left, at distance 1.
      const int dist = VP8LPlaneCodeToDistance(width, dist_code);
      if (VP8LIsEndOfStream(br)) break;
      // Measured from the start of the window (the picture's start unless
      // it slides, and a sliding window always holds the farthest copy).
      if (src - data < static_cast<ptrdiff_t>(dist) ||
          src_end - src < static_cast<ptrdiff_t>(length)) {
        goto Error;
      }
      CopyBlock(src, dist, length);
      src += length;
      col += length;
      // A copy may span several rows. With width 10, col 8 and length 25, col goes to 33 and then
      // to 3, and row grows by 3.
      while (col >= width) {
        col -= width;
        ++row;
        if (process_func != nullptr) {
          if ((row % NUM_ARGB_CACHE_ROWS) == 0) process_func(dec, row);
        }
      }
      // At src_end there is no further block. If col is at a block's left edge, the top of the
      // loop does the lookup instead.
      if (src < src_end) {
        if (col & mask) htree_group = GetHtreeGroupForPos(hdr, col, row);
      }
      if (color_cache != nullptr) {
        VP8LColorCacheInsertRange(color_cache, last_cached, src);
        last_cached = src;
      }
    } else if (code < color_cache_limit) {  // colour cache
      const int key = code - len_code_limit;
      // The symbol may refer to a pixel decoded just before, so the pending pixels must enter the
      // cache before the lookup. The pixel at src is not written yet and stays out.
      VP8LColorCacheInsertRange(color_cache, last_cached, src);
      last_cached = src;
      *src = VP8LColorCacheLookup(color_cache, key);
      goto AdvanceByOne;
    } else {
      goto Error;  // not a valid symbol
    }
  }

  br->eos_ = VP8LIsEndOfStream(br);
  // Running out of data matters here while pixels are missing. At src_end it can simply mean that
  // the last bits were used.
  if (dec->incremental_ && br->eos_ && src < src_end) {
    RestoreState(dec);
  } else if ((dec->incremental_ && src >= src_last) || !br->eos_) {
    // Process the rows decoded so far (the pixel at src is not complete).
    if (process_func != nullptr) process_func(dec, row > last_row ? last_row : row);
    dec->status_ = VP8_STATUS_OK;
    dec->last_pixel_ = static_cast<int>(src - picture);
  } else {
    // Truncated outside incremental decoding.
    goto Error;
  }
  return 1;

Error:
  return VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
}

// The byte-per-pixel variant of the loop above, for streams that pass VP8LIs8bOptimizable. Red,
// blue and alpha codes take no bits there, so the green symbol alone is read and stored.
int VP8LDecodeAlphaData(VP8LDecoder* const dec, uint8_t* const data, int width,
                        int height, int last_row, VP8LProcessRowsFunc process_func) {
  int row = dec->last_pixel_ / width;
  int col = dec->last_pixel_ % width;
  VP8LBitReader* const br = &dec->br_;
  VP8LMetadata* const hdr = &dec->hdr_;
  int pos = dec->last_pixel_;
  const int end = width * height;
  const int last = width * last_row;
  const int len_code_limit = NUM_LITERAL_CODES + NUM_LENGTH_CODES;
  const int mask = hdr->huffman_mask_;
  const HTreeGroup* htree_group = (pos < last) ? GetHtreeGroupForPos(hdr, col, row) : nullptr;
  while (!br->eos_ && pos < last) {
    if ((col & mask) == 0) htree_group = GetHtreeGroupForPos(hdr, col, row);
    VP8LFillBitWindow(br);
    const int code = ReadSymbol(htree_group->htrees[GREEN], br);
    if (code < NUM_LITERAL_CODES) {
      data[pos] = static_cast<uint8_t>(code);
      ++pos;
      ++col;
      if (col >= width) {
        col = 0;
        ++row;
        if (process_func != nullptr && (row % NUM_ARGB_CACHE_ROWS) == 0) process_func(dec, row);
      }
    } else if (code < len_code_limit) {
      const int length_sym = code - NUM_LITERAL_CODES;
      const int length = GetCopyLength(length_sym, br);
      const int dist_symbol = ReadSymbol(htree_group->htrees[DIST], br);
      VP8LFillBitWindow(br);
      const int dist_code = GetCopyDistance(dist_symbol, br);
      const int dist = VP8LPlaneCodeToDistance(width, dist_code);
      if (pos >= dist && end - pos >= length) {
        CopyBlock(data + pos, dist, length);
      } else {
        return VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
      }
      pos += length;
      col += length;
      while (col >= width) {
        col -= width;
        ++row;
        if (process_func != nullptr && (row % NUM_ARGB_CACHE_ROWS) == 0) process_func(dec, row);
      }
      if (pos < last && (col & mask)) htree_group = GetHtreeGroupForPos(hdr, col, row);
    } else {
      return VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);  // no cache here
    }
    br->eos_ = VP8LIsEndOfStream(br);
  }
  // Runs before the end-of-data test, so complete rows reach the row function even when the stream
  // is truncated.
  if (process_func != nullptr) process_func(dec, row > last_row ? last_row : row);
  if (!br->eos_) {
    dec->status_ = VP8_STATUS_OK;
  } else if (pos < end) {
    // Unlike VP8LDecodeImageData, this returns 0 on missing data and leaves last_pixel_ where it
    // was.
    dec->status_ = VP8_STATUS_SUSPENDED;
    return 0;
  }
  dec->last_pixel_ = pos;
  return 1;
}

//------------------------------------------------------------------------------
// Transforms, header and streams

static void ClearTransform(VP8LTransform* const transform) {
  WebPSafeFree(transform->data_);
  transform->data_ = nullptr;
}

// Palette deltas become colours; entries beyond the palette are zero.
static int ExpandColorMap(int num_colors, VP8LTransform* const transform) {
  // For bits_ 0, 1, 2 and 3 this is 256, 16, 4 and 2 entries, the full range of a packed index. An
  // index beyond the coded palette therefore still reads inside the table.
  const int final_num_colors = 1 << (8 >> transform->bits_);
  uint32_t* const new_color_map = static_cast<uint32_t*>(
      WebPSafeMalloc(static_cast<uint64_t>(final_num_colors), sizeof(*new_color_map)));
  if (new_color_map == nullptr) return 0;
  uint8_t* const data = reinterpret_cast<uint8_t*>(transform->data_);
  uint8_t* const new_data = reinterpret_cast<uint8_t*>(new_color_map);
  new_color_map[0] = transform->data_[0];
  int i;
  for (i = 4; i < 4 * num_colors; ++i) {
    // Each channel adds to the same channel of the previous colour, modulo 256: 0xf0 followed by a
    // delta of 0x20 gives 0x10, with no carry into the next channel.
    new_data[i] = (data[i] + new_data[i - 4]) & 0xff;
  }
  for (; i < 4 * final_num_colors; ++i) new_data[i] = 0;
  WebPSafeFree(transform->data_);
  transform->data_ = new_color_map;
  return 1;
}

static int ReadTransform(int* const xsize, int const* ysize, VP8LDecoder* const dec) {
  int ok = 1;
  VP8LBitReader* const br = &dec->br_;
  VP8LTransform* transform = &dec->transforms_[dec->next_transform_];
  const VP8LImageTransformType type =
      static_cast<VP8LImageTransformType>(VP8LReadBits(br, 2));

  // Since a type may appear once and has 2 bits, next_transform_ cannot exceed four.
  if (dec->transforms_seen_ & (1U << type)) return 0;  // each type once
  dec->transforms_seen_ |= (1U << type);

  transform->type_ = type;
  // The width before this transform, which its inverse has to restore. A palette shrinks *xsize
  // below, and transforms read later see the packed width.
  transform->xsize_ = *xsize;
  transform->ysize_ = *ysize;
  // Cleared and counted before the data is read, so VP8LClear can free this slot even if the read
  // fails.
  transform->data_ = nullptr;
  ++dec->next_transform_;

  switch (type) {
    case PREDICTOR_TRANSFORM:
    case CROSS_COLOR_TRANSFORM:
      transform->bits_ = VP8LReadBits(br, 3) + 2;
      ok = DecodeImageStream(VP8LSubSampleSize(transform->xsize_, transform->bits_),
                             VP8LSubSampleSize(transform->ysize_, transform->bits_), 0, dec,
                             &transform->data_);
      break;
    case COLOR_INDEXING_TRANSFORM: {
      const int num_colors = VP8LReadBits(br, 8) + 1;
      // Small palettes pack 2, 4 or 8 indices into one pixel. With 5 colours bits is 1, and a
      // picture 101 wide is coded 51 wide.
      const int bits = (num_colors > 16) ? 0 : (num_colors > 4) ? 1 : (num_colors > 2) ? 2 : 3;
      *xsize = VP8LSubSampleSize(transform->xsize_, bits);
      transform->bits_ = bits;
      ok = DecodeImageStream(num_colors, 1, 0, dec, &transform->data_);
      if (ok && !ExpandColorMap(num_colors, transform)) {
        return VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
      }
      break;
    }
    case SUBTRACT_GREEN:
      break;
  }
  return ok;
}

static void InitMetadata(VP8LMetadata* const hdr) { memset(hdr, 0, sizeof(*hdr)); }

// Frees what hdr_ owns and then zeroes it, so a second call finds null pointers and a size of 0.
static void ClearMetadata(VP8LMetadata* const hdr) {
  WebPSafeFree(hdr->huffman_image_);
  WebPSafeFree(hdr->huffman_tables_);
  VP8LHtreeGroupsFree(hdr->htree_groups_);
  VP8LColorCacheClear(&hdr->color_cache_);
  VP8LColorCacheClear(&hdr->saved_color_cache_);
  InitMetadata(hdr);
}

static void UpdateDecoder(VP8LDecoder* const dec, int width, int height) {
  VP8LMetadata* const hdr = &dec->hdr_;
  const int num_bits = hdr->huffman_subsample_bits_;
  dec->width_ = width;
  dec->height_ = height;
  hdr->huffman_xsize_ = VP8LSubSampleSize(width, num_bits);
  // Blocks of 8 pixels give mask 7, so a lookup is due where col & 7 is 0. Without an entropy
  // image the mask has every bit set, and the lookup happens at column 0 alone.
  hdr->huffman_mask_ = (num_bits == 0) ? ~0 : (1 << num_bits) - 1;
}

// Reads one image. At level 0 it stops after the codes, which stay in hdr_ for the pixel loop; a
// sub-image is decoded completely, its codes are dropped and the pixels go to the caller, who must
// free them.
static int DecodeImageStream(int xsize, int ysize, int is_level0,
                             VP8LDecoder* const dec, uint32_t** const decoded_data) {
  int ok = 1;
  int transform_xsize = xsize;
  int transform_ysize = ysize;
  VP8LBitReader* const br = &dec->br_;
  VP8LMetadata* const hdr = &dec->hdr_;
  uint32_t* data = nullptr;
  int color_cache_bits = 0;

  if (is_level0) {
    while (ok && VP8LReadBits(br, 1)) ok = ReadTransform(&transform_xsize, &transform_ysize, dec);
  }

  if (ok && VP8LReadBits(br, 1)) {
    color_cache_bits = VP8LReadBits(br, 4);
    ok = (color_cache_bits >= 1 && color_cache_bits <= MAX_CACHE_BITS);
    if (!ok) {
      VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
      goto End;
    }
  }

  // Takes the width left by the transforms, since the entropy image covers the coded pixels rather
  // than the final ones.
  ok = ok && ReadHuffmanCodes(dec, transform_xsize, transform_ysize, color_cache_bits, is_level0);
  if (!ok) {
    // If a deeper call has already recorded a cause, such as OUT_OF_MEMORY, that cause remains.
    VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
    goto End;
  }

  if (color_cache_bits > 0) {
    hdr->color_cache_size_ = 1 << color_cache_bits;
    if (!VP8LColorCacheInit(&hdr->color_cache_, color_cache_bits)) {
      ok = VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
      goto End;
    }
  } else {
    hdr->color_cache_size_ = 0;
  }
  // Sub-images overwrite width_ and height_ as well. The level-0 call comes to this point last, so
  // the main image's coded size is what remains.
  UpdateDecoder(dec, transform_xsize, transform_ysize);

  if (is_level0) {
    dec->state_ = READ_HDR;
    goto End;
  }

  {
    const uint64_t total_size = static_cast<uint64_t>(transform_xsize) * transform_ysize;
    data = static_cast<uint32_t*>(WebPSafeMalloc(total_size, sizeof(*data)));
    if (data == nullptr) {
      ok = VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
      goto End;
    }
  }

  ok = VP8LDecodeImageData(dec, data, transform_xsize, transform_ysize, transform_ysize, nullptr);
  ok = ok && !br->eos_;

End:
  if (!ok) {
    WebPSafeFree(data);
    ClearMetadata(hdr);
  } else {
    if (decoded_data != nullptr) {
      *decoded_data = data;
    } else {
      WebPSafeFree(data);  // only the level-0 call passes no output
    }
    // Decoding a sub-image moved last_pixel_ to its own end; the next image has to start at 0.
    dec->last_pixel_ = 0;
    if (!is_level0) ClearMetadata(hdr);  // a sub-image's codes are done
  }
  return ok;
}

int VP8LDecodeImageStreamHeader(int xsize, int ysize, VP8LDecoder* dec) {
  return DecodeImageStream(xsize, ysize, 1, dec, nullptr);
}

//------------------------------------------------------------------------------
// Buffers

int VP8LAllocateInternalBuffers32b(VP8LDecoder* const dec, int final_width, int allow_window) {
  uint64_t num_pixels = static_cast<uint64_t>(dec->width_) * dec->height_;
  // What a sliding window must keep behind the next pixel: the farthest
  // copy the codes allow, the rows not yet transformed and the pixels the
  // colour cache has still to take in.
  const uint64_t farthest =
      static_cast<uint64_t>(FarthestCopy(dec->width_, dec->hdr_.max_distance_symbol_));
  // For width 1000 and no copy reaching beyond 18 rows, with 16 cache rows, this is 18000 + 1000 +
  // 4096 = 23096 pixels.
  const uint64_t keep =
      std::max<uint64_t>(farthest, static_cast<uint64_t>(NUM_ARGB_CACHE_ROWS + 2) * dec->width_) +
      dec->width_ + kMaxCopyLength;
  dec->window_pixels_ = 0;
  dec->window_origin_ = 0;
  dec->window_keep_ = 0;
  // Twice keep plus one copy means that a slide frees at least keep pixels, so the move costs
  // little per pixel. In the example the window has 50288 pixels, and pictures of 51 rows or more
  // use it.
  if (allow_window && 2 * keep + kMaxCopyLength < num_pixels) {
    num_pixels = 2 * keep + kMaxCopyLength;
    dec->window_pixels_ = static_cast<int>(num_pixels);
    dec->window_keep_ = static_cast<int>(keep);
  }
  // The row above each block (predictor) and the 16-row cache.
  const uint64_t cache_top_pixels = static_cast<uint64_t>(final_width);
  const uint64_t cache_pixels = static_cast<uint64_t>(final_width) * NUM_ARGB_CACHE_ROWS;
  const uint64_t total = num_pixels + cache_top_pixels + cache_pixels;
  dec->pixels_ = static_cast<uint32_t*>(WebPSafeMallocLargePages(total, sizeof(uint32_t)));
  if (dec->pixels_ == nullptr) {
    dec->argb_cache_ = nullptr;
    return VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
  }
  // Leaves final_width pixels free in front of the cache, for the row above that the predictor
  // reads.
  dec->argb_cache_ = dec->pixels_ + num_pixels + final_width;
  return 1;
}

// pixels_ is typed as 32-bit but holds one byte per pixel here. Rows are turned into output
// straight from it, so there is no ARGB cache.
int VP8LAllocateInternalBuffers8b(VP8LDecoder* const dec) {
  const uint64_t total_num_pixels = static_cast<uint64_t>(dec->width_) * dec->height_;
  dec->argb_cache_ = nullptr;
  dec->pixels_ = static_cast<uint32_t*>(WebPSafeMalloc(total_num_pixels, sizeof(uint8_t)));
  if (dec->pixels_ == nullptr) return VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
  return 1;
}

// True when green carries all the information: no colour cache, whose entries are full pixels, and
// red, blue and alpha codes of zero bits in each group.
int VP8LIs8bOptimizable(const VP8LMetadata* const hdr) {
  if (hdr->color_cache_size_ > 0) return 0;
  for (int i = 0; i < hdr->num_htree_groups_; ++i) {
    HuffmanCode** const htrees = hdr->htree_groups_[i].htrees;
    if (htrees[RED][0].bits > 0) return 0;
    if (htrees[BLUE][0].bits > 0) return 0;
    if (htrees[ALPHA][0].bits > 0) return 0;
  }
  return 1;
}

//------------------------------------------------------------------------------
// Entry points

VP8LDecoder* VP8LNew(void) {
  VP8LDecoder* const dec =
      static_cast<VP8LDecoder*>(WebPSafeCalloc(1ULL, sizeof(*dec)));
  if (dec == nullptr) return nullptr;
  dec->status_ = VP8_STATUS_OK;
  dec->state_ = READ_DIM;
  VP8LDspInit();
  return dec;
}

// Releases the buffers but keeps the struct and its status_, so the cause of a failure can still
// be read afterwards.
void VP8LClear(VP8LDecoder* const dec) {
  if (dec == nullptr) return;
  ClearMetadata(&dec->hdr_);
  WebPSafeFree(dec->pixels_);
  dec->pixels_ = nullptr;
  for (int i = 0; i < dec->next_transform_; ++i) ClearTransform(&dec->transforms_[i]);
  dec->next_transform_ = 0;
  dec->transforms_seen_ = 0;
  WebPSafeFree(dec->rescaler_memory);
  dec->rescaler_memory = nullptr;
  dec->output_ = nullptr;
}

void VP8LDelete(VP8LDecoder* const dec) {
  if (dec != nullptr) {
    VP8LClear(dec);
    WebPSafeFree(dec);
  }
}

static int ReadImageInfo(VP8LBitReader* const br, int* const width,
                         int* const height, int* const has_alpha) {
  if (VP8LReadBits(br, 8) != VP8L_MAGIC_BYTE) return 0;
  *width = VP8LReadBits(br, VP8L_IMAGE_SIZE_BITS) + 1;
  *height = VP8LReadBits(br, VP8L_IMAGE_SIZE_BITS) + 1;
  *has_alpha = VP8LReadBits(br, 1);
  // Version 0 is the one accepted.
  if (VP8LReadBits(br, VP8L_VERSION_BITS) != 0) return 0;
  return !br->eos_;
}

// Sets io->width and io->height before the transforms are read, so they give the final size, while
// dec->width_ becomes the coded one. On failure the decoder is cleared.
int VP8LDecodeHeader(VP8LDecoder* const dec, VP8Io* const io) {
  if (dec == nullptr) return 0;
  if (io == nullptr) return VP8LSetError(dec, VP8_STATUS_INVALID_PARAM);
  int width, height, has_alpha;
  dec->io_ = io;
  dec->status_ = VP8_STATUS_OK;
  VP8LInitBitReader(&dec->br_, io->data, io->data_size);
  if (!ReadImageInfo(&dec->br_, &width, &height, &has_alpha)) {
    VP8LSetError(dec, VP8_STATUS_BITSTREAM_ERROR);
    goto Error;
  }
  dec->state_ = READ_DIM;
  io->width = width;
  io->height = height;
  if (!DecodeImageStream(width, height, 1, dec, nullptr)) goto Error;
  return 1;

Error:
  VP8LClear(dec);
  return 0;
}

// Needs a successful VP8LDecodeHeader and io->opaque pointing to the output parameters. It may be
// called again while incremental decoding is suspended; state_ then skips the setup.
int VP8LDecodeImage(VP8LDecoder* const dec) {
  if (dec == nullptr) return 0;
  VP8Io* const io = dec->io_;
  WebPDecParams* const params = static_cast<WebPDecParams*>(io->opaque);

  // First call: set up the output.
  if (dec->state_ != READ_DATA) {
    dec->output_ = params->output;
    if (!WebPIoInitFromOptions(params->options, io, MODE_BGRA)) {
      VP8LSetError(dec, VP8_STATUS_INVALID_PARAM);
      goto Err;
    }
    // Decoding in one piece reads each pixel shortly after writing it: a
    // window that slides spares mapping the whole picture.
    if (!VP8LAllocateInternalBuffers32b(dec, io->width, !dec->incremental_)) goto Err;
    if (io->use_scaling && !VP8LAllocateAndInitRescaler(dec, io)) goto Err;
    if (io->use_scaling || WebPIsPremultipliedMode(dec->output_->colorspace)) {
      WebPInitAlphaProcessing();
    }
    if (!WebPIsRGBMode(dec->output_->colorspace)) {
      WebPInitConvertARGBToYUV();
      if (dec->output_->u.YUVA.a == nullptr) WebPInitAlphaProcessing();
    }
    if (dec->incremental_) {
      // The save points need a second colour cache of the same size. Without incremental decoding
      // SaveState is not reached and the copy is not allocated.
      if (dec->hdr_.color_cache_size_ > 0 && dec->hdr_.saved_color_cache_.colors_ == nullptr) {
        if (!VP8LColorCacheInit(&dec->hdr_.saved_color_cache_,
                                dec->hdr_.color_cache_.hash_bits_)) {
          VP8LSetError(dec, VP8_STATUS_OUT_OF_MEMORY);
          goto Err;
        }
      }
    }
    // Set after the whole setup has succeeded, so later calls go straight to the pixel loop.
    dec->state_ = READ_DATA;
  }

  // Rows below the crop window are not needed, so decoding stops at crop_bottom instead of the
  // picture's height.
  if (!VP8LDecodeImageData(dec, dec->pixels_, dec->width_, dec->height_,
                           io->crop_bottom, VP8LProcessRows)) {
    goto Err;
  }
  // The row function returns nothing, so a sink that refused rows is noticed here, after the loop.
  if (params->row_sink_failed) {
    VP8LSetError(dec, VP8_STATUS_USER_ABORT);
    goto Err;
  }
  params->last_y = dec->last_out_row_;
  return 1;

Err:
  VP8LClear(dec);
  return 0;
}

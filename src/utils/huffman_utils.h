// Prefix-code lookup tables of the lossless decoder: a root table indexed by
// the next 8 bits, with second-level tables for longer codes.
#ifndef VOR_UTILS_HUFFMAN_UTILS_H_
#define VOR_UTILS_HUFFMAN_UTILS_H_

#include <cstdint>

#include "src/utils/vp8l_format.h"

#define HUFFMAN_TABLE_BITS 8
#define HUFFMAN_TABLE_MASK ((1 << HUFFMAN_TABLE_BITS) - 1)
#define LENGTHS_TABLE_BITS 7
#define LENGTHS_TABLE_MASK ((1 << LENGTHS_TABLE_BITS) - 1)
#define HUFFMAN_PACKED_BITS 6
#define HUFFMAN_PACKED_TABLE_SIZE (1u << HUFFMAN_PACKED_BITS)

// Root entry: bits <= 8 is a whole codeword of that length for `value`;
// bits > 8 points `value` entries ahead to a table of bits - 8 index bits.
// Second-level entry: bits is the length beyond the first 8 bits.
struct HuffmanCode {
  uint8_t bits;
  uint16_t value;
};

// Packed entry: a whole literal pixel in `value` when bits < 256, else
// bits - 256 bits give a length or cache symbol in `value`.
struct HuffmanCode32 {
  int bits;
  uint32_t value;
};

#define BITS_SPECIAL_MARKER 0x100

enum { GREEN = 0, RED = 1, BLUE = 2, ALPHA = 3, DIST = 4 };

struct HTreeGroup {
  HuffmanCode* htrees[HUFFMAN_CODES_PER_META_CODE];
  int is_trivial_literal;  // red, blue and alpha are single zero-length symbols
  uint32_t literal_arb;    // their fixed values (and green for a trivial code)
  int is_trivial_code;     // every pixel is literal_arb, no bits read
  int is_trivial_alpha;    // alpha is one zero-length symbol, in literal_arb
  int use_packed_table;
  HuffmanCode32 packed_table[HUFFMAN_PACKED_TABLE_SIZE];
};

// Table entries reserved per group, by colour-cache bits 0..11.
extern const uint16_t kTableSize[12];

HTreeGroup* VP8LHtreeGroupsNew(int num_htree_groups);
void VP8LHtreeGroupsFree(HTreeGroup* htree_groups);

// Builds the table of a code given by its code lengths into root_table
// (whose room must follow kTableSize). Returns the number of entries used,
// or 0 when the lengths do not form a complete, valid prefix code (every
// code length is checked for over-subscription, so no table can overrun its
// budget).
int VP8LBuildHuffmanTable(HuffmanCode* root_table, int root_bits,
                          const int* code_lengths, int code_lengths_size);

#endif  // VOR_UTILS_HUFFMAN_UTILS_H_

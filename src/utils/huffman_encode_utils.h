// Length-limited canonical prefix codes built from symbol histograms, and the
// run-length tokens that carry their code lengths.
#ifndef VOR_UTILS_HUFFMAN_ENCODE_UTILS_H_
#define VOR_UTILS_HUFFMAN_ENCODE_UTILS_H_

#include <cstdint>

struct HuffmanTreeToken {
  uint8_t code;        // 0..15 a length, 16..18 a repeat
  uint8_t extra_bits;  // value of the repeat's extra bits
};

// Tree-building node.
struct HuffmanTree {
  uint32_t total_count_;
  int value_;             // symbol, -1 for an inner node
  int pool_index_left_;   // -1 for a leaf
  int pool_index_right_;
};

struct HuffmanTreeCode {
  int num_symbols;        // alphabet size
  uint8_t* code_lengths;  // 0 for an absent symbol
  uint16_t* codes;        // codewords, bit-reversed for LSB-first output
};

// Turns `tree->code_lengths` into tokens; returns their number (at most
// max_tokens, which must be at least num_symbols).
int VP8LCreateCompressedHuffmanTree(const HuffmanTreeCode* tree,
                                    HuffmanTreeToken* tokens, int max_tokens);

// Builds code lengths (at most tree_depth_limit) and codewords of
// `huff_code->num_symbols` symbols from `histogram`, which is smoothed in
// place. `buf_rle`: one byte per symbol; `huff_tree`: three nodes per symbol.
// The code lengths must be zero on entry.
void VP8LCreateHuffmanTree(uint32_t* histogram, int tree_depth_limit,
                           uint8_t* buf_rle, HuffmanTree* huff_tree,
                           HuffmanTreeCode* huff_code);

#endif  // VOR_UTILS_HUFFMAN_ENCODE_UTILS_H_

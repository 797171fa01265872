/*
 * Turns a symbol histogram into a length-limited prefix code and packs the code lengths into
 * run-length tokens. VP8LCreateHuffmanTree smooths the counts, derives a length for each used
 * symbol from a Huffman tree, and then assigns the codewords from the lengths alone.
 * VP8LCreateCompressedHuffmanTree afterwards reads those lengths and emits the tokens that
 * describe them.
 */
#include "src/utils/huffman_encode_utils.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "src/utils/vp8l_format.h"

namespace {

bool ValuesShouldBeCollapsedToStrideAverage(int a, int b) {
  return std::abs(a - b) < 4;
}

// Smooths the population counts so that the code lengths form longer runs,
// which the run-length tokens store more cheaply.
void OptimizeHuffmanForRle(int length, uint8_t* good_for_rle, uint32_t* counts) {
  // Trailing zeros are cut off first, so the smoothing never touches them.
  for (; length >= 0; --length) {
    if (length == 0) return;  // all zeros
    if (counts[length - 1] != 0) break;
  }
  // Mark the counts that already form long runs.
  {
    uint32_t symbol = counts[0];
    int stride = 0;
    // The extra step at i == length closes the last run; the test order keeps counts[length] from
    // being read.
    for (int i = 0; i < length + 1; ++i) {
      if (i == length || counts[i] != symbol) {
        // Runs of five zeros or seven equal non-zero counts are marked, and the averaging below
        // leaves them alone.
        if ((symbol == 0 && stride >= 5) || (symbol != 0 && stride >= 7)) {
          for (int k = 0; k < stride; ++k) good_for_rle[i - k - 1] = 1;
        }
        stride = 1;
        if (i != length) symbol = counts[i];
      } else {
        ++stride;
      }
    }
  }
  // Replace strides of similar counts by their average.
  {
    uint32_t stride = 0;
    uint32_t limit = counts[0];
    uint32_t sum = 0;
    for (int i = 0; i < length + 1; ++i) {
      if (i == length || good_for_rle[i] || (i != 0 && good_for_rle[i - 1]) ||
          !ValuesShouldBeCollapsedToStrideAverage(static_cast<int>(counts[i]),
                                                  static_cast<int>(limit))) {
        // Counts 10, 12, 9, 11 form one stride with sum 42, and each becomes (42 + 2) / 4 = 11.
        if (stride >= 4 || (stride >= 3 && sum == 0)) {
          uint32_t count = (sum + stride / 2) / stride;
          // A used symbol must not end up with count 0, or it would get no codeword: 0, 0, 1, 0
          // averages to 0 and is raised to 1.
          if (count < 1) count = 1;
          if (sum == 0) count = 0;  // an all-zero stride stays zero
          for (uint32_t k = 0; k < stride; ++k) counts[i - k - 1] = count;
        }
        stride = 0;
        sum = 0;
        // The next stride is compared with the average of its first four counts, or with its first
        // count alone when fewer than four remain.
        if (i < length - 3) {
          limit = (counts[i] + counts[i + 1] + counts[i + 2] + counts[i + 3] + 2) / 4;
        } else if (i < length) {
          limit = counts[i];
        } else {
          limit = 0;
        }
      }
      ++stride;
      if (i != length) {
        sum += counts[i];
        if (stride >= 4) limit = (sum + stride / 2) / stride;
      }
    }
  }
}

// Heavier first; equal weights by symbol.
bool CompareHuffmanTrees(const HuffmanTree& t1, const HuffmanTree& t2) {
  // The tie-break on the symbol makes the order, and so the resulting code, independent of how
  // std::sort treats equals.
  if (t1.total_count_ != t2.total_count_) return t1.total_count_ > t2.total_count_;
  return t1.value_ < t2.value_;
}

void SetBitDepths(const HuffmanTree* tree, const HuffmanTree* pool,
                  uint8_t* bit_depths, int level) {
  // A leaf has negative pool indices; its level in the tree is its code length.
  if (tree->pool_index_left_ >= 0) {
    SetBitDepths(&pool[tree->pool_index_left_], pool, bit_depths, level + 1);
    SetBitDepths(&pool[tree->pool_index_right_], pool, bit_depths, level + 1);
  } else {
    bit_depths[tree->value_] = static_cast<uint8_t>(level);
  }
}

// Huffman lengths limited to tree_depth_limit: the minimum count is doubled
// until the deepest leaf fits.
void GenerateOptimalTree(const uint32_t* histogram, int histogram_size,
                         HuffmanTree* tree, int tree_depth_limit,
                         uint8_t* bit_depths) {
  int tree_size_orig = 0;
  for (int i = 0; i < histogram_size; ++i) {
    if (histogram[i] != 0) ++tree_size_orig;
  }
  // Nothing is written for an empty histogram. Entries of unused symbols are never written either,
  // so bit_depths must be zero on entry.
  if (tree_size_orig == 0) return;
  // Each merge moves two nodes into the pool, so n used symbols need n + 2 * (n - 1) entries in
  // `tree`.
  HuffmanTree* const tree_pool = tree + tree_size_orig;

  // Raising the small counts flattens the tree: 1, 1, 2, 4, 8 reach depth 4, but with count_min 2
  // they become 2, 2, 2, 4, 8 and reach only 3.
  for (uint32_t count_min = 1;; count_min *= 2) {
    int tree_size = tree_size_orig;
    int idx = 0;
    for (int i = 0; i < histogram_size; ++i) {
      if (histogram[i] != 0) {
        const uint32_t count = std::max(histogram[i], count_min);
        tree[idx].total_count_ = count;
        tree[idx].value_ = i;
        tree[idx].pool_index_left_ = -1;
        tree[idx].pool_index_right_ = -1;
        ++idx;
      }
    }
    std::sort(tree, tree + tree_size, CompareHuffmanTrees);

    if (tree_size > 1) {
      int tree_pool_size = 0;
      while (tree_size > 1) {
        // The array is sorted heaviest first, so the two lightest nodes are at its end.
        tree_pool[tree_pool_size++] = tree[tree_size - 1];
        tree_pool[tree_pool_size++] = tree[tree_size - 2];
        const uint32_t count = tree_pool[tree_pool_size - 1].total_count_ +
                               tree_pool[tree_pool_size - 2].total_count_;
        tree_size -= 2;
        int k = 0;
        for (k = 0; k < tree_size; ++k) {
          // The merged node goes in front of nodes of equal weight, so those are merged before it,
          // which keeps the tree shallower.
          if (tree[k].total_count_ <= count) break;
        }
        memmove(tree + (k + 1), tree + k, (tree_size - k) * sizeof(*tree));
        tree[k].total_count_ = count;
        tree[k].value_ = -1;
        tree[k].pool_index_left_ = tree_pool_size - 1;
        tree[k].pool_index_right_ = tree_pool_size - 2;
        tree_size = tree_size + 1;
      }
      SetBitDepths(&tree[0], tree_pool, bit_depths, 0);
    } else {
      // A lone symbol would sit at level 0, which means absent, so it is given length 1.
      bit_depths[tree[0].value_] = 1;
    }

    int max_depth = bit_depths[0];
    for (int j = 1; j < histogram_size; ++j) {
      if (max_depth < bit_depths[j]) max_depth = bit_depths[j];
    }
    if (max_depth <= tree_depth_limit) break;
  }
}

// Code 16 repeats the previous length 3 to 6 times, so a changed value is first written out once.
// Ten 5s after an 8 become a literal 5, a 16 for six more and a 16 for the last three.
HuffmanTreeToken* CodeRepeatedValues(int repetitions, HuffmanTreeToken* tokens,
                                     int value, int prev_value) {
  assert(value <= MAX_ALLOWED_CODE_LENGTH);
  if (value != prev_value) {
    tokens->code = static_cast<uint8_t>(value);
    tokens->extra_bits = 0;
    ++tokens;
    --repetitions;
  }
  while (repetitions >= 1) {
    if (repetitions < 3) {
      for (int i = 0; i < repetitions; ++i) {
        tokens->code = static_cast<uint8_t>(value);
        tokens->extra_bits = 0;
        ++tokens;
      }
      break;
    } else if (repetitions < 7) {
      tokens->code = 16;
      tokens->extra_bits = static_cast<uint8_t>(repetitions - 3);
      ++tokens;
      break;
    } else {
      tokens->code = 16;
      tokens->extra_bits = 3;
      ++tokens;
      repetitions -= 6;
    }
  }
  return tokens;
}

// Code 17 covers 3 to 10 zeros and code 18 covers 11 to 138. A run of 150 becomes an 18 for 138
// zeros and an 18 with extra_bits 1 for the other 12.
HuffmanTreeToken* CodeRepeatedZeros(int repetitions, HuffmanTreeToken* tokens) {
  while (repetitions >= 1) {
    if (repetitions < 3) {
      for (int i = 0; i < repetitions; ++i) {
        tokens->code = 0;
        tokens->extra_bits = 0;
        ++tokens;
      }
      break;
    } else if (repetitions < 11) {
      tokens->code = 17;
      tokens->extra_bits = static_cast<uint8_t>(repetitions - 3);
      ++tokens;
      break;
    } else if (repetitions < 139) {
      tokens->code = 18;
      tokens->extra_bits = static_cast<uint8_t>(repetitions - 11);
      ++tokens;
      break;
    } else {
      tokens->code = 18;
      tokens->extra_bits = 0x7f;  // 138 zeros
      ++tokens;
      repetitions -= 138;
    }
  }
  return tokens;
}

// Codewords are built from the most significant bit, while the bit writer sends the lowest bit
// first; 110 becomes 011.
uint32_t ReverseBits(int num_bits, uint32_t bits) {
  uint32_t retval = 0;
  for (int i = 0; i < num_bits; ++i) {
    retval = (retval << 1) | (bits & 1);
    bits >>= 1;
  }
  return retval;
}

void ConvertBitDepthsToSymbols(HuffmanTreeCode* tree) {
  uint32_t next_code[MAX_ALLOWED_CODE_LENGTH + 1];
  int depth_count[MAX_ALLOWED_CODE_LENGTH + 1] = {0};
  const int len = tree->num_symbols;
  for (int i = 0; i < len; ++i) {
    const int code_length = tree->code_lengths[i];
    assert(code_length <= MAX_ALLOWED_CODE_LENGTH);
    ++depth_count[code_length];
  }
  depth_count[0] = 0;  // absent symbols take no codeword
  next_code[0] = 0;
  uint32_t code = 0;
  for (int i = 1; i <= MAX_ALLOWED_CODE_LENGTH; ++i) {
    // The first codeword of each length follows from the shorter ones. Lengths 1, 2, 2 give 0, 10
    // and 11, stored reversed as 0, 01 and 11.
    code = (code + depth_count[i - 1]) << 1;
    next_code[i] = code;
  }
  for (int i = 0; i < len; ++i) {
    const int code_length = tree->code_lengths[i];
    tree->codes[i] = static_cast<uint16_t>(ReverseBits(code_length, next_code[code_length]++));
  }
}

}  // namespace

int VP8LCreateCompressedHuffmanTree(const HuffmanTreeCode* tree,
                                    HuffmanTreeToken* tokens, int max_tokens) {
  HuffmanTreeToken* const starting_token = tokens;
  const int depth_size = tree->num_symbols;
  int prev_value = 8;  // the format's initial previous length
  int i = 0;
  (void)max_tokens;
  assert(max_tokens >= depth_size);
  while (i < depth_size) {
    const int value = tree->code_lengths[i];
    int k = i + 1;
    while (k < depth_size && tree->code_lengths[k] == value) ++k;
    const int runs = k - i;
    if (value == 0) {
      tokens = CodeRepeatedZeros(runs, tokens);
    } else {
      tokens = CodeRepeatedValues(runs, tokens, value, prev_value);
      // Runs of zeros leave prev_value alone, so a code 16 after them still refers to the last
      // non-zero length.
      prev_value = value;
    }
    i += runs;
  }
  return static_cast<int>(tokens - starting_token);
}

// The smoothing changes `histogram` in place, so the caller's counts do not survive. `buf_rle`
// needs num_symbols entries.
void VP8LCreateHuffmanTree(uint32_t* histogram, int tree_depth_limit,
                           uint8_t* buf_rle, HuffmanTree* huff_tree,
                           HuffmanTreeCode* huff_code) {
  const int num_symbols = huff_code->num_symbols;
  memset(buf_rle, 0, num_symbols * sizeof(*buf_rle));
  OptimizeHuffmanForRle(num_symbols, buf_rle, histogram);
  GenerateOptimalTree(histogram, num_symbols, huff_tree, tree_depth_limit,
                      huff_code->code_lengths);
  ConvertBitDepthsToSymbols(huff_code);
}

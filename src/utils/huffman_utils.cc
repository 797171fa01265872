/*
 * Turns the code lengths of a prefix code into tables that resolve a codeword by lookup. The
 * public builder only picks where the sorting scratch lives; the static one checks the lengths,
 * sorts the symbols by length, then fills the root table and after it the second-level tables. One
 * bit-reversed key runs on through both filling passes, so codewords must be placed from shortest
 * to longest.
 */
#include "src/utils/huffman_utils.h"

#include <cstring>

#include "src/utils/utils.h"

const uint16_t kTableSize[12] = {2954, 2956, 2958, 2962, 2970, 2986,
                                 3018, 3082, 3212, 3468, 3980, 5004};

#define MAX_CODE_LENGTHS_ON_STACK 512

HTreeGroup* VP8LHtreeGroupsNew(int num_htree_groups) {
  return static_cast<HTreeGroup*>(
      WebPSafeMalloc(static_cast<uint64_t>(num_htree_groups), sizeof(HTreeGroup)));
}

void VP8LHtreeGroupsFree(HTreeGroup* htree_groups) { WebPSafeFree(htree_groups); }

// The codeword after `key` in bit-reversed order, for codes of `len` bits.
static inline uint32_t GetNextKey(uint32_t key, int len) {
  // Adds one at the codeword's last bit, which is the top bit of the reversed key; the loop clears
  // the way for the carry. For len 3 the keys run 0, 4, 2, 6, 1, 5, 3, 7. After all ones, step is
  // 0 and the key stays as it is.
  uint32_t step = 1u << (len - 1);
  while (key & step) step >>= 1;
  return step ? (key & (step - 1)) + step : key;
}

// Stores `code` in table[0], table[step], ... table[end - step].
static inline void ReplicateValue(HuffmanCode* table, int step, int end,
                                  HuffmanCode code) {
  // end must be a positive multiple of step, so that the last write lands on table[0].
  do {
    end -= step;
    table[end] = code;
  } while (end > 0);
}

// Width of the next second-level table, given the counts of the lengths.
static inline int NextTableBitSize(const int* const count, int len, int root_bits) {
  // count no longer includes the codes already placed, so the table widens until the remaining
  // ones fill it. With 8 root bits, len 9, one code of 9 bits and two of 10, left goes 2, 1, 2, 0
  // and the width is 2.
  int left = 1 << (len - root_bits);
  while (len < MAX_ALLOWED_CODE_LENGTH) {
    left -= count[len];
    if (left <= 0) break;
    ++len;
    left <<= 1;
  }
  return len - root_bits;
}

static int BuildHuffmanTable(HuffmanCode* const root_table, int root_bits,
                             const int* const code_lengths, int code_lengths_size,
                             uint16_t* sorted) {
  HuffmanCode* table = root_table;
  int total_size = 1 << root_bits;
  int count[MAX_ALLOWED_CODE_LENGTH + 1] = {0};
  int offset[MAX_ALLOWED_CODE_LENGTH + 1];

  for (int symbol = 0; symbol < code_lengths_size; ++symbol) {
    if (code_lengths[symbol] > MAX_ALLOWED_CODE_LENGTH) return 0;
    ++count[code_lengths[symbol]];
  }
  if (count[0] == code_lengths_size) return 0;  // no symbol at all

  offset[1] = 0;
  for (int len = 1; len < MAX_ALLOWED_CODE_LENGTH; ++len) {
    if (count[len] > (1 << len)) return 0;
    offset[len + 1] = offset[len] + count[len];
  }

  // Check the whole code before writing any entry: an over-subscribed or
  // incomplete code could otherwise open second-level tables beyond the
  // room the caller reserved. Only a complete code is built.
  if (count[0] + 1 != code_lengths_size) {  // more than one symbol
    // open counts the codewords still free at each length. Lengths 1, 2, 2 bring it to 1, then 0,
    // where it stays; lengths 1, 2 leave it above 0 and are rejected.
    int open = 1;
    for (int len = 1; len <= MAX_ALLOWED_CODE_LENGTH; ++len) {
      open = 2 * open - count[len];
      if (open < 0) return 0;
    }
    if (open != 0) return 0;
  }

  // Symbols of equal length keep their numeric order, as canonical codes require. Each offset ends
  // up past its own run, so the last one equals the number of used symbols, which the test below
  // relies on.
  for (int symbol = 0; symbol < code_lengths_size; ++symbol) {
    const int symbol_code_length = code_lengths[symbol];
    if (code_lengths[symbol] > 0) sorted[offset[symbol_code_length]++] = static_cast<uint16_t>(symbol);
  }

  // A single symbol takes no bits.
  if (offset[MAX_ALLOWED_CODE_LENGTH] == 1) {
    HuffmanCode code;
    code.bits = 0;
    code.value = sorted[0];
    ReplicateValue(table, 1, total_size, code);
    return total_size;
  }

  // The code is complete (checked above): every codeword fits its table.
  int low = -1;
  const int mask = total_size - 1;
  uint32_t key = 0;
  int table_bits = root_bits;
  int table_size = 1 << table_bits;
  int symbol = 0;

  // Root table.
  for (int len = 1, step = 2; len <= root_bits; ++len, step <<= 1) {
    for (; count[len] > 0; --count[len]) {
      HuffmanCode code;
      code.bits = static_cast<uint8_t>(len);
      code.value = sorted[symbol++];
      ReplicateValue(&table[key], step, table_size, code);
      key = GetNextKey(key, len);
    }
  }

  // Second-level tables.
  for (int len = root_bits + 1, step = 2; len <= MAX_ALLOWED_CODE_LENGTH; ++len, step <<= 1) {
    for (; count[len] > 0; --count[len]) {
      HuffmanCode code;
      if (static_cast<int>(key & mask) != low) {
        table += table_size;
        table_bits = NextTableBitSize(count, len, root_bits);
        table_size = 1 << table_bits;
        total_size += table_size;
        low = static_cast<int>(key & mask);
        root_table[low].bits = static_cast<uint8_t>(table_bits + root_bits);
        // The distance is counted from the root entry itself: a table starting at 256 and reached
        // from entry 255 stores 1.
        root_table[low].value = static_cast<uint16_t>((table - root_table) - low);
      }
      code.bits = static_cast<uint8_t>(len - root_bits);
      code.value = sorted[symbol++];
      ReplicateValue(&table[key >> root_bits], step, table_size, code);
      key = GetNextKey(key, len);
    }
  }
  return total_size;
}

int VP8LBuildHuffmanTable(HuffmanCode* root_table, int root_bits,
                          const int* code_lengths, int code_lengths_size) {
  if (code_lengths_size <= MAX_CODE_LENGTHS_ON_STACK) {
    uint16_t sorted[MAX_CODE_LENGTHS_ON_STACK];
    return BuildHuffmanTable(root_table, root_bits, code_lengths, code_lengths_size, sorted);
  }
  uint16_t* const sorted = static_cast<uint16_t*>(
      WebPSafeMalloc(static_cast<uint64_t>(code_lengths_size), sizeof(*sorted)));
  // The caller sees the same 0 as for invalid lengths.
  if (sorted == nullptr) return 0;
  const int size = BuildHuffmanTable(root_table, root_bits, code_lengths,
                                     code_lengths_size, sorted);
  WebPSafeFree(sorted);
  return size;
}

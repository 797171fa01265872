// Backward references of the lossless encoder: the hash chain of best
// matches, LZ77 variants (standard, run-length, box), colour-cache choice and
// the cost-driven refinement.
#ifndef VOR_ENC_BACKWARD_REFERENCES_ENC_H_
#define VOR_ENC_BACKWARD_REFERENCES_ENC_H_

#include <cassert>
#include <cstdint>

#include "src/utils/vp8l_format.h"

// Longest match and window of the encoder.
#define MAX_LENGTH_BITS 12
#define WINDOW_SIZE_BITS 20
#define MAX_LENGTH ((1 << MAX_LENGTH_BITS) - 1)
#define WINDOW_SIZE ((1 << WINDOW_SIZE_BITS) - 120)

//------------------------------------------------------------------------------
// One reference.

enum Mode { kLiteral = 0, kCacheIdx = 1, kCopy = 2, kNone = 3 };

struct PixOrCopy {
  uint8_t mode;
  uint16_t len;
  uint32_t argb_or_distance;
};

static inline PixOrCopy PixOrCopyCreateCopy(uint32_t distance, uint16_t len) {
  PixOrCopy retval;
  retval.mode = kCopy;
  retval.argb_or_distance = distance;
  retval.len = len;
  return retval;
}
static inline PixOrCopy PixOrCopyCreateCacheIdx(int idx) {
  PixOrCopy retval;
  assert(idx >= 0 && idx < (1 << MAX_COLOR_CACHE_BITS));
  retval.mode = kCacheIdx;
  retval.argb_or_distance = static_cast<uint32_t>(idx);
  retval.len = 1;
  return retval;
}
static inline PixOrCopy PixOrCopyCreateLiteral(uint32_t argb) {
  PixOrCopy retval;
  retval.mode = kLiteral;
  retval.argb_or_distance = argb;
  retval.len = 1;
  return retval;
}
static inline bool PixOrCopyIsLiteral(const PixOrCopy* p) { return p->mode == kLiteral; }
static inline bool PixOrCopyIsCacheIdx(const PixOrCopy* p) { return p->mode == kCacheIdx; }
static inline bool PixOrCopyIsCopy(const PixOrCopy* p) { return p->mode == kCopy; }
// Component 0 blue, 1 green, 2 red, 3 alpha of a literal.
static inline uint32_t PixOrCopyLiteral(const PixOrCopy* p, int component) {
  assert(p->mode == kLiteral);
  return (p->argb_or_distance >> (component * 8)) & 0xff;
}
static inline uint32_t PixOrCopyLength(const PixOrCopy* p) { return p->len; }
static inline uint32_t PixOrCopyCacheIdx(const PixOrCopy* p) {
  assert(p->mode == kCacheIdx);
  return p->argb_or_distance;
}
static inline uint32_t PixOrCopyDistance(const PixOrCopy* p) {
  assert(p->mode == kCopy);
  return p->argb_or_distance;
}

//------------------------------------------------------------------------------
// Hash chain: for every pixel, the best earlier match starting there.

struct VP8LHashChain {
  // (offset << MAX_LENGTH_BITS) | length per pixel; used as the chain itself
  // while it is being filled.
  uint32_t* offset_length_;
  int size_;
};

int VP8LHashChainInit(VP8LHashChain* p, int size);
// Returns 0 when its scratch table cannot be allocated.
int VP8LHashChainFill(VP8LHashChain* p, int quality, const uint32_t* argb,
                      int xsize, int ysize, int low_effort);
void VP8LHashChainClear(VP8LHashChain* p);

static inline int VP8LHashChainFindOffset(const VP8LHashChain* p, int base_position) {
  return static_cast<int>(p->offset_length_[base_position] >> MAX_LENGTH_BITS);
}
static inline int VP8LHashChainFindLength(const VP8LHashChain* p, int base_position) {
  return static_cast<int>(p->offset_length_[base_position] & ((1U << MAX_LENGTH_BITS) - 1));
}
static inline void VP8LHashChainFindCopy(const VP8LHashChain* p, int base_position,
                                         int* offset_ptr, int* length_ptr) {
  *offset_ptr = VP8LHashChainFindOffset(p, base_position);
  *length_ptr = VP8LHashChainFindLength(p, base_position);
}

//------------------------------------------------------------------------------
// Lists of references, kept in blocks.

struct PixOrCopyBlock {
  PixOrCopyBlock* next_;
  PixOrCopy* start_;
  int size_;
};

struct VP8LBackwardRefs {
  int block_size_;               // entries per block
  int error_;                    // set when a block allocation failed
  PixOrCopyBlock* refs_;         // first block
  PixOrCopyBlock** tail_;        // where the next block is linked
  PixOrCopyBlock* free_blocks_;  // blocks recycled by a clear
  PixOrCopyBlock* last_block_;   // block being filled
};

void VP8LBackwardRefsInit(VP8LBackwardRefs* refs, int block_size);
// Frees every block.
void VP8LBackwardRefsClear(VP8LBackwardRefs* refs);
// Empties the list, keeping its blocks for reuse.
void VP8LClearBackwardRefs(VP8LBackwardRefs* refs);
// Appends; on allocation failure sets error_.
void VP8LBackwardRefsCursorAdd(VP8LBackwardRefs* refs, PixOrCopy v);

struct VP8LRefsCursor {
  PixOrCopy* cur_pos;
  PixOrCopyBlock* cur_block_;
  const PixOrCopy* last_pos_;
};

VP8LRefsCursor VP8LRefsCursorInit(const VP8LBackwardRefs* refs);
static inline int VP8LRefsCursorOk(const VP8LRefsCursor* c) { return c->cur_pos != nullptr; }
void VP8LRefsCursorNextBlock(VP8LRefsCursor* c);
static inline void VP8LRefsCursorNext(VP8LRefsCursor* c) {
  assert(c->cur_pos != nullptr);
  if (++c->cur_pos == c->last_pos_) VP8LRefsCursorNextBlock(c);
}

//------------------------------------------------------------------------------
// Reference choice.

enum VP8LLZ77Type { kLZ77Standard = 1, kLZ77RLE = 2, kLZ77Box = 4 };

// Builds references with the given set of LZ77 types and returns the list
// (refs_tmp1 or refs_tmp2) holding the best, or null on failure. `cache_bits`
// is in-out: the largest cache allowed on entry, the chosen size on return.
// Copies in the result carry distance codes.
VP8LBackwardRefs* VP8LGetBackwardReferences(
    int width, int height, const uint32_t* argb, int quality, int low_effort,
    int lz77_types_to_try, int* cache_bits, const VP8LHashChain* hash_chain,
    VP8LBackwardRefs* refs_tmp1, VP8LBackwardRefs* refs_tmp2);

// The cost-driven refinement (shortest path over the chain's matches).
// Returns 0 on allocation failure.
int VP8LBackwardReferencesTraceBackwards(int xsize, int ysize,
                                         const uint32_t* argb, int cache_bits,
                                         const VP8LHashChain* hash_chain,
                                         const VP8LBackwardRefs* refs_src,
                                         VP8LBackwardRefs* refs_dst);

// Greatest-length match of two pixel runs, at most max_limit.
int VP8LFindMatchLength(const uint32_t* array1, const uint32_t* array2,
                        int best_len_match, int max_limit);

#endif  // VOR_ENC_BACKWARD_REFERENCES_ENC_H_

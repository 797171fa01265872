// The token buffer: the coded bits of the token partition, recorded during
// the token passes and replayed once the final probabilities are known.
#include <cstring>

#include "src/enc/vp8i_enc.h"
#include "src/utils/utils.h"

// Stores a stream of coded bits compactly, so that it can be costed or written several times with
// different probabilities. VP8RecordCoeffTokens walks the coefficient tree through TokenSink,
// which appends 16-bit tokens to a linked list of pages; VP8EstimateTokenSize and VP8EmitTokens
// replay them in order. Bit 15 of a token is the coded bit, and bit 14 tells whether the low bits
// are a constant probability or an index into the table given at replay. A failed allocation sets
// error_, which blocks new pages and replay until the buffer is initialised again.
typedef uint16_t token_t;
#define FIXED_PROBA_BIT (1u << 14)

struct VP8Tokens {
  VP8Tokens* next_;  // followed by page_size_ tokens
};

static token_t* PageTokens(VP8Tokens* const page) {
  return reinterpret_cast<token_t*>(page + 1);
}

void VP8TBufferInit(VP8TBuffer* const b, int page_size) {
  b->tokens_ = nullptr;
  b->pages_ = nullptr;
  // Points at the link to fill next, at first the buffer's own pages_ field, so an initialised
  // VP8TBuffer must not be copied or moved.
  b->last_page_ = &b->pages_;
  b->left_ = 0;
  b->page_size_ = (page_size < 8192) ? 8192 : page_size;
  b->error_ = 0;
}

void VP8TBufferClear(VP8TBuffer* const b) {
  const VP8Tokens* p = b->pages_;
  while (p != nullptr) {
    const VP8Tokens* const next = p->next_;
    WebPSafeFree(const_cast<VP8Tokens*>(p));
    p = next;
  }
  VP8TBufferInit(b, b->page_size_);
}

static int TBufferNewPage(VP8TBuffer* const b) {
  VP8Tokens* page = nullptr;
  if (!b->error_) {
    const size_t size = sizeof(*page) + b->page_size_ * sizeof(token_t);
    page = static_cast<VP8Tokens*>(WebPSafeMalloc(1ULL, size));
  }
  if (page == nullptr) {
    b->error_ = 1;
    return 0;
  }
  page->next_ = nullptr;
  *b->last_page_ = page;
  // Later pages are linked through this one, which keeps the list in recording order.
  b->last_page_ = &page->next_;
  b->left_ = b->page_size_;
  b->tokens_ = PageTokens(page);
  return 1;
}

// Flattens [t][b][ctx] in the order of the coefficient probability array, so that adding the node
// gives an offset into that array seen as plain bytes.
#define TOKEN_ID(t, b, ctx) \
  (NUM_PROBAS * ((ctx) + NUM_CTX * ((b) + NUM_BANDS * (t))))

static inline uint32_t AddToken(VP8TBuffer* const b, uint32_t bit,
                                uint32_t proba_idx, proba_t* const stats) {
  if (b->left_ > 0 || TBufferNewPage(b)) {
    // left_ counts down while slots count up: a fresh page of 8192 gives slot 0 and leaves 8191.
    const int slot = b->page_size_ - b->left_--;
    b->tokens_[slot] = static_cast<token_t>((bit << 15) | proba_idx);
  }
  // Statistics and the returned bit do not depend on the token being stored, so the tree walk
  // continues normally after a failed allocation.
  VP8RecordStat(static_cast<int>(bit), stats);
  return bit;
}

static inline void AddConstantToken(VP8TBuffer* const b, uint32_t bit,
                                    uint32_t proba) {
  if (b->left_ > 0 || TBufferNewPage(b)) {
    const int slot = b->page_size_ - b->left_--;
    b->tokens_[slot] = static_cast<token_t>((bit << 15) | FIXED_PROBA_BIT | proba);
  }
}

namespace {

// Records the tree's bits as tokens, and the adaptive ones in the
// statistics.
struct TokenSink {
  const VP8Residual* res;
  VP8TBuffer* tokens;
  int Node(int band, int ctx, int node, int bit) {
    return static_cast<int>(AddToken(tokens, static_cast<uint32_t>(bit),
                                     TOKEN_ID(res->coeff_type, band, ctx) + node,
                                     &res->stats[band][ctx][node]));
  }
  void Fixed(int bit, int proba) {
    AddConstantToken(tokens, static_cast<uint32_t>(bit), static_cast<uint32_t>(proba));
  }
};

}  // namespace

int VP8RecordCoeffTokens(int ctx, const VP8Residual* const res,
                         VP8TBuffer* const tokens) {
  TokenSink sink = {res, tokens};
  return VP8CodeCoeffTree(ctx, res, sink);
}

#undef TOKEN_ID

// Calls fn(token) for every recorded token, in recording order.
template <typename Fn>
static void ForEachToken(const VP8TBuffer* const b, Fn&& fn) {
  for (VP8Tokens* p = b->pages_; p != nullptr; p = p->next_) {
    // Only the last page can be partly filled; left_ describes that page alone.
    const int used = (p->next_ == nullptr) ? b->page_size_ - b->left_ : b->page_size_;
    const token_t* const tokens = PageTokens(p);
    for (int n = 0; n < used; ++n) fn(tokens[n]);
  }
}

static inline int TokenProba(token_t token, const uint8_t* const probas) {
  return (token & FIXED_PROBA_BIT) ? (token & 0xffu) : probas[token & 0x3fffu];
}

int VP8EmitTokens(VP8TBuffer* const b, VP8BitWriter* const bw,
                  const uint8_t* const probas, int final_pass) {
  if (b->error_) return 0;
  ForEachToken(b, [&](token_t token) {
    VP8PutBit(bw, (token >> 15) & 1, TokenProba(token, probas));
  });
  // Earlier passes keep the tokens for another replay; the final one frees the pages and leaves
  // the buffer ready for reuse.
  if (final_pass) VP8TBufferClear(b);
  return 1;
}

uint64_t VP8EstimateTokenSize(VP8TBuffer* const b, const uint8_t* const probas) {
  uint64_t size = 0;
  if (b->error_) return 0;
  ForEachToken(b, [&](token_t token) {
    // The sum is in VP8BitCost's units, not in bytes.
    size += VP8BitCost((token >> 15) & 1, static_cast<uint8_t>(TokenProba(token, probas)));
  });
  return size;
}

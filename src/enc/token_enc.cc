// The token buffer: the coded bits of the token partition, recorded during
// the token passes and replayed once the final probabilities are known.
#include <cstring>

#include "src/enc/vp8i_enc.h"
#include "src/utils/utils.h"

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
  b->last_page_ = &page->next_;
  b->left_ = b->page_size_;
  b->tokens_ = PageTokens(page);
  return 1;
}

#define TOKEN_ID(t, b, ctx) \
  (NUM_PROBAS * ((ctx) + NUM_CTX * ((b) + NUM_BANDS * (t))))

static inline uint32_t AddToken(VP8TBuffer* const b, uint32_t bit,
                                uint32_t proba_idx, proba_t* const stats) {
  if (b->left_ > 0 || TBufferNewPage(b)) {
    const int slot = b->page_size_ - b->left_--;
    b->tokens_[slot] = static_cast<token_t>((bit << 15) | proba_idx);
  }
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

int VP8RecordCoeffTokens(int ctx, const VP8Residual* const res,
                         VP8TBuffer* const tokens) {
  const int16_t* const coeffs = res->coeffs;
  const int coeff_type = res->coeff_type;
  const int last = res->last;
  int n = res->first;
  uint32_t base_id = TOKEN_ID(coeff_type, kBands[n], ctx);
  proba_t* s = res->stats[kBands[n]][ctx];
  if (!AddToken(tokens, last >= 0, base_id + 0, s + 0)) return 0;

  while (n < 16) {
    const int c = coeffs[n++];
    const int sign = c < 0;
    const uint32_t v = sign ? -c : c;
    if (!AddToken(tokens, v != 0, base_id + 1, s + 1)) {
      base_id = TOKEN_ID(coeff_type, kBands[n], 0);
      s = res->stats[kBands[n]][0];
      continue;
    }
    if (!AddToken(tokens, v > 1, base_id + 2, s + 2)) {
      base_id = TOKEN_ID(coeff_type, kBands[n], 1);
      s = res->stats[kBands[n]][1];
    } else {
      if (!AddToken(tokens, v > 4, base_id + 3, s + 3)) {
        if (AddToken(tokens, v != 2, base_id + 4, s + 4)) {
          AddToken(tokens, v == 4, base_id + 5, s + 5);
        }
      } else if (!AddToken(tokens, v > 10, base_id + 6, s + 6)) {
        if (!AddToken(tokens, v > 6, base_id + 7, s + 7)) {
          AddConstantToken(tokens, v == 6, 159);
        } else {
          AddConstantToken(tokens, v >= 9, 165);
          AddConstantToken(tokens, !(v & 1), 145);
        }
      } else {
        int mask;
        const uint8_t* tab;
        uint32_t residue = v - 3;
        if (residue < (8 << 1)) {  // 11..18
          AddToken(tokens, 0, base_id + 8, s + 8);
          AddToken(tokens, 0, base_id + 9, s + 9);
          residue -= (8 << 0);
          mask = 1 << 2;
          tab = kCat3;
        } else if (residue < (8 << 2)) {  // 19..34
          AddToken(tokens, 0, base_id + 8, s + 8);
          AddToken(tokens, 1, base_id + 9, s + 9);
          residue -= (8 << 1);
          mask = 1 << 3;
          tab = kCat4;
        } else if (residue < (8 << 3)) {  // 35..66
          AddToken(tokens, 1, base_id + 8, s + 8);
          AddToken(tokens, 0, base_id + 10, s + 10);
          residue -= (8 << 2);
          mask = 1 << 4;
          tab = kCat5;
        } else {  // 67 and up
          AddToken(tokens, 1, base_id + 8, s + 8);
          AddToken(tokens, 1, base_id + 10, s + 10);
          residue -= (8 << 3);
          mask = 1 << 10;
          tab = kCat6;
        }
        while (mask) {
          AddConstantToken(tokens, !!(residue & mask), *tab++);
          mask >>= 1;
        }
      }
      base_id = TOKEN_ID(coeff_type, kBands[n], 2);
      s = res->stats[kBands[n]][2];
    }
    AddConstantToken(tokens, sign, 128);
    if (n == 16 || !AddToken(tokens, n <= last, base_id + 0, s + 0)) {
      return 1;  // end of block
    }
  }
  return 1;
}

#undef TOKEN_ID

int VP8EmitTokens(VP8TBuffer* const b, VP8BitWriter* const bw,
                  const uint8_t* const probas, int final_pass) {
  const VP8Tokens* p = b->pages_;
  if (b->error_) return 0;
  while (p != nullptr) {
    const VP8Tokens* const next = p->next_;
    const int used = (next == nullptr) ? b->page_size_ - b->left_ : b->page_size_;
    const token_t* const tokens = PageTokens(const_cast<VP8Tokens*>(p));
    for (int n = 0; n < used; ++n) {
      const token_t token = tokens[n];
      const int bit = (token >> 15) & 1;
      if (token & FIXED_PROBA_BIT) {
        VP8PutBit(bw, bit, token & 0xffu);
      } else {
        VP8PutBit(bw, bit, probas[token & 0x3fffu]);
      }
    }
    if (final_pass) WebPSafeFree(const_cast<VP8Tokens*>(p));
    p = next;
  }
  if (final_pass) VP8TBufferInit(b, b->page_size_);
  return 1;
}

uint64_t VP8EstimateTokenSize(VP8TBuffer* const b, const uint8_t* const probas) {
  uint64_t size = 0;
  const VP8Tokens* p = b->pages_;
  if (b->error_) return 0;
  while (p != nullptr) {
    const VP8Tokens* const next = p->next_;
    const int used = (next == nullptr) ? b->page_size_ - b->left_ : b->page_size_;
    const token_t* const tokens = PageTokens(const_cast<VP8Tokens*>(p));
    for (int n = 0; n < used; ++n) {
      const token_t token = tokens[n];
      const int bit = token & (1 << 15);
      if (token & FIXED_PROBA_BIT) {
        size += VP8BitCost(bit, static_cast<uint8_t>(token & 0xffu));
      } else {
        size += VP8BitCost(bit, probas[token & 0x3fffu]);
      }
    }
    p = next;
  }
  return size;
}

/*
 * Checks the token lists that the backward reference search makes for an image, either against
 * exact lists or by replaying them into pixels and comparing those with the source. References
 * runs the search from hash chain to result and hands back plain copies made by Tokens, so the
 * tests never hold library buffers. The cache size travels through the cache_bits pointer: the
 * tests set a value, the search may replace it, and the replay has to use the replaced value.
 */
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "src/dsp/lossless_enc.h"
#include "src/enc/backward_references_enc.h"

namespace {

struct Token {
  int mode;
  uint32_t len;
  uint32_t value;
  bool operator==(const Token&) const = default;
};

std::vector<Token> Tokens(const VP8LBackwardRefs* refs) {
  std::vector<Token> out;
  VP8LRefsCursor c = VP8LRefsCursorInit(refs);
  while (VP8LRefsCursorOk(&c)) {
    out.push_back({c.cur_pos->mode, c.cur_pos->len, c.cur_pos->argb_or_distance});
    VP8LRefsCursorNext(&c);
  }
  return out;
}

// The chain must be filled before the search reads it, and refs may point into a or b, so the
// tokens are copied out before the three Clear calls. A null result comes back as an empty vector,
// which callers see as a token mismatch.
std::vector<Token> References(const std::vector<uint32_t>& argb, int w, int h, int quality,
                              int types, int* cache_bits) {
  VP8LEncDspInit();
  VP8LHashChain chain = {nullptr, 0};
  EXPECT_TRUE(VP8LHashChainInit(&chain, w * h));
  EXPECT_TRUE(VP8LHashChainFill(&chain, quality, argb.data(), w, h, 0));
  VP8LBackwardRefs a, b;
  VP8LBackwardRefsInit(&a, 256);
  VP8LBackwardRefsInit(&b, 256);
  const VP8LBackwardRefs* refs =
      VP8LGetBackwardReferences(w, h, argb.data(), quality, 0, types, cache_bits, &chain, &a, &b);
  std::vector<Token> out;
  if (refs != nullptr) out = Tokens(refs);
  VP8LBackwardRefsClear(&a);
  VP8LBackwardRefsClear(&b);
  VP8LHashChainClear(&chain);
  return out;
}

TEST(LosslessBackwardRefs, SingleColourRowTokens) {
  const std::vector<uint32_t> argb(10000, 0xff336699u);
  // Distance 1 on a 10000-wide image is the pair (1, 0): distance code 2.
  const uint32_t kLeft = 2;
  int cache_bits = 0;
  const std::vector<Token> standard = References(argb, 10000, 1, 20, kLZ77Standard, &cache_bits);
  // The lengths add up to the full row: 1 + 4095 + 1808 + 4095 + 1 = 10000. No copy is longer than
  // 4095, so a long run has to be split.
  const std::vector<Token> want_standard = {{kLiteral, 1, 0xff336699u},
                                            {kCopy, 4095, kLeft},
                                            {kCopy, 1808, kLeft},
                                            {kCopy, 4095, kLeft},
                                            {kLiteral, 1, 0xff336699u}};
  EXPECT_EQ(standard, want_standard);
  const std::vector<Token> rle = References(argb, 10000, 1, 20, kLZ77RLE, &cache_bits);
  // The same row with run-length matching alone fills copies greedily: 1 + 4095 + 4095 + 1809 =
  // 10000.
  const std::vector<Token> want_rle = {{kLiteral, 1, 0xff336699u},
                                       {kCopy, 4095, kLeft},
                                       {kCopy, 4095, kLeft},
                                       {kCopy, 1809, kLeft}};
  EXPECT_EQ(rle, want_rle);
  EXPECT_EQ(cache_bits, 0);
}

TEST(LosslessBackwardRefs, TinyImagesAreLiterals) {
  for (int n : {1, 2}) {
    const std::vector<uint32_t> argb(n, 0xff000000u);
    int cache_bits = 10;
    const std::vector<Token> t = References(argb, n, 1, 75, kLZ77Standard | kLZ77RLE, &cache_bits);
    // As many tokens as pixels means that no token covers two pixels, even though both pixels of
    // the second image are equal.
    ASSERT_EQ(t.size(), static_cast<size_t>(n));
    EXPECT_EQ(t[0].mode, kLiteral);
  }
}

// Replays references (distance codes) and checks they rebuild the image.
void ExpectReferencesRebuild(const std::vector<uint32_t>& argb, int w, int h, int quality,
                             int types) {
  int cache_bits = 10;
  const std::vector<Token> t = References(argb, w, h, quality, types, &cache_bits);
  std::vector<uint32_t> out;
  std::vector<uint32_t> cache(cache_bits > 0 ? (1u << cache_bits) : 0);
  // Mirrors the encoder's cache: the top cache_bits bits of the product choose the slot, so 10
  // bits shift by 22 and give 0 to 1023. With 0 bits the shift would be by 32, which is undefined,
  // hence the guard. Every rebuilt pixel must be inserted in order, or later cache indices would
  // read other colours.
  auto insert = [&](uint32_t px) {
    if (cache_bits > 0) cache[(px * 0x1e35a7bdu) >> (32 - cache_bits)] = px;
  };
  for (const Token& k : t) {
    if (k.mode == kLiteral) {
      out.push_back(k.value);
      insert(k.value);
    } else if (k.mode == kCacheIdx) {
      ASSERT_LT(k.value, cache.size());
      out.push_back(cache[k.value]);
      insert(cache[k.value]);
    } else {
      ASSERT_EQ(k.mode, kCopy);
      // Copy tokens hold plane codes, not pixel distances, and the decoding depends on the image
      // width.
      const int dist = VP8LPlaneCodeToDistance(w, static_cast<int>(k.value));
      // Without this bound the index below would wrap around and read outside the vector.
      ASSERT_LE(static_cast<size_t>(dist), out.size());
      for (uint32_t i = 0; i < k.len; ++i) {
        // Copies one pixel at a time because source and target may overlap: with distance 1, each
        // step reads the pixel that the step before has just written.
        out.push_back(out[out.size() - dist]);
        insert(out.back());
      }
    }
  }
  EXPECT_EQ(out, argb);
}

TEST(LosslessBackwardRefs, EveryVariantRebuildsTheImage) {
  std::mt19937 rng(5);
  const int w = 97, h = 61;
  std::vector<uint32_t> argb(w * h);
  for (int i = 0; i < w * h; ++i) {
    const int x = i % w, y = i / w;
    // Blocks of 5 x 3 pixels on some diagonals get random picks from four greys; the rest follows
    // a repeating pattern of 13 colours. This gives long matches as well as broken ones.
    argb[i] = ((x / 5 + y / 3) % 7 == 0) ? (rng() % 4) * 0x10101u + 0xff000000u
                                          : 0xff000000u | ((x * 7 + y) % 13) * 0x030201u;
  }
  // 24, 25 and 26 lie around the point where the colour cache becomes available.
  for (int quality : {0, 24, 25, 26, 60, 100}) {
    // The braces turn single flags into int, so that the list has one element type together with
    // the combined flags.
    for (int types : {int{kLZ77Standard}, int{kLZ77RLE}, int{kLZ77Box}, kLZ77Standard | kLZ77RLE,
                      kLZ77Standard | kLZ77RLE | kLZ77Box}) {
      SCOPED_TRACE("quality " + std::to_string(quality) + " types " + std::to_string(types));
      ExpectReferencesRebuild(argb, w, h, quality, types);
    }
  }
}

TEST(LosslessBackwardRefs, CacheOnlyAboveQuality25) {
  std::vector<uint32_t> argb(64 * 64);
  std::mt19937 rng(9);
  const uint32_t colors[5] = {0xff102030u, 0xff405060u, 0xff708090u, 0xffa0b0c0u, 0xffd0e0f0u};
  for (auto& p : argb) p = colors[rng() % 5];
  int cache_bits = 10;
  References(argb, 64, 64, 25, kLZ77Standard | kLZ77RLE, &cache_bits);
  EXPECT_EQ(cache_bits, 0);
  // Set again because the call above has written 0 to it.
  cache_bits = 10;
  References(argb, 64, 64, 26, kLZ77Standard | kLZ77RLE, &cache_bits);
  EXPECT_GT(cache_bits, 0);
}

}  // namespace

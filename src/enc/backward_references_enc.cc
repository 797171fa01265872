/*
 * Turns an ARGB pixel array into a list of literals, colour-cache indices and (distance, length)
 * copies. VP8LHashChainFill first stores a good match for each pixel; VP8LGetBackwardReferences
 * then builds candidate lists, most of them from that chain, and returns the one with the lowest
 * estimated bit cost. The lists live in linked blocks that are appended through
 * VP8LBackwardRefsCursorAdd, walked with VP8LRefsCursor and recycled on clearing. Distances stay
 * plain pixel offsets until the last step maps them to plane codes, so work that needs real
 * offsets must come before it.
 */
#include "src/enc/backward_references_enc.h"

#include <cstring>

#include "src/dsp/lossless_enc.h"
#include "src/enc/histogram_enc.h"
#include "src/utils/color_cache_utils.h"
#include "src/utils/utils.h"

namespace {

constexpr int kMinBlockSize = 256;  // entries per reference block, at least
constexpr uint32_t kHashMultiplierHi = 0xc6a4a793u;
constexpr uint32_t kHashMultiplierLo = 0x5bd1e996u;
constexpr int kHashBits = 18;
constexpr int kHashSize = 1 << kHashBits;
constexpr double kMaxEntropy = 1e30;
constexpr int kMinLength = 4;  // shortest copy made by standard LZ77
constexpr int kWindowOffsetsSizeMax = 32;

// Both arrays must be readable at index best_len_match, even when that equals max_limit. A return
// of 0 can therefore mean "no better than the best" as well as "no match".
inline int FindMatchLength(const uint32_t* array1, const uint32_t* array2,
                           int best_len_match, int max_limit) {
  // A candidate can only beat the best when it matches at the best length.
  if (array1[best_len_match] != array2[best_len_match]) return 0;
  return VP8LVectorMismatch(array1, array2, max_limit);
}

// Empties the list without releasing memory: its last block is linked to the free list, and its
// head then becomes the new free list. The splice has to come before refs_ and tail_ are reset.
// error_ is left as it is.
void ClearBackwardRefs(VP8LBackwardRefs* refs) {
  if (refs->tail_ != nullptr) *refs->tail_ = refs->free_blocks_;  // recycle all
  refs->free_blocks_ = refs->refs_;
  refs->tail_ = &refs->refs_;
  refs->last_block_ = nullptr;
  refs->refs_ = nullptr;
}

// Takes a recycled block if there is one, otherwise allocates the header and its block_size_
// entries as a single piece, with start_ pointing just behind the header. One free thus releases
// both, and a recycled block can keep its start_.
PixOrCopyBlock* BackwardRefsNewBlock(VP8LBackwardRefs* refs) {
  PixOrCopyBlock* b = refs->free_blocks_;
  if (b == nullptr) {
    const size_t total_size =
        sizeof(*b) + static_cast<size_t>(refs->block_size_) * sizeof(*b->start_);
    b = static_cast<PixOrCopyBlock*>(WebPSafeMalloc(1ULL, total_size));
    if (b == nullptr) {
      refs->error_ |= 1;
      return nullptr;
    }
    b->start_ = reinterpret_cast<PixOrCopy*>(reinterpret_cast<uint8_t*>(b) + sizeof(*b));
  } else {
    refs->free_blocks_ = b->next_;
  }
  *refs->tail_ = b;
  // tail_ holds the address of the last next_ field, or of refs_ for an empty list, so appending
  // needs no walk and no special case.
  refs->tail_ = &b->next_;
  refs->last_block_ = b;
  b->next_ = nullptr;
  b->size_ = 0;
  return b;
}

// Hashes two neighbouring pixels. The products wrap modulo 2^32, and keeping the top kHashBits
// bits makes the result a valid index into a table of kHashSize entries.
inline uint32_t GetPixPairHash64(const uint32_t* argb) {
  uint32_t key = argb[1] * kHashMultiplierHi;
  key += argb[0] * kHashMultiplierLo;
  return key >> (32 - kHashBits);
}

// Sets how far back a match may lie, in pixels. A width of 100 at quality 60 gives 100 << 8 =
// 25600, that is 256 rows, before the cap at WINDOW_SIZE.
int GetWindowSizeForHashChain(int quality, int xsize) {
  const int max_window_size = (quality > 75)   ? WINDOW_SIZE
                              : (quality > 50) ? (xsize << 8)
                              : (quality > 25) ? (xsize << 6)
                                               : (xsize << 4);
  return (max_window_size > WINDOW_SIZE) ? WINDOW_SIZE : max_window_size;
}

// Quality 75 gives 8 + 5625 / 128 = 51 steps, quality 100 gives 86.
inline int GetMaxItersForQuality(int quality) { return 8 + (quality * quality) / 128; }

inline int MaxFindCopyLength(int len) { return (len < MAX_LENGTH) ? len : MAX_LENGTH; }

inline void AddSingleLiteral(uint32_t pixel, VP8LBackwardRefs* refs) {
  VP8LBackwardRefsCursorAdd(refs, PixOrCopyCreateLiteral(pixel));
}

// Considers two copy sources only: the previous pixel and the pixel one row up. The first pixel
// has nothing before it and is a literal, so the image must not be empty. Six equal pixels become
// one literal and a copy of length 5 at distance 1.
int BackwardReferencesRle(int xsize, int ysize, const uint32_t* argb,
                          VP8LBackwardRefs* refs) {
  const int pix_count = xsize * ysize;
  ClearBackwardRefs(refs);
  AddSingleLiteral(argb[0], refs);
  int i = 1;
  while (i < pix_count) {
    const int max_len = MaxFindCopyLength(pix_count - i);
    const int rle_len = FindMatchLength(argb + i, argb + i - 1, 0, max_len);
    const int prev_row_len =
        (i < xsize) ? 0 : FindMatchLength(argb + i, argb + i - xsize, 0, max_len);
    // When both sources match equally far, distance 1 is taken.
    if (rle_len >= prev_row_len && rle_len >= kMinLength) {
      VP8LBackwardRefsCursorAdd(refs, PixOrCopyCreateCopy(1, static_cast<uint16_t>(rle_len)));
      i += rle_len;
    } else if (prev_row_len >= kMinLength) {
      VP8LBackwardRefsCursorAdd(
          refs, PixOrCopyCreateCopy(static_cast<uint32_t>(xsize), static_cast<uint16_t>(prev_row_len)));
      i += prev_row_len;
    } else {
      AddSingleLiteral(argb[i], refs);
      ++i;
    }
  }
  // Appending does not report a failed allocation itself, so the sticky error_ flag is checked
  // once at the end.
  return !refs->error_;
}

int BackwardReferencesLz77(int xsize, int ysize, const uint32_t* argb,
                           const VP8LHashChain* hash_chain,
                           VP8LBackwardRefs* refs) {
  // Walks the image from left to right, taking the chain's match at each position or a literal. A
  // match is not always used in full: its end is moved to where the following match carries on
  // farthest.
  const int pix_count = xsize * ysize;
  int i_last_check = -1;
  ClearBackwardRefs(refs);
  for (int i = 0; i < pix_count;) {
    int offset = 0;
    int len = 0;
    VP8LHashChainFindCopy(hash_chain, i, &offset, &len);
    if (len >= kMinLength) {
      const int len_ini = len;
      int max_reach = 0;
      const int j_max = (i + len_ini >= pix_count) ? pix_count - 1 : i + len_ini;
      i_last_check = (i > i_last_check) ? i : i_last_check;
      // Shorten the copy when a match starting inside it reaches farther.
      for (int j = i_last_check + 1; j <= j_max; ++j) {
        // Say the copy at 10 has length 8 and the match at 14 has length 20, so it reaches 34. If
        // no other start from 11 to 18 reaches beyond that, the first copy is cut to 4 pixels and
        // the next begins at 14. A start without a usable match counts as one literal.
        const int len_j = VP8LHashChainFindLength(hash_chain, j);
        const int reach = j + (len_j >= kMinLength ? len_j : 1);
        if (reach > max_reach) {
          len = j - i;
          max_reach = reach;
          if (max_reach >= pix_count) break;
        }
      }
    } else {
      len = 1;
    }
    // A copy cut down to a single pixel is also stored as a literal.
    if (len == 1) {
      AddSingleLiteral(argb[i], refs);
    } else {
      VP8LBackwardRefsCursorAdd(
          refs, PixOrCopyCreateCopy(static_cast<uint32_t>(offset), static_cast<uint16_t>(len)));
    }
    i += len;
  }
  return !refs->error_;
}

// Standard LZ77 over a chain of matches restricted to a small window around
// each pixel, measured by hopping over runs of equal pixels.
int BackwardReferencesLz77Box(int xsize, int ysize, const uint32_t* argb,
                              const VP8LHashChain* hash_chain_best,
                              VP8LHashChain* hash_chain, VP8LBackwardRefs* refs) {
  const int pix_count = xsize * ysize;
  int window_offsets[kWindowOffsetsSizeMax] = {0};
  int window_offsets_new[kWindowOffsetsSizeMax] = {0};
  int window_offsets_size = 0;
  int window_offsets_new_size = 0;
  uint16_t* const counts_ini =
      static_cast<uint16_t*>(WebPSafeMalloc(static_cast<uint64_t>(pix_count), sizeof(*counts_ini)));
  int best_offset_prev = -1, best_length_prev = -1;
  if (counts_ini == nullptr) return 0;

  // counts_ini[i]: how many times argb[i] repeats from i on (capped).
  counts_ini[pix_count - 1] = 1;
  for (int i = pix_count - 2; i >= 0; --i) {
    if (argb[i] == argb[i + 1]) {
      // The runs are built from the right: colours A A A B give 3, 2, 1, 1. The cap keeps the
      // count within MAX_LENGTH.
      counts_ini[i] = static_cast<uint16_t>(counts_ini[i + 1] + (counts_ini[i + 1] != MAX_LENGTH));
    } else {
      counts_ini[i] = 1;
    }
  }

  // Offsets around a pixel, in distance-code order.
  for (int y = 0; y <= 6; ++y) {
    for (int x = -6; x <= 6; ++x) {
      const int offset = y * xsize + x;
      // Such an offset would point at the pixel itself or at one not yet coded.
      if (offset <= 0) continue;
      const int plane_code = VP8LDistanceToPlaneCode(xsize, offset) - 1;
      if (plane_code >= kWindowOffsetsSizeMax) continue;
      window_offsets[plane_code] = offset;
    }
  }
  // Narrow images do not reach every code.
  for (int i = 0; i < kWindowOffsetsSizeMax; ++i) {
    if (window_offsets[i] == 0) continue;
    // Compacts in place. This works because the write index never overtakes the read index.
    window_offsets[window_offsets_size++] = window_offsets[i];
  }
  // Offsets that reach pixels the previous pixel's offsets cannot.
  for (int i = 0; i < window_offsets_size; ++i) {
    bool is_reachable = false;
    for (int j = 0; j < window_offsets_size && !is_reachable; ++j) {
      // The pixel that offset 100 reaches from i is the one that offset 99 reaches from i - 1. An
      // offset counts as new only if the window lacks the offset one smaller.
      is_reachable |= (window_offsets[i] == window_offsets[j] + 1);
    }
    if (!is_reachable) window_offsets_new[window_offsets_new_size++] = window_offsets[i];
  }

  hash_chain->offset_length_[0] = 0;
  for (int i = 1; i < pix_count; ++i) {
    int best_length = VP8LHashChainFindLength(hash_chain_best, i);
    int best_offset = 0;
    bool do_compute = true;
    if (best_length >= MAX_LENGTH) {
      // A maximal match already inside the window is kept.
      best_offset = VP8LHashChainFindOffset(hash_chain_best, i);
      for (int ind = 0; ind < window_offsets_size; ++ind) {
        if (best_offset == window_offsets[ind]) {
          do_compute = false;
          break;
        }
      }
    }
    if (do_compute) {
      // If the previous pixel matched with length L, the same offset gives L - 1 here, so only the
      // new offsets are left to try. A previous length of MAX_LENGTH was capped and says nothing
      // about where the match really ends, so that case searches the full window again.
      const bool use_prev = (best_length_prev > 1) && (best_length_prev < MAX_LENGTH);
      const int num_ind = use_prev ? window_offsets_new_size : window_offsets_size;
      best_length = use_prev ? best_length_prev - 1 : 0;
      best_offset = use_prev ? best_offset_prev : 0;
      for (int ind = 0; ind < num_ind; ++ind) {
        int curr_length = 0;
        int j = i;
        const int cur_offset = use_prev ? window_offsets_new[ind] : window_offsets[ind];
        int j_offset = i - cur_offset;
        if (j_offset < 0 || argb[j_offset] != argb[i]) continue;
        // Advances by whole runs of equal pixels. Runs of 3 and 3 add 3 and move on; runs of 2 and
        // 5 add 2 and end the match, because the colours differ after the shorter run.
        do {
          const int counts_j_offset = counts_ini[j_offset];
          const int counts_j = counts_ini[j];
          if (counts_j_offset != counts_j) {
            curr_length += (counts_j_offset < counts_j) ? counts_j_offset : counts_j;
            break;
          }
          curr_length += counts_j_offset;
          j_offset += counts_j_offset;
          j += counts_j_offset;
        } while (curr_length <= MAX_LENGTH && j < pix_count && argb[j_offset] == argb[j]);
        if (best_length < curr_length) {
          best_offset = cur_offset;
          if (curr_length >= MAX_LENGTH) {
            best_length = MAX_LENGTH;
            break;
          }
          best_length = curr_length;
        }
      }
    }
    // Stricter than the other searches: a match of exactly kMinLength is dropped, so 5 is the
    // shortest one kept.
    if (best_length <= kMinLength) {
      hash_chain->offset_length_[i] = 0;
      best_offset_prev = 0;
      best_length_prev = 0;
    } else {
      hash_chain->offset_length_[i] =
          (static_cast<uint32_t>(best_offset) << MAX_LENGTH_BITS) | static_cast<uint32_t>(best_length);
      best_offset_prev = best_offset;
      best_length_prev = best_length;
    }
  }
  hash_chain->offset_length_[0] = 0;
  WebPSafeFree(counts_ini);
  // The restricted chain has the same format as the full one, so the standard parser can be used
  // on it unchanged.
  return BackwardReferencesLz77(xsize, ysize, argb, hash_chain, refs);
}

// Replaces the distances in place, although refs is const. It must run once per list, since a
// second pass would take the plane codes for distances.
void BackwardReferences2DLocality(int xsize, const VP8LBackwardRefs* refs) {
  VP8LRefsCursor c = VP8LRefsCursorInit(refs);
  while (VP8LRefsCursorOk(&c)) {
    if (PixOrCopyIsCopy(c.cur_pos)) {
      const int dist = static_cast<int>(c.cur_pos->argb_or_distance);
      c.cur_pos->argb_or_distance = static_cast<uint32_t>(VP8LDistanceToPlaneCode(xsize, dist));
    }
    VP8LRefsCursorNext(&c);
  }
}

// Chooses the colour-cache size for references built without a cache.
int CalculateBestCacheSize(const uint32_t* argb, int quality,
                           const VP8LBackwardRefs* refs, int* best_cache_bits) {
  // On entry *best_cache_bits is the largest size allowed, on return the chosen one. Quality 25 or
  // lower means no cache.
  const int cache_bits_max = (quality <= 25) ? 0 : *best_cache_bits;
  if (cache_bits_max == 0) {
    *best_cache_bits = 0;
    return 1;
  }
  double entropy_min = kMaxEntropy;
  // Records which caches were set up, so that the cleanup clears just those, even after a failure
  // halfway.
  int cc_init[MAX_COLOR_CACHE_BITS + 1] = {0};
  VP8LColorCache hashers[MAX_COLOR_CACHE_BITS + 1];
  VP8LHistogram* histos[MAX_COLOR_CACHE_BITS + 1] = {nullptr};
  int ok = 0;
  for (int i = 0; i <= cache_bits_max; ++i) {
    histos[i] = VP8LAllocateHistogram(i);
    if (histos[i] == nullptr) goto Error;
    VP8LHistogramInit(histos[i], i, 1);
    if (i == 0) continue;
    cc_init[i] = VP8LColorCacheInit(&hashers[i], i);
    if (!cc_init[i]) goto Error;
  }
  {
    // The cursor sits in a block of its own because C++ does not allow the jumps to Error above to
    // skip an initialised variable in the same scope.
    VP8LRefsCursor c = VP8LRefsCursorInit(refs);
    while (VP8LRefsCursorOk(&c)) {
      const PixOrCopy* const v = c.cur_pos;
      if (PixOrCopyIsLiteral(v)) {
        // argb moves along with the references, by one for a literal and by the length for a copy,
        // so it has to be the array they were built from.
        const uint32_t pix = *argb++;
        const uint32_t a = (pix >> 24) & 0xff;
        const uint32_t r = (pix >> 16) & 0xff;
        const uint32_t g = (pix >> 8) & 0xff;
        const uint32_t b = (pix >> 0) & 0xff;
        // Keys of the smaller caches are prefixes of the largest one's.
        int key = VP8LHashPix(pix, 32 - cache_bits_max);
        ++histos[0]->blue_[b];
        ++histos[0]->literal_[g];
        ++histos[0]->red_[r];
        ++histos[0]->alpha_[a];
        // Simulates all the cache sizes in one pass. With a maximum of 10 bits, key 0x2a5 becomes
        // 0x152 for the 9-bit cache. A hit counts as one cache symbol, a miss as four channel
        // symbols plus an update of that cache.
        for (int i = cache_bits_max; i >= 1; --i, key >>= 1) {
          if (VP8LColorCacheLookup(&hashers[i], static_cast<uint32_t>(key)) == pix) {
            ++histos[i]->literal_[NUM_LITERAL_CODES + NUM_LENGTH_CODES + key];
          } else {
            VP8LColorCacheSet(&hashers[i], static_cast<uint32_t>(key), pix);
            ++histos[i]->blue_[b];
            ++histos[i]->literal_[g];
            ++histos[i]->red_[r];
            ++histos[i]->alpha_[a];
          }
        }
      } else {
        // Copies cost the same for every cache size: only update the caches.
        int len = static_cast<int>(PixOrCopyLength(v));
        // Inverting the first pixel guarantees that it differs from argb_prev, so it is always
        // entered. Repeats of a colour would write the same slots again and are skipped.
        uint32_t argb_prev = *argb ^ 0xffffffffu;
        do {
          if (*argb != argb_prev) {
            int key = VP8LHashPix(*argb, 32 - cache_bits_max);
            for (int i = cache_bits_max; i >= 1; --i, key >>= 1) {
              hashers[i].colors_[key] = *argb;
            }
            argb_prev = *argb;
          }
          ++argb;
        } while (--len != 0);
      }
      VP8LRefsCursorNext(&c);
    }
  }
  for (int i = 0; i <= cache_bits_max; ++i) {
    const double entropy = VP8LHistogramEstimateBits(histos[i]);
    // The strict comparison keeps the smaller cache on a tie.
    if (i == 0 || entropy < entropy_min) {
      entropy_min = entropy;
      *best_cache_bits = i;
    }
  }
  ok = 1;
Error:
  for (int i = 0; i <= cache_bits_max; ++i) {
    if (cc_init[i]) VP8LColorCacheClear(&hashers[i]);
    VP8LFreeHistogram(histos[i]);
  }
  return ok;
}

// Turns literals found in a fresh cache into cache hits.
int BackwardRefsWithLocalCache(const uint32_t* argb, int cache_bits,
                               VP8LBackwardRefs* refs) {
  // Replays the cache in coding order. The pixels covered by copies have to be inserted as well,
  // or later indices would refer to a different cache state. A hit needs no insertion, as the
  // colour is already in its slot.
  int pixel_index = 0;
  VP8LColorCache hashers;
  VP8LRefsCursor c = VP8LRefsCursorInit(refs);
  if (!VP8LColorCacheInit(&hashers, cache_bits)) return 0;
  while (VP8LRefsCursorOk(&c)) {
    PixOrCopy* const v = c.cur_pos;
    if (PixOrCopyIsLiteral(v)) {
      const uint32_t argb_literal = v->argb_or_distance;
      const int ix = VP8LColorCacheContains(&hashers, argb_literal);
      if (ix >= 0) {
        *v = PixOrCopyCreateCacheIdx(ix);
      } else {
        VP8LColorCacheInsert(&hashers, argb_literal);
      }
      ++pixel_index;
    } else {
      assert(PixOrCopyIsCopy(v));
      for (int k = 0; k < v->len; ++k) VP8LColorCacheInsert(&hashers, argb[pixel_index++]);
    }
    VP8LRefsCursorNext(&c);
  }
  VP8LColorCacheClear(&hashers);
  return 1;
}

VP8LBackwardRefs* GetBackwardReferencesLowEffort(
    int width, int height, const uint32_t* argb, int* cache_bits,
    const VP8LHashChain* hash_chain, VP8LBackwardRefs* refs_lz77) {
  *cache_bits = 0;
  // One standard pass without a colour cache and without comparing costs.
  if (!BackwardReferencesLz77(width, height, argb, hash_chain, refs_lz77)) return nullptr;
  BackwardReferences2DLocality(width, refs_lz77);
  return refs_lz77;
}

VP8LBackwardRefs* GetBackwardReferences(int width, int height,
                                        const uint32_t* argb, int quality,
                                        int lz77_types_to_try, int* cache_bits,
                                        const VP8LHashChain* hash_chain,
                                        VP8LBackwardRefs* best,
                                        VP8LBackwardRefs* worst) {
  // Each method starts from the caller's limit, because *cache_bits is overwritten as soon as one
  // of them wins.
  const int cache_bits_initial = *cache_bits;
  double bit_cost_best = -1;
  int lz77_type_best = 0;
  VP8LBackwardRefs* result = nullptr;
  VP8LHashChain hash_chain_box;
  // Zeroed so that the cleanup can clear it even when the box method never ran; VP8LHashChainInit
  // also asserts an empty chain.
  memset(&hash_chain_box, 0, sizeof(hash_chain_box));

  VP8LHistogram* const histo = VP8LAllocateHistogram(MAX_COLOR_CACHE_BITS);
  if (histo == nullptr) goto Error;

  // lz77_type is a single bit that moves up through the mask. Each bit is removed once it has been
  // handled, also after a continue, so the loop ends when no requested method is left.
  for (int lz77_type = 1; lz77_types_to_try;
       lz77_types_to_try &= ~lz77_type, lz77_type <<= 1) {
    int res = 0;
    int cache_bits_tmp = cache_bits_initial;
    if ((lz77_types_to_try & lz77_type) == 0) continue;
    switch (lz77_type) {
      case kLZ77RLE:
        res = BackwardReferencesRle(width, height, argb, worst);
        break;
      case kLZ77Standard:
        res = BackwardReferencesLz77(width, height, argb, hash_chain, worst);
        break;
      case kLZ77Box:
        if (!VP8LHashChainInit(&hash_chain_box, width * height)) goto Error;
        res = BackwardReferencesLz77Box(width, height, argb, hash_chain,
                                        &hash_chain_box, worst);
        break;
      default:
        assert(0);
    }
    if (!res) goto Error;

    if (!CalculateBestCacheSize(argb, quality, worst, &cache_bits_tmp)) goto Error;
    if (cache_bits_tmp > 0) {
      if (!BackwardRefsWithLocalCache(argb, cache_bits_tmp, worst)) goto Error;
    }

    // Counted after the cache rewrite, so the cost reflects the cache hits.
    VP8LHistogramCreate(histo, worst, cache_bits_tmp);
    const double bit_cost = VP8LHistogramEstimateBits(histo);
    // New references are written to worst. When they win, the two pointers swap roles, so the next
    // attempt overwrites the loser and no list is copied.
    if (lz77_type_best == 0 || bit_cost < bit_cost_best) {
      VP8LBackwardRefs* const tmp = worst;
      worst = best;
      best = tmp;
      bit_cost_best = bit_cost;
      *cache_bits = cache_bits_tmp;
      lz77_type_best = lz77_type;
    }
  }
  assert(lz77_type_best > 0);

  // The refinement is costly: only for plain or box LZ77 at higher quality.
  // Its failure keeps the references found so far.
  if ((lz77_type_best == kLZ77Standard || lz77_type_best == kLZ77Box) && quality >= 25) {
    // The refinement has to use the matches that the winning list was built from, not always the
    // caller's chain.
    const VP8LHashChain* const hash_chain_tmp =
        (lz77_type_best == kLZ77Standard) ? hash_chain : &hash_chain_box;
    // The losing attempt is no longer needed: its memory goes back before
    // the search allocates its cost arrays, and the new path regrows it.
    VP8LBackwardRefsClear(worst);
    if (VP8LBackwardReferencesTraceBackwards(width, height, argb, *cache_bits,
                                             hash_chain_tmp, best, worst)) {
      VP8LHistogramCreate(histo, worst, *cache_bits);
      const double bit_cost_trace = VP8LHistogramEstimateBits(histo);
      // The refined path replaces the winner only when it is estimated to be cheaper. Both lists
      // use the same cache size, so *cache_bits stays valid.
      if (bit_cost_trace < bit_cost_best) best = worst;
    }
  }

  // Done last and only on the winner, because the steps above need plain distances.
  BackwardReferences2DLocality(width, best);
  result = best;

// Reached on success as well. result is still null when a step failed, and the two reference lists
// remain the caller's.
Error:
  VP8LHashChainClear(&hash_chain_box);
  VP8LFreeHistogram(histo);
  return result;
}

}  // namespace

int VP8LFindMatchLength(const uint32_t* array1, const uint32_t* array2,
                        int best_len_match, int max_limit) {
  return FindMatchLength(array1, array2, best_len_match, max_limit);
}

// tail_ points into the struct itself, so an initialised refs must not be copied or moved by plain
// assignment.
void VP8LBackwardRefsInit(VP8LBackwardRefs* refs, int block_size) {
  memset(refs, 0, sizeof(*refs));
  refs->tail_ = &refs->refs_;
  refs->block_size_ = (block_size < kMinBlockSize) ? kMinBlockSize : block_size;
}

void VP8LClearBackwardRefs(VP8LBackwardRefs* refs) { ClearBackwardRefs(refs); }

// Moves the used blocks to the free list first, so that one loop can release them all. The struct
// stays usable afterwards and allocates new blocks on demand.
void VP8LBackwardRefsClear(VP8LBackwardRefs* refs) {
  ClearBackwardRefs(refs);
  while (refs->free_blocks_ != nullptr) {
    PixOrCopyBlock* const next = refs->free_blocks_->next_;
    WebPSafeFree(refs->free_blocks_);
    refs->free_blocks_ = next;
  }
}

// A null cur_pos marks the end, both for an empty list here and after the last block in
// VP8LRefsCursorNextBlock.
VP8LRefsCursor VP8LRefsCursorInit(const VP8LBackwardRefs* refs) {
  VP8LRefsCursor c;
  c.cur_block_ = refs->refs_;
  if (refs->refs_ != nullptr) {
    c.cur_pos = c.cur_block_->start_;
    c.last_pos_ = c.cur_pos + c.cur_block_->size_;
  } else {
    c.cur_pos = nullptr;
    c.last_pos_ = nullptr;
  }
  return c;
}

void VP8LRefsCursorNextBlock(VP8LRefsCursor* c) {
  PixOrCopyBlock* const b = c->cur_block_->next_;
  c->cur_pos = (b == nullptr) ? nullptr : b->start_;
  c->last_pos_ = (b == nullptr) ? nullptr : b->start_ + b->size_;
  c->cur_block_ = b;
}

// Starts a new block when there is none or the last one is full. If that allocation fails, the
// entry is dropped and only error_ tells, so callers must check it when they are done.
void VP8LBackwardRefsCursorAdd(VP8LBackwardRefs* refs, PixOrCopy v) {
  PixOrCopyBlock* b = refs->last_block_;
  if (b == nullptr || b->size_ == refs->block_size_) {
    b = BackwardRefsNewBlock(refs);
    if (b == nullptr) return;  // error_ is set
  }
  b->start_[b->size_++] = v;
}

// The chain must be zeroed or cleared beforehand. The entries are not initialised here;
// VP8LHashChainFill or the box search writes them.
int VP8LHashChainInit(VP8LHashChain* p, int size) {
  assert(p->size_ == 0 && p->offset_length_ == nullptr);
  assert(size > 0);
  p->offset_length_ =
      static_cast<uint32_t*>(WebPSafeMalloc(static_cast<uint64_t>(size), sizeof(*p->offset_length_)));
  if (p->offset_length_ == nullptr) return 0;
  p->size_ = size;
  return 1;
}

void VP8LHashChainClear(VP8LHashChain* p) {
  assert(p != nullptr);
  WebPSafeFree(p->offset_length_);
  p->size_ = 0;
  p->offset_length_ = nullptr;
}

int VP8LHashChainFill(VP8LHashChain* p, int quality, const uint32_t* argb,
                      int xsize, int ysize, int low_effort) {
  const int size = xsize * ysize;
  const int iter_max = GetMaxItersForQuality(quality);
  const int window_size = GetWindowSizeForHashChain(quality, xsize);
  // The same memory serves twice. The first pass stores in chain[i] the previous position with the
  // same hash, and the second replaces it by the packed distance and length. That works because
  // the second pass runs from right to left, while the links it still follows point to the left.
  int32_t* const chain = reinterpret_cast<int32_t*>(p->offset_length_);

  if (size <= 2) {
    p->offset_length_[0] = p->offset_length_[size - 1] = 0;
    return 1;
  }

  int32_t* const hash_to_first_index =
      static_cast<int32_t*>(WebPSafeMalloc(kHashSize, sizeof(*hash_to_first_index)));
  if (hash_to_first_index == nullptr) return 0;
  // Bytes of 0xff make each entry -1, meaning that no earlier position has this hash.
  memset(hash_to_first_index, 0xff, kHashSize * sizeof(*hash_to_first_index));

  int pos;
  int argb_comp = (argb[0] == argb[1]);
  for (pos = 0; pos < size - 2;) {
    uint32_t hash_code;
    const int argb_comp_next = (argb[pos + 1] == argb[pos + 2]);
    if (argb_comp && argb_comp_next) {
      // A run of one colour: hash the colour with the remaining run length,
      // so that runs of the same length share a chain.
      uint32_t tmp[2];
      uint32_t len = 1;
      tmp[0] = argb[pos];
      while (pos + static_cast<int>(len) + 2 < size && argb[pos + len + 2] == argb[pos]) ++len;
      if (len > MAX_LENGTH) {
        // These are found through the distance-1 check of the search below.
        memset(chain + pos, 0xff, (len - MAX_LENGTH) * sizeof(*chain));
        pos += len - MAX_LENGTH;
        len = MAX_LENGTH;
      }
      while (len) {
        // The remaining length stands in for the second pixel. In A A A A B, position 0 is hashed
        // as (A, 2) and position 1 as (A, 1); position 2 then uses the ordinary pair hash.
        tmp[1] = len--;
        hash_code = GetPixPairHash64(tmp);
        chain[pos] = hash_to_first_index[hash_code];
        hash_to_first_index[hash_code] = pos++;
      }
      argb_comp = 0;
    } else {
      hash_code = GetPixPairHash64(argb + pos);
      chain[pos] = hash_to_first_index[hash_code];
      hash_to_first_index[hash_code] = pos++;
      argb_comp = argb_comp_next;
    }
  }
  // The penultimate pixel.
  chain[pos] = hash_to_first_index[GetPixPairHash64(argb + pos)];
  WebPSafeFree(hash_to_first_index);

  // Best match per pixel. The last pixel matches nothing to its right, the
  // first nothing to its left.
  p->offset_length_[0] = p->offset_length_[size - 1] = 0;
  for (int base_position = size - 2; base_position > 0;) {
    // One less than the pixels left, so that argb_start[best_length] still lies inside the image
    // when best_length equals max_len.
    const int max_len = MaxFindCopyLength(size - 1 - base_position);
    const uint32_t* const argb_start = argb + base_position;
    int iter = iter_max;
    int best_length = 0;
    uint32_t best_distance = 0;
    const int min_pos = (base_position > window_size) ? base_position - window_size : 0;
    const int length_max = (max_len < 256) ? max_len : 256;

    pos = chain[base_position];
    if (!low_effort) {
      int curr_length;
      // The row above and the previous pixel are good first guesses.
      if (base_position >= xsize) {
        curr_length = FindMatchLength(argb_start - xsize, argb_start, best_length, max_len);
        if (curr_length > best_length) {
          best_length = curr_length;
          best_distance = static_cast<uint32_t>(xsize);
        }
        --iter;
      }
      curr_length = FindMatchLength(argb_start - 1, argb_start, best_length, max_len);
      if (curr_length > best_length) {
        best_length = curr_length;
        best_distance = 1;
      }
      --iter;
      // A start below min_pos skips the search loop, as no longer match is possible.
      if (best_length == MAX_LENGTH) pos = min_pos - 1;
    }
    uint32_t best_argb = argb_start[best_length];

    // Follows the links leftwards until the window or the iteration budget ends. Candidates
    // rejected by the quick test count against the budget too.
    for (; pos >= min_pos && --iter; pos = chain[pos]) {
      assert(base_position > pos);
      // A longer match has to agree at index best_length, so one comparison spares most of the
      // full ones.
      if (argb[pos + best_length] != best_argb) continue;
      const int curr_length = VP8LVectorMismatch(argb + pos, argb_start, max_len);
      if (best_length < curr_length) {
        best_length = curr_length;
        best_distance = static_cast<uint32_t>(base_position - pos);
        best_argb = argb_start[best_length];
        // A match of 256 pixels, or of all that remain, is good enough to end the search early.
        if (best_length >= length_max) break;
      }
    }
    // The same match serves the pixels to the left as long as both
    // intervals keep matching.
    int max_base_position = base_position;
    while (true) {
      assert(best_length <= MAX_LENGTH);
      assert(best_distance <= WINDOW_SIZE);
      p->offset_length_[base_position] =
          (best_distance << MAX_LENGTH_BITS) | static_cast<uint32_t>(best_length);
      --base_position;
      // Without a match only this one position is filled, and the outer loop searches the next.
      if (best_distance == 0 || base_position == 0) break;
      if (base_position < static_cast<int>(best_distance) ||
          argb[base_position - best_distance] != argb[base_position]) {
        break;
      }
      // A capped match far away may hide a closer one of the same length.
      if (best_length == MAX_LENGTH && best_distance != 1 &&
          base_position + MAX_LENGTH < max_base_position) {
        break;
      }
      // If position 50 matches at distance 20 with length 6 and pixels 49 and 29 are equal, then
      // 49 gets length 7 at the same distance without a search of its own. At MAX_LENGTH the
      // length stops growing, but the distance is still passed on.
      if (best_length < MAX_LENGTH) {
        ++best_length;
        max_base_position = base_position;
      }
    }
  }
  return 1;
}

// The result is one of the two lists passed in, or null on failure, so it must not be released
// separately. With low_effort, refs_tmp2 and the method mask are not used.
VP8LBackwardRefs* VP8LGetBackwardReferences(
    int width, int height, const uint32_t* argb, int quality, int low_effort,
    int lz77_types_to_try, int* cache_bits, const VP8LHashChain* hash_chain,
    VP8LBackwardRefs* refs_tmp1, VP8LBackwardRefs* refs_tmp2) {
  if (low_effort) {
    return GetBackwardReferencesLowEffort(width, height, argb, cache_bits,
                                          hash_chain, refs_tmp1);
  }
  return GetBackwardReferences(width, height, argb, quality, lz77_types_to_try,
                               cache_bits, hash_chain, refs_tmp1, refs_tmp2);
}

// The cost-driven refinement of backward references: a shortest path over
// the hash chain's matches, priced by a model built from earlier references.
#include <cstring>

#include "src/dsp/lossless_common.h"
#include "src/dsp/lossless_enc.h"
#include "src/enc/backward_references_enc.h"
#include "src/enc/histogram_enc.h"
#include "src/utils/color_cache_utils.h"
#include "src/utils/utils.h"

namespace {

// Size of the tables that are indexed by one colour channel; it is also the offset of the length
// codes in the literal table.
constexpr int kValuesInByte = 256;
// Spans shorter than this are applied at once instead of being stored.
constexpr int kSkipDistance = 10;
// Nodes built into CostManager itself, so that a short interval list needs no heap allocation.
constexpr int kCostManagerMaxFreeList = 10;
// Ceiling on stored intervals. Past it InsertInterval writes spans straight into costs_, which
// bounds the list that is walked for each pixel.
constexpr int kCostCacheIntervalSizeMax = 500;

// Estimated price in bits of each symbol, with one table per histogram. The struct and its literal
// table are allocated as one block, so freeing the struct frees both.
struct CostModel {
  double alpha_[kValuesInByte];
  double red_[kValuesInByte];
  double blue_[kValuesInByte];
  double distance_[NUM_DISTANCE_CODES];
  // Points just past this struct. Three ranges follow one another there: green values, length
  // prefix codes and colour cache indices; the last range is empty without a cache.
  double* literal_;
};

// Turns counts into ideal code lengths, log2(sum) - log2(count). Counts of 6 and 2 have the sum 8,
// so the prices are about 3 - 2.58 = 0.42 bits and 3 - 1 = 2 bits.
void ConvertPopulationCountTableToBitEstimates(int num_symbols,
                                               const uint32_t population_counts[],
                                               double output[]) {
  uint32_t sum = 0;
  int nonzeros = 0;
  for (int i = 0; i < num_symbols; ++i) {
    sum += population_counts[i];
    if (population_counts[i] > 0) ++nonzeros;
  }
  // A table with one used symbol needs no bits to tell symbols apart, so the whole table costs 0,
  // including the entries with a zero count.
  if (nonzeros <= 1) {
    memset(output, 0, num_symbols * sizeof(*output));
  } else {
    const double logsum = VP8LFastLog2(sum);
    for (int i = 0; i < num_symbols; ++i) {
      output[i] = logsum - VP8LFastLog2(population_counts[i]);
    }
  }
}

// Prices symbols by how often an earlier list of references used them, so the path search favours
// what that list made cheap. literal_ must already point at a table large enough for cache_bits.
// Returns 0, with the model untouched, when the histogram cannot be allocated.
int CostModelBuild(CostModel* m, int xsize, int cache_bits,
                   const VP8LBackwardRefs* refs) {
  VP8LHistogram* const histo = VP8LAllocateHistogram(cache_bits);
  if (histo == nullptr) return 0;
  // Like VP8LHistogramCreate, but with distances as distance codes.
  VP8LHistogramInit(histo, cache_bits, 1);
  VP8LRefsCursor c = VP8LRefsCursorInit(refs);
  while (VP8LRefsCursorOk(&c)) {
    // Distances in refs are raw pixel offsets. The callback maps them to plane codes for this
    // image width, the same mapping the path search applies before it asks GetDistanceCost.
    VP8LHistogramAddSinglePixOrCopy(histo, c.cur_pos, VP8LDistanceToPlaneCode, xsize);
    VP8LRefsCursorNext(&c);
  }
  // The size of this table depends on the cache bits and must fit the room reserved behind the
  // CostModel.
  ConvertPopulationCountTableToBitEstimates(
      VP8LHistogramNumCodes(histo->palette_code_bits_), histo->literal_, m->literal_);
  ConvertPopulationCountTableToBitEstimates(kValuesInByte, histo->red_, m->red_);
  ConvertPopulationCountTableToBitEstimates(kValuesInByte, histo->blue_, m->blue_);
  ConvertPopulationCountTableToBitEstimates(kValuesInByte, histo->alpha_, m->alpha_);
  ConvertPopulationCountTableToBitEstimates(NUM_DISTANCE_CODES, histo->distance_, m->distance_);
  VP8LFreeHistogram(histo);
  return 1;
}

// Green is priced from literal_ because it shares that table with lengths and cache indices; the
// other channels have their own.
inline double GetLiteralCost(const CostModel* m, uint32_t v) {
  return m->alpha_[v >> 24] + m->red_[(v >> 16) & 0xff] +
         m->literal_[(v >> 8) & 0xff] + m->blue_[v & 0xff];
}
inline double GetCacheCost(const CostModel* m, uint32_t idx) {
  return m->literal_[NUM_LITERAL_CODES + NUM_LENGTH_CODES + idx];
}
// A length costs its prefix symbol plus the extra bits that follow it, one bit each.
inline double GetLengthCost(const CostModel* m, uint32_t length) {
  int code, extra_bits;
  VP8LPrefixEncodeBits(static_cast<int>(length), &code, &extra_bits);
  return m->literal_[kValuesInByte + code] + extra_bits;
}
// Takes a plane code, not a pixel offset, since the distance histogram was filled with plane
// codes.
inline double GetDistanceCost(const CostModel* m, uint32_t distance) {
  int code, extra_bits;
  VP8LPrefixEncodeBits(static_cast<int>(distance), &code, &extra_bits);
  return m->distance_[code] + extra_bits;
}

// Offers pixel idx the price of being coded alone after the best path to idx - 1, whose cost is
// prev_cost. It must run once per pixel in image order, as a cache hit depends on the pixels
// before. The cache contents do not depend on the path, because the second pass inserts copied
// pixels too.
inline void AddSingleLiteralWithCostModel(const uint32_t* argb,
                                          VP8LColorCache* hashers,
                                          const CostModel* cost_model, int idx,
                                          int use_color_cache, float prev_cost,
                                          float* cost, uint16_t* dist_array) {
  double cost_val = prev_cost;
  const uint32_t color = argb[0];
  const int ix = use_color_cache ? VP8LColorCacheContains(hashers, color) : -1;
  if (ix >= 0) {
    // Both factors are below 1, which tilts close decisions towards single pixels, and towards
    // cached ones more strongly.
    const double mul0 = 0.68;
    cost_val += GetCacheCost(cost_model, static_cast<uint32_t>(ix)) * mul0;
  } else {
    const double mul1 = 0.82;
    if (use_color_cache) VP8LColorCacheInsert(hashers, color);
    cost_val += GetLiteralCost(cost_model, color) * mul1;
  }
  // A copy may already have given this pixel a lower cost. On a tie the earlier choice stays.
  if (cost[idx] > cost_val) {
    cost[idx] = static_cast<float>(cost_val);
    dist_array[idx] = 1;  // a single pixel
  }
}

// Lengths whose length cost is constant.
struct CostCacheInterval {
  double cost_;
  int start_;
  int end_;  // exclusive
};

// Positions [start_, end_) that may be reached from pixel index_ at cost_.
struct CostInterval {
  // Cost of the whole path through this copy: the cost of the pixel before index_, plus the
  // distance, plus the length.
  float cost_;
  int start_;
  int end_;
  // Start of the copy. Reaching pixel i from here means a copy of i - index_ + 1 pixels.
  int index_;
  CostInterval* previous_;
  CostInterval* next_;
};

// State of the path search. Long copies are kept as intervals of constant cost instead of being
// written to each pixel they cover, and are applied when the main loop gets there.
struct CostManager {
  CostInterval* head_;  // ordered by start_, never overlapping
  int count_;
  // Runs of equal values in cost_cache_, in order of length and without gaps.
  CostCacheInterval* cache_intervals_;
  size_t cache_intervals_size_;
  double cost_cache_[MAX_LENGTH];  // length cost of k, k < MAX_LENGTH
  // costs_[i] is the lowest cost found so far for coding pixels 0 to i.
  float* costs_;
  // Length of the last step on the best path to each pixel. The buffer belongs to the caller.
  uint16_t* dist_array_;
  CostInterval intervals_[kCostManagerMaxFreeList];
  // Unused nodes of intervals_.
  CostInterval* free_intervals_;
  // Unused nodes that came from the heap, kept for reuse until CostManagerClear.
  CostInterval* recycled_intervals_;
};

void CostIntervalAddToFreeList(CostManager* manager, CostInterval* interval) {
  interval->next_ = manager->free_intervals_;
  manager->free_intervals_ = interval;
}

// Tells built-in nodes from heap nodes by address. A built-in node is part of the manager and must
// not reach WebPSafeFree.
bool CostIntervalIsInFreeList(const CostManager* manager, const CostInterval* interval) {
  return (interval >= &manager->intervals_[0] &&
          interval <= &manager->intervals_[kCostManagerMaxFreeList - 1]);
}

void CostManagerInitFreeList(CostManager* manager) {
  manager->free_intervals_ = nullptr;
  for (int i = 0; i < kCostManagerMaxFreeList; ++i) {
    CostIntervalAddToFreeList(manager, &manager->intervals_[i]);
  }
}

void DeleteIntervalList(CostManager* manager, const CostInterval* interval) {
  while (interval != nullptr) {
    // Read before the node is freed.
    const CostInterval* const next = interval->next_;
    if (!CostIntervalIsInFreeList(manager, interval)) {
      WebPSafeFree(const_cast<CostInterval*>(interval));
    }
    interval = next;
  }
}

// Frees what the manager owns, but neither dist_array_ nor the struct itself. It may run twice, as
// happens when CostManagerInit fails and its caller then cleans up, and it also accepts a zeroed
// manager that was not initialised.
void CostManagerClear(CostManager* manager) {
  if (manager == nullptr) return;
  WebPSafeFree(manager->costs_);
  WebPSafeFree(manager->cache_intervals_);
  DeleteIntervalList(manager, manager->head_);
  manager->head_ = nullptr;
  DeleteIntervalList(manager, manager->recycled_intervals_);
  manager->recycled_intervals_ = nullptr;
  memset(manager, 0, sizeof(*manager));
  // The memset wiped the links, so the built-in nodes have to be chained again.
  CostManagerInitFreeList(manager);
}

// Prices the lengths once and groups equal neighbours: prices 5, 5, 6, 6, 6 become the two
// intervals [0, 2) and [2, 5). The first pass counts the groups for the allocation, the second
// fills them. On failure the manager has already been cleared.
int CostManagerInit(CostManager* manager, uint16_t* dist_array, int pix_count,
                    const CostModel* cost_model) {
  const int cost_cache_size = (pix_count > MAX_LENGTH) ? MAX_LENGTH : pix_count;
  manager->costs_ = nullptr;
  manager->cache_intervals_ = nullptr;
  manager->head_ = nullptr;
  manager->recycled_intervals_ = nullptr;
  manager->count_ = 0;
  manager->dist_array_ = dist_array;
  CostManagerInitFreeList(manager);

  // Note: the cost of a copy of length k + 1 is taken as the length cost of k.
  manager->cache_intervals_size_ = 1;
  manager->cost_cache_[0] = GetLengthCost(cost_model, 0);
  for (int i = 1; i < cost_cache_size; ++i) {
    manager->cost_cache_[i] = GetLengthCost(cost_model, static_cast<uint32_t>(i));
    if (manager->cost_cache_[i] != manager->cost_cache_[i - 1]) {
      ++manager->cache_intervals_size_;
    }
  }
  manager->cache_intervals_ = static_cast<CostCacheInterval*>(
      WebPSafeMalloc(manager->cache_intervals_size_, sizeof(*manager->cache_intervals_)));
  if (manager->cache_intervals_ == nullptr) {
    CostManagerClear(manager);
    return 0;
  }
  {
    CostCacheInterval* cur = manager->cache_intervals_;
    cur->start_ = 0;
    cur->end_ = 1;
    cur->cost_ = manager->cost_cache_[0];
    for (int i = 1; i < cost_cache_size; ++i) {
      const double cost_val = manager->cost_cache_[i];
      // Exact comparison is fine here: both passes compare the same stored values and so find the
      // same number of groups.
      if (cost_val != cur->cost_) {
        ++cur;
        cur->start_ = i;
        cur->cost_ = cost_val;
      }
      cur->end_ = i + 1;
    }
  }
  manager->costs_ = static_cast<float*>(
      WebPSafeMalloc(static_cast<uint64_t>(pix_count), sizeof(*manager->costs_)));
  if (manager->costs_ == nullptr) {
    CostManagerClear(manager);
    return 0;
  }
  // Higher than a real path cost, so the first offer for a pixel wins.
  for (int i = 0; i < pix_count; ++i) manager->costs_[i] = 1e38f;
  return 1;
}

// Offers pixel i a copy that starts at position and ends on i. A copy from 10 that ends on 14
// gives k = 4 and is stored as length 5.
inline void UpdateCost(CostManager* manager, int i, int position, float cost) {
  const int k = i - position;
  assert(k >= 0 && k < MAX_LENGTH);
  if (manager->costs_[i] > cost) {
    manager->costs_[i] = cost;
    manager->dist_array_[i] = static_cast<uint16_t>(k + 1);
  }
}

inline void UpdateCostPerInterval(CostManager* manager, int start, int end,
                                  int position, float cost) {
  for (int i = start; i < end; ++i) UpdateCost(manager, i, position, cost);
}

// Joins two neighbours. A null prev makes next the new head; a null next leaves prev as the tail.
inline void ConnectIntervals(CostManager* manager, CostInterval* prev, CostInterval* next) {
  if (prev != nullptr) {
    prev->next_ = next;
  } else {
    manager->head_ = next;
  }
  if (next != nullptr) next->previous_ = prev;
}

// Unlinks a node and files it for reuse. This overwrites next_, so a caller walking the list must
// read the following node first.
inline void PopInterval(CostManager* manager, CostInterval* interval) {
  if (interval == nullptr) return;
  ConnectIntervals(manager, interval->previous_, interval->next_);
  if (CostIntervalIsInFreeList(manager, interval)) {
    CostIntervalAddToFreeList(manager, interval);
  } else {
    interval->next_ = manager->recycled_intervals_;
    manager->recycled_intervals_ = interval;
  }
  --manager->count_;
  assert(manager->count_ >= 0);
}

// Applies every stored interval covering i; with do_clean_intervals, drops
// those that end at or before i.
inline void UpdateCostAtIndex(CostManager* manager, int i, bool do_clean_intervals) {
  CostInterval* current = manager->head_;
  // The list is ordered by start_, so the first node that begins after i ends the walk.
  while (current != nullptr && current->start_ <= i) {
    CostInterval* const next = current->next_;
    if (current->end_ <= i) {
      if (do_clean_intervals) PopInterval(manager, current);
    } else {
      UpdateCost(manager, i, current->index_, current->cost_);
    }
    current = next;
  }
}

// Links `current` into the ordered list, searching from `previous`.
inline void PositionOrphanInterval(CostManager* manager, CostInterval* current,
                                   CostInterval* previous) {
  assert(current != nullptr);
  if (previous == nullptr) previous = manager->head_;
  // The hint may lie on either side of the right place: step back while it starts later, then
  // forward to the last node that starts earlier. If stepping back runs off the list, the new node
  // becomes the head.
  while (previous != nullptr && current->start_ < previous->start_) {
    previous = previous->previous_;
  }
  while (previous != nullptr && previous->next_ != nullptr &&
         previous->next_->start_ < current->start_) {
    previous = previous->next_;
  }
  if (previous != nullptr) {
    // The follower is linked first, because linking previous to current would overwrite
    // previous->next_ and lose the rest of the list.
    ConnectIntervals(manager, current, previous->next_);
  } else {
    ConnectIntervals(manager, current, manager->head_);
  }
  ConnectIntervals(manager, previous, current);
}

// Stores [start, end) at `cost` from `position` next to interval_in; when no
// node can be had, the span is applied at once.
inline void InsertInterval(CostManager* manager, CostInterval* interval_in,
                           float cost, int position, int start, int end) {
  // PushInterval produces empty spans when a stored interval begins at or before the new piece.
  if (start >= end) return;
  if (manager->count_ >= kCostCacheIntervalSizeMax) {
    UpdateCostPerInterval(manager, start, end, position, cost);
    return;
  }
  CostInterval* interval_new;
  if (manager->free_intervals_ != nullptr) {
    interval_new = manager->free_intervals_;
    manager->free_intervals_ = interval_new->next_;
  } else if (manager->recycled_intervals_ != nullptr) {
    interval_new = manager->recycled_intervals_;
    manager->recycled_intervals_ = interval_new->next_;
  } else {
    interval_new = static_cast<CostInterval*>(WebPSafeMalloc(1ULL, sizeof(*interval_new)));
    if (interval_new == nullptr) {
      // Running out of memory does not fail the search; the span just takes longer to apply.
      UpdateCostPerInterval(manager, start, end, position, cost);
      return;
    }
  }
  interval_new->cost_ = cost;
  interval_new->index_ = position;
  interval_new->start_ = start;
  interval_new->end_ = end;
  PositionOrphanInterval(manager, interval_new, interval_in);
  ++manager->count_;
}

// Offers the positions position .. position + len - 1 a copy from
// `position` costing distance_cost plus the length cost.
inline void PushInterval(CostManager* manager, double distance_cost,
                         int position, int len) {
  CostInterval* interval = manager->head_;
  CostInterval* interval_next;
  const CostCacheInterval* const cost_cache_intervals = manager->cache_intervals_;

  // Writing ahead into costs_ is allowed, because later offers for these pixels are compared with
  // what is already there.
  if (len < kSkipDistance) {
    for (int j = position; j < position + len; ++j) {
      const int k = j - position;
      assert(k >= 0 && k < MAX_LENGTH);
      const float cost_tmp = static_cast<float>(distance_cost + manager->cost_cache_[k]);
      if (manager->costs_[j] > cost_tmp) {
        manager->costs_[j] = cost_tmp;
        manager->dist_array_[j] = static_cast<uint16_t>(k + 1);
      }
    }
    return;
  }

  // With position 100, len 20 and length costs constant on [0, 4) and [4, 30), the pieces are
  // [100, 104) and [104, 120). The pieces run from left to right, so the walk over the stored
  // intervals carries on from one to the next.
  for (size_t i = 0; i < manager->cache_intervals_size_ &&
                     cost_cache_intervals[i].start_ < len;
       ++i) {
    // The part of the new span where the length cost is constant.
    int start = position + cost_cache_intervals[i].start_;
    const int end = position + (cost_cache_intervals[i].end_ > len ? len
                                                                   : cost_cache_intervals[i].end_);
    const float cost = static_cast<float>(distance_cost + cost_cache_intervals[i].cost_);

    for (; interval != nullptr && interval->start_ < end; interval = interval_next) {
      interval_next = interval->next_;
      if (start >= interval->end_) continue;  // no overlap yet
      // A new piece [10, 30) at cost 9 against a stored [15, 20) at cost 7 inserts [10, 15) and
      // goes on with [20, 30).
      if (cost >= interval->cost_) {
        // No better than the stored one: keep only what lies before it.
        const int start_new = interval->end_;
        InsertInterval(manager, interval, cost, position, start, interval->start_);
        start = start_new;
        if (start >= end) break;
        continue;
      }
      if (start <= interval->start_) {
        if (interval->end_ <= end) {
          PopInterval(manager, interval);  // fully covered
        } else {
          // A cheaper [10, 30) against a stored [25, 40) leaves the stored one with [30, 40).
          interval->start_ = end;
          break;
        }
      } else {
        if (end < interval->end_) {
          // The stored interval contains the new piece: split it.
          const int end_original = interval->end_;
          // A cheaper [20, 25) inside a stored [10, 40) leaves [10, 20) and [25, 40), both still
          // copies from the stored index_. The closing InsertInterval puts the piece between them.
          interval->end_ = start;
          InsertInterval(manager, interval, interval->cost_, interval->index_, end, end_original);
          interval = interval->next_;
          break;
        }
        interval->end_ = start;
      }
    }
    InsertInterval(manager, interval, cost, position, start, end);
  }
}

// Forward pass of the shortest path. Pixel i is offered a step as a single pixel, then the copy
// the hash chain holds for it, then the stored intervals that cover it; the length of the winning
// step goes to dist_array. refs supplies the prices.
int BackwardReferencesHashChainDistanceOnly(int xsize, int ysize,
                                            const uint32_t* argb, int cache_bits,
                                            const VP8LHashChain* hash_chain,
                                            const VP8LBackwardRefs* refs,
                                            uint16_t* dist_array) {
  int ok = 0;
  int cc_init = 0;
  const int pix_count = xsize * ysize;
  const int use_color_cache = (cache_bits > 0);
  const size_t literal_array_size =
      sizeof(double) * (NUM_LITERAL_CODES + NUM_LENGTH_CODES +
                        ((cache_bits > 0) ? (1 << cache_bits) : 0));
  const size_t cost_model_size = sizeof(CostModel) + literal_array_size;
  // Zeroed memory lets the clean-up at Error run before the structs are initialised.
  CostModel* const cost_model = static_cast<CostModel*>(WebPSafeCalloc(1ULL, cost_model_size));
  VP8LColorCache hashers;
  CostManager* const cost_manager =
      static_cast<CostManager*>(WebPSafeCalloc(1ULL, sizeof(*cost_manager)));
  int offset_prev = -1, len_prev = -1;
  double offset_cost = -1;
  int first_offset_is_constant = -1;  // impossible value
  int reach = 0;

  if (cost_model == nullptr || cost_manager == nullptr) goto Error;
  cost_model->literal_ = reinterpret_cast<double*>(cost_model + 1);
  if (use_color_cache) {
    cc_init = VP8LColorCacheInit(&hashers, cache_bits);
    if (!cc_init) goto Error;
  }
  if (!CostModelBuild(cost_model, xsize, cache_bits, refs)) goto Error;
  if (!CostManagerInit(cost_manager, dist_array, pix_count, cost_model)) goto Error;

  // The call below replaces this with 1. TraceBackwards needs steps of at least 1 to make
  // progress.
  dist_array[0] = 0;
  AddSingleLiteralWithCostModel(argb + 0, &hashers, cost_model, 0, use_color_cache,
                                0.f, cost_manager->costs_, dist_array);

  for (int i = 1; i < pix_count; ++i) {
    const float prev_cost = cost_manager->costs_[i - 1];
    int offset, len;
    // The chain holds one match per pixel, but PushInterval also offers its shorter lengths.
    VP8LHashChainFindCopy(hash_chain, i, &offset, &len);

    AddSingleLiteralWithCostModel(argb + i, &hashers, cost_model, i, use_color_cache,
                                  prev_cost, cost_manager->costs_, dist_array);

    if (len >= 2) {
      if (offset != offset_prev) {
        const int code = VP8LDistanceToPlaneCode(xsize, offset);
        offset_cost = GetDistanceCost(cost_model, static_cast<uint32_t>(code));
        first_offset_is_constant = 1;
        PushInterval(cost_manager, prev_cost + offset_cost, i, len);
      } else {
        assert(offset_cost >= 0);
        assert(len_prev >= 0);
        // Runs of the same offset (constant-colour areas): instead of a span
        // per pixel, extend from the last pixel still on this offset.
        if (first_offset_is_constant) {
          // Last pixel covered by the copy pushed at i - 1. With i = 21 and len_prev = 10 that
          // copy covers 20 to 29, so reach is 29.
          reach = i - 1 + len_prev - 1;
          first_offset_is_constant = 0;
        }
        // Pixels up to reach are already covered at this offset, so nothing is pushed until a
        // match goes past it.
        if (i + len - 1 > reach) {
          int offset_j, len_j = 0;
          int j;
          // Looks for the last pixel, up to reach + 1, that still has this offset. When j + 1
          // breaks the run, the match at j is read again, because the probe has overwritten
          // offset_j and len_j.
          for (j = i; j <= reach; ++j) {
            VP8LHashChainFindCopy(hash_chain, j + 1, &offset_j, &len_j);
            if (offset_j != offset) {
              VP8LHashChainFindCopy(hash_chain, j, &offset_j, &len_j);
              break;
            }
          }
          // The new span builds on the cost at j - 1, which the main loop may not have settled
          // yet, so the stored intervals are applied there first. None are dropped, as the pixels
          // from i on still need them.
          UpdateCostAtIndex(cost_manager, j - 1, false);
          UpdateCostAtIndex(cost_manager, j, false);
          PushInterval(cost_manager, cost_manager->costs_[j - 1] + offset_cost, j, len_j);
          reach = j + len_j - 1;
        }
      }
    }
    // Settles costs_[i] before the next pixel reads it as prev_cost. Pixels are visited in order,
    // so intervals ending at or before i are no longer needed.
    UpdateCostAtIndex(cost_manager, i, true);
    offset_prev = offset;
    len_prev = len;
  }
  ok = !refs->error_;

Error:
  if (cc_init) VP8LColorCacheClear(&hashers);
  CostManagerClear(cost_manager);
  WebPSafeFree(cost_model);
  WebPSafeFree(cost_manager);
  return ok;
}

// Lengths of the chosen path, read back from the last pixel; stored at the
// end of dist_array.
void TraceBackwards(uint16_t* dist_array, int dist_array_size,
                    uint16_t** chosen_path, int* chosen_path_size) {
  // The path grows down from the end of the buffer it is read from. After n steps it fills n slots
  // while cur has moved back at least n pixels, so unread entries survive. For 8 pixels with entry
  // 7 = 4, entry 3 = 1 and entry 2 = 3, slots 5 to 7 end up as 3, 1, 4.
  uint16_t* path = dist_array + dist_array_size;
  uint16_t* cur = dist_array + dist_array_size - 1;
  while (cur >= dist_array) {
    const int k = *cur;
    --path;
    *path = static_cast<uint16_t>(k);
    cur -= k;
  }
  *chosen_path = path;
  *chosen_path_size = static_cast<int>(dist_array + dist_array_size - path);
}

// Second pass: replays the chosen lengths from pixel 0 and writes the references. The lengths must
// add up to the image size, since i indexes argb unchecked. Offsets are looked up again, so
// hash_chain must be the one the path was computed with.
int BackwardReferencesHashChainFollowChosenPath(const uint32_t* argb, int cache_bits,
                                                const uint16_t* chosen_path,
                                                int chosen_path_size,
                                                const VP8LHashChain* hash_chain,
                                                VP8LBackwardRefs* refs) {
  const int use_color_cache = (cache_bits > 0);
  int i = 0;
  VP8LColorCache hashers;
  if (use_color_cache && !VP8LColorCacheInit(&hashers, cache_bits)) return 0;
  VP8LClearBackwardRefs(refs);
  for (int ix = 0; ix < chosen_path_size; ++ix) {
    const int len = chosen_path[ix];
    // A step of 1 is coded as a single pixel even if a copy offered it.
    if (len != 1) {
      const int offset = VP8LHashChainFindOffset(hash_chain, i);
      VP8LBackwardRefsCursorAdd(
          refs, PixOrCopyCreateCopy(static_cast<uint32_t>(offset), static_cast<uint16_t>(len)));
      if (use_color_cache) {
        // Copied pixels enter the cache too, which keeps later indices in step with a decoder.
        for (int k = 0; k < len; ++k) VP8LColorCacheInsert(&hashers, argb[i + k]);
      }
      i += len;
    } else {
      PixOrCopy v;
      const int idx = use_color_cache ? VP8LColorCacheContains(&hashers, argb[i]) : -1;
      if (idx >= 0) {
        v = PixOrCopyCreateCacheIdx(idx);
      } else {
        if (use_color_cache) VP8LColorCacheInsert(&hashers, argb[i]);
        v = PixOrCopyCreateLiteral(argb[i]);
      }
      VP8LBackwardRefsCursorAdd(refs, v);
      ++i;
    }
  }
  if (use_color_cache) VP8LColorCacheClear(&hashers);
  return !refs->error_;
}

}  // namespace

// Runs both passes. refs_src is read for prices and must hold raw pixel offsets; refs_dst is
// overwritten and may be partly filled when 0 is returned.
int VP8LBackwardReferencesTraceBackwards(int xsize, int ysize,
                                         const uint32_t* argb, int cache_bits,
                                         const VP8LHashChain* hash_chain,
                                         const VP8LBackwardRefs* refs_src,
                                         VP8LBackwardRefs* refs_dst) {
  int ok = 0;
  const int dist_array_size = xsize * ysize;
  uint16_t* chosen_path = nullptr;
  int chosen_path_size = 0;
  uint16_t* const dist_array = static_cast<uint16_t*>(
      WebPSafeMalloc(static_cast<uint64_t>(dist_array_size), sizeof(*dist_array)));
  if (dist_array == nullptr) return 0;
  if (BackwardReferencesHashChainDistanceOnly(xsize, ysize, argb, cache_bits, hash_chain,
                                              refs_src, dist_array)) {
    TraceBackwards(dist_array, dist_array_size, &chosen_path, &chosen_path_size);
    ok = BackwardReferencesHashChainFollowChosenPath(argb, cache_bits, chosen_path,
                                                     chosen_path_size, hash_chain, refs_dst);
  }
  // chosen_path points into this buffer, so it is freed after the second pass.
  WebPSafeFree(dist_array);
  return ok;
}

/*
 * Turns the backward references of an image into a small set of histograms plus a symbol per tile
 * saying which histogram codes it. Costs are estimated bit counts: entropy corrected for whole-bit
 * codes, the price of storing the code lengths, and the extra bits of lengths and distances.
 * Clustering first merges within coarse cost bins, then random pairs, then best pairs from a
 * queue, and finally reassigns the original tiles to the survivors. Merged-away histograms become
 * null slots in the set, so size, the live count num_used and the stored bit costs must stay in
 * step between passes. Slots are compacted before the greedy pass and before the remap, which
 * index the set densely.
 */
#include "src/enc/histogram_enc.h"

#include <cstring>

#include "src/dsp/lossless_enc.h"
#include "src/utils/utils.h"

namespace {

// Larger than any realistic cost, so the first candidate in the remap is not cut short by the
// threshold.
constexpr double kMaxBitCost = 1.e38;
// Starting value for the minima in the cost ranges; the first histogram seen replaces it.
constexpr double kMaxCost = 1.e38;
// Partitions for each of the three dominant (literal, red, blue) costs.
constexpr int kNumPartitions = 4;
// One bin per combination of the three partitions: 4 * 4 * 4 = 64.
constexpr int kBinSize = kNumPartitions * kNumPartitions * kNumPartitions;
// Largest number of histograms the greedy pass works on.
constexpr int kMaxHistoGreedy = 100;
// Marks a tile without counts until the remap gives it a real symbol.
constexpr uint16_t kInvalidHistogramSymbol = 0xffff;
constexpr size_t kAlignCst = 31;  // histograms of a set are 32-byte aligned

// Zeroes the struct and the literal counts in one memset, which works because the literal array
// sits directly behind the struct in the same block. The cache bits and the literal_ pointer are
// saved first and restored after, since the memset wipes both.
void HistogramClear(VP8LHistogram* p) {
  uint32_t* const literal = p->literal_;
  const int cache_bits = p->palette_code_bits_;
  const int histo_size = VP8LGetHistogramSize(cache_bits);
  memset(p, 0, histo_size);
  p->palette_code_bits_ = cache_bits;
  p->literal_ = literal;
}

// Copies counts, costs and flags between histograms of equal cache bits. The struct copy also
// overwrites literal_, so the destination's own pointer is put back before the literal counts are
// copied; otherwise both would share, and later modify, one array.
void HistogramCopy(const VP8LHistogram* src, VP8LHistogram* dst) {
  uint32_t* const dst_literal = dst->literal_;
  const int dst_cache_bits = dst->palette_code_bits_;
  const int literal_size = VP8LHistogramNumCodes(dst_cache_bits);
  assert(src->palette_code_bits_ == dst_cache_bits);
  memcpy(dst, src, sizeof(*dst));
  dst->literal_ = dst_literal;
  memcpy(dst->literal_, src->literal_, literal_size * sizeof(*dst->literal_));
}

// Lays out the block behind the set header: a table of max_size pointers, then the histograms,
// each one followed by its literal counts. It uses max_size rather than size, so slots that were
// nulled or moved by compaction get their home position back.
void HistogramSetResetPointers(VP8LHistogramSet* set, int cache_bits) {
  const int histo_size = VP8LGetHistogramSize(cache_bits);
  uint8_t* memory = reinterpret_cast<uint8_t*>(set->histograms);
  memory += set->max_size * sizeof(*set->histograms);
  for (int i = 0; i < set->max_size; ++i) {
    // Rounds up to the next multiple of 32: 0x1008 + 31 = 0x1027, and clearing the low five bits
    // gives 0x1020. An already aligned address stays put.
    memory = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(memory) + kAlignCst) & ~static_cast<uintptr_t>(kAlignCst));
    set->histograms[i] = reinterpret_cast<VP8LHistogram*>(memory);
    set->histograms[i]->literal_ = reinterpret_cast<uint32_t*>(memory + sizeof(VP8LHistogram));
    memory += histo_size;
  }
}

// Must agree with the layout made by HistogramSetResetPointers. Each histogram is charged 31 spare
// bytes, the most that alignment can skip in front of it.
size_t HistogramSetTotalSize(int size, int cache_bits) {
  const int histo_size = VP8LGetHistogramSize(cache_bits);
  return sizeof(VP8LHistogramSet) +
         static_cast<size_t>(size) * (sizeof(VP8LHistogram*) + histo_size + kAlignCst);
}

// Removes histogram i; the set shrinks past trailing empty slots.
void HistogramSetRemoveHistogram(VP8LHistogramSet* set, int i, int* num_used) {
  // Removing the same slot twice would count it twice in num_used.
  assert(set->histograms[i] != nullptr);
  // Only the pointer is dropped. The histogram's memory belongs to the set's single block and is
  // released with it.
  set->histograms[i] = nullptr;
  --*num_used;
  // With size 5 and slot 3 already null, removing slot 4 brings size down to 3. Loops that remove
  // while iterating therefore reread set->size. Inner holes stay until RemoveEmptyHistograms.
  if (i == set->size - 1) {
    while (set->size >= 1 && set->histograms[set->size - 1] == nullptr) --set->size;
  }
}

// Raises the Shannon entropy towards what a prefix code can reach, since such a code spends at
// least one whole bit per symbol. With zero or one distinct symbol no bits are needed at all.
double BitsEntropyRefine(const VP8LBitEntropy* entropy) {
  double mix;
  if (entropy->nonzeros < 5) {
    if (entropy->nonzeros <= 1) return 0;
    // Two symbols: they are coded with one bit each, whatever the entropy.
    if (entropy->nonzeros == 2) return 0.99 * entropy->sum + 0.01 * entropy->entropy;
    mix = (entropy->nonzeros == 3) ? 0.95 : 0.7;
  } else {
    // The weight of the lower bound drops as the number of symbols grows, from 0.95 for three
    // symbols to 0.7 for four and 0.627 beyond.
    mix = 0.627;
  }
  // Cost if the most frequent symbol takes one bit and the others two. For counts 98, 1, 1 that is
  // 2 * 100 - 98 = 102, while the entropy is about 16.1.
  double min_limit = 2. * entropy->sum - entropy->max_val;
  // Continuing that example, 0.95 * 102 + 0.05 * 16.1 gives about 97.7, which is returned because
  // it exceeds the entropy.
  min_limit = mix * min_limit + (1.0 - mix) * entropy->entropy;
  return (entropy->entropy < min_limit) ? min_limit : entropy->entropy;
}

double InitialHuffmanCost() {
  // Code lengths are seldom stored in full: a small bias.
  const int kHuffmanCodeOfHuffmanCodeSize = CODE_LENGTH_CODES * 3;
  const double kSmallBias = 9.1;
  // With the 19 code length codes of the format at 3 bits each, this is 57 - 9.1 = 47.9 bits.
  return kHuffmanCodeOfHuffmanCodeSize - kSmallBias;
}

// Bits of the code-length tokens, from the run statistics.
double FinalHuffmanCost(const VP8LStreaks* stats) {
  // In both arrays the first index tells runs of zeros (0) from runs of non-zero values (1). The
  // second index of streaks tells short runs (0) from long ones (1), whose values are cheaper
  // because repeat tokens cover them; counts holds the number of long runs, each of which pays a
  // fixed price.
  double retval = InitialHuffmanCost();
  retval += stats->counts[0] * 1.5625 + 0.234375 * stats->streaks[0][1];
  retval += stats->counts[1] * 2.578125 + 0.703125 * stats->streaks[1][1];
  retval += 1.796875 * stats->streaks[0][0];
  retval += 3.28125 * stats->streaks[1][0];
  return retval;
}

// Entropy plus code overhead of one alphabet; optionally its single used
// symbol.
double PopulationCost(const uint32_t* population, int length, uint32_t* trivial_sym,
                      uint8_t* is_used) {
  // One scan gives both the entropy figures and the run statistics. The alphabet counts as used
  // when any non-zero run was seen. An empty alphabet reports VP8L_NON_TRIVIAL_SYM, just like one
  // with several symbols, because only exactly one non-zero count makes it trivial.
  VP8LBitEntropy bit_entropy;
  VP8LStreaks stats;
  VP8LGetEntropyUnrefined(population, length, &bit_entropy, &stats);
  if (trivial_sym != nullptr) {
    *trivial_sym = (bit_entropy.nonzeros == 1) ? bit_entropy.nonzero_code : VP8L_NON_TRIVIAL_SYM;
  }
  *is_used = stats.streaks[1][0] != 0 || stats.streaks[1][1] != 0;
  return BitsEntropyRefine(&bit_entropy) + FinalHuffmanCost(&stats);
}

// Cost of the sum of two count arrays without building that sum. The used flags let it scan only
// one array when the other is empty, so they must match the counts: a wrongly cleared flag would
// leave that array's counts out of the cost.
double GetCombinedEntropy(const uint32_t* X, const uint32_t* Y, int length,
                          int is_X_used, int is_Y_used, int trivial_at_end) {
  VP8LStreaks stats;
  if (trivial_at_end) {
    // Both have the same single symbol, 0 or 255: only the code's overhead.
    memset(&stats, 0, sizeof(stats));
    // One non-zero value and one run of 255 zeros describe a 256-entry alphabet whose only symbol
    // is the first or the last. A symbol in the middle would split the zeros into two runs. The
    // result is 47.9 + 1.5625 + 0.234375 * 255 + 3.28125, about 112.5 bits, with no entropy part.
    stats.streaks[1][0] = 1;
    stats.counts[0] = 1;
    stats.streaks[0][1] = 255;
    return FinalHuffmanCost(&stats);
  }
  VP8LBitEntropy bit_entropy;
  if (is_X_used) {
    if (is_Y_used) {
      VP8LGetCombinedEntropyUnrefined(X, Y, length, &bit_entropy, &stats);
    } else {
      VP8LGetEntropyUnrefined(X, length, &bit_entropy, &stats);
    }
  } else {
    if (is_Y_used) {
      VP8LGetEntropyUnrefined(Y, length, &bit_entropy, &stats);
    } else {
      memset(&stats, 0, sizeof(stats));
      // Both arrays are empty: the sum is a single run of zeros, written down directly instead of
      // being scanned. The entropy struct still has to be initialized because the return statement
      // reads it.
      stats.counts[0] = 1;
      stats.streaks[0][length > 3] = length;
      VP8LBitEntropyInit(&bit_entropy);
    }
  }
  return BitsEntropyRefine(&bit_entropy) + FinalHuffmanCost(&stats);
}

// Adds the cost of a + b to *cost; returns 0 as soon as it passes the
// threshold.
int GetCombinedHistogramEntropy(const VP8LHistogram* a, const VP8LHistogram* b,
                                double cost_threshold, double* cost) {
  const int palette_code_bits = a->palette_code_bits_;
  int trivial_at_end = 0;
  assert(a->palette_code_bits_ == b->palette_code_bits_);
  *cost += GetCombinedEntropy(a->literal_, b->literal_, VP8LHistogramNumCodes(palette_code_bits),
                              a->is_used_[0], b->is_used_[0], 0);
  *cost += VP8LExtraCostCombined(a->literal_ + NUM_LITERAL_CODES,
                                 b->literal_ + NUM_LITERAL_CODES, NUM_LENGTH_CODES);
  // From here on an early return leaves a partial sum in *cost. It is already above the threshold,
  // so it can serve to reject a merge but not as the cost of one.
  if (*cost > cost_threshold) return 0;

  // Equal packed symbols mean that alpha, red and blue each hold one symbol, the same in both
  // histograms, so the merge stays trivial too.
  if (a->trivial_symbol_ != VP8L_NON_TRIVIAL_SYM && a->trivial_symbol_ == b->trivial_symbol_) {
    const uint32_t color_a = (a->trivial_symbol_ >> 24) & 0xff;
    const uint32_t color_r = (a->trivial_symbol_ >> 16) & 0xff;
    const uint32_t color_b = (a->trivial_symbol_ >> 0) & 0xff;
    // The shortcut describes a symbol at either end of the alphabet, hence the test for 0 or 255
    // on all three channels. If one channel fails, the three of them are scanned normally.
    if ((color_a == 0 || color_a == 0xff) && (color_r == 0 || color_r == 0xff) &&
        (color_b == 0 || color_b == 0xff)) {
      trivial_at_end = 1;
    }
  }
  *cost += GetCombinedEntropy(a->red_, b->red_, NUM_LITERAL_CODES, a->is_used_[1],
                              b->is_used_[1], trivial_at_end);
  if (*cost > cost_threshold) return 0;
  *cost += GetCombinedEntropy(a->blue_, b->blue_, NUM_LITERAL_CODES, a->is_used_[2],
                              b->is_used_[2], trivial_at_end);
  if (*cost > cost_threshold) return 0;
  *cost += GetCombinedEntropy(a->alpha_, b->alpha_, NUM_LITERAL_CODES, a->is_used_[3],
                              b->is_used_[3], trivial_at_end);
  if (*cost > cost_threshold) return 0;
  *cost += GetCombinedEntropy(a->distance_, b->distance_, NUM_DISTANCE_CODES, a->is_used_[4],
                              b->is_used_[4], 0);
  *cost += VP8LExtraCostCombined(a->distance_, b->distance_, NUM_DISTANCE_CODES);
  if (*cost > cost_threshold) return 0;
  return 1;
}

// Adds counts and keeps the trivial symbol only when both sides agree on it. The bit cost of `out`
// is not updated: callers store the known combined cost or recompute it afterwards.
inline void HistogramAdd(const VP8LHistogram* a, const VP8LHistogram* b, VP8LHistogram* out) {
  const uint32_t trivial = (a->trivial_symbol_ == b->trivial_symbol_) ? a->trivial_symbol_
                                                                      : VP8L_NON_TRIVIAL_SYM;
  VP8LHistogramAdd(a, b, out);
  out->trivial_symbol_ = trivial;
}

// out = a + b when the cost difference C(a + b) - C(a) - C(b) stays below
// the threshold; returns that difference.
double HistogramAddEval(const VP8LHistogram* a, const VP8LHistogram* b, VP8LHistogram* out,
                        double cost_threshold) {
  double cost = 0;
  const double sum_cost = a->bit_cost_ + b->bit_cost_;
  // The shared evaluator compares absolute costs, so the allowed difference is shifted by the cost
  // of the two separate histograms. With costs 500 and 400 and a threshold of -50, the evaluation
  // stops once the sum passes 850.
  cost_threshold += sum_cost;
  // When the evaluation stops early, `out` is left untouched and the returned difference lies
  // above the threshold. Callers must compare the result with the threshold before reading `out`.
  if (GetCombinedHistogramEntropy(a, b, cost_threshold, &cost)) {
    HistogramAdd(a, b, out);
    out->bit_cost_ = cost;
    out->palette_code_bits_ = a->palette_code_bits_;
  }
  return cost - sum_cost;
}

// C(a + b) - C(a), compared with the threshold (no result stored).
double HistogramAddThresh(const VP8LHistogram* a, const VP8LHistogram* b, double cost_threshold) {
  // Starting at minus the cost of `a` makes the running total directly the price of adding `b` to
  // it. The cost of `b` is left out: it is the same for each candidate `a`, so it does not change
  // their ranking.
  double cost = -a->bit_cost_;
  GetCombinedHistogramEntropy(a, b, cost_threshold, &cost);
  return cost;
}

// Extremes of the three stored partial costs over a set, used to scale each cost to a partition
// number. Alpha and distance costs take no part in binning.
struct DominantCostRange {
  double literal_max_, literal_min_;
  double red_max_, red_min_;
  double blue_max_, blue_min_;
};

// Maxima start at zero and minima at a huge value, so the first histogram sets both ends.
void DominantCostRangeInit(DominantCostRange* c) {
  c->literal_max_ = 0.;
  c->literal_min_ = kMaxCost;
  c->red_max_ = 0.;
  c->red_min_ = kMaxCost;
  c->blue_max_ = 0.;
  c->blue_min_ = kMaxCost;
}

// The tests are independent, not else-branches, because one histogram may be both the lowest and
// the highest so far.
void UpdateDominantCostRange(const VP8LHistogram* h, DominantCostRange* c) {
  if (c->literal_max_ < h->literal_cost_) c->literal_max_ = h->literal_cost_;
  if (c->literal_min_ > h->literal_cost_) c->literal_min_ = h->literal_cost_;
  if (c->red_max_ < h->red_cost_) c->red_max_ = h->red_cost_;
  if (c->red_min_ > h->red_cost_) c->red_min_ = h->red_cost_;
  if (c->blue_max_ < h->blue_cost_) c->blue_max_ = h->blue_cost_;
  if (c->blue_min_ > h->blue_cost_) c->blue_min_ = h->blue_cost_;
}

// Recomputes the costs, used flags and trivial symbol from the counts. It has to run after the
// counts change, unless the merging code already knows the new total. Merge decisions and binning
// read these stored values rather than the counts.
void UpdateHistogramCost(VP8LHistogram* h) {
  uint32_t alpha_sym, red_sym, blue_sym;
  const double alpha_cost = PopulationCost(h->alpha_, NUM_LITERAL_CODES, &alpha_sym, &h->is_used_[3]);
  const double distance_cost =
      PopulationCost(h->distance_, NUM_DISTANCE_CODES, nullptr, &h->is_used_[4]) +
      VP8LExtraCost(h->distance_, NUM_DISTANCE_CODES);
  const int num_codes = VP8LHistogramNumCodes(h->palette_code_bits_);
  h->literal_cost_ = PopulationCost(h->literal_, num_codes, nullptr, &h->is_used_[0]) +
                     VP8LExtraCost(h->literal_ + NUM_LITERAL_CODES, NUM_LENGTH_CODES);
  h->red_cost_ = PopulationCost(h->red_, NUM_LITERAL_CODES, &red_sym, &h->is_used_[1]);
  h->blue_cost_ = PopulationCost(h->blue_, NUM_LITERAL_CODES, &blue_sym, &h->is_used_[2]);
  // Alpha and distance enter only this total; the other three are also stored separately because
  // binning needs them.
  h->bit_cost_ = h->literal_cost_ + h->red_cost_ + h->blue_cost_ + alpha_cost + distance_cost;
  // VP8L_NON_TRIVIAL_SYM has all bits set, so the OR equals it as soon as one channel is
  // non-trivial. Real symbols are at most 255 and cannot produce it together.
  if ((alpha_sym | red_sym | blue_sym) == VP8L_NON_TRIVIAL_SYM) {
    h->trivial_symbol_ = VP8L_NON_TRIVIAL_SYM;
  } else {
    // Packed like an ARGB pixel with the green byte left at zero: alpha 255, red 0 and blue 128
    // give 0xff000080.
    h->trivial_symbol_ = (alpha_sym << 24) | (red_sym << 16) | (blue_sym << 0);
  }
}

// Scales a cost to a partition from 0 to 3. When all costs are equal the range is zero, and
// everything falls in partition 0 instead of dividing by zero.
int GetBinIdForEntropy(double min, double max, double val) {
  const double range = max - min;
  if (range > 0.) {
    const double delta = val - min;
    // The small subtraction keeps the maximum inside the last partition. For a range of 100 to
    // 300, 200 gives 1.9999995 and thus 1, and 300 gives 3.999999 and thus 3 rather than 4.
    return static_cast<int>((kNumPartitions - 1e-6) * delta / range);
  }
  return 0;
}

// Combines the partitions as digits in base 4: literal 1, red 2 and blue 3 give (1 * 4 + 2) * 4 +
// 3 = 27. With low effort only the literal digit is used, so the result stays below 4 and matches
// the smaller bin count chosen by the caller.
int GetHistoBinIndex(const VP8LHistogram* h, const DominantCostRange* c, int low_effort) {
  int bin_id = GetBinIdForEntropy(c->literal_min_, c->literal_max_, h->literal_cost_);
  assert(bin_id < kNumPartitions);
  if (!low_effort) {
    bin_id = bin_id * kNumPartitions + GetBinIdForEntropy(c->red_min_, c->red_max_, h->red_cost_);
    bin_id = bin_id * kNumPartitions + GetBinIdForEntropy(c->blue_min_, c->blue_max_, h->blue_cost_);
    assert(bin_id < kBinSize);
  }
  return bin_id;
}

// One histogram per tile; each reference counts in the tile of its first
// pixel.
void HistogramBuild(int xsize, int histo_bits, const VP8LBackwardRefs* backward_refs,
                    VP8LHistogramSet* image_histo) {
  int x = 0, y = 0;
  // Rounded up, so a partial tile at the right edge has its own column: 100 pixels with 4 bits
  // give 7 tiles per row.
  const int histo_xsize = static_cast<int>(VP8LSubSampleSize(xsize, histo_bits));
  VP8LHistogram** const histograms = image_histo->histograms;
  VP8LRefsCursor c = VP8LRefsCursorInit(backward_refs);
  // The set comes from an allocation that leaves the counts unset, and the additions below only
  // increment.
  VP8LHistogramSetClear(image_histo);
  while (VP8LRefsCursorOk(&c)) {
    const PixOrCopy* const v = c.cur_pos;
    // With 7 tiles per row and 4 bits, the pixel x = 37, y = 20 falls in row 1, column 2, which is
    // histogram 9.
    const int ix = (y >> histo_bits) * histo_xsize + (x >> histo_bits);
    VP8LHistogramAddSinglePixOrCopy(histograms[ix], v, nullptr, 0);
    x += PixOrCopyLength(v);
    // A copy may run over several rows. At width 100, starting at x = 90 with length 250, x
    // reaches 340 and ends at 40, three rows further down.
    while (x >= xsize) {
      x -= xsize;
      ++y;
    }
    VP8LRefsCursorNext(&c);
  }
}

// Costs every tile histogram and copies the non-empty ones.
void HistogramCopyAndAnalyze(VP8LHistogramSet* orig_histo, VP8LHistogramSet* image_histo,
                             int* num_used, uint16_t* histogram_symbols) {
  // Both sets lose the same slots, but the caller's counter must drop only once per tile, so the
  // original set gets a counter of its own.
  int num_used_orig = *num_used;
  VP8LHistogram** const orig_histograms = orig_histo->histograms;
  VP8LHistogram** const histograms = image_histo->histograms;
  assert(image_histo->max_size == orig_histo->max_size);
  int cluster_id = 0;
  // Slot i stands for tile i in both sets, and both must have a histogram in every slot on entry.
  // The loop runs to max_size because size may shrink while trailing tiles are removed.
  for (int i = 0; i < orig_histo->max_size; ++i) {
    VP8LHistogram* const histo = orig_histograms[i];
    // Costs are computed before the copy, so the working set receives them as well. The original
    // set keeps its per-tile counts, which the remap needs at the end.
    UpdateHistogramCost(histo);
    if (!histo->is_used_[0] && !histo->is_used_[1] && !histo->is_used_[2] &&
        !histo->is_used_[3] && !histo->is_used_[4]) {
      // Tiles covered only by copies from elsewhere. Tile 0 is never empty.
      assert(i > 0);
      HistogramSetRemoveHistogram(image_histo, i, num_used);
      HistogramSetRemoveHistogram(orig_histo, i, &num_used_orig);
      histogram_symbols[i] = kInvalidHistogramSymbol;
    } else {
      HistogramCopy(histo, histograms[i]);
      histogram_symbols[i] = static_cast<uint16_t>(cluster_id++);
    }
  }
}

// Two passes are needed, since a bin number depends on the extremes over the whole set. Entries of
// bin_map that belong to null slots are not written and must not be read.
void HistogramAnalyzeEntropyBin(VP8LHistogramSet* image_histo, uint16_t* bin_map, int low_effort) {
  VP8LHistogram** const histograms = image_histo->histograms;
  const int histo_size = image_histo->size;
  DominantCostRange cost_range;
  DominantCostRangeInit(&cost_range);
  for (int i = 0; i < histo_size; ++i) {
    if (histograms[i] == nullptr) continue;
    UpdateDominantCostRange(histograms[i], &cost_range);
  }
  for (int i = 0; i < histo_size; ++i) {
    if (histograms[i] == nullptr) continue;
    bin_map[i] = static_cast<uint16_t>(GetHistoBinIndex(histograms[i], &cost_range, low_effort));
  }
}

// Merges histograms of the same bin into the bin's first one when that
// saves enough bits.
void HistogramCombineEntropyBin(VP8LHistogramSet* image_histo, int* num_used,
                                VP8LHistogram* cur_combo, const uint16_t* bin_map,
                                int num_bins, double combine_cost_factor, int low_effort) {
  VP8LHistogram** const histograms = image_histo->histograms;
  struct {
    // Slot of the histogram that collects the merges of this bin, or -1 while the bin is empty.
    int16_t first;
    // Worthwhile merges refused so far because they would spoil a trivial symbol.
    uint16_t num_combine_failures;
  } bin_info[kBinSize];
  assert(num_bins <= kBinSize);
  for (int idx = 0; idx < num_bins; ++idx) {
    bin_info[idx].first = -1;
    bin_info[idx].num_combine_failures = 0;
  }
  for (int idx = 0; idx < image_histo->size; ++idx) {
    if (histograms[idx] == nullptr) continue;
    const int bin_id = bin_map[idx];
    const int first = bin_info[bin_id].first;
    if (first == -1) {
      // The lowest slot of a bin becomes its collector, so a merge always removes the higher slot
      // and slot 0 survives.
      bin_info[bin_id].first = static_cast<int16_t>(idx);
    } else if (low_effort) {
      // Low effort merges without looking at costs. The collector's stored cost is out of date
      // from here until the loop at the end.
      HistogramAdd(histograms[idx], histograms[first], histograms[first]);
      HistogramSetRemoveHistogram(image_histo, idx, num_used);
    } else {
      const double bit_cost = histograms[idx]->bit_cost_;
      // Negative: a merge has to save a share of the histogram's own cost. At 1000 bits and a
      // factor of 0.16 it must save more than 160 bits.
      const double bit_cost_thresh = -bit_cost * combine_cost_factor;
      const double curr_cost_diff =
          HistogramAddEval(histograms[first], histograms[idx], cur_combo, bit_cost_thresh);
      if (curr_cost_diff < bit_cost_thresh) {
        // Prefer merges that keep a trivial literal (cheap headers) or join
        // two non-trivial ones; give up on that after too many refusals.
        const bool try_combine =
            (cur_combo->trivial_symbol_ != VP8L_NON_TRIVIAL_SYM) ||
            ((histograms[idx]->trivial_symbol_ == VP8L_NON_TRIVIAL_SYM) &&
             (histograms[first]->trivial_symbol_ == VP8L_NON_TRIVIAL_SYM));
        const int max_combine_failures = 32;
        if (try_combine || bin_info[bin_id].num_combine_failures >= max_combine_failures) {
          // cur_combo is scratch space that the next evaluation overwrites, so its contents are
          // copied into the set instead of swapping pointers.
          HistogramCopy(cur_combo, histograms[first]);
          HistogramSetRemoveHistogram(image_histo, idx, num_used);
        } else {
          ++bin_info[bin_id].num_combine_failures;
        }
      }
    }
  }
  // The unconditional merges changed counts without updating costs, and the remap ranks clusters
  // by their stored bit cost.
  if (low_effort) {
    for (int idx = 0; idx < image_histo->size; ++idx) {
      if (histograms[idx] == nullptr) continue;
      UpdateHistogramCost(histograms[idx]);
    }
  }
}

// Multiplicative generator modulo the prime 2147483647. A seed between 1 and 2147483646 can never
// reach zero, where it would get stuck. Starting from 1, the first value is 48271. The fixed start
// makes the encoder's output repeatable.
uint32_t MyRand(uint32_t* seed) {
  *seed = static_cast<uint32_t>((static_cast<uint64_t>(*seed) * 48271u) % 2147483647u);
  assert(*seed > 0);
  return *seed;
}

// A candidate merge of two slots, with idx1 < idx2 while it sits in the queue. cost_combo is the
// full cost of the merged histogram and cost_diff the change in bits, negative for a gain.
struct HistogramPair {
  int idx1;
  int idx2;
  double cost_diff;
  double cost_combo;
};

// An array in which only the head is ordered: it holds the lowest cost_diff, the rest is in no
// particular order. That makes insertion and removal cheap, but after the head is removed the
// remaining pairs must be scanned to find the new one.
struct HistoQueue {
  HistogramPair* queue;
  int size;
  int max_size;
};

// Returns 0 when the allocation fails. The size fields are set before that, and callers still pass
// the queue to HistoQueueClear on their way out.
int HistoQueueInit(HistoQueue* histo_queue, int max_size) {
  histo_queue->size = 0;
  histo_queue->max_size = max_size;
  // One spare entry at the end for temporary data.
  histo_queue->queue = static_cast<HistogramPair*>(
      WebPSafeMalloc(static_cast<uint64_t>(histo_queue->max_size) + 1, sizeof(*histo_queue->queue)));
  return histo_queue->queue != nullptr;
}

void HistoQueueClear(HistoQueue* histo_queue) {
  WebPSafeFree(histo_queue->queue);
  histo_queue->size = 0;
  histo_queue->max_size = 0;
}

// Replaces `pair` by the last pair.
void HistoQueuePopPair(HistoQueue* histo_queue, HistogramPair* pair) {
  assert(histo_queue->size > 0);
  *pair = histo_queue->queue[histo_queue->size - 1];
  // The caller's position now holds a pair it has not looked at, so loops must not advance after a
  // pop.
  --histo_queue->size;
}

// Keeps the lowest cost_diff at the head.
void HistoQueueUpdateHead(HistoQueue* histo_queue, HistogramPair* pair) {
  assert(histo_queue->size > 0);
  if (pair->cost_diff < histo_queue->queue[0].cost_diff) {
    // The old head moves into the slot of the new one, so no pair is lost. Passing the head itself
    // changes nothing, as it is not lower than itself.
    const HistogramPair tmp = histo_queue->queue[0];
    histo_queue->queue[0] = *pair;
    *pair = tmp;
  }
}

// Computes what merging the two would cost. If the evaluation stops early, cost_combo is only
// partial and cost_diff is above the threshold, so such a pair must be discarded rather than kept
// in the queue.
void HistoQueueUpdatePair(const VP8LHistogram* h1, const VP8LHistogram* h2, double threshold,
                          HistogramPair* pair) {
  const double sum_cost = h1->bit_cost_ + h2->bit_cost_;
  pair->cost_combo = 0.;
  GetCombinedHistogramEntropy(h1, h2, sum_cost + threshold, &pair->cost_combo);
  pair->cost_diff = pair->cost_combo - sum_cost;
}

// Queues the pair when merging it gains more than -threshold bits; returns
// its cost difference, or 0 when it was not queued.
double HistoQueuePush(HistoQueue* histo_queue, VP8LHistogram** histograms, int idx1, int idx2,
                      double threshold) {
  // A full queue refuses the pair without evaluating it. The result 0 reads as "no gain" because
  // accepted pairs return a negative value.
  if (histo_queue->size == histo_queue->max_size) return 0.;
  assert(threshold <= 0.);
  // Ordering the indices means a merge keeps the lower slot and removes the higher one.
  if (idx1 > idx2) {
    const int tmp = idx2;
    idx2 = idx1;
    idx1 = tmp;
  }
  HistogramPair pair;
  pair.idx1 = idx1;
  pair.idx2 = idx2;
  HistoQueueUpdatePair(histograms[idx1], histograms[idx2], threshold, &pair);
  if (pair.cost_diff >= threshold) return 0.;
  histo_queue->queue[histo_queue->size++] = pair;
  HistoQueueUpdateHead(histo_queue, &histo_queue->queue[histo_queue->size - 1]);
  // Read from the local copy, because the head update may have swapped the queued one to another
  // position.
  return pair.cost_diff;
}

// Repeatedly merges the pair with the largest gain until no merge saves bits. Each possible pair
// is evaluated up front, which is why it runs only on a compacted set of at most about a hundred
// histograms.
int HistogramCombineGreedy(VP8LHistogramSet* image_histo, int* num_used) {
  int ok = 0;
  const int image_histo_size = image_histo->size;
  VP8LHistogram** const histograms = image_histo->histograms;
  HistoQueue histo_queue;
  // Every merge may push a pair per histogram: size^2 pairs at most.
  if (!HistoQueueInit(&histo_queue, image_histo_size * image_histo_size)) goto End;

  for (int i = 0; i < image_histo_size; ++i) {
    if (image_histo->histograms[i] == nullptr) continue;
    for (int j = i + 1; j < image_histo_size; ++j) {
      if (image_histo->histograms[j] == nullptr) continue;
      HistoQueuePush(&histo_queue, histograms, i, j, 0.);
    }
  }
  while (histo_queue.size > 0) {
    // Copied out of the head, since the clean-up loop below rearranges the queue.
    const int idx1 = histo_queue.queue[0].idx1;
    const int idx2 = histo_queue.queue[0].idx2;
    HistogramAdd(histograms[idx2], histograms[idx1], histograms[idx1]);
    // The pair already holds the exact cost of the sum, so no new scan is needed. It must be
    // stored before new pairs are evaluated against this histogram, and before the queue is
    // changed.
    histograms[idx1]->bit_cost_ = histo_queue.queue[0].cost_combo;
    HistogramSetRemoveHistogram(image_histo, idx2, num_used);
    for (int i = 0; i < histo_queue.size;) {
      HistogramPair* const p = histo_queue.queue + i;
      // Pairs with either histogram are outdated: idx2 is gone and idx1 has new counts. This also
      // removes the pair just merged. The other pairs go through the head update, which finds the
      // new minimum once the old head is popped.
      if (p->idx1 == idx1 || p->idx2 == idx1 || p->idx1 == idx2 || p->idx2 == idx2) {
        HistoQueuePopPair(&histo_queue, p);
      } else {
        HistoQueueUpdateHead(&histo_queue, p);
        ++i;
      }
    }
    // Only the merged histogram needs new pairs; gains between the others have not changed.
    for (int i = 0; i < image_histo->size; ++i) {
      if (i == idx1 || image_histo->histograms[i] == nullptr) continue;
      HistoQueuePush(&histo_queue, image_histo->histograms, idx1, i, 0.);
    }
  }
  ok = 1;
End:
  HistoQueueClear(&histo_queue);
  return ok;
}

// Merges random pairs while enough histograms remain.
int HistogramCombineStochastic(VP8LHistogramSet* image_histo, int* num_used,
                               int min_cluster_size, int* do_greedy) {
  uint32_t seed = 1;
  int tries_with_no_success = 0;
  // Taken before any merge, so the iteration limit and the patience of half that number stay fixed
  // while num_used falls.
  const int outer_iters = *num_used;
  const int num_tries_no_success = outer_iters / 2;
  VP8LHistogram** const histograms = image_histo->histograms;
  HistoQueue histo_queue;
  const int kHistoQueueSize = 9;
  int ok = 0;
  int* mappings;  // live slots, in order

  // Few enough histograms already: random search is skipped and the greedy pass takes over.
  // Nothing has been allocated yet, so a plain return is enough.
  if (*num_used < min_cluster_size) {
    *do_greedy = 1;
    return 1;
  }
  mappings = static_cast<int*>(WebPSafeMalloc(static_cast<uint64_t>(*num_used), sizeof(*mappings)));
  if (mappings == nullptr) return 0;
  if (!HistoQueueInit(&histo_queue, kHistoQueueSize)) goto End;
  {
    int j = 0;
    for (int iter = 0; iter < image_histo->size; ++iter) {
      if (histograms[iter] == nullptr) continue;
      mappings[j++] = iter;
    }
    // Checks that num_used agrees with the non-null slots; the random draws below index this list
    // with values below num_used.
    assert(j == *num_used);
  }

  for (int iter = 0; iter < outer_iters && *num_used >= min_cluster_size &&
                     ++tries_with_no_success < num_tries_no_success;
       ++iter) {
    // New pairs have to beat the best one known, so each accepted pair becomes the head. With an
    // empty queue any real gain is enough.
    double best_cost = (histo_queue.size == 0) ? 0. : histo_queue.queue[0].cost_diff;
    // Number of ordered pairs of distinct live slots. It is zero when one histogram is left, but
    // then the loop below does not run, so the modulo is never reached.
    const uint32_t rand_range = static_cast<uint32_t>((*num_used - 1) * (*num_used));
    const int num_tries = (*num_used) / 2;

    for (int j = 0; *num_used >= 2 && j < num_tries; ++j) {
      const uint32_t tmp = MyRand(&seed) % rand_range;
      uint32_t idx1 = tmp / (*num_used - 1);
      uint32_t idx2 = tmp % (*num_used - 1);
      // Skips idx1 itself. With 5 live slots the range is 20: a draw of 13 gives 3 and 1, a draw
      // of 15 gives 3 and 3, moved on to 4.
      if (idx2 >= idx1) ++idx2;
      // The draw picks positions in the list of live slots; only now do they become slots of the
      // set, which may contain holes.
      idx1 = static_cast<uint32_t>(mappings[idx1]);
      idx2 = static_cast<uint32_t>(mappings[idx2]);
      const double curr_cost = HistoQueuePush(&histo_queue, histograms, static_cast<int>(idx1),
                                              static_cast<int>(idx2), best_cost);
      if (curr_cost < 0) {
        best_cost = curr_cost;
        if (histo_queue.size == histo_queue.max_size) break;
      }
    }
    // No gain found in this round. It still counts towards the limit on tries without success.
    if (histo_queue.size == 0) continue;

    const int best_idx1 = histo_queue.queue[0].idx1;
    const int best_idx2 = histo_queue.queue[0].idx2;
    assert(best_idx1 < best_idx2);
    // Drop best_idx2 from the live slots.
    {
      int pos = 0;
      while (mappings[pos] != best_idx2) ++pos;
      // Uses num_used before the removal further down lowers it, so the order matters. With live
      // slots 0, 2, 5, 7 and 5 removed, pos is 2 and one entry moves, leaving 0, 2, 7.
      memmove(mappings + pos, mappings + pos + 1,
              sizeof(*mappings) * ((*num_used) - pos - 1));
    }
    HistogramAdd(histograms[best_idx2], histograms[best_idx1], histograms[best_idx1]);
    // Stored before the queue is updated, because re-evaluated pairs read this cost.
    histograms[best_idx1]->bit_cost_ = histo_queue.queue[0].cost_combo;
    HistogramSetRemoveHistogram(image_histo, best_idx2, num_used);
    // Pairs touching the merged histograms now refer to best_idx1.
    for (int j = 0; j < histo_queue.size;) {
      HistogramPair* const p = histo_queue.queue + j;
      const bool is_idx1_best = p->idx1 == best_idx1 || p->idx1 == best_idx2;
      const bool is_idx2_best = p->idx2 == best_idx1 || p->idx2 == best_idx2;
      bool do_eval = false;
      // Both ends lie in the merged histogram, so nothing is left to merge. This removes the pair
      // just carried out and any duplicates of it.
      if (is_idx1_best && is_idx2_best) {
        HistoQueuePopPair(&histo_queue, p);
        continue;
      }
      if (is_idx1_best) {
        p->idx1 = best_idx1;
        do_eval = true;
      } else if (is_idx2_best) {
        p->idx2 = best_idx1;
        do_eval = true;
      }
      // Redirecting can break the order of the indices: after merging 2 and 5, the pair (3, 5)
      // becomes (3, 2) and is swapped to (2, 3).
      if (p->idx1 > p->idx2) {
        const int tmp = p->idx2;
        p->idx2 = p->idx1;
        p->idx1 = tmp;
      }
      if (do_eval) {
        // The old difference was measured against a histogram that no longer exists in that form.
        // A pair that now gains nothing is dropped, which also discards a partial cost from an
        // early stop.
        HistoQueueUpdatePair(histograms[p->idx1], histograms[p->idx2], 0., p);
        if (p->cost_diff >= 0.) {
          HistoQueuePopPair(&histo_queue, p);
          continue;
        }
      }
      HistoQueueUpdateHead(&histo_queue, p);
      ++j;
    }
    // A merge renews the patience; only an unbroken series of fruitless rounds ends the search.
    tries_with_no_success = 0;
  }
  *do_greedy = (*num_used <= min_cluster_size);
  ok = 1;
// Reached on success and when the queue cannot be allocated; the mapping list exists in both cases
// and is released here.
End:
  HistoQueueClear(&histo_queue);
  WebPSafeFree(mappings);
  return ok;
}

// Moves live pointers to the front in their existing order, so {A, null, B} becomes {A, B} with
// size 2. Slot numbers change, so indices saved earlier, such as bin numbers or queued pairs, are
// not valid afterwards.
void RemoveEmptyHistograms(VP8LHistogramSet* image_histo) {
  int size = 0;
  for (int i = 0; i < image_histo->size; ++i) {
    if (image_histo->histograms[i] == nullptr) continue;
    image_histo->histograms[size++] = image_histo->histograms[i];
  }
  image_histo->size = size;
}

// Maps each tile to the final histogram that fits it best, then rebuilds the
// final histograms from their tiles.
void HistogramRemap(const VP8LHistogramSet* in, VP8LHistogramSet* out, uint16_t* symbols) {
  VP8LHistogram** const in_histo = in->histograms;
  VP8LHistogram** const out_histo = out->histograms;
  // The number of tiles, taken from max_size because size now counts clusters in `out` and may
  // have shrunk in `in`.
  const int in_size = out->max_size;
  const int out_size = out->size;
  if (out_size > 1) {
    for (int i = 0; i < in_size; ++i) {
      int best_out = 0;
      double best_bits = kMaxBitCost;
      if (in_histo[i] == nullptr) {
        // Repeating the previous symbol helps the entropy image compress.
        symbols[i] = symbols[i - 1];
        continue;
      }
      for (int k = 0; k < out_size; ++k) {
        // The best price so far is the threshold, so a poor candidate is dropped after a few of
        // its alphabets. This relies on valid bit costs in `out`, which is why it happens before
        // the clear below.
        const double cur_bits = HistogramAddThresh(out_histo[k], in_histo[i], best_bits);
        if (k == 0 || cur_bits < best_bits) {
          best_bits = cur_bits;
          best_out = k;
        }
      }
      symbols[i] = static_cast<uint16_t>(best_out);
    }
  } else {
    assert(out_size == 1);
    for (int i = 0; i < in_size; ++i) symbols[i] = 0;
  }
  // The merged counts are discarded because tiles may have moved to another cluster. Only the
  // symbols are needed to rebuild them. The clear puts the pointer table back at the same address,
  // so out_histo remains valid.
  VP8LHistogramSetClear(out);
  // The clear resets size to max_size, so the number of clusters has to be restored.
  out->size = out_size;
  for (int i = 0; i < in_size; ++i) {
    if (in_histo[i] == nullptr) continue;
    const int idx = symbols[i];
    HistogramAdd(in_histo[i], out_histo[idx], out_histo[idx]);
  }
}

// Share of its own cost that a histogram must save to be merged in the bin pass; a smaller factor
// merges more readily. With 600 tiles at quality 75 it is halved twice, to 0.04. From quality 90
// up it stays at 0.16.
double GetCombineCostFactor(int histo_size, int quality) {
  double combine_cost_factor = 0.16;
  if (quality < 90) {
    if (histo_size > 256) combine_cost_factor /= 2.;
    if (histo_size > 512) combine_cost_factor /= 2.;
    if (histo_size > 1024) combine_cost_factor /= 2.;
    if (quality <= 50) combine_cost_factor /= 2.;
  }
  return combine_cost_factor;
}

}  // namespace

// The literal array is sized by the color cache, so it lives behind the struct. Without a cache it
// has 256 + 24 = 280 counts; 10 cache bits add 1024 more.
int VP8LGetHistogramSize(int cache_bits) {
  const int literal_size = VP8LHistogramNumCodes(cache_bits);
  return static_cast<int>(sizeof(VP8LHistogram) + sizeof(uint32_t) * literal_size);
}

// Adds to the counts already present, so several reference lists can be accumulated.
void VP8LHistogramStoreRefs(const VP8LBackwardRefs* refs, VP8LHistogram* histo) {
  VP8LRefsCursor c = VP8LRefsCursorInit(refs);
  while (VP8LRefsCursorOk(&c)) {
    VP8LHistogramAddSinglePixOrCopy(histo, c.cur_pos, nullptr, 0);
    VP8LRefsCursorNext(&c);
  }
}

void VP8LHistogramCreate(VP8LHistogram* p, const VP8LBackwardRefs* refs, int palette_code_bits) {
  // A negative value keeps the current setting. This has to come before the clear, which derives
  // the number of bytes to wipe from it; the histogram's memory must be large enough for the new
  // value.
  if (palette_code_bits >= 0) p->palette_code_bits_ = palette_code_bits;
  HistogramClear(p);
  VP8LHistogramStoreRefs(refs, p);
}

// Without init_arrays the counts stay unset, and must be cleared or overwritten by a copy before
// anything is added to them.
void VP8LHistogramInit(VP8LHistogram* p, int palette_code_bits, int init_arrays) {
  p->palette_code_bits_ = palette_code_bits;
  if (init_arrays) {
    HistogramClear(p);
  } else {
    p->trivial_symbol_ = 0;
    p->bit_cost_ = 0.;
    p->literal_cost_ = 0.;
    p->red_cost_ = 0.;
    p->blue_cost_ = 0.;
    memset(p->is_used_, 0, sizeof(p->is_used_));
  }
}

VP8LHistogram* VP8LAllocateHistogram(int cache_bits) {
  const int total_size = VP8LGetHistogramSize(cache_bits);
  uint8_t* const memory = static_cast<uint8_t*>(WebPSafeMalloc(static_cast<uint64_t>(total_size), 1));
  if (memory == nullptr) return nullptr;
  VP8LHistogram* const histo = reinterpret_cast<VP8LHistogram*>(memory);
  // The literal counts share the struct's block, so one free releases both.
  histo->literal_ = reinterpret_cast<uint32_t*>(memory + sizeof(VP8LHistogram));
  VP8LHistogramInit(histo, cache_bits, 0);
  return histo;
}

void VP8LFreeHistogram(VP8LHistogram* histo) { WebPSafeFree(histo); }

// Header, pointer table and histograms form a single allocation owned by the set. Its histograms
// must not be freed one by one. The counts start out unset.
VP8LHistogramSet* VP8LAllocateHistogramSet(int size, int cache_bits) {
  const size_t total_size = HistogramSetTotalSize(size, cache_bits);
  uint8_t* memory = static_cast<uint8_t*>(WebPSafeMalloc(total_size, 1));
  if (memory == nullptr) return nullptr;
  VP8LHistogramSet* const set = reinterpret_cast<VP8LHistogramSet*>(memory);
  memory += sizeof(*set);
  set->histograms = reinterpret_cast<VP8LHistogram**>(memory);
  set->max_size = size;
  set->size = size;
  HistogramSetResetPointers(set, cache_bits);
  for (int i = 0; i < size; ++i) VP8LHistogramInit(set->histograms[i], cache_bits, 0);
  return set;
}

void VP8LFreeHistogramSet(VP8LHistogramSet* histo) { WebPSafeFree(histo); }

void VP8LHistogramSetClear(VP8LHistogramSet* set) {
  // Read before the memset wipes it. Slot 0 must be live, and its cache bits must be those the set
  // was allocated with, as they determine how many bytes are cleared.
  const int cache_bits = set->histograms[0]->palette_code_bits_;
  // The whole allocation is cleared, not just the slots in use, so max_size is the number that
  // matters. Afterwards size equals max_size again, even if histograms had been removed.
  const int size = set->max_size;
  const size_t total_size = HistogramSetTotalSize(size, cache_bits);
  uint8_t* memory = reinterpret_cast<uint8_t*>(set);
  memset(memory, 0, total_size);
  memory += sizeof(*set);
  set->histograms = reinterpret_cast<VP8LHistogram**>(memory);
  set->max_size = size;
  set->size = size;
  HistogramSetResetPointers(set, cache_bits);
  for (int i = 0; i < size; ++i) set->histograms[i]->palette_code_bits_ = cache_bits;
}

void VP8LHistogramAddSinglePixOrCopy(VP8LHistogram* histo, const PixOrCopy* v,
                                     int (*distance_modifier)(int, int),
                                     int distance_modifier_arg0) {
  // A literal pixel adds one count to each of the four channel alphabets; green goes into
  // literal_, which it shares with lengths and cache indices.
  if (PixOrCopyIsLiteral(v)) {
    ++histo->alpha_[PixOrCopyLiteral(v, 3)];
    ++histo->red_[PixOrCopyLiteral(v, 2)];
    ++histo->literal_[PixOrCopyLiteral(v, 1)];
    ++histo->blue_[PixOrCopyLiteral(v, 0)];
  } else if (PixOrCopyIsCacheIdx(v)) {
    // Cache indices follow the 256 green values and 24 length codes, so index 5 is counted at 285.
    const int literal_ix = NUM_LITERAL_CODES + NUM_LENGTH_CODES + static_cast<int>(PixOrCopyCacheIdx(v));
    assert(histo->palette_code_bits_ != 0);
    ++histo->literal_[literal_ix];
  } else {
    int code, extra_bits;
    // Only the prefix code is counted. A length of 10 has code 6 with 2 extra bits and lands at
    // 256 + 6 = 262. The cost functions later derive the extra bits from the code counts.
    VP8LPrefixEncodeBits(static_cast<int>(PixOrCopyLength(v)), &code, &extra_bits);
    ++histo->literal_[NUM_LITERAL_CODES + code];
    const int dist = static_cast<int>(PixOrCopyDistance(v));
    // The modifier, when given, maps the distance before it is coded. The tile histograms built in
    // this file pass none and so count the distance as stored.
    VP8LPrefixEncodeBits(distance_modifier == nullptr ? dist
                                                      : distance_modifier(distance_modifier_arg0, dist),
                         &code, &extra_bits);
    ++histo->distance_[code];
  }
}

double VP8LBitsEntropy(const uint32_t* array, int n) {
  VP8LBitEntropy entropy;
  VP8LBitsEntropyUnrefined(array, n, &entropy);
  return BitsEntropyRefine(&entropy);
}

// Returns the same total as the stored bit cost would have, computed afresh. The used flags of `p`
// are refreshed on the way, but its stored costs are not.
double VP8LHistogramEstimateBits(VP8LHistogram* p) {
  return PopulationCost(p->literal_, VP8LHistogramNumCodes(p->palette_code_bits_), nullptr,
                        &p->is_used_[0]) +
         PopulationCost(p->red_, NUM_LITERAL_CODES, nullptr, &p->is_used_[1]) +
         PopulationCost(p->blue_, NUM_LITERAL_CODES, nullptr, &p->is_used_[2]) +
         PopulationCost(p->alpha_, NUM_LITERAL_CODES, nullptr, &p->is_used_[3]) +
         PopulationCost(p->distance_, NUM_DISTANCE_CODES, nullptr, &p->is_used_[4]) +
         VP8LExtraCost(p->literal_ + NUM_LITERAL_CODES, NUM_LENGTH_CODES) +
         VP8LExtraCost(p->distance_, NUM_DISTANCE_CODES);
}

void VP8LHistogramAdd(const VP8LHistogram* a, const VP8LHistogram* b, VP8LHistogram* out) {
  const int literal_size = VP8LHistogramNumCodes(a->palette_code_bits_);
  assert(a->palette_code_bits_ == b->palette_code_bits_);
  // When the destination is also the second input, `a` is simply added onto it. The merges in this
  // file pass the destination as `b` for that reason.
  if (b != out) {
    VP8LAddVector(a->literal_, b->literal_, out->literal_, literal_size);
    VP8LAddVector(a->red_, b->red_, out->red_, NUM_LITERAL_CODES);
    VP8LAddVector(a->blue_, b->blue_, out->blue_, NUM_LITERAL_CODES);
    VP8LAddVector(a->alpha_, b->alpha_, out->alpha_, NUM_LITERAL_CODES);
    VP8LAddVector(a->distance_, b->distance_, out->distance_, NUM_DISTANCE_CODES);
  } else {
    VP8LAddVectorEq(a->literal_, out->literal_, literal_size);
    VP8LAddVectorEq(a->red_, out->red_, NUM_LITERAL_CODES);
    VP8LAddVectorEq(a->blue_, out->blue_, NUM_LITERAL_CODES);
    VP8LAddVectorEq(a->alpha_, out->alpha_, NUM_LITERAL_CODES);
    VP8LAddVectorEq(a->distance_, out->distance_, NUM_DISTANCE_CODES);
  }
  // Counts only grow in a merge, so an alphabet is used in the sum exactly when it is used on
  // either side.
  for (int i = 0; i < 5; ++i) out->is_used_[i] = (a->is_used_[i] | b->is_used_[i]);
}

// image_histo must have one slot per tile, and both it and tmp_histo must use cache_bits. On
// success image_histo holds the final clusters and histogram_symbols one index into them for each
// tile. Returns 0 when memory runs out, in which case neither should be used.
int VP8LGetHistoImageSymbols(int xsize, int ysize, const VP8LBackwardRefs* refs, int quality,
                             int low_effort, int histogram_bits, int cache_bits,
                             VP8LHistogramSet* image_histo, VP8LHistogram* tmp_histo,
                             uint16_t* histogram_symbols) {
  int ok = 0;
  const int histo_xsize = histogram_bits ? static_cast<int>(VP8LSubSampleSize(xsize, histogram_bits)) : 1;
  const int histo_ysize = histogram_bits ? static_cast<int>(VP8LSubSampleSize(ysize, histogram_bits)) : 1;
  const int image_histo_raw_size = histo_xsize * histo_ysize;
  VP8LHistogramSet* const orig_histo = VP8LAllocateHistogramSet(image_histo_raw_size, cache_bits);
  // The bin pass only pays off with many tiles, and is skipped at quality
  // 100 to keep its compression.
  const int entropy_combine_num_bins = low_effort ? kNumPartitions : kBinSize;
  uint16_t* const bin_map = static_cast<uint16_t*>(
      WebPSafeMalloc(static_cast<uint64_t>(image_histo_raw_size), sizeof(*bin_map)));
  // Counts live histograms through the passes. It starts at the number of tiles, and each removal
  // from image_histo lowers it.
  int num_used = image_histo_raw_size;
  int entropy_combine;
  // Both allocations are checked together, after both were tried, so the shared exit can release
  // whichever succeeded.
  if (orig_histo == nullptr || bin_map == nullptr) goto Error;

  HistogramBuild(xsize, histogram_bits, refs, orig_histo);
  HistogramCopyAndAnalyze(orig_histo, image_histo, &num_used, histogram_symbols);

  // Needs more than two live histograms per bin on average: over 128 normally, over 8 with low
  // effort.
  entropy_combine = (num_used > entropy_combine_num_bins * 2) && (quality < 100);
  if (entropy_combine) {
    const double combine_cost_factor = GetCombineCostFactor(image_histo_raw_size, quality);
    HistogramAnalyzeEntropyBin(image_histo, bin_map, low_effort);
    HistogramCombineEntropyBin(image_histo, &num_used, tmp_histo, bin_map,
                               entropy_combine_num_bins, combine_cost_factor, low_effort);
  }

  // With low effort, the bin pass alone is enough clustering. If it was skipped, the searches
  // still have to run, or each tile would keep its own histogram.
  if (!low_effort || !entropy_combine) {
    const float x = quality / 100.f;
    // Cubic ramp between 1 and kMaxHistoGreedy.
    const int threshold_size = static_cast<int>(1 + (x * x * x) * (kMaxHistoGreedy - 1));
    int do_greedy;
    if (!HistogramCombineStochastic(image_histo, &num_used, threshold_size, &do_greedy)) {
      goto Error;
    }
    if (do_greedy) {
      // The greedy pass sizes its queue by the square of the set's size, so holes are closed
      // first.
      RemoveEmptyHistograms(image_histo);
      if (!HistogramCombineGreedy(image_histo, &num_used)) goto Error;
    }
  }

  // The greedy pass leaves new holes, and the remap reads slots 0 to size - 1 without testing for
  // null.
  RemoveEmptyHistograms(image_histo);
  HistogramRemap(orig_histo, image_histo, histogram_symbols);
  ok = 1;

// Success also passes through here; the original tile histograms are no longer needed once the
// remap has used them.
Error:
  VP8LFreeHistogramSet(orig_histo);
  WebPSafeFree(bin_map);
  return ok;
}

// The trial loop: every selected combination of deflate level, memory level,
// strategy and row filter, each stopped as soon as it loses to the best so far.
#include "png/engine_internal.h"
#include "png/rangeset.h"

namespace {

// These values index the sets, kRanges and the columns of kPresets, so all of them must keep the
// same order.
enum { kCompr, kMem, kStrategy, kFilter };

// Preset sets per optimisation level, in the command line's range syntax.
const char* const kPresets[8][4] = {
    {"", "", "", ""},         {"", "", "", ""},        {"9", "8", "0-", "0,5"},
    {"9", "8-9", "0-", "0,5"}, {"9", "8", "0-", "0-"}, {"9", "8-9", "0-", "0-"},
    {"1-9", "8", "0-", "0-"}, {"1-9", "8-9", "0-", "0-"},
};

struct Range {
  int min, max;
};
const Range kRanges[4] = {{1, 9}, {1, 9}, {0, 3}, {0, 5}};

// Sets the bits from min to max: for {1, 9} that is 0x3FF without bit 0, or 0x3FE.
unsigned RangeMask(const Range& r) { return ((2u << r.max) - 1) & ~((1u << r.min) - 1); }

// Builds the set for one parameter from the preset and the user's choice. With a negative level
// the user's set replaces the preset of level 2; with an explicit level the two are joined. At
// level 2, the filter preset {0, 5} and a user set {4} give {0, 4, 5}; without a level the result
// is {4}.
int BuildSet(dnsa_process* proc, int which, unsigned user, unsigned* set) {
  const dnsa_options& options = g_dnsa.options;
  int level = options.optim_level;
  if (level < 0) level = 2;
  if (level > 7) level = 7;
  const Range& range = kRanges[which];
  unsigned preset = 0;
  const char* text = kPresets[level][which];
  if (*text != '\0' && dnsa_rangeset_parse(text, range.min, range.max, &preset) != 0) {
    dnsa_panic("[internal] Invalid preset");
  }
  if (user != 0) {
    // Values out of range are dropped silently as long as one valid value remains.
    user &= RangeMask(range);
    if (user == 0) return dnsa_fail(proc, "Iteration parameter(s) out of range");
    *set = options.optim_level < 0 ? user : user | preset;
  } else {
    *set = preset;
  }
  return 0;
}

bool Has(unsigned set, int n) { return (set >> n) & 1u; }

}  // namespace

// Builds the four sets, counts their combinations, then runs them and records the best one in
// proc. Returns -1 when a set is rejected or a trial fails.
int dnsa_run_trials(dnsa_process* proc) {
  const dnsa_options& options = g_dnsa.options;
  unsigned sets[4];
  if (BuildSet(proc, kCompr, options.compr_level_set, &sets[kCompr]) != 0 ||
      BuildSet(proc, kMem, options.mem_level_set, &sets[kMem]) != 0 ||
      BuildSet(proc, kStrategy, options.strategy_set, &sets[kStrategy]) != 0 ||
      BuildSet(proc, kFilter, options.filter_set, &sets[kFilter]) != 0) {
    return -1;
  }
  // Levels 0 and 1 have empty presets, so a set that the user left open is still empty here and
  // gets a single default.
  if (sets[kCompr] == 0) sets[kCompr] = 1u << 9;
  if (sets[kMem] == 0) sets[kMem] = 1u << 8;
  const bool small_samples =
      proc->image.bit_depth < 8 || proc->image.color_type == PNG_COLOR_TYPE_PALETTE;
  if (sets[kStrategy] == 0) sets[kStrategy] = small_samples ? 1u << 0 : 1u << 1;
  if (sets[kFilter] == 0) sets[kFilter] = small_samples ? 1u << 0 : 1u << 5;

  // Strategies 0 and 1 are multiplied by the levels, while 2 and 3 (mask 12) count once each. One
  // level, one memory level, four strategies and two filters make 1 * 2 * (1 * 2 + 2) = 8. The
  // skip test in the loops must follow the same rule, or the counter check at the end panics.
  const uint64_t count =
      uint64_t(dnsa_rangeset_count(sets[kMem])) * dnsa_rangeset_count(sets[kFilter]) *
      (uint64_t(dnsa_rangeset_count(sets[kCompr])) * dnsa_rangeset_count(sets[kStrategy] & 3u) +
       dnsa_rangeset_count(sets[kStrategy] & 12u));
  if (count < 1) dnsa_panic("Invalid iteration parameters");

  uint64_t counter = 0;
  bool last_stopped = false;
  // With a lone candidate and a new IDAT needed anyway, a trial could not change the choice. The
  // parameters are then recorded without a run, and the size is marked as unknown.
  const bool select_only = count == 1 && (proc->status & kOutputNeedsNewIdat);
  if (!select_only) DNSA_PRINT("\nTrying:\n");
  for (int filter = 0; filter <= 5; ++filter) {
    if (!Has(sets[kFilter], filter)) continue;
    for (int strategy = 0; strategy <= 3; ++strategy) {
      if (!Has(sets[kStrategy], strategy)) continue;
      for (int compr = 9; compr >= 1; --compr) {
        // Huffman-only and run-length coding ignore the level: one trial each.
        if (strategy == 2 ? compr != 1 : strategy == 3 ? compr != 9 : !Has(sets[kCompr], compr)) {
          continue;
        }
        for (int mem = 9; mem >= 1; --mem) {
          if (!Has(sets[kMem], mem)) continue;
          if (select_only) {
            proc->best_compr_level = compr;
            proc->best_mem_level = mem;
            proc->best_strategy = strategy;
            proc->best_filter = filter;
            proc->best_idat_size = 0;
            proc->best_idat_size_known = false;
            ++counter;
            continue;
          }
          DNSA_PRINT("  zc = %d  zm = %d  zs = %d  f = %d", compr, mem, strategy, filter);
          g_dnsa.ui.progress_fn(counter, count);
          const int result = dnsa_write_png(proc, nullptr, compr, mem, strategy, filter);
          if (result < 0) return -1;
          ++counter;
          if (result == 0) {
            last_stopped = false;
            const uint64_t size = proc->out_idat_size;
            DNSA_PRINT("\t\tIDAT size = %lu\n", static_cast<unsigned long>(size));
            // On a tie the later trial wins, unless the best so far uses strategy 2 or 3. As both
            // levels count down, ties within strategy 0 or 1 settle on the lower values.
            if (size < proc->best_idat_size ||
                (size == proc->best_idat_size && proc->best_strategy != 2 &&
                 proc->best_strategy != 3)) {
              proc->best_compr_level = compr;
              proc->best_mem_level = mem;
              proc->best_strategy = strategy;
              proc->best_filter = filter;
              proc->best_idat_size = size;
              proc->best_idat_size_known = true;
              proc->best_plte_trns_size = proc->out_plte_trns_size;
              // Tightens the limit for the trials that follow; with full set the limit stays where
              // it was.
              if (!options.full) proc->max_idat_size = size;
            }
          } else {
            last_stopped = true;
            if (options.verbose) {
              DNSA_PRINT("\t\tIDAT too big\n");
            } else {
              dnsa_print_cntrl(13);
            }
          }
        }
      }
    }
  }
  if (last_stopped && !options.verbose) dnsa_print_cntrl(-31);
  if (counter != count) dnsa_panic("Inconsistent iteration counter");
  if (!select_only) g_dnsa.ui.progress_fn(counter, count);
  return 0;
}

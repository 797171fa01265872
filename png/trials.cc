// The trial loop: every selected combination of deflate level, memory level,
// strategy and row filter, each stopped as soon as it loses to the best so far.
// Trials may run side by side on worker threads; their outcomes are then
// taken in trial order by the same rules, so the winner and every printed
// line are those of one thread.
#include <algorithm>
#include <mutex>
#include <vector>

#include "png/engine_internal.h"
#include "png/rangeset.h"
#include "png/workers.h"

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

struct TrialParams {
  int compr, mem, strategy, filter;
};

// What one trial gave: 0 done (IDAT_SIZE known), 1 stopped at its limit,
// -1 an error (ERROR).
struct TrialOutcome {
  int result = 1;
  uint64_t idat_size = 0, plte_trns_size = 0;
  std::string error;
};

void PrintTrial(const TrialParams& t) {
  DNSA_PRINT("  zc = %d  zm = %d  zs = %d  f = %d", t.compr, t.mem, t.strategy, t.filter);
}

// Applies the rules of a serial run to trial T's outcome: a trial above the
// limit of its turn is stopped, a smaller (or, after strategies 0 and 1, an
// equal) size wins and becomes the limit.
void Conclude(dnsa_process* proc, const TrialParams& t, const TrialOutcome& o, bool* last_stopped) {
  const dnsa_options& options = g_dnsa.options;
  if (o.result == 0 && o.idat_size <= proc->max_idat_size) {
    *last_stopped = false;
    const uint64_t size = o.idat_size;
    DNSA_PRINT("\t\tIDAT size = %lu\n", static_cast<unsigned long>(size));
    if (size < proc->best_idat_size ||
        (size == proc->best_idat_size && proc->best_strategy != 2 && proc->best_strategy != 3)) {
      proc->best_compr_level = t.compr;
      proc->best_mem_level = t.mem;
      proc->best_strategy = t.strategy;
      proc->best_filter = t.filter;
      proc->best_idat_size = size;
      proc->best_idat_size_known = true;
      proc->best_plte_trns_size = o.plte_trns_size;
      if (!options.full) proc->max_idat_size = size;
    }
    return;
  }
  *last_stopped = true;
  if (options.verbose) {
    DNSA_PRINT("\t\tIDAT too big\n");
  } else {
    dnsa_print_cntrl(13);
  }
}

}  // namespace

// The trials of one file on several threads. A trial stops only above the
// smallest size of the trials before it in order (or the first limit):
// a limit at least that of its turn in a serial run.
struct dnsa_trial_board {
  std::mutex mutex;
  std::vector<uint64_t> sizes;  // of trials done; kUnknown otherwise
  uint64_t first_limit = 0;
  bool tighten = true;
  static constexpr uint64_t kUnknown = ~uint64_t{0};

  uint64_t LimitBefore(size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t limit = first_limit;
    if (tighten) {
      for (size_t j = 0; j < index; ++j) limit = std::min(limit, sizes[j]);
    }
    return limit;
  }
};

uint64_t dnsa_trial_limit(const dnsa_process* proc) {
  if (proc->board == nullptr) return proc->max_idat_size;
  return proc->board->LimitBefore(proc->trial_index);
}

namespace {

// Runs every trial on up to THREADS threads; fills OUTCOMES in trial order.
void RunSideBySide(dnsa_process* proc, const std::vector<TrialParams>& trials, unsigned threads,
                   std::vector<TrialOutcome>* outcomes) {
  dnsa_trial_board board;
  board.sizes.assign(trials.size(), dnsa_trial_board::kUnknown);
  board.first_limit = proc->max_idat_size;
  board.tighten = !g_dnsa.options.full;
  outcomes->assign(trials.size(), TrialOutcome());
  dnsa_for_each_on_threads(trials.size(), threads, [&](size_t i) {
    const TrialParams& t = trials[i];
    dnsa_process w;
    dnsa_process_init(&w, proc->in_name);
    w.image = proc->image;
    w.max_idat_size = proc->max_idat_size;
    w.board = &board;
    w.trial_index = i;
    const int result = dnsa_write_png(&w, nullptr, t.compr, t.mem, t.strategy, t.filter);
    std::lock_guard<std::mutex> lock(board.mutex);
    TrialOutcome& o = (*outcomes)[i];
    o.result = result;
    o.idat_size = w.out_idat_size;
    o.plte_trns_size = w.out_plte_trns_size;
    if (result == 0) board.sizes[i] = w.out_idat_size;
    if (result < 0) o.error.swap(w.error);
  });
}

}  // namespace

int dnsa_run_trials(dnsa_process* proc) {
  const dnsa_options& options = g_dnsa.options;
  unsigned sets[4];
  if (BuildSet(proc, kCompr, options.compr_level_set, &sets[kCompr]) != 0 ||
      BuildSet(proc, kMem, options.mem_level_set, &sets[kMem]) != 0 ||
      BuildSet(proc, kStrategy, options.strategy_set, &sets[kStrategy]) != 0 ||
      BuildSet(proc, kFilter, options.filter_set, &sets[kFilter]) != 0) {
    return -1;
  }
  if (sets[kCompr] == 0) sets[kCompr] = 1u << 9;
  if (sets[kMem] == 0) sets[kMem] = 1u << 8;
  const bool small_samples =
      proc->image.bit_depth < 8 || proc->image.color_type == PNG_COLOR_TYPE_PALETTE;
  if (sets[kStrategy] == 0) sets[kStrategy] = small_samples ? 1u << 0 : 1u << 1;
  if (sets[kFilter] == 0) sets[kFilter] = small_samples ? 1u << 0 : 1u << 5;
  proc->filter_set = sets[kFilter];

  const uint64_t count =
      uint64_t(dnsa_rangeset_count(sets[kMem])) * dnsa_rangeset_count(sets[kFilter]) *
      (uint64_t(dnsa_rangeset_count(sets[kCompr])) * dnsa_rangeset_count(sets[kStrategy] & 3u) +
       dnsa_rangeset_count(sets[kStrategy] & 12u));
  if (count < 1) dnsa_panic("Invalid iteration parameters");

  // The trials in order.
  std::vector<TrialParams> trials;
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
          if (Has(sets[kMem], mem)) trials.push_back({compr, mem, strategy, filter});
        }
      }
    }
  }

  uint64_t counter = 0;
  bool last_stopped = false;
  const bool select_only = count == 1 && (proc->status & kOutputNeedsNewIdat);
  if (select_only) {
    const TrialParams& t = trials.front();
    proc->best_compr_level = t.compr;
    proc->best_mem_level = t.mem;
    proc->best_strategy = t.strategy;
    proc->best_filter = t.filter;
    proc->best_idat_size = 0;
    proc->best_idat_size_known = false;
    counter = trials.size();
  } else {
    DNSA_PRINT("\nTrying:\n");
    const unsigned threads = static_cast<unsigned>(
        std::min<uint64_t>(dnsa_trial_thread_count(), trials.size()));
    std::vector<TrialOutcome> outcomes;
    const bool side_by_side = threads > 1;
    if (side_by_side) RunSideBySide(proc, trials, threads, &outcomes);
    for (size_t i = 0; i < trials.size(); ++i) {
      const TrialParams& t = trials[i];
      PrintTrial(t);
      dnsa_progress(counter, count);
      TrialOutcome serial;
      if (!side_by_side) {
        serial.result = dnsa_write_png(proc, nullptr, t.compr, t.mem, t.strategy, t.filter);
        serial.idat_size = proc->out_idat_size;
        serial.plte_trns_size = proc->out_plte_trns_size;
        if (serial.result < 0) return -1;
      }
      const TrialOutcome& o = side_by_side ? outcomes[i] : serial;
      if (o.result < 0) return dnsa_fail(proc, o.error.c_str());
      ++counter;
      Conclude(proc, t, o, &last_stopped);
    }
  }
  if (last_stopped && !options.verbose) dnsa_print_cntrl(-31);
  if (counter != count) dnsa_panic("Inconsistent iteration counter");
  if (!select_only) dnsa_progress(counter, count);
  return 0;
}

// The final recompression (-zx): after the trials, the unfiltered rows are
// filtered in several ways of our own (each fixed filter the user allows,
// and, with the adaptive one, rules that choose a filter per row), each
// result is deflated by the fast strong encoder, the strongest one finishes
// the smallest few, and the smallest of all replaces the winner's IDAT when
// it beats it. The candidates share the file's threads.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "png/allocation.h"
#include "png/engine_internal.h"
#include "png/row_filters.h"
#include "png/workers.h"

namespace {

// The filtered rows inside a zlib stream. False when memory runs out.
bool Inflate(const unsigned char* data, size_t size, unsigned char** out, size_t* out_size) {
  *out = nullptr;
  *out_size = 0;
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  size_t capacity = size * 4 + 1024, used = 0;
  unsigned char* buffer = static_cast<unsigned char*>(dnsa_malloc(capacity));
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(size);
  int status = buffer != nullptr ? Z_OK : Z_MEM_ERROR;
  while (status == Z_OK) {
    if (used == capacity) {
      unsigned char* bigger = static_cast<unsigned char*>(dnsa_realloc(buffer, capacity * 2));
      if (bigger == nullptr) {
        status = Z_MEM_ERROR;
        break;
      }
      buffer = bigger;
      capacity *= 2;
    }
    z.next_out = buffer + used;
    z.avail_out = static_cast<uInt>(std::min<size_t>(capacity - used, 1u << 30));
    status = inflate(&z, Z_NO_FLUSH);
    used = static_cast<size_t>(z.next_out - buffer);
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) {
    dnsa_free(buffer);
    return false;
  }
  *out = buffer;
  *out_size = used;
  return true;
}

// The unfiltered scanlines, as libpng lays them out (interlace passes in
// turn, each row behind a filter byte), with the PLTE+tRNS bytes of that
// encoding. False when memory runs out.
bool RawRows(const dnsa_process* proc, unsigned char** rows, size_t* rows_size,
             uint64_t* plte_trns_size) {
  dnsa_process w;
  dnsa_process_init(&w, proc->in_name);
  w.image = proc->image;
  w.max_idat_size = kDnsaMaxChunkSize;
  w.capturing = true;
  // A fast zlib level: only the rows inside are used.
  const bool done = dnsa_write_png(&w, nullptr, 1, 8, 0, 0) == 0 &&
                    Inflate(w.captured, w.captured_size, rows, rows_size);
  *plte_trns_size = w.out_plte_trns_size;
  dnsa_free(w.captured);
  return done;
}

// One way of choosing the rows' filters, and the filter number it is shown
// as (5 when each row has its own).
struct Candidate {
  dnsa_filter_rule rule;
  int filter;
};

// The filters the user allows (the trials' set): each fixed one in it, and
// with the adaptive filter every fixed one and every rule choosing per row.
std::vector<Candidate> Candidates(unsigned filter_set) {
  const bool adaptive = (filter_set >> 5) & 1u;
  std::vector<Candidate> candidates;
  for (int filter = 0; filter < 5; ++filter) {
    if (adaptive || ((filter_set >> filter) & 1u)) candidates.push_back({kDnsaFilterFixed, filter});
  }
  if (adaptive) {
    for (dnsa_filter_rule rule : {kDnsaFilterMinSum, kDnsaFilterEntropy, kDnsaFilterTrial}) {
      candidates.push_back({rule, 5});
    }
  }
  return candidates;
}

// What a candidate gave: its filters and their fast strong encoding.
struct Outcome {
  std::vector<uint8_t> filters;
  dnsa_strong_idat idat = {nullptr, 0, -1, 0};
  bool failed = false;
};

// The stream of RAW filtered by FILTERS, deflated at LEVEL into OUT's data
// and size. False when memory runs out.
bool Encode(const unsigned char* raw, const dnsa_row_layout& layout,
            const std::vector<uint8_t>& filters, int level, dnsa_strong_idat* out) {
  unsigned char* stream = static_cast<unsigned char*>(dnsa_malloc(layout.total));
  if (stream == nullptr) return false;
  dnsa_apply_filters(raw, layout, filters, stream);
  const bool done = dnsa_strong_compress(level, stream, layout.total, &out->data, &out->size);
  dnsa_free(stream);
  return done;
}

int Channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // grey, palette
  }
}

// Zopfli finishes the candidates whose fast encodings came out smallest.
constexpr size_t kStrongestFinalists = 2;

}  // namespace

int dnsa_final_deflate(dnsa_process* proc) {
  const int level = g_dnsa.options.strong_deflate;
  const dnsa_image& image = proc->image;
  unsigned char* raw = nullptr;
  size_t raw_size = 0;
  uint64_t plte_trns_size = 0;
  if (!RawRows(proc, &raw, &raw_size, &plte_trns_size)) {
    dnsa_free(raw);
    return dnsa_fail(proc, "Out of memory");
  }
  std::vector<Candidate> candidates;
  std::vector<Outcome> outcomes;
  std::vector<size_t> ranked;
  std::vector<dnsa_strong_idat> strongest;  // the finalists' strongest encodings
  dnsa_row_layout layout;
  try {
    layout = dnsa_layout_rows(image.width, image.height,
                              image.bit_depth * Channels(image.color_type),
                              image.interlace_type != PNG_INTERLACE_NONE);
    candidates = Candidates(proc->filter_set);
    outcomes.resize(candidates.size());
    ranked.reserve(candidates.size());
    strongest.assign(std::min(candidates.size(), kStrongestFinalists),
                     dnsa_strong_idat{nullptr, 0, -1, 0});
  } catch (const std::bad_alloc&) {
    dnsa_free(raw);
    return dnsa_fail(proc, "Out of memory");
  }
  if (layout.total != raw_size) dnsa_panic("[internal] Unexpected scanline layout");
  const unsigned threads = dnsa_trial_thread_count();
  dnsa_for_each_on_threads(candidates.size(), threads, [&](size_t i) {
    try {
      outcomes[i].filters =
          dnsa_choose_filters(raw, layout, candidates[i].rule, candidates[i].filter);
    } catch (const std::bad_alloc&) {
      outcomes[i].failed = true;
    }
  });
  // A rule that comes to the choice of one before it adds nothing.
  for (size_t i = 0; i < candidates.size(); ++i) {
    bool repeated = false;
    for (size_t j : ranked) repeated = repeated || outcomes[j].filters == outcomes[i].filters;
    if (!repeated) ranked.push_back(i);
  }
  // Every candidate by the fast strong encoder; the smallest first (on a
  // tie the one that comes first).
  dnsa_for_each_on_threads(ranked.size(), threads, [&](size_t k) {
    Outcome& o = outcomes[ranked[k]];
    if (!o.failed) o.failed = !Encode(raw, layout, o.filters, 1, &o.idat);
  });
  bool failed = false;
  for (size_t i : ranked) failed = failed || outcomes[i].failed;
  if (!failed) {
    std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
      return outcomes[a].idat.size < outcomes[b].idat.size;
    });
    // The strongest encoder finishes the few smallest; its result replaces
    // the fast one's.
    if (level >= 2) {
      const size_t finalists = std::min(ranked.size(), strongest.size());
      dnsa_for_each_on_threads(finalists, threads, [&](size_t k) {
        if (!Encode(raw, layout, outcomes[ranked[k]].filters, level, &strongest[k])) {
          strongest[k].data = nullptr;
        }
      });
      for (size_t k = 0; k < finalists; ++k) {
        Outcome& o = outcomes[ranked[k]];
        failed = failed || strongest[k].data == nullptr;
        dnsa_free(o.idat.data);
        o.idat = strongest[k];
      }
      if (!failed) {
        std::stable_sort(ranked.begin(), ranked.begin() + finalists, [&](size_t a, size_t b) {
          return outcomes[a].idat.size < outcomes[b].idat.size;
        });
      }
    }
  }
  dnsa_free(raw);
  dnsa_strong_idat chosen = {nullptr, 0, -1, 0};
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (!failed && i == ranked.front()) {
      chosen = outcomes[i].idat;
    } else {
      dnsa_free(outcomes[i].idat.data);
    }
  }
  if (failed) return dnsa_fail(proc, "Out of memory");
  chosen.filter = candidates[ranked.front()].filter;
  chosen.plte_trns_size = plte_trns_size;
  // Kept only when smaller than the trials' winner (or, with none, the input).
  const bool beats = proc->best_idat_size_known
                         ? chosen.size < proc->best_idat_size
                         : proc->best_compr_level >= 0 ||  // selected without a trial
                               chosen.size + chosen.plte_trns_size <
                                   proc->in_idat_size + proc->in_plte_trns_size;
  if (!beats) {
    dnsa_free(chosen.data);
    return 0;
  }
  proc->final_idat = chosen;
  proc->best_filter = chosen.filter;
  if (proc->best_compr_level < 0) {
    proc->best_compr_level = 9;
    proc->best_mem_level = 8;
    proc->best_strategy = 0;
  }
  proc->best_idat_size = chosen.size;
  proc->best_idat_size_known = true;
  proc->best_plte_trns_size = chosen.plte_trns_size;
  return 0;
}

void dnsa_release_final_deflate(dnsa_process* proc) {
  dnsa_free(proc->final_idat.data);
  proc->final_idat = dnsa_strong_idat{nullptr, 0, -1, 0};
}

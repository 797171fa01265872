// The final recompression (-zx): after the trials, the rows of each filter
// tried are encoded once more (libpng filtering them as in the output), and
// the stronger encoder's smallest result replaces the winner's IDAT when it
// beats it. One filter per thread.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "png/allocation.h"
#include "png/engine_internal.h"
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

// The strong encoding of the rows as filter FILTER gives them.
dnsa_strong_idat EncodeFilter(const dnsa_process* proc, int filter, int level) {
  dnsa_strong_idat result = {nullptr, 0, filter, 0};
  dnsa_process w;
  dnsa_process_init(&w, proc->in_name);
  w.image = proc->image;
  w.max_idat_size = kDnsaMaxChunkSize;
  w.capturing = true;
  // A fast zlib level: only the filtered rows inside are used.
  const int encoded = dnsa_write_png(&w, nullptr, 1, 8, 0, filter);
  unsigned char* rows = nullptr;
  size_t rows_size = 0;
  if (encoded == 0 && Inflate(w.captured, w.captured_size, &rows, &rows_size) &&
      dnsa_strong_compress(level, rows, rows_size, &result.data, &result.size)) {
    result.plte_trns_size = w.out_plte_trns_size;
  }
  dnsa_free(rows);
  dnsa_free(w.captured);
  return result;
}

// The filters worth the strong encoder: every one tried for the fast one;
// for the strongest, the two whose trials came out smallest (every one tried
// when no trial finished).
std::vector<int> Candidates(const dnsa_process* proc, int level) {
  std::vector<int> filters;
  for (int filter = 0; filter <= 5; ++filter) {
    if ((proc->filter_set >> filter) & 1u) filters.push_back(filter);
  }
  if (level < 2) return filters;
  std::vector<int> known;
  for (int filter : filters) {
    if (proc->filter_best[filter] != ~uint64_t{0}) known.push_back(filter);
  }
  if (known.empty()) return filters;
  std::stable_sort(known.begin(), known.end(), [proc](int a, int b) {
    return proc->filter_best[a] < proc->filter_best[b];
  });
  if (known.size() > 2) known.resize(2);
  std::sort(known.begin(), known.end());
  return known;
}

}  // namespace

int dnsa_final_deflate(dnsa_process* proc) {
  const int level = g_dnsa.options.strong_deflate;
  const std::vector<int> filters = Candidates(proc, level);
  std::vector<dnsa_strong_idat> results(filters.size(), dnsa_strong_idat{nullptr, 0, -1, 0});
  dnsa_for_each_on_threads(filters.size(), dnsa_trial_thread_count(),
                           [&](size_t i) { results[i] = EncodeFilter(proc, filters[i], level); });
  // The smallest; on a tie the filter that comes first.
  size_t best = results.size();
  bool failed = false;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].data == nullptr) failed = true;
    if (results[i].data != nullptr && (best == results.size() || results[i].size < results[best].size)) {
      best = i;
    }
  }
  for (size_t i = 0; i < results.size(); ++i) {
    if (i != best) dnsa_free(results[i].data);
  }
  if (failed) {
    if (best < results.size()) dnsa_free(results[best].data);
    return dnsa_fail(proc, "Out of memory");
  }
  dnsa_strong_idat& chosen = results[best];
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

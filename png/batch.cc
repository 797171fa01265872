// Several files at once: each on a worker thread, its messages kept in a
// record and shown in command-line order, as a serial run shows them. Files
// whose names could meet (an output or backup of one being a name of
// another) are processed one after the other instead.
#include <signal.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "png/engine_internal.h"
#include "png/file_names.h"
#include "png/file_ops.h"
#include "png/workers.h"

namespace {

// A message, control code or progress report of one file.
struct Event {
  enum Kind { kText, kControl, kProgress } kind;
  std::string text;
  unsigned long long a, b;
};

struct FileRecord {
  std::vector<Event> events;
  bool done = false;
  int result = 0;
};

thread_local FileRecord* t_record = nullptr;

// Trial threads for each of the files side by side.
constexpr unsigned kTrialThreadsInBatch = 2;

void Keep(Event event) {
  try {
    t_record->events.push_back(std::move(event));
  } catch (const std::bad_alloc&) {
    // A message lost to a lack of memory; the file's own outcome stands.
  }
}

// The text as a format: '%' doubled. Every message of the engine ends the
// way its format does, so the front end sees the same line ends.
std::string AsFormat(const std::string& text) {
  std::string format;
  for (char c : text) {
    format += c;
    if (c == '%') format += '%';
  }
  return format;
}

void Show(const FileRecord& record) {
  for (const Event& e : record.events) {
    if (e.kind == Event::kText) {
      g_dnsa.ui.printf_fn(AsFormat(e.text).c_str());
    } else if (e.kind == Event::kControl) {
      g_dnsa.ui.print_cntrl_fn(static_cast<int>(static_cast<long long>(e.a)));
    } else {
      g_dnsa.ui.progress_fn(e.a, e.b);
    }
  }
}

// NAME with its folder resolved.
std::string Canonical(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  char* resolved = realpath(folder.c_str(), nullptr);
  std::string result = (resolved != nullptr ? std::string(resolved) : folder) + "/" + base;
  std::free(resolved);
  return result;
}

// True when no name one file may read, write or back up is a name of another.
bool NamesApart(const char* const* files, size_t count) {
  const dnsa_options& options = g_dnsa.options;
  std::set<std::string> seen;
  for (size_t i = 0; i < count; ++i) {
    if (files[i][0] == '\0') continue;
    std::set<std::string> names = {files[i], dnsa_resolve_links(files[i])};
    for (bool is_png : {true, false}) {
      names.insert(dnsa_output_name(files[i], is_png, options.out_name, options.dir_name));
    }
    std::set<std::string> mine;
    for (const std::string& name : names) {
      mine.insert(Canonical(name));
      mine.insert(Canonical(name + ".bak"));
    }
    for (const std::string& name : mine) {
      if (!seen.insert(name).second) return false;
    }
  }
  return true;
}

int OptimizeInTurn(const char* const* files, size_t count) {
  int failed = 0;
  for (size_t i = 0; i < count; ++i) {
    if (files[i][0] != '\0' && dnsa_optimize(files[i]) != 0) ++failed;
  }
  return failed;
}

}  // namespace

bool dnsa_capturing(void) { return t_record != nullptr; }

void dnsa_keep_message(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char stack[1024];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(stack, sizeof(stack), fmt, copy);
  va_end(copy);
  try {
    Event event{Event::kText, std::string(), 0, 0};
    if (n >= 0 && static_cast<size_t>(n) < sizeof(stack)) {
      event.text = stack;
    } else if (n >= 0) {
      event.text.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(event.text.data(), event.text.size(), fmt, args);
      event.text.resize(static_cast<size_t>(n));
    }
    if (!event.text.empty()) Keep(std::move(event));
  } catch (const std::bad_alloc&) {
  }
  va_end(args);
}

void dnsa_print_cntrl(int code) {
  if (t_record == nullptr) {
    g_dnsa.ui.print_cntrl_fn(code);
    return;
  }
  Keep(Event{Event::kControl, std::string(), static_cast<unsigned long long>(code), 0});
}

void dnsa_progress(unsigned long long current, unsigned long long total) {
  if (t_record == nullptr) {
    g_dnsa.ui.progress_fn(current, total);
    return;
  }
  Keep(Event{Event::kProgress, std::string(), current, total});
}

unsigned dnsa_trial_thread_count(void) {
  return t_record != nullptr ? kTrialThreadsInBatch : g_dnsa.trial_threads;
}

int dnsa_optimize_all(const char* const* files, size_t count) {
  size_t real = 0;
  for (size_t i = 0; i < count; ++i) real += files[i][0] != '\0';
  const unsigned threads = g_dnsa.trial_threads;
  bool apart = false;
  try {
    apart = threads > 1 && real > 1 && NamesApart(files, count);
  } catch (const std::bad_alloc&) {
  }
  if (!apart) return OptimizeInTurn(files, count);

  std::vector<FileRecord> records;
  try {
    records.resize(count);
  } catch (const std::bad_alloc&) {
    return OptimizeInTurn(files, count);
  }
  std::mutex mutex;
  std::condition_variable finished;
  auto work = [&](size_t i) {
    if (files[i][0] != '\0') {
      t_record = &records[i];
      records[i].result = dnsa_optimize(files[i]);
      t_record = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    records[i].done = true;
    finished.notify_all();
  };
  // Signals reach this thread only: its handler removes what the workers named.
  auto drive = [&] {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const unsigned file_threads = (threads + kTrialThreadsInBatch - 1) / kTrialThreadsInBatch;
    dnsa_for_each_on_threads(count, file_threads < 2 ? 2 : file_threads, work);
  };
  std::thread driver;
  try {
    driver = std::thread(drive);
  } catch (const std::exception&) {
    return OptimizeInTurn(files, count);
  }
  int failed = 0;
  for (size_t i = 0; i < count; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [&] { return records[i].done; });
    }
    Show(records[i]);
    std::vector<Event>().swap(records[i].events);
    if (records[i].result != 0) ++failed;
  }
  driver.join();
  return failed;
}

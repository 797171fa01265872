#include "gif/unfinished.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gif/tessel.h"

namespace {

// A run has at most one output and one colour-transform file open at once.
const int kSlots = 4;
char tracked_path[kSlots][PATH_MAX];
volatile sig_atomic_t tracked_used[kSlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_and_reraise(int sig) {
  const int saved = errno;
  gt_remove_unfinished();
  // The signal is blocked while its handler runs: it ends the process with
  // its usual status once the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

void remove_at_exit() { gt_remove_unfinished(); }

// Runs `create` with the cleanup signals blocked, and tracks the file it made
// under the name in `path`.
template <typename Create>
int create_tracked(const char* path, int* slot, Create create) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  *slot = -1;
  const int fd = create();
  if (fd >= 0) {
    for (int i = 0; i < kSlots; ++i)
      if (!tracked_used[i] && strlen(path) < sizeof(tracked_path[i])) {
        strcpy(tracked_path[i], path);
        tracked_used[i] = 1;
        *slot = i;
        break;
      }
  }
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return fd;
}

}  // namespace

void gt_install_unfinished_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(remove_at_exit);
  for (int s : kSignals) {
    struct sigaction now, before;
    memset(&now, 0, sizeof(now));
    now.sa_handler = remove_and_reraise;
    sigemptyset(&now.sa_mask);
    for (int t : kSignals) sigaddset(&now.sa_mask, t);
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &now, nullptr);
  }
}

int gt_mkstemp_tracked(char* tmpl, int* slot) {
  return create_tracked(tmpl, slot, [&] { return mkstemp(tmpl); });
}

int gt_create_tracked(const char* path, int* slot) {
  return create_tracked(path, slot,
                        [&] { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
}

void gt_untrack(int slot) {
  if (slot >= 0 && slot < kSlots) tracked_used[slot] = 0;
}

void gt_remove_unfinished() {
  for (int i = 0; i < kSlots; ++i)
    if (tracked_used[i]) {
      unlink(tracked_path[i]);
      tracked_used[i] = 0;
    }
}

void gt_out_of_memory(int huge) {
  gt_remove_unfinished();
  // No allocation from here on: the message is formatted on the stack.
  char text[512];
  const int n = snprintf(text, sizeof(text), "%s: Out of memory, giving up%s\n", gt_program_name(),
                         huge ? " (huge allocation)" : "");
  if (n > 0) fwrite(text, 1, (size_t)n < sizeof(text) ? (size_t)n : sizeof(text) - 1, stderr);
  // Ends at once: whatever the run holds (some of it in objects that were
  // being built) goes with the process, with no exit handlers to run.
  fflush(nullptr);
  _exit(1);
}

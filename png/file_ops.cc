#include "png/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

size_t StdWrite(const void* data, size_t size, FILE* stream) {
  return std::fwrite(data, 1, size, stream);
}
int StdLink(const char* from, const char* to) {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}
int StdRename(const char* from, const char* to) { return std::rename(from, to); }

const dnsa_output_ops kStandardOps = {StdWrite, std::fflush, fsync, std::fclose, StdLink, StdRename};
const dnsa_output_ops* g_ops = &kStandardOps;

int Link(const char* from, const char* to) {
  return (g_ops->link != nullptr ? g_ops->link : StdLink)(from, to);
}
int Rename(const char* from, const char* to) {
  return (g_ops->rename != nullptr ? g_ops->rename : StdRename)(from, to);
}

// What a signal undoes, as plain copies a handler may read, one slot per
// thread writing files: the named temporary file, and the backup made by
// this run (renamed back to its origin when it was moved rather than
// linked). A slot is read only while it is live, so a handler running on
// another thread never sees a name half written.
constexpr size_t kMaxName = 4096;
constexpr int kSlots = 64;
struct SignalSlot {
  std::atomic<int> live;
  char temp[kMaxName];
  char backup[kMaxName];
  char origin[kMaxName];
};
SignalSlot g_slots[kSlots];
std::atomic<int> g_slots_taken{0};
thread_local SignalSlot* t_slot = nullptr;
SignalSlot g_no_slot;  // for threads beyond kSlots: never read by a handler
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

SignalSlot* MySlot() {
  if (t_slot == nullptr) {
    const int n = g_slots_taken++;
    t_slot = n < kSlots ? &g_slots[n] : &g_no_slot;
  }
  return t_slot;
}

void OnSignal(int sig) {
  const int saved = errno;
  const int taken = std::min<int>(g_slots_taken.load(), kSlots);
  for (int i = 0; i < taken; ++i) {
    SignalSlot& slot = g_slots[i];
    if (slot.live.load(std::memory_order_acquire) == 0) continue;
    if (slot.temp[0] != '\0') unlink(slot.temp);
    if (slot.backup[0] != '\0') {
      if (slot.origin[0] != '\0') {
        rename(slot.backup, slot.origin);
      } else {
        unlink(slot.backup);
      }
    }
  }
  errno = saved;
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once the handler returns: the usual ending
}

// Handlers only where the signal would end the process anyway (an ignored
// SIGHUP under nohup stays ignored).
void InstallSignalHandlers() {
  static const bool installed = [] {  // once, whichever thread comes first
    for (int sig : kSignals) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction action = {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// Holds the signals back while the names a handler reads change.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Changes this thread's slot: FIELD becomes NAME ("" for none).
void SetSignalName(char (SignalSlot::*field)[kMaxName], const char* name) {
  SignalSlot* slot = MySlot();
  slot->live.store(0, std::memory_order_release);
  const size_t length = std::strlen(name);
  if (length < kMaxName) {
    std::memcpy(slot->*field, name, length + 1);
  } else {
    (slot->*field)[0] = '\0';
  }
  slot->live.store(1, std::memory_order_release);
}

// The backup made by this run is the user's from now on.
void ForgetBackup() {
  SignalsHeld held;
  SetSignalName(&SignalSlot::backup, "");
  SetSignalName(&SignalSlot::origin, "");
}

std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// ".NAME." beside NAME: the prefix of every temporary name.
std::string TempPrefix(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, start) + "." + name.substr(start) + ".";
}

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Links the unnamed file FD under a fresh temporary name beside FINAL.
int LinkUnderTempName(int fd, const std::string& final_name, std::string* temp) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long seed = static_cast<unsigned long>(now.tv_nsec) ^
                       (static_cast<unsigned long>(getpid()) << 20);
  const std::string from = ProcName(fd);
  // Named in place, so that nothing needs memory once the name exists.
  *temp = TempPrefix(final_name) + "XXXXXX";
  const size_t suffix = temp->size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = suffix; i < temp->size(); ++i) {
      seed = seed * 6364136223846793005ul + 1442695040888963407ul;
      (*temp)[i] = kDigits[(seed >> 33) % (sizeof(kDigits) - 1)];
    }
    SignalsHeld held;
    if (Link(from.c_str(), temp->c_str()) == 0) {
      SetSignalName(&SignalSlot::temp, temp->c_str());
      return 0;
    }
    if (errno != EEXIST) break;
  }
  temp->clear();
  return -1;
}

bool NoSecondNames(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// The file has its name already: a folder that cannot be synced (or no
// memory for its name) leaves the rename as it is.
void SyncFolder(const std::string& name) {
  int fd = -1;
  try {
    fd = open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } catch (const std::bad_alloc&) {
  }
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

const dnsa_output_ops* dnsa_get_output_ops(void) { return g_ops; }

void dnsa_set_output_ops(const dnsa_output_ops* ops) {
  g_ops = ops != nullptr ? ops : &kStandardOps;
}

void dnsa_pending_init(dnsa_pending_output* pending) {
  pending->final_name.clear();
  pending->temp_name.clear();
  pending->fd = -1;
}

FILE* dnsa_pending_open(dnsa_pending_output* pending, const std::string& final_name, mode_t mode) {
  InstallSignalHandlers();
  dnsa_pending_init(pending);
  pending->final_name = final_name;
  int fd = -1;
  // An unnamed file is published through its /proc name.
  if (access("/proc/self/fd", X_OK) == 0) {
    fd = open(FolderOf(final_name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    std::string name = TempPrefix(final_name) + "XXXXXX";
    SignalsHeld held;
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      pending->temp_name = name;
      SetSignalName(&SignalSlot::temp, name.c_str());
    }
  }
  if (fd < 0) return nullptr;
  pending->fd = fd;
  const int stream_fd = fchmod(fd, mode) == 0 ? dup(fd) : -1;
  FILE* stream = stream_fd >= 0 ? fdopen(stream_fd, "wb") : nullptr;
  if (stream == nullptr) {
    const int error = errno;
    if (stream_fd >= 0) close(stream_fd);
    dnsa_pending_discard(pending);
    errno = error;
  }
  return stream;
}

int dnsa_pending_publish(dnsa_pending_output* pending, bool replace) {
  const char* final_name = pending->final_name.c_str();
  if (pending->temp_name.empty() && replace &&
      LinkUnderTempName(pending->fd, pending->final_name, &pending->temp_name) != 0) {
    return -1;
  }
  {
    // From the moment the file has its name, a signal undoes nothing. The
    // backup is the user's first: a handler on another thread may leave it
    // behind, never remove it once the new file is in place.
    SignalsHeld held;
    ForgetBackup();
    const char* temp = pending->temp_name.c_str();
    if (pending->temp_name.empty()) {
      if (Link(ProcName(pending->fd).c_str(), final_name) != 0) return -1;
    } else if (replace) {
      if (Rename(temp, final_name) != 0) return -1;
    } else if (Link(temp, final_name) == 0) {
      unlink(temp);
    } else if (!NoSecondNames(errno) || dnsa_rename(temp, final_name, false) != 0) {
      return -1;
    }
    SetSignalName(&SignalSlot::temp, "");
    pending->temp_name.clear();
  }
  SyncFolder(pending->final_name);
  close(pending->fd);
  pending->fd = -1;
  return 0;
}

void dnsa_pending_discard(dnsa_pending_output* pending) {
  if (!pending->temp_name.empty()) {
    SignalsHeld held;
    unlink(pending->temp_name.c_str());
    SetSignalName(&SignalSlot::temp, "");
    pending->temp_name.clear();
  }
  if (pending->fd >= 0) close(pending->fd);
  pending->fd = -1;
}

int dnsa_make_backup(const char* file, const char* backup, bool replace, bool* moved) {
  *moved = false;
  SignalsHeld held;
  if (replace && unlink(backup) != 0 && errno != ENOENT) return -1;
  if (Link(file, backup) != 0) {
    if (!NoSecondNames(errno) || dnsa_rename(file, backup, replace) != 0) return -1;
    *moved = true;
  }
  SetSignalName(&SignalSlot::backup, backup);
  SetSignalName(&SignalSlot::origin, *moved ? file : "");
  return 0;
}

int dnsa_undo_backup(const char* file, const char* backup, bool moved) {
  SignalsHeld held;
  const int result = moved ? std::rename(backup, file) : unlink(backup);
  SetSignalName(&SignalSlot::backup, "");
  SetSignalName(&SignalSlot::origin, "");
  return result == 0 ? 0 : -1;
}

void dnsa_give_attributes(int fd, const struct stat& source, bool owner, bool times) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  mode_t mode = times ? source.st_mode & 07777 : st.st_mode & 0777;
  if (owner && fchown(fd, source.st_uid, source.st_gid) != 0) {
    // Not ours to give away: keep at least the group when we may.
    if (fchown(fd, static_cast<uid_t>(-1), source.st_gid) != 0) {
      // Kept by whoever ran us.
    }
  }
  if (fstat(fd, &st) == 0 && st.st_gid != source.st_gid) {
    mode &= ~static_cast<mode_t>(S_ISGID | ((~mode & 07) << 3));
  }
  fchmod(fd, mode);
  if (times) {
    const struct timespec stamps[2] = {source.st_atim, source.st_mtim};
    futimens(fd, stamps);
  }
}

int dnsa_close_output(FILE* stream) {
  int result = 0;
  if (g_ops->flush(stream) != 0) result = -1;
  // The sync is pointless once the flush has failed, but the close below still runs to release the
  // stream.
  if (result == 0 && g_ops->sync(fileno(stream)) != 0) result = -1;
  if (g_ops->close(stream) != 0) result = -1;
  return result;
}

int dnsa_rename(const char* from, const char* to, bool replace) {
  if (replace) return std::rename(from, to);
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only "not supported" errors reach the fallback; EEXIST and the like are final.
  if (errno != ENOSYS && errno != EINVAL) return -1;
  // File systems without renameat2: a hard link fails on an existing name.
  if (link(from, to) != 0) return -1;
  // Both names exist here, so a failed unlink drops the new one and leaves FROM as it was.
  if (unlink(from) != 0) {
    unlink(to);
    return -1;
  }
  return 0;
}

std::string dnsa_resolve_links(const char* name) {
  struct stat st;
  if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return name;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

int dnsa_same_file(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) == 0 && stat(b, &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return std::strcmp(a, b) == 0;
}

int dnsa_file_exists(const char* name) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(name, &st) == 0;
}

int dnsa_is_writable_regular_file(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode) && access(name, W_OK) == 0;
}

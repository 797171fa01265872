#include "imageio/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imageio/imageio_util.h"

namespace {

// Temporary files the signal handler removes. Paths are copied into fixed
// slots so that the handler touches nothing but these bytes and unlink().
constexpr int kMaxPendingFiles = 4;
char g_pending[kMaxPendingFiles][PATH_MAX];
volatile sig_atomic_t g_pending_used[kMaxPendingFiles];

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePendingAndRaise(int sig) {
  const int saved_errno = errno;
  for (int i = 0; i < kMaxPendingFiles; ++i) {
    if (g_pending_used[i]) unlink(g_pending[i]);
  }
  // The handler was reset to the default on entry: the signal, raised
  // again, ends the program with its usual status once this returns.
  raise(sig);
  errno = saved_errno;
}

void InstallHandlersOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int sig : kCleanupSignals) {
    struct sigaction old_action;
    if (sigaction(sig, nullptr, &old_action) != 0) continue;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = RemovePendingAndRaise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// Holds the cleanup signals off while a temporary file and its slot change
// together, so that the handler never misses a file nor removes a
// renamed one.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kCleanupSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// -1 when every slot is taken or the path does not fit.
int TakeSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxPendingFiles; ++i) {
    if (!g_pending_used[i]) {
      std::memcpy(g_pending[i], path.c_str(), path.size() + 1);
      g_pending_used[i] = 1;
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(const std::string& path) {
  for (int i = 0; i < kMaxPendingFiles; ++i) {
    if (g_pending_used[i] && path == g_pending[i]) {
      g_pending_used[i] = 0;
      return;
    }
  }
}

// Mode a new file would get from fopen().
mode_t DefaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int OpenFile(const char* name, ImgIoOutputFile* out) {
  if (name == nullptr || std::strcmp(name, "-") == 0) {
    out->file = ImgIoUtilSetBinaryMode(stdout);
    out->is_stdout = true;
    return 1;
  }
  out->path = name;
  struct stat st;
  const bool exists = (lstat(name, &st) == 0);
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices, pipes and links keep their identity: write through them.
    out->file = std::fopen(name, "wb");
    return out->file != nullptr;
  }
  // Same folder as the target, so that the rename stays on one file system.
  const size_t slash = out->path.rfind('/');
  const size_t base = (slash == std::string::npos) ? 0 : slash + 1;
  std::string temp =
      out->path.substr(0, base) + "." + out->path.substr(base) + ".XXXXXX";
  out->temp_path.reserve(temp.size());  // no allocation once the file exists
  InstallHandlersOnce();
  int fd;
  {
    SignalBlock block;
    fd = mkstemp(temp.data());
    if (fd >= 0 && TakeSlot(temp) < 0) {
      // Nowhere to note it for the signal handler: do without.
      close(fd);
      unlink(temp.c_str());
      fd = -1;
    }
  }
  if (fd < 0) {
    // A folder we may not create files in can still hold a writable target.
    out->file = std::fopen(name, "wb");
    return out->file != nullptr;
  }
  out->temp_path = temp;
  const mode_t mode = exists ? (st.st_mode & 07777) : DefaultFileMode();
  if (fchmod(fd, mode) != 0 || (out->file = fdopen(fd, "wb")) == nullptr) {
    const int saved_errno = errno;
    close(fd);
    ImgIoOutputFileAbort(out);
    errno = saved_errno;
    return 0;
  }
  out->replaces_file = exists;
  return 1;
}

}  // namespace

int ImgIoOutputFileOpen(const char* name, ImgIoOutputFile* out) {
  *out = ImgIoOutputFile();
  try {
    return OpenFile(name, out);
  } catch (const std::bad_alloc&) {
    // Only the names allocate, all before the temporary file exists.
    if (out->file != nullptr) std::fclose(out->file);
    *out = ImgIoOutputFile();
    errno = ENOMEM;
    return 0;
  }
}

void ImgIoOutputFileReserve(ImgIoOutputFile* out, uint64_t size) {
  if (out->file == nullptr || out->temp_path.empty() || size == 0 ||
      size > static_cast<uint64_t>(INT64_MAX)) {
    return;
  }
#ifdef FALLOC_FL_KEEP_SIZE
  if (fallocate(fileno(out->file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
    out->reserved = size;
  }
#endif
}

int ImgIoOutputFileCommit(ImgIoOutputFile* out) {
  if (out->file == nullptr) return 0;
  bool ok = (std::fflush(out->file) == 0) && !std::ferror(out->file);
  struct stat st;
  if (out->reserved > 0 && ok && fstat(fileno(out->file), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) < out->reserved) {
    // Cutting at the current size gives back what was reserved past it.
    // The bytes are complete either way: a failure here only leaves the
    // space allocated.
    (void)ftruncate(fileno(out->file), st.st_size);
  }
  if (out->is_stdout) {
    out->file = nullptr;
    return ok;
  }
  // The old file is only given up for data that reached the disk.
  if (out->replaces_file && ok) ok = (fsync(fileno(out->file)) == 0);
  ok = (std::fclose(out->file) == 0) && ok;
  out->file = nullptr;
  if (out->temp_path.empty()) return ok;
  SignalBlock block;
  if (ok) ok = (std::rename(out->temp_path.c_str(), out->path.c_str()) == 0);
  if (!ok) unlink(out->temp_path.c_str());
  ReleaseSlot(out->temp_path);
  out->temp_path.clear();
  return ok;
}

void ImgIoOutputFileAbort(ImgIoOutputFile* out) {
  if (out->file != nullptr && !out->is_stdout) std::fclose(out->file);
  out->file = nullptr;
  if (out->temp_path.empty()) return;
  SignalBlock block;
  unlink(out->temp_path.c_str());
  ReleaseSlot(out->temp_path);
  out->temp_path.clear();
}

/*
 * Wraps the POSIX calls that create, finish, rename and compare files. Flushing, syncing and
 * closing go through the process-wide g_ops table, so a replaced table affects each later
 * dnsa_close_output call.
 */
#include "png/file_ops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

size_t StdWrite(const void* data, size_t size, FILE* stream) {
  return std::fwrite(data, 1, size, stream);
}

const dnsa_output_ops kStandardOps = {StdWrite, std::fflush, fsync, std::fclose};
const dnsa_output_ops* g_ops = &kStandardOps;

}  // namespace

const dnsa_output_ops* dnsa_get_output_ops(void) { return g_ops; }

void dnsa_set_output_ops(const dnsa_output_ops* ops) {
  g_ops = ops != nullptr ? ops : &kStandardOps;
}

FILE* dnsa_create_output(const char* name) {
  // O_EXCL makes the existence check and the creation one atomic step, so an existing file is not
  // truncated.
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    unlink(name);
  }
  return stream;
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

void dnsa_copy_attributes(const char* from, const char* to) {
  struct stat st;
  if (stat(from, &st) != 0) return;
  if (chown(to, st.st_uid, st.st_gid) != 0) {
    // Not the owner: keep ours, still copy what we can.
  }
  // The mode is set after the owner because chown may clear the set-user-ID and set-group-ID bits.
  chmod(to, st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to, times, 0);
}

#include "gif/tessel_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif/tessel.h"
#include "gif/tessel_run.h"
#include "gif/unfinished.h"

namespace {

bool same_as_input(const Gt_Run* run, const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  for (const Gt_FileId& id : run->input_ids)
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
  return false;
}

// Writes the stream and closes the file; *err is the error number of the
// last step that failed.
bool write_and_close(Gif_Stream* gfs, FILE* f, int* err) {
  errno = 0;
  bool ok = Gif_FullWriteFile(gfs, &gif_write_info, f);
  *err = errno;
  if (fflush(f) != 0 || ferror(f)) ok = false, *err = errno;
  if (fclose(f) != 0) ok = false, *err = errno;
  return ok;
}

// Writes a file that this run creates, tracked until it is complete; an
// incomplete file is removed. `path` is the name the file has while it is
// written (a temporary name when `final_path` is given, which it is renamed
// to at the end). Reports failures under `name`.
bool write_tracked(Gif_Stream* gfs, const char* name, int fd, int slot, const char* path,
                   const char* final_path) {
  FILE* f = fdopen(fd, "wb");
  int err = errno;
  bool ok = f && write_and_close(gfs, f, &err);
  if (!f) close(fd);
  if (ok && final_path && rename(path, final_path) != 0) ok = false, err = errno;
  if (!ok) {
    unlink(path);
    lerror(name, "write error: %s", strerror(err ? err : EIO));
  }
  gt_untrack(slot);
  return ok;
}

// Replaces an existing regular file through a temporary file in its folder,
// renamed over it only when everything was written. The user must be able
// to write the file itself; the copy keeps its mode (and, for root, its owner
// and group). Returns -1 when no temporary file can be made there.
int write_replacing(Gif_Stream* gfs, const char* name, const struct stat& st) {
  char resolved[PATH_MAX];
  std::string target = realpath(name, resolved) ? resolved : name;
  if (access(target.c_str(), W_OK) != 0) {
    lerror(name, "%s", strerror(errno));
    return 0;
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
  std::string tmpl = dir + "/.tessel.XXXXXX";
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back(0);
  int slot;
  int fd = gt_mkstemp_tracked(path.data(), &slot);
  if (fd < 0) return -1;
  if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Keeping the mode below matters more than the owner.
  }
  fchmod(fd, st.st_mode & 07777);
  return write_tracked(gfs, name, fd, slot, path.data(), target.c_str());
}

}  // namespace

bool write_stream(const Gt_Run* run, Gif_Stream* gfs, const char* name) {
  if (!name || strcmp(name, "-") == 0) {
    if (isatty(fileno(stdout))) {
      lerror("<stdout>", "Is a terminal: try `-o OUTPUTFILE`");
      return false;
    }
    errno = 0;
    bool ok = Gif_FullWriteFile(gfs, &gif_write_info, stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) ok = false;
    if (!ok) lerror("<stdout>", "write error: %s", strerror(errno ? errno : EIO));
    return ok;
  }
  struct stat st;
  const int found = stat(name, &st);
  if (found == 0 && S_ISREG(st.st_mode)) {
    int r = write_replacing(gfs, name, st);
    if (r >= 0) return r != 0;
    if (same_as_input(run, name)) {
      lerror(name, "%s", strerror(errno));
      return false;
    }
    // No temporary file can be made beside it: write the file in place.
  } else if (found != 0 && errno == ENOENT) {
    int slot;
    int fd = gt_create_tracked(name, &slot);
    if (fd >= 0) return write_tracked(gfs, name, fd, slot, name, nullptr);
    if (errno != EEXIST) {
      lerror(name, "%s", strerror(errno));
      return false;
    }
  }
  // Devices, pipes and files that cannot be replaced are written directly.
  FILE* f = fopen(name, "wb");
  if (!f) {
    lerror(name, "%s", strerror(errno));
    return false;
  }
  int err;
  const bool ok = write_and_close(gfs, f, &err);
  if (!ok) lerror(name, "write error: %s", strerror(err ? err : EIO));
  return ok;
}

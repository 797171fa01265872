#include "imageio/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "imageio/imageio_util.h"

// Mode a new file would get from fopen().
static mode_t DefaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int ImgIoOutputFileOpen(const char* name, ImgIoOutputFile* out) {
  *out = ImgIoOutputFile();
  if (name == nullptr || std::string(name) == "-") {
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
  const std::string dir =
      (slash == std::string::npos) ? "" : out->path.substr(0, slash + 1);
  const std::string base =
      (slash == std::string::npos) ? out->path : out->path.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    // A folder we may not create files in can still hold a writable target.
    out->file = std::fopen(name, "wb");
    return out->file != nullptr;
  }
  const mode_t mode = exists ? (st.st_mode & 07777) : DefaultFileMode();
  if (fchmod(fd, mode) != 0 || (out->file = fdopen(fd, "wb")) == nullptr) {
    close(fd);
    unlink(temp.c_str());
    return 0;
  }
  out->temp_path = temp;
  out->replaces_file = exists;
  return 1;
}

int ImgIoOutputFileCommit(ImgIoOutputFile* out) {
  if (out->file == nullptr) return 0;
  bool ok = (std::fflush(out->file) == 0) && !std::ferror(out->file);
  if (out->is_stdout) {
    out->file = nullptr;
    return ok;
  }
  // The old file is only given up for data that reached the disk.
  if (out->replaces_file && ok) ok = (fsync(fileno(out->file)) == 0);
  ok = (std::fclose(out->file) == 0) && ok;
  out->file = nullptr;
  if (out->temp_path.empty()) return ok;
  if (ok) ok = (std::rename(out->temp_path.c_str(), out->path.c_str()) == 0);
  if (!ok) unlink(out->temp_path.c_str());
  out->temp_path.clear();
  return ok;
}

void ImgIoOutputFileAbort(ImgIoOutputFile* out) {
  if (out->file != nullptr && !out->is_stdout) std::fclose(out->file);
  out->file = nullptr;
  if (!out->temp_path.empty()) unlink(out->temp_path.c_str());
  out->temp_path.clear();
}

// Output files that never show a partial result: a regular file is written
// beside its final name and renamed over it only once it is complete; a
// file that replaces an existing one is synced to disk before the rename,
// so a crash leaves the old file or the new one. Standard output and special files (devices, pipes, links) are
// written in place. While a temporary file exists, SIGINT, SIGTERM and SIGHUP
// remove it before ending the program the way the signal would have.
#ifndef VOR_IMAGEIO_OUTPUT_FILE_H_
#define VOR_IMAGEIO_OUTPUT_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>

struct ImgIoOutputFile {
  FILE* file = nullptr;
  std::string path;       // the final name
  std::string temp_path;  // empty when writing in place
  bool is_stdout = false;
  bool replaces_file = false;  // an existing file is renamed over
  uint64_t reserved = 0;       // bytes allocated ahead (ImgIoOutputFileReserve)
};

// Opens `name` ("-" or null: standard output) for binary writing. 0 when the
// file cannot be created (errno tells why, ENOMEM when memory ran out);
// nothing is printed.
int ImgIoOutputFileOpen(const char* name, ImgIoOutputFile* out);

// Asks the file system for `size` bytes of the temporary file at once, so
// that the writes that follow need not allocate page by page. Only a hint:
// the size shown is what is written, and space not written is given back
// at commit. Does nothing for standard output and files written in place.
void ImgIoOutputFileReserve(ImgIoOutputFile* out, uint64_t size);

// Flushes and closes, then moves the temporary file into place. 1 only when
// every byte was written; on failure the temporary file is removed and an
// existing file of that name is left as it was.
int ImgIoOutputFileCommit(ImgIoOutputFile* out);

// Closes and removes the temporary file (the target is left untouched).
void ImgIoOutputFileAbort(ImgIoOutputFile* out);

#endif  // VOR_IMAGEIO_OUTPUT_FILE_H_

// File operations of the engine: the output stream, renames and attributes.
#ifndef DENSA_FILE_OPS_H_
#define DENSA_FILE_OPS_H_

#include <cstddef>
#include <cstdio>

// How the output file is written and closed. Tests swap members to make a
// write, a flush, the sync or the close fail.
struct dnsa_output_ops {
  size_t (*write)(const void* data, size_t size, FILE* stream);
  int (*flush)(FILE* stream);
  int (*sync)(int fd);
  int (*close)(FILE* stream);
};

// The table in use; nullptr restores the standard one.
const dnsa_output_ops* dnsa_get_output_ops(void);
void dnsa_set_output_ops(const dnsa_output_ops* ops);

// Creates NAME for writing; fails when it exists. nullptr on failure.
FILE* dnsa_create_output(const char* name);
// Flushes, syncs and closes; -1 when any step fails (the stream is closed anyway).
int dnsa_close_output(FILE* stream);

// rename(2) that, unless REPLACE is set, never replaces an existing file.
int dnsa_rename(const char* from, const char* to, bool replace);

// 1 when both names refer to the same file (device and inode; the same text
// when that cannot be determined), else 0.
int dnsa_same_file(const char* a, const char* b);
int dnsa_file_exists(const char* name);
// 1 for an existing regular file we may write.
int dnsa_is_writable_regular_file(const char* name);

// Copies owner, group, permission bits and times of FROM to TO, ignoring failures.
void dnsa_copy_attributes(const char* from, const char* to);

#endif  // DENSA_FILE_OPS_H_

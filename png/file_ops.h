// File operations of the engine: the output file written beside its final
// name, backups as second names, renames and attributes.
#ifndef DENSA_FILE_OPS_H_
#define DENSA_FILE_OPS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// How the output file is written, closed and moved into place. Tests swap
// members to make a step fail; a null link or rename is the standard one.
struct dnsa_output_ops {
  size_t (*write)(const void* data, size_t size, FILE* stream);
  int (*flush)(FILE* stream);
  int (*sync)(int fd);
  int (*close)(FILE* stream);
  int (*link)(const char* from, const char* to);    // never replaces TO
  int (*rename)(const char* from, const char* to);  // replaces TO
};

// The table in use; nullptr restores the standard one.
const dnsa_output_ops* dnsa_get_output_ops(void);
void dnsa_set_output_ops(const dnsa_output_ops* ops);

// An output file that no name shows until it is complete: an unnamed file in
// the folder of its final name, or, where the file system has none, a hidden
// ".NAME.XXXXXX" beside it. A named one is removed on failure and on SIGINT,
// SIGTERM and SIGHUP (the signal then ends the process as usual).
struct dnsa_pending_output {
  std::string final_name;
  std::string temp_name;  // empty while the file has no name
  int fd;                 // ours (the stream has its own); -1 when none
};

void dnsa_pending_init(dnsa_pending_output* pending);
// Creates the file with exactly MODE. Returns the stream to write, or
// nullptr (errno set) when the folder takes no new file.
FILE* dnsa_pending_open(dnsa_pending_output* pending, const std::string& final_name, mode_t mode);
// Gives the complete file its final name, replacing an existing file only
// when REPLACE, then syncs the folder; a backup made before is the user's
// from then on. 0, or -1 with the file (and the backup) still pending.
int dnsa_pending_publish(dnsa_pending_output* pending, bool replace);
// Removes a file not yet published and releases it.
void dnsa_pending_discard(dnsa_pending_output* pending);

// Makes BACKUP a second name of FILE, replacing an existing BACKUP only when
// REPLACE. Where the file system has no second names FILE is renamed, and
// *MOVED is set. Until the output is published, a signal undoes it.
int dnsa_make_backup(const char* file, const char* backup, bool replace, bool* moved);
// Undoes dnsa_make_backup(). -1 when a moved file could not be renamed back.
int dnsa_undo_backup(const char* file, const char* backup, bool moved);

// Gives the new file FD what it takes from SOURCE: when OWNER (and we may),
// its owner and group; when TIMES, its access and modification times and
// every mode bit. A group the file cannot take loses the group bits beyond
// what others may, so the file is never open to more users than SOURCE.
void dnsa_give_attributes(int fd, const struct stat& source, bool owner, bool times);

// Flushes, syncs and closes; -1 when any step fails (the stream is closed anyway).
int dnsa_close_output(FILE* stream);

// rename(2) that, unless REPLACE is set, never replaces an existing file.
int dnsa_rename(const char* from, const char* to, bool replace);

// The file a symbolic link NAME leads to; NAME itself for any other name.
std::string dnsa_resolve_links(const char* name);
// 1 when both names refer to the same file (device and inode; the same text
// when that cannot be determined), else 0.
int dnsa_same_file(const char* a, const char* b);
int dnsa_file_exists(const char* name);
// 1 for an existing regular file we may write.
int dnsa_is_writable_regular_file(const char* name);

#endif  // DENSA_FILE_OPS_H_

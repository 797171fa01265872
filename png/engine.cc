// Per-file processing: checks, names, backups, the write and its recovery,
// and the counters of the final report.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "png/engine_internal.h"
#include "png/file_names.h"
#include "png/file_ops.h"
#include "png/size_text.h"

// Takes one image file from reading to a finished PNG. ProcessFile reads the input, collects the
// reasons for a new file or new IDAT as status bits, picks parameters by trials, and writes to a
// pending file that takes the output name only once it is complete. The dnsa_process record
// carries all state of one file between the steps, while g_dnsa holds the options, callbacks and
// counters. Steps report failure through dnsa_fail and -1, and Recover undoes changes to the
// files, also on a panic or when memory runs out. dnsa_initialize must succeed before
// dnsa_optimize, and dnsa_finalize ends the run.
dnsa_engine g_dnsa = {};
thread_local dnsa_process* g_dnsa_current = nullptr;

namespace {

constexpr uint64_t kDefaultImageMemoryLimit = uint64_t{1} << 34;
// Larger than any size the engine accepts, so a file without a finished trial cannot look smaller
// than its input, yet low enough that adding a palette size does not overflow 64 bits.
constexpr uint64_t kNoTrialYet = uint64_t{1} << 62;

}  // namespace

// Puts the record in a state where Recover and the final cleanup find nothing to undo: no streams,
// no backup, and a pending output without a descriptor. Only the pointer to in_name is kept, so
// the name must outlive the record.
void dnsa_process_init(dnsa_process* proc, const char* in_name) {
  proc->status = 0;
  proc->in_file_size = proc->in_datastream_offset = 0;
  proc->in_idat_size = proc->in_plte_trns_size = 0;
  proc->out_file_size = proc->out_idat_size = proc->out_plte_trns_size = 0;
  proc->best_idat_size = kNoTrialYet;
  proc->best_idat_size_known = false;
  proc->best_plte_trns_size = 0;
  proc->max_idat_size = 0;
  proc->board = nullptr;
  proc->trial_index = 0;
  proc->capturing = false;
  proc->in_captured_idat = false;
  proc->captured = nullptr;
  proc->captured_size = proc->captured_capacity = 0;
  proc->final_idat = dnsa_strong_idat{nullptr, 0, -1, 0};
  proc->final_idat_written = false;
  proc->filter_set = 0;
  proc->best_compr_level = proc->best_mem_level = proc->best_strategy = proc->best_filter = -1;
  proc->in_name = in_name;
  proc->out_is_different = false;
  proc->has_backup = false;
  proc->backup_moved = false;
  dnsa_pending_init(&proc->pending);
  proc->read_png = nullptr;
  proc->read_info = nullptr;
  proc->in_stream = nullptr;
  proc->read_started = false;
  proc->rows = nullptr;
  proc->row_data = nullptr;
  dnsa_image_clear(&proc->image);
  proc->chunk_crc = 0;
  proc->corrupt_chunks.clear();
  proc->kept_unknowns.clear();
  proc->read_unknowns.clear();
  proc->discard_chunk = false;
  proc->reconstructed = false;
  proc->out_of_memory = false;
  proc->out_file = nullptr;
  proc->out_stream = nullptr;
  proc->trial = false;
  proc->trial_aborted = false;
  proc->skip_chunk = false;
  proc->in_idat = false;
  proc->idat_length_pos = 0;
  proc->idat_length_written = 0;
  proc->idat_crc = 0;
  proc->has_error = false;
}

namespace {

void Warn(const char* message) {
  dnsa_print_cntrl(11);
  DNSA_PRINT("Warning: %s\n", message);
}

// Undoes what this run did to the files: the unfinished output goes, a
// backup this run made is undone. The names keep what they held.
void Recover(dnsa_process* proc) {
  // Each step clears what it undid, so a second call does nothing more. The output stream is
  // closed before the pending file is discarded, and the backup comes last.
  if (proc->out_file != nullptr) {
    dnsa_get_output_ops()->close(proc->out_file);
    proc->out_file = nullptr;
  }
  dnsa_pending_discard(&proc->pending);
  if (proc->has_backup) {
    if (dnsa_undo_backup(proc->out_name.c_str(), proc->bak_name.c_str(), proc->backup_moved) != 0) {
      Warn("Can't recover the original file from backup");
    }
    // Cleared even when the undo failed: the warning is given once and the undo is not tried
    // again.
    proc->has_backup = false;
  }
}

// Needs the status bits set by reading, because a PNG file keeps its own name while other inputs
// get a new one. Sets out_is_different, out_name and bak_name, on which the later file steps rely.
int ChooseNames(dnsa_process* proc) {
  const dnsa_options& options = g_dnsa.options;
  std::string out = dnsa_output_name(proc->in_name, (proc->status & kInputIsPngFile) != 0,
                                     options.out_name, options.dir_name);
  if (out.size() >= kDnsaMaxPathLength) {
    return dnsa_fail(proc, "Can't create the output file (name too long)");
  }
  // Another name of the input itself (a hard link, "./x"): write under the
  // input's own name and leave the other name alone.
  proc->out_is_different = !dnsa_same_file(proc->in_name, out.c_str());
  // Through a symbolic link the file it leads to is replaced; the link stays.
  proc->out_name = proc->out_is_different ? out : dnsa_resolve_links(proc->in_name);
  proc->bak_name = proc->out_name + ".bak";
  // The suffix takes four characters, so an output name of 4092 passes the check above but fails
  // here at 4096; 4091 is the longest that gets through.
  if (proc->bak_name.size() >= kDnsaMaxPathLength) {
    return dnsa_fail(proc, "Can't create backup file (name too long)");
  }
  return 0;
}

// Runs before the trials, so that a file whose output would be refused costs no encoding time.
// PublishOutput looks again, since the files may change in between.
int CheckExistingOutput(dnsa_process* proc) {
  const dnsa_options& options = g_dnsa.options;
  const char* out = proc->out_name.c_str();
  const char* bak = proc->bak_name.c_str();
  // A symbolic link that leads nowhere counts as existing here, and the writable-file test below
  // then refuses it.
  if (!dnsa_file_exists(out)) return 0;
  if (proc->out_is_different && !options.backup && !options.clobber) {
    DNSA_PRINT("The output file exists. Rerun Densa with -backup enabled.\n");
    return dnsa_fail(proc, "Can't overwrite the output file");
  }
  // The last test holds even with -clobber: with input a.png.bak and output a.png, the backup name
  // is the input itself, and making the backup would destroy it.
  if (!dnsa_is_writable_regular_file(out) || (!options.clobber && dnsa_file_exists(bak)) ||
      dnsa_same_file(bak, proc->in_name)) {
    return dnsa_fail(proc, "Can't back up the existing output file");
  }
  return 0;
}

void PrintParameters(const dnsa_process* proc) {
  DNSA_PRINT("  zc = %d  zm = %d  zs = %d  f = %d", proc->best_compr_level, proc->best_mem_level,
             proc->best_strategy, proc->best_filter);
  // The strong encoder's result is present only when it was kept as the IDAT to write.
  if (proc->final_idat.data != nullptr) DNSA_PRINT("  zx = %d", g_dnsa.options.strong_deflate);
}

// Decides between recoding the image data and copying the input's. On success kOutputNeedsNewIdat
// tells WriteOutputData which way to go, and recoding also sets kOutputNeedsNewFile.
int SelectParameters(dnsa_process* proc) {
  const dnsa_options& options = g_dnsa.options;
  if (options.nz && (proc->status & kOutputNeedsNewIdat) == 0) return 0;
  // When recoding is required, or -full asks for complete trials, only the chunk size limit stops
  // a trial. Otherwise a trial may stop once it exceeds the input's IDAT and palette bytes, as it
  // can no longer win.
  if ((proc->status & kOutputNeedsNewIdat) || options.full) {
    proc->max_idat_size = kDnsaMaxChunkSize;
  } else {
    if (proc->in_idat_size == 0) dnsa_panic("No IDAT in input");
    proc->max_idat_size = proc->in_idat_size + proc->in_plte_trns_size;
  }
  if (dnsa_run_trials(proc) != 0) return -1;
  if (options.strong_deflate > 0 && dnsa_final_deflate(proc) != 0) return -1;
  // Palette bytes count too, since a trial may change them, and a tie keeps the input: 990 + 70
  // against 1000 + 60 is 1060 on both sides, so nothing is recoded.
  if (proc->best_idat_size + proc->best_plte_trns_size <
      proc->in_idat_size + proc->in_plte_trns_size) {
    proc->status |= kOutputNeedsNewIdat;
  }
  if ((proc->status & kOutputNeedsNewIdat) == 0) {
    // The input's own image data is kept (copied): so are its rows.
    dnsa_release_final_deflate(proc);
    return 0;
  }
  // Also true when no trial replaced the starting value of best_idat_size, so there are no
  // parameters worth printing; the failure follows below.
  if (proc->best_idat_size > kDnsaMaxChunkSize) {
    DNSA_PRINT("  zc = *  zm = *  zs = *  f = *\t\tIDAT size > %s\n", "2GB");
  } else {
    DNSA_PRINT("\nSelecting parameters:\n");
    PrintParameters(proc);
    if (proc->best_idat_size_known) {
      DNSA_PRINT("\t\tIDAT size = %lu", static_cast<unsigned long>(proc->best_idat_size));
    }
    DNSA_PRINT("\n");
  }
  proc->status |= kOutputNeedsNewFile;
  if (proc->best_idat_size > kDnsaMaxChunkSize) {
    return dnsa_fail(proc, "IDAT sizes larger than the maximum chunk size are currently unsupported");
  }
  return 0;
}

// Fills the opened output, from the image or by copying the input's chunks.
int WriteOutputData(dnsa_process* proc, const char* source) {
  if (proc->status & kOutputNeedsNewIdat) {
    // With the stronger IDAT libpng only filters the rows: its own goes.
    const bool strong = proc->final_idat.data != nullptr;
    // The filter is passed on in both cases. With a strong IDAT, level 1 and strategy 0 keep
    // libpng's own compression cheap, since its result is not used.
    return dnsa_write_png(proc, proc->out_file, strong ? 1 : proc->best_compr_level,
                          proc->best_mem_level, strong ? 0 : proc->best_strategy,
                          proc->best_filter);
  }
  // ProcessFile closed its stream after reading, so the copy opens the input again. This still
  // works in place, because the input keeps its name until PublishOutput.
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return dnsa_fail(proc, "Can't reopen the input file");
  // The PNG data may start inside another file, and dnsa_copy_file expects the stream to stand at
  // its first byte.
  if (proc->in_datastream_offset != 0 &&
      fseeko(in, static_cast<off_t>(proc->in_datastream_offset), SEEK_SET) != 0) {
    std::fclose(in);
    return dnsa_fail(proc, "Can't reposition the input file");
  }
  proc->best_idat_size = proc->in_idat_size;
  proc->best_idat_size_known = true;
  const int result = dnsa_copy_file(proc, in, proc->out_file);
  std::fclose(in);
  return result;
}

// The new file is never open to more users than the input: in place it
// takes the input's permission bits, a new file at most those.
mode_t OutputMode(const struct stat& input, bool in_place) {
  if (in_place) return input.st_mode & 0777;
  // The umask can only be read by setting it, so it is put back at once. An input of 0664 under
  // umask 022 gives a new file 0644, whereas in place it stays 0664.
  const mode_t mask = umask(0);
  umask(mask);
  return input.st_mode & 0777 & ~mask;
}

// For failures after the pending output exists: the files are restored before the error is
// recorded. Plain dnsa_fail undoes nothing.
int WriteFailure(dnsa_process* proc, const char* message) {
  Recover(proc);
  return dnsa_fail(proc, message);
}

// Moves the complete new file to the output name, after the backup. The
// output name holds the old file or the new one at every moment.
int PublishOutput(dnsa_process* proc, bool keep_backup) {
  const dnsa_options& options = g_dnsa.options;
  const char* out = proc->out_name.c_str();
  const char* bak = proc->bak_name.c_str();
  // Asked again rather than remembered from CheckExistingOutput, as the trials may have taken long
  // enough for a file to appear or go.
  const bool exists = dnsa_file_exists(out);
  const char* refusal =
      proc->out_is_different ? "Can't back up the output file" : "Can't back up the input file";
  if (exists && keep_backup) {
    if (dnsa_make_backup(out, bak, options.clobber, &proc->backup_moved) != 0) {
      return WriteFailure(proc, refusal);
    }
    // Set only after the backup was made, so that Recover cannot remove a backup left by an
    // earlier run.
    proc->has_backup = true;
  } else if (exists && !options.clobber &&
             (proc->out_is_different ? !options.backup : dnsa_file_exists(bak))) {
    return WriteFailure(proc, refusal);
  }
  // When no file was there, publishing does not replace: one that appears in the meantime makes
  // this step fail instead of being overwritten.
  if (dnsa_pending_publish(&proc->pending, exists) != 0) {
    return WriteFailure(proc, "Can't write the output file");
  }
  if (!proc->has_backup && exists && options.clobber && unlink(bak) != 0 && errno != ENOENT) {
    // -clobber without -backup: an older backup goes with the file it kept.
    Warn("Can't remove the backup file");
  }
  // The new file is in place, so the backup now belongs to the user. A later Recover, for example
  // after an allocation failure, must not undo it.
  proc->has_backup = false;
  return 0;
}

// The file is written: a size text that finds no memory is left out, never
// reported as a failure.
void PrintOutputSizes(const dnsa_process* proc) {
  // An exception leaving this function would reach dnsa_optimize and count a file already written
  // as failed.
  try {
    DNSA_PRINT("\nOutput IDAT size = %lu bytes", static_cast<unsigned long>(proc->out_idat_size));
    if (proc->status & kInputHasPngDatastream) {
      DNSA_PRINT(" (%s)",
                 dnsa_size_difference(proc->in_idat_size, proc->out_idat_size, false).c_str());
    }
    DNSA_PRINT("\nOutput file size = %lu bytes (%s)\n",
               static_cast<unsigned long>(proc->out_file_size),
               dnsa_size_difference(proc->in_file_size, proc->out_file_size, true).c_str());
  } catch (const std::bad_alloc&) {
    DNSA_PRINT("\n");
  }
}

int WriteOutput(dnsa_process* proc) {
  const dnsa_options& options = g_dnsa.options;
  const char* out = proc->out_name.c_str();
  const bool in_place = !proc->out_is_different;
  if (!in_place) {
    DNSA_PRINT("\nOutput file: %s\n", out);
    if (options.dir_name != nullptr) {
      struct stat st;
      // The result of mkdir is not looked at here: if the folder is still missing, opening the
      // pending file below fails and reports it.
      if (stat(options.dir_name, &st) != 0) mkdir(options.dir_name, 0777);
    }
  }
  struct stat input;
  // Taken before anything is published, because in place the input's name will then lead to the
  // new file and the old owner, mode and times would be lost.
  if (stat(proc->in_name, &input) != 0) return dnsa_fail(proc, "Can't reopen the input file");

  proc->out_file = dnsa_pending_open(&proc->pending, proc->out_name, OutputMode(input, in_place));
  if (proc->out_file == nullptr) {
    // A folder that takes no new file: the step that would have failed first.
    return dnsa_fail(proc, in_place                    ? "Can't back up the input file"
                           : dnsa_file_exists(out)     ? "Can't back up the output file"
                                                       : "Can't open the output file");
  }
  // The error is already recorded by the writer, so only the files need restoring.
  if (WriteOutputData(proc, proc->in_name) != 0) {
    Recover(proc);
    return -1;
  }
  FILE* stream = proc->out_file;
  // dnsa_close_output closes the stream even when it fails, so the record must let go of it first
  // or Recover would close it twice.
  proc->out_file = nullptr;
  if (dnsa_close_output(stream) != 0) return WriteFailure(proc, "Can't write the output file");
  // The pending descriptor is a duplicate that stays open after the stream is closed. Attributes
  // come after the last write, which would otherwise change the preserved times again.
  dnsa_give_attributes(proc->pending.fd, input, in_place || options.preserve, options.preserve);

  // A picture rebuilt from damaged data never costs the original.
  const bool rebuilt = in_place && options.fix && proc->reconstructed;
  // In place, a rebuilt picture forces a backup even without -backup. A separate output leaves the
  // input untouched, so there the option alone decides.
  if (PublishOutput(proc, in_place ? options.backup || rebuilt : options.backup) != 0) return -1;
  if (rebuilt && !options.backup) {
    dnsa_print_cntrl(11);
    DNSA_PRINT("Warning: The input had damaged data; its original is kept as %s\n",
               proc->bak_name.c_str());
  }
  PrintOutputSizes(proc);
  return 0;
}

int ProcessFile(dnsa_process* proc) {
  const dnsa_options& options = g_dnsa.options;
  if (options.force) proc->status |= kOutputNeedsNewIdat;
  FILE* in = std::fopen(proc->in_name, "rb");
  if (in == nullptr) return dnsa_fail(proc, "Can't open the input file");
  const int read_result = dnsa_read_file(proc, in);
  std::fclose(in);
  // The stream is closed, and the out-of-memory handler in dnsa_optimize closes whatever in_stream
  // still holds.
  proc->in_stream = nullptr;
  if (read_result != 0) {
    // A failed read must have gone through dnsa_fail; without a message there would be nothing to
    // report for this file.
    if (!proc->has_error) dnsa_panic("Mysterious error in dnsa_read_file");
    return -1;
  }

  // A reference, so bits that SelectParameters adds to the record are seen by the tests after it.
  unsigned& status = proc->status;
  if (status & kInputHasErrors) {
    DNSA_PRINT("Recoverable errors found in input.");
    if (!options.fix) {
      DNSA_PRINT(" Rerun Densa with -fix enabled.\n");
      return dnsa_fail(proc, "Previous error(s) not fixed");
    }
    DNSA_PRINT(" Fixing...\n");
    status |= kOutputNeedsNewFile;
  }
  if ((status & kInputHasDroppedData) || (status & kInputHasPngSignature) == 0) {
    status |= kOutputNeedsNewFile;
  }
  if (status & kInputHasPngDatastream) {
    // Warnings and errors raised while reading also ask for new IDAT, so a damaged PNG stops here
    // under -nz even when -fix is given.
    if (options.nz && (status & kOutputNeedsNewIdat)) {
      DNSA_PRINT("IDAT recoding is necessary, but is disabled by the user.\n");
      return dnsa_fail(proc, "Can't continue");
    }
  } else {
    // Other formats have no IDAT to copy. The -nz option does not stop them, and SelectParameters
    // still runs the trials.
    status |= kOutputNeedsNewIdat;
  }
  if (status & kInputHasDigitalSignature) {
    DNSA_PRINT("Digital signature found in input.");
    if (!options.force) {
      DNSA_PRINT(" Rerun Densa with -force enabled.\n");
      return dnsa_fail(proc, "Can't optimize digitally-signed files");
    }
    DNSA_PRINT(" Erasing...\n");
    status |= kOutputNeedsNewFile;
  }
  // A PNG input with several images, such as an APNG, is exempt because it can remain one without
  // -snip.
  if ((status & kInputHasMultipleImages) && (status & kInputIsPngFile) == 0 && !options.snip) {
    DNSA_PRINT("Conversion to PNG requires snipping. Rerun Densa with -snip enabled.\n");
    return dnsa_fail(proc, "Incompatible input format");
  }
  if ((status & kInputIsApng) && options.snip) status |= kOutputNeedsNewFile;
  if (status & kInputHasStrippedData) DNSA_PRINT("Stripping metadata...\n");

  if (ChooseNames(proc) != 0) return -1;
  if (!options.simulate && CheckExistingOutput(proc) != 0) return -1;

  if (status & kInputHasPngDatastream) {
    DNSA_PRINT("Input IDAT size = %lu bytes\n", static_cast<unsigned long>(proc->in_idat_size));
  }
  DNSA_PRINT("Input file size = %lu bytes\n", static_cast<unsigned long>(proc->in_file_size));

  if (SelectParameters(proc) != 0) return -1;

  if ((status & kOutputNeedsNewFile) == 0) {
    DNSA_PRINT("\n%s is already optimized.\n", proc->in_name);
    // With a different output name the file is still written, as a chunk by chunk copy of the
    // input.
    if (!proc->out_is_different) return 0;
  }
  if (options.simulate) {
    DNSA_PRINT("\nNo output: simulation mode.\n");
    return 0;
  }
  return WriteOutput(proc);
}

}  // namespace


namespace {

// A message kept without failing: short texts never allocate.
void KeepMessage(std::string* text, const char* message) {
  try {
    text->assign(message != nullptr ? message : "");
  } catch (const std::bad_alloc&) {
    // These 13 characters fit in the 15 that a libstdc++ string stores inside the object, so this
    // assignment needs no memory.
    text->assign("Out of memory");
  }
}

}  // namespace

// Only records the failure, and a later call replaces the message. Callers that have already
// touched files must also run Recover.
int dnsa_fail(dnsa_process* proc, const char* message) {
  KeepMessage(&proc->error, message);
  proc->has_error = true;
  return -1;
}

void dnsa_panic(const char* message) {
  dnsa_process* proc = g_dnsa_current;
  // Cleared first, so that a panic raised during the recovery does not start recovering the same
  // file again.
  g_dnsa_current = nullptr;
  if (proc != nullptr) Recover(proc);
  g_dnsa.ui.panic_fn(message);
  std::abort();  // the front end's panic does not return
}

// libpng's and zlib's words for an allocation that failed.
bool dnsa_is_out_of_memory(const char* message) {
  // The search is case-sensitive, hence the two spellings of the first text. Messages about
  // exceeded limits count as memory failures too.
  for (const char* words : {"Out of memory", "out of memory", "insufficient memory",
                            "exceeds memory limits", "too many unknown chunks"}) {
    if (std::strstr(message, words) != nullptr) return true;
  }
  return false;
}

// Must not return, as libpng requires, and so ends in a jump back to the point set by the reading
// or writing code. KeepMessage catches a failed allocation itself, so that exception does not pass
// through libpng's C frames.
void dnsa_png_error(png_structp png, png_const_charp message) {
  dnsa_process* proc = static_cast<dnsa_process*>(png_get_error_ptr(png));
  if (message == nullptr) message = "";
  if (proc != nullptr) {
    // An error from an encoder says nothing about the input, so only the reading structure marks
    // it as damaged.
    if (png == proc->read_png) proc->status |= kInputHasErrors | kOutputNeedsNewIdat;
    if (dnsa_is_out_of_memory(message)) {
      proc->out_of_memory = true;
      message = "Out of memory";
    }
    if (!proc->trial_aborted) KeepMessage(&proc->png_message, message);
  }
  png_longjmp(png, 1);
}

namespace {

// A CRC mismatch in a critical chunk whose data is used as read: the decoded
// image tells whether the data was sound.
bool IsCriticalCrcWarning(const dnsa_process* proc, const char* message) {
  static const char kCrc[] = "CRC error";
  const size_t length = std::strlen(message), suffix = sizeof(kCrc) - 1;
  return (proc->chunk_type[0] & 0x20) == 0 && length >= suffix &&
         std::strcmp(message + length - suffix, kCrc) == 0;
}

}  // namespace

void dnsa_png_warning(png_structp png, png_const_charp message) {
  dnsa_process* proc = static_cast<dnsa_process*>(png_get_error_ptr(png));
  if (message == nullptr) message = "";
  // libpng goes on without what it could not allocate (a chunk, say): the
  // file ends with "Out of memory" once libpng is done.
  if (proc != nullptr && dnsa_is_out_of_memory(message)) proc->out_of_memory = true;
  if (proc != nullptr && png == proc->read_png) {
    proc->status |= kInputHasErrors | kOutputNeedsNewIdat;
    // Setting reconstructed makes an in-place -fix keep the original as backup, so a critical CRC
    // mismatch alone does not cause one.
    if (!IsCriticalCrcWarning(proc, message)) proc->reconstructed = true;
  }
  Warn(message);
}

unsigned dnsa_thread_count(const dnsa_options& options) {
  if (options.jobs > 0) return static_cast<unsigned>(options.jobs);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when the count is unknown; one thread is used then.
  return processors > 0 ? static_cast<unsigned>(processors) : 1;
}

// A value set before dnsa_initialize survives it, except zero, which is replaced by the default
// there.
void dnsa_set_image_memory_limit(uint64_t bytes) { g_dnsa.image_memory_limit = bytes; }

int dnsa_initialize(const dnsa_options* options, const dnsa_ui* ui) {
  if (ui->printf_fn == nullptr || ui->print_cntrl_fn == nullptr || ui->progress_fn == nullptr ||
      ui->panic_fn == nullptr) {
    return -1;
  }
  // The options are copied, but names inside them such as dir_name remain pointers, so their text
  // must stay valid for the whole run.
  g_dnsa.options = *options;
  g_dnsa.ui = *ui;
  if (g_dnsa.options.optim_level == 0) {
    // Level 0 turns nz on, so a PNG whose image data is usable is not recoded, and one that needs
    // recoding is refused by ProcessFile.
    g_dnsa.options.nb = g_dnsa.options.nc = g_dnsa.options.np = g_dnsa.options.nz = 1;
  }
  if (g_dnsa.image_memory_limit == 0) g_dnsa.image_memory_limit = kDefaultImageMemoryLimit;
  g_dnsa.trial_threads = dnsa_thread_count(g_dnsa.options);
  g_dnsa.file_count = 0;
  g_dnsa.error_count = 0;
  g_dnsa.fix_count = 0;
  g_dnsa.snip_count = 0;
  g_dnsa_current = nullptr;
  g_dnsa.running = true;
  return 0;
}

int dnsa_optimize(const char* infile) {
  if (!g_dnsa.running) {
    g_dnsa.ui.panic_fn("The Densa engine is not running");
    std::abort();
  }
  DNSA_PRINT("** Processing: %s\n", infile);
  ++g_dnsa.file_count;
  dnsa_process proc;
  dnsa_process_init(&proc, infile);
  // Set only once the record is initialised, because a panic on this thread hands it straight to
  // Recover.
  g_dnsa_current = &proc;
  int result = 0;
  int processed = -1;
  try {
    processed = ProcessFile(&proc);
  } catch (const std::bad_alloc&) {
    // Whatever this run started on the files is undone; the next file runs.
    if (proc.in_stream != nullptr) std::fclose(proc.in_stream);
    proc.in_stream = nullptr;
    Recover(&proc);
    dnsa_fail(&proc, "Out of memory");
  }
  if (processed != 0) {
    dnsa_print_cntrl(11);
    DNSA_PRINT("Error: %s\n", proc.error.c_str());
    ++g_dnsa.error_count;
    result = -1;
  } else {
    // Success with this bit means -fix was on, since ProcessFile refuses damaged input otherwise.
    // Such a file counts both as an error and as fixed.
    if (proc.status & kInputHasErrors) {
      ++g_dnsa.error_count;
      ++g_dnsa.fix_count;
    }
    if ((proc.status & kInputHasMultipleImages) && g_dnsa.options.snip) ++g_dnsa.snip_count;
  }
  // The record is about to be released, so a panic from here on must no longer find it. The
  // cleanup below runs for failed files as well.
  g_dnsa_current = nullptr;
  dnsa_release_final_deflate(&proc);
  dnsa_destroy_read(&proc);
  DNSA_PRINT("\n");
  return result;
}

int dnsa_finalize(void) {
  if (g_dnsa.options.verbose || g_dnsa.snip_count > 0 || g_dnsa.error_count > 0) {
    DNSA_PRINT("** Status report\n");
    DNSA_PRINT("%u file(s) have been processed.\n", g_dnsa.file_count.load());
    if (g_dnsa.snip_count > 0) {
      DNSA_PRINT("%u multi-image file(s) have been snipped.\n", g_dnsa.snip_count.load());
    }
    if (g_dnsa.error_count > 0) {
      DNSA_PRINT("%u error(s) have been encountered.\n", g_dnsa.error_count.load());
      // Each fixed file was also counted as an error, so this line cannot be missed by sitting
      // inside the error branch.
      if (g_dnsa.fix_count > 0) {
        DNSA_PRINT("%u erroneous file(s) have been fixed.\n", g_dnsa.fix_count.load());
      }
    }
  }
  // Further calls to dnsa_optimize end in a panic until dnsa_initialize runs again and resets the
  // counters.
  g_dnsa.running = false;
  return 0;
}

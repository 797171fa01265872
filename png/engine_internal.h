// State shared by the engine's files: the per-file record, its status bits,
// and the error and message helpers.
#ifndef DENSA_ENGINE_INTERNAL_H_
#define DENSA_ENGINE_INTERNAL_H_

#include <png.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "png/engine.h"
#include "png/file_ops.h"
#include "png/strong_deflate.h"
#include "png/image_record.h"

// Per-file status bits.
enum : unsigned {
  kInputIsPngFile = 0x0001,
  kInputHasPngDatastream = 0x0002,
  kInputHasPngSignature = 0x0004,
  kInputHasDigitalSignature = 0x0008,
  kInputHasMultipleImages = 0x0010,
  kInputIsApng = 0x0020,
  kInputHasStrippedData = 0x0040,
  kInputHasDroppedData = 0x0080,
  kInputHasErrors = 0x0100,
  kOutputNeedsNewFile = 0x1000,
  kOutputNeedsNewIdat = 0x2000,
};

constexpr uint64_t kDnsaMaxChunkSize = 0x7FFFFFFF;
constexpr uint64_t kDnsaUnknownIdatSize = uint64_t{1} << 31;

struct dnsa_trial_board;

struct dnsa_process {
  unsigned status;
  uint64_t in_file_size;
  uint64_t in_datastream_offset;
  uint64_t in_idat_size;
  uint64_t in_plte_trns_size;
  uint64_t out_file_size;
  uint64_t out_idat_size;
  uint64_t out_plte_trns_size;
  uint64_t best_idat_size;
  bool best_idat_size_known;
  uint64_t best_plte_trns_size;  // PLTE+tRNS bytes of the best trial
  uint64_t max_idat_size;   // trials stop above this
  dnsa_trial_board* board;  // trials side by side: the limit each one's turn allows
  size_t trial_index;       // ... of the trial being encoded
  int best_compr_level, best_mem_level, best_strategy, best_filter;

  const char* in_name;
  std::string out_name;     // in place: the input (the file a link leads to)
  std::string bak_name;
  bool out_is_different;
  bool has_backup;          // this run made bak_name
  bool backup_moved;        // ... by renaming out_name (no second names)

  // Reading.
  png_structp read_png;
  png_infop read_info;
  FILE* in_stream;
  bool read_started;
  png_bytepp rows;          // owned here; the info record only points to them
  png_bytep row_data;
  dnsa_image image;
  // CRC of the chunk being read, and the ancillary chunks whose CRC failed
  // (type and CRC of what was read): those are dropped, never re-signed.
  uint32_t chunk_crc;
  png_byte chunk_type[4];
  std::vector<std::pair<uint32_t, uint32_t>> corrupt_chunks;
  std::vector<png_unknown_chunk> kept_unknowns;
  // Chunks stored as they are, gathered while reading (data owned here) and
  // handed to the info record in one go: adding them one at a time costs
  // time in the square of their number.
  std::vector<png_unknown_chunk> read_unknowns;
  bool discard_chunk;       // the chunk being read is dropped
  // The picture written may differ from the input's: rows filled in for
  // missing or undecodable data, chunks or trailing data dropped, a palette
  // repaired. The original is then kept as the backup.
  bool reconstructed;
  // libpng or zlib ran out of memory, even where libpng only warns (it then
  // drops a chunk): the file ends with "Out of memory".
  bool out_of_memory;

  // The final recompression: the IDAT data a trial-like encoding gathers
  // (when capturing), and the stronger IDAT the output is written with.
  bool capturing;
  bool in_captured_idat;
  unsigned char* captured;
  size_t captured_size, captured_capacity;
  dnsa_strong_idat final_idat;
  bool final_idat_written;
  unsigned filter_set;      // the filters the trials tried

  // Writing.
  dnsa_pending_output pending;  // the new file until it takes out_name
  FILE* out_file;           // the output this run opened
  FILE* out_stream;         // where the encoder writes; nullptr in trials
  bool trial;
  bool trial_aborted;
  bool skip_chunk;          // the chunk being written is dropped
  bool in_idat;             // inside the one merged IDAT chunk
  uint64_t idat_length_pos;
  uint32_t idat_length_written;
  uint32_t idat_crc;

  std::string error;        // the message of the error that ends this file
  std::string png_message;  // the last error libpng raised
  bool has_error;
};

// The engine's process-wide state.
struct dnsa_engine {
  dnsa_options options;
  dnsa_ui ui;
  bool running;
  std::atomic<unsigned> file_count, error_count, fix_count, snip_count;
  uint64_t image_memory_limit;
  unsigned trial_threads;   // threads for the trials of one file
};

// The file this thread is processing (a panic restores its files first).
extern thread_local dnsa_process* g_dnsa_current;

extern dnsa_engine g_dnsa;

void dnsa_process_init(dnsa_process* proc, const char* in_name);

// Messages go to the front end, or, for a file processed beside others, to
// that file's record, shown in command-line order (batch.cc).
bool dnsa_capturing(void);
void dnsa_keep_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#define DNSA_PRINT(...) \
  (dnsa_capturing() ? dnsa_keep_message(__VA_ARGS__) : g_dnsa.ui.printf_fn(__VA_ARGS__))
void dnsa_progress(unsigned long long current, unsigned long long total);
// Threads for the trials of the file this thread processes.
unsigned dnsa_trial_thread_count(void);

void dnsa_print_cntrl(int code);
// Restores what this run changed, then hands MESSAGE to the front end's panic.
[[noreturn]] void dnsa_panic(const char* message);
// Records MESSAGE as the file's error; returns -1.
int dnsa_fail(dnsa_process* proc, const char* message);

// True for libpng's and zlib's out-of-memory messages.
bool dnsa_is_out_of_memory(const char* message);
// libpng hooks shared by reading and writing.
void dnsa_png_error(png_structp png, png_const_charp message);
void dnsa_png_warning(png_structp png, png_const_charp message);

// Reads the input (PNG, or a foreign format) into proc->read_png/read_info
// and proc->image. Returns 0 or -1.
int dnsa_read_file(dnsa_process* proc, FILE* stream);
void dnsa_destroy_read(dnsa_process* proc);
// Gives the image in INFO new rows owned by PROC (any earlier ones go):
// HEIGHT rows of ROW_BYTES, zeroed when FILL is 0, set to FILL when it is
// positive, left as allocated when -1. Beyond the image memory limit, or
// when allocation fails, libpng raises "Out of memory".
png_bytepp dnsa_alloc_rows(dnsa_process* proc, png_structp png, png_infop info, uint64_t height,
                           uint64_t row_bytes, int fill);

// Encodes the image with the given parameters: a trial (counting only) when
// OUT is nullptr, else the output file. Returns 0, 1 when a trial stopped at
// proc->max_idat_size, or -1 on error.
int dnsa_write_png(dnsa_process* proc, FILE* out, int compr_level, int mem_level,
                   int strategy, int filter);
// Copies the PNG datastream of IN (positioned at its start) chunk by chunk.
int dnsa_copy_file(dnsa_process* proc, FILE* in, FILE* out);

// Builds the iteration sets, runs the trials and keeps the best parameters.
int dnsa_run_trials(dnsa_process* proc);
// With -zx: filters the rows in several ways, deflates them with the strong
// encoder and keeps the smallest when it beats the trials. 0 or -1.
int dnsa_final_deflate(dnsa_process* proc);
// Frees what dnsa_final_deflate() kept.
void dnsa_release_final_deflate(dnsa_process* proc);
// The size above which the trial being encoded stops.
uint64_t dnsa_trial_limit(const dnsa_process* proc);

#endif  // DENSA_ENGINE_INTERNAL_H_

// Writing: the libpng write callback (chunk filtering, one merged IDAT chunk,
// trial size limits), the trial/output encoder, and the chunk-by-chunk copy.
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "png/allocation.h"
#include "png/engine_internal.h"
#include "png/file_ops.h"

namespace {

// Chunk types are four bytes with no terminator, hence memcmp and not a string comparison.
bool TypeIs(const png_byte* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Without an output stream this only counts. In a real output the running count doubles as the
// file position that FinishIdat later seeks to, so output bytes must pass through here. png_error
// does not return.
void WriteBytes(dnsa_process* proc, png_structp png, const void* data, size_t length) {
  if (proc->out_stream != nullptr &&
      dnsa_get_output_ops()->write(data, length, proc->out_stream) != length) {
    png_error(png, "Can't write the output file");
  }
  proc->out_file_size += length;
}

// A clear 0x20 bit (an upper-case first letter) marks a critical chunk, which is kept. tRNS is
// ancillary by that bit but changes how the pixels look, so it is kept even under strip_all. dSIG
// is dropped regardless of options, as a signature does not survive rewriting the chunks it
// covers.
bool ChunkIsWritten(const png_byte* type) {
  if ((type[0] & 0x20) == 0 || TypeIs(type, "tRNS")) return true;
  const dnsa_options& options = g_dnsa.options;
  if (options.strip_all || TypeIs(type, "dSIG")) return false;
  if (options.snip && (TypeIs(type, "acTL") || TypeIs(type, "fcTL") || TypeIs(type, "fdAT"))) {
    return false;
  }
  return true;
}

// Ends the merged IDAT chunk: its CRC, and its real length when it was not
// known in advance.
void FinishIdat(dnsa_process* proc, png_structp png) {
  png_byte crc[4];
  // The CRC covers the type and data but not the length, so it stays valid when the length is
  // patched below.
  png_save_uint_32(crc, proc->idat_crc);
  proc->in_idat = false;
  WriteBytes(proc, png, crc, 4);
  if (proc->out_idat_size == proc->idat_length_written) return;
  // The length written up front came from the best trial, so a different total means this encoding
  // did not reproduce that trial.
  if (proc->best_idat_size_known) dnsa_panic("Wrong guess of the output IDAT size");
  if (proc->out_idat_size > kDnsaMaxChunkSize) {
    png_error(png, "IDAT sizes larger than the maximum chunk size are currently unsupported");
  }
  if (proc->out_stream == nullptr) return;
  png_byte length[4];
  png_save_uint_32(length, static_cast<uint32_t>(proc->out_idat_size));
  FILE* out = proc->out_stream;
  const dnsa_output_ops* ops = dnsa_get_output_ops();
  // The flushes keep the patch and the surrounding output in order, and the last seek returns to
  // the end so that later chunks append instead of overwriting the IDAT data.
  if (ops->flush(out) != 0 || fseeko(out, static_cast<off_t>(proc->idat_length_pos), SEEK_SET) != 0 ||
      ops->write(length, 4, out) != 4 || ops->flush(out) != 0 || fseeko(out, 0, SEEK_END) != 0) {
    png_error(png, "Can't finalize IDAT");
  }
}

// Writes a complete chunk in one go, so in_idat stays false and FinishIdat has nothing to close or
// patch. The CRC starts over the four type bytes and continues over the data.
void WriteFinalIdat(dnsa_process* proc, png_structp png) {
  const dnsa_strong_idat& idat = proc->final_idat;
  png_byte header[8];
  png_save_uint_32(header, static_cast<uint32_t>(idat.size));
  std::memcpy(header + 4, "IDAT", 4);
  uint32_t crc = static_cast<uint32_t>(crc32(0, header + 4, 4));
  crc = static_cast<uint32_t>(crc32(crc, idat.data, static_cast<uInt>(idat.size)));
  png_byte crc_bytes[4];
  png_save_uint_32(crc_bytes, crc);
  WriteBytes(proc, png, header, 8);
  WriteBytes(proc, png, idat.data, idat.size);
  WriteBytes(proc, png, crc_bytes, 4);
  proc->out_idat_size = idat.size;
  proc->final_idat_written = true;
}

// Keeps the IDAT data of a capturing encoding.
void Capture(dnsa_process* proc, png_structp png, const png_byte* data, size_t length) {
  // Grows to double the capacity or to the exact need, whichever is larger: from 0, 100 bytes give
  // 100, and 50 more give 200. The new pointer is held in a local first, so a failure leaves
  // proc->captured as it was. ResetOutputCounters does not clear captured_size, so data appends to
  // what is already there.
  if (proc->captured_size + length > proc->captured_capacity) {
    const size_t grown = std::max(proc->captured_capacity * 2, proc->captured_size + length);
    unsigned char* bigger = static_cast<unsigned char*>(dnsa_realloc(proc->captured, grown));
    if (bigger == nullptr) png_error(png, "Out of memory");
    proc->captured = bigger;
    proc->captured_capacity = grown;
  }
  std::memcpy(proc->captured + proc->captured_size, data, length);
  proc->captured_size += length;
}

// Decides the fate of a whole chunk from its header and leaves the answer in skip_chunk, in_idat
// and in_captured_idat, which WriteCallback reads for the data and CRC that follow.
void WriteChunkHeader(dnsa_process* proc, png_structp png, const png_byte* header) {
  const png_byte* type = header + 4;
  const uint32_t length = png_get_uint_32(header);
  const bool is_idat = TypeIs(type, "IDAT");
  // The end of the image data shows only when another chunk type arrives. This must come before
  // the skip decision: otherwise a dropped chunk would leave the merged IDAT open.
  if (proc->in_idat && !is_idat) FinishIdat(proc, png);
  proc->in_captured_idat = false;
  proc->skip_chunk = !ChunkIsWritten(type);
  if (proc->skip_chunk) return;
  if (is_idat && !proc->trial && proc->final_idat.data != nullptr) {
    // The stronger data replaces libpng's, as one chunk.
    proc->skip_chunk = true;
    // The first IDAT header writes the replacement, and later ones are only skipped.
    if (!proc->final_idat_written) WriteFinalIdat(proc, png);
    return;
  }
  if (is_idat) {
    // libpng may split the image data over several IDAT chunks, so the size is a sum over their
    // headers.
    proc->out_idat_size += length;
    // Tested before the trial limit, so a capturing run is not cut short by size.
    if (proc->capturing) {
      proc->in_captured_idat = true;
      return;
    }
    if (proc->trial) {
      // Checked at the header, before the chunk's data arrives. Reaching the limit exactly is
      // allowed: with a limit of 5000, a sum of 5000 goes on and 5001 stops. The flag lets
      // dnsa_write_png tell this stop from a real error, since both leave through png_error.
      if (proc->out_idat_size > dnsa_trial_limit(proc)) {
        proc->trial_aborted = true;
        png_error(png, "");
      }
      return;
    }
    if (proc->in_idat) return;  // merged into the first IDAT chunk
    proc->in_idat = true;
    // Taken before the header is written, so it is the offset of the length field itself.
    proc->idat_length_pos = proc->out_file_size;
    // With no known size, the length of libpng's first IDAT stands in until FinishIdat compares it
    // with the real total.
    proc->idat_length_written = proc->best_idat_size_known
                                    ? static_cast<uint32_t>(proc->best_idat_size) : length;
    png_byte merged[8];
    png_save_uint_32(merged, proc->idat_length_written);
    std::memcpy(merged + 4, "IDAT", 4);
    proc->idat_crc = static_cast<uint32_t>(crc32(0, merged + 4, 4));
    WriteBytes(proc, png, merged, 8);
    return;
  }
  // The 12 bytes are the length, type and CRC fields of 4 bytes each. This is counted in trials
  // too, so an encoding's palette cost can be weighed with its IDAT size.
  if (TypeIs(type, "PLTE") || TypeIs(type, "tRNS")) proc->out_plte_trns_size += uint64_t{length} + 12;
  WriteBytes(proc, png, header, 8);
}

// libpng reports through io_state which part of a chunk it is writing. The code relies on headers
// and CRCs arriving whole, in calls of 8 and 4 bytes, and stops with an error otherwise.
void WriteCallback(png_structp png, png_bytep data, size_t length) {
  dnsa_process* proc = static_cast<dnsa_process*>(png_get_io_ptr(png));
  const png_uint_32 io_state = png_get_io_state(png);
  if ((io_state & PNG_IO_WRITING) == 0) dnsa_panic("Incorrect info in png_ptr->io_state");
  switch (io_state & PNG_IO_MASK_LOC) {
    case PNG_IO_CHUNK_HDR:
      if (length != 8) png_error(png, "Writing chunk header, expecting 8 bytes");
      WriteChunkHeader(proc, png, data);
      return;
    case PNG_IO_CHUNK_DATA:
      if (proc->skip_chunk) return;
      // Merged data extends the running CRC and is then written. In a trial in_idat stays false,
      // so the data is either captured or dropped, and only header lengths measure the result.
      if (proc->in_idat) {
        proc->idat_crc = static_cast<uint32_t>(crc32(proc->idat_crc, data, static_cast<uInt>(length)));
      } else if (proc->trial) {
        if (proc->in_captured_idat) Capture(proc, png, data, length);
        return;
      }
      WriteBytes(proc, png, data, length);
      return;
    case PNG_IO_CHUNK_CRC:
      if (length != 4) png_error(png, "Writing chunk CRC, expecting 4 bytes");
      // The CRCs of the separate IDAT chunks are discarded, because FinishIdat writes one for the
      // merged chunk.
      if (proc->skip_chunk || proc->in_idat) return;
      WriteBytes(proc, png, data, length);
      return;
    case PNG_IO_SIGNATURE:
      WriteBytes(proc, png, data, length);
      return;
    default:
      dnsa_panic("Incorrect info in png_ptr->io_state");
  }
}

// Must exist although it does nothing: given a null flush function, libpng may install its
// default, which treats the io pointer as a FILE, and here that pointer is the dnsa_process.
void FlushCallback(png_structp) {}

// Runs before each encoding or copy so that no counter or chunk state leaks from the previous one.
// The best-trial fields, final_idat and the captured data are left alone, since they must outlive
// a single run.
void ResetOutputCounters(dnsa_process* proc, FILE* out, bool trial) {
  proc->out_stream = out;
  proc->trial = trial;
  proc->trial_aborted = false;
  proc->skip_chunk = false;
  proc->in_idat = false;
  proc->out_file_size = 0;
  proc->out_idat_size = 0;
  proc->out_plte_trns_size = 0;
  proc->final_idat_written = false;
  proc->png_message.clear();
}

png_structp CreateWriteStruct(dnsa_process* proc) {
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, proc, dnsa_png_error,
                                              dnsa_png_warning, nullptr, dnsa_png_malloc,
                                              dnsa_png_free);
  return png;
}

// The libpng calls of dnsa_write_png. Returns 0, or 1 after a libpng error.
int EncodeWithLibpng(dnsa_process* proc, png_structp png, png_infop info, int compr_level,
                     int mem_level, int strategy, int filter) {
  // Any later png_error lands here. The caller owns png and info and destroys them after either
  // outcome, so nothing is released at this point.
  if (setjmp(png_jmpbuf(png))) return 1;
  // Indexed by the filter number; entry 5 lets libpng choose among all the filters row by row.
  static const int kFilterMasks[6] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP,
                                      PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const dnsa_image& image = proc->image;
  png_set_write_fn(png, proc, WriteCallback, FlushCallback);
  // Raises libpng's default limits on width and height to the largest values PNG allows.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_compression_level(png, compr_level);
  png_set_compression_mem_level(png, mem_level);
  png_set_compression_strategy(png, strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilterMasks[filter]);
  // Huffman-only coding uses no matches and run-length coding only distance 1, so a 512-byte
  // window (9 bits) costs no compression.
  if (strategy == Z_HUFFMAN_ONLY || strategy == Z_RLE) {
    png_set_compression_window_bits(png, 9);
  } else if (g_dnsa.options.window_bits > 0) {
    png_set_compression_window_bits(png, g_dnsa.options.window_bits);
  }
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.color_type,
               image.interlace_type, image.compression_type, image.filter_type);
  png_set_rows(png, info, image.row_pointers);
  if (image.palette != nullptr) png_set_PLTE(png, info, image.palette, image.num_palette);
  if (image.trans_alpha != nullptr || image.trans_color != nullptr) {
    png_set_tRNS(png, info, image.trans_alpha, image.num_trans, image.trans_color);
  }
  // Trials are compared by IDAT size, with PLTE and tRNS counted beside it, so the other ancillary
  // chunks would only add work.
  if (!proc->trial) {
    if (image.background != nullptr) png_set_bKGD(png, info, image.background);
    if (image.hist != nullptr) png_set_hIST(png, info, image.hist);
    if (image.sig_bit != nullptr) png_set_sBIT(png, info, image.sig_bit);
    if (image.num_unknowns > 0) {
      png_set_unknown_chunks(png, info, image.unknowns, image.num_unknowns);
    }
  }
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return 0;
}

// Returns 0 when done, 1 after a libpng error, or the result of dnsa_fail. The buffer belongs to
// the caller and is reached through pointers, so it can still be freed after a jump out of libpng.
int CopyWithLibpng(dnsa_process* proc, png_structp png, FILE* in, png_bytep* buffer,
                   size_t* buffer_size) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_set_write_fn(png, proc, WriteCallback, FlushCallback);
  png_write_sig(png);
  for (bool first = true;; first = false) {
    png_byte header[8];
    if (std::fread(header, 1, 8, in) != 8) return dnsa_fail(proc, "Read error");
    // A first byte with the high bit set can only be the file signature, accepted once at the
    // start. png_write_sig has already written it, so these 8 bytes are passed over.
    if (header[0] & 0x80) {
      if (!first || std::memcmp(header, "\x89PNG", 4) != 0) return dnsa_fail(proc, "Data error");
      continue;
    }
    const uint64_t length = png_get_uint_32(header);
    if (length > kDnsaMaxChunkSize) return dnsa_fail(proc, "Data error");
    // The old CRC is read along with the data only to move past it; png_write_chunk computes a new
    // one.
    const uint64_t needed = length + 4;
    if (needed > *buffer_size) {
      // Rounds length + 4 up to a multiple of 4096: a length of 4092 gives 4096, and 4093 gives
      // 8192.
      const uint64_t grown = (length + 4099) / 4096 * 4096;
      png_bytep bigger = static_cast<png_bytep>(dnsa_realloc(*buffer, grown));
      if (bigger == nullptr) return dnsa_fail(proc, "Out of memory");
      *buffer = bigger;
      *buffer_size = grown;
    }
    if (std::fread(*buffer, 1, needed, in) != needed) return dnsa_fail(proc, "Read error");
    // Goes through WriteCallback like an encoding, so unwanted chunks are dropped and IDAT chunks
    // merged here too. The IEND header closes the merged IDAT, and input after IEND is not copied.
    png_write_chunk(png, header + 4, *buffer, length);
    if (TypeIs(header + 4, "IEND")) break;
  }
  return 0;
}

}  // namespace

// A null OUT makes this a trial that only measures. Returns 0 on success with the sizes left in
// PROC, 1 when a trial stopped at its limit, and otherwise the result of dnsa_fail. Parameters out
// of range are a caller's mistake and panic.
int dnsa_write_png(dnsa_process* proc, FILE* out, int compr_level, int mem_level, int strategy,
                   int filter) {
  if (compr_level < 1 || compr_level > 9 || mem_level < 1 || mem_level > 9 || strategy < 0 ||
      strategy > 3 || filter < 0 || filter > 5) {
    dnsa_panic("Invalid encoding parameters");
  }
  ResetOutputCounters(proc, out, out == nullptr);
  png_structp png = CreateWriteStruct(proc);
  if (png == nullptr) return dnsa_fail(proc, "Out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return dnsa_fail(proc, "Out of memory");
  }
  const int failed = EncodeWithLibpng(proc, png, info, compr_level, mem_level, strategy, filter);
  png_destroy_write_struct(&png, &info);
  const bool aborted = proc->trial_aborted;
  proc->trial_aborted = false;
  proc->out_stream = nullptr;
  // Tested before success, so a run in which an allocation failed is rejected even if libpng
  // reached the end.
  if (proc->out_of_memory) return dnsa_fail(proc, "Out of memory");
  if (failed == 0) return 0;
  if (aborted) {
    // Replaces the partial sum, which must not be mistaken for a finished size.
    proc->out_idat_size = kDnsaUnknownIdatSize;
    return 1;
  }
  return dnsa_fail(proc, proc->png_message.c_str());
}

// Copies chunk by chunk without decoding the pixels. Only result 1 comes from libpng and still
// needs its message recorded; other failures were recorded where they happened.
int dnsa_copy_file(dnsa_process* proc, FILE* in, FILE* out) {
  ResetOutputCounters(proc, out, false);
  png_structp png = CreateWriteStruct(proc);
  if (png == nullptr) return dnsa_fail(proc, "Out of memory");
  png_bytep buffer = nullptr;
  size_t buffer_size = 0;
  const int result = CopyWithLibpng(proc, png, in, &buffer, &buffer_size);
  png_destroy_write_struct(&png, nullptr);
  dnsa_free(buffer);
  proc->out_stream = nullptr;
  if (proc->out_of_memory) return dnsa_fail(proc, "Out of memory");
  if (result == 0) return 0;
  if (result == 1) {
    if (proc->png_message.empty()) dnsa_panic("Mysterious error in dnsa_copy_file");
    return dnsa_fail(proc, proc->png_message.c_str());
  }
  return -1;  // already recorded
}

// Reading the input: format identification, the libpng read callback with its
// chunk policies, and error recovery for damaged files.
#include <sys/stat.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zlib.h>

#include "png/allocation.h"
#include "png/engine_internal.h"
#include "png/foreign_import.h"
#include "png/reduce_image.h"

namespace {

constexpr png_byte kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr png_byte kMngSignature[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The length 13 and the type that open an IHDR chunk. They are looked for after the signature, and
// at the very start for a datastream stored without one.
constexpr png_byte kIhdrHeader[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
constexpr size_t kHeadSize = 128;
constexpr size_t kMinPngHeadSize = 44;

bool TypeIs(const png_byte* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

void KeepChunk(png_structp png, const png_byte* type, int keep) {
  // libpng expects each name in the list as five bytes, four letters and a zero; the final 1 in
  // the call is the number of names.
  png_byte name[5] = {type[0], type[1], type[2], type[3], 0};
  png_set_keep_unknown_chunks(png, keep, name, 1);
}

// The rows are ours and zero-filled, so a truncated image reads as black
// rather than as whatever memory held.
void AllocateRows(dnsa_process* proc, png_structp png) {
  png_infop info = proc->read_info;
  const uint64_t height = png_get_image_height(png, info);
  const uint64_t row_bytes = png_get_rowbytes(png, info);
  // The zero height must stop here also because dnsa_alloc_rows divides by it.
  if (height == 0 || row_bytes == 0) return;  // libpng reports the bad header
  dnsa_alloc_rows(proc, png, info, height, row_bytes, 0);
}

// ReadCallback calls this while libpng is still fetching the header, so the handling chosen here
// already applies to the chunk that is starting.
void HandleChunkHeader(dnsa_process* proc, png_structp png, const png_byte* header) {
  const uint32_t length = png_get_uint_32(header);
  const png_byte* type = header + 4;
  // StoreUnknownChunk reads this flag once the chunk's data has arrived; resetting it for each
  // header keeps one chunk's verdict from reaching the next.
  proc->discard_chunk = false;
  // With -fix, image data whose CRC fails is used as read: the decoded rows
  // show whether it was sound. Other critical chunks stay strict.
  if (g_dnsa.options.fix) {
    // Set again at every header, so the lenient setting for IDAT ends with the next chunk of
    // another type.
    png_set_crc_action(png, TypeIs(type, "IDAT") ? PNG_CRC_WARN_USE : PNG_CRC_DEFAULT,
                       PNG_CRC_NO_CHANGE);
  }
  if (TypeIs(type, "IDAT")) {
    // The first IDAT allocates the rows, so existing rows mean that this is a later one.
    if (proc->rows != nullptr) {
      proc->status |= kInputHasDroppedData;  // merged into one IDAT on output
    } else {
      if (proc->in_idat_size > 0) dnsa_panic("Found IDAT with no rows");
      AllocateRows(proc, png);
      if (proc->rows == nullptr) return;
    }
    // Counts the data alone, while the PLTE and tRNS total below adds the 12 bytes of length, type
    // and CRC for each chunk.
    proc->in_idat_size += length;
    return;
  }
  if (TypeIs(type, "PLTE") || TypeIs(type, "tRNS")) {
    proc->in_plte_trns_size += uint64_t{length} + 12;
    return;
  }
  // Bit 0x20 of the first letter, its lower case, marks an ancillary chunk. tRNS has that bit too,
  // but it has been dealt with above and therefore escapes -strip.
  if ((type[0] & 0x20) == 0) return;  // other critical chunks: libpng's business
  const dnsa_options& options = g_dnsa.options;
  if (options.strip_all) {
    proc->status |= kInputHasStrippedData | kInputHasDroppedData;
    proc->discard_chunk = true;
    KeepChunk(png, type, PNG_HANDLE_CHUNK_NEVER);
    return;
  }
  // These three keep libpng's own decoding, so they are not switched to raw storage at the end of
  // this function.
  if (TypeIs(type, "bKGD") || TypeIs(type, "hIST") || TypeIs(type, "sBIT")) return;
  // dnsa_read_file tests this flag and then leaves out the image reductions.
  if (TypeIs(type, "dSIG")) proc->status |= kInputHasDigitalSignature;
  if (TypeIs(type, "acTL") || TypeIs(type, "fcTL") || TypeIs(type, "fdAT")) {
    proc->status |= kInputIsApng;
    // fdAT carries the data of further frames, so it, unlike acTL or fcTL, proves that there is
    // more than one image.
    if (TypeIs(type, "fdAT")) proc->status |= kInputHasMultipleImages;
    if (options.snip) {
      proc->status |= kInputHasDroppedData;
      proc->discard_chunk = true;
      KeepChunk(png, type, PNG_HANDLE_CHUNK_NEVER);
      return;
    }
  }
  // From here even ancillary types that libpng can decode, such as gAMA, are delivered raw to
  // StoreUnknownChunk.
  KeepChunk(png, type, PNG_HANDLE_CHUNK_ALWAYS);
}

// Every chunk libpng hands over as unknown lands here, with the location
// libpng recorded for it.
int StoreUnknownChunk(png_structp png, png_unknown_chunkp chunk) {
  dnsa_process* proc = static_cast<dnsa_process*>(png_get_user_chunk_ptr(png));
  // A positive result tells libpng that the chunk was taken care of, so it does not store it
  // itself.
  if (proc->discard_chunk) return 1;
  png_unknown_chunk copy = *chunk;
  // The copied struct still points at libpng's buffer, which does not outlast this callback. The
  // data gets its own block, and a chunk without data keeps a null pointer.
  copy.data = nullptr;
  if (chunk->size > 0) {
    copy.data = static_cast<png_bytep>(dnsa_malloc(chunk->size));
    if (copy.data == nullptr) png_error(png, "Out of memory");
    std::memcpy(copy.data, chunk->data, chunk->size);
  }
  // png_error leaves by longjmp, which must not happen inside a catch block, so the failure is
  // carried out in a flag and raised afterwards.
  bool stored = true;
  try {
    proc->read_unknowns.push_back(copy);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!stored) {
    dnsa_free(copy.data);
    png_error(png, "Out of memory");
  }
  return 1;
}

void FreeReadUnknowns(dnsa_process* proc) {
  for (png_unknown_chunk& chunk : proc->read_unknowns) dnsa_free(chunk.data);
  proc->read_unknowns.clear();
}

// Gives the gathered chunks to the info record. Returns 0, or -1 when libpng
// ran out of memory.
int HandOverUnknowns(dnsa_process* proc) {
  png_structp png = proc->read_png;
  // A new jump target is needed: the one set in ReadWithLibpng died when that function returned,
  // and png_set_unknown_chunks can raise an error.
  if (setjmp(png_jmpbuf(png))) {
    FreeReadUnknowns(proc);
    return -1;
  }
  if (!proc->read_unknowns.empty()) {
    // libpng makes its own copies of the chunks, so ours can be freed right afterwards.
    png_set_unknown_chunks(png, proc->read_info, proc->read_unknowns.data(),
                           static_cast<int>(proc->read_unknowns.size()));
  }
  FreeReadUnknowns(proc);
  return 0;
}

void ReadCallback(png_structp png, png_bytep data, size_t length) {
  dnsa_process* proc = static_cast<dnsa_process*>(png_get_io_ptr(png));
  const png_uint_32 io_state = png_get_io_state(png);
  FILE* stream = proc->in_stream;
  const bool first = !proc->read_started;
  off_t position = 0;
  if (first) {
    // Both kinds begin with 8 bytes: the signature of a PNG file, or the IHDR header when
    // png_set_sig_bytes has marked the signature as already read.
    if (length != 8) dnsa_panic("PNG I/O must start with the first 8 bytes");
    position = ftello(stream);
    if (position < 0) png_error(png, "Can't get the file-position indicator in input file");
  }
  if (std::fread(data, 1, length, stream) != length) {
    png_error(png, "Can't read the input file or unexpected end of file");
  }
  if (first) {
    proc->read_started = true;
    proc->in_datastream_offset = static_cast<uint64_t>(position);
    proc->status |= kInputHasPngDatastream;
    // A datastream without signature starts in the chunk-header state, so the flag stays off, and
    // dnsa_read_file picks the format name by it.
    if ((io_state & PNG_IO_MASK_LOC) == PNG_IO_SIGNATURE) proc->status |= kInputHasPngSignature;
    if (position == 0) proc->status |= kInputIsPngFile;
    // Starts at the offset of the datastream; the addition below then makes it the position after
    // the last byte read.
    proc->in_file_size = proc->in_datastream_offset;
  }
  proc->in_file_size += length;
  switch (io_state & PNG_IO_MASK_LOC) {
    case PNG_IO_CHUNK_HDR:
      if (length != 8) png_error(png, "Reading chunk header, expecting 8 bytes");
      std::memcpy(proc->chunk_type, data + 4, 4);
      // A PNG CRC covers the type and the data but not the length, so the sum starts from the last
      // four header bytes.
      proc->chunk_crc = static_cast<uint32_t>(crc32(0, data + 4, 4));
      HandleChunkHeader(proc, png, data);
      break;
    case PNG_IO_CHUNK_DATA:
      // libpng may fetch a chunk's data in several pieces; each call continues the running sum.
      proc->chunk_crc = static_cast<uint32_t>(crc32(proc->chunk_crc, data, static_cast<uInt>(length)));
      break;
    case PNG_IO_CHUNK_CRC:
      if (length != 4) png_error(png, "Reading chunk CRC, expecting 4 bytes");
      if (png_get_uint_32(data) != proc->chunk_crc && (proc->chunk_type[0] & 0x20) != 0) {
        bool noted = true;
        try {
          // The pair holds the type and the CRC computed from the data, not the wrong one in the
          // file, because LoadImage can recompute the former from the stored chunk.
          proc->corrupt_chunks.emplace_back(png_get_uint_32(proc->chunk_type), proc->chunk_crc);
        } catch (const std::bad_alloc&) {
          noted = false;
        }
        if (!noted) png_error(png, "Out of memory");
      }
      break;
    default:
      break;
  }
}

uint64_t FileSize(FILE* stream, bool* known) {
  struct stat st;
  *known = fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
  return *known ? static_cast<uint64_t>(st.st_size) : 0;
}

enum InputKind { kPngFile, kPngDatastream, kForeign };

// Everything libpng can longjmp out of. Returns 0, or 1 when libpng raised an
// error (its message is in proc->png_message).
int ReadWithLibpng(dnsa_process* proc, InputKind kind, const unsigned char* head,
                   size_t head_size, int* image_count, const char** foreign_name) {
  png_structp png = proc->read_png;
  png_infop info = proc->read_info;
  // Every png_error below lands here. The jump skips destructors, so the locals of this function
  // have to stay plain values.
  if (setjmp(png_jmpbuf(png))) return 1;
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // A valid file never loses an ancillary chunk to libpng's default limits:
  // no cap on their number, and a chunk can be as long as the file itself.
  bool size_known = false;
  const uint64_t file_size = FileSize(proc->in_stream, &size_known);
  png_set_chunk_cache_max(png, 0);
  png_set_chunk_malloc_max(png, size_known && file_size + 1 < 0x7FFFFFFF
                                    ? static_cast<png_alloc_size_t>(file_size + 1)
                                    : 0x7FFFFFFF);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_read_user_chunk_fn(png, proc, StoreUnknownChunk);
  // An importer reads the stream by itself and fills the info record, so ReadCallback is not
  // installed and its flags and sizes stay untouched.
  if (kind == kForeign) {
    *image_count = dnsa_foreign_read(png, info, proc->in_stream, head, head_size, foreign_name);
    return 0;
  }
  png_set_read_fn(png, proc, ReadCallback);
  // The stream starts directly with IHDR, so libpng is told that the 8 signature bytes have
  // already been consumed.
  if (kind == kPngDatastream) png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  // png_read_info stops at the first IDAT header, where HandleChunkHeader allocates the rows that
  // the next call fills.
  if (proc->rows == nullptr) png_error(png, "Out of memory");
  png_read_image(png, proc->rows);
  png_read_end(png, info);
  *image_count = 1;
  if (std::fgetc(proc->in_stream) != EOF) {
    // Needs -fix, but the picture itself is whole.
    const bool reconstructed = proc->reconstructed;
    png_warning(png, "Extraneous data found after IEND");
    // Puts back the value saved before the warning, so that the warning itself leaves the flag as
    // it was.
    proc->reconstructed = reconstructed;
    bool known = false;
    const uint64_t size = FileSize(proc->in_stream, &known);
    // The bytes after IEND did not pass through ReadCallback, so its running total falls short of
    // the real size.
    if (known) proc->in_file_size = size;
  }
  return 0;
}

// libpng keeps an unknown chunk even when its CRC fails (with a warning);
// writing it would give damaged data a valid CRC, so such chunks are dropped.
void LoadImage(dnsa_process* proc) {
  dnsa_image_load(&proc->image, proc->read_png, proc->read_info);
  if (proc->corrupt_chunks.empty()) return;
  proc->kept_unknowns.clear();
  for (int i = 0; i < proc->image.num_unknowns; ++i) {
    const png_unknown_chunk& chunk = proc->image.unknowns[i];
    uint32_t crc = static_cast<uint32_t>(crc32(0, chunk.name, 4));
    // An empty chunk has to skip this call, because crc32 with a null buffer returns its start
    // value and the CRC of the type would be lost.
    if (chunk.size > 0) crc = static_cast<uint32_t>(crc32(crc, chunk.data, static_cast<uInt>(chunk.size)));
    const std::pair<uint32_t, uint32_t> id(png_get_uint_32(chunk.name), crc);
    bool corrupt = false;
    for (const auto& bad : proc->corrupt_chunks) corrupt = corrupt || bad == id;
    if (!corrupt) proc->kept_unknowns.push_back(chunk);
  }
  // The image now points into kept_unknowns, so that vector must not change while the image is in
  // use. The address is taken after the loop because push_back may move the elements.
  proc->image.unknowns = proc->kept_unknowns.data();
  proc->image.num_unknowns = static_cast<int>(proc->kept_unknowns.size());
}

bool ImageIsComplete(dnsa_process* proc) {
  png_structp png = proc->read_png;
  png_infop info = proc->read_info;
  // Decides after a failed read whether what arrived can be used. A depth of zero means that no
  // IHDR was accepted, and a palette image also needs its PLTE.
  if (png_get_bit_depth(png, info) == 0) return false;
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
      png_get_valid(png, info, PNG_INFO_PLTE) == 0) {
    return false;
  }
  return proc->rows != nullptr || png_get_rows(png, info) != nullptr;
}

}  // namespace

png_bytepp dnsa_alloc_rows(dnsa_process* proc, png_structp png, png_infop info, uint64_t height,
                           uint64_t row_bytes, int fill) {
  const uint64_t limit = g_dnsa.image_memory_limit;
  const uint64_t pointer_bytes = height * sizeof(png_bytep);
  // Dividing the remaining limit avoids a product that could overflow: with a limit of 1000 and 10
  // rows, 8-byte pointers take 80, leaving at most 92 bytes per row. HEIGHT must not be zero.
  if (pointer_bytes > limit || row_bytes > (limit - pointer_bytes) / height) {
    png_error(png, "Out of memory");
  }
  dnsa_free(proc->rows);
  dnsa_free(proc->row_data);
  // Cleared at once, because a png_error further down would otherwise leave dangling pointers for
  // dnsa_destroy_read.
  proc->rows = nullptr;
  proc->row_data = nullptr;
  png_bytepp rows = static_cast<png_bytepp>(dnsa_calloc(height, sizeof(png_bytep)));
  png_bytep data = static_cast<png_bytep>(fill == 0 ? dnsa_calloc(height, row_bytes)
                                                    : dnsa_malloc(height * row_bytes));
  if (rows == nullptr || data == nullptr) {
    dnsa_free(rows);
    dnsa_free(data);
    png_error(png, "Out of memory");
  }
  if (fill > 0) std::memset(data, fill, height * row_bytes);
  // All rows lie in one block without gaps, so two blocks, the pointers and the data, are all
  // there is to free.
  for (uint64_t y = 0; y < height; ++y) rows[y] = data + y * row_bytes;
  proc->rows = rows;
  proc->row_data = data;
  // The info record just borrows the rows; proc remains the owner and releases them in
  // dnsa_destroy_read.
  png_set_rows(png, info, rows);
  return rows;
}

void dnsa_destroy_read(dnsa_process* proc) {
  // Works for a half-built state too: the info record may be missing when its creation failed. The
  // fields reset below make a second call find nothing to destroy.
  if (proc->read_png != nullptr) {
    png_destroy_read_struct(&proc->read_png, proc->read_info != nullptr ? &proc->read_info : nullptr,
                            nullptr);
  }
  proc->read_png = nullptr;
  proc->read_info = nullptr;
  dnsa_free(proc->rows);
  dnsa_free(proc->row_data);
  proc->rows = nullptr;
  proc->row_data = nullptr;
  FreeReadUnknowns(proc);
  dnsa_image_clear(&proc->image);
}

int dnsa_read_file(dnsa_process* proc, FILE* stream) {
  const dnsa_options& options = g_dnsa.options;
  proc->in_stream = stream;

  unsigned char head[kHeadSize];
  const size_t head_size = std::fread(head, 1, sizeof(head), stream);
  if (std::ferror(stream)) return dnsa_fail(proc, "Read error");
  // The readers start again from the first byte, so input that cannot be rewound fails here.
  if (fseeko(stream, 0, SEEK_SET) != 0) return dnsa_fail(proc, "Can't reposition the input file");
  InputKind kind = kForeign;
  if (head_size >= kMinPngHeadSize && std::memcmp(head, kPngSignature, 8) == 0 &&
      std::memcmp(head + 8, kIhdrHeader, 8) == 0) {
    kind = kPngFile;
  } else if (head_size >= kMinPngHeadSize && std::memcmp(head, kIhdrHeader, 8) == 0) {
    kind = kPngDatastream;
  } else if (head_size >= 8 && std::memcmp(head, kPngSignature, 4) == 0 &&
             (head[4] == 0x0D || head[4] == 0x0A) && std::memcmp(head, kPngSignature, 8) != 0) {
    return dnsa_fail(proc, "PNG file appears to be corrupted by text file conversions");
  } else if (head_size >= 8 && std::memcmp(head, kMngSignature, 8) == 0) {
    return dnsa_fail(proc, "MNG decoding is not supported");
  }

  proc->read_png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, proc, dnsa_png_error,
                                            dnsa_png_warning, nullptr, dnsa_png_malloc,
                                            dnsa_png_free);
  if (proc->read_png == nullptr) return dnsa_fail(proc, "Out of memory");
  proc->read_info = png_create_info_struct(proc->read_png);
  if (proc->read_info == nullptr) return dnsa_fail(proc, "Out of memory");

  int image_count = 0;
  const char* foreign_name = nullptr;
  const int read_failed = ReadWithLibpng(proc, kind, head, head_size, &image_count, &foreign_name);
  // Runs after a failed read as well, so chunks gathered before the damage still reach the info
  // record.
  if (HandOverUnknowns(proc) != 0 || proc->out_of_memory) return dnsa_fail(proc, "Out of memory");
  if (read_failed != 0) {
    // An error is fatal when header, palette or rows are missing; otherwise it is reduced to a
    // warning and the partly filled rows are used.
    if (!ImageIsComplete(proc)) return dnsa_fail(proc, proc->png_message.c_str());
    dnsa_print_cntrl(11);
    DNSA_PRINT("Warning: %s\n", proc->png_message.c_str());
    image_count = 1;
    // The rows after the failure are filled in; the file is all there.
    proc->reconstructed = true;
    bool known = false;
    const uint64_t size = FileSize(stream, &known);
    // Reading stopped early, so the running total may be too small; it is raised but not lowered.
    if (known && size > proc->in_file_size) proc->in_file_size = size;
  }
  const char* format_name = nullptr;
  if (kind == kForeign) {
    if (image_count <= 0) return dnsa_fail(proc, "Unrecognized image file format");
    if (foreign_name == nullptr) dnsa_panic("No format name from foreignio");
    format_name = foreign_name;
    if (image_count > 1) proc->status |= kInputHasMultipleImages;
    bool known = false;
    proc->in_file_size = FileSize(stream, &known);
    if (!known) {
      dnsa_print_cntrl(11);
      DNSA_PRINT("Warning: %s\n", "Can't get the correct file size");
    }
  } else {
    const bool signature = (proc->status & kInputHasPngSignature) != 0;
    if (proc->status & kInputHasMultipleImages) {
      format_name = signature ? "APNG" : "APNG datastream";
    } else {
      format_name = signature ? "PNG" : "PNG datastream";
    }
  }

  // Just a plain PNG with its signature skips this message; a bare datastream and an APNG count as
  // imports.
  if (std::strcmp(format_name, "PNG") != 0) {
    DNSA_PRINT("Importing %s", format_name);
    if (proc->status & kInputHasMultipleImages) {
      if ((proc->status & kInputIsPngFile) == 0) DNSA_PRINT(" (multi-image or animation)");
      if (options.snip) DNSA_PRINT("; snipping...");
    }
    DNSA_PRINT("\n");
  }

  LoadImage(proc);
  if (proc->image.width == 0) dnsa_panic("No info in image");
  DNSA_PRINT("%s\n", dnsa_image_line(proc->image, true).c_str());

  const bool is_datastream = (proc->status & kInputHasPngDatastream) != 0;
  // A multi-page TIFF also has the multiple-images flag but no PNG datastream, so the APNG limits
  // below do not apply to it.
  const bool is_multi_png = (proc->status & kInputHasMultipleImages) && is_datastream;
  if ((proc->status & kInputHasDigitalSignature) == 0) {
    unsigned reductions = 0;
    // With -nz the reductions are dropped for PNG input alone; an imported format can still be
    // reduced.
    if (!(options.nz && is_datastream)) {
      if (!options.nb) reductions |= kDnsaReduceBitDepth;
      if (!options.nc) reductions |= kDnsaReduceColorType;
      if (!options.np) reductions |= kDnsaReducePalette;
    }
    // The other frames depend on the same header and palette but are kept as raw fdAT chunks, so
    // changing the first image alone would make them unreadable.
    if (reductions != 0 && is_multi_png && !options.snip) {
      DNSA_PRINT("Can't reliably reduce APNG file; disabling reductions.\n"
                 "(Did you want to -snip and optimize the first frame?)\n");
      reductions = 0;
    }
    // A reduced image is written only when its trials beat the input.
    const unsigned done =
        reductions != 0 ? dnsa_reduce_image(proc->read_png, proc->read_info, reductions) : 0;
    if (done & kDnsaReduceFailed) return dnsa_fail(proc, "Out of memory");
    if (done != 0) {
      // The reduction changed the info record, so the image and its filtered chunk list are built
      // again from it.
      LoadImage(proc);
      DNSA_PRINT("Reducing image to %s\n", dnsa_image_line(proc->image, false).c_str());
    }
  }

  if (options.interlace >= 0 && options.interlace != proc->image.interlace_type) {
    if (is_multi_png && !options.snip) {
      // Every frame inherits the header's interlacing; the frames stay as they are.
      DNSA_PRINT("Can't reliably change the interlacing of an APNG file; keeping it.\n");
    } else {
      proc->image.interlace_type = options.interlace;
      // Interlacing changes the order in which pixels are stored, so the input's compressed data
      // cannot be reused.
      proc->status |= kOutputNeedsNewIdat;
    }
  }
  return 0;
}

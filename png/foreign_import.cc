// Foreign-format import: the probes in order, the shared row allocation, and
// the JPEG-family refusal.
#include "png/foreign_import.h"

#include <sys/stat.h>

#include <csetjmp>
#include <cstring>

#include "png/engine_internal.h"
#include "png/foreign_internal.h"

namespace {

// Tried in this order; the first probe that matches decides the reader.
constexpr dnsa_foreign_format kFormats[] = {
    {dnsa_bmp_probe, dnsa_bmp_read},   {dnsa_gif_probe, dnsa_gif_read},
    {dnsa_jpeg_probe, dnsa_jpeg_read}, {dnsa_pnm_probe, dnsa_pnm_read},
    {dnsa_tiff_probe, dnsa_tiff_read},
};

// A declared raster may exceed what the file holds by this much and still be
// read as a truncated image (the missing rows zero).
constexpr uint64_t kTruncationMargin = uint64_t{64} << 20;

}  // namespace

int dnsa_foreign_read(png_structp png, png_infop info, FILE* stream, const unsigned char* head,
                      size_t head_size, const char** short_name) {
  *short_name = nullptr;
  for (const dnsa_foreign_format& format : kFormats) {
    const char* name = nullptr;
    const char* long_name = nullptr;
    // Both "not this format" (0) and "too few bytes" (-1) move on to the next probe.
    if (format.probe(head, head_size, &name, &long_name) <= 0) continue;
    *short_name = name;
    // The bytes in HEAD were already consumed from the stream, and readers decode from offset 0.
    if (fseeko(stream, 0, SEEK_SET) != 0) png_error(png, "Can't reposition the input file");
    const int images = format.read(png, info, stream);
    if (images > 0) return images;
    // A reader that backs out ends the search: the stream is rewound for the caller and the
    // remaining formats are not tried.
    std::fseek(stream, 0, SEEK_SET);
    return 0;
  }
  return 0;
}

png_bytepp dnsa_foreign_alloc_rows(png_structp png, png_infop info, uint64_t min_row_bytes,
                                   int fill) {
  const uint64_t height = png_get_image_height(png, info);
  if (height == 0) png_error(png, "Missing IHDR");
  // libpng computes the row size when the header is set, so png_set_IHDR must come before this
  // call.
  uint64_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes == 0) png_error(png, "Can't handle exceedingly large image dimensions");
  // Readers that load file rows in place may need more room than the PNG row takes, for instance
  // for padding.
  if (min_row_bytes > row_bytes) row_bytes = min_row_bytes;
  // The error pointer of PNG must be the dnsa_process, which then owns the rows.
  dnsa_process* proc = static_cast<dnsa_process*>(png_get_error_ptr(png));
  return dnsa_alloc_rows(proc, png, info, height, row_bytes, fill);
}

void dnsa_foreign_set_interlace(png_structp png, png_infop info, int interlace) {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, old_interlace = 0, compression = 0, filter = 0;
  // Without a header, or with the method already right, there is nothing to change.
  if (png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &old_interlace,
                   &compression, &filter) == 0 ||
      old_interlace == interlace) {
    return;
  }
  png_set_IHDR(png, info, width, height, bit_depth, color_type, interlace, compression, filter);
}

void dnsa_foreign_check_raster(png_structp png, FILE* stream, uint64_t data_offset,
                               uint64_t row_bytes, uint64_t rows) {
  struct stat st;
  // Pipes and other streams without a meaningful size cannot be checked and are let through.
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t present = size > data_offset ? size - data_offset : 0;
  const uint64_t allowed = present + kTruncationMargin;
  // Dividing avoids the overflow that rows * row_bytes could hit. With a 1 MiB file, data at
  // offset 54 and 1 MiB rows, allowed is 68157386 bytes, so 64 rows pass and 65 are refused.
  if (row_bytes != 0 && rows > allowed / row_bytes) {
    png_error(png, "Image data declared far beyond the end of the file");
  }
}

int dnsa_foreign_guard(png_structp png, png_infop info, FILE* stream, void* state,
                       int (*body)(png_structp, png_infop, FILE*, void*),
                       void (*cleanup)(void*)) {
  jmp_buf outer;
  // libpng holds a single jump target per structure, so the caller's is saved here and BODY runs
  // under this function's own. The saved copy and the parameters are not modified after setjmp,
  // which keeps their values defined after a jump back.
  std::memcpy(outer, png_jmpbuf(png), sizeof(jmp_buf));
  if (setjmp(png_jmpbuf(png))) {
    cleanup(state);
    std::memcpy(png_jmpbuf(png), outer, sizeof(jmp_buf));
    // With the outer target back in place, the same error continues to the caller's handler.
    png_longjmp(png, 1);
  }
  const int result = body(png, info, stream, state);
  // Restored before returning, since a later error must not jump into a frame that no longer
  // exists.
  std::memcpy(png_jmpbuf(png), outer, sizeof(jmp_buf));
  cleanup(state);
  return result;
}

// JPEG, JPEG 2000 and JNG are recognised only to be refused.
int dnsa_jpeg_probe(const unsigned char* head, size_t size, const char** short_name,
                    const char** long_name) {
  static const unsigned char kJp2[12] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20,
                                         0x0D, 0x0A, 0x87, 0x0A};
  static const unsigned char kJ2k[4] = {0xFF, 0x4F, 0xFF, 0x51};
  static const unsigned char kJng[8] = {0x8B, 0x4A, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static const unsigned char kJngStream[8] = {0, 0, 0, 0x1A, 0x4A, 0x48, 0x44, 0x52};
  // Twelve bytes cover the longest signature compared below.
  if (size < 12) return -1;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    // FF D8 FF is followed by a marker code; only C0 to CF and DA upwards are accepted. FF D8 FF
    // E0 matches, while FF D8 FF D8 gives 0.
    if ((head[3] >= 0xC0 && head[3] <= 0xCF) || head[3] >= 0xDA) {
      *short_name = *long_name = "JPEG";
      return 1;
    }
    return 0;
  }
  if (std::memcmp(head, kJp2, 12) == 0 || std::memcmp(head, kJ2k, 4) == 0) {
    *short_name = *long_name = "JPEG-2000";
    return 1;
  }
  if (std::memcmp(head, kJng, 8) == 0 || std::memcmp(head, kJngStream, 8) == 0) {
    *short_name = *long_name = "JNG";
    return 1;
  }
  return 0;
}

// Runs the probe again on the first 12 bytes and picks the error by the name it sets, so the
// strings here must match those in the probe. png_error does not return, hence no return statement
// at the end.
int dnsa_jpeg_read(png_structp png, png_infop, FILE* stream) {
  unsigned char head[12];
  if (std::fread(head, 1, 12, stream) != 12) return 0;
  const char* name = nullptr;
  const char* long_name = nullptr;
  if (dnsa_jpeg_probe(head, 12, &name, &long_name) <= 0) return 0;
  if (std::strcmp(name, "JPEG") == 0) png_error(png, "JPEG decoding is not supported");
  if (std::strcmp(name, "JPEG-2000") == 0) png_error(png, "JPEG-2000 decoding is not supported");
  png_error(png, "JNG (JPEG) decoding is not supported");
}

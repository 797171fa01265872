// Shared pieces of the foreign-format readers.
#ifndef DENSA_FOREIGN_INTERNAL_H_
#define DENSA_FOREIGN_INTERNAL_H_

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A probe looks at the first bytes of a file (up to 128): -1 when too few to
// decide, 0 when not its format, > 0 on a match (with the format names set).
typedef int (*dnsa_foreign_probe_fn)(const unsigned char* head, size_t size,
                                     const char** short_name, const char** long_name);
// A reader decodes the file from its start into INFO; returns the number of
// images (> 0), or 0 when the data are not its format after all. Errors are
// raised with png_error.
typedef int (*dnsa_foreign_read_fn)(png_structp png, png_infop info, FILE* stream);

struct dnsa_foreign_format {
  dnsa_foreign_probe_fn probe;
  dnsa_foreign_read_fn read;
};

int dnsa_bmp_probe(const unsigned char*, size_t, const char**, const char**);
int dnsa_bmp_read(png_structp, png_infop, FILE*);
int dnsa_gif_probe(const unsigned char*, size_t, const char**, const char**);
int dnsa_gif_read(png_structp, png_infop, FILE*);
int dnsa_jpeg_probe(const unsigned char*, size_t, const char**, const char**);
int dnsa_jpeg_read(png_structp, png_infop, FILE*);
int dnsa_pnm_probe(const unsigned char*, size_t, const char**, const char**);
int dnsa_pnm_read(png_structp, png_infop, FILE*);
int dnsa_tiff_probe(const unsigned char*, size_t, const char**, const char**);
int dnsa_tiff_read(png_structp, png_infop, FILE*);

// Allocates the image's rows (after the header is set): at least
// MIN_ROW_BYTES each, filled with FILL unless it is -1. The engine owns them.
png_bytepp dnsa_foreign_alloc_rows(png_structp png, png_infop info, uint64_t min_row_bytes,
                                   int fill);
// Replaces the interlace method of the image header.
void dnsa_foreign_set_interlace(png_structp png, png_infop info, int interlace);
// Refuses a declared uncompressed raster of ROWS rows of ROW_BYTES starting
// at file offset DATA_OFFSET that the file cannot nearly hold: truncation
// beyond a small margin is not a damaged file but a size bomb.
void dnsa_foreign_check_raster(png_structp png, FILE* stream, uint64_t data_offset,
                               uint64_t row_bytes, uint64_t rows);

// Runs BODY; when libpng raises an error inside it, CLEANUP(STATE) runs
// before the error unwinds further.
int dnsa_foreign_guard(png_structp png, png_infop info, FILE* stream, void* state,
                       int (*body)(png_structp, png_infop, FILE*, void*),
                       void (*cleanup)(void*));

inline uint32_t dnsa_le16(const unsigned char* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline uint32_t dnsa_le32(const unsigned char* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint32_t dnsa_be16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t dnsa_be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

#endif  // DENSA_FOREIGN_INTERNAL_H_

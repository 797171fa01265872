// Every heap allocation of the engine, its libpng structures and zlib
// streams goes through these, so that one place decides how it may fail.
#ifndef DENSA_ALLOCATION_H_
#define DENSA_ALLOCATION_H_

#include <png.h>

#include <cstddef>

void* dnsa_malloc(size_t size);
void* dnsa_calloc(size_t count, size_t size);
void* dnsa_realloc(void* p, size_t size);
void dnsa_free(void* p);

// libpng's memory callbacks (png_create_*_struct_2).
png_voidp dnsa_png_malloc(png_structp png, png_alloc_size_t size);
void dnsa_png_free(png_structp png, png_voidp p);

#endif  // DENSA_ALLOCATION_H_

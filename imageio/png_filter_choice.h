// The filter libpng's default adaptive choice gives a row of a PNG picture
// (8 bits per sample), made by the writer so that libpng filters each row
// once instead of trying all five filters.
#ifndef VOR_IMAGEIO_PNG_FILTER_CHOICE_H_
#define VOR_IMAGEIO_PNG_FILTER_CHOICE_H_

#include <cstddef>
#include <cstdint>

// Per filter type (None, Sub, Up, Average, Paeth) the sum over the row of
// the filtered bytes' magnitudes, each byte read as signed. `above` is the
// row before; `bpp` the bytes per pixel (3 or 4 take the SSE2 path).
void ImgIoPNGFilterSums(const uint8_t* row, const uint8_t* above,
                        size_t row_bytes, size_t bpp, uint64_t sums[5]);
// The same, byte by byte: the reference of the SSE2 path.
void ImgIoPNGFilterSumsPortable(const uint8_t* row, const uint8_t* above,
                                size_t row_bytes, size_t bpp, uint64_t sums[5]);

// The filter type (0 None .. 4 Paeth) of the smallest sum, the first one on
// a tie.
int ImgIoChoosePNGFilter(const uint8_t* row, const uint8_t* above,
                         size_t row_bytes, size_t bpp);

#endif  // VOR_IMAGEIO_PNG_FILTER_CHOICE_H_

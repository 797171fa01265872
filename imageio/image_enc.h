// Image writers of the decoder front end: a decoded WebPDecBuffer saved as
// PNG, PAM, PPM, PGM, BMP, TIFF, raw YUV or a bare alpha plane.
#ifndef VOR_IMAGEIO_IMAGE_ENC_H_
#define VOR_IMAGEIO_IMAGE_ENC_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "src/api/decode.h"

typedef enum WebPOutputFileFormat {
  PNG = 0,
  PAM,
  PPM,
  PGM,
  BMP,
  TIFF,
  RAW_YUV,
  ALPHA_PLANE_ONLY,  // the A plane of a MODE_YUVA buffer, as a PGM
  // Forced decoder modes: the buffer's bytes are written in the mode's order.
  RGB,
  RGBA,
  BGR,
  BGRA,
  ARGB,
  RGBA_4444,
  RGB_565,
  rgbA,
  bgrA,
  Argb,
  rgbA_4444,
  YUV,
  YUVA,
  WEBP_OUTPUT_FILE_FORMAT_LAST
} WebPOutputFileFormat;

// Each writer returns 1 on success and 0 when a write fails or when the
// file, the buffer or its pixels are absent or do not fit the format.
// Nothing is printed. The stream is flushed (so that a failed write shows)
// but not closed.
int WebPWritePNG(FILE* fout, const WebPDecBuffer* const buffer);
int WebPWritePAM(FILE* fout, const WebPDecBuffer* const buffer);
int WebPWritePPM(FILE* fout, const WebPDecBuffer* const buffer);
// Packed 16-bit pixels as stored, in a PGM twice as wide.
int WebPWrite16bAsPGM(FILE* fout, const WebPDecBuffer* const buffer);
int WebPWriteBMP(FILE* fout, const WebPDecBuffer* const buffer);
int WebPWriteTIFF(FILE* fout, const WebPDecBuffer* const buffer);
// Y, then U and V side by side, then A (if any), in one grey PGM.
int WebPWritePGM(FILE* fout, const WebPDecBuffer* const buffer);
// Y, U, V (and A) planes one after the other, no header.
int WebPWriteYUV(FILE* fout, const WebPDecBuffer* const buffer);
int WebPWriteAlphaPlane(FILE* fout, const WebPDecBuffer* const buffer);

// Row-by-row writing of the packed formats (PNG, PAM, PPM, BMP, TIFF and
// the 16-bit PGM of RGBA_4444, RGB_565 and rgbA_4444), so that a picture
// can be written as it is decoded: Start writes the header of a width x
// height picture of `colorspace` pixels, Put the next rows top-down, Finish
// the end (and flushes); each returns 1 on success, and Start, Finish and
// Clear release what the writer holds. The files are those of the writers
// above.
struct WebPRowWriter {
  FILE* fout = nullptr;
  WebPOutputFileFormat format = PNG;  // PNG, PAM, PPM, PGM (16-bit), BMP, TIFF
  int width = 0, height = 0;
  int rows_done = 0;
  size_t row_bytes = 0, pad = 0;  // per row: pixel bytes, then zero bytes
  void* png = nullptr;            // libpng's write and info records
  void* png_info = nullptr;
  uint8_t* png_last_row = nullptr;  // the row above the next one (PNG)
};
// 1 when `format` is one of the packed formats above.
int WebPCanWriteRows(WebPOutputFileFormat format);
int WebPRowWriterStart(WebPRowWriter* writer, FILE* fout,
                       WebPOutputFileFormat format, WEBP_CSP_MODE colorspace,
                       int width, int height);
int WebPRowWriterPut(WebPRowWriter* writer, const uint8_t* rows, int stride,
                     int num_rows);
int WebPRowWriterFinish(WebPRowWriter* writer);
void WebPRowWriterClear(WebPRowWriter* writer);
// After Start: the size the whole file will have, or 0 when it depends on
// the pixels (PNG).
uint64_t WebPRowWriterFileSize(const WebPRowWriter* writer);

// The writer `format` selects, on an open stream.
int WebPWriteImage(FILE* fout, const WebPDecBuffer* const buffer,
                   WebPOutputFileFormat format);

// Saves the buffer to `out_file_name` ("-": standard output). An existing
// regular file is replaced only once the new one is complete. Prints
// "Error opening output file %s\n" when the file cannot be created.
int WebPSaveImage(const WebPDecBuffer* const buffer,
                  WebPOutputFileFormat format,
                  const char* const out_file_name);

#endif  // VOR_IMAGEIO_IMAGE_ENC_H_

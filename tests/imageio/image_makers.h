// Small PNG and JPEG files built in memory for the reader tests.
#ifndef VOR_TESTS_IMAGEIO_IMAGE_MAKERS_H_
#define VOR_TESTS_IMAGEIO_IMAGE_MAKERS_H_

#include <png.h>
#include <stdio.h>

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vortest {

using Bytes = std::vector<uint8_t>;

// The io pointer is the Bytes that MakePNG handed to png_set_write_fn, so each call from libpng
// adds to the end of the file being built.
inline void PNGAppend(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

struct PNGText {
  std::string key;
  std::string text;
  // Passed on to libpng, where it picks the chunk type: NONE writes tEXt, zTXt writes a deflated
  // zTXt chunk.
  int compression = PNG_TEXT_COMPRESSION_NONE;
};

// 8-bit PNG of `channels` (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) with the
// given rows; texts go before (or, with `texts_after`, after) the image.
inline Bytes MakePNG(int width, int height, int channels, const Bytes& pixels,
                     const std::vector<PNGText>& texts = {},
                     bool texts_after = false, double gamma = 0.) {
  Bytes out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error in the calls below jumps back here, and the caller gets an empty vector rather
  // than part of a file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Bytes();
  }
  png_set_write_fn(png, &out, PNGAppend, nullptr);
  // Indexed by channel count, so 3 gives RGB; entry 0 is only filler, and `channels` must be 1 to
  // 4.
  const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                       PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, width, height, 8, types[channels],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (gamma > 0.) png_set_gAMA(png, info, gamma);
  std::vector<png_text> text(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    text[i].compression = texts[i].compression;
    text[i].key = const_cast<char*>(texts[i].key.c_str());
    text[i].text = const_cast<char*>(texts[i].text.c_str());
    text[i].text_length = texts[i].text.size();
    text[i].itxt_length = 0;
    text[i].lang = nullptr;
    text[i].lang_key = nullptr;
  }
  // png_write_info writes the texts set by now; those set after the rows are left for
  // png_write_end.
  if (!texts_after && !text.empty()) {
    png_set_text(png, info, text.data(), static_cast<int>(text.size()));
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Rows are packed with no padding: at width 2 with 3 channels, row 1 starts at byte 6.
    // `pixels` must hold width * height * channels bytes.
    png_write_row(png, const_cast<png_bytep>(pixels.data()) +
                           static_cast<size_t>(y) * width * channels);
  }
  if (texts_after && !text.empty()) {
    png_set_text(png, info, text.data(), static_cast<int>(text.size()));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Baseline RGB JPEG with the given (marker, payload) pairs written after
// the header.
inline Bytes MakeJPEG(int width, int height,
                      const std::vector<std::pair<int, Bytes>>& markers = {}) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The standard handler ends the process on a fatal error, which is why there is no failure
  // return here.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  // Starting from a null buffer makes libjpeg allocate it with malloc, so it is released with free
  // below.
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg takes extra markers only between jpeg_start_compress and the first scanline.
  for (const auto& m : markers) {
    jpeg_write_marker(&cinfo, m.first, m.second.data(),
                      static_cast<unsigned int>(m.second.size()));
  }
  Bytes row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    // x counts bytes, not pixels, and the value wraps at 256: x = 40, y = 0 gives 280, stored as
    // 24.
    for (int x = 0; x < width * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  // Finishing flushes the last data and sets the final mem and mem_size, so the copy has to come
  // after it.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(mem, mem + mem_size);
  std::free(mem);
  return out;
}

}  // namespace vortest

#endif  // VOR_TESTS_IMAGEIO_IMAGE_MAKERS_H_

// Test helpers for densa's reductions and imports: writing crafted PNGs with
// libpng, running one file through the engine, and reading the result back.
#ifndef TESTS_PNG_PNG_IMAGE_UTIL_H_
#define TESTS_PNG_PNG_IMAGE_UTIL_H_

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png/options.h"

namespace densatest {

// A PNG to write: header, packed rows and optional chunks.
struct PngSpec {
  uint32_t width = 0, height = 0;
  int bit_depth = 8, color_type = PNG_COLOR_TYPE_RGB;
  std::vector<std::vector<uint8_t>> rows;  // as stored in the file
  std::vector<png_color> palette;
  std::vector<uint8_t> trans_alpha;
  bool has_trans_color = false;
  png_color_16 trans_color = {};
  bool has_bkgd = false;
  png_color_16 bkgd = {};
  std::vector<uint16_t> hist;
  bool has_sbit = false;
  png_color_8 sbit = {};
  bool has_iccp = false;
};

// What libpng reads back: the header, the chunks and every pixel expanded to
// 16-bit RGBA (tRNS applied), so that representations compare exactly.
struct PngImage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = -1, interlace = 0;
  int num_palette = 0, num_trans = 0;
  bool has_trans_color = false, has_bkgd = false, has_hist = false, has_sbit = false;
  bool has_iccp = false;
  png_color_16 trans_color = {}, bkgd = {};
  png_color_8 sbit = {};
  std::vector<png_color> palette;
  std::vector<uint16_t> rgba;
};

void WritePng(const std::string& path, const PngSpec& spec);
PngImage ReadPng(const std::string& path);

// The chunks of a PNG file, and a file made of chunks (CRCs computed).
struct PngChunk {
  std::string type, data;
  size_t offset;  // of the length field in the file read
};
std::vector<PngChunk> PngChunks(const std::string& png);
std::string PngFromChunks(const std::vector<PngChunk>& chunks);
// PNG with its image data spread over IDAT chunks of at most PIECE bytes.
std::string WithIdatSplit(const std::string& png, size_t piece);

// Runs densa on IN writing OUT (-out), with OPTIONS; returns dnsa_optimize's result.
int RunDensa(dnsa_options options, const std::string& in, const std::string& out);

}  // namespace densatest

#endif  // TESTS_PNG_PNG_IMAGE_UTIL_H_

/*
 * Writes PNGs from a spec with libpng, runs densa on them and reads files back in a form that
 * compares exactly. A typical test goes from WritePng through RunDensa to ReadPng, with the file
 * system as the only link between the steps. PngChunks and PngFromChunks work below libpng, on raw
 * bytes, and WithIdatSplit combines them to lay out image data differently. Errors inside libpng
 * jump back to the setjmp in the function that made the call.
 */
#include "tests/png/png_image_util.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "png/engine.h"
#include "tests/png/densa_test_util.h"

namespace densatest {

namespace {

// An iCCP chunk spliced in after IHDR: densa keeps it as it is, so its
// content does not matter, only its presence.
void AddIccpChunk(const std::string& path) {
  std::string bytes = ReadFile(path);
  // The explicit length keeps both zero bytes, which a plain C string would lose: one ends the
  // profile name, the other is the compression method.
  const std::string data = std::string("test\0\0", 6) + "not really a profile";
  std::string chunk;
  auto put32 = [&chunk](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(v >> shift);
  };
  put32(static_cast<uint32_t>(data.size()));
  const std::string body = "iCCP" + data;
  chunk += body;
  put32(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4). PNG
  // wants iCCP ahead of PLTE and IDAT, so this spot suits every colour type.
  bytes.insert(8 + 25, chunk);
  WriteFile(path, bytes);
}

}  // namespace

void WritePng(const std::string& path, const PngSpec& spec) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return;
  }
  png_init_io(png, f);
  // Lets a spec use pixel indices beyond its palette, which TooFewPaletteEntriesNeedFix depends
  // on.
  png_set_check_for_invalid_index(png, 0);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, const_cast<png_colorp>(spec.palette.data()),
                 static_cast<int>(spec.palette.size()));
  }
  if (!spec.trans_alpha.empty()) {
    png_set_tRNS(png, info, const_cast<png_bytep>(spec.trans_alpha.data()),
                 static_cast<int>(spec.trans_alpha.size()), nullptr);
  } else if (spec.has_trans_color) {
    png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16p>(&spec.trans_color));
  }
  if (spec.has_bkgd) png_set_bKGD(png, info, const_cast<png_color_16p>(&spec.bkgd));
  // png_set_hIST takes no count and goes by the palette size, so PLTE has to be set before it.
  if (!spec.hist.empty()) png_set_hIST(png, info, const_cast<png_uint_16p>(spec.hist.data()));
  if (spec.has_sbit) png_set_sBIT(png, info, const_cast<png_color_8p>(&spec.sbit));
  std::vector<png_bytep> rows;
  for (const auto& row : spec.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  // Reads the file back and rewrites it, so the stream must be closed and its buffer flushed
  // first.
  if (spec.has_iccp) AddIccpChunk(path);
}

PngImage ReadPng(const std::string& path) {
  PngImage image;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                           [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  // Declared ahead of setjmp, so that a jump out of a failing libpng call does not skip their
  // destructors.
  std::vector<uint8_t> data;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    image.ok = false;
    return image;
  }
  png_init_io(png, f);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_benign_errors(png, 1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_read_info(png, info);
  png_uint_32 w, h;
  int compression, filter;
  png_get_IHDR(png, info, &w, &h, &image.bit_depth, &image.color_type, &image.interlace,
               &compression, &filter);
  image.width = w;
  image.height = h;
  png_colorp palette = nullptr;
  if (png_get_PLTE(png, info, &palette, &image.num_palette)) {
    image.palette.assign(palette, palette + image.num_palette);
  }
  png_bytep trans_alpha = nullptr;
  png_color_16p trans_color = nullptr;
  if (png_get_tRNS(png, info, &trans_alpha, &image.num_trans, &trans_color)) {
    // For other colour types tRNS is a single colour, so num_trans goes back to 0 and counts
    // palette alphas alone.
    if (image.color_type != PNG_COLOR_TYPE_PALETTE) {
      image.has_trans_color = true;
      image.trans_color = *trans_color;
      image.num_trans = 0;
    }
  }
  png_color_16p bkgd = nullptr;
  if (png_get_bKGD(png, info, &bkgd)) {
    image.has_bkgd = true;
    image.bkgd = *bkgd;
  }
  png_uint_16p hist = nullptr;
  image.has_hist = png_get_hIST(png, info, &hist) != 0;
  png_color_8p sbit = nullptr;
  if (png_get_sBIT(png, info, &sbit)) {
    image.has_sbit = true;
    image.sbit = *sbit;
  }
  // Searches the raw bytes because the chunk AddIccpChunk writes holds no real profile for libpng
  // to report.
  image.has_iccp = ReadFile(path).find("iCCP") != std::string::npos;
  // The header and chunks above are taken before these calls change the layout. Afterwards a pixel
  // is four 16-bit samples, with 0xFFFF as alpha where the file has none. png_read_update_info
  // must follow the requests and precede png_get_rowbytes, which then gives 8 bytes per pixel.
  png_set_expand(png);
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_swap(png);  // host order for uint16_t on little-endian
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  data.resize(row_bytes * h);
  for (png_uint_32 y = 0; y < h; ++y) rows.push_back(data.data() + y * row_bytes);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  image.rgba.resize(data.size() / 2);
  std::memcpy(image.rgba.data(), data.data(), data.size());
  image.ok = true;
  return image;
}

// Walks the chunks from byte 8, after the signature. Each takes 12 bytes besides its data, so an
// IHDR at 8 with 13 data bytes puts the next chunk at 33. CRCs are not checked, and a chunk
// running past the end stops the walk.
std::vector<PngChunk> PngChunks(const std::string& png) {
  std::vector<PngChunk> chunks;
  auto get32 = [&png](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = get32(at);
    if (at + 12 + length > png.size()) break;
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length), at});
    at += 12 + length;
  }
  return chunks;
}

std::string PngFromChunks(const std::vector<PngChunk>& chunks) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto put32 = [&png](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(v >> shift);
  };
  for (const PngChunk& chunk : chunks) {
    const std::string body = chunk.type + chunk.data;
    put32(static_cast<uint32_t>(chunk.data.size()));
    png += body;
    put32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  }
  return png;
}

// Joins the IDAT data and emits it again just before IEND: 10 bytes with a piece of 4 become 4, 4
// and 2. The piece must be above 0, or the loop would not advance.
std::string WithIdatSplit(const std::string& png, size_t piece) {
  std::vector<PngChunk> out;
  std::string data;
  for (const PngChunk& chunk : PngChunks(png)) {
    if (chunk.type == "IDAT") {
      data += chunk.data;
      continue;
    }
    if (chunk.type == "IEND") {
      for (size_t at = 0; at < data.size(); at += piece) {
        out.push_back({"IDAT", data.substr(at, piece), 0});
      }
    }
    out.push_back(chunk);
  }
  return PngFromChunks(out);
}

// Works on its own copy of the options, but out_name points into the caller's string, which must
// live until dnsa_finalize. clobber lets a test write to the same output twice.
int RunDensa(dnsa_options options, const std::string& in, const std::string& out) {
  if (options.optim_level < 0) options.optim_level = 1;
  options.out_name = out.c_str();
  options.clobber = 1;
  Start(options);
  const int result = dnsa_optimize(in.c_str());
  dnsa_finalize();
  return result;
}

}  // namespace densatest

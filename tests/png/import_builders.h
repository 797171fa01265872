// Builders of small BMP, GIF and TIFF files for the import tests.
#ifndef TESTS_PNG_IMPORT_BUILDERS_H_
#define TESTS_PNG_IMPORT_BUILDERS_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace densatest {

inline void Le16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v));
  s->push_back(static_cast<char>(v >> 8));
}
inline void Le32(std::string* s, uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}

// "BM" file: HEADER (starting with its size field), then GAP bytes (masks,
// palette), then PIXELS; the data offset is computed.
inline std::string Bmp(const std::string& header, const std::string& gap,
                       const std::string& pixels) {
  std::string s = "BM";
  Le32(&s, static_cast<uint32_t>(14 + header.size() + gap.size() + pixels.size()));
  Le32(&s, 0);
  Le32(&s, static_cast<uint32_t>(14 + header.size() + gap.size()));
  return s + header + gap + pixels;
}

// A Windows info header of SIZE bytes (40, 108, 124 or more).
inline std::string BmpInfoHeader(uint32_t size, int32_t width, int32_t height, int bits,
                                 uint32_t compression, uint32_t alpha_mask = 0) {
  std::string h;
  Le32(&h, size);
  Le32(&h, static_cast<uint32_t>(width));
  Le32(&h, static_cast<uint32_t>(height));
  Le16(&h, 1);
  Le16(&h, static_cast<uint32_t>(bits));
  Le32(&h, compression);
  while (h.size() < 52 && h.size() < size) h.push_back(0);
  if (size > 52) Le32(&h, alpha_mask);
  h.resize(size, 0);
  return h;
}

// LZW data sub-blocks for INDICES, only literals, with a clear code often
// enough that the table never fills.
inline std::string GifLzw(int min_code_size, const std::vector<int>& indices,
                          bool end_code = true) {
  const int clear = 1 << min_code_size;
  int width = min_code_size + 1, next = clear + 2;
  bool first = true;
  uint32_t acc = 0;
  int bits = 0;
  std::string data;
  auto emit = [&](int code) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      data.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto reset = [&]() {
    emit(clear);
    width = min_code_size + 1;
    next = clear + 2;
    first = true;
  };
  reset();
  int since_clear = 0;
  for (int v : indices) {
    if (since_clear++ == 200) {
      reset();
      since_clear = 1;
    }
    emit(v);
    if (!first && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    first = false;
  }
  if (end_code) emit(clear + 1);
  if (bits > 0) data.push_back(static_cast<char>(acc & 0xFF));
  std::string out(1, static_cast<char>(min_code_size));
  for (size_t i = 0; i < data.size(); i += 255) {
    const std::string block = data.substr(i, 255);
    out.push_back(static_cast<char>(block.size()));
    out += block;
  }
  out.push_back(0);
  return out;
}

// A GIF frame: optional graphic control with a transparent index, the
// descriptor, an optional local table and its data.
inline std::string GifFrame(int left, int top, int width, int height,
                            const std::vector<int>& indices, int transparent = -1,
                            bool interlaced = false) {
  std::string s;
  if (transparent >= 0) {
    s += "\x21\xF9\x04\x01";
    Le16(&s, 0);
    s.push_back(static_cast<char>(transparent));
    s.push_back(0);
  }
  s.push_back(',');
  Le16(&s, static_cast<uint32_t>(left));
  Le16(&s, static_cast<uint32_t>(top));
  Le16(&s, static_cast<uint32_t>(width));
  Le16(&s, static_cast<uint32_t>(height));
  s.push_back(interlaced ? 0x40 : 0);
  return s + GifLzw(3, indices);
}

// GIF89a with a global table of COLORS (3 bytes each, 8 entries) and FRAMES.
inline std::string Gif(int width, int height, int background, const std::string& frames) {
  std::string s = "GIF89a";
  Le16(&s, static_cast<uint32_t>(width));
  Le16(&s, static_cast<uint32_t>(height));
  s.push_back(static_cast<char>(0x82));  // global table of 8
  s.push_back(static_cast<char>(background));
  s.push_back(0);
  for (int i = 0; i < 8; ++i) {
    s.push_back(static_cast<char>(i * 30));
    s.push_back(static_cast<char>(255 - i * 30));
    s.push_back(static_cast<char>(i * 10));
  }
  return s + frames + ";";
}

// Little-endian TIFF: ENTRIES are (tag, type, count, value) with values that
// fit the field; PIXELS follow the directory and the strip offset points there.
struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

inline std::string Tiff(std::vector<TiffEntry> entries, const std::string& pixels,
                        const std::string& second_directory = "") {
  const uint32_t dir_size = static_cast<uint32_t>(2 + 12 * (entries.size() + 1) + 4);
  const uint32_t pixel_offset = 8 + dir_size;
  entries.push_back({273, 4, 1, pixel_offset});
  std::sort(entries.begin(), entries.end(),
            [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  std::string s = "II*";
  s.push_back(0);
  Le32(&s, 8);
  Le16(&s, static_cast<uint32_t>(entries.size()));
  for (const TiffEntry& e : entries) {
    Le16(&s, e.tag);
    Le16(&s, e.type);
    Le32(&s, e.count);
    if (e.type == 3 && e.count == 1) {
      Le16(&s, e.value);
      Le16(&s, 0);
    } else {
      Le32(&s, e.value);
    }
  }
  const uint32_t next = second_directory.empty()
                            ? 0
                            : static_cast<uint32_t>(pixel_offset + pixels.size());
  Le32(&s, next);
  return s + pixels + second_directory;
}

}  // namespace densatest

#endif  // TESTS_PNG_IMPORT_BUILDERS_H_

// Building GIF bytes by hand and reading them back with the reader's
// messages collected.
#ifndef TESTS_GIF_GIF_BYTES_H_
#define TESTS_GIF_GIF_BYTES_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gif/gif.h"

namespace giftest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes* b, int v) {
  b->push_back(static_cast<uint8_t>(v & 255));
  b->push_back(static_cast<uint8_t>((v >> 8) & 255));
}

inline void Append(Bytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }

// Header and screen; a global table of 2^(bits) grey entries when bits > 0.
inline Bytes Header(int width, int height, int table_bits, int background = 0) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(&b, width);
  Put16(&b, height);
  b.push_back(static_cast<uint8_t>(table_bits > 0 ? 0xF0 | (table_bits - 1) : 0x70));
  b.push_back(static_cast<uint8_t>(background));
  b.push_back(0);
  for (int i = 0; i < (table_bits > 0 ? 1 << table_bits : 0); ++i)
    for (int c = 0; c < 3; ++c) b.push_back(static_cast<uint8_t>(i * 17));
  return b;
}

inline void Descriptor(Bytes* b, int left, int top, int width, int height, int packed = 0) {
  b->push_back(0x2C);
  Put16(b, left);
  Put16(b, top);
  Put16(b, width);
  Put16(b, height);
  b->push_back(static_cast<uint8_t>(packed));
}

// Data bytes cut into sub-blocks, then the zero block.
inline void SubBlocks(Bytes* b, const Bytes& data) {
  for (size_t p = 0; p < data.size(); p += 255) {
    const size_t n = std::min<size_t>(255, data.size() - p);
    b->push_back(static_cast<uint8_t>(n));
    b->insert(b->end(), data.begin() + p, data.begin() + p + n);
  }
  b->push_back(0);
}

// LZW codes packed least-significant bit first with the given widths.
inline Bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
  Bytes out;
  uint32_t acc = 0;
  int nbits = 0;
  for (auto [code, width] : codes) {
    acc |= static_cast<uint32_t>(code) << nbits;
    nbits += width;
    while (nbits >= 8) {
      out.push_back(static_cast<uint8_t>(acc & 255));
      acc >>= 8;
      nbits -= 8;
    }
  }
  if (nbits > 0) out.push_back(static_cast<uint8_t>(acc & 255));
  return out;
}

// Image data: min code size byte, codes in sub-blocks, zero block.
inline void ImageData(Bytes* b, int min_code_size, const std::vector<std::pair<int, int>>& codes) {
  b->push_back(static_cast<uint8_t>(min_code_size));
  SubBlocks(b, PackCodes(codes));
}

// Uncompressed-style codes (a clear before every pixel), so pixel counts are
// easy to control: m = 2, width 3 throughout.
inline void LiteralImageData(Bytes* b, const std::vector<int>& pixels) {
  std::vector<std::pair<int, int>> codes;
  for (int p : pixels) {
    codes.push_back({4, 3});
    codes.push_back({p, 3});
  }
  codes.push_back({5, 3});
  ImageData(b, 2, codes);
}

struct Report {
  int seriousness;
  std::string message;
};

inline std::vector<Report>& Reports() {
  static std::vector<Report> reports;
  return reports;
}
inline int& CompleteCalls() {
  static int calls = 0;
  return calls;
}

inline void CollectReports(Gif_Stream*, Gif_Image*, int seriousness, const char* message) {
  if (seriousness < 0) {
    ++CompleteCalls();
    return;
  }
  Reports().push_back({seriousness, message ? message : ""});
}

// Reads from memory; messages land in Reports().
inline Gif_Stream* Read(const Bytes& b, int flags = READ_KEEP_COMPRESSED | READ_DECODE_PIXELS) {
  Reports().clear();
  CompleteCalls() = 0;
  Gif_Record r = {b.data(), static_cast<uint32_t>(b.size())};
  return Gif_FullReadRecord(&r, flags, "test", CollectReports);
}

inline std::vector<std::string> Messages() {
  std::vector<std::string> m;
  for (const Report& r : Reports()) m.push_back(r.message);
  return m;
}

inline std::vector<int> Pixels(const Gif_Image* gfi) {
  std::vector<int> p;
  for (int y = 0; y < gfi->height; ++y)
    for (int x = 0; x < gfi->width; ++x) p.push_back(gfi->img[y][x]);
  return p;
}

inline Bytes WriteMemory(const Gif_Stream* gfs, const Gif_CompressInfo* info = nullptr) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  Bytes out;
  if (Gif_FullWriteMemory(gfs, info, &data, &length)) out.assign(data, data + length);
  Gif_Free(data);
  return out;
}

// True when LZW data is a minimum code size byte and sub-blocks ending with
// the zero block exactly at its end.
inline bool WellFormedImageData(const uint8_t* p, uint32_t len) {
  if (len < 2) return false;
  uint64_t i = 1;
  while (i < len) {
    if (p[i] == 0) return i + 1 == len;
    i += 1 + p[i];
  }
  return false;
}

}  // namespace giftest

#endif  // TESTS_GIF_GIF_BYTES_H_

// The strong pass's own row filters: whatever rule chooses them, the stream
// they give decodes (by libpng) to the pixels of the unfiltered one, for
// every pixel size, interlaced or not.
#include "png/row_filters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

// bit_depth counts bits per channel, so a pixel takes bit_depth * channels bits; channels has to
// agree with color_type.
struct Shape {
  const char* name;
  uint32_t width, height;
  int bit_depth, color_type, channels;
  bool interlaced;
};

// Pixel sizes run from 1 to 64 bits. A 2-bit row of 13 pixels fills 26 bits, so its fourth byte
// ends in padding. In the 3x3 image Adam7's second and third passes are empty, since they start at
// column 4 and row 4.
const Shape kShapes[] = {
    {"RGB", 7, 5, 8, PNG_COLOR_TYPE_RGB, 3, false},
    {"16-bit RGBA, interlaced", 9, 9, 16, PNG_COLOR_TYPE_RGB_ALPHA, 4, true},
    {"16-bit grey+alpha, interlaced", 5, 4, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 2, true},
    {"1-bit grey, interlaced, passes left empty", 3, 3, 1, PNG_COLOR_TYPE_GRAY, 1, true},
    {"2-bit grey", 13, 6, 2, PNG_COLOR_TYPE_GRAY, 1, false},
};

// A PNG of SHAPE whose image data is STREAM (filter bytes included).
std::string PngOf(const Shape& shape, const std::vector<unsigned char>& stream) {
  // Bytes 10 and 11 stay 0, the only compression and filter methods PNG defines. Width and height
  // go in most significant byte first.
  std::string header(13, '\0');
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<char>(shape.width >> (24 - 8 * i));
    header[4 + i] = static_cast<char>(shape.height >> (24 - 8 * i));
  }
  header[8] = static_cast<char>(shape.bit_depth);
  header[9] = static_cast<char>(shape.color_type);
  header[12] = shape.interlaced ? 1 : 0;
  // compressBound gives the worst case; compress then sets size to the real length, and the resize
  // cuts off the unused tail.
  uLongf size = compressBound(stream.size());
  std::string idat(size, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &size, stream.data(), stream.size());
  idat.resize(size);
  return densatest::PngFromChunks({{"IHDR", header, 0}, {"IDAT", idat, 0}, {"IEND", "", 0}});
}

densatest::PngImage Decode(const densatest::TempDir& dir, const std::string& png) {
  densatest::WriteFile(dir / "f.png", png);
  return densatest::ReadPng(dir / "f.png");
}

TEST(DensaRowFilters, EveryRuleDecodesToTheUnfilteredPixels) {
  densatest::TempDir dir;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const dnsa_row_layout layout = dnsa_layout_rows(
        shape.width, shape.height, shape.bit_depth * shape.channels, shape.interlaced);
    // Pixels of every kind of neighbourhood; filter bytes 0.
    std::vector<unsigned char> raw(layout.total);
    // The seed restarts for each shape, so a failure repeats exactly. Bytes come from bits 16 to
    // 23 because the lowest bits of such a generator repeat quickly.
    uint32_t seed = 12345;
    for (unsigned char& byte : raw) {
      seed = seed * 1103515245 + 12345;
      byte = static_cast<unsigned char>(seed >> 16);
    }
    // row.offset is the place of the row's filter byte. The random value there could be above 4,
    // which is no PNG filter type; 0 means the row is stored as is.
    for (const dnsa_scanline& row : layout.rows) raw[row.offset] = 0;
    const densatest::PngImage expected = Decode(dir, PngOf(shape, raw));
    ASSERT_TRUE(expected.ok);
    ASSERT_EQ(expected.rgba.size(), size_t{shape.width} * shape.height * 4);
    struct Rule {
      dnsa_filter_rule rule;
      int fixed;
    };
    // Fixed rules cover the PNG types 0 to 4; the choosing rules get 5, which is none of them.
    const Rule rules[] = {{kDnsaFilterFixed, 0}, {kDnsaFilterFixed, 1}, {kDnsaFilterFixed, 2},
                          {kDnsaFilterFixed, 3}, {kDnsaFilterFixed, 4}, {kDnsaFilterMinSum, 5},
                          {kDnsaFilterEntropy, 5}, {kDnsaFilterTrial, 5}};
    for (const Rule& r : rules) {
      SCOPED_TRACE("rule " + std::to_string(r.rule) + ", filter " + std::to_string(r.fixed));
      const std::vector<uint8_t> filters = dnsa_choose_filters(raw.data(), layout, r.rule, r.fixed);
      ASSERT_EQ(filters.size(), layout.rows.size());
      // Filtering writes to a separate buffer, so raw remains the common source for every rule.
      std::vector<unsigned char> stream(layout.total);
      dnsa_apply_filters(raw.data(), layout, filters, stream.data());
      const densatest::PngImage decoded = Decode(dir, PngOf(shape, stream));
      ASSERT_TRUE(decoded.ok);
      // Pixels are compared, not streams, because the filtered bytes differ from rule to rule.
      EXPECT_EQ(decoded.rgba, expected.rgba);
    }
  }
}

}  // namespace

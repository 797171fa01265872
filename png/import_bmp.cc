// BMP import: OS/2 and Windows headers, 1 to 32 bits per pixel, RLE4/RLE8,
// bit fields, and PNG-compressed pixel data.
#include <cstdint>
#include <cstring>

#include "png/foreign_internal.h"

namespace {

// The order matters: dnsa_bmp_read treats values up to kBiBitfields as the ones decoded here.
enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5 };

// Place of one colour channel inside a 16-bit or 32-bit pixel word.
struct Mask {
  int shift;
  int width;  // 0 when longer than 8 bits or not one run of ones
};

// Shifts out the low zeros, then counts the run of ones. 0x7C00 gives shift 10 and width 5; 0x5
// leaves a bit after its first run and so gives width 0.
Mask AnalyzeMask(uint32_t mask) {
  Mask m = {0, 0};
  // A zero mask would keep the first loop below running forever.
  if (mask == 0) return m;
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++m.shift;
  }
  int width = 0;
  while (mask & 1) {
    mask >>= 1;
    ++width;
  }
  m.width = (mask != 0 || width > 8) ? 0 : width;
  return m;
}

// Reads the bytes instead of seeking, so running past the end of the file is noticed. Zero bytes
// succeed.
bool Skip(FILE* stream, uint64_t bytes) {
  unsigned char buf[4096];
  while (bytes > 0) {
    const size_t n = bytes < sizeof(buf) ? static_cast<size_t>(bytes) : sizeof(buf);
    if (std::fread(buf, 1, n, stream) != n) return false;
    bytes -= n;
  }
  return true;
}

// Even pixels go in the high half of the byte, the order PNG uses for 4-bit samples.
void SetNibble(png_bytep row, uint64_t x, unsigned v) {
  png_byte& b = row[x / 2];
  if (x % 2 == 0) {
    b = static_cast<png_byte>((b & 0x0F) | (v << 4));
  } else {
    b = static_cast<png_byte>((b & 0xF0) | (v & 0x0F));
  }
}

// Decodes RLE8 or RLE4 data into ROWS (zero-filled). Returns true when the
// image is complete (every row, or an end-of-bitmap escape).
bool DecodeRle(FILE* stream, png_bytepp rows, uint64_t height, bool top_down, bool rle4,
               uint64_t row_pixels) {
  uint64_t x = 0, y = 0;
  // y counts rows in file order. In a bottom-up image of 10 rows, y = 0 is rows[9].
  auto row_at = [&](uint64_t r) { return rows[top_down ? r : height - 1 - r]; };
  auto put = [&](unsigned v) {
    // Pixels beyond the row are dropped, yet x still advances so that the position stays in step
    // with the data.
    if (x < row_pixels) {
      png_bytep row = row_at(y);
      if (rle4) {
        SetNibble(row, x, v);
      } else {
        row[x] = static_cast<png_byte>(v);
      }
    }
    ++x;
  };
  // This test is what keeps row_at within ROWS: y changes only through escapes, and each of them
  // comes back here before the next pixel is stored.
  while (y < height) {
    const int n = std::getc(stream);
    const int v = std::getc(stream);
    if (n == EOF || v == EOF) return false;
    if (n > 0) {
      // An RLE4 run alternates the two halves of v: n = 5 with v = 0x3A writes 3, A, 3, A, 3.
      for (int i = 0; i < n; ++i) put(rle4 ? ((i & 1) ? v & 0x0F : v >> 4) : v);
      continue;
    }
    if (v == 0) {  // end of line
      x = 0;
      ++y;
    } else if (v == 1) {  // end of bitmap
      return true;
    } else if (v == 2) {  // move right and down
      const int dx = std::getc(stream);
      const int dy = std::getc(stream);
      if (dx == EOF || dy == EOF) return false;
      // The pixels jumped over are not written and keep the zero fill of the rows.
      x += static_cast<unsigned>(dx);
      y += static_cast<unsigned>(dy);
    } else {  // absolute run
      // For RLE4, v counts pixels, two to a byte: v = 5 takes 3 bytes, and the low half of the
      // third is ignored.
      const int bytes = rle4 ? (v + 1) / 2 : v;
      for (int i = 0; i < bytes; ++i) {
        const int b = std::getc(stream);
        if (b == EOF) return false;
        if (rle4) {
          put(static_cast<unsigned>(b) >> 4);
          if (2 * i + 1 < v) put(static_cast<unsigned>(b) & 0x0F);
        } else {
          put(static_cast<unsigned>(b));
        }
      }
      // Absolute runs are padded to an even number of bytes, so those 3 bytes are followed by one
      // to discard.
      if ((bytes & 1) && std::getc(stream) == EOF) return false;
    }
  }
  return true;  // moved past the last row
}

// Scales a channel to 0..255, rounding to nearest: for 5 bits, 31 gives 255 and 16 gives (4080 +
// 15) / 31 = 132. The width must be 1 to 8, since 0 would divide by zero; dnsa_bmp_read checks
// this before unpacking.
unsigned Expand(uint32_t word, const Mask& m) {
  const uint32_t max = (uint32_t{1} << m.width) - 1;
  return (((word >> m.shift) & max) * 255 + max / 2) / max;
}

}  // namespace

int dnsa_bmp_probe(const unsigned char* head, size_t size, const char** short_name,
                   const char** long_name) {
  // 14 bytes of file header plus the 4-byte size field of the header that follows.
  if (size < 18) return -1;
  if (head[0] != 'B' || head[1] != 'M') return 0;
  const uint32_t header_size = dnsa_le32(head + 14);
  if (header_size != 12 && (header_size < 40 || header_size >= 0x80000000u)) return 0;
  *short_name = "BMP";
  *long_name = header_size == 12 ? "OS/2 Bitmap" : "Windows Bitmap";
  return 1;
}

// Works strictly forward through the stream: headers, masks, palette, gap, pixels. Until the
// header sizes are accepted, a mismatch returns 0; after that, problems are raised with png_error.
// The PNG header is set before the palette and rows, which depend on it.
int dnsa_bmp_read(png_structp png, png_infop info, FILE* stream) {
  unsigned char start[18];
  if (std::fread(start, 1, 18, stream) != 18 || start[0] != 'B' || start[1] != 'M') return 0;
  const uint32_t offset = dnsa_le32(start + 10);
  const uint32_t header_size = dnsa_le32(start + 14);
  if ((offset & 0x80000000u) || (header_size & 0x80000000u)) return 0;
  // Guarantees that the gap computed below does not wrap around.
  if (offset < uint64_t{header_size} + 14) return 0;
  if (header_size != 12 && header_size < 40) return 0;

  // Header fields by offset from the header start; masks may follow a
  // 40-byte header at 40..55.
  unsigned char header[124] = {};
  std::memcpy(header, start + 14, 4);
  // Longer headers keep their first 124 bytes and the rest is skipped; shorter ones leave zeros in
  // the fields they lack. The size field is already in place, hence the 4 bytes less to read.
  const uint32_t kept = header_size < 124 ? header_size : 124;
  if (std::fread(header + 4, 1, kept - 4, stream) != kept - 4 ||
      !Skip(stream, header_size - kept)) {
    png_error(png, "Error reading BMP file");
  }
  // Bytes left between the header and the pixel data. Masks and palette are taken out of it, and
  // the remainder is skipped before the pixels.
  uint64_t gap = uint64_t{offset} - 14 - header_size;

  int64_t width = 0, height = 0;
  uint32_t bit_count = 0, compression = kBiRgb;
  size_t entry_size = 4;
  // The 12-byte header has unsigned 16-bit dimensions, no compression field and 3-byte palette
  // entries.
  if (header_size == 12) {
    width = dnsa_le16(header + 4);
    height = dnsa_le16(header + 6);
    bit_count = dnsa_le16(header + 10);
    entry_size = 3;
  } else {
    width = static_cast<int32_t>(dnsa_le32(header + 4));
    height = static_cast<int32_t>(dnsa_le32(header + 8));
    bit_count = dnsa_le16(header + 14);
    compression = dnsa_le32(header + 16);
  }
  // A negative height marks rows stored from the top down.
  const bool top_down = height < 0;
  // Its negation, 2147483648, is one more than PNG allows.
  if (height == INT32_MIN) png_error(png, "Invalid image dimensions in BMP file");
  if (top_down) height = -height;

  uint32_t masks[4] = {0, 0, 0, 0};
  uint64_t header_length = header_size;
  if (bit_count > 8) {
    if (compression == kBiRgb) {
      if (bit_count == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        // Plain 16-bit pixels are 5-5-5, so from here on they are handled as bit fields with these
        // masks.
        compression = kBiBitfields;
      } else {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
      }
    } else if (compression == kBiBitfields) {
      if (header_size == 40) {
        // After a 40-byte header the masks lie in the gap. Twelve bytes bring header_length to 52,
        // enough for the three colours; sixteen bring it to 56, which also admits the alpha mask
        // below.
        const size_t n = gap < 16 ? static_cast<size_t>(gap) : 16;
        if (std::fread(header + 40, 1, n, stream) != n) png_error(png, "Error reading BMP file");
        gap -= n;
        header_length = 40 + n;
      }
      if (header_length < 52) png_error(png, "Missing color mask in BMP file");
      masks[0] = dnsa_le32(header + 40);
      masks[1] = dnsa_le32(header + 44);
      masks[2] = dnsa_le32(header + 48);
    }
    // Also applies to uncompressed pixels when the header is long enough to hold a fourth mask.
    if (header_length > 55) masks[3] = dnsa_le32(header + 52);
  }

  if (compression <= kBiBitfields) {
    bool depth_ok = false;
    switch (compression) {
      case kBiRgb:
        depth_ok = bit_count == 1 || bit_count == 2 || bit_count == 4 || bit_count == 8 ||
                   bit_count == 16 || bit_count == 24 || bit_count == 32;
        break;
      case kBiRle8: depth_ok = bit_count == 8; break;
      case kBiRle4: depth_ok = bit_count == 4; break;
      default: depth_ok = bit_count == 16 || bit_count == 32; break;
    }
    if (width <= 0 || height == 0) png_error(png, "Invalid image dimensions in BMP file");
    if (!depth_ok) png_error(png, "Invalid pixel depth in BMP file");
  } else if (compression == kBiJpeg) {
    png_error(png, "JPEG-compressed BMP files are not supported");
  } else if (compression == kBiPng) {
    // The size and depth fields of the BMP header are not checked on this path, because the
    // embedded PNG stream carries its own header.
    if (!Skip(stream, gap)) png_error(png, "Error reading BMP file");
    const int next = std::getc(stream);
    if (next == EOF) png_error(png, "Error reading BMP file");
    std::ungetc(next, stream);
    png_init_io(png, stream);
    // A PNG signature starts with a nonzero byte, whereas a zero is the top byte of the first
    // chunk's length. In that case libpng is told that the 8 signature bytes are already dealt
    // with.
    if (next == 0) png_set_sig_bytes(png, 8);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return 1;
  } else {
    png_error(png, "Unsupported compression method in BMP file");
  }

  // Layout.
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  uint64_t stride = 0;
  int num_palette = 0;
  Mask m[4] = {};
  if (bit_count <= 8) {
    // The palette size comes from the room in the file, not from a header field. With a 40-byte
    // header and pixels at 1078 the gap is 1024, giving 256 entries at 8 bits; at 4 bits it is
    // capped at 16 and 960 bytes stay in the gap.
    uint64_t entries = gap / entry_size;
    const uint64_t max_entries = uint64_t{1} << bit_count;
    if (entries > max_entries) entries = max_entries;
    num_palette = static_cast<int>(entries);
    gap -= entries * entry_size;
    // Rows are padded to a multiple of 4 bytes: 10 pixels of 4 bits are 40 bits, so (40 + 31) / 32
    // * 4 = 8 bytes.
    stride = (w * bit_count + 31) / 32 * 4;
  } else if (bit_count == 24) {
    stride = (3 * w + 3) & ~uint64_t{3};
  } else if (bit_count == 32) {
    stride = 4 * w;
  } else {
    stride = (2 * w + 3) & ~uint64_t{3};
  }
  if (stride > 0x7FFFFFFFu) png_error(png, "Can't handle exceedingly large BMP dimensions");
  if (bit_count > 8 && bit_count != 24) {
    for (int i = 0; i < 4; ++i) m[i] = AnalyzeMask(masks[i]);
    // The three colour masks must be usable, while an unusable alpha mask only means an image
    // without alpha.
    if (m[0].width == 0 || m[1].width == 0 || m[2].width == 0) {
      png_error(png, "Invalid color mask in BMP file");
    }
  }
  const bool has_alpha = bit_count > 8 && bit_count != 24 && m[3].width != 0;
  int color_type = PNG_COLOR_TYPE_RGB;
  if (bit_count <= 8) {
    // With no room for a palette, the pixel values are taken as gray levels.
    color_type = num_palette > 0 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
  } else if (has_alpha) {
    color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h),
               bit_count <= 8 ? static_cast<int>(bit_count) : 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Samples are widened to 8 bits, so the original precision is recorded in sBIT, for example 5,
  // 6, 5. It is left out when nothing was widened.
  if (bit_count > 8 && bit_count != 24 &&
      !(m[0].width == 8 && m[1].width == 8 && m[2].width == 8 &&
        (m[3].width == 0 || m[3].width == 8))) {
    png_color_8 sbit = {};
    sbit.red = static_cast<png_byte>(m[0].width);
    sbit.green = static_cast<png_byte>(m[1].width);
    sbit.blue = static_cast<png_byte>(m[2].width);
    sbit.alpha = static_cast<png_byte>(m[3].width);
    png_set_sBIT(png, info, &sbit);
  }

  // Palette.
  if (num_palette > 0) {
    png_color palette[256];
    int read = 0;
    for (; read < num_palette; ++read) {
      unsigned char e[4];
      if (std::fread(e, 1, entry_size, stream) != entry_size) break;
      // Entries are stored blue first; the fourth byte, where there is one, is ignored.
      palette[read] = png_color{e[2], e[1], e[0]};
    }
    if (read < num_palette) {
      // The entries read so far are stored in INFO before the error is raised.
      if (read > 0) png_set_PLTE(png, info, palette, read);
      png_error(png, "Error reading color palette in BMP file");
    }
    png_set_PLTE(png, info, palette, num_palette);
  }
  if (!Skip(stream, gap)) {
    // The pixel data start past the end of the file: nothing to read.
    gap = 0;
  }

  // Only for uncompressed pixels, since the size of RLE data does not follow from the dimensions.
  if (compression == kBiRgb || compression == kBiBitfields) {
    dnsa_foreign_check_raster(png, stream, offset, stride, h);
  }
  // Rows hold at least a full file stride, so padded rows can be read straight into them. The zero
  // fill covers pixels that the file omits.
  png_bytepp rows = dnsa_foreign_alloc_rows(png, info, stride, 0);
  // One bit-field pixel to 8-bit RGB or RGBA, in place.
  const int out_pixel = has_alpha ? 4 : 3;
  // The word is passed by value, so the source bytes may be overwritten while it is unpacked.
  auto unpack = [&](uint32_t word, uint64_t x, png_bytep row) {
    png_bytep p = row + out_pixel * x;
    p[0] = static_cast<png_byte>(Expand(word, m[0]));
    p[1] = static_cast<png_byte>(Expand(word, m[1]));
    p[2] = static_cast<png_byte>(Expand(word, m[2]));
    if (has_alpha) p[3] = static_cast<png_byte>(Expand(word, m[3]));
  };
  bool complete = true;
  if (compression == kBiRle8 || compression == kBiRle4) {
    const bool rle4 = compression == kBiRle4;
    // The limit is the stride in pixels, not the width: a 5-pixel RLE4 row has a 4-byte stride and
    // accepts 8 pixels, all within the allocated row.
    complete = DecodeRle(stream, rows, h, top_down, rle4, rle4 ? 2 * stride : stride);
  } else {
    for (uint64_t r = 0; r < h; ++r) {
      png_bytep row = rows[top_down ? r : h - 1 - r];
      const size_t got = std::fread(row, 1, static_cast<size_t>(stride), stream);
      if (got < stride) {
        // A row cut short is completed with zeros and still converted below before the loop stops.
        std::memset(row + got, 0, static_cast<size_t>(stride - got));
        complete = false;
      }
      if (bit_count == 24) {
        // Swaps blue and red, as PNG stores red first.
        for (uint64_t x = 0; x < w; ++x) {
          png_byte t = row[3 * x];
          row[3 * x] = row[3 * x + 2];
          row[3 * x + 2] = t;
        }
      } else if (bit_count == 16) {
        // Pixels grow from 2 bytes: unpack from the row end.
        for (uint64_t x = w; x-- > 0;) unpack(dnsa_le16(row + 2 * x), x, row);
      } else if (bit_count == 32) {
        // Going forward works here because the output is at most 4 bytes per pixel and never
        // reaches the next unread word.
        for (uint64_t x = 0; x < w; ++x) unpack(dnsa_le32(row + 4 * x), x, row);
      }
      if (!complete) break;  // later rows stay zero
    }
  }
  // Raised only after the rows that could be read are stored and converted, so INFO already holds
  // the partial image.
  if (!complete) png_error(png, "Error reading BMP file");
  return 1;
}

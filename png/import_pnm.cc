// PNM import: P1 to P6 (plain and raw bitmaps, greymaps and pixmaps).
#include <cstring>
#include <vector>

#include "png/foreign_internal.h"

namespace {

// Does not accept EOF, which the check after the magic number relies on.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Skips a comment whose '#' was read: up to LF, CR or CR LF.
void SkipComment(FILE* stream) {
  int c;
  while ((c = std::getc(stream)) != EOF && c != '\n' && c != '\r') {
  }
  if (c == '\r') {
    // Looks one character ahead so that CR LF counts as one line end; anything else is put back.
    c = std::getc(stream);
    if (c != '\n' && c != EOF) std::ungetc(c, stream);
  }
}

// Skips whitespace and comments; returns the next character (not consumed).
int SkipBlanks(FILE* stream) {
  int c;
  while ((c = std::getc(stream)) != EOF) {
    if (c == '#') {
      SkipComment(stream);
    } else if (!IsSpace(c)) {
      // Putting the character back lets ReadNumber read its first digit again in its own loop.
      std::ungetc(c, stream);
      return c;
    }
  }
  return EOF;
}

// A decimal number after blanks; false when none is there. The character
// ending it is consumed when it is whitespace (or a comment), else left.
bool ReadNumber(FILE* stream, uint32_t* value) {
  int c = SkipBlanks(stream);
  if (c == EOF || c < '0' || c > '9') return false;
  uint64_t v = 0;
  while ((c = std::getc(stream)) != EOF && c >= '0' && c <= '9') {
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Saturates instead of wrapping, so an absurdly long number stays huge and fails the later
    // limits rather than turning into a small, plausible one.
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  // Exactly one separator is consumed. After the last header number the raw raster starts at the
  // next byte, which may itself look like whitespace.
  if (c == '#') {
    SkipComment(stream);
  } else if (c != EOF && !IsSpace(c)) {
    std::ungetc(c, stream);
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

struct PnmState {
  png_structp png;
  bool overflow_warned;
};

// Warns once for the whole image, however many samples exceed maxval.
void Overflow(PnmState* state) {
  if (!state->overflow_warned) png_warning(state->png, "Overflow in PNM samples");
  state->overflow_warned = true;
}

}  // namespace

int dnsa_pnm_probe(const unsigned char* head, size_t size, const char** short_name,
                   const char** long_name) {
  static const char* const kShort[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
  static const char* const kLong[] = {"Portable Bitmap",  "Portable Graymap", "Portable Pixmap",
                                      "Portable Bitmap",  "Portable Graymap", "Portable Pixmap",
                                      "Portable Anymap"};
  if (size < 4) return -1;
  // P7 is recognised and named here, though dnsa_pnm_read returns 0 for it.
  if (head[0] != 'P' || head[1] < '1' || head[1] > '7') return 0;
  if (!IsSpace(head[2]) && head[2] != '#') return 0;
  *short_name = kShort[head[1] - '1'];
  *long_name = kLong[head[1] - '1'];
  return 1;
}

// Returns 0 when the header is not usable PNM and 1 after a complete image. Limits exceeded and
// broken rasters end in png_error.
int dnsa_pnm_read(png_structp png, png_infop info, FILE* stream) {
  if (std::getc(stream) != 'P') return 0;
  const int kind = std::getc(stream) - '0';
  if (kind < 1 || kind > 6) return 0;  // P7 and the rest are not ours
  const int sep = std::getc(stream);
  if (sep == '#') {
    SkipComment(stream);
  } else if (!IsSpace(sep)) {
    return 0;
  }
  // Bitmaps carry no maxval in the file; 1 lets them share the scaling below, where 0 and 1 become
  // 0 and 255.
  uint32_t width = 0, height = 0, maxval = 1;
  if (!ReadNumber(stream, &width) || !ReadNumber(stream, &height)) return 0;
  const bool bitmap = kind == 1 || kind == 4;
  if (!bitmap && !ReadNumber(stream, &maxval)) return 0;
  if (width == 0 || height == 0 || maxval == 0) return 0;
  if (width >= 0x80000000u) png_error(png, "Can't handle exceedingly large PNM dimensions");
  if (maxval > 65535) png_error(png, "Can't handle PNM samples larger than 16 bits");
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;
  const int bit_depth = maxval >= 256 ? 16 : 8;
  png_set_IHDR(png, info, width, height, bit_depth,
               channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  int bits = 1;
  // Finds the smallest width whose largest value reaches maxval: 15 gives 4 bits, 100 gives 7.
  // Since 127 is not 100, the second case draws the warning below.
  if (maxval > 1) {
    bits = 2;
    while ((uint32_t{1} << bits) - 1 < maxval) ++bits;
  }
  if ((uint32_t{1} << bits) - 1 != maxval) {
    png_warning(png, "Possibly inexact sample conversion from PNM to PNG");
  } else if (bits % 8 != 0 && (channels == 3 || 8 % bits != 0)) {
    png_color_8 sbit = {};
    sbit.red = sbit.green = sbit.blue = sbit.gray = static_cast<png_byte>(bits);
    png_set_sBIT(png, info, &sbit);
  }

  const uint64_t samples_per_row = uint64_t{width} * channels;
  const uint64_t sample_bytes = maxval < 256 ? 1 : 2;
  // The least a row can take in the file. Plain samples have no fixed length, and P1 digits may
  // even stand without blanks between them.
  const uint64_t file_row = kind == 4   ? (uint64_t{width} + 7) / 8
                            : kind >= 5 ? samples_per_row * sample_bytes
                                        : samples_per_row;  // a character at least
  const off_t data_offset = ftello(stream);
  // A stream that cannot tell its position, such as a pipe, counts as starting at 0.
  dnsa_foreign_check_raster(png, stream, data_offset < 0 ? 0 : static_cast<uint64_t>(data_offset),
                            file_row, height);
  png_bytepp rows = dnsa_foreign_alloc_rows(png, info, 0, 0);
  const size_t row_bytes = static_cast<size_t>(samples_per_row * (bit_depth / 8));

  PnmState state = {png, false};
  // Raw samples at full range already have PNG's layout, high byte first for 16 bits, so whole
  // rows are read in place without the values buffer.
  const bool straight = kind >= 5 && (maxval == 255 || maxval == 65535);
  bool complete = true;
  {  // the buffers go before any error unwinds past this frame
  std::vector<uint32_t> values(straight ? 0 : samples_per_row);
  std::vector<png_byte> packed(kind == 4 ? (width + 7) / 8 : 0);
  for (uint32_t y = 0; y < height && complete; ++y) {
    png_bytep row = rows[y];
    if (straight) {
      complete = std::fread(row, 1, row_bytes, stream) == row_bytes;
    } else if (kind == 4) {
      complete = std::fread(packed.data(), 1, packed.size(), stream) == packed.size();
      for (uint32_t x = 0; complete && x < width; ++x) {
        // Bits are packed from the high end, and a set bit is black, hence the inversion. Pixel 9
        // is bit 6 of packed[1].
        values[x] = ((packed[x / 8] >> (7 - x % 8)) & 1) ? 0 : 1;
      }
    } else if (kind == 5 || kind == 6) {
      for (uint64_t i = 0; i < samples_per_row && complete; ++i) {
        const int hi = std::getc(stream);
        const int lo = sample_bytes == 2 ? std::getc(stream) : 0;
        complete = hi != EOF && lo != EOF;
        values[i] = sample_bytes == 2 ? (static_cast<uint32_t>(hi) << 8) | lo
                                      : static_cast<uint32_t>(hi);
      }
    } else if (kind == 1) {
      for (uint64_t i = 0; i < samples_per_row && complete; ++i) {
        const int c = SkipBlanks(stream);
        // SkipBlanks leaves the digit in the stream, so it is consumed here, one character per
        // pixel; 0110 is four pixels.
        complete = (c == '0' || c == '1') && std::getc(stream) != EOF;
        values[i] = c == '0' ? 1 : 0;
      }
    } else {
      for (uint64_t i = 0; i < samples_per_row && complete; ++i) {
        complete = ReadNumber(stream, &values[i]);
      }
    }
    if (!complete) {
      // Clears what a partial read left in this row. The error itself waits until the vectors are
      // gone.
      std::memset(row, 0, row_bytes);
      break;
    }
    if (straight) continue;
    for (uint64_t i = 0; i < samples_per_row; ++i) {
      const uint64_t v = values[i];
      if (bit_depth == 8) {
        png_byte out;
        if (v > maxval) {
          Overflow(&state);
          out = 255;
        } else {
          // Adding maxval / 2 rounds to the nearest value: with maxval 100, 50 gives (50 + 12750)
          // / 100 = 128.
          out = static_cast<png_byte>(maxval == 255 ? v : (maxval / 2 + v * 255) / maxval);
        }
        row[i] = out;
      } else {
        uint64_t out;
        if (v > maxval) {
          Overflow(&state);
          out = 65535;
        } else {
          // The same rounding to 16 bits: with maxval 1023, 512 becomes 32800, stored high byte
          // first as PNG requires.
          out = maxval == 65535 ? v : (maxval / 2 + v * 65535) / maxval;
        }
        row[2 * i] = static_cast<png_byte>(out >> 8);
        row[2 * i + 1] = static_cast<png_byte>(out);
      }
    }
  }
  }
  if (!complete) png_error(png, "Error in PNM image file");
  bool extra = false;
  // After a raw raster any byte is extra, even a newline; after a plain one, blanks and comments
  // are allowed.
  if (kind >= 4) {
    extra = std::getc(stream) != EOF;
  } else {
    extra = SkipBlanks(stream) != EOF;
  }
  if (extra) png_warning(png, "Extraneous data found after PNM image");
  return 1;
}

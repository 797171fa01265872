// TIFF import: a small directory reader for the first image (uncompressed
// strips, chunky samples) and its conversion to PNG rows.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "png/allocation.h"
#include "png/foreign_internal.h"

namespace {

// The directory reader's record. Hooks: the error hook must not return.
struct ifdreader {
  // The stream is read strictly in sequence between calls to Seek, so a step that seeks loses the
  // place of whatever was being read before it.
  FILE* stream;
  // IfdReadDirectory sets this from the first four bytes, before the first Get16 or Get32; those
  // two treat any value except 'I' as big-endian.
  char byte_order;  // 'I' little-endian, 'M' big-endian
  uint64_t image_width, image_length;
  uint32_t bits_per_sample, compression, samples_per_pixel, rows_per_strip;
  int photometric;  // -1 when absent
  uint32_t orientation;
  uint64_t strip_count;
  // The array hangs on the record instead of a local so that FreeTiffState can release it after an
  // error has jumped out of the reader.
  uint64_t* strip_offsets;
  bool multi_image;
  void (*error_fn)(ifdreader* reader, const char* message);
  void (*warning_fn)(ifdreader* reader, const char* message);
  void* user;
};

// The print and exit run when no hook is set or when a hook returns after all. They keep the
// noreturn promise on which callers such as SingleValue rely, having no code after the call.
[[noreturn]] void IfdError(ifdreader* r, const char* message) {
  if (r->error_fn != nullptr) r->error_fn(r, message);
  std::fprintf(stderr, "ifdreader: error: %s\n", message);
  std::exit(1);
}

void IfdWarning(ifdreader* r, const char* message) {
  if (r->warning_fn != nullptr) {
    r->warning_fn(r, message);
  } else {
    std::fprintf(stderr, "ifdreader: warning: %s\n", message);
  }
}

// The bytes 01 02 read as 0x0201 for 'I' and as 0x0102 for 'M'.
uint32_t Get16(const ifdreader* r, const unsigned char* p) {
  return r->byte_order == 'I' ? dnsa_le16(p) : dnsa_be16(p);
}
uint32_t Get32(const ifdreader* r, const unsigned char* p) {
  return r->byte_order == 'I' ? dnsa_le32(p) : dnsa_be32(p);
}

void Read(ifdreader* r, void* out, size_t n) {
  if (std::fread(out, 1, n, r->stream) != n) IfdError(r, "Error reading TIFF file");
}

void Seek(ifdreader* r, uint64_t offset) {
  // A larger offset would turn negative in the cast to a signed 64-bit off_t, so it is refused
  // before the cast.
  if (offset > 0x7FFFFFFFFFFFFFFFull || fseeko(r->stream, static_cast<off_t>(offset), SEEK_SET) != 0) {
    IfdError(r, "Error repositioning TIFF file");
  }
}

// Sizes in bytes of the three integer types the reader accepts. Zero marks any other type, and
// callers must test for it before using the size.
size_t TypeSize(uint32_t type) { return type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0; }

struct Entry {
  uint32_t tag, type, count;
  // Kept as raw file bytes, because their meaning depends on type and count: either the values
  // themselves, from the first byte on, or a 32-bit file offset to them.
  unsigned char value[4];
};

// One value of an accepted type fits in the four value bytes, so no seek is needed and the
// directory loop can call this between entries.
uint32_t SingleValue(ifdreader* r, const Entry& e) {
  if (e.count != 1) IfdError(r, "Unsupported data in TIFF file");
  switch (e.type) {
    case 1: return e.value[0];
    case 3: return Get16(r, e.value);
    case 4: return Get32(r, e.value);
    default: IfdError(r, "Value out of the supported range in TIFF file");
  }
}

// An array the file cannot hold is neither allocated nor read.
void CheckArrayInFile(ifdreader* r, const Entry& e) {
  const uint64_t bytes = uint64_t{e.count} * TypeSize(e.type);
  // Up to four bytes sit in the entry itself. An unaccepted type has size 0 and leaves here too,
  // so callers have to reject it themselves.
  if (bytes <= 4) return;
  struct stat st;
  // The size is known for regular files alone; for other streams the short-read test in ReadArray
  // has to catch a missing array. The sum is made in 64 bits, so an offset near 4 GiB does not
  // wrap.
  if (fstat(fileno(r->stream), &st) == 0 && S_ISREG(st.st_mode) &&
      Get32(r, e.value) + bytes > static_cast<uint64_t>(st.st_size)) {
    IfdError(r, "Error reading TIFF file");
  }
}

// Reads COUNT values of an array entry (from its value field when they fit).
void ReadArray(ifdreader* r, const Entry& e, uint64_t* out) {
  const size_t size = TypeSize(e.type);
  if (size == 0) IfdError(r, "Value out of the supported range in TIFF file");
  const uint64_t bytes = uint64_t{e.count} * size;
  unsigned char small[4];
  const unsigned char* p = e.value;
  unsigned char* buffer = nullptr;
  // Two 16-bit values take 4 bytes and are read from the entry; three take 6, and the value field
  // is then the offset where they start.
  if (bytes > 4) {
    CheckArrayInFile(r, e);
    Seek(r, Get32(r, e.value));
    buffer = static_cast<unsigned char*>(dnsa_malloc(bytes));
    if (buffer == nullptr) IfdError(r, "Error allocating memory for TIFF file");
    if (std::fread(buffer, 1, bytes, r->stream) != bytes) {
      // IfdError does not come back, and this buffer is known to no cleanup function, so it has to
      // be freed first.
      dnsa_free(buffer);
      IfdError(r, "Error reading TIFF file");
    }
    p = buffer;
  } else {
    std::memcpy(small, e.value, 4);
    p = small;
  }
  for (uint64_t i = 0; i < e.count; ++i) {
    const unsigned char* q = p + i * size;
    out[i] = size == 1 ? q[0] : size == 2 ? Get16(r, q) : Get32(r, q);
  }
  dnsa_free(buffer);
}

// Reads the header and the first directory into R.
void IfdReadDirectory(ifdreader* r) {
  unsigned char header[8];
  Read(r, header, 8);
  // The signatures contain a zero byte, hence memcmp with an explicit length instead of a string
  // comparison.
  if (std::memcmp(header, "MM\0*", 4) == 0) {
    r->byte_order = 'M';
  } else if (std::memcmp(header, "II*\0", 4) == 0) {
    r->byte_order = 'I';
  } else if (std::memcmp(header, "MM\0+", 4) == 0 || std::memcmp(header, "II+\0", 4) == 0) {
    IfdError(r, "Unsupported BigTIFF file");
  } else {
    IfdError(r, "Not a TIFF file");
  }
  const uint32_t first = Get32(r, header + 4);
  // The header takes up the first 8 bytes, so a smaller offset would place the directory inside
  // it.
  if (first < 8) IfdError(r, "Invalid TIFF file");
  Seek(r, first);
  unsigned char buf[12];
  Read(r, buf, 2);
  const uint32_t count = Get16(r, buf);
  // Array entries are just saved during the loop. Reading one means seeking, and the next 12-byte
  // Read would then no longer start at the following entry.
  Entry strips = {}, bits = {};
  bool has_strips = false, has_bits = false, metadata_warned = false;
  // Zero is a valid photometric value, so absence needs its own mark. Fields without a default
  // here keep the zero from dnsa_tiff_read, which IfdValidate refuses for compression,
  // bits_per_sample and rows_per_strip.
  r->photometric = -1;
  r->samples_per_pixel = 1;
  for (uint32_t i = 0; i < count; ++i) {
    Read(r, buf, 12);
    Entry e = {Get16(r, buf), Get16(r, buf + 2), Get32(r, buf + 4), {}};
    std::memcpy(e.value, buf + 8, 4);
    if (e.count == 0) IfdError(r, "Unsupported data in TIFF file");
    switch (e.tag) {
      case 254:
        if (SingleValue(r, e) > 1) IfdError(r, "Unsupported data in TIFF file");
        break;
      case 256: r->image_width = SingleValue(r, e); break;
      case 257: r->image_length = SingleValue(r, e); break;
      case 258:
        bits = e;
        has_bits = true;
        break;
      case 259: r->compression = SingleValue(r, e); break;
      case 262: r->photometric = static_cast<int>(SingleValue(r, e)); break;
      case 273:
        // A repeated strip entry is an error, whereas for the other stored tags the last entry
        // wins.
        if (has_strips) IfdError(r, "Invalid TIFF file");
        strips = e;
        has_strips = true;
        break;
      case 274: r->orientation = SingleValue(r, e); break;
      case 277: r->samples_per_pixel = SingleValue(r, e); break;
      case 278: r->rows_per_strip = SingleValue(r, e); break;
      // When present, both must be 1: samples interleaved by pixel and no predictor. ReadTiff
      // copies samples in file order without undoing either.
      case 284:
      case 317:
        if (SingleValue(r, e) != 1) IfdError(r, "Unsupported data in TIFF file");
        break;
      case 700: case 33723: case 34665: case 34675: case 34853: case 40965: case 50341:
        if (!metadata_warned) IfdWarning(r, "Unrecognized metadata in TIFF file");
        metadata_warned = true;
        break;
      default: break;
    }
  }
  // The four bytes after the last entry give the offset of the next directory; zero ends the
  // chain. ImportWarning recognises the message below by the word "multi-image", so the two must
  // change together.
  Read(r, buf, 4);
  if (Get32(r, buf) != 0) {
    r->multi_image = true;
    IfdWarning(r, "Selected first image from multi-image TIFF file");
  }
  // Arrays, now that every count they are checked against is known.
  if (has_bits) {
    if (bits.count == 1) {
      r->bits_per_sample = SingleValue(r, bits);
    } else {
      if (bits.count != r->samples_per_pixel) IfdError(r, "Invalid TIFF file");
      // This limit has to come before ReadArray, which writes bits.count values into an array of
      // four.
      if (bits.count > 4) IfdError(r, "Unsupported data in TIFF file");
      uint64_t values[4];
      ReadArray(r, bits, values);
      // SampleAt and the scaling in ReadTiff work with one width for the whole image, so mixed
      // depths such as 5, 6, 5 are refused.
      for (uint32_t i = 1; i < bits.count; ++i) {
        if (values[i] != values[0]) IfdError(r, "Unsupported data in TIFF file");
      }
      r->bits_per_sample = static_cast<uint32_t>(values[0]);
    }
  }
  if (has_strips) {
    // Each strip holds at least one row, so there can be no more strips than rows. An image_length
    // of zero also fails here.
    if (strips.count < 1 || strips.count > r->image_length) IfdError(r, "Invalid TIFF file");
    if (TypeSize(strips.type) == 0) IfdError(r, "Value out of the supported range in TIFF file");
    // ReadArray repeats this check, but the offset table below is allocated first, at 8 bytes per
    // claimed strip; a small file with a huge count must be stopped before that.
    CheckArrayInFile(r, strips);
    r->strip_offsets = static_cast<uint64_t*>(dnsa_malloc(uint64_t{strips.count} * 8));
    if (r->strip_offsets == nullptr) IfdError(r, "Error allocating memory for TIFF file");
    r->strip_count = strips.count;
    ReadArray(r, strips, r->strip_offsets);
  }
}

// Later code depends on these checks: IfdReadRow divides by rows_per_strip, and ReadTiff uses
// samples_per_pixel minus one as an index and divides by samples_per_pixel.
void IfdValidate(ifdreader* r) {
  if (r->image_width == 0 || r->image_length == 0) {
    IfdError(r, "Invalid image dimensions in TIFF file");
  }
  if (r->bits_per_sample == 0 || r->samples_per_pixel == 0) {
    IfdError(r, "Invalid pixel info in TIFF file");
  }
  if (r->strip_offsets == nullptr || r->rows_per_strip == 0) {
    IfdError(r, "Invalid strip info in TIFF file");
  }
  if (r->compression != 1) IfdError(r, "Unsupported compression method in TIFF file");
  if (r->photometric < 0 || r->photometric > 2) {
    IfdError(r, "Unsupported photometric interpretation in TIFF file");
  }
}

// File bytes of one row: samples packed at their bit width, rows starting on
// a byte boundary.
uint64_t RowLength(const ifdreader* r) {
  // Adding 7 rounds up to whole bytes: 10 one-bit samples give (10 + 7) / 8 = 2. ReadTiff limits
  // width, samples and depth before its first call, which keeps the product far below 64 bits.
  return (r->image_width * r->samples_per_pixel * r->bits_per_sample + 7) / 8;
}

// Reads row ROW into OUT (RowLength bytes).
void IfdReadRow(ifdreader* r, uint64_t row, unsigned char* out) {
  // With 8 rows per strip, row 19 lies in strip 2 and is row 3 within it, so it starts 3 row
  // lengths after that strip's offset.
  const uint64_t strip = row / r->rows_per_strip;
  if (strip >= r->strip_count) IfdError(r, "Invalid TIFF file");
  const uint64_t length = RowLength(r);
  const uint64_t offset = r->strip_offsets[strip] + (row % r->rows_per_strip) * length;
  if (offset > 0x7FFFFFFFFFFFFFFFull) {
    IfdError(r, "Value out of the supported range in TIFF file");
  }
  Seek(r, offset);
  Read(r, out, static_cast<size_t>(length));
}

struct TiffImport {
  png_structp png;
  unsigned char* row_buffer;
  int multi_image_warnings;
};

[[noreturn]] void ImportError(ifdreader* r, const char* message) {
  png_error(static_cast<TiffImport*>(r->user)->png, message);
}

void ImportWarning(ifdreader* r, const char* message) {
  // Other warnings are dropped; this one is counted because the count becomes part of ReadTiff's
  // result.
  TiffImport* import = static_cast<TiffImport*>(r->user);
  if (std::strstr(message, "multi-image") != nullptr) ++import->multi_image_warnings;
}

uint32_t SampleAt(const unsigned char* row, uint64_t index, uint32_t bits) {
  // Bits are taken from the high end of each byte, and a sample may cross into the next byte. With
  // 4-bit samples and bytes 12 34 (hex), index 3 starts at bit 12 and yields 4.
  uint64_t bit = index * bits;
  uint32_t v = 0;
  for (uint32_t i = 0; i < bits; ++i, ++bit) {
    v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
  }
  return v;
}

}  // namespace

int dnsa_tiff_probe(const unsigned char* head, size_t size, const char** short_name,
                    const char** long_name) {
  // Returns -1 when there are too few bytes to judge, 0 for another signature and 1 for a match;
  // the names are written just for a match.
  if (size < 8) return -1;
  if (std::memcmp(head, "II*\0", 4) != 0 && std::memcmp(head, "MM\0*", 4) != 0) return 0;
  *short_name = "TIFF";
  *long_name = "Tagged Image File Format";
  return 1;
}

namespace {

struct TiffState {
  ifdreader reader;
  TiffImport import;
};

void FreeTiffState(void* state) {
  TiffState* s = static_cast<TiffState*>(state);
  dnsa_free(s->reader.strip_offsets);
  dnsa_free(s->import.row_buffer);
  // Clearing the pointers keeps a repeated call from releasing the same blocks twice.
  s->reader.strip_offsets = nullptr;
  s->import.row_buffer = nullptr;
}

int ReadTiff(png_structp png, png_infop info, FILE* stream, void* state) {
  TiffState* s = static_cast<TiffState*>(state);
  TiffImport& import = s->import;
  ifdreader* r = &s->reader;
  import.png = png;
  r->stream = stream;
  r->error_fn = [](ifdreader* rr, const char* m) { ImportError(rr, m); };
  r->warning_fn = ImportWarning;
  // Both hooks cast this pointer back to TiffImport, so it must be set before the directory is
  // read.
  r->user = &import;
  IfdReadDirectory(r);
  IfdValidate(r);
  static const int kColorTypes[4] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                     PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  const uint32_t spp = r->samples_per_pixel;
  const uint32_t bits = r->bits_per_sample;
  // Beyond this limit the sample count would index past the four entries of kColorTypes.
  if (spp > 4) ImportError(r, "Unsupported TIFF color space");
  if (bits > 16) ImportError(r, "Unsupported TIFF sample depth");
  if (r->photometric == 0 && bits > 8) ImportError(r, "Unsupported data in TIFF file");
  if (r->image_width > 0x7FFFFFFF || r->image_length > 0x7FFFFFFF) {
    ImportError(r, "Invalid image dimensions in TIFF file");
  }
  const int bit_depth = bits <= 8 ? 8 : 16;
  png_set_IHDR(png, info, static_cast<png_uint_32>(r->image_width),
               static_cast<png_uint_32>(r->image_length), bit_depth, kColorTypes[spp - 1],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const uint64_t length = RowLength(r);
  uint64_t first_offset = r->strip_offsets[0];
  // Strips may be stored in any order, so the start of the pixel data is the lowest offset, not
  // necessarily the first one.
  for (uint64_t i = 1; i < r->strip_count; ++i) {
    if (r->strip_offsets[i] < first_offset) first_offset = r->strip_offsets[i];
  }
  // Checked before the rows exist, so that -fix cannot turn it into a warning.
  dnsa_foreign_check_raster(png, stream, first_offset, length, r->image_length);
  png_bytepp rows = dnsa_foreign_alloc_rows(png, info, 0, 0);
  import.row_buffer = static_cast<unsigned char*>(dnsa_malloc(length));
  if (import.row_buffer == nullptr) ImportError(r, "Out of memory");
  // The largest sample value: 15 for 4 bits, 4095 for 12. It serves both as the divisor for
  // scaling and as the mirror point for inversion.
  const uint32_t max = (uint32_t{1} << bits) - 1;
  const uint64_t samples = r->image_width * spp;
  bool overflow_warned = false;
  for (uint64_t y = 0; y < r->image_length; ++y) {
    IfdReadRow(r, y, import.row_buffer);
    png_bytep out = rows[y];
    for (uint64_t i = 0; i < samples; ++i) {
      uint32_t v;
      // Whole-byte depths avoid the bit loop. Byte order matters for 16-bit samples alone; the
      // other depths are read as a packed bit string.
      if (bits == 8) {
        v = import.row_buffer[i];
      } else if (bits == 16) {
        v = Get16(r, import.row_buffer + 2 * i);
      } else {
        v = SampleAt(import.row_buffer, i, bits);
      }
      if (v > max) {
        if (!overflow_warned) png_warning(png, "Overflow in TIFF samples");
        overflow_warned = true;
        v = max;
      }
      // The remainder picks the first sample of each pixel, so a grey image's alpha sample is not
      // inverted.
      if (r->photometric == 0 && i % spp == 0) v = max - v;  // min-is-white grey
      if (bit_depth == 8) {
        // Adding max / 2 rounds to nearest: the 4-bit value 7 gives (7 + 7 * 255) / 15 = 119, and
        // 15 gives 255.
        out[i] = static_cast<png_byte>(bits == 8 ? v : (max / 2 + uint64_t{v} * 255) / max);
      } else {
        // Depths from 9 to 15 are stretched to the full 16-bit range: the 12-bit value 2048
        // becomes 32776, stored as 80 08 (hex), high byte first as PNG requires.
        const uint64_t w = bits == 16 ? v : (max / 2 + uint64_t{v} * 65535) / max;
        out[2 * i] = static_cast<png_byte>(w >> 8);
        out[2 * i + 1] = static_cast<png_byte>(w);
      }
    }
  }
  // The result is 1 for a single image and 2 when the directory pointed to a further one.
  return 1 + import.multi_image_warnings;
}

}  // namespace

int dnsa_tiff_read(png_structp png, png_infop info, FILE* stream) {
  // Zeroing matters: fields missing from the file are detected as zero, and FreeTiffState must not
  // find stray pointers after an early error.
  TiffState state = {};
  return dnsa_foreign_guard(png, info, stream, &state, ReadTiff, FreeTiffState);
}

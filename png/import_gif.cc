// GIF import: the first image on its logical screen, with interlacing and
// transparency; later images are only counted.
#include <cstdlib>
#include <cstring>

#include "png/allocation.h"
#include "png/foreign_internal.h"

namespace {

// Turns a GIF into an 8-bit palette image the size of its logical screen. The probe checks the
// signature; the read entry allocates the decoder and runs ReadGif under the guard, so a libpng
// error still releases it. ReadGif walks the blocks up to the ';' trailer and decodes only the
// first image: DecodeImage pulls codes from the sub-blocks, expands them and places each value
// through Put and Advance. Later images have their headers checked and their data skipped, so the
// stream stays aligned on block boundaries.
constexpr int kMaxCodes = 4096;
// A chain without repeats holds fewer than kMaxCodes entries, so only a looping table can fill
// this stack.
constexpr int kStackSize = 8192;

// Decoder state; plain data so that an error can free it and unwind.
struct GifDecoder {
  png_structp png;
  FILE* stream;
  // LZW.
  int min_code_size, clear_code, end_code, next_code, code_width;
  // A table entry is the string of code prefix[c] followed by the value suffix[c]. Walking it
  // yields the last value first, which is why the stack reverses it.
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t stack[kStackSize];
  uint32_t bits;      // bit accumulator, least significant first
  int bit_count;
  int block_left;     // bytes left in the current data sub-block
  bool blocks_done;   // the zero-length block was read
  bool range_warned;
};

[[noreturn]] void Fail(GifDecoder* d, const char* message) { png_error(d->png, message); }

// End of file raises an error instead of returning, so callers get 0 to 255 and need no check.
int ReadByte(GifDecoder* d) {
  const int c = std::getc(d->stream);
  if (c == EOF) Fail(d, std::ferror(d->stream) ? "Error reading GIF file"
                                               : "Unexpected end of GIF file");
  return c;
}

void ReadBytes(GifDecoder* d, unsigned char* out, size_t n) {
  if (std::fread(out, 1, n, d->stream) != n) {
    Fail(d, std::ferror(d->stream) ? "Error reading GIF file" : "Unexpected end of GIF file");
  }
}

// Skips data sub-blocks up to and including the zero-length one.
void SkipSubBlocks(GifDecoder* d) {
  unsigned char buf[255];
  for (int n; (n = ReadByte(d)) != 0;) ReadBytes(d, buf, static_cast<size_t>(n));
}

// The next code; -1 when the data ended with some bits left, -2 when none.
int ReadCode(GifDecoder* d) {
  // At most 11 bits are pending when a byte is added, so the accumulator never holds more than 19.
  // With width 9, bytes 0x00 and 0x03 give 0x300: the code is 256, and 7 bits with value 1 remain.
  while (d->bit_count < d->code_width) {
    if (d->block_left == 0) {
      // Once the zero-length block is read, no more bytes may be taken: they belong to the next
      // GIF block.
      if (d->blocks_done) return d->bit_count > 0 ? -1 : -2;
      d->block_left = ReadByte(d);
      if (d->block_left == 0) {
        d->blocks_done = true;
        continue;
      }
    }
    d->bits |= static_cast<uint32_t>(ReadByte(d)) << d->bit_count;
    d->bit_count += 8;
    --d->block_left;
  }
  const int code = static_cast<int>(d->bits & ((1u << d->code_width) - 1));
  d->bits >>= d->code_width;
  d->bit_count -= d->code_width;
  return code;
}

struct Frame {
  png_bytepp rows;
  int left, top, width, height;
  bool interlaced;
  int colors;
  // Position of the next pixel.
  int x, y, pass;
  bool complete;
};

// Moves to the next pixel. Interlaced rows come in four passes; a height of 5 gives the order 0,
// 4, 2, 1, 3.
void Advance(Frame* f) {
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  if (++f->x < f->width) return;
  f->x = 0;
  if (!f->interlaced) {
    if (++f->y >= f->height) f->complete = true;
    return;
  }
  f->y += kStep[f->pass];
  // A loop, because a low image can have no rows in several passes: with height 2, row 0 is
  // followed by row 1 of the last pass.
  while (f->y >= f->height) {
    if (++f->pass >= 4) {
      f->complete = true;
      return;
    }
    f->y = kStart[f->pass];
  }
}

void Put(GifDecoder* d, Frame* f, int value) {
  // Values beyond the last pixel are dropped, which keeps the row index inside the frame.
  if (f->complete) return;
  if (value >= f->colors) {
    if (!d->range_warned) png_warning(d->png, "Pixel value out of range in GIF image");
    d->range_warned = true;
    value = f->colors - 1;
  }
  f->rows[f->top + f->y][f->left + f->x] = static_cast<png_byte>(value);
  Advance(f);
}

void ResetTable(GifDecoder* d) {
  // The two codes after the literals are reserved for clear and end. A minimum size of 8 gives
  // clear 256, end 257, first free code 258 and width 9.
  d->next_code = d->clear_code + 2;
  d->code_width = d->min_code_size + 1;
}

// Decodes the image data into F; the stream is left after its sub-blocks.
void DecodeImage(GifDecoder* d, Frame* f) {
  d->clear_code = 1 << d->min_code_size;
  d->end_code = d->clear_code + 1;
  std::memset(d->prefix, 0, sizeof(d->prefix));
  std::memset(d->suffix, 0, sizeof(d->suffix));
  for (int i = 0; i < d->clear_code; ++i) d->suffix[i] = static_cast<uint8_t>(i);
  ResetTable(d);
  d->bits = 0;
  d->bit_count = 0;
  d->block_left = 0;
  d->blocks_done = false;
  int old_code = -1;
  int first = 0;
  for (;;) {
    int code = ReadCode(d);
    if (code == -2) {
      // Running out exactly on a code boundary is an error only while pixels are missing.
      if (!f->complete) Fail(d, "Ran off the end of input bits in LZW decoding");
      return;
    }
    if (code == -1) return;  // the data ended inside a code
    if (code == d->clear_code) {
      ResetTable(d);
      old_code = -1;
      continue;
    }
    if (code == d->end_code) break;
    if (old_code < 0) {
      // After a clear only literals are defined, and the first one adds no entry since it has no
      // predecessor.
      if (code > d->clear_code) Fail(d, "Invalid LZW code after a clear code");
      Put(d, f, code);
      old_code = first = code;
      continue;
    }
    const int in_code = code;
    int sp = 0;
    // With minimum size 2, codes 4, 1, 6 reach this case: 6 is not defined yet, so it expands to 1
    // followed by 1, and entry 6 is then stored as just that.
    if (code >= d->next_code) {  // the string being defined: previous + its first value
      d->stack[sp++] = static_cast<uint8_t>(first);
      code = old_code;
    }
    while (code > d->clear_code) {
      // A code above next_code is accepted and kept as old_code, so a prefix can point forward and
      // form a loop. The second test finds an entry naming itself, the first stops longer loops
      // and keeps a slot for the final literal.
      if (sp >= kStackSize - 1 || d->prefix[code] == code) {
        Fail(d, "Circular dependency found in LZW table");
      }
      d->stack[sp++] = d->suffix[code];
      code = d->prefix[code];
    }
    first = code;
    d->stack[sp++] = static_cast<uint8_t>(code);
    while (sp > 0) Put(d, f, d->stack[--sp]);
    if (d->next_code < kMaxCodes) {
      d->prefix[d->next_code] = static_cast<uint16_t>(old_code);
      d->suffix[d->next_code] = static_cast<uint8_t>(first);
      ++d->next_code;
      // The width grows as soon as the next free code no longer fits: after entry 511 is stored,
      // codes are read with 10 bits. At 12 bits it stays, and a full table is used unchanged until
      // a clear.
      if (d->next_code == (1 << d->code_width) && d->code_width < 12) ++d->code_width;
    }
    old_code = in_code;
  }
  // The rest of the current sub-block, then the others.
  unsigned char rest[255];
  if (d->block_left > 0) ReadBytes(d, rest, static_cast<size_t>(d->block_left));
  d->block_left = 0;
  // Skipping after the terminator was already read would swallow the blocks that follow.
  if (!d->blocks_done) SkipSubBlocks(d);
}

const png_color kDefaultColors[8] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0}, {0, 255, 255},
                                     {0, 255, 0},   {255, 0, 255},   {0, 0, 255}, {255, 255, 0}};

}  // namespace

int dnsa_gif_probe(const unsigned char* head, size_t size, const char** short_name,
                   const char** long_name) {
  // The signature and screen descriptor take 13 bytes.
  if (size < 13) return -1;
  if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return 0;
  *short_name = "GIF";
  *long_name = "Graphics Interchange Format";
  return 1;
}

namespace {

// Takes the address of the caller's pointer, so that it can be cleared with the release.
void FreeDecoder(void* state) {
  GifDecoder** d = static_cast<GifDecoder**>(state);
  dnsa_free(*d);
  *d = nullptr;
}

int ReadGif(png_structp png, png_infop info, FILE* stream, void* state) {
  GifDecoder* d = *static_cast<GifDecoder**>(state);
  d->png = png;
  d->stream = stream;
  unsigned char screen[13];
  ReadBytes(d, screen, 13);
  if (std::memcmp(screen, "GIF87a", 6) != 0 && std::memcmp(screen, "GIF89a", 6) != 0) return 0;
  const int screen_width = static_cast<int>(dnsa_le16(screen + 6));
  const int screen_height = static_cast<int>(dnsa_le16(screen + 8));
  const bool has_global = (screen[10] & 0x80) != 0;
  // The low three bits give 2 to 256 entries: 0 means 2, 7 means 256.
  const int global_size = has_global ? 2 << (screen[10] & 7) : 0;
  int background = screen[11];
  png_color global[256] = {};
  for (int i = 0; i < global_size; ++i) {
    unsigned char rgb[3];
    ReadBytes(d, rgb, 3);
    global[i] = png_color{rgb[0], rgb[1], rgb[2]};
  }
  if (screen_width == 0 || screen_height == 0) Fail(d, "Invalid dimensions in GIF image");
  // Without a global table the size is 0, so the background index becomes 0 as well.
  if (background >= global_size) background = 0;
  png_set_IHDR(png, info, static_cast<png_uint_32>(screen_width),
               static_cast<png_uint_32>(screen_height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The canvas is allocated at the first image: a screen alone costs nothing.
  png_bytepp rows = nullptr;

  int images = 0;
  int transparent = -1;
  bool bogus_warned = false;
  png_color palette[256] = {};
  int num_palette = 0;
  bool interlaced = false;
  for (;;) {
    const int c = ReadByte(d);
    if (c == ';') break;
    if (c == '!') {
      bogus_warned = false;
      const int label = ReadByte(d);
      unsigned char data[255];
      size_t total = 0;
      unsigned char gce[4] = {};
      // Collects the first four bytes even when they are split over sub-blocks; the rest of any
      // extension is read and dropped.
      for (int n; (n = ReadByte(d)) != 0;) {
        ReadBytes(d, data, static_cast<size_t>(n));
        for (int i = 0; i < n && total + i < 4; ++i) gce[total + i] = data[i];
        total += static_cast<size_t>(n);
      }
      if (label == 0xF9) {
        if (total < 4) {
          png_warning(png, "Broken graphic control extension in GIF file");
        } else if (images == 0 && transparent < 0 && (gce[0] & 1)) {
          // The first control extension that sets the transparency flag before the first image
          // wins.
          transparent = gce[3];
        }
      }
      continue;
    }
    if (c == ',') {
      bogus_warned = false;
      unsigned char desc[9];
      ReadBytes(d, desc, 9);
      Frame f = {};
      f.left = static_cast<int>(dnsa_le16(desc));
      f.top = static_cast<int>(dnsa_le16(desc + 2));
      f.width = static_cast<int>(dnsa_le16(desc + 4));
      f.height = static_cast<int>(dnsa_le16(desc + 6));
      f.interlaced = (desc[8] & 0x40) != 0;
      const int local_size = (desc[8] & 0x80) ? 2 << (desc[8] & 7) : 0;
      png_color local[256] = {};
      for (int i = 0; i < local_size; ++i) {
        unsigned char rgb[3];
        ReadBytes(d, rgb, 3);
        local[i] = png_color{rgb[0], rgb[1], rgb[2]};
      }
      // The rows have the size of the screen, so this check keeps Put's writes inside them.
      if (f.width == 0 || f.height == 0 || f.left + f.width > screen_width ||
          f.top + f.height > screen_height) {
        Fail(d, "Invalid dimensions in GIF image");
      }
      d->min_code_size = ReadByte(d);
      // Codes start one bit wider than this size, so 11 is the largest that keeps them within 12
      // bits and the tables.
      if (d->min_code_size > 11) Fail(d, "Invalid LZW code size");
      if (images++ > 0) {
        SkipSubBlocks(d);
        continue;
      }
      if (local_size > 0) {
        std::memcpy(palette, local, sizeof(local));
        num_palette = local_size;
      } else if (global_size > 0) {
        std::memcpy(palette, global, sizeof(global));
        num_palette = global_size;
      } else {
        std::memcpy(palette, kDefaultColors, sizeof(kDefaultColors));
        num_palette = 8;
      }
      // Pixels outside the frame, or not reached when the data end early, keep the background
      // index.
      rows = dnsa_foreign_alloc_rows(png, info, 0, background);
      f.rows = rows;
      f.colors = num_palette;
      interlaced = f.interlaced;
      DecodeImage(d, &f);
      // Advance has already put the rows in their final order; only the header still has to record
      // the interlacing.
      if (interlaced) dnsa_foreign_set_interlace(png, info, PNG_INTERLACE_ADAM7);
      png_set_PLTE(png, info, palette, num_palette);
      if (transparent >= 0) {
        png_byte alpha[256];
        std::memset(alpha, 255, sizeof(alpha));
        alpha[transparent] = 0;
        // Entries up to the transparent one are needed: index 5 gives six, the first five opaque.
        png_set_tRNS(png, info, alpha, transparent + 1, nullptr);
      }
      continue;
    }
    // Warns once per run of stray bytes; an extension or image rearms it. A file ending without
    // ';' fails in ReadByte.
    if (!bogus_warned) png_warning(png, "Bogus data in GIF file");
    bogus_warned = true;
  }
  // Returning 0 would mean that the file is not a GIF, so a missing image is raised as an error.
  if (images == 0) png_error(png, "No image in GIF file");
  return images;
}

}  // namespace

int dnsa_gif_read(png_structp png, png_infop info, FILE* stream) {
  // Zeroed memory matters: range_warned is not set anywhere before Put tests it.
  GifDecoder* d = static_cast<GifDecoder*>(dnsa_calloc(1, sizeof(GifDecoder)));
  if (d == nullptr) png_error(png, "Out of memory in GIF decoder");
  return dnsa_foreign_guard(png, info, stream, &d, ReadGif, FreeDecoder);
}

// The tolerant GIF reader and the LZW decoder. Damaged input yields a stream
// plus reports through the error callback; only a missing "GIF" signature is
// refused.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "gif/gif.h"

namespace {

Gif_ReadErrorHandler default_error_handler = nullptr;

constexpr int kMaxCode = 4096;
// A read stops at this many bytes that start no known block.
constexpr int kMaxUnknownBlocks = 20;
constexpr int kMaxReportedCodeErrors = 20;

// ---------------------------------------------------------------------------
// Byte source: a file or a memory block. The end reads as zero bytes.

struct Gif_Reader {
  // is_record picks the source: either f is read, or data up to length; the other is not touched.
  // pos counts consumed bytes in both cases.
  FILE* f;
  const uint8_t* data;
  uint64_t length;
  uint64_t pos;
  bool is_record;

  // The end looks like a zero byte, which also closes a chain of sub-blocks. Where the difference
  // matters, callers ask at_end().
  int get_byte() {
    if (is_record) return pos < length ? data[pos++] : 0;
    const int c = getc(f);
    if (c == EOF) return 0;
    ++pos;
    return c;
  }
  // Copies up to n bytes, zero-filling the rest; returns the bytes available.
  uint32_t get_block(uint8_t* p, uint32_t n) {
    uint64_t got;
    if (is_record) {
      const uint64_t left = pos < length ? length - pos : 0;
      got = left < n ? left : n;
      if (got) std::memcpy(p, data + pos, got);
    } else {
      got = fread(p, 1, n, f);
    }
    pos += got;
    // Callers go on to use all n bytes, so a short read must not leave any unset.
    if (got < n) std::memset(p + got, 0, n - got);
    return static_cast<uint32_t>(got);
  }
  int get_unsigned16() {
    // The low byte needs its own statement: the operands of | have no fixed order, so two reads in
    // one expression could be swapped.
    const int lo = get_byte();
    return lo | (get_byte() << 8);
  }
  bool at_end() {
    if (is_record) return pos >= length;
    // For a file the end only shows on reading, so one byte is fetched and put back; pos does not
    // change.
    const int c = getc(f);
    if (c == EOF) return true;
    ungetc(c, f);
    return false;
  }
  void skip_sub_blocks() {
    uint8_t buf[256];
    // Stops after a zero length byte or at the end of the data. A length is at most 255, so buf is
    // large enough.
    for (int n = get_byte(); n > 0 && !at_end(); n = get_byte()) get_block(buf, n);
  }
};

// ---------------------------------------------------------------------------
// Decoding context, one per read or per on-demand decode.

struct Gif_Context {
  Gif_Stream* stream;
  Gif_Image* gfi;  // the pending image: what the error callback receives
  uint16_t* prefix;
  uint8_t* suffix;
  uint16_t* length;
  uint8_t* image;
  uint64_t image_size;  // pixels in the buffer
  uint64_t decodepos;   // may pass image_size; excess pixels are dropped
  Gif_ReadErrorHandler handler;
  // Index 0 counts warnings, index 1 errors.
  unsigned errors[2];
  int unknown_blocks;
  char* frame_name;
  // Address of the link where the next extension goes. It points into the pending image's list, so
  // it must be set anew with each new pending image.
  Gif_Extension** extension_tail;

  void init(Gif_Stream* s, Gif_ReadErrorHandler h) {
    std::memset(this, 0, sizeof(*this));
    stream = s;
    handler = h ? h : default_error_handler;
    // Zeroed once per read; the LZW roots are set again on every clear, so
    // corrupt data never reads an unset entry.
    prefix = Gif_NewArray<uint16_t>(kMaxCode);
    suffix = Gif_NewArray<uint8_t>(kMaxCode);
    length = Gif_NewArray<uint16_t>(kMaxCode);
    std::memset(prefix, 0, sizeof(uint16_t) * kMaxCode);
    std::memset(suffix, 0, kMaxCode);
    std::memset(length, 0, sizeof(uint16_t) * kMaxCode);
  }
  // Frees only the context's own storage. The stream and image belong to others; frame_name is
  // still set here if no image followed the name.
  void clear() {
    Gif_Free(prefix);
    Gif_Free(suffix);
    Gif_Free(length);
    Gif_Free(frame_name);
  }
};

void report(Gif_Context* gfc, int is_error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void report(Gif_Context* gfc, int is_error, const char* format, ...) {
  // Counted even without a handler, because the stream's error count and the result of
  // Gif_FullUncompressImage are taken from here.
  ++gfc->errors[is_error > 0];
  if (!gfc->handler) return;
  char message[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  gfc->handler(gfc->stream, gfc->gfi, is_error, message);
}

void report_complete(Gif_Context* gfc) {
  // A kind of -1 with a null message tells the handler that reading is finished.
  if (gfc->handler) gfc->handler(gfc->stream, gfc->gfi, -1, nullptr);
}

// ---------------------------------------------------------------------------
// LZW decoding

void reset_table(Gif_Context* gfc, int clear_code) {
  for (int c = 0; c < clear_code; ++c) {
    gfc->prefix[c] = 0;
    gfc->suffix[c] = static_cast<uint8_t>(c);
    gfc->length[c] = 1;
  }
  // The clear and end entries are the prefixes of the dummy definitions
  // that follow a clear; they stand for the empty string.
  for (int c = clear_code; c <= clear_code + 1; ++c) {
    gfc->prefix[c] = 0;
    gfc->suffix[c] = 0;
    gfc->length[c] = 0;
  }
}

// Writes the string of `code` at decodepos (inside the buffer only); returns
// its first pixel.
int emit_string(Gif_Context* gfc, int code) {
  const int n = gfc->length[code];
  uint64_t p = gfc->decodepos + n;
  int first = 0;
  for (int i = 0; i < n; ++i) {
    --p;
    first = gfc->suffix[code];
    if (p < gfc->image_size) gfc->image[p] = static_cast<uint8_t>(first);
    code = gfc->prefix[code];
  }
  gfc->decodepos += n;
  return first;
}

void decode_image_data(Gif_Context* gfc, Gif_Reader* grr) {
  // Clamped to 2..11, so the first code width is at most 12 and the tables of 4096 entries
  // suffice.
  int min_code_size = grr->get_byte();
  if (min_code_size > 11) {
    report(gfc, 1, "image corrupted, min_code_size too big");
    min_code_size = 11;
  } else if (min_code_size < 2) {
    report(gfc, 1, "image corrupted, min_code_size too small");
    min_code_size = 2;
  }
  const int clear_code = 1 << min_code_size;
  const int eoi_code = clear_code + 1;
  reset_table(gfc, clear_code);
  int bits_needed = min_code_size + 1;
  // Starts one below the first usable code. The first code after a clear thus writes its
  // definition into the end entry, which is never emitted, and needs no special case: for 8 bits
  // it fills 257, and the second code fills 258.
  int next_code = eoi_code;
  int old_code = clear_code;

  // Unread bits: at most two bytes of a previous sub-block, then one block.
  uint8_t buffer[2 + 255 + 2] = {};
  uint32_t buffer_bits = 0;  // valid bits in buffer
  uint32_t bit_pos = 0;
  bool zero_block_seen = false;

  while (true) {
    // Refills until a whole code is available, in a loop because a sub-block may hold just one
    // byte. Fewer than 12 bits are unread, so they span at most two bytes, which move to the front
    // before the next block is added.
    while (buffer_bits - bit_pos < static_cast<uint32_t>(bits_needed)) {
      const uint32_t first_byte = bit_pos >> 3;
      const uint32_t keep = (buffer_bits >> 3) - first_byte;
      std::memmove(buffer, buffer + first_byte, keep);
      bit_pos &= 7;
      buffer_bits = keep * 8;
      // The end of the data counts as the zero block. Leftover bits too few for a code are
      // dropped.
      const int n = grr->at_end() ? 0 : grr->get_byte();
      if (n == 0) {
        zero_block_seen = true;
        break;
      }
      buffer_bits += grr->get_block(buffer + keep, n) * 8;
    }
    if (zero_block_seen) break;

    // A code begins at bit 0 to 7 of its byte and has up to 12 bits, so three bytes cover it. With
    // bit_pos 9 and 9 bits needed, bytes 1 to 3 are loaded, shifted right by 1 and masked with
    // 511.
    uint32_t word = buffer[bit_pos >> 3] | (buffer[(bit_pos >> 3) + 1] << 8) |
                    (buffer[(bit_pos >> 3) + 2] << 16);
    // The third byte may lie past the valid bits; it is masked off.
    int code = (word >> (bit_pos & 7)) & ((1 << bits_needed) - 1);
    bit_pos += bits_needed;

    if (code == clear_code) {
      bits_needed = min_code_size + 1;
      next_code = eoi_code;
      reset_table(gfc, clear_code);
      continue;
    }
    if (code == eoi_code) {
      // Consumes whatever follows the end code up to and including the zero block, so the caller
      // finds the next GIF block.
      grr->skip_sub_blocks();
      break;
    }
    // While the table is filling, a code may be at most the one being defined now. Once it is
    // full, next_code is parked at clear_code, all 4096 entries are defined and every code is
    // allowed.
    if (code > next_code && next_code != clear_code && next_code != 0) {
      // The closing message raises the count past the limit too, so later bad codes are neither
      // reported nor counted.
      if (gfc->errors[1] < kMaxReportedCodeErrors)
        report(gfc, 1, "image corrupted, code out of range");
      else if (gfc->errors[1] == kMaxReportedCodeErrors)
        report(gfc, 1, "(not reporting more errors)");
      code = 0;
    }

    // Prefix and length are set before the string is written, because code may be the very entry
    // being defined. Its last pixel equals its first, known only afterwards, and is patched in
    // below. After code 65, a code 258 equal to next_code gets prefix 65 and length 2, and comes
    // out as 65 65.
    gfc->prefix[next_code] = static_cast<uint16_t>(old_code);
    gfc->length[next_code] = static_cast<uint16_t>(gfc->length[old_code] + 1);
    const int first = emit_string(gfc, code);
    gfc->suffix[next_code] = static_cast<uint8_t>(first);
    if (code == next_code && gfc->decodepos - 1 < gfc->image_size)
      gfc->image[gfc->decodepos - 1] = static_cast<uint8_t>(first);

    if (next_code != clear_code) {
      ++next_code;
      // Nine-bit codes end when next_code reaches 512, and reading goes on with ten. At 4096 the
      // width stays 12 and next_code is parked at clear_code: later definitions overwrite that one
      // entry, which is never emitted, until a clear resets the table.
      if (next_code == (1 << bits_needed)) {
        if (bits_needed < 12)
          ++bits_needed;
        else
          next_code = clear_code;
      }
    }
    old_code = code;
  }

  if (gfc->decodepos < gfc->image_size) {
    const uint64_t missing = gfc->image_size - gfc->decodepos;
    report(gfc, 1, "missing %llu %s of image data",
           static_cast<unsigned long long>(missing), missing == 1 ? "pixel" : "pixels");
    // Creating the raster does not clear it, so pixels that never arrived are set to 0 here.
    std::memset(gfc->image + gfc->decodepos, 0, missing);
  } else if (gfc->decodepos >= gfc->image_size + 2) {
    // One excess pixel passes silently: an image of 100 pixels is reported from 102 on.
    report(gfc, 0, "%llu superfluous pixels of image data",
           static_cast<unsigned long long>(gfc->decodepos - gfc->image_size));
  }
}

// Most pixels `bytes` of LZW data can produce: at most 8 * bytes / 3 codes
// (codes are at least 3 bits), the i-th of which emits at most i pixels and
// never more than the 4096 of the longest string.
uint64_t max_decodable_pixels(uint64_t bytes) {
  const uint64_t codes = bytes * 8 / 3;
  return codes <= 8192 ? codes * (codes + 1) / 2 : codes * 4096;
}

// A frame that declares a large raster its data could not fill even a
// fraction of is refused as an allocation the model will not make: the
// raster would be almost all missing pixels.
const uint64_t kLargeRaster = uint64_t(1) << 24;

// Decodes one frame into a fresh raster of the image.
void decode_into_raster(Gif_Context* gfc, Gif_Image* gfi, Gif_Reader* grr) {
  const uint64_t declared = static_cast<uint64_t>(gfi->width) * gfi->height;
  if (declared > kLargeRaster && grr->is_record &&
      declared / 16 > max_decodable_pixels(grr->length - std::min(grr->pos, grr->length)))
    Gif_FailAllocation(0);
  Gif_CreateUncompressedImage(gfi, gfi->interlace);
  gfc->image = gfi->image_data;
  gfc->image_size = static_cast<uint64_t>(gfi->width) * gfi->height;
  gfc->decodepos = 0;
  const unsigned errors_before = gfc->errors[1];
  decode_image_data(gfc, grr);
  gfi->compressed_errors = gfc->errors[1] - errors_before;
}

// Appends n bytes to a growing buffer.
void append_bytes(uint8_t** buf, uint64_t* len, uint64_t* cap, const uint8_t* p,
                  uint64_t n) {
  // Growth is by doubling, so the caller must start with a capacity above zero.
  if (*len + n > *cap) {
    while (*len + n > *cap) *cap *= 2;
    *buf = Gif_ReArray(*buf, *cap);
  }
  std::memcpy(*buf + *len, p, n);
  *len += n;
}

// Appends the data sub-blocks that follow, then a zero byte. Packetized data
// keeps each block's length byte; a block cut short by the end of the data gets
// its length byte lowered to what was present.
void append_sub_blocks(Gif_Reader* grr, uint8_t** buf, uint64_t* len, uint64_t* cap,
                       bool packetized) {
  // Byte 0 is kept free for the length, so a packetized block can be appended in one piece.
  uint8_t block[256];
  while (!grr->at_end()) {
    const int n = grr->get_byte();
    if (n == 0) break;
    const uint32_t got = grr->get_block(block + 1, n);
    if (got == 0) break;
    // Lengths are kept in 32 bits; anything beyond is dropped.
    if (*len + got + 2 > UINT32_MAX) {
      grr->skip_sub_blocks();
      break;
    }
    // Uses the number of bytes present rather than the one announced, so a block cut short still
    // describes itself correctly.
    block[0] = static_cast<uint8_t>(got);
    if (packetized)
      append_bytes(buf, len, cap, block, got + 1);
    else
      append_bytes(buf, len, cap, block + 1, got);
    if (got < static_cast<uint32_t>(n)) break;
  }
  // For packetized data this is the zero block, for plain data a closing NUL. It is counted in
  // len; read_sub_blocks takes it off again.
  block[0] = 0;
  append_bytes(buf, len, cap, block, 1);
}

// Kept compressed data always ends with its zero block.
void keep_compressed_from_file(Gif_Image* gfi, Gif_Reader* grr) {
  uint64_t cap = 1024, len = 0;
  uint8_t* buf = Gif_NewArray<uint8_t>(cap);
  const uint8_t min_code_size = static_cast<uint8_t>(grr->get_byte());
  append_bytes(&buf, &len, &cap, &min_code_size, 1);
  append_sub_blocks(grr, &buf, &len, &cap, true);
  gfi->compressed = buf;
  gfi->compressed_len = static_cast<uint32_t>(len);
  gfi->free_compressed = Gif_Free;
}

// Walks the sub-blocks to find where the image data ends, moves the reader there, then either
// points into the record or makes a copy.
void keep_compressed_from_record(Gif_Image* gfi, Gif_Reader* grr, bool borrow) {
  const uint64_t start = grr->pos;
  uint64_t p = start + 1;  // after the minimum code size
  bool complete = false;
  uint64_t last_block = 0;
  uint64_t last_block_bytes = 0;
  while (p < grr->length) {
    const uint64_t n = grr->data[p];
    if (n == 0) {
      ++p;
      complete = true;
      break;
    }
    last_block = p;
    const uint64_t left = grr->length - p - 1;
    // The last block may announce more than the record still holds; only what is there counts.
    last_block_bytes = n < left ? n : left;
    p += 1 + last_block_bytes;
  }
  // If the record ended before the minimum code size, p already lies one past the end.
  if (p > grr->length) p = grr->length;
  const uint64_t scanned = p > start ? p - start : 0;
  grr->pos = p;
  if (complete && borrow) {
    // Borrowed bytes have no release function, so the record's memory must outlive the image. Only
    // data with its zero block qualifies, because nothing can be appended in place.
    gfi->compressed = const_cast<uint8_t*>(grr->data + start);
    gfi->compressed_len = static_cast<uint32_t>(scanned);
    gfi->free_compressed = nullptr;
    return;
  }
  // Truncated data is copied and closed: the length byte of a cut sub-block
  // is lowered (a length byte with nothing after it becomes the zero block)
  // and the zero block appended.
  uint64_t len = complete ? scanned : scanned + 1;
  // Even with nothing left in the record, the copy has a code size byte and a zero block.
  if (len < 2) len = 2;
  uint8_t* buf = Gif_NewArray<uint8_t>(len);
  std::memset(buf, 0, len);
  if (scanned) std::memcpy(buf, grr->data + start, scanned);
  if (!complete && last_block) {
    // If a block announces 200 bytes and 50 remain, its length byte becomes 50 and the extra byte
    // in len closes the data. If none remain, the length byte becomes 0 and serves as the zero
    // block itself, so len ends right there.
    buf[last_block - start] = static_cast<uint8_t>(last_block_bytes);
    if (last_block_bytes == 0) len = last_block - start + 1;
  }
  gfi->compressed = buf;
  gfi->compressed_len = static_cast<uint32_t>(len);
  gfi->free_compressed = Gif_Free;
}

void skip_image_data(Gif_Reader* grr) {
  grr->get_byte();  // minimum code size
  grr->skip_sub_blocks();
}

Gif_Colormap* read_colormap(Gif_Reader* grr, int packed) {
  // The low three bits give 2 to 256 colours: 0 means 2, 7 means 256.
  const int ncol = 1 << ((packed & 7) + 1);
  Gif_Colormap* cm = Gif_NewFullColormap(ncol, ncol);
  uint8_t rgb[3 * 256];
  // Entries missing at the end of the data read as zero, that is black.
  grr->get_block(rgb, 3 * ncol);
  for (int i = 0; i < ncol; ++i) {
    Gif_Color& c = cm->col[i];
    c.haspixel = 0;
    c.gfc_red = rgb[3 * i];
    c.gfc_green = rgb[3 * i + 1];
    c.gfc_blue = rgb[3 * i + 2];
    c.pixel = 0;
  }
  // This count belongs to the stream or image the map is stored in.
  cm->refcount = 1;
  return cm;
}

// The image exists before its descriptor is read, because graphic control, comments and other
// extensions come ahead of the frame they describe and are collected in it.
void new_pending_image(Gif_Context* gfc) {
  gfc->gfi = Gif_NewImage();
  gfc->extension_tail = &gfc->gfi->extension_list;
}

void read_image(Gif_Context* gfc, Gif_Reader* grr, int read_flags) {
  Gif_Image* gfi = gfc->gfi;
  Gif_Stream* gfs = gfc->stream;
  // Ownership of the name passes to the image, so the context must forget it.
  gfi->identifier = gfc->frame_name;
  gfc->frame_name = nullptr;
  Gif_AddImage(gfs, gfi);

  const int left = grr->get_unsigned16();
  const int top = grr->get_unsigned16();
  int width = grr->get_unsigned16();
  int height = grr->get_unsigned16();
  // A zero size falls back to the screen size; it is an error only if that is zero too.
  if (width == 0) width = gfs->screen_width;
  if (height == 0) height = gfs->screen_height;
  gfi->left = static_cast<uint16_t>(left);
  gfi->top = static_cast<uint16_t>(top);
  gfi->width = static_cast<uint16_t>(width);
  gfi->height = static_cast<uint16_t>(height);
  if (width == 0 || height == 0) {
    report(gfc, 1, "image has zero width and/or height");
    Gif_MakeImageEmpty(gfi);
    // Without flags the frame's data is skipped below, leaving the one-pixel raster in place while
    // the reader still moves past the frame.
    read_flags = 0;
  }
  if (gfi->left + gfi->width > 65535 || gfi->top + gfi->height > 65535) {
    report(gfc, 1, "image position and/or dimensions out of range");
    Gif_MakeImageEmpty(gfi);
    read_flags = 0;
  }

  const int packed = grr->get_byte();
  // Read for rejected frames as well, otherwise the colours would be taken for image data.
  if (packed & 0x80) gfi->local = read_colormap(grr, packed);
  gfi->interlace = (packed & 0x40) ? 1 : 0;

  if (read_flags & READ_KEEP_COMPRESSED) {
    if (grr->is_record)
      keep_compressed_from_record(gfi, grr, (read_flags & READ_BORROW_RECORD) != 0);
    else
      keep_compressed_from_file(gfi, grr);
    if (read_flags & READ_DECODE_PIXELS) {
      // The source has already been read past this frame, so decoding runs over the kept bytes.
      Gif_Reader kept = {nullptr, gfi->compressed, gfi->compressed_len, 0, true};
      decode_into_raster(gfc, gfi, &kept);
    }
  } else if (read_flags & READ_DECODE_PIXELS) {
    decode_into_raster(gfc, gfi, grr);
  } else {
    skip_image_data(grr);
  }
  // The finished image now belongs to the stream; what follows describes another one.
  new_pending_image(gfc);
}

// Concatenates the data sub-blocks of an extension; a zero byte follows the
// data but is not counted.
uint8_t* read_sub_blocks(Gif_Reader* grr, uint64_t* out_len, bool packetized) {
  uint64_t cap = 256, len = 0;
  uint8_t* buf = Gif_NewArray<uint8_t>(cap);
  // At least the closing byte is always appended, so len is 1 or more and the subtraction below
  // cannot wrap.
  append_sub_blocks(grr, &buf, &len, &cap, packetized);
  *out_len = len - 1;
  return buf;
}

void read_graphic_control(Gif_Context* gfc, Gif_Reader* grr) {
  Gif_Image* gfi = gfc->gfi;
  int n = grr->get_byte();
  if (n == 4) {
    const int packed = grr->get_byte();
    // A packed byte of 9 gives disposal 2, with its lowest bit marking the transparent index as
    // valid.
    gfi->disposal = static_cast<uint8_t>((packed >> 2) & 7);
    gfi->delay = static_cast<uint16_t>(grr->get_unsigned16());
    const int transparent = grr->get_byte();
    gfi->transparent = static_cast<int16_t>((packed & 1) ? transparent : -1);
  } else if (n > 0) {
    report(gfc, 1, "bad graphic extension");
    uint8_t block[256];
    grr->get_block(block, n);
  }
  // A zero length was already the terminator; reading on would swallow the next GIF block.
  if (n == 0) return;
  uint8_t block[256];
  // Consumes further blocks up to the terminator and reports each of them.
  while (!grr->at_end() && (n = grr->get_byte()) > 0) {
    report(gfc, 1, "bad graphic extension");
    grr->get_block(block, n);
  }
}

void read_comment(Gif_Context* gfc, Gif_Reader* grr) {
  uint64_t len;
  uint8_t* text = read_sub_blocks(grr, &len, false);
  // Comment lengths are kept as int, so longer texts are dropped along with empty ones.
  if (len == 0 || len > INT32_MAX) {
    Gif_Free(text);
    return;
  }
  // Several comments ahead of one frame collect in the same list.
  if (!gfc->gfi->comment) gfc->gfi->comment = Gif_NewComment();
  Gif_AddCommentTake(gfc->gfi->comment, reinterpret_cast<char*>(text),
                     static_cast<int>(len));
}

void read_frame_name(Gif_Context* gfc, Gif_Reader* grr) {
  uint64_t len;
  uint8_t* text = read_sub_blocks(grr, &len, false);
  if (len == 0) {
    Gif_Free(text);
    return;
  }
  // If two names precede a frame, the later one wins.
  Gif_Free(gfc->frame_name);
  gfc->frame_name = reinterpret_cast<char*>(text);  // NUL-terminated by read_sub_blocks
}

void keep_unknown_extension(Gif_Context* gfc, Gif_Reader* grr, int kind,
                            const uint8_t* appname, int applength) {
  uint64_t len;
  uint8_t* data = read_sub_blocks(grr, &len, true);
  // An extension without data leaves no trace.
  if (len == 0) {
    Gif_Free(data);
    return;
  }
  Gif_Extension* e = Gif_NewExtension(kind, reinterpret_cast<const char*>(appname),
                                      applength);
  e->data = data;
  e->length = static_cast<uint32_t>(len);
  e->packetized = 1;
  e->free_data = Gif_Free;
  // Linked here directly instead of through Gif_AddExtension, since extension_tail already knows
  // the end of the list. Both owners are set; finish_pending_image clears the image if no frame
  // follows.
  e->stream = gfc->stream;
  e->image = gfc->gfi;
  *gfc->extension_tail = e;
  gfc->extension_tail = &e->next;
}

void read_application(Gif_Context* gfc, Gif_Reader* grr) {
  uint8_t id[256];
  const int n = grr->get_byte();
  const uint32_t got = grr->get_block(id, n);
  // got is at most 255, so the NUL fits.
  id[got] = 0;
  const bool looping = got == 11 && (std::memcmp(id, "NETSCAPE2.0", 11) == 0 ||
                                     std::memcmp(id, "ANIMEXTS1.0", 11) == 0);
  if (!looping) {
    if (n == 0) return;  // no identifier block: the extension ends here
    keep_unknown_extension(gfc, grr, 255, id, static_cast<int>(got));
    return;
  }
  const int len = grr->get_byte();
  if (len == 3) {
    uint8_t b[3];
    // Bytes 1 and 2 hold the count, low byte first: 0 and 1 give 256. Byte 0 is not checked, and a
    // short read leaves the earlier count in place.
    if (grr->get_block(b, 3) == 3) gfc->stream->loopcount = b[1] | (b[2] << 8);
    if (grr->at_end()) return;
    // Normally the terminator. Anything else is a further block, which is reported and skipped
    // with the rest.
    const int extra = grr->get_byte();
    if (extra == 0) return;
    report(gfc, 1, "bad loop extension");
    uint8_t block[256];
    grr->get_block(block, extra);
    grr->skip_sub_blocks();
    return;
  }
  report(gfc, 1, "bad loop extension");
  // The zero length has already ended the extension, so nothing is left to skip.
  if (len == 0) return;
  uint8_t block[256];
  grr->get_block(block, len);
  grr->skip_sub_blocks();
}

void read_extension(Gif_Context* gfc, Gif_Reader* grr) {
  const int label = grr->get_byte();
  switch (label) {
    case 0xF9: read_graphic_control(gfc, grr); break;
    case 0xFE: read_comment(gfc, grr); break;
    case 0xCE: read_frame_name(gfc, grr); break;
    case 0xFF: read_application(gfc, grr); break;
    default: keep_unknown_extension(gfc, grr, label, nullptr, 0); break;
  }
}

// Comments and extensions of the pending image after the last frame belong
// to the stream's end.
void finish_pending_image(Gif_Context* gfc) {
  Gif_Image* gfi = gfc->gfi;
  Gif_Stream* gfs = gfc->stream;
  if (gfi->comment) {
    gfs->end_comment = gfi->comment;
    // Cleared so that deleting the image below does not free what the stream now owns.
    gfi->comment = nullptr;
  }
  gfs->end_extension_list = gfi->extension_list;
  // With image null, Gif_DeleteExtension looks for the entry in the stream's end list, where it
  // now is.
  for (Gif_Extension* e = gfi->extension_list; e; e = e->next) e->image = nullptr;
  gfi->extension_list = nullptr;
  // The image was never added to a stream, so its count is 0 and this destroys it. Image deletion
  // hooks run for it as well.
  Gif_DeleteImage(gfi);
  // Later messages reach the handler with a null image.
  gfc->gfi = nullptr;
}

Gif_Stream* read_gif(Gif_Reader* grr, int read_flags, const char* landmark,
                     Gif_ReadErrorHandler handler) {
  uint8_t signature[6];
  if (grr->get_block(signature, 3) != 3 || std::memcmp(signature, "GIF", 3) != 0)
    return nullptr;
  // The version is read past without being checked.
  grr->get_block(signature + 3, 3);

  Gif_Stream* gfs = Gif_NewStream();
  Gif_Context gfc;
  gfc.init(gfs, handler);
  new_pending_image(&gfc);
  gfs->landmark = Gif_CopyString(landmark);

  gfs->screen_width = static_cast<uint16_t>(grr->get_unsigned16());
  gfs->screen_height = static_cast<uint16_t>(grr->get_unsigned16());
  const int packed = grr->get_byte();
  const int background = grr->get_byte();
  grr->get_byte();  // aspect ratio
  if (packed & 0x80) {
    gfs->global = read_colormap(grr, packed);
    // The background is an index into the global colormap and means nothing without one.
    gfs->background = static_cast<uint16_t>(background);
  } else {
    gfs->background = 256;
  }

  while (!grr->at_end()) {
    // Taken before the byte is read, so the message names the position of the byte itself.
    const uint64_t offset = grr->pos;
    const int block = grr->get_byte();
    if (block == 0x2C) {
      read_image(&gfc, grr, read_flags);
    } else if (block == 0x3B) {
      break;
    } else if (block == 0x21) {
      read_extension(&gfc, grr);
    } else {
      // Only the first stray byte is reported, so a damaged stretch adds one error. The count is
      // never reset, and the 21st stray byte in the whole input ends the read.
      if (gfc.unknown_blocks == 0)
        report(&gfc, 1, "unknown block type %d at file offset %llu", block,
               static_cast<unsigned long long>(offset));
      if (++gfc.unknown_blocks > kMaxUnknownBlocks) break;
    }
  }

  finish_pending_image(&gfc);
  gfs->errors = gfc.errors[1];
  // Checked only after an error-free read, since after damage the place where reading stopped says
  // little. It counts as a warning and does not change gfs->errors.
  if (gfc.errors[1] == 0 && !(read_flags & READ_ALLOW_TRAILING) && !grr->at_end())
    report(&gfc, 0, "trailing garbage after GIF ignored");
  report_complete(&gfc);
  gfc.clear();
  return gfs;
}

}  // namespace

void Gif_SetErrorHandler(Gif_ReadErrorHandler handler) {
  default_error_handler = handler;
}

Gif_Stream* Gif_FullReadFile(FILE* f, int read_flags, const char* landmark,
                             Gif_ReadErrorHandler handler) {
  if (!f) return nullptr;
  Gif_Reader grr = {f, nullptr, 0, 0, false};
  return read_gif(&grr, read_flags, landmark, handler);
}

Gif_Stream* Gif_FullReadRecord(const Gif_Record* record, int read_flags,
                               const char* landmark, Gif_ReadErrorHandler handler) {
  if (!record) return nullptr;
  // Borrowing is only about kept compressed data, so asking for it turns keeping on.
  if (read_flags & READ_BORROW_RECORD) read_flags |= READ_KEEP_COMPRESSED;
  Gif_Reader grr = {nullptr, record->data, record->length, 0, true};
  return read_gif(&grr, read_flags, landmark, handler);
}

Gif_Stream* Gif_ReadFile(FILE* f) {
  return Gif_FullReadFile(f, READ_DECODE_PIXELS, nullptr, nullptr);
}

Gif_Stream* Gif_ReadRecord(const Gif_Record* record) {
  return Gif_FullReadRecord(record, READ_DECODE_PIXELS, nullptr, nullptr);
}

// Decodes the kept compressed data on demand and leaves it in place. Returns 2 if rows already
// exist, 1 after a clean decode, and 0 if there is nothing to decode or errors occurred; in the
// latter case the raster is still set, with missing pixels as 0.
int Gif_FullUncompressImage(Gif_Stream* stream, Gif_Image* gfi,
                            Gif_ReadErrorHandler handler) {
  if (gfi->img) return 2;
  if (gfi->image_data || !gfi->compressed) return 0;
  Gif_Context gfc;
  gfc.init(stream, handler);
  gfc.gfi = gfi;
  Gif_Reader grr = {nullptr, gfi->compressed, gfi->compressed_len, 0, true};
  decode_into_raster(&gfc, gfi, &grr);
  // The closing call is made only if something was reported, so a clean decode never calls the
  // handler.
  if (gfc.errors[0] || gfc.errors[1]) report_complete(&gfc);
  const int ok = gfc.errors[1] == 0;
  gfc.clear();
  return ok;
}

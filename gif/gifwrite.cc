// The GIF writer: file layout (GIF87a/GIF89a, screen, tables, extensions,
// frames), whole-file, in-memory and incremental output, and recompression of
// single frames.
#include <cstring>

#include "gif/gif.h"
#include "gif/giflzwenc.h"

// Turns a Gif_Stream into GIF bytes, or a single frame's pixels into LZW data. The public entry
// points set up a Gif_Writer with init_writer, and the code below them emits through its
// byte_putter and block_putter, so the same path fills a FILE or a growing memory block. Header,
// frames and trailer must go out in that order: write_header sets global_size and write_image sets
// local_size, and careful mode later derives LZW code sizes from both. Kept compressed data is
// copied where possible; otherwise the raster is compressed, after a temporary decode if needed.
struct Gif_Writer {
  FILE* f;
  // Memory output: cap bytes allocated, pos bytes used. Code that hands the block on must null
  // this first, or clear_writer frees it.
  uint8_t* v;
  uint64_t pos;
  uint64_t cap;
  Gif_CompressInfo gcinfo;
  // Both sizes are entry counts as written, a power of two from 2 to 256, or 0 for no table.
  int global_size;
  int local_size;
  // Sticky: a failed write sets it and output carries on, so one test at the end covers the whole
  // file.
  int errors;
  int cleared;
  Gif_CodeTable* code_table;
  Gif_ByteSink sink;  // first member use: put_block below
  void (*byte_putter)(uint8_t byte, Gif_Writer* gw);
  void (*block_putter)(const uint8_t* data, size_t length, Gif_Writer* gw);
};

namespace {

Gif_WriteWarningHandler write_warning_handler = nullptr;

void warn(const Gif_Stream* gfs, const Gif_Image* gfi, const char* message) {
  if (write_warning_handler) write_warning_handler(gfs, gfi, message);
}

// Largest compressed-data piece handed to the output at once.
constexpr uint32_t kCopyPiece = 28672;

// The file putters leave pos alone; it counts bytes in memory mode only.
void file_byte_putter(uint8_t byte, Gif_Writer* gw) {
  if (putc(byte, gw->f) == EOF) gw->errors = 1;
}
void file_block_putter(const uint8_t* data, size_t length, Gif_Writer* gw) {
  if (length && fwrite(data, 1, length, gw->f) != length) gw->errors = 1;
}
void memory_block_putter(const uint8_t* data, size_t length, Gif_Writer* gw) {
  // Doubling keeps the copying cost low: with 1000 of 1024 bytes used, 255 more raise cap to 2048.
  // It relies on cap never being 0.
  if (gw->pos + length > gw->cap) {
    while (gw->pos + length > gw->cap) gw->cap *= 2;
    gw->v = Gif_ReArray(gw->v, gw->cap);
  }
  if (length) std::memcpy(gw->v + gw->pos, data, length);
  gw->pos += length;
}
void memory_byte_putter(uint8_t byte, Gif_Writer* gw) {
  memory_block_putter(&byte, 1, gw);
}
void sink_put_block(Gif_ByteSink* sink, const uint8_t* data, size_t length) {
  // Steps back from the sink member to the Gif_Writer around it, so this callback may only be
  // installed in a sink embedded in a writer.
  Gif_Writer* gw = reinterpret_cast<Gif_Writer*>(reinterpret_cast<char*>(sink) -
                                                 offsetof(Gif_Writer, sink));
  gw->block_putter(data, length, gw);
}

void init_writer(Gif_Writer* gw, FILE* f, const Gif_CompressInfo* info) {
  std::memset(gw, 0, sizeof(*gw));
  gw->f = f;
  if (info)
    gw->gcinfo = *info;
  else
    Gif_InitCompressInfo(&gw->gcinfo);
  if (f) {
    gw->byte_putter = file_byte_putter;
    gw->block_putter = file_block_putter;
  } else {
    gw->cap = 1024;
    gw->v = Gif_NewArray<uint8_t>(gw->cap);
    gw->byte_putter = memory_byte_putter;
    gw->block_putter = memory_block_putter;
  }
  gw->sink.put_block = sink_put_block;
  // One table serves all frames compressed through this writer.
  gw->code_table = Gif_NewArray<Gif_CodeTable>(1);
}

// Neither closes the FILE nor frees gw itself; both remain with the caller.
void clear_writer(Gif_Writer* gw) {
  Gif_Free(gw->code_table);
  Gif_Free(gw->v);
  gw->code_table = nullptr;
  gw->v = nullptr;
}

void put_byte(Gif_Writer* gw, int byte) {
  gw->byte_putter(static_cast<uint8_t>(byte), gw);
}
// Low byte first, as GIF stores its numbers: 300 goes out as 44, 1.
void put_unsigned16(Gif_Writer* gw, unsigned value) {
  put_byte(gw, value & 255);
  put_byte(gw, (value >> 8) & 255);
}

bool careful(const Gif_Writer* gw) {
  return (gw->gcinfo.flags & WRITE_CAREFUL) != 0;
}

// A frame of zero width or height is written as the empty image: 1x1 with
// transparent index 0.
bool frame_is_empty(const Gif_Image* gfi) {
  return gfi->width == 0 || gfi->height == 0;
}

// The transparent index as written; an index above 255 cannot be stored and
// no pixel can have it, so the frame is written opaque.
int written_transparent(const Gif_Image* gfi) {
  if (frame_is_empty(gfi)) return 0;
  return gfi->transparent >= 0 && gfi->transparent <= 255 ? gfi->transparent : -1;
}

// Rounds up to a power of two, since the format stores only an exponent: 5 colours give 8, and 3
// colours with needed 10 give 16. Without a colormap the result is 0, whatever is needed.
int table_size(const Gif_Colormap* cm, int needed) {
  if (!cm || cm->ncol <= 0) return 0;
  int n = cm->ncol > needed ? cm->ncol : needed;
  if (n > 256) n = 256;
  int size = 2;
  while (size < n) size *= 2;
  return size;
}

int global_table_size(const Gif_Stream* gfs, const Gif_Writer* gw) {
  int needed = 0;
  if (careful(gw))
    for (int i = 0; i < gfs->nimages; ++i) {
      const int t = written_transparent(gfs->images[i]);
      // Index t needs t + 1 entries, so that in careful mode the transparent index lies inside the
      // table. Frames with a local table count here too.
      if (t + 1 > needed) needed = t + 1;
    }
  return table_size(gfs->global, needed);
}

int local_table_size(const Gif_Image* gfi, const Gif_Writer* gw) {
  return table_size(gfi->local, careful(gw) ? written_transparent(gfi) + 1 : 0);
}

int log2_size(int size) {
  int k = 0;
  while ((1 << k) < size) ++k;
  return k;
}

void write_color_table(Gif_Writer* gw, const Gif_Colormap* cm, int size) {
  uint8_t rgb[3 * 256];
  // Entries beyond the colormap's own colours go out as black.
  std::memset(rgb, 0, sizeof(rgb));
  const int n = cm->ncol < size ? cm->ncol : size;
  for (int i = 0; i < n; ++i) {
    rgb[3 * i] = cm->col[i].gfc_red;
    rgb[3 * i + 1] = cm->col[i].gfc_green;
    rgb[3 * i + 2] = cm->col[i].gfc_blue;
  }
  gw->block_putter(rgb, 3 * size, gw);
}

// Raw bytes cut into sub-blocks of 255, then the zero block.
void write_sub_blocks(Gif_Writer* gw, const uint8_t* data, uint64_t length) {
  // 600 bytes become blocks of 255, 255 and 90; length 0 writes just the zero block and never
  // touches data.
  while (length > 0) {
    const uint64_t n = length < 255 ? length : 255;
    put_byte(gw, static_cast<int>(n));
    gw->block_putter(data, n, gw);
    data += n;
    length -= n;
  }
  put_byte(gw, 0);
}

void write_extension(Gif_Writer* gw, const Gif_Extension* e) {
  // The kind must fit the label byte; otherwise the extension is dropped before anything is
  // written.
  if (e->kind < 0 || e->kind > 255) return;
  put_byte(gw, 0x21);
  put_byte(gw, e->kind);
  if (e->kind == 255 && e->appname && e->applength > 0) {
    const int n = e->applength < 255 ? e->applength : 255;
    put_byte(gw, n);
    gw->block_putter(reinterpret_cast<const uint8_t*>(e->appname), n, gw);
  }
  if (e->packetized) {
    // Only whole sub-blocks: a damaged packet list must not swallow the
    // blocks that follow.
    uint64_t p = 0;
    // Stops at a zero length byte or at a block reaching past the end. With data 3 a b c 5 x, p
    // stops at 4, because the second block would need 10 bytes and only 6 exist.
    while (p < e->length && e->data[p] != 0 && p + 1 + e->data[p] <= e->length)
      p += 1 + e->data[p];
    if (p) gw->block_putter(e->data, p, gw);
    put_byte(gw, 0);
  } else {
    write_sub_blocks(gw, e->data, e->data ? e->length : 0);
  }
}

void write_comments(Gif_Writer* gw, const Gif_Comment* c) {
  if (!c) return;
  // Each string becomes a comment extension of its own.
  for (int i = 0; i < c->count; ++i) {
    put_byte(gw, 0x21);
    put_byte(gw, 0xFE);
    write_sub_blocks(gw, reinterpret_cast<const uint8_t*>(c->str[i]),
                     c->len[i] > 0 ? c->len[i] : 0);
  }
}

bool needs_graphic_control(const Gif_Image* gfi) {
  return gfi->delay != 0 || gfi->disposal != 0 || written_transparent(gfi) >= 0;
}

// Has to cover each case in which write_header, write_image or write_trailer emits a 0x21 block,
// as GIF87a has no extensions. A new kind of extension output needs a test here too.
bool needs_gif89a(const Gif_Stream* gfs) {
  if (gfs->end_comment && gfs->end_comment->count > 0) return true;
  if (gfs->end_extension_list || gfs->loopcount >= 0) return true;
  for (int i = 0; i < gfs->nimages; ++i) {
    const Gif_Image* gfi = gfs->images[i];
    if (gfi->identifier || (gfi->comment && gfi->comment->count > 0) ||
        gfi->extension_list || needs_graphic_control(gfi))
      return true;
  }
  return false;
}

// Minimum code size from a colour count.
int code_size_for(int colors) {
  // LZW data in a GIF starts at code size 2 even for one or two colours; 5 colours give 3, and 8
  // is the ceiling.
  int m = 2;
  while ((1 << m) < colors && m < 8) ++m;
  return m;
}

// Depends on local_size and global_size being set for the current frame; the local table wins, as
// it does when the frame is shown.
int careful_code_size(const Gif_Writer* gw) {
  if (gw->local_size > 0) return code_size_for(gw->local_size);
  if (gw->global_size > 0) return code_size_for(gw->global_size);
  return 2;
}

// Rows of the raster in file order as one contiguous block; `owned` is set
// when a copy had to be made.
const uint8_t* file_order_pixels(const Gif_Image* gfi, bool* owned) {
  const size_t w = gfi->width;
  const int h = gfi->height;
  bool contiguous = !gfi->interlace;
  // Rows may point anywhere, so each must start exactly w bytes after the one before for the
  // raster to be used in place.
  for (int y = 1; contiguous && y < h; ++y)
    contiguous = gfi->img[y] == gfi->img[0] + w * y;
  *owned = !contiguous;
  if (contiguous) return gfi->img[0];
  uint8_t* flat = Gif_NewArray<uint8_t>(static_cast<uint64_t>(w) * h);
  for (int k = 0; k < h; ++k) {
    // Row k of the file is row y of the raster; the interlace flag in the descriptor must agree
    // with this order.
    const int y = gfi->interlace ? Gif_InterlaceLine(k, h) : k;
    std::memcpy(flat + w * k, gfi->img[y], w);
  }
  return flat;
}

int max_pixel(const uint8_t* pixels, uint64_t n) {
  int m = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (pixels[i] > m) m = pixels[i];
  return m;
}

// Compresses the frame's pixels into the writer's output: its raster, or,
// when `zeros` is set, a frame of index 0 (what a frame with no pixel data
// shows).
void compress_raster(Gif_Writer* gw, const Gif_Stream* gfs, const Gif_Image* gfi,
                     bool zeros = false) {
  static const uint8_t empty_pixel = 0;
  // An empty frame compresses this single pixel, matching the 1x1 size and transparent index 0
  // written for it.
  const uint8_t* pixels = &empty_pixel;
  uint64_t npixels = 1;
  bool owned = false;
  if (!frame_is_empty(gfi)) {
    npixels = static_cast<uint64_t>(gfi->width) * gfi->height;
    if (zeros) {
      uint8_t* blank = Gif_NewArray<uint8_t>(npixels);
      std::memset(blank, 0, npixels);
      pixels = blank;
      owned = true;
    } else {
      pixels = file_order_pixels(gfi, &owned);
    }
  }
  int m;
  if (careful(gw)) {
    // The code size follows the table rather than the pixels, so pixels may exceed it. Otherwise
    // it follows the largest pixel: a maximum of 4 means 5 colours and code size 3.
    m = careful_code_size(gw);
    if (max_pixel(pixels, npixels) >= (1 << m))
      warn(gfs, gfi, "pixel values beyond the colormap written as 0");
  } else {
    m = code_size_for(max_pixel(pixels, npixels) + 1);
  }
  Gif_LossyContext lossy = {gw->gcinfo.loss, gfi->local ? gfi->local : gfs->global,
                            written_transparent(gfi)};
  if (Gif_LzwCompress(gw->code_table, pixels, npixels, m,
                      (gw->gcinfo.flags & WRITE_EAGER_CLEAR) != 0, lossy, &gw->sink))
    gw->cleared = 1;
  if (owned) Gif_Free(const_cast<uint8_t*>(pixels));
}

// Kept data is copied unless its code size is one no other reader accepts
// (damaged input); such a frame is decoded and compressed afresh.
bool copyable(const Gif_Image* gfi) {
  return gfi->compressed && gfi->compressed_len > 0 && gfi->compressed[0] >= 2 &&
         gfi->compressed[0] <= 8;
}

void write_image_data(Gif_Writer* gw, const Gif_Stream* gfs, Gif_Image* gfi) {
  // Careful mode also demands that the stored code size match the table: a frame kept with code
  // size 8 under a 16-colour table, which calls for 4, is compressed again.
  if (!frame_is_empty(gfi) && copyable(gfi) &&
      !(careful(gw) && gfi->compressed[0] != careful_code_size(gw))) {
    // The kept data already holds the code size byte and the closing zero block, so nothing is
    // added around it.
    for (uint32_t p = 0; p < gfi->compressed_len; p += kCopyPiece) {
      const uint32_t n = gfi->compressed_len - p < kCopyPiece ? gfi->compressed_len - p
                                                               : kCopyPiece;
      gw->block_putter(gfi->compressed + p, n, gw);
    }
    return;
  }
  bool decoded = false;
  if (!frame_is_empty(gfi) && !gfi->img) {
    // The result is ignored because damaged data returns 0 yet still leaves a raster; only img
    // decides what follows.
    Gif_FullUncompressImage(const_cast<Gif_Stream*>(gfs), gfi, nullptr);
    decoded = gfi->img != nullptr;
  }
  compress_raster(gw, gfs, gfi, !frame_is_empty(gfi) && !gfi->img);
  // Only a raster made here is released; one the caller already had stays.
  if (decoded) Gif_ReleaseUncompressedImage(gfi);
}

void write_image(Gif_Writer* gw, const Gif_Stream* gfs, Gif_Image* gfi) {
  // Extensions, comments and name come before the descriptor because the reader attaches them to
  // the next frame it meets.
  for (const Gif_Extension* e = gfi->extension_list; e; e = e->next) write_extension(gw, e);
  write_comments(gw, gfi->comment);
  if (gfi->identifier) {
    put_byte(gw, 0x21);
    put_byte(gw, 0xCE);
    write_sub_blocks(gw, reinterpret_cast<const uint8_t*>(gfi->identifier),
                     std::strlen(gfi->identifier));
  }
  if (gfi->transparent > 255)
    warn(gfs, gfi, "transparent index above 255 not written");
  const int transparent = written_transparent(gfi);
  if (needs_graphic_control(gfi)) {
    // The packed byte holds disposal in bits 2 to 4 and the transparency flag in bit 0: disposal 2
    // with transparency gives 9. When transparent is -1 the index byte is 255, but the flag is
    // clear.
    const uint8_t gce[8] = {0x21, 0xF9, 0x04,
                            static_cast<uint8_t>(((gfi->disposal & 7) << 2) | (transparent >= 0)),
                            static_cast<uint8_t>(gfi->delay & 255),
                            static_cast<uint8_t>(gfi->delay >> 8),
                            static_cast<uint8_t>(transparent & 255), 0};
    gw->block_putter(gce, 8, gw);
  }

  gw->local_size = local_table_size(gfi, gw);
  const bool empty = frame_is_empty(gfi);
  put_byte(gw, 0x2C);
  put_unsigned16(gw, gfi->left);
  put_unsigned16(gw, gfi->top);
  put_unsigned16(gw, empty ? 1 : gfi->width);
  put_unsigned16(gw, empty ? 1 : gfi->height);
  int packed = 0;
  // The low three bits store the exponent minus one: 16 entries give 0x83.
  if (gw->local_size > 0) packed |= 0x80 | (log2_size(gw->local_size) - 1);
  if (gfi->interlace && !empty) packed |= 0x40;
  put_byte(gw, packed);
  if (gw->local_size > 0) write_color_table(gw, gfi->local, gw->local_size);
  write_image_data(gw, gfs, gfi);
}

void write_header(Gif_Writer* gw, const Gif_Stream* gfs, bool gif89a) {
  gw->block_putter(reinterpret_cast<const uint8_t*>(gif89a ? "GIF89a" : "GIF87a"), 6, gw);
  int width, height;
  Gif_ScreenSizeOf(gfs, 0, &width, &height);  // frames never reach past it
  put_unsigned16(gw, width);
  put_unsigned16(gw, height);
  gw->global_size = global_table_size(gfs, gw);
  put_byte(gw, gw->global_size > 0 ? 0xF0 | (log2_size(gw->global_size) - 1) : 0x70);
  // A background outside the table, or any background when there is no table, is written as 255.
  put_byte(gw, gfs->background < gw->global_size ? gfs->background : 255);
  put_byte(gw, 0);
  if (gw->global_size > 0) write_color_table(gw, gfs->global, gw->global_size);
  if (gfs->loopcount >= 0) {
    static const uint8_t loop[16] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C',
                                     'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
    gw->block_putter(loop, 16, gw);
    put_unsigned16(gw, gfs->loopcount > 65535 ? 65535 : static_cast<unsigned>(gfs->loopcount));
    put_byte(gw, 0);
  }
}

void write_trailer(Gif_Writer* gw, const Gif_Stream* gfs) {
  for (const Gif_Extension* e = gfs->end_extension_list; e; e = e->next)
    write_extension(gw, e);
  write_comments(gw, gfs->end_comment);
  put_byte(gw, 0x3B);
}

void write_gif(Gif_Writer* gw, const Gif_Stream* gfs) {
  write_header(gw, gfs, needs_gif89a(gfs));
  for (int i = 0; i < gfs->nimages; ++i) write_image(gw, gfs, gfs->images[i]);
  write_trailer(gw, gfs);
}

}  // namespace

void Gif_SetWriteWarningHandler(Gif_WriteWarningHandler handler) {
  write_warning_handler = handler;
}

int Gif_FullWriteFile(const Gif_Stream* gfs, const Gif_CompressInfo* info, FILE* f) {
  if (!gfs || !f) return 0;
  Gif_Writer gw;
  init_writer(&gw, f, info);
  write_gif(&gw, gfs);
  // Nothing here flushes or closes f, so an error that surfaces only then is for the caller to
  // detect.
  const int ok = !gw.errors;
  clear_writer(&gw);
  return ok;
}

int Gif_WriteFile(const Gif_Stream* gfs, FILE* f) {
  return Gif_FullWriteFile(gfs, nullptr, f);
}

int Gif_FullWriteMemory(const Gif_Stream* gfs, const Gif_CompressInfo* info,
                        uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  if (!gfs) return 0;
  Gif_Writer gw;
  init_writer(&gw, nullptr, info);
  write_gif(&gw, gfs);
  // The length is returned in 32 bits, so larger output is discarded and the call fails with *data
  // null.
  if (gw.pos > UINT32_MAX) {
    clear_writer(&gw);
    return 0;
  }
  *data = gw.v;
  *length = static_cast<uint32_t>(gw.pos);
  // The block now belongs to the caller; clearing v keeps clear_writer from freeing it.
  gw.v = nullptr;
  clear_writer(&gw);
  return 1;
}

// Replaces the frame's compressed data with a fresh encoding of its pixels. The result is nonzero
// whenever the frame ends up with compressed data, even if that is the old data kept for being no
// larger.
int Gif_FullCompressImage(const Gif_Stream* gfs, Gif_Image* gfi,
                          const Gif_CompressInfo* info) {
  Gif_CompressInfo options;
  if (info)
    options = *info;
  else
    Gif_InitCompressInfo(&options);
  bool decoded = false;
  if (!gfi->img && !frame_is_empty(gfi)) {
    if (!gfi->compressed) return 0;
    Gif_FullUncompressImage(const_cast<Gif_Stream*>(gfs), gfi, nullptr);
    if (!gfi->img) return 0;
    decoded = true;
  }
  Gif_Writer gw;
  init_writer(&gw, nullptr, &options);
  // No header is written here, so the sizes careful mode needs are worked out directly.
  gw.global_size = global_table_size(gfs, &gw);
  gw.local_size = local_table_size(gfi, &gw);
  compress_raster(&gw, gfs, gfi);
  const bool cleared = gw.cleared;
  int ok = gw.pos <= UINT32_MAX;
  // A tie keeps the old data: 500 new bytes do not replace 500 existing ones.
  if ((options.flags & WRITE_KEEP_SMALLER) && gfi->compressed &&
      (!ok || gw.pos >= gfi->compressed_len)) {
    ok = 0;  // keep the existing data
  } else {
    Gif_ReleaseCompressedImage(gfi);
    if (ok) {
      gfi->compressed = gw.v;
      gfi->compressed_len = static_cast<uint32_t>(gw.pos);
      gfi->free_compressed = Gif_Free;
      gfi->compressed_errors = 0;
      gw.v = nullptr;
    }
  }
  clear_writer(&gw);
  // Recurses at most once, since the eager flag blocks a further retry. WRITE_KEEP_SMALLER lets
  // the eager result win only if it is strictly smaller than the one just stored. The raster is
  // released after this, so the inner call need not decode again.
  if (cleared && (options.flags & WRITE_RETRY_EAGER) &&
      !(options.flags & WRITE_EAGER_CLEAR)) {
    Gif_CompressInfo eager = options;
    eager.flags |= WRITE_EAGER_CLEAR | WRITE_KEEP_SMALLER;
    if (Gif_FullCompressImage(gfs, gfi, &eager)) ok = 1;
  }
  if (decoded) Gif_ReleaseUncompressedImage(gfi);
  return ok || gfi->compressed != nullptr;
}

int Gif_CompressImage(const Gif_Stream* gfs, Gif_Image* gfi) {
  return Gif_FullCompressImage(gfs, gfi, nullptr);
}

Gif_Writer* Gif_IncrementalWriteFileInit(const Gif_Stream* gfs,
                                         const Gif_CompressInfo* info, FILE* f) {
  if (!gfs || !f) return nullptr;
  Gif_Writer* gw = Gif_NewArray<Gif_Writer>(1);
  init_writer(gw, f, info);
  // Later frames are not known yet and may need extensions, so the header is GIF89a regardless.
  write_header(gw, gfs, true);
  return gw;
}

int Gif_IncrementalWriteImage(Gif_Writer* gw, const Gif_Stream* gfs, Gif_Image* gfi) {
  write_image(gw, gfs, gfi);
  // Reports any failure so far, not just one in this frame.
  return !gw->errors;
}

// Ends the writer's life: gw is freed even after a write error and must not be used again, while
// the FILE stays open.
int Gif_IncrementalWriteComplete(Gif_Writer* gw, const Gif_Stream* gfs) {
  write_trailer(gw, gfs);
  const int ok = !gw->errors;
  clear_writer(gw);
  Gif_Free(gw);
  return ok;
}

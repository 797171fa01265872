// The -I / -II information listing.
#include <cstring>

#include "gif/tessel.h"

// Writes text with C-style escapes, so control and non-ASCII bytes stay visible and cannot break
// the listing's lines. A negative length means NUL-terminated text, as image_info passes for the
// identifier; otherwise length decides and NULs may occur inside. Null text prints nothing.
void print_escaped(FILE* where, const char* text, int length) {
  if (!text) return;
  if (length < 0) length = (int)strlen(text);
  for (int i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    switch (c) {
      case '\a': fputs("\\a", where); break;
      case '\b': fputs("\\b", where); break;
      case '\t': fputs("\\t", where); break;
      case '\n': fputs("\\n", where); break;
      case '\v': fputs("\\v", where); break;
      case '\f': fputs("\\f", where); break;
      case '\r': fputs("\\r", where); break;
      // Doubled, so a literal backslash cannot be taken for the start of an escape.
      case '\\': fputs("\\\\", where); break;
      case 0:
        // A NUL in the last position is dropped as a terminator; an earlier one is data and is
        // shown.
        if (i != length - 1) fputs("\\000", where);
        break;
      default:
        // The fixed three octal digits keep a following digit from reading as part of the escape:
        // byte 0xE9 prints as \351.
        if (c < 32 || c >= 127) fprintf(where, "\\%03o", c);
        else fputc(c, where);
    }
  }
}

static void colormap_info(FILE* where, const Gif_Colormap* cm, const char* prefix) {
  int n = cm->ncol;
  // Rounded up, because entries run down the columns: 10 colours give (10 + 3) / 4 = 3 rows, the
  // first holding 0, 3, 6, 9 and the second 1, 4, 7.
  int rows = (n + 3) / 4;
  for (int r = 0; r < rows; ++r) {
    fputs(prefix, where);
    for (int c = 0; c < 4; ++c) {
      int i = r + c * rows;
      // The index grows by rows per column, so the rest of this row is past the table too.
      if (i >= n) break;
      const Gif_Color& col = cm->col[i];
      fprintf(where, "%s %3d: #%02X%02X%02X", c ? "    " : "", i, col.gfc_red, col.gfc_green,
              col.gfc_blue);
    }
    fputc('\n', where);
  }
}

static void extension_info(FILE* where, const Gif_Stream* gfs, const Gif_Extension* e, int number) {
  fprintf(where, "  extension %d: ", number);
  if (e->kind == 255) {
    fputs("app '", where);
    print_escaped(where, e->appname, e->applength);
    fputc('\'', where);
  } else if (e->kind >= 32 && e->kind < 127) {
    fprintf(where, "'%c' (0x%02X)", e->kind, e->kind);
  } else {
    fprintf(where, "0x%02X", e->kind & 0xFF);
  }
  // An extension tied to no image gets -1, and any negative number is reported as standing at the
  // end.
  int n = e->image ? Gif_ImageNumber(gfs, e->image) : -1;
  if (n >= 0) fprintf(where, " before #%d", n);
  else fputs(" at end", where);
  if (e->packetized) fputs(" packetized", where);
  fputc('\n', where);
  for (uint32_t pos = 0; pos < e->length; pos += 16) {
    // The last row may be short: with 20 bytes, the row at 16 has len 4.
    uint32_t len = e->length - pos < 16 ? e->length - pos : 16;
    fprintf(where, "    %08x: ", pos);
    for (uint32_t g = 0; g < 8; ++g) {
      uint32_t at = g * 2;
      // A group takes five characters whether it holds two bytes, one or none, which keeps the
      // text column aligned on a short row.
      if (at + 1 < len) fprintf(where, "%02x%02x ", e->data[pos + at], e->data[pos + at + 1]);
      else if (at < len) fprintf(where, "%02x   ", e->data[pos + at]);
      else fputs("     ", where);
    }
    fputc(' ', where);
    for (uint32_t i = 0; i < len; ++i) {
      unsigned char c = e->data[pos + i];
      fputc(c >= 32 && c < 127 ? c : '.', where);
    }
    fputc('\n', where);
  }
}

// Bit 1 of flags lists the colours of the global table and bit 2 dumps the extensions instead of
// just counting them. Images are not described here; image_info does that one at a time.
void stream_info(FILE* where, Gif_Stream* gfs, const char* filename, int flags) {
  if (!gfs) return;
  int n = gfs->nimages;
  fprintf(where, "* %s %d image%s\n", filename ? filename : "<stdin>", n, n == 1 ? "" : "s");
  fprintf(where, "  logical screen %dx%d\n", gfs->screen_width, gfs->screen_height);
  if (gfs->global) {
    fprintf(where, "  global color table [%d]\n", gfs->global->ncol);
    if (flags & 1) colormap_info(where, gfs->global, "  |");
    fprintf(where, "  background %d\n", gfs->background);
  }
  if (gfs->end_comment)
    for (int i = 0; i < gfs->end_comment->count; ++i) {
      fputs("  end comment ", where);
      print_escaped(where, gfs->end_comment->str[i], gfs->end_comment->len[i]);
      fputc('\n', where);
    }
  // Zero means endless repetition; a negative count prints no line.
  if (gfs->loopcount == 0) fputs("  loop forever\n", where);
  else if (gfs->loopcount > 0) fprintf(where, "  loop count %u\n", (unsigned)gfs->loopcount);
  int count = 0;
  for (int i = 0; i < n; ++i)
    for (Gif_Extension* e = gfs->images[i]->extension_list; e; e = e->next) ++count;
  for (Gif_Extension* e = gfs->end_extension_list; e; e = e->next) ++count;
  if (flags & 2) {
    // One numbering runs through the images' extensions in order and on into the end list.
    int number = 0;
    for (int i = 0; i < n; ++i)
      for (Gif_Extension* e = gfs->images[i]->extension_list; e; e = e->next)
        extension_info(where, gfs, e, number++);
    for (Gif_Extension* e = gfs->end_extension_list; e; e = e->next)
      extension_info(where, gfs, e, number++);
  } else if (count) {
    fprintf(where, "  extensions %d\n", count);
  }
}

// Indexed by the disposal value. image_info skips disposal 0, so the first entry only keeps the
// others in position.
static const char* const kDisposalNames[] = {"none", "asis", "background", "previous"};

void image_info(FILE* where, Gif_Image* gfi, int number, int flags) {
  fprintf(where, "  + image #%d ", number);
  if (gfi->identifier) {
    fputc('#', where);
    print_escaped(where, gfi->identifier, -1);
    fputc(' ', where);
  }
  fprintf(where, "%dx%d", gfi->width, gfi->height);
  if (gfi->left || gfi->top) fprintf(where, " at %d,%d", gfi->left, gfi->top);
  if (gfi->interlace) fputs(" interlaced", where);
  if (gfi->transparent >= 0) fprintf(where, " transparent %d", gfi->transparent);
  fputc('\n', where);
  // Bit 4 of flags asks for the size, which is shown only while the image still holds compressed
  // data.
  if ((flags & 4) && gfi->compressed) fprintf(where, "    compressed size %u\n", gfi->compressed_len);
  if (gfi->comment)
    for (int i = 0; i < gfi->comment->count; ++i) {
      fputs("    comment ", where);
      print_escaped(where, gfi->comment->str[i], gfi->comment->len[i]);
      fputc('\n', where);
    }
  if (gfi->local) {
    fprintf(where, "    local color table [%d]\n", gfi->local->ncol);
    if (flags & 1) colormap_info(where, gfi->local, "    |");
  }
  // With neither value set the whole line is left out.
  if (gfi->disposal || gfi->delay) {
    fputs("   ", where);
    if (gfi->disposal) {
      if (gfi->disposal < 4) fprintf(where, " disposal %s", kDisposalNames[gfi->disposal]);
      else fprintf(where, " disposal %d", gfi->disposal);
    }
    // The delay is in hundredths of a second, and the zero padding matters: 205 prints as 2.05s.
    if (gfi->delay) fprintf(where, " delay %d.%02ds", gfi->delay / 100, gfi->delay % 100);
    fputc('\n', where);
  }
}

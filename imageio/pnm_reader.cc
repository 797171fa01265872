// PGM (P5), PPM (P6) and PAM (P7) sources.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imageio/image_dec.h"
#include "imageio/imageio_util.h"
#include "src/utils/utils.h"

namespace {

// Decodes binary PNM images into a WebPPicture. ReadPNM lets ReadHeader fill a PNMInfo and return
// where the samples start, checks the dimensions and the data length against it, expands the rows
// to 8-bit RGB or RGBA in a temporary buffer and passes that to the picture importer. The header
// is taken line by line through ReadLine, whose returned offset feeds the next call; type 7
// branches into ReadPAMFields, which tracks the fields met in seen_flags. Both header functions
// return 0 for failure, which cannot be a sample offset because the header comes first.
enum {
  WIDTH_FLAG = 1 << 0,
  HEIGHT_FLAG = 1 << 1,
  DEPTH_FLAG = 1 << 2,
  MAXVAL_FLAG = 1 << 3,
  TUPLE_FLAG = 1 << 4,  // tuple type seen, or sample size derived
  // TUPLE_FLAG is left out because a TUPLTYPE line is optional: ReadPAMFields sets the flag itself
  // once DEPTH has proved usable.
  ALL_NEEDED_FLAGS = WIDTH_FLAG | HEIGHT_FLAG | DEPTH_FLAG | MAXVAL_FLAG
};

constexpr size_t kMaxLineSize = 1024;
// Applies to each side. It also keeps the int arithmetic in ReadPNM in range: the widest output
// row is 16383 * 4 = 65532 bytes.
constexpr int kMaxPNMDimension = 16383;

}  // namespace

struct PNMInfo {
  const uint8_t* data;
  size_t data_size;
  int width, height;
  // Covers all channels of a pixel: 16-bit RGB takes 3 * 2 = 6.
  int bytes_per_px;
  int depth;       // 1 (grey), 3 (RGB) or 4 (RGBA)
  int max_value;
  int type;        // the number after 'P'
  int seen_flags;
  int tuple_depth;  // depth implied by TUPLTYPE, 0 when absent
};

// Next line from `off` into `out` without its newline (at most kMaxLineSize
// characters). Empty and comment lines are skipped while data remains.
static size_t ReadLine(const uint8_t* const data, size_t off, size_t data_size,
                       char out[kMaxLineSize + 1], size_t* const out_size) {
  size_t i;
  for (;;) {
    for (i = 0; i < kMaxLineSize && off < data_size; ++i) {
      out[i] = static_cast<char>(data[off++]);
      if (out[i] == '\n') break;
    }
    // At the end of the data an empty or comment line is returned as it is, which ends the loop.
    // Nothing is skipped after a line with content, so the samples behind the last header line
    // stay untouched even when their first byte equals a newline.
    if (off < data_size && (i == 0 || out[0] == '#')) continue;
    break;
  }
  out[i] = '\0';
  *out_size = i;
  return off;
}

// Parses one decimal int at *text (leading white space allowed), advancing
// *text past it. Fails on no digits or a value outside int.
static int ParseInt(const char** text, int* value) {
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, so a stale ERANGE
  // would reject a good number.
  errno = 0;
  const long v = std::strtol(*text, &end, 10);
  // The INT_MIN and INT_MAX tests matter where long is wider than int. On failure neither *value
  // nor *text has changed.
  if (end == *text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
  *value = static_cast<int>(v);
  *text = end;
  return 1;
}

// "KEY value" with KEY matched exactly.
static int ParseKeyValue(const char* line, const char* key, int* value) {
  const size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0) return 0;
  const char* p = line + n;
  // Without a separator after the key, "WIDTHS 5" would pass as WIDTH.
  if (*p != ' ' && *p != '\t') return 0;
  return ParseInt(&p, value);
}

static void PrintUnrecognizedEntry(const char* line, size_t size) {
  char text[21];
  // Up to 20 characters are shown whole; a longer entry is cut to 16 plus the 4 of " ...", so
  // `text` has room for either and its terminator.
  const size_t shown = (size > 20) ? 16 : size;
  for (size_t i = 0; i < shown; ++i) {
    // isprint is undefined for negative values other than EOF, which a plain char can hold for
    // bytes above 127.
    const unsigned char c = static_cast<unsigned char>(line[i]);
    text[i] = std::isprint(c) ? static_cast<char>(c) : ' ';
  }
  text[shown] = '\0';
  std::fprintf(stderr, "PAM header error: unrecognized entry [%s%s]\n", text,
               (size > 20) ? " ..." : "");
}

// Reads entries in whatever order they come, from `off` to ENDHDR, and returns the offset behind
// it or 0. seen_flags is not cleared here: the caller must have zeroed it, or a first WIDTH could
// count as a repeat.
static size_t ReadPAMFields(PNMInfo* const info, size_t off) {
  char out[kMaxLineSize + 1];
  size_t out_size;
  static const struct {
    const char* key;
    int flag;
  } kFields[] = {{"WIDTH", WIDTH_FLAG},
                 {"HEIGHT", HEIGHT_FLAG},
                 {"DEPTH", DEPTH_FLAG},
                 {"MAXVAL", MAXVAL_FLAG}};
  info->width = info->height = 0;
  info->depth = 0;
  info->max_value = 0;
  info->bytes_per_px = 0;
  info->tuple_depth = 0;
  for (;;) {
    if (off >= info->data_size) return 0;
    off = ReadLine(info->data, off, info->data_size, out, &out_size);
    if (!std::strcmp(out, "ENDHDR")) break;
    int value = 0;
    int matched = -1;
    for (int i = 0; i < 4; ++i) {
      if (ParseKeyValue(out, kFields[i].key, &value)) {
        matched = i;
        break;
      }
    }
    if (matched >= 0) {
      // Only the four numeric fields are refused when repeated; of several TUPLTYPE lines the last
      // one counts.
      if (info->seen_flags & kFields[matched].flag) {
        std::fprintf(stderr, "PAM header error: flags '%s' already seen.\n",
                     kFields[matched].key);
        return 0;
      }
      info->seen_flags |= kFields[matched].flag;
      switch (matched) {
        case 0: info->width = value; break;
        case 1: info->height = value; break;
        case 2: info->depth = value; break;
        default: info->max_value = value; break;
      }
    } else if (!std::strcmp(out, "TUPLTYPE RGB_ALPHA")) {
      info->tuple_depth = 4;
      info->seen_flags |= TUPLE_FLAG;
    } else if (!std::strcmp(out, "TUPLTYPE RGB")) {
      info->tuple_depth = 3;
      info->seen_flags |= TUPLE_FLAG;
    } else if (!std::strcmp(out, "TUPLTYPE GRAYSCALE")) {
      info->tuple_depth = 1;
      info->seen_flags |= TUPLE_FLAG;
    } else {
      PrintUnrecognizedEntry(out, out_size);
      return 0;
    }
  }
  // With no TUPLTYPE the channel count rests on DEPTH alone. A missing DEPTH is still 0 and fails
  // here.
  if (!(info->seen_flags & TUPLE_FLAG)) {
    if (info->depth != 1 && info->depth != 3 && info->depth != 4) {
      std::fprintf(stderr, "PAM: invalid bitdepth (%d).\n", info->depth);
      return 0;
    }
    info->seen_flags |= TUPLE_FLAG;
  } else if ((info->seen_flags & DEPTH_FLAG) &&
             info->depth != info->tuple_depth) {
    // The tuple type fixes the channel count; a different DEPTH would make
    // the samples unreadable.
    std::fprintf(stderr, "PAM: DEPTH (%d) does not match TUPLTYPE.\n",
                 info->depth);
    return 0;
  }
  // A header with TUPLTYPE but no DEPTH gets past the tests above and is stopped here, as is one
  // lacking WIDTH, HEIGHT or MAXVAL.
  if ((info->seen_flags & (ALL_NEEDED_FLAGS | TUPLE_FLAG)) !=
      (ALL_NEEDED_FLAGS | TUPLE_FLAG)) {
    std::fprintf(stderr, "PAM: incomplete header.\n");
    return 0;
  }
  info->bytes_per_px = info->depth * (info->max_value > 255 ? 2 : 1);
  return off;
}

// Returns the offset of the samples, or 0 with a message.
static size_t ReadHeader(PNMInfo* const info) {
  size_t off = 0;
  char out[kMaxLineSize + 1];
  size_t out_size;
  info->seen_flags = 0;
  info->type = 0;
  info->width = info->height = 0;
  info->depth = 0;
  info->bytes_per_px = 0;
  info->max_value = 0;
  if (info->data == nullptr || info->data_size < 3) return 0;
  off = ReadLine(info->data, off, info->data_size, out, &out_size);
  // For an empty line out[0] is the terminator, so the 'P' test fails before p is read.
  const char* p = out + 1;
  if (out[0] != 'P' || !ParseInt(&p, &info->type)) return 0;
  if (info->type == 7) {
    off = ReadPAMFields(info, off);
    if (off == 0) return 0;
  } else {
    // Width and height must share a line, with the maximum on a later one; ReadLine drops comment
    // lines in between.
    if (off >= info->data_size) return 0;
    off = ReadLine(info->data, off, info->data_size, out, &out_size);
    p = out;
    if (!ParseInt(&p, &info->width) || !ParseInt(&p, &info->height)) return 0;
    if (off >= info->data_size) return 0;
    off = ReadLine(info->data, off, info->data_size, out, &out_size);
    p = out;
    if (!ParseInt(&p, &info->max_value)) return 0;
    info->depth = (info->type == 5) ? 1 : 3;
    info->bytes_per_px = info->depth * (info->max_value > 255 ? 2 : 1);
  }
  // Types 1 to 4 and 8 can pass this test; ReadPNM then refuses them with a message naming the
  // type. The limit on max_value keeps a sample within two bytes.
  if (info->width <= 0 || info->height <= 0 || info->type <= 0 ||
      info->type >= 9 ||
      (info->depth != 1 && info->depth != 3 && info->depth != 4) ||
      info->bytes_per_px < info->depth || info->max_value <= 0 ||
      info->max_value >= 65536) {
    return 0;
  }
  return off;
}

int ReadPNM(const uint8_t* const data, size_t data_size,
            WebPPicture* const pic, int keep_alpha, Metadata* const metadata) {
  (void)keep_alpha;
  (void)metadata;
  if (data == nullptr || data_size == 0 || pic == nullptr) return 0;
  PNMInfo info;
  std::memset(&info, 0, sizeof(info));
  info.data = data;
  info.data_size = data_size;
  const size_t offset = ReadHeader(&info);
  if (offset == 0) {
    std::fprintf(stderr, "Error parsing PNM header.\n");
    return 0;
  }
  if (info.type < 5 || info.type > 7) {
    std::fprintf(stderr, "Unsupported P%d PNM format.\n", info.type);
    return 0;
  }
  if (info.width > kMaxPNMDimension || info.height > kMaxPNMDimension) {
    std::fprintf(stderr, "Invalid %dx%d dimension for PNM\n", info.width,
                 info.height);
    return 0;
  }
  const uint64_t in_stride =
      static_cast<uint64_t>(info.width) * info.bytes_per_px;
  const uint64_t needed = offset + in_stride * info.height;
  // Bytes beyond the last row are accepted and ignored.
  if (data_size < needed) {
    std::fprintf(stderr, "Truncated PNM file (P%d).\n", info.type);
    return 0;
  }
  // Grey is widened to three equal channels, as it goes through the RGB importer.
  const int out_bpp = (info.depth == 4) ? 4 : 3;
  const uint64_t out_stride = static_cast<uint64_t>(info.width) * out_bpp;
  if (!ImgIoUtilCheckSizeArgumentsOverflow(out_stride, info.height)) return 0;
  uint8_t* const rgb =
      static_cast<uint8_t*>(WebPSafeMalloc(out_stride, info.height));
  if (rgb == nullptr) return 0;

  const int two_bytes = (info.max_value > 255);
  const uint32_t max_value = static_cast<uint32_t>(info.max_value);
  const uint8_t* in = data + offset;
  uint8_t* out = rgb;
  for (int y = 0; y < info.height; ++y) {
    for (int x = 0; x < info.width; ++x) {
      for (int k = 0; k < info.depth; ++k) {
        uint32_t v;
        if (two_bytes) {
          // Big-endian 16-bit samples, scaled to 0..255 with rounding.
          const uint8_t* const s = in + 2 * (x * info.depth + k);
          const uint32_t v16 = (static_cast<uint32_t>(s[0]) << 8) | s[1];
          // Samples above the maximum are clamped to 255. With max_value 1023, sample 512 gives
          // (130560 + 511) / 1023 = 128.
          v = (v16 >= max_value) ? 255u
                                 : (v16 * 255u + max_value / 2) / max_value;
        } else {
          v = in[x * info.depth + k];
        }
        out[x * out_bpp + k] = static_cast<uint8_t>(v);
      }
      if (info.depth == 1) {
        out[x * out_bpp + 1] = out[x * out_bpp + 2] = out[x * out_bpp];
      }
    }
    in += in_stride;
    out += out_stride;
  }

  // The importers take the dimensions from pic, so these must be set first. They convert the
  // pixels into the picture's own storage, so rgb can be freed whether or not the import worked.
  pic->width = info.width;
  pic->height = info.height;
  const int ok = (info.depth == 4)
                     ? WebPPictureImportRGBA(pic, rgb, static_cast<int>(out_stride))
                     : WebPPictureImportRGB(pic, rgb, static_cast<int>(out_stride));
  WebPSafeFree(rgb);
  return ok;
}

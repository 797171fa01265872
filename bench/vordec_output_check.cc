// Checks one file written by vordec against an RGBA decode of the same WebP
// by another decoder (a PAM): the file's pixel bytes must equal the
// reference forms of tests/common/argb_reference.h for the requested output,
// after the same crop, scaling and flip. Used by the command-line cases and
// the corpus script; exit 0 same, 1 different, 2 usage or read error.
//   bench_vordec_output_check [-crop X Y W H] [-resize W H] [-flip] KIND REF.pam OUT
// KIND: png pam ppm bmp tiff pgm yuv alpha, or a -pixel_format name.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/argb_reference.h"

namespace {

using vortest::RgbaImage;

bool ReadFile(const char* name, std::vector<uint8_t>* out) {
  FILE* f = fopen(name, "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

// Netpbm header: magic, then whitespace-separated tokens up to the single
// whitespace byte before the samples. PAM headers are "KEY value" lines.
struct Pnm {
  std::string magic;
  int width = 0, height = 0, depth = 0, maxval = 0;
  // Offset of the first sample byte in the file.
  size_t data = 0;
};

// Accepts P5, P6 and P7 files with maxval 255 and a positive size. It does not check the depth of
// a P7 file or whether all samples are there, so callers must do that.
bool ParsePnm(const std::vector<uint8_t>& f, Pnm* p) {
  if (f.size() < 3 || f[0] != 'P') return false;
  p->magic = {static_cast<char>(f[0]), static_cast<char>(f[1])};
  size_t i = 2;
  // Skips leading whitespace and reads up to the next whitespace, leaving i on the byte that ended
  // the token. It returns false once nothing is left.
  auto token = [&](std::string* t) {
    t->clear();
    while (i < f.size() && isspace(f[i])) ++i;
    while (i < f.size() && !isspace(f[i])) t->push_back(static_cast<char>(f[i++]));
    return !t->empty();
  };
  std::string t;
  if (p->magic == "P7") {
    while (token(&t)) {
      std::string v;
      if (t == "ENDHDR") break;
      // Each key takes the next token as its value. Keys not listed here, such as TUPLTYPE, are
      // read with their value and ignored.
      if (!token(&v)) return false;
      if (t == "WIDTH") p->width = atoi(v.c_str());
      if (t == "HEIGHT") p->height = atoi(v.c_str());
      if (t == "DEPTH") p->depth = atoi(v.c_str());
      if (t == "MAXVAL") p->maxval = atoi(v.c_str());
    }
  } else if (p->magic == "P6" || p->magic == "P5") {
    std::string w, h, m;
    if (!token(&w) || !token(&h) || !token(&m)) return false;
    p->width = atoi(w.c_str());
    p->height = atoi(h.c_str());
    p->maxval = atoi(m.c_str());
    p->depth = p->magic == "P6" ? 3 : 1;
  } else {
    return false;
  }
  // i stands on the whitespace byte that ends the header. Exactly one byte is skipped, because a
  // sample may itself have a whitespace value. In "P5\n4 2\n255\n" i stops at 10, so the data
  // starts at 11.
  if (i >= f.size()) return false;
  p->data = i + 1;
  return p->maxval == 255 && p->width > 0 && p->height > 0;
}

bool ReadPng(const char* name, int* w, int* h, int* channels, std::vector<uint8_t>* px) {
  FILE* f = fopen(name, "rb");
  if (f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, and the png_error calls below use the
  // same route. One block thus releases the libpng structures and the file for all failures after
  // it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // No conversion is requested from libpng, so the bytes compared later are those stored in the
  // file. Other depths and colour types are refused, as the stride below holds only for 8-bit RGB
  // and RGBA.
  if (png_get_bit_depth(png, info) != 8) png_error(png, "not 8-bit");
  const int type = png_get_color_type(png, info);
  if (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA) png_error(png, "not RGB(A)");
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  *channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
  const size_t stride = static_cast<size_t>(*w) * *channels;
  px->assign(stride * *h, 0);
  std::vector<png_bytep> rows(*h);
  for (int y = 0; y < *h; ++y) rows[y] = px->data() + y * stride;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return true;
}

// The caller must make sure that at + 4 does not pass the end. The top byte is made unsigned
// before the shift, so that a value of 128 or more does not run into the sign bit of an int.
uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

bool Opaque(const RgbaImage& im) {
  for (size_t i = 3; i < im.rgba.size(); i += 4) {
    if (im.rgba[i] != 255) return false;
  }
  return true;
}

// Keeps the first three bytes of each four in their order, so RGBA becomes RGB and BGRA becomes
// BGR. It is only right for layouts with alpha last.
std::vector<uint8_t> DropAlpha(const std::vector<uint8_t>& four) {
  std::vector<uint8_t> out;
  out.reserve(four.size() / 4 * 3);
  for (size_t i = 0; i < four.size(); i += 4) out.insert(out.end(), &four[i], &four[i] + 3);
  return out;
}

// Names are matched exactly, including case: "RGBA" and "rgbA" select different modes, the second
// with colours multiplied by alpha.
const struct {
  const char* name;
  WEBP_CSP_MODE mode;
} kPixelFormats[] = {
    {"RGB", MODE_RGB},   {"RGBA", MODE_RGBA},   {"BGR", MODE_BGR},
    {"BGRA", MODE_BGRA}, {"ARGB", MODE_ARGB},   {"RGBA_4444", MODE_RGBA_4444},
    {"RGB_565", MODE_RGB_565}, {"rgbA", MODE_rgbA}, {"bgrA", MODE_bgrA},
    {"Argb", MODE_Argb}, {"rgbA_4444", MODE_rgbA_4444},
    {"YUV", MODE_YUV},   {"YUVA", MODE_YUVA},
};

// Reports a mismatch and returns 1, the exit status for a differing file, so main can return its
// result directly.
int Fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  return 1;
}

// First difference of two byte strings, printed for the record.
int Compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const char* what) {
  // Sizes are compared first, so the loop can index both vectors with the same i.
  if (got.size() != want.size()) {
    fprintf(stderr, "%s: %zu bytes, expected %zu\n", what, got.size(), want.size());
    return 1;
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      fprintf(stderr, "%s: byte %zu is %d, expected %d\n", what, i, got[i], want[i]);
      return 1;
    }
  }
  return 0;
}

// Collects row_bytes from each row and leaves out the padding between rows. If a row would pass
// the end of the file, the result is empty, which Compare then reports as a size difference.
std::vector<uint8_t> Rows(const std::vector<uint8_t>& f, size_t at, int rows, size_t row_bytes,
                          size_t padded) {
  std::vector<uint8_t> out;
  for (int y = 0; y < rows; ++y) {
    const size_t start = at + y * padded;
    if (start + row_bytes > f.size()) return {};
    out.insert(out.end(), f.begin() + start, f.begin() + start + row_bytes);
  }
  return out;
}

// The planar PGM payload: luma rows padded to an even width, U and V rows
// side by side, then alpha rows padded like luma.
std::vector<uint8_t> PlanarPgm(const vortest::YuvaPlanes& p, bool alpha, bool flip) {
  // Chroma sizes round up, so a 5x3 picture has 3x2 chroma planes.
  const int w = p.width, h = p.height, uv_w = (w + 1) / 2, uv_h = (h + 1) / 2;
  std::vector<uint8_t> y = p.y, u = p.u, v = p.v, a = p.a;
  // Each plane is flipped by itself with its own row length, before padding is added and before U
  // and V are joined.
  if (flip) {
    y = vortest::RefFlipRows(y, w);
    a = vortest::RefFlipRows(a, w);
    u = vortest::RefFlipRows(u, uv_w);
    v = vortest::RefFlipRows(v, uv_w);
  }
  std::vector<uint8_t> out;
  auto luma_like = [&](const std::vector<uint8_t>& plane) {
    for (int r = 0; r < h; ++r) {
      out.insert(out.end(), plane.begin() + r * w, plane.begin() + (r + 1) * w);
      // An odd width gets one zero byte, so a row of 5 becomes 6, the same as U and V side by side
      // at 3 each. All rows of the PGM thus have one width.
      if (w & 1) out.push_back(0);
    }
  };
  luma_like(y);
  for (int r = 0; r < uv_h; ++r) {
    out.insert(out.end(), u.begin() + r * uv_w, u.begin() + (r + 1) * uv_w);
    out.insert(out.end(), v.begin() + r * uv_w, v.begin() + (r + 1) * uv_w);
  }
  if (alpha) luma_like(a);
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  int crop[4] = {0, 0, 0, 0}, resize[2] = {0, 0};
  bool use_crop = false, use_resize = false, flip = false;
  int i = 1;
  // An unknown option, or one with too few values, stops the loop. The argument count below is
  // then wrong, which leads to the usage message.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!strcmp(argv[i], "-crop") && i + 4 < argc) {
      for (int k = 0; k < 4; ++k) crop[k] = atoi(argv[++i]);
      use_crop = true;
    } else if (!strcmp(argv[i], "-resize") && i + 2 < argc) {
      resize[0] = atoi(argv[++i]);
      resize[1] = atoi(argv[++i]);
      use_resize = true;
    } else if (!strcmp(argv[i], "-flip")) {
      flip = true;
    } else {
      break;
    }
  }
  if (argc - i != 3) {
    fprintf(stderr, "usage: %s [-crop X Y W H] [-resize W H] [-flip] KIND REF.pam OUT\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[i];
  const char* out_name = argv[i + 2];
  std::vector<uint8_t> ref_file, out;
  Pnm ref_pnm;
  if (!ReadFile(argv[i + 1], &ref_file) || !ParsePnm(ref_file, &ref_pnm) || ref_pnm.magic != "P7" ||
      (ref_pnm.depth != 3 && ref_pnm.depth != 4)) {
    fprintf(stderr, "cannot read the reference PAM %s\n", argv[i + 1]);
    return 2;
  }
  RgbaImage ref;
  ref.width = ref_pnm.width;
  ref.height = ref_pnm.height;
  const size_t n = static_cast<size_t>(ref.width) * ref.height;
  if (ref_file.size() < ref_pnm.data + n * ref_pnm.depth) return Fail("short reference PAM");
  ref.rgba.resize(n * 4);
  for (size_t p = 0; p < n; ++p) {
    for (int c = 0; c < 4; ++c) {
      // A reference with three channels is given an alpha of 255, so the code below can rely on
      // four bytes per pixel.
      ref.rgba[p * 4 + c] = c < ref_pnm.depth ? ref_file[ref_pnm.data + p * ref_pnm.depth + c] : 255;
    }
  }
  // Cropping comes before resizing, so its rectangle is in coordinates of the original picture.
  // The flip is left to the end and applied to the expected bytes of each output format.
  if (use_crop) {
    if (crop[0] < 0 || crop[1] < 0 || crop[2] <= 0 || crop[3] <= 0 || crop[0] + crop[2] > ref.width ||
        crop[1] + crop[3] > ref.height) {
      return Fail("crop outside the picture");
    }
    ref = vortest::RefCrop(ref, crop[0], crop[1], crop[2], crop[3]);
  }
  if (use_resize) {
    WebPInitAlphaProcessing();
    ref = vortest::RefRescale(ref, resize[0], resize[1]);
    // An empty picture from RefRescale means that the requested size was not accepted.
    if (ref.rgba.empty()) return Fail("bad resize");
  }
  const int w = ref.width, h = ref.height;

  // The four-channel 8-bit formats are expected inside a PNG, with their bytes stored in the named
  // order. For BGRA the PNG's first channel therefore holds blue.
  if (kind == "png" || kind == "RGBA" || kind == "BGRA" || kind == "ARGB" || kind == "rgbA" ||
      kind == "bgrA" || kind == "Argb") {
    int pw, ph, channels;
    std::vector<uint8_t> px;
    if (!ReadPng(out_name, &pw, &ph, &channels, &px)) return Fail("not a readable 8-bit RGB(A) PNG");
    if (pw != w || ph != h) return Fail("PNG size differs");
    // "png" is not in the table, so it keeps this default.
    WEBP_CSP_MODE mode = MODE_RGBA;
    for (const auto& f : kPixelFormats) {
      if (kind == f.name) mode = f.mode;
    }
    std::vector<uint8_t> want = vortest::RefPacked(ref, mode);
    if (channels == 3) {
      // Only the plain png kind may leave out alpha, and only when the picture is fully opaque.
      // The named formats must have all four channels.
      if (kind != "png" || !Opaque(ref)) return Fail("PNG without alpha for a picture that needs it");
      want = DropAlpha(want);
    }
    if (flip) want = vortest::RefFlipRows(want, static_cast<size_t>(w) * channels);
    return Compare(px, want, out_name);
  }

  if (!ReadFile(out_name, &out)) {
    fprintf(stderr, "cannot read %s\n", out_name);
    return 2;
  }
  if (kind == "yuv") {
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    // Raw planes have no header, so the file size alone shows whether alpha is present. A 5x3
    // picture has 15 luma bytes and 6 per chroma plane: 27 bytes without alpha, 42 with it. Any
    // other size is treated as having no alpha and fails in Compare.
    const bool alpha = out.size() == 2 * luma + 2 * chroma;
    if (!alpha && !Opaque(ref)) return Fail("raw YUV without the alpha plane the picture needs");
    vortest::YuvaPlanes p = vortest::RefYuva(ref);
    std::vector<uint8_t> want;
    // The plane is taken by value, so flipping it leaves p unchanged.
    auto add = [&](std::vector<uint8_t> plane, int row) {
      if (flip) plane = vortest::RefFlipRows(plane, row);
      want.insert(want.end(), plane.begin(), plane.end());
    };
    add(p.y, w);
    add(p.u, (w + 1) / 2);
    add(p.v, (w + 1) / 2);
    if (alpha) add(p.a, w);
    return Compare(out, want, out_name);
  }
  if (kind == "bmp") {
    if (out.size() < 54 || out[0] != 'B' || out[1] != 'M') return Fail("not a BMP");
    const int bpp = out[28] | out[29] << 8;
    // The height must be stored as a negative number, which in a BMP means that rows run from top
    // to bottom. The rows can then be compared without reversing them.
    if (static_cast<int>(Le32(out, 18)) != w || static_cast<int32_t>(Le32(out, 22)) != -h) return Fail("BMP size");
    if (bpp != 24 && bpp != 32) return Fail("BMP depth");
    if (bpp == 24 && !Opaque(ref)) return Fail("24-bit BMP for a picture with alpha");
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, padded to
    // 16. The 54 bytes in front are the 14-byte file header and the 40-byte info header.
    const size_t row = static_cast<size_t>(w) * bpp / 8, padded = (row + 3) & ~static_cast<size_t>(3);
    if (Le32(out, 2) != 54 + padded * h || out.size() != 54 + padded * h) return Fail("BMP file size");
    // The padding has to be checked here, because Rows() leaves it out of the comparison. The size
    // check above keeps these reads inside the file.
    for (int y = 0; y < h; ++y) {
      for (size_t k = row; k < padded; ++k) {
        if (out[54 + y * padded + k] != 0) return Fail("BMP row padding not zero");
      }
    }
    std::vector<uint8_t> want = vortest::RefPacked(ref, MODE_BGRA);
    if (bpp == 24) want = DropAlpha(want);
    if (flip) want = vortest::RefFlipRows(want, row);
    return Compare(Rows(out, 54, h, row, padded), want, out_name);
  }
  if (kind == "tiff") {
    if (out.size() < 210 || memcmp(out.data(), "II\x2a\0", 4) != 0) return Fail("not a little-endian TIFF");
    const int entries = out[8] | out[9] << 8;
    if (entries != 14 && entries != 15) return Fail("TIFF entry count");
    // The directory has one more entry when alpha is stored, so its entry count decides between 3
    // and 4 bytes per pixel.
    const int bpp = entries == 15 ? 4 : 3;
    if (bpp == 3 && !Opaque(ref)) return Fail("TIFF without alpha for a picture with alpha");
    // The directory starts at offset 8 with a 2-byte count, followed by 12-byte entries whose
    // value sits 8 bytes in. The first value is at 8 + 2 + 8 = 18 and the second at 30, so width
    // and height must be the first two entries.
    if (static_cast<int>(Le32(out, 18)) != w || static_cast<int>(Le32(out, 30)) != h) return Fail("TIFF size");
    std::vector<uint8_t> want = vortest::RefPacked(ref, MODE_RGBA);
    if (bpp == 3) want = DropAlpha(want);
    if (flip) want = vortest::RefFlipRows(want, static_cast<size_t>(w) * bpp);
    // The pixel data must start at byte 210 for both entry counts and run to the end of the file.
    if (out.size() != 210 + want.size()) return Fail("TIFF file size");
    return Compare(std::vector<uint8_t>(out.begin() + 210, out.end()), want, out_name);
  }

  Pnm pnm;
  if (!ParsePnm(out, &pnm)) return Fail("not a PNM file with maxval 255");
  std::vector<uint8_t> payload(out.begin() + pnm.data, out.end());
  // MODE_LAST marks a kind that has not been matched. The alpha kind has no mode of its own, so it
  // must be handled before the check that rejects unknown kinds.
  WEBP_CSP_MODE mode = MODE_LAST;
  for (const auto& f : kPixelFormats) {
    if (kind == f.name) mode = f.mode;
  }
  if (kind == "pam") mode = MODE_RGBA;
  if (kind == "ppm") mode = MODE_RGB;
  if (kind == "pgm") mode = Opaque(ref) ? MODE_YUV : MODE_YUVA;
  if (kind == "alpha") {
    if (pnm.magic != "P5" || pnm.width != w || pnm.height != h) return Fail("alpha plane header");
    std::vector<uint8_t> a = vortest::RefYuva(ref).a;
    if (flip) a = vortest::RefFlipRows(a, w);
    return Compare(payload, a, out_name);
  }
  if (mode == MODE_LAST) {
    fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  if (mode == MODE_YUV || mode == MODE_YUVA) {
    // The PGM stacks its planes, so its height tells whether alpha is there: a 5x3 picture gives 3
    // + 2 = 5 rows without alpha and 8 with it.
    const bool alpha_rows = pnm.height == h + (h + 1) / 2 + h;
    if (pnm.magic != "P5" || pnm.width != ((w + 1) & ~1) || (!alpha_rows && pnm.height != h + (h + 1) / 2)) {
      return Fail("planar PGM header");
    }
    // YUV must come without alpha rows and YUVA with them. The pgm kind may carry them even for an
    // opaque picture, but the next check refuses a file that lacks them when the picture is not
    // opaque.
    if (alpha_rows != (mode == MODE_YUVA) && kind != "pgm") return Fail("planar PGM alpha rows");
    if (kind == "pgm" && !alpha_rows && !Opaque(ref)) return Fail("planar PGM without the alpha the picture needs");
    return Compare(payload, PlanarPgm(vortest::RefYuva(ref), alpha_rows, flip), out_name);
  }
  const std::vector<uint8_t> packed = vortest::RefPacked(ref, mode);
  // Dividing the total by the height gives the row length for any of the packed modes, whatever
  // their bytes per pixel.
  const size_t row = packed.size() / h;
  if (mode == MODE_RGBA && (pnm.magic != "P7" || pnm.depth != 4 || pnm.width != w || pnm.height != h)) {
    return Fail("PAM header");
  }
  if ((mode == MODE_RGB || mode == MODE_BGR) && (pnm.magic != "P6" || pnm.width != w || pnm.height != h)) {
    return Fail("PPM header");
  }
  // These formats use two bytes per pixel and are stored as a grey image of twice the width, so 5
  // pixels become 10 samples.
  if ((mode == MODE_RGBA_4444 || mode == MODE_RGB_565 || mode == MODE_rgbA_4444) &&
      (pnm.magic != "P5" || pnm.width != 2 * w || pnm.height != h)) {
    return Fail("16-bit PGM header");
  }
  // The headers were checked above, and Compare also catches missing or extra bytes at the end of
  // the payload.
  return Compare(payload, flip ? vortest::RefFlipRows(packed, row) : packed, out_name);
}

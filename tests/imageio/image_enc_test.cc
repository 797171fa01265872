// Image writers: exact byte layouts, refusals and write failures.
#include "imageio/image_enc.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/output_file.h"
#include "tests/common/file_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs `writer` into a memory stream and returns what it wrote.
template <typename Writer>
Bytes WriteToMemory(Writer writer, const WebPDecBuffer& buffer, int* ok) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  *ok = writer(f, &buffer);
  std::fclose(f);
  Bytes out(data, data + size);
  std::free(data);
  return out;
}

// A packed buffer whose byte at (x, y, channel c) is 16 * y + 4 * x + c,
// with rows 5 bytes longer than needed.
struct Packed {
  Bytes pixels;
  WebPDecBuffer buffer;
  Packed(WEBP_CSP_MODE mode, int w, int h) {
    const int bpp = kModeBpp[mode];
    const int stride = w * bpp + 5;
    pixels.assign(static_cast<size_t>(stride) * h, 0xee);
    for (int y = 0; y < h; ++y) {
      for (int i = 0; i < w * bpp; ++i) pixels[y * stride + i] = 16 * y + i;
    }
    WebPInitDecBuffer(&buffer);
    buffer.colorspace = mode;
    buffer.width = w;
    buffer.height = h;
    buffer.u.RGBA.rgba = pixels.data();
    buffer.u.RGBA.stride = stride;
    buffer.u.RGBA.size = pixels.size();
  }
};

// Planes with distinct values: Y 0x10 + ..., U 0x80 + ..., V 0xc0 + ...,
// A 0x40 + ...; strides are wider than the planes.
struct Planar {
  Bytes y, u, v, a;
  WebPDecBuffer buffer;
  Planar(bool with_alpha, int w, int h) {
    const int uv_w = (w + 1) / 2, uv_h = (h + 1) / 2;
    const int stride = w + 3, uv_stride = uv_w + 2;
    y.assign(stride * h, 0xee);
    a.assign(stride * h, 0xee);
    u.assign(uv_stride * uv_h, 0xee);
    v.assign(uv_stride * uv_h, 0xee);
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        y[j * stride + i] = 0x10 + 8 * j + i;
        a[j * stride + i] = 0x40 + 8 * j + i;
      }
    }
    for (int j = 0; j < uv_h; ++j) {
      for (int i = 0; i < uv_w; ++i) {
        u[j * uv_stride + i] = 0x80 + 8 * j + i;
        v[j * uv_stride + i] = 0xc0 + 8 * j + i;
      }
    }
    WebPInitDecBuffer(&buffer);
    buffer.colorspace = with_alpha ? MODE_YUVA : MODE_YUV;
    buffer.width = w;
    buffer.height = h;
    WebPYUVABuffer& p = buffer.u.YUVA;
    p.y = y.data();
    p.u = u.data();
    p.v = v.data();
    p.a = with_alpha ? a.data() : nullptr;
    p.y_stride = stride;
    p.u_stride = p.v_stride = uv_stride;
    p.a_stride = with_alpha ? stride : 0;
    p.y_size = y.size();
    p.u_size = p.v_size = u.size();
    p.a_size = with_alpha ? a.size() : 0;
  }
};

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

void Append(Bytes* out, const Bytes& more) {
  out->insert(out->end(), more.begin(), more.end());
}

void AppendLE(Bytes* out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(ImageWriters, BmpHeaderAndPaddedTopDownRows) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    const int w = 3, h = 2, bpp = alpha ? 4 : 3;
    Packed img(alpha ? MODE_BGRA : MODE_BGR, w, h);
    int ok = 0;
    const Bytes out = WriteToMemory(WebPWriteBMP, img.buffer, &ok);
    ASSERT_TRUE(ok);
    const int row = (w * bpp + 3) & ~3;  // 12 either way
    Bytes expected = Text("BM");
    AppendLE(&expected, 54 + row * h, 4);
    AppendLE(&expected, 0, 4);
    AppendLE(&expected, 54, 4);
    AppendLE(&expected, 40, 4);
    AppendLE(&expected, w, 4);
    AppendLE(&expected, static_cast<uint32_t>(-h), 4);
    AppendLE(&expected, 1, 2);
    AppendLE(&expected, bpp * 8, 2);
    AppendLE(&expected, 0, 4);
    AppendLE(&expected, 0, 4);
    AppendLE(&expected, 2400, 4);
    AppendLE(&expected, 2400, 4);
    AppendLE(&expected, 0, 4);
    AppendLE(&expected, 0, 4);
    ASSERT_EQ(expected.size(), 54u);
    for (int y = 0; y < h; ++y) {
      for (int i = 0; i < row; ++i) {
        expected.push_back(i < w * bpp ? 16 * y + i : 0);
      }
    }
    EXPECT_EQ(out, expected);
  }
}

// The IFD as listed entry by entry; without alpha the 15th entry's tag and
// type are overwritten by the end of the IFD.
Bytes ExpectedTiffHeader(int w, int h, bool alpha, int extra_samples) {
  const int bpp = alpha ? 4 : 3;
  Bytes out = {'I', 'I', 0x2a, 0};
  AppendLE(&out, 8, 4);
  AppendLE(&out, alpha ? 15 : 14, 2);
  const uint32_t entries[15][4] = {
      {0x100, 3, 1, static_cast<uint32_t>(w)},
      {0x101, 3, 1, static_cast<uint32_t>(h)},
      {0x102, 3, static_cast<uint32_t>(bpp), 194},
      {0x103, 3, 1, 1},
      {0x106, 3, 1, 2},
      {0x111, 4, 1, 210},
      {0x112, 3, 1, 1},
      {0x115, 3, 1, static_cast<uint32_t>(bpp)},
      {0x116, 3, 1, static_cast<uint32_t>(h)},
      {0x117, 4, 1, static_cast<uint32_t>(w * bpp * h)},
      {0x11a, 5, 1, 202},
      {0x11b, 5, 1, 202},
      {0x11c, 3, 1, 1},
      {0x128, 3, 1, 2},
      {0x152, 3, 1, static_cast<uint32_t>(extra_samples)}};
  for (const auto& e : entries) {
    AppendLE(&out, e[0], 2);
    AppendLE(&out, e[1], 2);
    AppendLE(&out, e[2], 4);
    AppendLE(&out, e[3], 4);
  }
  if (!alpha) std::fill(out.begin() + 178, out.begin() + 182, 0);
  AppendLE(&out, 0, 4);
  for (int i = 0; i < 4; ++i) AppendLE(&out, 8, 2);
  AppendLE(&out, 72, 4);
  AppendLE(&out, 1, 4);
  return out;
}

TEST(ImageWriters, TiffHeaderWithAndWithoutAlpha) {
  const struct {
    WEBP_CSP_MODE mode;
    bool alpha;
    int extra_samples;
  } kCases[] = {{MODE_RGB, false, 2}, {MODE_RGBA, true, 2}, {MODE_rgbA, true, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    const int w = 3, h = 2, bpp = c.alpha ? 4 : 3;
    Packed img(c.mode, w, h);
    int ok = 0;
    const Bytes out = WriteToMemory(WebPWriteTIFF, img.buffer, &ok);
    ASSERT_TRUE(ok);
    Bytes expected = ExpectedTiffHeader(w, h, c.alpha, c.extra_samples);
    ASSERT_EQ(expected.size(), 210u);
    for (int y = 0; y < h; ++y) {
      for (int i = 0; i < w * bpp; ++i) expected.push_back(16 * y + i);
    }
    EXPECT_EQ(out, expected);
  }
}

TEST(ImageWriters, PnmHeadersAndRows) {
  const struct {
    int (*writer)(FILE*, const WebPDecBuffer*);
    WEBP_CSP_MODE mode;
    const char* header;
  } kCases[] = {
      {WebPWritePPM, MODE_RGB, "P6\n3 2\n255\n"},
      {WebPWritePPM, MODE_BGR, "P6\n3 2\n255\n"},
      {WebPWritePAM, MODE_RGBA, "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\n"
                                "TUPLTYPE RGB_ALPHA\nENDHDR\n"},
      {WebPWrite16bAsPGM, MODE_RGB_565, "P5\n6 2\n255\n"},
      {WebPWrite16bAsPGM, MODE_rgbA_4444, "P5\n6 2\n255\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    Packed img(c.mode, 3, 2);
    int ok = 0;
    const Bytes out = WriteToMemory(c.writer, img.buffer, &ok);
    ASSERT_TRUE(ok);
    Bytes expected = Text(c.header);
    for (int y = 0; y < 2; ++y) {
      for (int i = 0; i < 3 * kModeBpp[c.mode]; ++i) expected.push_back(16 * y + i);
    }
    EXPECT_EQ(out, expected);
  }
}

// A 3x3 picture: luma rows of 3 bytes plus a zero, chroma rows of U and V
// (2 bytes each) side by side, then alpha padded like luma.
TEST(ImageWriters, PlanarPgmPadsOddWidths) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    Planar img(alpha, 3, 3);
    int ok = 0;
    const Bytes out = WriteToMemory(WebPWritePGM, img.buffer, &ok);
    ASSERT_TRUE(ok);
    Bytes expected = Text(alpha ? "P5\n4 8\n255\n" : "P5\n4 5\n255\n");
    for (int j = 0; j < 3; ++j) {
      Append(&expected, {static_cast<uint8_t>(0x10 + 8 * j),
                         static_cast<uint8_t>(0x11 + 8 * j),
                         static_cast<uint8_t>(0x12 + 8 * j), 0});
    }
    for (int j = 0; j < 2; ++j) {
      Append(&expected, {static_cast<uint8_t>(0x80 + 8 * j),
                         static_cast<uint8_t>(0x81 + 8 * j),
                         static_cast<uint8_t>(0xc0 + 8 * j),
                         static_cast<uint8_t>(0xc1 + 8 * j)});
    }
    if (alpha) {
      for (int j = 0; j < 3; ++j) {
        Append(&expected, {static_cast<uint8_t>(0x40 + 8 * j),
                           static_cast<uint8_t>(0x41 + 8 * j),
                           static_cast<uint8_t>(0x42 + 8 * j), 0});
      }
    }
    EXPECT_EQ(out, expected);
  }
}

TEST(ImageWriters, RawYuvAndAlphaPlane) {
  Planar img(true, 3, 3);
  int ok = 0;
  Bytes out = WriteToMemory(WebPWriteYUV, img.buffer, &ok);
  ASSERT_TRUE(ok);
  Bytes expected;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) expected.push_back(0x10 + 8 * j + i);
  }
  for (const int base : {0x80, 0xc0}) {
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 2; ++i) expected.push_back(base + 8 * j + i);
    }
  }
  Bytes alpha_rows;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) alpha_rows.push_back(0x40 + 8 * j + i);
  }
  Append(&expected, alpha_rows);
  EXPECT_EQ(out, expected);

  out = WriteToMemory(WebPWriteAlphaPlane, img.buffer, &ok);
  ASSERT_TRUE(ok);
  expected = Text("P5\n3 3\n255\n");
  Append(&expected, alpha_rows);
  EXPECT_EQ(out, expected);

  // Without an A plane, raw YUV stops after V and the alpha writer refuses.
  Planar opaque(false, 3, 3);
  out = WriteToMemory(WebPWriteYUV, opaque.buffer, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.size(), 9u + 4u + 4u);
  out = WriteToMemory(WebPWriteAlphaPlane, opaque.buffer, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(out.empty());
}

TEST(ImageWriters, RefuseAbsentOrMismatchedBuffers) {
  Packed rgb(MODE_RGB, 2, 2), rgba(MODE_RGBA, 2, 2), r565(MODE_RGB_565, 2, 2);
  Planar yuv(false, 2, 2);
  const struct {
    int (*writer)(FILE*, const WebPDecBuffer*);
    const WebPDecBuffer* wrong;
  } kCases[] = {{WebPWritePNG, &r565.buffer},  {WebPWritePNG, &yuv.buffer},
                {WebPWritePAM, &rgb.buffer},   {WebPWritePPM, &rgba.buffer},
                {WebPWrite16bAsPGM, &rgb.buffer}, {WebPWriteBMP, &r565.buffer},
                {WebPWriteTIFF, &yuv.buffer},  {WebPWritePGM, &rgb.buffer},
                {WebPWriteYUV, &rgba.buffer},  {WebPWriteAlphaPlane, &rgb.buffer}};
  for (const auto& c : kCases) {
    int ok = 1;
    EXPECT_TRUE(WriteToMemory(c.writer, *c.wrong, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(c.writer(stdout, nullptr));
  }
  EXPECT_FALSE(WebPWritePPM(nullptr, &rgb.buffer));
  rgb.buffer.u.RGBA.rgba = nullptr;
  int ok = 1;
  EXPECT_TRUE(WriteToMemory(WebPWritePPM, rgb.buffer, &ok).empty());
  EXPECT_FALSE(ok);
  yuv.buffer.u.YUVA.v = nullptr;
  EXPECT_TRUE(WriteToMemory(WebPWritePGM, yuv.buffer, &ok).empty());
  EXPECT_FALSE(ok);
}

// Sizes whose fields would overflow are refused before any pixel is read.
TEST(ImageWriters, RefuseSizesTheirFieldsCannotHold) {
  uint8_t pixel[4] = {0};
  WebPDecBuffer big;
  WebPInitDecBuffer(&big);
  big.colorspace = MODE_BGRA;
  big.u.RGBA.rgba = pixel;
  big.u.RGBA.stride = 0;
  big.u.RGBA.size = sizeof(pixel);
  const struct {
    int (*writer)(FILE*, const WebPDecBuffer*);
    int width, height;
  } kCases[] = {
      {WebPWriteBMP, 0x4000000, 16},  // 4 GiB of rows
      {WebPWriteTIFF, 0x10000, 1},    // 16-bit width field
      {WebPWriteTIFF, 1, 0x10000},
      {WebPWriteTIFF, 0xffff, 0x4001},  // 32-bit byte count
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.width);
    big.width = c.width;
    big.height = c.height;
    int ok = 1;
    EXPECT_TRUE(WriteToMemory(c.writer, big, &ok).empty());
    EXPECT_FALSE(ok);
  }
}

// Every writer reports a full disk, whether the write itself or the final
// flush meets it (libpng's error path included).
TEST(ImageWriters, FullDiskIsAFailure) {
  Packed rgb(MODE_RGB, 3, 2), rgba(MODE_RGBA, 3, 2), r4444(MODE_RGBA_4444, 3, 2);
  Packed big(MODE_RGBA, 600, 400);  // larger than the stream's buffer
  Planar yuva(true, 3, 3);
  const struct {
    int (*writer)(FILE*, const WebPDecBuffer*);
    const WebPDecBuffer* buffer;
  } kCases[] = {{WebPWritePNG, &rgba.buffer},    {WebPWritePNG, &big.buffer},
                {WebPWritePAM, &rgba.buffer},    {WebPWritePAM, &big.buffer},
                {WebPWritePPM, &rgb.buffer},     {WebPWrite16bAsPGM, &r4444.buffer},
                {WebPWriteBMP, &rgba.buffer},    {WebPWriteTIFF, &big.buffer},
                {WebPWritePGM, &yuva.buffer},    {WebPWriteYUV, &yuva.buffer},
                {WebPWriteAlphaPlane, &yuva.buffer}};
  for (const auto& c : kCases) {
    FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(c.writer(f, c.buffer));
    std::fclose(f);
  }
  EXPECT_FALSE(WebPSaveImage(&rgba.buffer, PNG, "/dev/full"));
  EXPECT_FALSE(WebPSaveImage(&yuva.buffer, RAW_YUV, "/dev/full"));
}

std::string TempDir() {
  std::string path = vortest::TempDir() + "/vor_image_enc_XXXXXX";
  EXPECT_NE(mkdtemp(path.data()), nullptr);
  return path;
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
      names.push_back(e->d_name);
    }
  }
  closedir(d);
  return names;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// A failed save leaves an existing file as it was and no temporary file.
TEST(ImageSave, ReplacesExistingFilesOnlyWhenComplete) {
  const std::string dir = TempDir();
  const std::string path = dir + "/out.ppm";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("old", f);
  std::fclose(f);
  chmod(path.c_str(), 0640);

  Packed rgba(MODE_RGBA, 3, 2);
  EXPECT_FALSE(WebPSaveImage(&rgba.buffer, PPM, path.c_str()));  // wrong mode
  EXPECT_EQ(ReadAll(path), "old");
  EXPECT_EQ(List(dir), std::vector<std::string>{"out.ppm"});

  Packed rgb(MODE_RGB, 3, 2);
  ASSERT_TRUE(WebPSaveImage(&rgb.buffer, PPM, path.c_str()));
  EXPECT_EQ(ReadAll(path).substr(0, 11), "P6\n3 2\n255\n");
  EXPECT_EQ(ReadAll(path).size(), 11u + 18u);
  EXPECT_EQ(List(dir), std::vector<std::string>{"out.ppm"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the old file's permissions

  // A new file gets the permissions fopen() would give it.
  const std::string fresh = dir + "/new.ppm";
  const mode_t mask = umask(022);
  ASSERT_TRUE(WebPSaveImage(&rgb.buffer, PPM, fresh.c_str()));
  umask(mask);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // No file is left behind by a failed save to a new name.
  EXPECT_FALSE(WebPSaveImage(&rgba.buffer, PPM, (dir + "/none.ppm").c_str()));
  EXPECT_EQ(List(dir).size(), 2u);

  EXPECT_FALSE(WebPSaveImage(&rgb.buffer, PPM, (dir + "/no/such").c_str()));
  EXPECT_FALSE(WebPSaveImage(&rgb.buffer, PPM, nullptr));
  EXPECT_FALSE(WebPSaveImage(nullptr, PPM, fresh.c_str()));
  unlink(path.c_str());
  unlink(fresh.c_str());
  rmdir(dir.c_str());
}

// Special files are written through, never replaced.
TEST(ImageSave, WritesThroughSymbolicLinks) {
  const std::string dir = TempDir();
  const std::string target = dir + "/target.ppm", link = dir + "/link.ppm";
  FILE* f = std::fopen(target.c_str(), "wb");
  std::fclose(f);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  Packed rgb(MODE_RGB, 1, 1);
  ASSERT_TRUE(WebPSaveImage(&rgb.buffer, PPM, link.c_str()));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadAll(target).size(), 11u + 3u);
  unlink(link.c_str());
  unlink(target.c_str());
  rmdir(dir.c_str());
}

}  // namespace

namespace {

// What the row writer writes for `buffer` handed over `batch` rows at a time.
Bytes WriteInBatches(WebPOutputFileFormat format, const WebPDecBuffer& buffer, int batch,
                     int* ok) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  WebPRowWriter writer;
  *ok = WebPRowWriterStart(&writer, f, format, buffer.colorspace, buffer.width, buffer.height);
  for (int y = 0; *ok && y < buffer.height; y += batch) {
    const int n = std::min(batch, buffer.height - y);
    *ok = WebPRowWriterPut(&writer, buffer.u.RGBA.rgba + y * buffer.u.RGBA.stride,
                           buffer.u.RGBA.stride, n);
  }
  *ok = *ok && WebPRowWriterFinish(&writer);
  WebPRowWriterClear(&writer);
  std::fclose(f);
  Bytes out(data, data + size);
  std::free(data);
  return out;
}

}  // namespace

// The streamed form of each packed writer writes the same file in any
// batching, and refuses rows beyond the picture or a picture left short.
TEST(ImageWriters, RowWriterBatchesGiveTheWholeBufferFiles) {
  const struct {
    WebPOutputFileFormat format;
    int (*writer)(FILE*, const WebPDecBuffer*);
    WEBP_CSP_MODE mode;
  } kCases[] = {{PNG, WebPWritePNG, MODE_RGBA},      {PNG, WebPWritePNG, MODE_RGB},
                {PAM, WebPWritePAM, MODE_RGBA},      {PPM, WebPWritePPM, MODE_RGB},
                {BMP, WebPWriteBMP, MODE_BGR},       {BMP, WebPWriteBMP, MODE_BGRA},
                {TIFF, WebPWriteTIFF, MODE_rgbA},    {RGB_565, WebPWrite16bAsPGM, MODE_RGB_565},
                {RGBA_4444, WebPWrite16bAsPGM, MODE_RGBA_4444}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " mode " << c.mode);
    Packed img(c.mode, 5, 7);
    int ok = 0;
    const Bytes whole = WriteToMemory(c.writer, img.buffer, &ok);
    ASSERT_TRUE(ok);
    for (int batch : {1, 3, 7}) {
      EXPECT_EQ(WriteInBatches(c.format, img.buffer, batch, &ok), whole) << batch;
      EXPECT_TRUE(ok);
    }
  }
  Packed img(MODE_RGBA, 5, 7);
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  WebPRowWriter writer;
  ASSERT_TRUE(WebPRowWriterStart(&writer, f, PAM, MODE_RGBA, 5, 2));
  EXPECT_FALSE(WebPRowWriterPut(&writer, img.pixels.data(), img.buffer.u.RGBA.stride, 3));
  EXPECT_FALSE(WebPRowWriterFinish(&writer));  // no row came
  EXPECT_FALSE(WebPCanWriteRows(RAW_YUV));
  EXPECT_FALSE(WebPCanWriteRows(PGM));
  EXPECT_FALSE(WebPRowWriterStart(&writer, f, PAM, MODE_RGB, 5, 2));  // PAM takes RGBA
  std::fclose(f);
  std::free(data);
}

namespace {

// Writes `buffer` as PNG with libpng's every setting at its default (its own
// adaptive filter choice on every row).
int WriteLibpngDefaultPNG(FILE* f, const WebPDecBuffer* buffer) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, buffer->width, buffer->height, 8,
               buffer->colorspace == MODE_RGBA ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < buffer->height; ++y) {
    png_bytep row = buffer->u.RGBA.rgba + y * buffer->u.RGBA.stride;
    png_write_rows(png, &row, 1);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return 1;
}

}  // namespace

// The writer picks each row's filter itself and must pick what libpng
// would: rows of noise, repeats, ramps, smooth and diagonal patterns, in
// any batching, give libpng's own file byte for byte.
TEST(ImageWriters, PNGRowsGetLibpngsOwnFilterChoice) {
  for (const WEBP_CSP_MODE mode : {MODE_RGB, MODE_RGBA}) {
    for (const int w : {1, 2, 37}) {
      Packed img(mode, w, 40);
      uint32_t seed = 1;
      const int row_bytes = w * kModeBpp[mode];
      for (int y = 0; y < 40; ++y) {
        uint8_t* row = img.pixels.data() + y * img.buffer.u.RGBA.stride;
        const uint8_t* above = row - img.buffer.u.RGBA.stride;
        for (int i = 0; i < row_bytes; ++i) {
          seed = seed * 1103515245u + 12345u;
          const int kind = y % 5;
          row[i] = kind == 0   ? static_cast<uint8_t>(seed >> 16)            // noise
                   : kind == 1 ? (y > 0 ? above[i] : 7)                      // repeat
                   : kind == 2 ? static_cast<uint8_t>(3 * i + y)             // ramp
                   : kind == 3 ? static_cast<uint8_t>(128 + (i % 7) - y)     // smooth
                               : static_cast<uint8_t>((i / 4 + y) * 9 + (seed >> 30));  // diagonal
        }
      }
      SCOPED_TRACE(testing::Message() << "mode " << mode << " width " << w);
      int ok = 0;
      const Bytes expected = WriteToMemory(WriteLibpngDefaultPNG, img.buffer, &ok);
      EXPECT_EQ(WriteToMemory(WebPWritePNG, img.buffer, &ok), expected);
      EXPECT_TRUE(ok);
      for (int batch : {1, 6}) {
        EXPECT_EQ(WriteInBatches(PNG, img.buffer, batch, &ok), expected) << batch;
        EXPECT_TRUE(ok);
      }
    }
  }
}

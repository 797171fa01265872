/*
 * Writes a decoded pixel buffer to a stream as PNG, PNM, BMP, TIFF or raw planes. Each writer
 * first checks that the buffer is packed or planar as its format needs, then emits a header and
 * the rows, and ends by flushing so that late write errors count. Channels are never reordered or
 * converted: bytes go out as stored, so the caller has to decode into a colorspace that suits the
 * format. The save function wraps this in opening the output and then either committing or
 * aborting it.
 */
#include "imageio/image_enc.h"

#include <png.h>
#include <setjmp.h>

#include <cstdint>
#include <cstring>

#include "imageio/output_file.h"
#include "src/utils/riff_writer.h"

namespace {

bool Write(FILE* fout, const void* data, size_t size) {
  // An item size of 1 makes fwrite return a byte count, so a short write is caught. An empty write
  // succeeds without touching `data`.
  return size == 0 || std::fwrite(data, 1, size, fout) == size;
}

bool WriteZeros(FILE* fout, size_t count) {
  static const uint8_t kZeros[8] = {0};
  // More than 8 bytes of padding is refused rather than read past the array; callers here ask for
  // at most 3.
  return count <= sizeof(kZeros) && Write(fout, kZeros, count);
}

// Buffered bytes count as written only once they left the stream.
int Finish(FILE* fout) { return std::fflush(fout) == 0 && !std::ferror(fout); }

const uint8_t* Row(const uint8_t* first, int stride, int y) {
  // Widened before multiplying, since stride times y can exceed an int on large pictures. A
  // negative stride also works.
  return first + static_cast<ptrdiff_t>(stride) * y;
}

// A packed buffer with pixels of one of the sizes in `bpp_mask` (bit n set
// for n bytes per pixel).
bool IsPackedBuffer(FILE* fout, const WebPDecBuffer* buffer, int bpp_mask) {
  if (fout == nullptr || buffer == nullptr) return false;
  // Must come before the `kModeBpp` lookup below, which uses the colorspace as an index.
  if (buffer->colorspace < MODE_RGB || !WebPIsRGBMode(buffer->colorspace)) {
    return false;
  }
  // With mask (1 << 3) | (1 << 4) = 24, 4 bytes per pixel gives 24 >> 4 = 1 and passes, while 2
  // gives 24 >> 2 = 6, whose low bit is 0, and fails.
  return buffer->u.RGBA.rgba != nullptr && buffer->width > 0 &&
         buffer->height > 0 &&
         ((bpp_mask >> kModeBpp[buffer->colorspace]) & 1);
}

bool IsPlanarBuffer(FILE* fout, const WebPDecBuffer* buffer) {
  if (fout == nullptr || buffer == nullptr) return false;
  if (buffer->colorspace != MODE_YUV && buffer->colorspace != MODE_YUVA) {
    return false;
  }
  const WebPYUVABuffer& yuva = buffer->u.YUVA;
  // The alpha plane is not required here. Writers ask AlphaPlane() for it and treat null as a
  // picture without alpha.
  return yuva.y != nullptr && yuva.u != nullptr && yuva.v != nullptr &&
         buffer->width > 0 && buffer->height > 0;
}

const uint8_t* AlphaPlane(const WebPDecBuffer* buffer) {
  return (buffer->colorspace == MODE_YUVA) ? buffer->u.YUVA.a : nullptr;
}

// h rows of `row_bytes` bytes each, then `pad` zero bytes per row.
bool WriteRows(FILE* fout, const uint8_t* first, int stride, int h,
               size_t row_bytes, size_t pad) {
  for (int y = 0; y < h; ++y) {
    // The stride only locates the row; bytes between `row_bytes` and the next row are left out of
    // the output.
    if (!Write(fout, Row(first, stride, y), row_bytes)) return false;
    if (pad > 0 && !WriteZeros(fout, pad)) return false;
  }
  return true;
}

// A PNM header and the packed rows as they are.
int WritePackedPNM(FILE* fout, const WebPDecBuffer* buffer, const char* header,
                   unsigned header_width) {
  const WebPRGBABuffer& rgba = buffer->u.RGBA;
  const size_t row_bytes =
      static_cast<size_t>(buffer->width) * kModeBpp[buffer->colorspace];
  // `header` is a format string that must take exactly two unsigned values, width then height. The
  // width is separate from the buffer's because the 16-bit writer declares a different one.
  if (std::fprintf(fout, header, header_width,
                   static_cast<unsigned>(buffer->height)) < 0) {
    return 0;
  }
  return WriteRows(fout, rgba.rgba, rgba.stride, buffer->height, row_bytes, 0) &&
         Finish(fout);
}

// libpng reports errors here; we unwind to the writer's setjmp point.
void PNGError(png_structp png, png_const_charp) {
  longjmp(png_jmpbuf(png), 1);
}

// Passing a null handler instead would make libpng print its warnings to stderr.
void PNGWarning(png_structp, png_const_charp) {}

}  // namespace

// Only plain locals live between setjmp() and the libpng calls that may
// jump back: nothing with a destructor is skipped by longjmp().
int WebPWritePNG(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPackedBuffer(fout, buffer, (1 << 3) | (1 << 4))) return 0;
  const png_uint_32 width = static_cast<png_uint_32>(buffer->width);
  const png_uint_32 height = static_cast<png_uint_32>(buffer->height);
  const uint8_t* const first = buffer->u.RGBA.rgba;
  const int stride = buffer->u.RGBA.stride;
  const int has_alpha = WebPIsAlphaMode(buffer->colorspace);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                            PNGError, PNGWarning);
  if (png == nullptr) return 0;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  // Reached a second time, with a nonzero value, when PNGError() jumps. `png` and `info` are not
  // changed between here and the jump, so they still hold valid values for the cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_init_io(png, fout);
  png_set_IHDR(png, info, width, height, 8,
               has_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; ++y) {
    // The cast is there because libpng takes rows through a non-const pointer type.
    png_bytep row = const_cast<png_bytep>(Row(first, stride, y));
    png_write_rows(png, &row, 1);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Destroying the write struct leaves `fout` open, so it can still be flushed and checked.
  return Finish(fout);
}

int WebPWritePAM(FILE* fout, const WebPDecBuffer* const buffer) {
  // The header declares four channels, so three-byte modes are refused instead of being expanded.
  if (!IsPackedBuffer(fout, buffer, 1 << 4)) return 0;
  return WritePackedPNM(fout, buffer,
                        "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\n"
                        "TUPLTYPE RGB_ALPHA\nENDHDR\n",
                        static_cast<unsigned>(buffer->width));
}

int WebPWritePPM(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPackedBuffer(fout, buffer, 1 << 3)) return 0;
  return WritePackedPNM(fout, buffer, "P6\n%u %u\n255\n",
                        static_cast<unsigned>(buffer->width));
}

int WebPWrite16bAsPGM(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPackedBuffer(fout, buffer, 1 << 2)) return 0;
  // Each pixel becomes two grey samples, so the declared width equals the bytes per row: 5 pixels
  // give 10.
  return WritePackedPNM(fout, buffer, "P5\n%u %u\n255\n",
                        2u * static_cast<unsigned>(buffer->width));
}

int WebPWriteBMP(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPackedBuffer(fout, buffer, (1 << 3) | (1 << 4))) return 0;
  const int has_alpha = WebPIsAlphaMode(buffer->colorspace);
  const uint32_t bytes_per_px = has_alpha ? 4 : 3;
  // Sizes are computed in 64 bits so that the limit check below sees the true total, not a wrapped
  // one.
  const uint64_t line_size = static_cast<uint64_t>(buffer->width) * bytes_per_px;
  // BMP rows fill whole 4-byte units. Five 3-byte pixels make 15 bytes, so pad is (4 - 3) & 3 = 1;
  // the outer mask turns 4 into 0 when the row already fits.
  const uint64_t pad = (4 - (line_size & 3)) & 3;
  const uint64_t total_size =
      54 + (line_size + pad) * static_cast<uint64_t>(buffer->height);
  // The file size field has 32 bits.
  if (total_size > UINT32_MAX) return 0;

  // Fields not set below stay zero, which for the compression field means plain uncompressed
  // pixels.
  uint8_t header[54] = {0};
  header[0] = 'B';
  header[1] = 'M';
  WebPPutLE32(header + 2, static_cast<uint32_t>(total_size));
  // Pixels start right after the 14-byte file header and the 40-byte info header.
  WebPPutLE32(header + 10, 54);
  WebPPutLE32(header + 14, 40);
  WebPPutLE32(header + 18, static_cast<uint32_t>(buffer->width));
  // A negative height stores the rows top-down.
  WebPPutLE32(header + 22, 0u - static_cast<uint32_t>(buffer->height));
  WebPPutLE16(header + 26, 1);
  WebPPutLE16(header + 28, bytes_per_px * 8);
  WebPPutLE32(header + 38, 2400);
  WebPPutLE32(header + 42, 2400);
  if (!Write(fout, header, sizeof(header))) return 0;
  const WebPRGBABuffer& rgba = buffer->u.RGBA;
  return WriteRows(fout, rgba.rgba, rgba.stride, buffer->height, line_size,
                   pad) &&
         Finish(fout);
}

int WebPWriteTIFF(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPackedBuffer(fout, buffer, (1 << 3) | (1 << 4))) return 0;
  const int has_alpha = WebPIsAlphaMode(buffer->colorspace);
  const uint32_t bytes_per_px = has_alpha ? 4 : 3;
  const uint32_t width = static_cast<uint32_t>(buffer->width);
  const uint32_t height = static_cast<uint32_t>(buffer->height);
  // At the largest accepted sides, 65535 x 65535 x 4 is about 17 billion, beyond 32 bits, so the
  // product has to be 64-bit.
  const uint64_t data_size = static_cast<uint64_t>(width) * bytes_per_px * height;
  // The layout is an 8-byte file header, a 2-byte entry count, 15 entries of 12 bytes (up to 190),
  // a 4-byte next-IFD offset (up to 194), four bit depths (up to 202) and one 8-byte rational (up
  // to 210). Pixels follow at 210; the literal offsets below depend on these sums.
  enum { kHeaderSize = 210 };
  // Width and height are SHORT fields; offsets and byte counts have 32 bits.
  if (width > 0xffff || height > 0xffff ||
      data_size > UINT32_MAX - kHeaderSize) {
    return 0;
  }
  // TIFF wants entries in ascending tag order, so a new one must be inserted in place, with its
  // value at the same index in `values`. Types 3, 4 and 5 are SHORT, LONG and RATIONAL.
  static const struct {
    uint16_t tag, type;
  } kEntries[15] = {{0x0100, 3}, {0x0101, 3}, {0x0102, 3}, {0x0103, 3},
                    {0x0106, 3}, {0x0111, 4}, {0x0112, 3}, {0x0115, 3},
                    {0x0116, 3}, {0x0117, 4}, {0x011a, 5}, {0x011b, 5},
                    {0x011c, 3}, {0x0128, 3}, {0x0152, 3}};
  // ExtraSamples is 1 for alpha already multiplied into the colours and 2 for independent alpha.
  const uint32_t extra_samples =
      WebPIsPremultipliedMode(buffer->colorspace) ? 1 : 2;
  // A value over 4 bytes is stored elsewhere and its offset given: three or four bit depths take 6
  // or 8 bytes, hence 194. Both resolutions share the rational at 202.
  const uint32_t values[15][2] = {  // count, value or offset
      {1, width}, {1, height}, {bytes_per_px, 194}, {1, 1}, {1, 2},
      {1, kHeaderSize}, {1, 1}, {1, bytes_per_px}, {1, height},
      {1, static_cast<uint32_t>(data_size)}, {1, 202}, {1, 202}, {1, 1},
      {1, 2}, {1, extra_samples}};
  uint8_t header[kHeaderSize] = {'I', 'I', 0x2a, 0x00};
  WebPPutLE32(header + 4, 8);
  // All 15 entries are filled in either way. A count of 14 makes readers look for the next-IFD
  // offset at 10 + 14 * 12 = 178, which therefore has to be zeroed after the loop.
  WebPPutLE16(header + 8, has_alpha ? 15 : 14);
  for (int i = 0; i < 15; ++i) {
    uint8_t* const entry = header + 10 + 12 * i;
    WebPPutLE16(entry, kEntries[i].tag);
    WebPPutLE16(entry + 2, kEntries[i].type);
    WebPPutLE32(entry + 4, values[i][0]);
    // In little-endian order a SHORT written as 32 bits has its two bytes first, where TIFF
    // expects them, so one call serves both types.
    WebPPutLE32(entry + 8, values[i][1]);
  }
  // Without alpha the 14-entry IFD ends where ExtraSamples would start.
  if (!has_alpha) std::memset(header + 178, 0, 4);
  for (int i = 0; i < 4; ++i) WebPPutLE16(header + 194 + 2 * i, 8);
  WebPPutLE32(header + 202, 72);
  WebPPutLE32(header + 206, 1);
  if (!Write(fout, header, sizeof(header))) return 0;
  const WebPRGBABuffer& rgba = buffer->u.RGBA;
  return WriteRows(fout, rgba.rgba, rgba.stride, buffer->height,
                   static_cast<size_t>(width) * bytes_per_px, 0) &&
         Finish(fout);
}

int WebPWritePGM(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPlanarBuffer(fout, buffer)) return 0;
  const WebPYUVABuffer& yuva = buffer->u.YUVA;
  const int width = buffer->width, height = buffer->height;
  // Chroma sizes round up. A 5x3 picture has 3x2 chroma planes, so the PGM is 6 wide and 3 + 2 = 5
  // high, or 8 with alpha.
  const size_t uv_width = (static_cast<size_t>(width) + 1) / 2;
  const int uv_height = (height + 1) / 2;
  const uint8_t* const alpha = AlphaPlane(buffer);
  // Luma and alpha rows of odd width get one zero byte to match the even PGM width.
  const size_t odd_pad = width & 1;
  const int64_t out_height =
      static_cast<int64_t>(height) + uv_height + (alpha != nullptr ? height : 0);
  if (std::fprintf(fout, "P5\n%d %d\n255\n", (width + 1) & ~1,
                   static_cast<int>(out_height)) < 0) {
    return 0;
  }
  if (!WriteRows(fout, yuva.y, yuva.y_stride, height, width, odd_pad)) {
    return 0;
  }
  for (int y = 0; y < uv_height; ++y) {
    // Two chroma rows side by side are exactly the even width, so no padding is needed.
    if (!Write(fout, Row(yuva.u, yuva.u_stride, y), uv_width) ||
        !Write(fout, Row(yuva.v, yuva.v_stride, y), uv_width)) {
      return 0;
    }
  }
  if (alpha != nullptr &&
      !WriteRows(fout, alpha, yuva.a_stride, height, width, odd_pad)) {
    return 0;
  }
  return Finish(fout);
}

int WebPWriteYUV(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPlanarBuffer(fout, buffer)) return 0;
  const WebPYUVABuffer& yuva = buffer->u.YUVA;
  const int width = buffer->width, height = buffer->height;
  const size_t uv_width = (static_cast<size_t>(width) + 1) / 2;
  const int uv_height = (height + 1) / 2;
  const uint8_t* const alpha = AlphaPlane(buffer);
  // Evaluation stops at the first failed plane. Nothing in the output tells the size or whether
  // alpha is there: 5x3 gives 15 + 6 + 6 = 27 bytes, or 42 with alpha.
  const bool ok =
      WriteRows(fout, yuva.y, yuva.y_stride, height, width, 0) &&
      WriteRows(fout, yuva.u, yuva.u_stride, uv_height, uv_width, 0) &&
      WriteRows(fout, yuva.v, yuva.v_stride, uv_height, uv_width, 0) &&
      (alpha == nullptr ||
       WriteRows(fout, alpha, yuva.a_stride, height, width, 0));
  return ok && Finish(fout);
}

int WebPWriteAlphaPlane(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPlanarBuffer(fout, buffer)) return 0;
  const uint8_t* const alpha = AlphaPlane(buffer);
  // A buffer without alpha is a failure, not an empty picture, and nothing has been written yet.
  if (alpha == nullptr) return 0;
  if (std::fprintf(fout, "P5\n%u %u\n255\n",
                   static_cast<unsigned>(buffer->width),
                   static_cast<unsigned>(buffer->height)) < 0) {
    return 0;
  }
  return WriteRows(fout, alpha, buffer->u.YUVA.a_stride, buffer->height,
                   buffer->width, 0) &&
         Finish(fout);
}

int WebPWriteImage(FILE* fout, const WebPDecBuffer* const buffer,
                   WebPOutputFileFormat format) {
  // `format` selects only the container. Whether the buffer really has the matching layout is
  // decided by the chosen writer, which returns 0 if not.
  switch (format) {
    case PNG:
    case RGBA:
    case BGRA:
    case ARGB:
    case rgbA:
    case bgrA:
    case Argb:
      return WebPWritePNG(fout, buffer);
    case PAM:
      return WebPWritePAM(fout, buffer);
    case PPM:
    case RGB:
    case BGR:
      return WebPWritePPM(fout, buffer);
    case RGBA_4444:
    case RGB_565:
    case rgbA_4444:
      return WebPWrite16bAsPGM(fout, buffer);
    case BMP:
      return WebPWriteBMP(fout, buffer);
    case TIFF:
      return WebPWriteTIFF(fout, buffer);
    case RAW_YUV:
      return WebPWriteYUV(fout, buffer);
    case PGM:
    case YUV:
    case YUVA:
      return WebPWritePGM(fout, buffer);
    case ALPHA_PLANE_ONLY:
      return WebPWriteAlphaPlane(fout, buffer);
    default:
      return 0;
  }
}

int WebPSaveImage(const WebPDecBuffer* const buffer,
                  WebPOutputFileFormat format,
                  const char* const out_file_name) {
  if (buffer == nullptr || out_file_name == nullptr) return 0;
  ImgIoOutputFile out;
  if (!ImgIoOutputFileOpen(out_file_name, &out)) {
    std::fprintf(stderr, "Error opening output file %s\n", out_file_name);
    return 0;
  }
  // The writer has flushed the stream by the time it returns 1, so only complete output reaches
  // the commit. After a successful open, each path ends in exactly one abort or commit.
  if (!WebPWriteImage(out.file, buffer, format)) {
    ImgIoOutputFileAbort(&out);
    return 0;
  }
  return ImgIoOutputFileCommit(&out);
}

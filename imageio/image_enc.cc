/*
 * Writes decoded pixels to an open stream in several image formats. Packed pixels go through a
 * WebPRowWriter: Start checks the format against the pixel size and writes the header, Put appends
 * rows, and Finish checks that all rows arrived and flushes. The whole-buffer packed writers are
 * thin wrappers around that sequence, so both routes give the same bytes. Planar YUV buffers
 * bypass it and write their planes directly. WebPWriteImage selects a writer by format, and
 * WebPSaveImage adds opening the file and then committing or aborting it.
 */
#include "imageio/image_enc.h"

#include <png.h>
#include <setjmp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imageio/output_file.h"
#include "imageio/png_filter_choice.h"
#include "src/utils/riff_writer.h"

namespace {

bool Write(FILE* fout, const void* data, size_t size) {
  return size == 0 || std::fwrite(data, 1, size, fout) == size;
}

// Fails for more than 8 bytes. The callers need at most 3 (BMP row alignment) or 1 (odd width in a
// planar PGM).
bool WriteZeros(FILE* fout, size_t count) {
  static const uint8_t kZeros[8] = {0};
  return count <= sizeof(kZeros) && Write(fout, kZeros, count);
}

// Buffered bytes count as written only once they left the stream.
int Finish(FILE* fout) { return std::fflush(fout) == 0 && !std::ferror(fout); }

// The stride is widened before the multiplication, so the offset of a late row in a large picture
// does not overflow int. A negative stride steps backwards through memory.
const uint8_t* Row(const uint8_t* first, int stride, int y) {
  return first + static_cast<ptrdiff_t>(stride) * y;
}

// Checks the Y, U and V planes only; a missing alpha plane is left to AlphaPlane and its callers.
bool IsPlanarBuffer(FILE* fout, const WebPDecBuffer* buffer) {
  if (fout == nullptr || buffer == nullptr) return false;
  if (buffer->colorspace != MODE_YUV && buffer->colorspace != MODE_YUVA) {
    return false;
  }
  const WebPYUVABuffer& yuva = buffer->u.YUVA;
  return yuva.y != nullptr && yuva.u != nullptr && yuva.v != nullptr &&
         buffer->width > 0 && buffer->height > 0;
}

// Null both for MODE_YUV and for a MODE_YUVA buffer without an alpha plane, so callers test just
// the pointer.
const uint8_t* AlphaPlane(const WebPDecBuffer* buffer) {
  return (buffer->colorspace == MODE_YUVA) ? buffer->u.YUVA.a : nullptr;
}

// h rows of `row_bytes` bytes each, then `pad` zero bytes per row.
bool WriteRows(FILE* fout, const uint8_t* first, int stride, int h,
               size_t row_bytes, size_t pad) {
  // Rows that follow each other in memory go out in one large write.
  if (pad == 0 && h > 0 && static_cast<size_t>(stride) == row_bytes) {
    return Write(fout, first, row_bytes * static_cast<size_t>(h));
  }
  // Taken when rows need padding or have gaps, such as 100 RGB pixels (300 bytes) at a stride of
  // 304. A negative stride also lands here, as its cast to size_t is huge.
  for (int y = 0; y < h; ++y) {
    if (!Write(fout, Row(first, stride, y), row_bytes)) return false;
    if (pad > 0 && !WriteZeros(fout, pad)) return false;
  }
  return true;
}

// libpng reports errors here; we unwind to the writer's setjmp point.
void PNGError(png_structp png, png_const_charp) {
  // The jump target must belong to a function that is still running, which is why StartPNG,
  // PutPNGRows and EndPNG each call setjmp themselves.
  longjmp(png_jmpbuf(png), 1);
}

// Replaces libpng's default handler, which would print to stderr.
void PNGWarning(png_structp, png_const_charp) {}

// The packed format a format name is written as (PGM: the 16-bit one).
WebPOutputFileFormat PackedFormat(WebPOutputFileFormat format) {
  // PGM as an input falls to the default: by name it means the planar layout, which has no row
  // writer. As a result it stands for the 16-bit one.
  switch (format) {
    case PNG:
    case RGBA:
    case BGRA:
    case ARGB:
    case rgbA:
    case bgrA:
    case Argb:
      return PNG;
    case PAM:
      return PAM;
    case PPM:
    case RGB:
    case BGR:
      return PPM;
    case RGBA_4444:
    case RGB_565:
    case rgbA_4444:
      return PGM;
    case BMP:
      return BMP;
    case TIFF:
      return TIFF;
    default:
      return WEBP_OUTPUT_FILE_FORMAT_LAST;
  }
}

// Bytes per pixel each packed format takes (bit n set for n bytes).
int PixelSizes(WebPOutputFileFormat packed) {
  switch (packed) {
    case PAM:
      return 1 << 4;
    case PPM:
      return 1 << 3;
    case PGM:
      return 1 << 2;
    default:
      return (1 << 3) | (1 << 4);
  }
}

// Only plain locals live between setjmp() and the libpng calls that may
// jump back: nothing with a destructor is skipped by longjmp().
bool StartPNG(WebPRowWriter* writer, int has_alpha) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                            PNGError, PNGWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    // The writer does not hold the structure yet, so it has to be destroyed here.
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Stored before the steps that can still fail: from here on, WebPRowWriterClear, called by
  // WebPRowWriterStart on failure, releases everything.
  writer->png = png;
  writer->png_info = info;
  // Holds a copy of the last row of each batch, since the caller may reuse its buffer before the
  // next Put.
  writer->png_last_row = static_cast<uint8_t*>(std::malloc(writer->row_bytes));
  if (writer->png_last_row == nullptr) return false;
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, writer->fout);
  png_set_IHDR(png, info, static_cast<png_uint_32>(writer->width),
               static_cast<png_uint_32>(writer->height), 8,
               has_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

// libpng chooses the first row's filter itself (it allocates the rows every
// filter needs on the first row); for the others it is told the filter it
// would have chosen, so that it filters each row once instead of five
// times. One pixel wide pictures leave the choice to libpng.
bool PutPNGRows(WebPRowWriter* writer, const uint8_t* rows, int stride,
                int num_rows) {
  png_structp png = static_cast<png_structp>(writer->png);
  const int first_row = writer->rows_done;
  const size_t bpp = writer->row_bytes / static_cast<size_t>(writer->width);
  if (setjmp(png_jmpbuf(png))) return false;
  for (int y = 0; y < num_rows; ++y) {
    const uint8_t* const row = Row(rows, stride, y);
    if (first_row + y > 0 && writer->width > 1) {
      // Inside a batch the row above is in the caller's memory; for the first row of a later batch
      // it is the copy kept by the previous Put.
      const uint8_t* const above =
          (y > 0) ? Row(rows, stride, y - 1) : writer->png_last_row;
      static const int kMasks[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP,
                                    PNG_FILTER_AVG, PNG_FILTER_PAETH};
      png_set_filter(png, PNG_FILTER_TYPE_BASE,
                     kMasks[ImgIoChoosePNGFilter(row, above, writer->row_bytes, bpp)]);
    }
    png_bytep bytes = const_cast<png_bytep>(row);
    png_write_rows(png, &bytes, 1);
  }
  // With no rows there is no last row to copy, and the one saved earlier must stay.
  if (num_rows > 0) {
    std::memcpy(writer->png_last_row, Row(rows, stride, num_rows - 1), writer->row_bytes);
  }
  return true;
}

bool EndPNG(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

bool StartBMP(WebPRowWriter* writer, uint32_t bytes_per_px) {
  const uint64_t line_size = static_cast<uint64_t>(writer->width) * bytes_per_px;
  // Rows are padded to a multiple of 4 bytes: 5 RGB pixels take 15 bytes, so pad is 1, while 12
  // bytes give (4 - 0) & 3 = 0.
  const uint64_t pad = (4 - (line_size & 3)) & 3;
  const uint64_t total_size =
      54 + (line_size + pad) * static_cast<uint64_t>(writer->height);
  // The file size field has 32 bits.
  if (total_size > UINT32_MAX) return false;
  // WriteRows appends this many zeros to each row, and WebPRowWriterFileSize counts them.
  writer->pad = static_cast<size_t>(pad);

  uint8_t header[54] = {0};
  header[0] = 'B';
  header[1] = 'M';
  WebPPutLE32(header + 2, static_cast<uint32_t>(total_size));
  // The pixels start right after the 14-byte file header and the 40-byte info header. Fields not
  // set below stay zero, which includes "no compression".
  WebPPutLE32(header + 10, 54);
  WebPPutLE32(header + 14, 40);
  WebPPutLE32(header + 18, static_cast<uint32_t>(writer->width));
  // A negative height stores the rows top-down.
  WebPPutLE32(header + 22, 0u - static_cast<uint32_t>(writer->height));
  WebPPutLE16(header + 26, 1);
  WebPPutLE16(header + 28, bytes_per_px * 8);
  WebPPutLE32(header + 38, 2400);
  WebPPutLE32(header + 42, 2400);
  return Write(writer->fout, header, sizeof(header));
}

bool StartTIFF(WebPRowWriter* writer, uint32_t bytes_per_px, int has_alpha,
               int premultiplied) {
  const uint32_t width = static_cast<uint32_t>(writer->width);
  const uint32_t height = static_cast<uint32_t>(writer->height);
  const uint64_t data_size = static_cast<uint64_t>(width) * bytes_per_px * height;
  // 8 bytes of file header, 2 of entry count, 15 entries of 12 and a 4-byte next-directory offset
  // reach 194. Four 16-bit sample sizes reach 202, and one 8-byte resolution reaches 210, where
  // the pixels begin.
  enum { kHeaderSize = 210 };
  // Width and height are SHORT fields; offsets and byte counts have 32 bits.
  if (width > 0xffff || height > 0xffff ||
      data_size > UINT32_MAX - kHeaderSize) {
    return false;
  }
  // TIFF wants tags in ascending order. ExtraSamples (0x0152) comes last, so a picture without
  // alpha can drop it by lowering the entry count.
  static const struct {
    uint16_t tag, type;
  } kEntries[15] = {{0x0100, 3}, {0x0101, 3}, {0x0102, 3}, {0x0103, 3},
                    {0x0106, 3}, {0x0111, 4}, {0x0112, 3}, {0x0115, 3},
                    {0x0116, 3}, {0x0117, 4}, {0x011a, 5}, {0x011b, 5},
                    {0x011c, 3}, {0x0128, 3}, {0x0152, 3}};
  // Tells readers whether colours are already multiplied by alpha (1) or not (2).
  const uint32_t extra_samples = premultiplied ? 1 : 2;
  // BitsPerSample points to offset 194 because three or four 16-bit values do not fit in the
  // entry. Both resolutions share the fraction at 202. The picture is a single strip holding all
  // rows.
  const uint32_t values[15][2] = {  // count, value or offset
      {1, width}, {1, height}, {bytes_per_px, 194}, {1, 1}, {1, 2},
      {1, kHeaderSize}, {1, 1}, {1, bytes_per_px}, {1, height},
      {1, static_cast<uint32_t>(data_size)}, {1, 202}, {1, 202}, {1, 1},
      {1, 2}, {1, extra_samples}};
  uint8_t header[kHeaderSize] = {'I', 'I', 0x2a, 0x00};
  WebPPutLE32(header + 4, 8);
  WebPPutLE16(header + 8, has_alpha ? 15 : 14);
  for (int i = 0; i < 15; ++i) {
    uint8_t* const entry = header + 10 + 12 * i;
    WebPPutLE16(entry, kEntries[i].tag);
    WebPPutLE16(entry + 2, kEntries[i].type);
    WebPPutLE32(entry + 4, values[i][0]);
    // Works for SHORT values too: in little-endian order the low half comes first, where a reader
    // expects it.
    WebPPutLE32(entry + 8, values[i][1]);
  }
  // Without alpha the 14-entry IFD ends where ExtraSamples would start.
  if (!has_alpha) std::memset(header + 178, 0, 4);
  for (int i = 0; i < 4; ++i) WebPPutLE16(header + 194 + 2 * i, 8);
  WebPPutLE32(header + 202, 72);
  WebPPutLE32(header + 206, 1);
  return Write(writer->fout, header, sizeof(header));
}

// The whole packed buffer through a row writer.
int WritePackedBuffer(FILE* fout, const WebPDecBuffer* buffer,
                      WebPOutputFileFormat format) {
  // Checked before Start, so an unsuitable buffer leaves the stream untouched.
  if (buffer == nullptr || buffer->colorspace < MODE_RGB ||
      !WebPIsRGBMode(buffer->colorspace) || buffer->u.RGBA.rgba == nullptr) {
    return 0;
  }
  WebPRowWriter writer;
  if (!WebPRowWriterStart(&writer, fout, format, buffer->colorspace,
                          buffer->width, buffer->height)) {
    return 0;
  }
  if (!WebPRowWriterPut(&writer, buffer->u.RGBA.rgba, buffer->u.RGBA.stride,
                        buffer->height)) {
    // Unlike Start and Finish, a failed Put does not release the writer.
    WebPRowWriterClear(&writer);
    return 0;
  }
  return WebPRowWriterFinish(&writer);
}

}  // namespace

int WebPCanWriteRows(WebPOutputFileFormat format) {
  return PackedFormat(format) != WEBP_OUTPUT_FILE_FORMAT_LAST;
}

int WebPRowWriterStart(WebPRowWriter* writer, FILE* fout,
                       WebPOutputFileFormat format, WEBP_CSP_MODE colorspace,
                       int width, int height) {
  *writer = WebPRowWriter();
  const WebPOutputFileFormat packed = PackedFormat(format);
  // The colorspace is validated before it indexes kModeBpp. The last test matches pixel size to
  // format: PPM gives 8, and 8 >> 4 is 0 for 4-byte RGBA, so that pair is refused. Channel order
  // is not checked.
  if (fout == nullptr || packed == WEBP_OUTPUT_FILE_FORMAT_LAST ||
      colorspace < MODE_RGB || !WebPIsRGBMode(colorspace) || width <= 0 ||
      height <= 0 || !((PixelSizes(packed) >> kModeBpp[colorspace]) & 1)) {
    return 0;
  }
  writer->fout = fout;
  writer->format = packed;
  writer->width = width;
  writer->height = height;
  writer->row_bytes = static_cast<size_t>(width) * kModeBpp[colorspace];
  const int has_alpha = WebPIsAlphaMode(colorspace);
  bool ok;
  switch (packed) {
    case PNG:
      ok = StartPNG(writer, has_alpha);
      break;
    case PAM:
      ok = std::fprintf(fout,
                        "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\n"
                        "TUPLTYPE RGB_ALPHA\nENDHDR\n",
                        static_cast<unsigned>(width),
                        static_cast<unsigned>(height)) >= 0;
      break;
    case PPM:
      ok = std::fprintf(fout, "P6\n%u %u\n255\n", static_cast<unsigned>(width),
                        static_cast<unsigned>(height)) >= 0;
      break;
    case PGM:
      // Each 16-bit pixel becomes two grey samples, so 100 pixels give a width of 200.
      ok = std::fprintf(fout, "P5\n%u %u\n255\n",
                        2u * static_cast<unsigned>(width),
                        static_cast<unsigned>(height)) >= 0;
      break;
    case BMP:
      ok = StartBMP(writer, has_alpha ? 4 : 3);
      break;
    default:  // TIFF
      ok = StartTIFF(writer, has_alpha ? 4 : 3, has_alpha,
                     WebPIsPremultipliedMode(colorspace));
      break;
  }
  if (!ok) {
    // Frees a partly built PNG state; header bytes already sent to the stream are not taken back.
    WebPRowWriterClear(writer);
    return 0;
  }
  return 1;
}

// Takes the stream position as the header length, so it must be called before the first Put. A 5x2
// RGB BMP gives 54 + 2 * (15 + 1) = 86. A stream that cannot report its position gives 0.
uint64_t WebPRowWriterFileSize(const WebPRowWriter* writer) {
  const long header = std::ftell(writer->fout);
  if (writer->format == PNG || header < 0) return 0;
  return static_cast<uint64_t>(header) +
         static_cast<uint64_t>(writer->height) * (writer->row_bytes + writer->pad);
}

int WebPRowWriterPut(WebPRowWriter* writer, const uint8_t* rows, int stride,
                     int num_rows) {
  // Also refuses a writer that was cleared or never started, as its fout is null.
  if (writer->fout == nullptr || num_rows > writer->height - writer->rows_done) {
    return 0;
  }
  if (writer->format == PNG) {
    const bool ok = PutPNGRows(writer, rows, stride, num_rows);
    // Advanced only after the call, because PutPNGRows reads the old count to recognise the
    // picture's first row.
    writer->rows_done += num_rows;
    return ok;
  }
  writer->rows_done += num_rows;
  return WriteRows(writer->fout, rows, stride, num_rows, writer->row_bytes,
                   writer->pad);
}

// Fails when fewer rows than the declared height were put. The writer is cleared either way, so no
// Clear is needed afterwards.
int WebPRowWriterFinish(WebPRowWriter* writer) {
  bool ok = (writer->fout != nullptr) && (writer->rows_done == writer->height);
  if (ok && writer->format == PNG) {
    ok = EndPNG(static_cast<png_structp>(writer->png),
                static_cast<png_infop>(writer->png_info));
  }
  ok = ok && Finish(writer->fout);
  WebPRowWriterClear(writer);
  return ok;
}

// Resets every field after releasing, so a repeated call finds null pointers and frees nothing
// twice. The stream stays open.
void WebPRowWriterClear(WebPRowWriter* writer) {
  if (writer->png != nullptr) {
    png_structp png = static_cast<png_structp>(writer->png);
    png_infop info = static_cast<png_infop>(writer->png_info);
    png_destroy_write_struct(&png, (info != nullptr) ? &info : nullptr);
  }
  std::free(writer->png_last_row);
  *writer = WebPRowWriter();
}

int WebPWritePNG(FILE* fout, const WebPDecBuffer* const buffer) {
  return WritePackedBuffer(fout, buffer, PNG);
}

int WebPWritePAM(FILE* fout, const WebPDecBuffer* const buffer) {
  return WritePackedBuffer(fout, buffer, PAM);
}

int WebPWritePPM(FILE* fout, const WebPDecBuffer* const buffer) {
  return WritePackedBuffer(fout, buffer, PPM);
}

int WebPWrite16bAsPGM(FILE* fout, const WebPDecBuffer* const buffer) {
  // RGBA_4444 stands for all the 16-bit modes here; passing PGM would be rejected by PackedFormat.
  return WritePackedBuffer(fout, buffer, RGBA_4444);
}

int WebPWriteBMP(FILE* fout, const WebPDecBuffer* const buffer) {
  return WritePackedBuffer(fout, buffer, BMP);
}

int WebPWriteTIFF(FILE* fout, const WebPDecBuffer* const buffer) {
  return WritePackedBuffer(fout, buffer, TIFF);
}

// A 5x3 picture with alpha becomes 6 wide and 3 + 2 + 3 = 8 high: Y and alpha rows get one zero
// byte, and each chroma row holds 3 bytes of U and 3 of V.
int WebPWritePGM(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPlanarBuffer(fout, buffer)) return 0;
  const WebPYUVABuffer& yuva = buffer->u.YUVA;
  const int width = buffer->width, height = buffer->height;
  const size_t uv_width = (static_cast<size_t>(width) + 1) / 2;
  const int uv_height = (height + 1) / 2;
  const uint8_t* const alpha = AlphaPlane(buffer);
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

// Planes are written without stride gaps or padding: 5x3 gives 15 + 6 + 6 = 27 bytes, or 42 with
// alpha. The reader has to know the dimensions from elsewhere.
int WebPWriteYUV(FILE* fout, const WebPDecBuffer* const buffer) {
  if (!IsPlanarBuffer(fout, buffer)) return 0;
  const WebPYUVABuffer& yuva = buffer->u.YUVA;
  const int width = buffer->width, height = buffer->height;
  const size_t uv_width = (static_cast<size_t>(width) + 1) / 2;
  const int uv_height = (height + 1) / 2;
  const uint8_t* const alpha = AlphaPlane(buffer);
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
  // Returns before the header, so a buffer without alpha writes nothing.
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
    // Plain PGM goes to the planar writer; the 16-bit modes above use the packed one.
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
  // Tested before opening, so a call without a buffer does not touch the output file.
  if (buffer == nullptr || out_file_name == nullptr) return 0;
  ImgIoOutputFile out;
  if (!ImgIoOutputFileOpen(out_file_name, &out)) {
    std::fprintf(stderr, "Error opening output file %s\n", out_file_name);
    return 0;
  }
  if (!WebPWriteImage(out.file, buffer, format)) {
    ImgIoOutputFileAbort(&out);
    return 0;
  }
  // Committing can fail as well, so its result decides the outcome.
  return ImgIoOutputFileCommit(&out);
}

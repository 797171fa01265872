// PNG sources through libpng, read from memory; text-chunk and iCCP
// metadata.
#include <png.h>
#include <setjmp.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imageio/image_dec.h"
#include "imageio/imageio_util.h"
#include "src/utils/utils.h"

// libpng unwinds with longjmp: nothing with a destructor may live in the
// functions between setjmp and the library calls.

static void PNGAPI ErrorFunction(png_structp png, png_const_charp error) {
  if (error != nullptr) std::fprintf(stderr, "libpng error: %s\n", error);
  // libpng requires that an error handler does not return; control resumes at the setjmp() in
  // ReadPNG.
  longjmp(png_jmpbuf(png), 1);
}

// libpng allocates a chunk's declared length before it reads the chunk, so
// a few bytes declaring 1.8 GB cost that much. Nothing libpng needs for a
// valid file is larger than the input (chunk data) or its own default
// limits (inflated text and profiles, rows of its widest picture): larger
// requests are refused, and libpng drops the chunk or fails the read.
static png_alloc_size_t LargestAllocation(size_t data_size) {
  const png_alloc_size_t kLibpngLimits =
      std::max<png_alloc_size_t>(PNG_USER_CHUNK_MALLOC_MAX,
                                 8 * static_cast<png_alloc_size_t>(PNG_USER_WIDTH_MAX)) +
      4096;
  return std::max<png_alloc_size_t>(data_size + 1, kLibpngLimits);
}

static png_voidp PNGAPI MallocFunc(png_structp png, png_alloc_size_t size) {
  const size_t* const data_size = static_cast<const size_t*>(png_get_mem_ptr(png));
  if (size == 0 || !ImgIoUtilCheckSizeArgumentsOverflow(size, 1) ||
      (data_size != nullptr && size > LargestAllocation(*data_size))) {
    return nullptr;
  }
  return std::malloc(size);
}

static void PNGAPI FreeFunc(png_structp, png_voidp ptr) { std::free(ptr); }

// Read cursor over the input in memory. ReadFunc keeps offset <= data_size.
struct PNGReadContext {
  const uint8_t* data;
  size_t data_size;
  size_t offset;
};

static void PNGAPI ReadFunc(png_structp png, png_bytep data,
                            png_size_t length) {
  PNGReadContext* const ctx =
      static_cast<PNGReadContext*>(png_get_io_ptr(png));
  // Subtracting cannot wrap because offset never exceeds data_size, whereas offset + length might.
  // With 100 bytes of input and offset 96, a request for 8 finds 4 left and fails. png_error()
  // does not return, so the copy is not reached.
  if (ctx->data_size - ctx->offset < length) {
    png_error(png, "ReadFunc: invalid read length (overflow)!");
  }
  std::memcpy(data, ctx->data + ctx->offset, length);
  ctx->offset += length;
}

// Maps either letter case, so 'b' and 'B' both give 11; -1 marks anything that is not a hex digit.
static int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Raw profile text: "\n<name>\n<decimal length>\n<hex digits...>". Every
// scan is bounded by `profile_len`, and the declared length is checked
// against what the remaining text can hold before anything is allocated.
static int ProcessRawProfile(const char* profile, size_t profile_len,
                             MetadataPayload* const payload) {
  const char* src = profile;
  const char* const end = profile + profile_len;
  // The length is tested first, so an empty text is not dereferenced.
  if (profile_len == 0 || *src != '\n') {
    std::fprintf(stderr, "Malformed raw profile, expected '\\n' got '\\x%.2X'\n",
                 profile_len ? static_cast<unsigned char>(*src) : 0u);
    return 0;
  }
  ++src;
  while (src < end && *src != '\n') ++src;  // the profile name
  // The text ended inside the name, so no length can follow.
  if (src == end) return 0;
  ++src;
  while (src < end && (*src == ' ' || *src == '\t')) ++src;
  uint64_t expected_length = 0;
  const char* const digits = src;
  // Leaving at the first value above profile_len also stops a long run of digits from wrapping the
  // accumulator. With profile_len 50 and "999", the loop stops at 99 and the function returns 0.
  while (src < end && *src >= '0' && *src <= '9') {
    expected_length = expected_length * 10 + static_cast<uint64_t>(*src - '0');
    if (expected_length > profile_len) break;  // cannot fit: stop early
    ++src;
  }
  if (src == digits) {  // no digits, or a sign
    std::fprintf(stderr, "Malformed raw profile, expected '\\n' got '\\x%.2X'\n",
                 src < end ? static_cast<unsigned char>(*src) : 0u);
    return 0;
  }
  if (expected_length > profile_len) return 0;
  if (src == end || *src != '\n') {
    std::fprintf(stderr, "Malformed raw profile, expected '\\n' got '\\x%.2X'\n",
                 src < end ? static_cast<unsigned char>(*src) : 0u);
    return 0;
  }
  ++src;
  // Two hex digits per byte.
  if (expected_length > static_cast<uint64_t>(end - src) / 2) return 0;
  // An empty profile is a success that leaves the payload empty, so a later chunk can still fill
  // it.
  if (expected_length == 0) return 1;

  uint8_t* const buf = static_cast<uint8_t*>(std::malloc(expected_length));
  if (buf == nullptr) return 0;
  size_t actual_length = 0;
  // Line breaks may stand between bytes but not inside a pair: "4a\n4B" yields 0x4a and 0x4b,
  // while "4\na" stops the loop.
  while (actual_length < expected_length) {
    while (src < end && *src == '\n') ++src;
    if (end - src < 2) break;
    const int hi = HexDigitValue(src[0]);
    const int lo = HexDigitValue(src[1]);
    if (hi < 0 || lo < 0) break;
    buf[actual_length++] = static_cast<uint8_t>((hi << 4) | lo);
    src += 2;
  }
  // The earlier size check counted line breaks as possible digits, so the text can still run out
  // here. A short result is dropped whole.
  if (actual_length != expected_length) {
    std::free(buf);
    return 0;
  }
  // Ownership of the buffer passes to the payload.
  payload->bytes = buf;
  payload->size = actual_length;
  return 1;
}

// Stores the text unchanged. An empty text counts as a failure, since MetadataCopy refuses length
// 0.
static int CopyText(const char* text, size_t len,
                    MetadataPayload* const payload) {
  return MetadataCopy(text, len, payload);
}

// Text keywords carrying metadata.
static const struct {
  const char* name;
  // Turns the chunk text into payload bytes; a 0 result makes the extraction, and with it the
  // whole read, fail.
  int (*process)(const char* profile, size_t profile_len,
                 MetadataPayload* const payload);
  // Byte offset of the target payload inside Metadata. Several keywords may share one target, in
  // which case the first chunk to fill it wins.
  size_t storage_offset;
} kPNGMetadataMap[] = {
    {"Raw profile type exif", ProcessRawProfile, offsetof(Metadata, exif)},
    {"Raw profile type xmp", ProcessRawProfile, offsetof(Metadata, xmp)},
    // Older files store EXIF under its marker name.
    {"Raw profile type APP1", ProcessRawProfile, offsetof(Metadata, exif)},
    {"XML:com.adobe.xmp", CopyText, offsetof(Metadata, xmp)},
};

// Runs once for chunks stored before the image data and once for those after it. Payloads filled
// by the first run are kept by the second.
static int ExtractMetadataFromPNG(png_structp png, png_infop const info,
                                  Metadata* const metadata) {
  png_textp text = nullptr;
  const int num = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < num; ++i, ++text) {
    for (const auto& entry : kPNGMetadataMap) {
      if (std::strcmp(text->key, entry.name) != 0) continue;
      MetadataPayload* const payload = reinterpret_cast<MetadataPayload*>(
          reinterpret_cast<uint8_t*>(metadata) + entry.storage_offset);
      if (payload->bytes != nullptr) {
        std::fprintf(stderr, "Ignoring additional '%s'\n", text->key);
      } else {
        // libpng reports the length of iTXt chunks in itxt_length and that of the other text
        // chunks in text_length.
        const size_t text_length =
            (text->compression == PNG_ITXT_COMPRESSION_NONE ||
             text->compression == PNG_ITXT_COMPRESSION_zTXt)
                ? text->itxt_length
                : text->text_length;
        if (text->text == nullptr ||
            !entry.process(text->text, text_length, payload)) {
          std::fprintf(stderr, "Failed to process: '%s'\n", text->key);
          return 0;
        }
      }
      break;
    }
  }
  png_charp name = nullptr;
  int comp_type = 0;
  png_bytep profile = nullptr;
  png_uint_32 len = 0;
  // The profile memory belongs to libpng and goes away with its structs, hence the copy.
  if (metadata->iccp.bytes == nullptr &&
      png_get_iCCP(png, info, &name, &comp_type, &profile, &len) ==
          PNG_INFO_iCCP) {
    if (!MetadataCopy(reinterpret_cast<const char*>(profile), len,
                      &metadata->iccp)) {
      return 0;
    }
  }
  return 1;
}

int ReadPNGDimensions(const uint8_t* const data, size_t data_size,
                      int* const width, int* const height) {
  // IHDR is the first chunk of every PNG; width and height lead it.
  if (data == nullptr || data_size < 24 || std::memcmp(data + 12, "IHDR", 4)) {
    return 0;
  }
  const auto be32 = [](const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  const uint32_t w = be32(data + 16), h = be32(data + 20);
  if (w > 0x7fffffffu || h > 0x7fffffffu) return 0;  // not a PNG size
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return 1;
}

int ReadPNG(const uint8_t* const data, size_t data_size,
            WebPPicture* const pic, int keep_alpha, Metadata* const metadata) {
  volatile png_structp png = nullptr;
  volatile png_infop info = nullptr;
  volatile png_infop end_info = nullptr;
  uint8_t* volatile rgb = nullptr;
  volatile int ok = 0;
  PNGReadContext context = {data, data_size, 0};
  if (data == nullptr || data_size == 0 || pic == nullptr) return 0;

  png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr,
                                 ErrorFunction, nullptr, &context.data_size,
                                 MallocFunc, FreeFunc);
  if (png == nullptr) return 0;
  if (setjmp(png_jmpbuf(png))) goto Error;
  info = png_create_info_struct(png);
  if (info == nullptr) goto Error;
  end_info = png_create_info_struct(png);
  if (end_info == nullptr) goto Error;

  // A profile is metadata to copy as it is: libpng is not to match it
  // against the sRGB profiles it knows (and drop or reinterpret the ones it
  // thinks broken).
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_read_fn(png, &context, ReadFunc);
  png_read_info(png, info);
  {
    png_uint_32 width, height;
    int bit_depth, color_type, interlaced;
    if (!png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type,
                      &interlaced, nullptr, nullptr)) {
      goto Error;
    }
    png_set_strip_16(png);
    png_set_packing(png);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY ||
        color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    int has_alpha;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_tRNS_to_alpha(png);
      has_alpha = 1;
    } else {
      has_alpha = !!(color_type & PNG_COLOR_MASK_ALPHA);
    }
    // Tagged files are corrected to a 2.2 display gamma.
    if (png_get_valid(png, info, PNG_INFO_sRGB) ||
        png_get_valid(png, info, PNG_INFO_gAMA)) {
      const double gamma = 0.45455;  // 1 / 2.2
      double image_gamma = gamma;
      if (!png_get_gAMA(png, info, &image_gamma)) image_gamma = gamma;
      png_set_gamma(png, 1. / gamma, image_gamma);
    }
    if (!keep_alpha) {
      png_set_strip_alpha(png);
      has_alpha = 0;
    }
    const int num_passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const uint64_t stride = static_cast<uint64_t>(has_alpha ? 4 : 3) * width;
    // Rows must be exactly what the transformations promise.
    if (png_get_rowbytes(png, info) != stride || stride > 0x7fffffffu) {
      goto Error;
    }
    if (!ImgIoUtilCheckSizeArgumentsOverflow(stride, height)) goto Error;
    rgb = static_cast<uint8_t*>(WebPSafeMalloc(stride, height));
    if (rgb == nullptr) goto Error;
    for (int p = 0; p < num_passes; ++p) {
      png_bytep row = rgb;
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_rows(png, &row, nullptr, 1);
        row += stride;
      }
    }
    png_read_end(png, end_info);

    if (metadata != nullptr &&
        (!ExtractMetadataFromPNG(png, info, metadata) ||
         !ExtractMetadataFromPNG(png, end_info, metadata))) {
      std::fprintf(stderr, "Error extracting PNG metadata!\n");
      goto Error;
    }

    pic->width = static_cast<int>(width);
    pic->height = static_cast<int>(height);
    ok = has_alpha ? WebPPictureImportRGBA(pic, rgb, static_cast<int>(stride))
                   : WebPPictureImportRGB(pic, rgb, static_cast<int>(stride));
  }
  if (!ok) goto Error;

End:
  {
    png_structp png_local = png;
    png_infop info_local = info;
    png_infop end_info_local = end_info;
    png_destroy_read_struct(&png_local, &info_local, &end_info_local);
  }
  WebPSafeFree(rgb);
  return ok;

Error:
  ok = 0;
  MetadataFree(metadata);
  goto End;
}

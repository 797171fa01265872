// Picture records: init, allocation of either representation, release;
// the memory writer; error and progress reporting.
#include "src/enc/picture_enc.h"

#include <cstring>

#include "src/utils/utils.h"

// Manages picture records that hold pixels as ARGB words or as Y, U, V and optional alpha planes,
// with one owned block per representation. Allocation drops the previous block, validates the size
// and then points the planes into the new block; release also clears pointers and strides. Because
// allocation frees whatever pointers the record holds, the record must be initialised first.
// Failures pass through WebPEncodingSetError, whose 0 result doubles as the caller's own. The
// memory writer appends output to a growing buffer found through custom_ptr.
static int DummyWriter(const uint8_t*, size_t, const WebPPicture*) {
  return 1;
}

int WebPPictureInitInternal(WebPPicture* picture, int version) {
  // Versions may differ in the low 8 bits: 0x0201 and 0x0205 are compatible, 0x0301 and 0x0205 are
  // not.
  if ((version >> 8) != (WEBP_ENCODER_ABI_VERSION >> 8)) return 0;
  if (picture != nullptr) {
    // Null plane pointers let a later allocation start from a known state, and use_argb at 0
    // selects YUVA.
    memset(picture, 0, sizeof(*picture));
    picture->writer = DummyWriter;
    WebPEncodingSetError(picture, VP8_ENC_OK);
  }
  return 1;
}

static void ResetARGB(WebPPicture* const picture) {
  picture->memory_argb_ = nullptr;
  picture->argb = nullptr;
  picture->argb_stride = 0;
}

static void ResetYUVA(WebPPicture* const picture) {
  picture->memory_ = nullptr;
  picture->y = picture->u = picture->v = picture->a = nullptr;
  picture->y_stride = picture->uv_stride = 0;
  picture->a_stride = 0;
}

// Forgets the buffers without freeing them. This suits a struct copy whose pointers still belong
// to the original, as in WebPPictureRescale.
void WebPPictureResetBuffers(WebPPicture* picture) {
  ResetARGB(picture);
  ResetYUVA(picture);
}

static void FreeARGB(WebPPicture* const picture) {
  WebPSafeFree(picture->memory_argb_);
  ResetARGB(picture);
}

static void FreeYUVA(WebPPicture* const picture) {
  WebPSafeFree(picture->memory_);
  ResetYUVA(picture);
}

int WebPPictureAllocARGB(WebPPicture* const picture) {
  const int width = picture->width, height = picture->height;
  // Done before the size check, so a failed call leaves no ARGB block behind.
  FreeARGB(picture);
  if (width <= 0 || height <= 0) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_BAD_DIMENSION);
  }
  // Room to start the array on a 32-byte boundary.
  const uint64_t words = static_cast<uint64_t>(width) * height + 31;
  void* const memory = WebPSafeMalloc(words, sizeof(uint32_t));
  if (memory == nullptr) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  picture->memory_argb_ = memory;
  // Rounds up by at most 31 bytes, which the 31 spare words cover: 0x1008 becomes 0x1020.
  // memory_argb_ keeps the unrounded address, because that is the one to free.
  const uintptr_t aligned =
      (reinterpret_cast<uintptr_t>(memory) + 31) & ~static_cast<uintptr_t>(31);
  picture->argb = reinterpret_cast<uint32_t*>(aligned);
  picture->argb_stride = width;
  return 1;
}

int WebPPictureAllocYUVA(WebPPicture* const picture) {
  const int width = picture->width, height = picture->height;
  const int has_alpha = (picture->colorspace & WEBP_CSP_ALPHA_BIT) != 0;
  FreeYUVA(picture);
  if ((picture->colorspace & WEBP_CSP_UV_MASK) != WEBP_YUV420) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  }
  if (width <= 0 || height <= 0) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_BAD_DIMENSION);
  }
  // Chroma rounds up so an odd last column or row keeps a sample. A 5x3 picture has 15 luma and
  // 3x2 chroma samples: 27 bytes, or 42 with alpha. The 64-bit sum keeps the + 1 from overflowing.
  const int uv_width = static_cast<int>((static_cast<int64_t>(width) + 1) >> 1);
  const int uv_height =
      static_cast<int>((static_cast<int64_t>(height) + 1) >> 1);
  const uint64_t y_size = static_cast<uint64_t>(width) * height;
  const uint64_t uv_size = static_cast<uint64_t>(uv_width) * uv_height;
  const uint64_t a_size = has_alpha ? y_size : 0;
  const uint64_t total = y_size + 2 * uv_size + a_size;
  uint8_t* const mem = static_cast<uint8_t*>(WebPSafeMalloc(total, 1));
  if (mem == nullptr) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  picture->memory_ = mem;
  picture->y_stride = width;
  picture->uv_stride = uv_width;
  picture->y = mem;
  picture->u = mem + y_size;
  picture->v = picture->u + uv_size;
  // Without alpha, the pointer and stride stay at the null and 0 set by FreeYUVA.
  if (has_alpha) {
    picture->a = picture->v + uv_size;
    picture->a_stride = width;
  }
  return 1;
}

int WebPPictureAlloc(WebPPicture* picture) {
  if (picture == nullptr) return 1;
  // Releases both representations, so the one not being allocated does not linger.
  WebPPictureFree(picture);
  return picture->use_argb ? WebPPictureAllocARGB(picture)
                           : WebPPictureAllocYUVA(picture);
}

void WebPPictureFree(WebPPicture* picture) {
  if (picture != nullptr) {
    FreeARGB(picture);
    FreeYUVA(picture);
  }
}

//------------------------------------------------------------------------------

void WebPMemoryWriterInit(WebPMemoryWriter* writer) {
  writer->mem = nullptr;
  writer->size = 0;
  writer->max_size = 0;
}

void WebPMemoryWriterClear(WebPMemoryWriter* writer) {
  if (writer != nullptr) {
    WebPSafeFree(writer->mem);
    WebPMemoryWriterInit(writer);
  }
}

int WebPMemoryWrite(const uint8_t* data, size_t data_size,
                    const WebPPicture* picture) {
  WebPMemoryWriter* const w =
      static_cast<WebPMemoryWriter*>(picture->custom_ptr);
  if (w == nullptr) return 1;
  // Keeps the addition below from wrapping around.
  if (data_size > SIZE_MAX - w->size) return 0;
  const size_t next_size = w->size + data_size;
  if (next_size > w->max_size) {
    // Doubling limits how often data is copied. With 8000 of 8192 bytes used, adding 500 grows the
    // buffer to 16384, while adding 20000 grows it to the exact 28000.
    size_t next_max_size = (w->max_size > SIZE_MAX / 2) ? SIZE_MAX
                                                        : 2 * w->max_size;
    if (next_max_size < next_size) next_max_size = next_size;
    if (next_max_size < 8192) next_max_size = 8192;
    uint8_t* const new_mem =
        static_cast<uint8_t*>(WebPSafeMalloc(next_max_size, 1));
    // The old buffer and size are still intact here, so earlier output stays with the writer.
    if (new_mem == nullptr) return 0;
    if (w->size > 0) memcpy(new_mem, w->mem, w->size);
    WebPSafeFree(w->mem);
    w->mem = new_mem;
    w->max_size = next_max_size;
  }
  if (data_size > 0) {
    memcpy(w->mem + w->size, data, data_size);
    w->size += data_size;
  }
  return 1;
}

//------------------------------------------------------------------------------

int WebPEncodingSetError(const WebPPicture* picture, WebPEncodingError error) {
  // The error code is the one field the library writes through a const
  // picture: the coders receive the picture read-only.
  const_cast<WebPPicture*>(picture)->error_code = error;
  return 0;
}

int WebPReportProgress(const WebPPicture* picture, int percent,
                       int* percent_store) {
  // The hook runs on a changed percentage only; a null percent_store skips it altogether.
  if (percent_store != nullptr && percent != *percent_store) {
    *percent_store = percent;
    if (picture->progress_hook != nullptr &&
        !picture->progress_hook(percent, picture)) {
      WebPEncodingSetError(picture, VP8_ENC_ERROR_USER_ABORT);
      return 0;
    }
  }
  return 1;
}

int WebPGetEncoderVersion(void) { return (1 << 16) | (0 << 8) | 2; }

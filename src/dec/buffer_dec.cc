// Output buffers of the decoder: allocation, validation, flipping, copies.
#include <algorithm>
#include <climits>
#include <cstring>

#include "src/dec/webpi_dec.h"
#include "src/utils/rescaler_utils.h"
#include "src/utils/utils.h"

// Turns a colorspace and a picture size into planes of sample memory, and checks, flips, copies
// and releases those planes. On the usual path, WebPAllocateDecBuffer, the size goes through
// cropping and scaling, AllocateBuffer obtains one block or keeps the memory already described,
// CheckDecBuffer verifies the planes, and an optional flip rewrites pointers and strides. Two
// fields settle ownership: private_memory holds the block to free, and a positive
// is_external_memory marks memory that belongs to someone else. WebPAllocateDecRowWindow computes
// the output size in the same way but reserves just a band of rows.
const uint8_t kModeBpp[MODE_LAST] = {3, 4, 3, 4, 4, 2, 2, 4, 4, 4, 2, 1, 1};

namespace {

// Bounds the index into kModeBpp, so it has to run before a table lookup.
bool IsValidColorspace(int mode) { return mode >= MODE_RGB && mode < MODE_LAST; }

// (v + 1) / 2 without overflowing for v = INT_MAX.
int HalfUp(int v) { return v / 2 + (v & 1); }

// Widened before the negation, because -INT_MIN does not fit an int.
int64_t Abs64(int v) { return (v < 0) ? -static_cast<int64_t>(v) : v; }

// A plane of `rows` rows of `row_bytes` bytes with this stride and size.
// INT_MIN strides are refused so that flipping can always negate them.
bool PlaneOk(const uint8_t* ptr, int stride, size_t size, int64_t row_bytes,
             int rows) {
  if (ptr == nullptr || stride == INT_MIN) return false;
  const int64_t abs_stride = Abs64(stride);
  if (abs_stride < row_bytes) return false;
  // The last row needs its own bytes but no full stride. With a stride of 32, rows of 10 bytes and
  // 4 rows the minimum is 32 * 3 + 10 = 106 bytes. The callers pass at least one row, so rows - 1
  // does not wrap.
  const uint64_t min_size =
      static_cast<uint64_t>(abs_stride) * static_cast<uint64_t>(rows - 1) +
      static_cast<uint64_t>(row_bytes);
  return static_cast<uint64_t>(size) >= min_size;
}

// Judges the description alone: strides count by magnitude, so a bottom-up buffer passes, and the
// sizes are compared as declared.
VP8StatusCode CheckDecBuffer(const WebPDecBuffer* buffer) {
  const int mode = buffer->colorspace;
  const int width = buffer->width, height = buffer->height;
  if (!IsValidColorspace(mode) || width <= 0 || height <= 0) {
    return VP8_STATUS_INVALID_PARAM;
  }
  bool ok;
  if (WebPIsRGBMode(buffer->colorspace)) {
    const WebPRGBABuffer* const buf = &buffer->u.RGBA;
    ok = PlaneOk(buf->rgba, buf->stride, buf->size,
                 static_cast<int64_t>(width) * kModeBpp[mode], height);
  } else {
    const WebPYUVABuffer* const buf = &buffer->u.YUVA;
    const int uv_width = HalfUp(width), uv_height = HalfUp(height);
    // Chroma is halved and rounded up: a 5x3 picture needs 3 bytes per row and 2 rows in each of u
    // and v.
    ok = PlaneOk(buf->y, buf->y_stride, buf->y_size, width, height) &&
         PlaneOk(buf->u, buf->u_stride, buf->u_size, uv_width, uv_height) &&
         PlaneOk(buf->v, buf->v_stride, buf->v_size, uv_width, uv_height);
    if (mode == MODE_YUVA) {
      ok = ok && PlaneOk(buf->a, buf->a_stride, buf->a_size, width, height);
    }
  }
  return ok ? VP8_STATUS_OK : VP8_STATUS_INVALID_PARAM;
}

VP8StatusCode AllocateBuffer(WebPDecBuffer* buffer) {
  const int width = buffer->width, height = buffer->height;
  const WEBP_CSP_MODE mode = buffer->colorspace;
  if (width <= 0 || height <= 0 || !IsValidColorspace(mode)) {
    return VP8_STATUS_INVALID_PARAM;
  }
  // A block left from an earlier picture is kept together with its strides; the check at the end
  // refuses it when the new size does not fit.
  if (buffer->is_external_memory <= 0 && buffer->private_memory == nullptr) {
    // Strides are ints: a row must fit one.
    const uint64_t stride = static_cast<uint64_t>(width) * kModeBpp[mode];
    if (stride > static_cast<uint64_t>(INT_MAX)) return VP8_STATUS_INVALID_PARAM;
    // For the planar modes this is the luma plane; chroma and alpha are added below.
    const uint64_t size = stride * static_cast<uint64_t>(height);
    int uv_stride = 0, a_stride = 0;
    uint64_t uv_size = 0, a_size = 0;
    if (!WebPIsRGBMode(mode)) {
      uv_stride = HalfUp(width);
      uv_size = static_cast<uint64_t>(uv_stride) * HalfUp(height);
      if (mode == MODE_YUVA) {
        a_stride = width;
        a_size = static_cast<uint64_t>(a_stride) * height;
      }
    }
    // Each term is below 2^31 * 2^31: the sum cannot wrap, and the checked
    // allocator refuses anything above its limit.
    const uint64_t total_size = size + 2 * uv_size + a_size;
    // One block holds the planes in the order y, u, v, a, so a single pointer is enough to free
    // them. A 5x3 MODE_YUVA picture takes 15 + 6 + 6 + 15 = 42 bytes, with u at 15, v at 21 and a
    // at 27.
    uint8_t* const output =
        static_cast<uint8_t*>(WebPSafeMallocLargePages(total_size, sizeof(uint8_t)));
    if (output == nullptr) return VP8_STATUS_OUT_OF_MEMORY;
    buffer->private_memory = output;

    if (WebPIsRGBMode(mode)) {
      WebPRGBABuffer* const buf = &buffer->u.RGBA;
      buf->rgba = output;
      buf->stride = static_cast<int>(stride);
      buf->size = static_cast<size_t>(size);
    } else {
      WebPYUVABuffer* const buf = &buffer->u.YUVA;
      buf->y = output;
      buf->y_stride = static_cast<int>(stride);
      buf->y_size = static_cast<size_t>(size);
      buf->u = output + size;
      buf->u_stride = uv_stride;
      buf->u_size = static_cast<size_t>(uv_size);
      buf->v = output + size + uv_size;
      buf->v_stride = uv_stride;
      buf->v_size = static_cast<size_t>(uv_size);
      buf->a = (mode == MODE_YUVA) ? output + size + 2 * uv_size : nullptr;
      buf->a_stride = a_stride;
      buf->a_size = static_cast<size_t>(a_size);
    }
  }
  // Caller-supplied memory skips the branch above and is validated here.
  return CheckDecBuffer(buffer);
}

}  // namespace

// A crop may touch the right and bottom edges: in a picture 10 wide, x = 6 accepts w = 4 and
// refuses w = 5.
int WebPCheckCropDimensions(int image_width, int image_height, int x, int y,
                            int w, int h) {
  // Written so that nothing can overflow: origin and size are checked
  // against what is left of the picture.
  return !(x < 0 || y < 0 || w <= 0 || h <= 0 || x >= image_width ||
           y >= image_height || w > image_width - x || h > image_height - y);
}

// Reverses the row order without moving a pixel: each pointer goes to the last row of its plane
// and each stride changes sign. A second call restores the earlier description.
VP8StatusCode WebPFlipBuffer(WebPDecBuffer* buffer) {
  if (buffer == nullptr) return VP8_STATUS_INVALID_PARAM;
  // Held in 64 bits so that the products with the strides below are not computed as int.
  const int64_t last = buffer->height - 1;
  if (WebPIsRGBMode(buffer->colorspace)) {
    WebPRGBABuffer* const buf = &buffer->u.RGBA;
    buf->rgba += last * buf->stride;
    buf->stride = -buf->stride;
  } else {
    WebPYUVABuffer* const buf = &buffer->u.YUVA;
    // (height - 1) / 2 equals HalfUp(height) - 1, the last chroma row: height 5 gives row 2 of 3,
    // height 4 gives row 1 of 2.
    const int64_t last_uv = last >> 1;
    buf->y += last * buf->y_stride;
    buf->y_stride = -buf->y_stride;
    buf->u += last_uv * buf->u_stride;
    buf->u_stride = -buf->u_stride;
    buf->v += last_uv * buf->v_stride;
    buf->v_stride = -buf->v_stride;
    if (buf->a != nullptr) {
      buf->a += last * buf->a_stride;
      buf->a_stride = -buf->a_stride;
    }
  }
  return VP8_STATUS_OK;
}

// Updates the two values in place, cropping first, so that scaling starts from the cropped size.
// When scaling fails they may already hold the crop size.
VP8StatusCode WebPGetOutputDimensions(const WebPDecoderOptions* options,
                                      int* width, int* height) {
  if (*width <= 0 || *height <= 0) return VP8_STATUS_INVALID_PARAM;
  if (options != nullptr) {
    if (options->use_cropping) {
      const int cw = options->crop_width, ch = options->crop_height;
      // The origin is rounded down to even coordinates, where a chroma sample begins: crop_left =
      // 7 starts at 6. The crop size is not changed.
      const int x = options->crop_left & ~1, y = options->crop_top & ~1;
      if (!WebPCheckCropDimensions(*width, *height, x, y, cw, ch)) {
        return VP8_STATUS_INVALID_PARAM;
      }
      *width = cw;
      *height = ch;
    }
    if (options->use_scaling) {
      // Local copies let the helper adjust the requested size without touching the caller's
      // options.
      int scaled_width = options->scaled_width;
      int scaled_height = options->scaled_height;
      if (!WebPRescalerGetScaledDimensions(*width, *height, &scaled_width,
                                           &scaled_height)) {
        return VP8_STATUS_INVALID_PARAM;
      }
      *width = scaled_width;
      *height = scaled_height;
    }
  }
  return VP8_STATUS_OK;
}

// Takes the picture size before cropping and scaling and stores the resulting output size in the
// buffer. The colorspace must be set beforehand.
VP8StatusCode WebPAllocateDecBuffer(int width, int height,
                                    const WebPDecoderOptions* options,
                                    WebPDecBuffer* buffer) {
  if (buffer == nullptr || width <= 0 || height <= 0) {
    return VP8_STATUS_INVALID_PARAM;
  }
  VP8StatusCode status = WebPGetOutputDimensions(options, &width, &height);
  if (status != VP8_STATUS_OK) return status;
  buffer->width = width;
  buffer->height = height;
  status = AllocateBuffer(buffer);
  if (status != VP8_STATUS_OK) return status;
  // Rows are then written bottom-up; the decode flips the description back.
  if (options != nullptr && options->flip) status = WebPFlipBuffer(buffer);
  return status;
}

// Reserves the rows that one batch of input_rows source rows can produce. buffer->height still
// holds the full output height while u.RGBA.size covers the window, so CheckDecBuffer refuses the
// result unless the window spans the whole picture.
VP8StatusCode WebPAllocateDecRowWindow(int width, int height,
                                       const WebPDecoderOptions* options,
                                       int input_rows, WebPDecBuffer* buffer) {
  if (buffer == nullptr || width <= 0 || height <= 0 || input_rows <= 0 ||
      !IsValidColorspace(buffer->colorspace) ||
      !WebPIsRGBMode(buffer->colorspace) || buffer->is_external_memory > 0 ||
      buffer->private_memory != nullptr) {
    return VP8_STATUS_INVALID_PARAM;
  }
  // Read before the next call overwrites height. That call also refuses a crop height of zero or
  // less, before the division below. With in_height 100, an output height of 250 and 16 input
  // rows, the window gets 16 * (2 + 2) = 64 rows.
  const int in_height =
      (options != nullptr && options->use_cropping) ? options->crop_height : height;
  const VP8StatusCode status = WebPGetOutputDimensions(options, &width, &height);
  if (status != VP8_STATUS_OK) return status;
  // Enlarging makes up to input_rows * (height / in_height + 1) rows from
  // a batch; the rescaler may hold back one more.
  const int64_t rows = std::min<int64_t>(
      height, static_cast<int64_t>(input_rows) * (height / in_height + 2));
  const uint64_t stride = static_cast<uint64_t>(width) * kModeBpp[buffer->colorspace];
  if (stride > static_cast<uint64_t>(INT_MAX)) return VP8_STATUS_INVALID_PARAM;
  const uint64_t size = stride * static_cast<uint64_t>(rows);
  uint8_t* const window = static_cast<uint8_t*>(WebPSafeMalloc(size, 1));
  if (window == nullptr) return VP8_STATUS_OUT_OF_MEMORY;
  // The buffer is filled in after the last possible failure, so a failed call leaves it as it was.
  buffer->width = width;
  buffer->height = height;
  buffer->private_memory = window;
  buffer->u.RGBA.rgba = window;
  buffer->u.RGBA.stride = static_cast<int>(stride);
  buffer->u.RGBA.size = static_cast<size_t>(size);
  return VP8_STATUS_OK;
}

// The version has to agree above its low 8 bits. Zeroing clears private_memory and
// is_external_memory, which makes AllocateBuffer provide a block of its own.
int WebPInitDecBufferInternal(WebPDecBuffer* buffer, int version) {
  if ((version >> 8) != (WEBP_DECODER_ABI_VERSION >> 8)) return 0;
  if (buffer == nullptr) return 0;
  memset(buffer, 0, sizeof(*buffer));
  return 1;
}

// Clearing private_memory keeps a second call from freeing the block again. The plane pointers
// keep their old values and must not be used afterwards.
void WebPFreeDecBuffer(WebPDecBuffer* buffer) {
  if (buffer != nullptr) {
    if (buffer->is_external_memory <= 0) WebPSafeFree(buffer->private_memory);
    buffer->private_memory = nullptr;
  }
}

// Makes dst a view of the same pixels. src stays the owner of its block and has to outlive dst.
void WebPCopyDecBuffer(const WebPDecBuffer* src, WebPDecBuffer* dst) {
  if (src != nullptr && dst != nullptr) {
    *dst = *src;
    if (src->private_memory != nullptr) {
      dst->is_external_memory = 1;
      dst->private_memory = nullptr;
    }
  }
}

// The counterpart of WebPCopyDecBuffer: ownership moves to dst and src becomes the view. A block
// that dst held before is not released here.
void WebPGrabDecBuffer(WebPDecBuffer* src, WebPDecBuffer* dst) {
  if (src != nullptr && dst != nullptr) {
    *dst = *src;
    if (src->private_memory != nullptr) {
      src->is_external_memory = 1;
      src->private_memory = nullptr;
    }
  }
}

// Copies into memory that dst already describes and allocates nothing.
VP8StatusCode WebPCopyDecBufferPixels(const WebPDecBuffer* src,
                                      WebPDecBuffer* dst) {
  if (src == nullptr || dst == nullptr) return VP8_STATUS_INVALID_PARAM;
  // Rows are copied with the destination's pixel size: a different mode
  // would read past the source rows.
  if (src->colorspace != dst->colorspace) return VP8_STATUS_INVALID_PARAM;
  // dst takes the new dimensions first, so its strides and sizes are checked against the picture
  // about to be copied.
  dst->width = src->width;
  dst->height = src->height;
  if (CheckDecBuffer(dst) != VP8_STATUS_OK) return VP8_STATUS_INVALID_PARAM;
  const int width = src->width, height = src->height;
  if (WebPIsRGBMode(src->colorspace)) {
    const WebPRGBABuffer* const s = &src->u.RGBA;
    WebPRGBABuffer* const d = &dst->u.RGBA;
    WebPCopyPlane(s->rgba, s->stride, d->rgba, d->stride,
                  width * kModeBpp[src->colorspace], height);
  } else {
    const WebPYUVABuffer* const s = &src->u.YUVA;
    WebPYUVABuffer* const d = &dst->u.YUVA;
    WebPCopyPlane(s->y, s->y_stride, d->y, d->y_stride, width, height);
    WebPCopyPlane(s->u, s->u_stride, d->u, d->u_stride, HalfUp(width),
                  HalfUp(height));
    WebPCopyPlane(s->v, s->v_stride, d->v, d->v_stride, HalfUp(width),
                  HalfUp(height));
    if (src->colorspace == MODE_YUVA) {
      WebPCopyPlane(s->a, s->a_stride, d->a, d->a_stride, width, height);
    }
  }
  return VP8_STATUS_OK;
}

// The three conditions must hold together; without features, as from WebPINewDecoder, the answer
// is 0.
int WebPAvoidSlowMemory(const WebPDecBuffer* output,
                        const WebPBitstreamFeatures* features) {
  return (output->is_external_memory >= 2) &&
         WebPIsPremultipliedMode(output->colorspace) &&
         (features != nullptr && features->has_alpha);
}

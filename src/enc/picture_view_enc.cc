// Deep copy, views and crops of a picture.
#include <cstddef>

#include "src/enc/picture_enc.h"
#include "src/utils/utils.h"

// Copies the record and detaches it from the source's memory.
static void GrabSpecs(const WebPPicture* const src, WebPPicture* const dst) {
  *dst = *src;
  // The plain assignment overwrites whatever plane pointers dst held without freeing them, so a
  // destination must not own planes when it reaches this helper.
  WebPPictureResetBuffers(dst);
}

// Copies the active representation row by row, each side with its own stride. The size comes from
// dst, so dst must already be allocated and src must hold at least that many pixels.
static void CopyPlanes(const WebPPicture* const src, WebPPicture* const dst) {
  if (src->use_argb) {
    // argb_stride counts pixels while WebPCopyPlane works in bytes, hence the factor 4 on both
    // strides and on the width.
    WebPCopyPlane(reinterpret_cast<const uint8_t*>(src->argb),
                  4 * src->argb_stride, reinterpret_cast<uint8_t*>(dst->argb),
                  4 * dst->argb_stride, 4 * dst->width, dst->height);
  } else {
    // Rounding up keeps the chroma of an odd last column or row: a 5x3 picture has 3x2 chroma
    // planes.
    const int uv_width = (dst->width + 1) >> 1;
    const int uv_height = (dst->height + 1) >> 1;
    WebPCopyPlane(src->y, src->y_stride, dst->y, dst->y_stride, dst->width,
                  dst->height);
    WebPCopyPlane(src->u, src->uv_stride, dst->u, dst->uv_stride, uv_width,
                  uv_height);
    WebPCopyPlane(src->v, src->uv_stride, dst->v, dst->uv_stride, uv_width,
                  uv_height);
    // The allocated destination decides whether alpha is copied. HasActivePlanes has already
    // required a source alpha plane when the colourspace carries the alpha bit.
    if (dst->a != nullptr) {
      WebPCopyPlane(src->a, src->a_stride, dst->a, dst->a_stride, dst->width,
                    dst->height);
    }
  }
}

// The planes a copy would read from are all there.
static int HasActivePlanes(const WebPPicture* const pic) {
  if (pic->use_argb) return pic->argb != nullptr;
  if (pic->y == nullptr || pic->u == nullptr || pic->v == nullptr) return 0;
  return !(pic->colorspace & WEBP_CSP_ALPHA_BIT) || pic->a != nullptr;
}

int WebPPictureCopy(const WebPPicture* src, WebPPicture* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  if (src == dst) return 1;
  GrabSpecs(src, dst);
  // The check follows GrabSpecs because the error is stored in dst; the record copy would
  // otherwise overwrite it.
  if (!HasActivePlanes(src)) {
    return WebPEncodingSetError(dst, VP8_ENC_ERROR_NULL_PARAMETER);
  }
  if (!WebPPictureAlloc(dst)) return 0;
  CopyPlanes(src, dst);
  return 1;
}

int WebPPictureIsView(const WebPPicture* picture) {
  if (picture == nullptr) return 0;
  // The test is on the memory pointer of the active representation, so a picture with no pixels at
  // all also counts as a view.
  if (picture->use_argb) return picture->memory_argb_ == nullptr;
  return picture->memory_ == nullptr;
}

// YUV rectangles start on even positions (chroma is subsampled). The bounds
// are compared without sums that could overflow.
static int AdjustAndCheckRectangle(const WebPPicture* const pic,
                                   int* const left, int* const top, int width,
                                   int height) {
  // Snapping moves the origin but keeps the size: left 5 becomes 4 with the same width, so the
  // right edge moves too. Negative values stay negative and are rejected below.
  if (!pic->use_argb) {
    *left &= ~1;
    *top &= ~1;
  }
  if (*left < 0 || *top < 0) return 0;
  if (width <= 0 || height <= 0) return 0;
  if (width > pic->width - *left) return 0;
  if (height > pic->height - *top) return 0;
  return 1;
}

// No pixels are copied: dst points into the planes of src and stays usable as long as that memory
// lives.
int WebPPictureView(const WebPPicture* src, int left, int top, int width,
                    int height, WebPPicture* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  if (!AdjustAndCheckRectangle(src, &left, &top, width, height)) return 0;
  // With src == dst the memory pointers are kept, so the picture still owns its block after being
  // narrowed in place.
  if (src != dst) GrabSpecs(src, dst);
  dst->width = width;
  dst->height = height;
  const ptrdiff_t x = left, y = top;
  if (!src->use_argb) {
    // For an origin of (4, 6), luma starts at 6 * y_stride + 4 and chroma at 3 * uv_stride + 2.
    // The ptrdiff_t operands keep the products out of int arithmetic.
    dst->y = src->y + y * src->y_stride + x;
    dst->u = src->u + (y >> 1) * src->uv_stride + (x >> 1);
    dst->v = src->v + (y >> 1) * src->uv_stride + (x >> 1);
    dst->y_stride = src->y_stride;
    dst->uv_stride = src->uv_stride;
    if (src->a != nullptr) {
      dst->a = src->a + y * src->a_stride + x;
      dst->a_stride = src->a_stride;
    }
  } else {
    dst->argb = src->argb + y * src->argb_stride + x;
    dst->argb_stride = src->argb_stride;
  }
  return 1;
}

int WebPPictureCrop(WebPPicture* picture, int left, int top, int width,
                    int height) {
  if (picture == nullptr) return 0;
  if (!AdjustAndCheckRectangle(picture, &left, &top, width, height)) return 0;
  if (!HasActivePlanes(picture)) {
    return WebPEncodingSetError(picture, VP8_ENC_ERROR_NULL_PARAMETER);
  }
  WebPPicture view, tmp;
  // A view of the rectangle supplies the source planes of the copy.
  WebPPictureView(picture, left, top, width, height, &view);
  GrabSpecs(picture, &tmp);
  tmp.width = width;
  tmp.height = height;
  // Allocating before anything is released means a failure leaves the picture with its old size
  // and pixels, plus the error code.
  if (!WebPPictureAlloc(&tmp)) {
    return WebPEncodingSetError(picture, tmp.error_code);
  }
  CopyPlanes(&view, &tmp);
  // The view points into this memory, so the free has to come after the copy. The assignment then
  // hands the new planes over to the caller's record.
  WebPPictureFree(picture);
  *picture = tmp;
  return 1;
}

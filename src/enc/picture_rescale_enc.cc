// Picture resizing with the fixed-point rescaler, alpha-weighted so that
// hidden colours do not bleed into visible ones.
#include "src/dsp/alpha_processing.h"
#include "src/enc/picture_enc.h"
#include "src/dsp/rescaler.h"
#include "src/utils/utils.h"

// Resizes a picture into freshly allocated planes and then puts them in place of the old ones.
// Each plane is streamed through the fixed-point rescaler, import and export taking turns because
// the work buffer holds only a few lines. Colour is multiplied by alpha before scaling and divided
// by it afterwards, so alpha must be scaled before luma is restored. All planes share one work
// buffer, sized for the widest of them.
static void RescalePlane(const uint8_t* src, int src_width, int src_height,
                         int src_stride, uint8_t* dst, int dst_width,
                         int dst_height, int dst_stride, rescaler_t* work,
                         int num_channels) {
  WebPRescaler rescaler;
  WebPRescalerInit(&rescaler, src_width, src_height, dst, dst_width,
                   dst_height, dst_stride, num_channels, work);
  int y = 0;
  while (y < src_height) {
    y += WebPRescalerImport(&rescaler, src_height - y,
                            src + static_cast<ptrdiff_t>(y) * src_stride,
                            src_stride);
    WebPRescalerExport(&rescaler);
  }
}

static void AlphaMultiplyARGB(WebPPicture* const pic, int inverse) {
  WebPMultARGBRows(reinterpret_cast<uint8_t*>(pic->argb), 4 * pic->argb_stride,
                   pic->width, pic->height, inverse);
}

// Weights luma by alpha in place, or undoes that when inverse is set; without an alpha plane it
// does nothing.
static void AlphaMultiplyY(WebPPicture* const pic, int inverse) {
  if (pic->a != nullptr) {
    WebPMultRows(pic->y, pic->y_stride, pic->a, pic->a_stride, pic->width,
                 pic->height, inverse);
  }
}

// Chroma size, rounded up: a width of 5 gives 3.
static int Halve(int v) { return (v + 1) >> 1; }

// Checks and allocations all come before any sample is changed, because the alpha weighting edits
// pic in place. Past that point nothing can fail, and pic's old planes are freed.
int WebPPictureRescale(WebPPicture* pic, int width, int height) {
  if (pic == nullptr) return 0;
  const int prev_width = pic->width;
  const int prev_height = pic->height;
  if (!WebPRescalerGetScaledDimensions(prev_width, prev_height, &width,
                                       &height)) {
    return 0;
  }
  if (pic->use_argb ? pic->argb == nullptr
                    : (pic->y == nullptr || pic->u == nullptr ||
                       pic->v == nullptr)) {
    return WebPEncodingSetError(pic, VP8_ENC_ERROR_NULL_PARAMETER);
  }
  WebPPicture tmp = *pic;
  // The struct copy also copied pic's plane pointers. Clearing them keeps the allocation below
  // from freeing buffers that pic still owns.
  WebPPictureResetBuffers(&tmp);
  tmp.width = width;
  tmp.height = height;
  if (!WebPPictureAlloc(&tmp)) return 0;

  const int channels = pic->use_argb ? 4 : 1;
  // Two lines of the output width per channel. The narrower chroma planes fit as well.
  rescaler_t* const work = static_cast<rescaler_t*>(WebPSafeMalloc(
      2ULL * static_cast<uint64_t>(width) * channels, sizeof(rescaler_t)));
  if (work == nullptr) {
    WebPPictureFree(&tmp);
    return WebPEncodingSetError(pic, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  WebPInitAlphaProcessing();
  if (!pic->use_argb) {
    // Alpha first: the result's luma is un-premultiplied by the result's
    // alpha. Only luma is weighted, a close enough approximation.
    if (pic->a != nullptr && tmp.a != nullptr) {
      RescalePlane(pic->a, prev_width, prev_height, pic->a_stride, tmp.a, width,
                   height, tmp.a_stride, work, 1);
    }
    AlphaMultiplyY(pic, 0);
    RescalePlane(pic->y, prev_width, prev_height, pic->y_stride, tmp.y, width,
                 height, tmp.y_stride, work, 1);
    // Uses the alpha already scaled into tmp, which is why that plane came first.
    AlphaMultiplyY(&tmp, 1);
    RescalePlane(pic->u, Halve(prev_width), Halve(prev_height), pic->uv_stride,
                 tmp.u, Halve(width), Halve(height), tmp.uv_stride, work, 1);
    RescalePlane(pic->v, Halve(prev_width), Halve(prev_height), pic->uv_stride,
                 tmp.v, Halve(width), Halve(height), tmp.uv_stride, work, 1);
  } else {
    // Premultiplied (black-matted) colours interpolate correctly.
    AlphaMultiplyARGB(pic, 0);
    RescalePlane(reinterpret_cast<const uint8_t*>(pic->argb), prev_width,
                 prev_height, 4 * pic->argb_stride,
                 reinterpret_cast<uint8_t*>(tmp.argb), width, height,
                 4 * tmp.argb_stride, work, 4);
    AlphaMultiplyARGB(&tmp, 1);
  }
  // The old buffers go before the struct is overwritten, as their pointers would be lost; tmp's
  // buffers then belong to pic.
  WebPPictureFree(pic);
  WebPSafeFree(work);
  *pic = tmp;
  return 1;
}

/*
 * Loads a source file into memory and turns it into a WebPPicture. The picture's own size decides
 * the path: if width and height are both set, the bytes are taken as raw planes, otherwise a
 * reader chosen from the bytes decodes them. The caller therefore has to set or clear the size
 * before the call. The file buffer belongs to ReadPicture, which frees it on each way out.
 */
#include "examples/picture_input.h"

#include <cstdio>
#include <cstdlib>

#include "imageio/image_dec.h"
#include "imageio/imageio_util.h"
#include "src/utils/utils.h"

// Raw YUV 4:2:0: the Y, U and V planes one after another.
int ReadYUV(const uint8_t* const data, size_t data_size,
                   WebPPicture* const pic) {
  // Remembered because the flag is cleared below to make the allocation create YUV planes; it then
  // decides whether they are converted.
  const int use_argb = pic->use_argb;
  // Chroma sizes round up, and 64-bit arithmetic keeps the products from wrapping. A 5 x 3 picture
  // needs 15 + 2 * (3 * 2) = 27 bytes.
  const uint64_t uv_width = (static_cast<uint64_t>(pic->width) + 1) / 2;
  const uint64_t uv_height = (static_cast<uint64_t>(pic->height) + 1) / 2;
  const uint64_t y_plane_size = static_cast<uint64_t>(pic->width) * pic->height;
  const uint64_t uv_plane_size = uv_width * uv_height;
  const uint64_t expected_data_size = y_plane_size + 2 * uv_plane_size;
  if (data_size != expected_data_size) {
    std::fprintf(stderr,
                 "input data doesn't have the expected size (%d instead of %d)\n",
                 static_cast<int>(data_size),
                 static_cast<int>(expected_data_size));
    return 0;
  }
  pic->use_argb = 0;
  if (!WebPPictureAlloc(pic)) return 0;
  const int uv_w = static_cast<int>(uv_width);
  const int uv_h = static_cast<int>(uv_height);
  WebPCopyPlane(data, pic->width, pic->y, pic->y_stride, pic->width,
                pic->height);
  WebPCopyPlane(data + y_plane_size, uv_w, pic->u, pic->uv_stride, uv_w, uv_h);
  WebPCopyPlane(data + y_plane_size + uv_plane_size, uv_w, pic->v,
                pic->uv_stride, uv_w, uv_h);
  return use_argb ? WebPPictureYUVAToARGB(pic) : 1;
}

// Decoding a picture that cannot be encoded only costs memory: a 6 KB JPEG
// may declare 65000 x 65000.
static int HasEncodableSize(const uint8_t* const data, size_t data_size) {
  int width, height;
  // An unreadable header counts as encodable, which leaves the error to the reader.
  if (!WebPGetImageDimensions(data, data_size, &width, &height)) return 1;
  return width <= WEBP_MAX_DIMENSION && height <= WEBP_MAX_DIMENSION;
}

int ReadPicture(const char* const filename, WebPPicture* const pic,
                       int keep_alpha, Metadata* const metadata,
                       int encodable_size_only) {
  const uint8_t* data = nullptr;
  size_t data_size = 0;
  int ok = ImgIoUtilReadFile(filename, &data, &data_size);
  if (ok) {
    if (encodable_size_only && (pic->width == 0 || pic->height == 0) &&
        !HasEncodableSize(data, data_size)) {
      std::free(const_cast<uint8_t*>(data));
      // Returns here to skip the message below, so the buffer has to be freed first.
      return WebPEncodingSetError(pic, VP8_ENC_ERROR_BAD_DIMENSION);
    }
    if (pic->width == 0 || pic->height == 0) {
      const WebPImageReader reader = WebPGuessImageReader(data, data_size);
      ok = reader(data, data_size, pic, keep_alpha, metadata);
    } else {
      // -s was given: raw YUV.
      ok = ReadYUV(data, data_size, pic);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "Error! Could not process file %s\n", filename);
  }
  std::free(const_cast<uint8_t*>(data));
  return ok;
}

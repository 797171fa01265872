/*
 * Picks the decoder or the header reader that fits an image's format, which is either given or
 * guessed from its bytes.
 */
#include "imageio/image_dec.h"

#include "src/api/decode.h"

// Stands in for a missing decoder, so callers can call the returned pointer without testing it for
// null.
static int FailReader(const uint8_t* const, size_t, WebPPicture* const, int,
                      Metadata* const) {
  return 0;
}

WebPImageReader WebPGetImageReader(WebPInputFileFormat format) {
  switch (format) {
    case WEBP_PNG_FORMAT: return ReadPNG;
    case WEBP_JPEG_FORMAT: return ReadJPEG;
    case WEBP_TIFF_FORMAT: return ReadTIFF;
    case WEBP_WEBP_FORMAT: return ImportWebP;
    case WEBP_PNM_FORMAT: return ReadPNM;
    default: return FailReader;
  }
}

WebPImageReader WebPGuessImageReader(const uint8_t* const data,
                                     size_t data_size) {
  return WebPGetImageReader(WebPGuessImageType(data, data_size));
}

int WebPGetImageDimensions(const uint8_t* const data, size_t data_size,
                           int* const width, int* const height) {
  switch (WebPGuessImageType(data, data_size)) {
    case WEBP_PNG_FORMAT: return ReadPNGDimensions(data, data_size, width, height);
    case WEBP_JPEG_FORMAT: return ReadJPEGDimensions(data, data_size, width, height);
    case WEBP_WEBP_FORMAT: return WebPGetInfo(data, data_size, width, height);
    // TIFF, PNM and unrecognised data end here, with width and height left untouched.
    default: return 0;
  }
}

// Source image readers: format sniffing and the reader of each format.
#ifndef VOR_IMAGEIO_IMAGE_DEC_H_
#define VOR_IMAGEIO_IMAGE_DEC_H_

#include <cstddef>
#include <cstdint>

#include "imageio/metadata.h"
#include "src/api/encode.h"

typedef enum {
  WEBP_PNG_FORMAT = 0,
  WEBP_JPEG_FORMAT,
  WEBP_TIFF_FORMAT,
  WEBP_WEBP_FORMAT,
  WEBP_PNM_FORMAT,
  WEBP_UNSUPPORTED_FORMAT
} WebPInputFileFormat;

// Fills `pic` (through the import functions, honouring pic->use_argb) and,
// when `metadata` is given, the metadata found. 1 on success; on failure the
// picture holds no pixels and no metadata is kept.
typedef int (*WebPImageReader)(const uint8_t* const data, size_t data_size,
                               WebPPicture* const pic, int keep_alpha,
                               Metadata* const metadata);

WebPInputFileFormat WebPGuessImageType(const uint8_t* const data,
                                       size_t data_size);
// Any other format gets a reader that fails silently.
WebPImageReader WebPGetImageReader(WebPInputFileFormat format);
WebPImageReader WebPGuessImageReader(const uint8_t* const data,
                                     size_t data_size);

// The picture size a PNG, JPEG or WebP header declares, read without
// decoding anything and without a message. 0 when there is none to read
// (PNM and TIFF sources, broken headers: the reader then says why).
int WebPGetImageDimensions(const uint8_t* const data, size_t data_size,
                           int* const width, int* const height);
int ReadPNGDimensions(const uint8_t* const data, size_t data_size,
                      int* const width, int* const height);
int ReadJPEGDimensions(const uint8_t* const data, size_t data_size,
                       int* const width, int* const height);

int ReadPNG(const uint8_t* const data, size_t data_size,
            WebPPicture* const pic, int keep_alpha, Metadata* const metadata);
int ReadJPEG(const uint8_t* const data, size_t data_size,
             WebPPicture* const pic, int keep_alpha, Metadata* const metadata);
int ReadPNM(const uint8_t* const data, size_t data_size,
            WebPPicture* const pic, int keep_alpha, Metadata* const metadata);
int ReadTIFF(const uint8_t* const data, size_t data_size,
             WebPPicture* const pic, int keep_alpha, Metadata* const metadata);
int ImportWebP(const uint8_t* const data, size_t data_size,
               WebPPicture* const pic, int keep_alpha,
               Metadata* const metadata);

#endif  // VOR_IMAGEIO_IMAGE_DEC_H_

// The encode entry: validation, conversion to the representation the coder
// needs, and dispatch to the lossless or lossy coder.
#include <cstring>

#include "src/api/encode.h"
#include "src/enc/vp8_enc.h"
#include "src/enc/vp8l_enc.h"

// Takes an encode request from validation to a finished bitstream. WebPEncode checks the
// configuration and dimensions, makes sure the picture holds the sample layout its coder reads
// (ARGB for lossless, Y, U and V planes for lossy), and then hands over to that coder. The
// one-call functions all go through Encode, which builds a temporary picture and configuration,
// imports the caller's samples and collects the output in a memory writer. Zero means failure in
// both interfaces.
int WebPEncode(const WebPConfig* config, WebPPicture* pic) {
  if (pic == nullptr) return 0;
  WebPEncodingSetError(pic, VP8_ENC_OK);
  if (config == nullptr) {
    return WebPEncodingSetError(pic, VP8_ENC_ERROR_NULL_PARAMETER);
  }
  if (!WebPValidateConfig(config)) {
    return WebPEncodingSetError(pic, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  }
  if (pic->width <= 0 || pic->height <= 0 || pic->width > WEBP_MAX_DIMENSION ||
      pic->height > WEBP_MAX_DIMENSION) {
    return WebPEncodingSetError(pic, VP8_ENC_ERROR_BAD_DIMENSION);
  }
  // Cleared before either coder runs, so no figures from an earlier encode of the same picture
  // survive.
  if (pic->stats != nullptr) memset(pic->stats, 0, sizeof(*pic->stats));

  if (config->lossless) {
    // Existing ARGB samples are used as they are; conversion happens only when there are none.
    if (pic->argb == nullptr && !WebPPictureYUVAToARGB(pic)) return 0;
    if (!config->exact) WebPCleanupTransparentAreaLossless(pic);
    return VP8LEncodeImage(config, pic);
  }

  // With use_argb set, the planes are rebuilt even if they exist, so the ARGB samples take
  // precedence over them.
  if (pic->use_argb || pic->y == nullptr || pic->u == nullptr ||
      pic->v == nullptr) {
    // The sharp conversion wins over dithering: bit 2 of preprocessing is looked at only in the
    // other branch.
    if (config->use_sharp_yuv || (config->preprocessing & 4)) {
      if (!WebPPictureSharpARGBToYUVA(pic)) return 0;
    } else {
      float dithering = 0.f;
      if (config->preprocessing & 2) {
        // Quality 50 gives x2 * x2 = 0.0625 and a dithering of 0.96875; quality 100 gives 0.5 and
        // quality 0 gives 1.
        const float x = config->quality / 100.f;
        const float x2 = x * x;
        // Strongest at low quality: 1 - 0.5 * (quality / 100)^4.
        dithering = 1.0f + (0.5f - 1.0f) * x2 * x2;
      }
      if (!WebPPictureARGBToYUVADithered(pic, WEBP_YUV420, dithering)) {
        return 0;
      }
    }
  }
  // Comes after the conversion, so that it works on the planes the lossy coder is about to read.
  if (!config->exact) WebPCleanupTransparentArea(pic);
  return VP8EncodeImage(config, pic);
}

//------------------------------------------------------------------------------
// One-call encoders.

typedef int (*Importer)(WebPPicture*, const uint8_t*, int);

// On success the caller owns the buffer stored in *output and the result is its size; on failure
// the result is 0 and a non-null `output` receives null.
static size_t Encode(const uint8_t* rgba, int width, int height, int stride,
                     Importer import, float quality_factor, int lossless,
                     uint8_t** output) {
  if (output == nullptr) return 0;
  *output = nullptr;
  WebPPicture pic;
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality_factor) ||
      !WebPPictureInit(&pic)) {
    return 0;
  }
  config.lossless = !!lossless;
  pic.use_argb = !!lossless;
  // The importer gets no dimensions of its own, so they must be in the picture before it is
  // called.
  pic.width = width;
  pic.height = height;
  WebPMemoryWriter wrt;
  WebPMemoryWriterInit(&wrt);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &wrt;
  // A failed import skips the encode.
  const int ok = import(&pic, rgba, stride) && WebPEncode(&config, &pic);
  // The picture can go on both paths, because the encoded bytes live in wrt.
  WebPPictureFree(&pic);
  if (!ok) {
    // Drops whatever was written before the failure.
    WebPMemoryWriterClear(&wrt);
    return 0;
  }
  *output = wrt.mem;
  return wrt.size;
}

size_t WebPEncodeRGB(const uint8_t* in, int w, int h, int bps, float q,
                     uint8_t** out) {
  return Encode(in, w, h, bps, WebPPictureImportRGB, q, 0, out);
}
size_t WebPEncodeBGR(const uint8_t* in, int w, int h, int bps, float q,
                     uint8_t** out) {
  return Encode(in, w, h, bps, WebPPictureImportBGR, q, 0, out);
}
size_t WebPEncodeRGBA(const uint8_t* in, int w, int h, int bps, float q,
                      uint8_t** out) {
  return Encode(in, w, h, bps, WebPPictureImportRGBA, q, 0, out);
}
size_t WebPEncodeBGRA(const uint8_t* in, int w, int h, int bps, float q,
                      uint8_t** out) {
  return Encode(in, w, h, bps, WebPPictureImportBGRA, q, 0, out);
}

// The lossless one-call encoders use the effort of quality 70.
size_t WebPEncodeLosslessRGB(const uint8_t* in, int w, int h, int bps,
                             uint8_t** out) {
  return Encode(in, w, h, bps, WebPPictureImportRGB, 70.f, 1, out);
}
size_t WebPEncodeLosslessBGR(const uint8_t* in, int w, int h, int bps,
                             uint8_t** out) {
  return Encode(in, w, h, bps, WebPPictureImportBGR, 70.f, 1, out);
}
size_t WebPEncodeLosslessRGBA(const uint8_t* in, int w, int h, int bps,
                              uint8_t** out) {
  return Encode(in, w, h, bps, WebPPictureImportRGBA, 70.f, 1, out);
}
size_t WebPEncodeLosslessBGRA(const uint8_t* in, int w, int h, int bps,
                              uint8_t** out) {
  return Encode(in, w, h, bps, WebPPictureImportBGRA, 70.f, 1, out);
}

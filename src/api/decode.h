// Decoding API of the codec library.
#ifndef VOR_API_DECODE_H_
#define VOR_API_DECODE_H_

#include "types.h"  // beside this header, here and where installed

// Interface version of the records below; a caller built against a different
// major byte is refused by the initialisers.
#define WEBP_DECODER_ABI_VERSION 0x0208

// Every decoding function reports one of these.
typedef enum VP8StatusCode {
  VP8_STATUS_OK = 0,
  VP8_STATUS_OUT_OF_MEMORY,
  VP8_STATUS_INVALID_PARAM,
  VP8_STATUS_BITSTREAM_ERROR,
  VP8_STATUS_UNSUPPORTED_FEATURE,
  VP8_STATUS_SUSPENDED,
  VP8_STATUS_USER_ABORT,
  VP8_STATUS_NOT_ENOUGH_DATA
} VP8StatusCode;

// Output colour modes. Lower-case letters name premultiplied channels.
// Fixed underlying type: a caller's out-of-range value is refused, not undefined.
typedef enum WEBP_CSP_MODE : int {
  MODE_RGB = 0,
  MODE_RGBA = 1,
  MODE_BGR = 2,
  MODE_BGRA = 3,
  MODE_ARGB = 4,
  MODE_RGBA_4444 = 5,
  MODE_RGB_565 = 6,
  MODE_rgbA = 7,
  MODE_bgrA = 8,
  MODE_Argb = 9,
  MODE_rgbA_4444 = 10,
  MODE_YUV = 11,
  MODE_YUVA = 12,
  MODE_LAST = 13
} WEBP_CSP_MODE;

// Bytes per pixel of the packed buffer for each mode (Y plane for YUV modes).
extern const uint8_t kModeBpp[MODE_LAST];

static inline int WebPIsPremultipliedMode(WEBP_CSP_MODE mode) {
  return (mode == MODE_rgbA || mode == MODE_bgrA || mode == MODE_Argb ||
          mode == MODE_rgbA_4444);
}
static inline int WebPIsAlphaMode(WEBP_CSP_MODE mode) {
  return (mode == MODE_RGBA || mode == MODE_BGRA || mode == MODE_ARGB ||
          mode == MODE_RGBA_4444 || mode == MODE_YUVA ||
          WebPIsPremultipliedMode(mode));
}
static inline int WebPIsRGBMode(WEBP_CSP_MODE mode) { return (mode < MODE_YUV); }

// Packed output (modes MODE_RGB .. MODE_rgbA_4444).
typedef struct WebPRGBABuffer {
  uint8_t* rgba;  // first row
  int stride;     // bytes between rows; negative for bottom-up buffers
  size_t size;    // total bytes available
} WebPRGBABuffer;

// Planar output (MODE_YUV, MODE_YUVA). U and V are (w + 1) / 2 x (h + 1) / 2.
typedef struct WebPYUVABuffer {
  uint8_t *y, *u, *v, *a;
  int y_stride;
  int u_stride, v_stride;
  int a_stride;
  size_t y_size;
  size_t u_size, v_size;
  size_t a_size;
} WebPYUVABuffer;

// Output buffer of a decode.
typedef struct WebPDecBuffer {
  WEBP_CSP_MODE colorspace;
  int width, height;
  // 0: pixels allocated and owned by the library; 1: caller memory in `u`;
  // 2 or more: caller memory that is slow to read back.
  int is_external_memory;
  union {
    WebPRGBABuffer RGBA;
    WebPYUVABuffer YUVA;
  } u;
  uint32_t pad[4];
  uint8_t* private_memory;  // block owned by the library, or null
} WebPDecBuffer;

int WebPInitDecBufferInternal(WebPDecBuffer* buffer, int version);
static inline int WebPInitDecBuffer(WebPDecBuffer* buffer) {
  return WebPInitDecBufferInternal(buffer, WEBP_DECODER_ABI_VERSION);
}

// Frees library-owned pixels (never caller memory). Null is allowed.
void WebPFreeDecBuffer(WebPDecBuffer* buffer);

// What the container says about a file.
typedef struct WebPBitstreamFeatures {
  int width;          // canvas width for extended files
  int height;
  int has_alpha;
  int has_animation;
  int format;         // 0 undefined or mixed (animations), 1 lossy, 2 lossless
  uint32_t pad[5];
} WebPBitstreamFeatures;

VP8StatusCode WebPGetFeaturesInternal(const uint8_t* data, size_t data_size,
                                      WebPBitstreamFeatures* features,
                                      int version);
static inline VP8StatusCode WebPGetFeatures(const uint8_t* data,
                                            size_t data_size,
                                            WebPBitstreamFeatures* features) {
  return WebPGetFeaturesInternal(data, data_size, features,
                                 WEBP_DECODER_ABI_VERSION);
}

// 1 on success; writes the non-null outputs.
int WebPGetInfo(const uint8_t* data, size_t data_size, int* width, int* height);

// Decoder version as major << 16 | minor << 8 | revision.
int WebPGetDecoderVersion(void);

// Decoding options; zero means off or default.
typedef struct WebPDecoderOptions {
  int bypass_filtering;
  int no_fancy_upsampling;
  int use_cropping;
  int crop_left, crop_top;
  int crop_width, crop_height;
  int use_scaling;
  int scaled_width, scaled_height;  // 0: derived keeping the aspect ratio
  int use_threads;
  int dithering_strength;           // 0 .. 100
  int flip;                         // write the picture bottom-up
  int alpha_dithering_strength;     // 0 .. 100
  uint32_t pad[5];
} WebPDecoderOptions;

typedef struct WebPDecoderConfig {
  WebPBitstreamFeatures input;  // filled by WebPDecode
  WebPDecBuffer output;
  WebPDecoderOptions options;
} WebPDecoderConfig;

int WebPInitDecoderConfigInternal(WebPDecoderConfig* config, int version);
static inline int WebPInitDecoderConfig(WebPDecoderConfig* config) {
  return WebPInitDecoderConfigInternal(config, WEBP_DECODER_ABI_VERSION);
}

VP8StatusCode WebPDecode(const uint8_t* data, size_t data_size,
                         WebPDecoderConfig* config);

// One-call decoders into fresh memory (release with WebPFree); null on any
// failure. Rows are tightly packed.
uint8_t* WebPDecodeRGBA(const uint8_t* data, size_t data_size, int* width,
                        int* height);
uint8_t* WebPDecodeARGB(const uint8_t* data, size_t data_size, int* width,
                        int* height);
uint8_t* WebPDecodeBGRA(const uint8_t* data, size_t data_size, int* width,
                        int* height);
uint8_t* WebPDecodeRGB(const uint8_t* data, size_t data_size, int* width,
                       int* height);
uint8_t* WebPDecodeBGR(const uint8_t* data, size_t data_size, int* width,
                       int* height);
// One block holding Y, then U, then V; returns the Y pointer.
uint8_t* WebPDecodeYUV(const uint8_t* data, size_t data_size, int* width,
                       int* height, uint8_t** u, uint8_t** v, int* stride,
                       int* uv_stride);

// One-call decoders into caller memory: the caller's pointer on success,
// null on failure.
uint8_t* WebPDecodeRGBAInto(const uint8_t* data, size_t data_size,
                            uint8_t* output_buffer, size_t output_buffer_size,
                            int output_stride);
uint8_t* WebPDecodeARGBInto(const uint8_t* data, size_t data_size,
                            uint8_t* output_buffer, size_t output_buffer_size,
                            int output_stride);
uint8_t* WebPDecodeBGRAInto(const uint8_t* data, size_t data_size,
                            uint8_t* output_buffer, size_t output_buffer_size,
                            int output_stride);
uint8_t* WebPDecodeRGBInto(const uint8_t* data, size_t data_size,
                           uint8_t* output_buffer, size_t output_buffer_size,
                           int output_stride);
uint8_t* WebPDecodeBGRInto(const uint8_t* data, size_t data_size,
                           uint8_t* output_buffer, size_t output_buffer_size,
                           int output_stride);
uint8_t* WebPDecodeYUVInto(const uint8_t* data, size_t data_size,
                           uint8_t* luma, size_t luma_size, int luma_stride,
                           uint8_t* u, size_t u_size, int u_stride,
                           uint8_t* v, size_t v_size, int v_stride);

// Incremental decoding: the bytes of a still file arrive in pieces. Each
// feeding call decodes as far as the data allows and returns
// VP8_STATUS_SUSPENDED until the picture is complete.
struct WebPIDecoder;

// Decodes into `output_buffer` (or a buffer of its own when null).
WebPIDecoder* WebPINewDecoder(WebPDecBuffer* output_buffer);
// Into caller memory in an RGB mode (a null buffer: decoder-owned memory).
WebPIDecoder* WebPINewRGB(WEBP_CSP_MODE csp, uint8_t* output_buffer,
                          size_t output_buffer_size, int output_stride);
// Into caller planes (a null luma: decoder-owned MODE_YUVA memory).
WebPIDecoder* WebPINewYUVA(uint8_t* luma, size_t luma_size, int luma_stride,
                           uint8_t* u, size_t u_size, int u_stride,
                           uint8_t* v, size_t v_size, int v_stride,
                           uint8_t* a, size_t a_size, int a_stride);
WebPIDecoder* WebPINewYUV(uint8_t* luma, size_t luma_size, int luma_stride,
                          uint8_t* u, size_t u_size, int u_stride,
                          uint8_t* v, size_t v_size, int v_stride);
// Probes `data` (when given) into config->input and creates a decoder over
// config->output with config->options. The data is not consumed.
WebPIDecoder* WebPIDecode(const uint8_t* data, size_t data_size,
                          WebPDecoderConfig* config);
void WebPIDelete(WebPIDecoder* idec);

// The decoder keeps a copy of every appended piece.
VP8StatusCode WebPIAppend(WebPIDecoder* idec, const uint8_t* data,
                          size_t data_size);
// The caller's buffer, grown in place (never shorter than before).
VP8StatusCode WebPIUpdate(WebPIDecoder* idec, const uint8_t* data,
                          size_t data_size);

// Rows decoded so far: the output, or null while none is readable.
const WebPDecBuffer* WebPIDecodedArea(const WebPIDecoder* idec, int* left,
                                      int* top, int* width, int* height);
uint8_t* WebPIDecGetRGB(const WebPIDecoder* idec, int* last_y, int* width,
                        int* height, int* stride);
uint8_t* WebPIDecGetYUVA(const WebPIDecoder* idec, int* last_y, uint8_t** u,
                         uint8_t** v, uint8_t** a, int* width, int* height,
                         int* stride, int* uv_stride, int* a_stride);

#endif  // VOR_API_DECODE_H_

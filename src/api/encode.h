// Encoding API of the codec library: the source picture, the encoder
// configuration and its presets, statistics, the memory writer, colour-space
// import and the picture tools.
#ifndef VOR_API_ENCODE_H_
#define VOR_API_ENCODE_H_

#include "types.h"  // beside this header, here and where installed

// Interface version passed to every ...InitInternal function; a caller whose
// major byte differs is refused.
#define WEBP_ENCODER_ABI_VERSION 0x020e

// Largest width or height the encoders accept.
#define WEBP_MAX_DIMENSION 16383

typedef struct WebPConfig WebPConfig;
typedef struct WebPPicture WebPPicture;
typedef struct WebPAuxStats WebPAuxStats;
typedef struct WebPMemoryWriter WebPMemoryWriter;

// Version of the encoder as 0xMMmmrr (major, minor, revision).
int WebPGetEncoderVersion(void);

//------------------------------------------------------------------------------
// Configuration

typedef enum WebPImageHint {
  WEBP_HINT_DEFAULT = 0,  // no hint
  WEBP_HINT_PICTURE,      // digital picture, like portrait, inner shot
  WEBP_HINT_PHOTO,        // outdoor photograph, with natural lighting
  WEBP_HINT_GRAPH,        // discrete tone image (graph, map-tile etc).
  WEBP_HINT_LAST
} WebPImageHint;

struct WebPConfig {
  int lossless;           // 0: lossy (VP8), 1: lossless (VP8L)
  float quality;          // 0..100; lossless: effort
  int method;             // 0 (fast) .. 6 (slower, better)
  WebPImageHint image_hint;

  int target_size;        // target size in bytes (lossy), 0 = off
  float target_PSNR;      // target PSNR in dB (lossy), 0 = off
  int segments;           // 1..4
  int sns_strength;       // spatial noise shaping 0..100
  int filter_strength;    // 0..100
  int filter_sharpness;   // 0..7
  int filter_type;        // 0 simple, 1 strong
  int autofilter;         // per-segment filter strength search
  int alpha_compression;  // 0 none, 1 lossless-compressed alpha
  int alpha_filtering;    // 0 none, 1 fast, 2 best
  int alpha_quality;      // 0..100, 100 = lossless alpha
  int pass;               // entropy-analysis passes 1..10

  int show_compressed;    // write the decoded result back into the picture
  int preprocessing;      // bits: 1 segment smoothing, 2 dithering, 4 sharp YUV
  int partitions;         // log2 of the number of token partitions, 0..3
  int partition_limit;    // 0..100
  int emulate_jpeg_size;  // map quality to match JPEG sizes
  int thread_level;       // use worker threads
  int low_memory;         // code tokens directly instead of buffering them
  int near_lossless;      // 0..100, 100 = off
  int exact;              // keep RGB under fully transparent pixels
  int use_delta_palette;  // reserved
  int use_sharp_yuv;      // sharp RGB->YUV conversion

  uint32_t pad[2];        // kept zero
};

typedef enum WebPPreset {
  WEBP_PRESET_DEFAULT = 0,
  WEBP_PRESET_PICTURE,
  WEBP_PRESET_PHOTO,
  WEBP_PRESET_DRAWING,
  WEBP_PRESET_ICON,
  WEBP_PRESET_TEXT
} WebPPreset;

// Sets every field to its default, the quality, then applies the preset;
// returns the result of validation (0 also on a version mismatch).
int WebPConfigInitInternal(WebPConfig* config, WebPPreset preset,
                           float quality, int version);

static inline int WebPConfigInit(WebPConfig* config) {
  return WebPConfigInitInternal(config, WEBP_PRESET_DEFAULT, 75.f,
                                WEBP_ENCODER_ABI_VERSION);
}

static inline int WebPConfigPreset(WebPConfig* config, WebPPreset preset,
                                   float quality) {
  return WebPConfigInitInternal(config, preset, quality,
                                WEBP_ENCODER_ABI_VERSION);
}

// Level 0 (fast) .. 9 (slowest, smallest): sets method, quality and
// lossless = 1. Returns 0 (changing nothing) for any other level.
int WebPConfigLosslessPreset(WebPConfig* config, int level);

// 1 when every field is in range.
int WebPValidateConfig(const WebPConfig* config);

//------------------------------------------------------------------------------
// Statistics

struct WebPAuxStats {
  int coded_size;           // final size in bytes

  float PSNR[5];            // Y, U, V, all, alpha
  int block_count[3];       // intra4, intra16, skipped macroblocks
  int header_bytes[2];      // frame header, mode partition
  int residual_bytes[3][4]; // by class (i4 luma, i16 luma, chroma), segment
  int segment_size[4];      // macroblocks per segment
  int segment_quant[4];     // quantiser per segment
  int segment_level[4];     // loop-filter level per segment

  int alpha_data_size;      // bytes of the alpha payload
  int layer_data_size;      // reserved, 0

  // Lossless coder.
  uint32_t lossless_features;  // 1 prediction, 2 cross-colour,
                               // 4 subtract-green, 8 palette
  int histogram_bits;
  int transform_bits;
  int cache_bits;
  int palette_size;
  int lossless_size;
  int lossless_hdr_size;
  int lossless_data_size;

  uint32_t pad[2];
};

//------------------------------------------------------------------------------
// Output

// Receives each block of encoded bytes in order; returns 0 on failure.
typedef int (*WebPWriterFunction)(const uint8_t* data, size_t data_size,
                                  const WebPPicture* picture);

// Growable buffer for WebPMemoryWrite (picture->custom_ptr points at it).
struct WebPMemoryWriter {
  uint8_t* mem;     // encoded bytes
  size_t size;      // bytes used
  size_t max_size;  // bytes allocated
  uint32_t pad[1];
};

void WebPMemoryWriterInit(WebPMemoryWriter* writer);
// Frees the buffer and zeroes the record.
void WebPMemoryWriterClear(WebPMemoryWriter* writer);
int WebPMemoryWrite(const uint8_t* data, size_t data_size,
                    const WebPPicture* picture);

// Called with the progress in percent; returning 0 aborts the encode.
typedef int (*WebPProgressHook)(int percent, const WebPPicture* picture);

//------------------------------------------------------------------------------
// Picture

typedef enum WebPEncCSP {
  WEBP_YUV420 = 0,
  WEBP_YUV420A = 4,
  WEBP_CSP_UV_MASK = 3,
  WEBP_CSP_ALPHA_BIT = 4
} WebPEncCSP;

typedef enum WebPEncodingError {
  VP8_ENC_OK = 0,
  VP8_ENC_ERROR_OUT_OF_MEMORY,
  VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY,
  VP8_ENC_ERROR_NULL_PARAMETER,
  VP8_ENC_ERROR_INVALID_CONFIGURATION,
  VP8_ENC_ERROR_BAD_DIMENSION,
  VP8_ENC_ERROR_PARTITION0_OVERFLOW,
  VP8_ENC_ERROR_PARTITION_OVERFLOW,
  VP8_ENC_ERROR_BAD_WRITE,
  VP8_ENC_ERROR_FILE_TOO_BIG,
  VP8_ENC_ERROR_USER_ABORT,
  VP8_ENC_ERROR_LAST
} WebPEncodingError;

struct WebPPicture {
  // use_argb 0: the YUV(A) planes are the picture; 1: the ARGB array is.
  int use_argb;

  // YUV(A) representation.
  WebPEncCSP colorspace;
  int width, height;        // 1..WEBP_MAX_DIMENSION for encoding
  uint8_t *y, *u, *v;
  int y_stride, uv_stride;
  uint8_t* a;               // only with WEBP_CSP_ALPHA_BIT
  int a_stride;
  uint32_t pad1[2];

  // ARGB representation (0xAARRGGBB words).
  uint32_t* argb;
  int argb_stride;          // in words
  uint32_t pad2[3];

  // Output.
  WebPWriterFunction writer;
  void* custom_ptr;         // for the writer's use

  int extra_info_type;      // 0 none, 1..7: per-macroblock info to store
  uint8_t* extra_info;      // caller-owned, one byte per macroblock

  WebPAuxStats* stats;      // statistics, or null
  WebPEncodingError error_code;

  WebPProgressHook progress_hook;
  void* user_data;          // for the hook's use

  uint32_t pad3[3];
  uint8_t *pad4, *pad5;
  uint32_t pad6[8];

  // Library-owned allocations; null in a view.
  void* memory_;            // YUVA planes
  void* memory_argb_;       // ARGB array
  void* pad7[2];
};

// Zeroes the record and installs a writer that discards everything.
// Returns 0 only on a version mismatch.
int WebPPictureInitInternal(WebPPicture* picture, int version);

static inline int WebPPictureInit(WebPPicture* picture) {
  return WebPPictureInitInternal(picture, WEBP_ENCODER_ABI_VERSION);
}

// Allocates the representation selected by use_argb for width x height,
// after freeing both. Sets error_code and returns 0 on failure.
int WebPPictureAlloc(WebPPicture* picture);

// Frees both representations and clears plane pointers and strides.
void WebPPictureFree(WebPPicture* picture);

// Clears plane pointers, strides and allocations without freeing (after the
// record was copied from another picture).
void WebPPictureResetBuffers(WebPPicture* picture);

// Makes dst a deep copy of src (record and active planes).
int WebPPictureCopy(const WebPPicture* src, WebPPicture* dst);

// Distortion between two pictures of the same size. type: 0 PSNR, 1 SSIM,
// 2 LSIM. result[] gets B, G, R, A and the total, in dB.
int WebPPlaneDistortion(const uint8_t* src, size_t src_stride,
                        const uint8_t* ref, size_t ref_stride, int width,
                        int height, size_t x_step, int type,
                        float* distortion, float* result);
int WebPPictureDistortion(const WebPPicture* src, const WebPPicture* ref,
                          int metric_type, float result[5]);

// Crops in place to the rectangle (YUV: left and top rounded down to even).
int WebPPictureCrop(WebPPicture* picture, int left, int top, int width,
                    int height);

// Makes dst (which may be src) a view of the rectangle of src, sharing its
// memory. A view must not be freed before the picture it points into.
int WebPPictureView(const WebPPicture* src, int left, int top, int width,
                    int height, WebPPicture* dst);

// 1 when the picture does not own its active representation.
int WebPPictureIsView(const WebPPicture* picture);

// Resizes in place; 0 for width or height derives it from the aspect ratio.
int WebPPictureRescale(WebPPicture* picture, int width, int height);

// Colour import: fill the picture (width and height set) from packed rows.
// With use_argb the ARGB array is filled, else YUV(A) by the averaging
// conversion. stride in bytes.
int WebPPictureImportRGB(WebPPicture* picture, const uint8_t* rgb,
                         int rgb_stride);
int WebPPictureImportRGBA(WebPPicture* picture, const uint8_t* rgba,
                          int rgba_stride);
int WebPPictureImportRGBX(WebPPicture* picture, const uint8_t* rgbx,
                          int rgbx_stride);
int WebPPictureImportBGR(WebPPicture* picture, const uint8_t* bgr,
                         int bgr_stride);
int WebPPictureImportBGRA(WebPPicture* picture, const uint8_t* bgra,
                          int bgra_stride);
int WebPPictureImportBGRX(WebPPicture* picture, const uint8_t* bgrx,
                          int bgrx_stride);

// ARGB array to YUV(A) (the array stays allocated, use_argb becomes 0).
int WebPPictureARGBToYUVA(WebPPicture* picture, WebPEncCSP colorspace);
int WebPPictureARGBToYUVADithered(WebPPicture* picture, WebPEncCSP colorspace,
                                  float dithering);
int WebPPictureSharpARGBToYUVA(WebPPicture* picture);
int WebPPictureSmartARGBToYUVA(WebPPicture* picture);  // same as Sharp

// YUV(A) to ARGB (the planes stay, use_argb becomes 1).
int WebPPictureYUVAToARGB(WebPPicture* picture);

// Replaces the colour of fully transparent areas to help compression.
void WebPCleanupTransparentArea(WebPPicture* picture);
// Every ARGB pixel with alpha 0 becomes 0x00000000.
void WebPCleanupTransparentAreaLossless(WebPPicture* picture);

// 1 when any alpha value is not 0xff.
int WebPPictureHasTransparency(const WebPPicture* picture);

// Blends against the background 0xRRGGBB; the picture becomes opaque.
void WebPBlendAlpha(WebPPicture* picture, uint32_t background_rgb);

//------------------------------------------------------------------------------
// Encoding

// Records the error and returns 0, so failing paths can return its result.
int WebPEncodingSetError(const WebPPicture* picture, WebPEncodingError error);

// Updates *percent_store and calls the hook when the percentage changed;
// a hook returning 0 sets VP8_ENC_ERROR_USER_ABORT and gives 0.
int WebPReportProgress(const WebPPicture* picture, int percent,
                       int* percent_store);

// Encodes the picture through its writer. 0 on failure with error_code set.
int WebPEncode(const WebPConfig* config, WebPPicture* picture);

// One-call encoders: return the size of the file stored in *output (free it
// with WebPFree), or 0 with *output null on failure. stride in bytes.
size_t WebPEncodeRGB(const uint8_t* rgb, int width, int height, int stride,
                     float quality_factor, uint8_t** output);
size_t WebPEncodeBGR(const uint8_t* bgr, int width, int height, int stride,
                     float quality_factor, uint8_t** output);
size_t WebPEncodeRGBA(const uint8_t* rgba, int width, int height, int stride,
                      float quality_factor, uint8_t** output);
size_t WebPEncodeBGRA(const uint8_t* bgra, int width, int height, int stride,
                      float quality_factor, uint8_t** output);
size_t WebPEncodeLosslessRGB(const uint8_t* rgb, int width, int height,
                             int stride, uint8_t** output);
size_t WebPEncodeLosslessBGR(const uint8_t* bgr, int width, int height,
                             int stride, uint8_t** output);
size_t WebPEncodeLosslessRGBA(const uint8_t* rgba, int width, int height,
                              int stride, uint8_t** output);
size_t WebPEncodeLosslessBGRA(const uint8_t* bgra, int width, int height,
                              int stride, uint8_t** output);

#endif  // VOR_API_ENCODE_H_

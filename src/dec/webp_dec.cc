// Decoding entry points: feature probing, the one-call decoders and
// WebPDecode, all built on DecodeInto.
#include <cstring>

#include "src/dec/vp8_dec.h"
#include "src/dec/vp8l_dec.h"
#include "src/dec/vp8li_dec.h"
#include "src/dec/webp_parse.h"
#include "src/dec/webpi_dec.h"
#include "src/utils/rescaler_utils.h"

namespace {

// Turns the public decoding calls into one path through DecodeInto, which parses the container,
// chooses the lossy or lossless decoder and fills params->output. The simple calls wrap caller
// memory or a fresh buffer in a WebPDecBuffer, while the configurable ones take options and output
// from a WebPDecoderConfig. Both codecs follow the same order: read the headers to learn the size,
// allocate the output, then decode pixels. WebPDecParams carries the options, output and optional
// row sink through these steps, and must be reset before its fields are set.
bool VersionOk(int version) {
  // The low byte is ignored, so callers that differ from the library only there are still
  // accepted.
  return (version >> 8) == (WEBP_DECODER_ABI_VERSION >> 8);
}

VP8StatusCode GetFeatures(const uint8_t* data, size_t data_size,
                          WebPBitstreamFeatures* features) {
  if (features == nullptr || data == nullptr) return VP8_STATUS_INVALID_PARAM;
  // Cleared before parsing, so a field the parser does not reach reads as zero.
  memset(features, 0, sizeof(*features));
  return ParseHeadersInternal(data, data_size, &features->width,
                              &features->height, &features->has_alpha,
                              &features->has_animation, &features->format,
                              nullptr);
}

VP8StatusCode DecodeLossy(const WebPHeaderStructure& headers, VP8Io* io,
                          WebPDecParams* params) {
  VP8Decoder* const dec = VP8New();
  if (dec == nullptr) return VP8_STATUS_OUT_OF_MEMORY;
  VP8StatusCode status = VP8_STATUS_OK;
  // The alpha chunk was located by the container parser; neither of the later decoder calls
  // receives it, so it has to be attached here.
  VP8SetAlphaData(dec, headers.alpha_data, headers.alpha_data_size);
  if (!VP8GetHeaders(dec, io)) {
    status = VP8Status(dec);
  } else {
    // io->width and io->height are valid only after VP8GetHeaders, which is why the output is
    // allocated between the headers and the pixels.
    status = WebPAllocateDecBuffer(io->width, io->height, params->options,
                                   params->output);
    if (status == VP8_STATUS_OK) {
      // Thread method and dithering are settled before VP8Decode starts; a failed allocation skips
      // all three and goes straight to the cleanup.
      VP8SetThreadMethod(dec, VP8GetThreadMethod(params->options, &headers,
                                                 io->width, io->height));
      VP8InitDithering(params->options, dec);
      if (!VP8Decode(dec, io)) status = VP8Status(dec);
    }
  }
  VP8Delete(dec);
  return status;
}

VP8StatusCode DecodeLossless(VP8Io* io, WebPDecParams* params) {
  VP8LDecoder* const dec = VP8LNew();
  if (dec == nullptr) return VP8_STATUS_OUT_OF_MEMORY;
  VP8StatusCode status = VP8_STATUS_OK;
  if (!VP8LDecodeHeader(dec, io)) {
    status = VP8LStatus(dec);
  } else {
    // With a row sink the output needs only a window of NUM_ARGB_CACHE_ROWS rows, the block size
    // in which the decoder emits them; otherwise the whole picture is allocated.
    status = (params->row_sink != nullptr)
                 ? WebPAllocateDecRowWindow(io->width, io->height,
                                            params->options,
                                            NUM_ARGB_CACHE_ROWS, params->output)
                 : WebPAllocateDecBuffer(io->width, io->height,
                                         params->options, params->output);
    // The image is decoded only if the allocation succeeded, so an allocation error is not
    // replaced by the decoder's own status.
    if (status == VP8_STATUS_OK && !VP8LDecodeImage(dec)) {
      status = VP8LStatus(dec);
    }
  }
  VP8LDelete(dec);
  return status;
}

// Decodes one complete file into params->output. If decoding fails the output is released here, so
// callers can simply return; the early exits happen before anything is allocated.
VP8StatusCode DecodeInto(const uint8_t* data, size_t data_size,
                         WebPDecParams* params) {
  WebPHeaderStructure headers;
  memset(&headers, 0, sizeof(headers));
  headers.data = data;
  headers.data_size = data_size;
  headers.have_all_data = 1;
  VP8StatusCode status = WebPParseHeaders(&headers);
  if (status != VP8_STATUS_OK) return status;
  // Row delivery exists only on the lossless path, so a lossy file is turned down before any
  // decoder is created.
  if (params->row_sink != nullptr && !headers.is_lossless) {
    return VP8_STATUS_UNSUPPORTED_FEATURE;
  }

  VP8Io io;
  VP8InitIo(&io);
  // Skips the container headers, leaving the codec only its own payload.
  io.data = headers.data + headers.offset;
  io.data_size = headers.data_size - headers.offset;
  // Comes after VP8InitIo, which clears the structure and would wipe the hooks installed here.
  WebPInitCustomIo(params, &io);

  status = headers.is_lossless ? DecodeLossless(&io, params)
                               : DecodeLossy(headers, &io, params);
  if (status != VP8_STATUS_OK) {
    WebPFreeDecBuffer(params->output);
  } else if (params->options != nullptr && params->options->flip) {
    // Allocation turned the description upside down so that rows landed
    // bottom-up; describe the stored picture normally again.
    status = WebPFlipBuffer(params->output);
  }
  return status;
}

// Decodes into memory owned by the caller and returns that same pointer, or null on failure. The
// picture size is not an input: it comes from the stream, while stride and size describe the room
// available.
uint8_t* DecodeIntoRGBABuffer(WEBP_CSP_MODE colorspace, const uint8_t* data,
                              size_t data_size, uint8_t* rgba, int stride,
                              size_t size) {
  if (rgba == nullptr) return nullptr;
  WebPDecBuffer buf;
  WebPInitDecBuffer(&buf);
  WebPDecParams params;
  WebPResetDecParams(&params);
  params.output = &buf;
  buf.colorspace = colorspace;
  // Marks the pixels as the caller's, so releasing the buffer after a failed decode leaves them
  // alone.
  buf.is_external_memory = 1;
  buf.u.RGBA.rgba = rgba;
  buf.u.RGBA.stride = stride;
  buf.u.RGBA.size = size;
  if (DecodeInto(data, data_size, &params) != VP8_STATUS_OK) return nullptr;
  return rgba;
}

// Decodes into memory allocated by the library. On success the buffer is deliberately not
// released: its pixels pass to the caller through the returned pointer.
uint8_t* Decode(WEBP_CSP_MODE mode, const uint8_t* data, size_t data_size,
                int* width, int* height, WebPDecBuffer* keep_info) {
  WebPDecBuffer output;
  WebPInitDecBuffer(&output);
  WebPDecParams params;
  WebPResetDecParams(&params);
  params.output = &output;
  output.colorspace = mode;
  // The size is read ahead of decoding, so *width and *height may already be set when a later
  // failure returns null.
  if (!WebPGetInfo(data, data_size, &output.width, &output.height)) {
    return nullptr;
  }
  if (width != nullptr) *width = output.width;
  if (height != nullptr) *height = output.height;
  if (DecodeInto(data, data_size, &params) != VP8_STATUS_OK) return nullptr;
  // Hands over the description with its plane pointers and strides; WebPDecodeYUV needs them
  // because the return value gives only the first plane.
  if (keep_info != nullptr) WebPCopyDecBuffer(&output, keep_info);
  return WebPIsRGBMode(mode) ? output.u.RGBA.rgba : output.u.YUVA.y;
}

}  // namespace

// One byte per part, giving 0x010002, so versions can be compared as plain integers.
int WebPGetDecoderVersion(void) { return (1 << 16) | (0 << 8) | 2; }

// A null io counts as success once the version matches, unlike the config initialiser below, which
// rejects null.
int VP8InitIoInternal(VP8Io* io, int version) {
  if (!VersionOk(version)) return 0;
  if (io != nullptr) memset(io, 0, sizeof(*io));
  return 1;
}

int WebPInitDecoderConfigInternal(WebPDecoderConfig* config, int version) {
  if (!VersionOk(version)) return 0;
  if (config == nullptr) return 0;
  memset(config, 0, sizeof(*config));
  // Has to follow the memset, which would otherwise erase the buffer's initial state.
  WebPInitDecBuffer(&config->output);
  return 1;
}

VP8StatusCode WebPGetFeaturesInternal(const uint8_t* data, size_t data_size,
                                      WebPBitstreamFeatures* features,
                                      int version) {
  if (!VersionOk(version)) return VP8_STATUS_INVALID_PARAM;
  // A truncated header is reported as VP8_STATUS_NOT_ENOUGH_DATA here, so a caller can retry with
  // more bytes; StartDecode turns the same status into a bitstream error.
  return GetFeatures(data, data_size, features);
}

// Returns 1 on success and 0 on any header error, in which case the outputs stay untouched. Either
// output pointer may be null.
int WebPGetInfo(const uint8_t* data, size_t data_size, int* width,
                int* height) {
  WebPBitstreamFeatures features;
  if (GetFeatures(data, data_size, &features) != VP8_STATUS_OK) return 0;
  if (width != nullptr) *width = features.width;
  if (height != nullptr) *height = features.height;
  return 1;
}

void WebPResetDecParams(WebPDecParams* params) {
  // All zero means no options, no output and no row sink, the last of which selects ordinary
  // whole-picture decoding.
  if (params != nullptr) memset(params, 0, sizeof(*params));
}

// Translates the options into the crop window, scaled size and filter flags of io, whose width and
// height must already be set. Returns 0 for an invalid crop or scale, with io then partly filled
// in.
int WebPIoInitFromOptions(const WebPDecoderOptions* options, VP8Io* io,
                          WEBP_CSP_MODE src_colorspace) {
  const int W = io->width;
  const int H = io->height;
  // Without cropping the window is the whole picture.
  int x = 0, y = 0, w = W, h = H;

  io->use_cropping = (options != nullptr) && (options->use_cropping > 0);
  if (io->use_cropping) {
    w = options->crop_width;
    h = options->crop_height;
    x = options->crop_left;
    y = options->crop_top;
    if (!WebPIsRGBMode(src_colorspace)) {  // chroma is subsampled
      // Rounding down to even moves the window without resizing it: left 5 with width 10 covers
      // columns 4 to 13. It precedes the bounds check so that the check sees the final position.
      x &= ~1;
      y &= ~1;
    }
    if (!WebPCheckCropDimensions(W, H, x, y, w, h)) return 0;
  }
  io->crop_left = x;
  io->crop_top = y;
  // Right and bottom are exclusive: left 4 with width 10 gives 14.
  io->crop_right = x + w;
  io->crop_bottom = y + h;
  io->mb_w = w;
  io->mb_h = h;

  io->use_scaling = (options != nullptr) && (options->use_scaling > 0);
  if (io->use_scaling) {
    int scaled_width = options->scaled_width;
    int scaled_height = options->scaled_height;
    // Scaling applies to the cropped size, not the full picture. The requested size is passed
    // through local copies because the call may change it and the options are const.
    if (!WebPRescalerGetScaledDimensions(w, h, &scaled_width, &scaled_height)) {
      return 0;
    }
    io->scaled_width = scaled_width;
    io->scaled_height = scaled_height;
  }

  io->bypass_filtering = (options != nullptr) && options->bypass_filtering;
  // Fancy upsampling is on by default, even with no options at all; scaling switches it off
  // further down.
  io->fancy_upsampling = (options == nullptr) || !options->no_fancy_upsampling;
  if (io->use_scaling) {
    // A strong reduction hides the in-loop filter's effect; a requested
    // bypass still holds.
    const int64_t W34 = static_cast<int64_t>(W) * 3 / 4;
    const int64_t H34 = static_cast<int64_t>(H) * 3 / 4;
    // Both sides must fall below three quarters of the uncropped picture. For 1000x800 the limits
    // are 750 and 600, so 700x590 skips the filter but 750x590 does not. The 64-bit products keep
    // the multiplication by 3 from overflowing.
    io->bypass_filtering |= (io->scaled_width < W34) && (io->scaled_height < H34);
    io->fancy_upsampling = 0;
  }
  return 1;
}

namespace {

// The features of the whole file into config->input, and `params` set up
// for decoding it with config's options into config->output.
VP8StatusCode StartDecode(const uint8_t* data, size_t data_size,
                          WebPDecoderConfig* config, WebPDecParams* params) {
  const VP8StatusCode status = GetFeatures(data, data_size, &config->input);
  if (status != VP8_STATUS_OK) {
    // These calls never wait for more data.
    return (status == VP8_STATUS_NOT_ENOUGH_DATA) ? VP8_STATUS_BITSTREAM_ERROR
                                                  : status;
  }
  WebPResetDecParams(params);
  // params points into config rather than copying it, so config has to stay alive and in place
  // until decoding ends.
  params->options = &config->options;
  params->output = &config->output;
  return VP8_STATUS_OK;
}

}  // namespace

VP8StatusCode WebPDecode(const uint8_t* data, size_t data_size,
                         WebPDecoderConfig* config) {
  if (config == nullptr || data == nullptr) return VP8_STATUS_INVALID_PARAM;
  WebPDecParams params;
  VP8StatusCode status = StartDecode(data, data_size, config, &params);
  if (status != VP8_STATUS_OK) return status;
  // Chooses between decoding directly into config->output and going through a temporary buffer.
  if (WebPAvoidSlowMemory(params.output, &config->input)) {
    // Premultiplication reads pixels back: do it in library memory and copy
    // the result once into the slow caller memory.
    WebPDecBuffer in_mem_buffer;
    WebPInitDecBuffer(&in_mem_buffer);
    in_mem_buffer.colorspace = config->output.colorspace;
    in_mem_buffer.width = config->input.width;
    in_mem_buffer.height = config->input.height;
    // Only the destination is redirected; params.options still refers to the caller's config, so
    // cropping and scaling apply as usual.
    params.output = &in_mem_buffer;
    status = DecodeInto(data, data_size, &params);
    if (status == VP8_STATUS_OK) {
      status = WebPCopyDecBufferPixels(&in_mem_buffer, &config->output);
    }
    // Runs after the copy, as the temporary buffer still holds the picture until then.
    WebPFreeDecBuffer(&in_mem_buffer);
  } else {
    status = DecodeInto(data, data_size, &params);
  }
  return status;
}

// Delivers the picture through sink instead of leaving it whole in config->output. Only lossless
// files are accepted; others come back from DecodeInto as unsupported.
VP8StatusCode WebPDecodeToRowSink(const uint8_t* data, size_t data_size,
                                  WebPDecoderConfig* config, WebPRowSink sink,
                                  void* sink_data) {
  if (config == nullptr || data == nullptr || sink == nullptr) {
    return VP8_STATUS_INVALID_PARAM;
  }
  const WebPDecBuffer* const output = &config->output;
  // The output is a window of a few rows allocated by the library, so caller memory is refused,
  // and so is flipping, which works on a stored picture. YUV modes are not supported either.
  if (!WebPIsRGBMode(output->colorspace) || output->is_external_memory > 0 ||
      config->options.flip) {
    return VP8_STATUS_UNSUPPORTED_FEATURE;
  }
  WebPDecParams params;
  const VP8StatusCode status = StartDecode(data, data_size, config, &params);
  if (status != VP8_STATUS_OK) return status;
  // Set after StartDecode, whose reset of params would clear the sink again.
  params.row_sink = sink;
  params.row_sink_data = sink_data;
  return DecodeInto(data, data_size, &params);
}

uint8_t* WebPDecodeRGBInto(const uint8_t* data, size_t data_size,
                           uint8_t* output, size_t size, int stride) {
  // Note the swapped order: the public functions take size before stride, the helper stride before
  // size.
  return DecodeIntoRGBABuffer(MODE_RGB, data, data_size, output, stride, size);
}
uint8_t* WebPDecodeRGBAInto(const uint8_t* data, size_t data_size,
                            uint8_t* output, size_t size, int stride) {
  return DecodeIntoRGBABuffer(MODE_RGBA, data, data_size, output, stride, size);
}
uint8_t* WebPDecodeARGBInto(const uint8_t* data, size_t data_size,
                            uint8_t* output, size_t size, int stride) {
  return DecodeIntoRGBABuffer(MODE_ARGB, data, data_size, output, stride, size);
}
uint8_t* WebPDecodeBGRInto(const uint8_t* data, size_t data_size,
                           uint8_t* output, size_t size, int stride) {
  return DecodeIntoRGBABuffer(MODE_BGR, data, data_size, output, stride, size);
}
uint8_t* WebPDecodeBGRAInto(const uint8_t* data, size_t data_size,
                            uint8_t* output, size_t size, int stride) {
  return DecodeIntoRGBABuffer(MODE_BGRA, data, data_size, output, stride, size);
}

// Decodes to three caller-owned planes, each with its own size and stride, and returns luma or
// null. Only luma is tested for null at this point.
uint8_t* WebPDecodeYUVInto(const uint8_t* data, size_t data_size,
                           uint8_t* luma, size_t luma_size, int luma_stride,
                           uint8_t* u, size_t u_size, int u_stride, uint8_t* v,
                           size_t v_size, int v_stride) {
  if (luma == nullptr) return nullptr;
  WebPDecBuffer output;
  WebPInitDecBuffer(&output);
  WebPDecParams params;
  WebPResetDecParams(&params);
  params.output = &output;
  // Plain YUV output: no alpha plane is supplied.
  output.colorspace = MODE_YUV;
  output.is_external_memory = 1;
  WebPYUVABuffer* const buf = &output.u.YUVA;
  buf->y = luma;
  buf->y_stride = luma_stride;
  buf->y_size = luma_size;
  buf->u = u;
  buf->u_stride = u_stride;
  buf->u_size = u_size;
  buf->v = v;
  buf->v_stride = v_stride;
  buf->v_size = v_size;
  if (DecodeInto(data, data_size, &params) != VP8_STATUS_OK) return nullptr;
  return luma;
}

// This and the four variants below differ only in channel order. The returned pixels belong to the
// caller, and null means failure.
uint8_t* WebPDecodeRGB(const uint8_t* data, size_t data_size, int* width,
                       int* height) {
  return Decode(MODE_RGB, data, data_size, width, height, nullptr);
}
uint8_t* WebPDecodeRGBA(const uint8_t* data, size_t data_size, int* width,
                        int* height) {
  return Decode(MODE_RGBA, data, data_size, width, height, nullptr);
}
uint8_t* WebPDecodeARGB(const uint8_t* data, size_t data_size, int* width,
                        int* height) {
  return Decode(MODE_ARGB, data, data_size, width, height, nullptr);
}
uint8_t* WebPDecodeBGR(const uint8_t* data, size_t data_size, int* width,
                       int* height) {
  return Decode(MODE_BGR, data, data_size, width, height, nullptr);
}
uint8_t* WebPDecodeBGRA(const uint8_t* data, size_t data_size, int* width,
                        int* height) {
  return Decode(MODE_BGRA, data, data_size, width, height, nullptr);
}

// Returns the luma plane and passes the chroma planes out through u and v; any of the output
// pointers may be null.
uint8_t* WebPDecodeYUV(const uint8_t* data, size_t data_size, int* width,
                       int* height, uint8_t** u, uint8_t** v, int* stride,
                       int* uv_stride) {
  WebPDecBuffer output;
  uint8_t* const out =
      Decode(MODE_YUV, data, data_size, width, height, &output);
  // output is filled in only when decoding succeeds, so it must not be read after a null result.
  if (out != nullptr) {
    const WebPYUVABuffer* const buf = &output.u.YUVA;
    if (u != nullptr) *u = buf->u;
    if (v != nullptr) *v = buf->v;
    if (stride != nullptr) *stride = buf->y_stride;
    // One stride is reported for both chroma planes, taken from u.
    if (uv_stride != nullptr) *uv_stride = buf->u_stride;
  }
  return out;
}

// The decoding entry points no other target reaches: the one-call decoders
// into fresh and into caller memory, the buffer record copy and hand-over,
// and the incremental decoder's RGB/YUVA getters and caller I/O hooks. The
// first input byte picks the entry point and its variant.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "src/api/decode.h"
#include "src/dec/idec_dec.h"
#include "src/dec/vp8_io.h"
#include "src/dec/webpi_dec.h"

namespace {

constexpr int64_t kMaxPixels = 1024 * 1024;

// Touches every output row, so that a wrong size or stride shows.
uint32_t Sum(const uint8_t* rows, int stride, int row_bytes, int height) {
  uint32_t sum = 0;
  if (rows == nullptr) return 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < row_bytes; ++x) sum += rows[static_cast<ptrdiff_t>(y) * stride + x];
  }
  return sum;
}

void OneCallFresh(const uint8_t* data, size_t size, int variant) {
  int w = 0, h = 0;
  if (variant == 5) {
    uint8_t *u = nullptr, *v = nullptr;
    int stride = 0, uv_stride = 0;
    uint8_t* const y = WebPDecodeYUV(data, size, &w, &h, &u, &v, &stride, &uv_stride);
    if (y != nullptr) {
      Sum(y, stride, w, h);
      Sum(u, uv_stride, (w + 1) / 2, (h + 1) / 2);
      Sum(v, uv_stride, (w + 1) / 2, (h + 1) / 2);
    }
    WebPFree(y);
    return;
  }
  using Decoder = uint8_t* (*)(const uint8_t*, size_t, int*, int*);
  static const Decoder kDecoders[] = {WebPDecodeRGB, WebPDecodeRGBA, WebPDecodeBGR,
                                      WebPDecodeBGRA, WebPDecodeARGB};
  static const int kBytes[] = {3, 4, 3, 4, 4};
  uint8_t* const out = kDecoders[variant](data, size, &w, &h);
  if (out != nullptr) Sum(out, w * kBytes[variant], w * kBytes[variant], h);
  WebPFree(out);
}

// Caller memory sized from the features, with a padded (or, for odd
// variants, too short) buffer.
void OneCallInto(const uint8_t* data, size_t size, int variant, int width, int height) {
  const bool short_buffer = (variant & 8) != 0;
  variant &= 7;
  if (variant >= 5) {
    const int stride = width + 5, uv_stride = (width + 1) / 2 + 3;
    const size_t y_size = static_cast<size_t>(stride) * height - (short_buffer ? 1 : 0);
    const size_t uv_size = static_cast<size_t>(uv_stride) * ((height + 1) / 2);
    std::vector<uint8_t> y(y_size + 1), u(uv_size), v(uv_size);
    WebPDecodeYUVInto(data, size, y.data(), y_size, stride, u.data(), uv_size, uv_stride,
                      v.data(), uv_size, uv_stride);
    return;
  }
  using Decoder = uint8_t* (*)(const uint8_t*, size_t, uint8_t*, size_t, int);
  static const Decoder kDecoders[] = {WebPDecodeRGBInto, WebPDecodeRGBAInto, WebPDecodeBGRInto,
                                      WebPDecodeBGRAInto, WebPDecodeARGBInto};
  static const int kBytes[] = {3, 4, 3, 4, 4};
  const int stride = width * kBytes[variant] + 3;
  const size_t buffer_size = static_cast<size_t>(stride) * height - (short_buffer ? 1 : 0);
  std::vector<uint8_t> out(buffer_size + 1);
  kDecoders[variant](data, size, out.data(), buffer_size, stride);
}

// A decode whose buffer record is then copied (a borrowing view) and handed
// over (ownership moves); only the owner frees.
void CopyAndGrab(const uint8_t* data, size_t size, int variant) {
  static const WEBP_CSP_MODE kModes[] = {MODE_RGBA, MODE_BGR, MODE_RGB_565, MODE_YUVA};
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return;
  config.output.colorspace = kModes[variant & 3];
  config.options.flip = (variant >> 2) & 1;
  if (WebPDecode(data, size, &config) != VP8_STATUS_OK) return;
  WebPDecBuffer view, owner;
  WebPInitDecBuffer(&view);
  WebPInitDecBuffer(&owner);
  WebPCopyDecBuffer(&config.output, &view);
  WebPGrabDecBuffer(&config.output, &owner);
  if (WebPIsRGBMode(owner.colorspace)) {
    Sum(view.u.RGBA.rgba, view.u.RGBA.stride,
        view.width * kModeBpp[view.colorspace], view.height);
  } else {
    Sum(view.u.YUVA.y, view.u.YUVA.y_stride, view.width, view.height);
    Sum(view.u.YUVA.a, view.u.YUVA.a_stride, view.width, view.height);
  }
  WebPFreeDecBuffer(&view);           // borrows: frees nothing
  WebPFreeDecBuffer(&config.output);  // handed over: frees nothing
  WebPFreeDecBuffer(&owner);
}

struct HookState {
  int setups = 0, rows = 0, teardowns = 0;
  uint32_t sum = 0;
};

int Setup(VP8Io* io) {
  HookState* const s = static_cast<HookState*>(io->opaque);
  ++s->setups;
  return io->width > 0 && io->height > 0;
}

int Put(const VP8Io* io) {
  HookState* const s = static_cast<HookState*>(io->opaque);
  s->rows += io->mb_h;
  if (io->y != nullptr) s->sum += Sum(io->y, io->y_stride, io->mb_w, io->mb_h);
  return 1;
}

void Teardown(const VP8Io* io) { ++static_cast<HookState*>(io->opaque)->teardowns; }

// Incremental decoding in pieces, reading the rows so far through the RGB or
// YUVA getter after every piece, or with the caller's own I/O hooks.
void Incremental(const uint8_t* data, size_t size, int variant, size_t step) {
  WebPIDecoder* idec;
  const int kind = variant % 3;
  HookState hooks;
  if (kind == 0) {
    idec = WebPINewRGB((variant & 4) ? MODE_rgbA : MODE_BGR, nullptr, 0, 0);
  } else {
    idec = WebPINewYUVA(nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0);
  }
  if (idec == nullptr) return;
  if (kind == 2 && !WebPISetIOHooks(idec, Put, Setup, Teardown, &hooks)) {
    WebPIDelete(idec);
    return;
  }
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (size_t done = 0; done < size && status == VP8_STATUS_SUSPENDED;) {
    const size_t piece = (size - done < step) ? size - done : step;
    status = WebPIAppend(idec, data + done, piece);
    done += piece;
    int last_y = 0, w = 0, h = 0, stride = 0, uv_stride = 0, a_stride = 0;
    if (kind == 0) {
      const uint8_t* const rgb = WebPIDecGetRGB(idec, &last_y, &w, &h, &stride);
      if (rgb != nullptr) Sum(rgb, stride, w * 3, last_y);
    } else {
      uint8_t *u = nullptr, *v = nullptr, *a = nullptr;
      const uint8_t* const y =
          WebPIDecGetYUVA(idec, &last_y, &u, &v, &a, &w, &h, &stride, &uv_stride, &a_stride);
      if (y != nullptr) {
        Sum(y, stride, w, last_y);
        Sum(a, a_stride, w, last_y);
      }
    }
    if (kind == 2 && done == step) {
      // Too late once data was decoded.
      WebPISetIOHooks(idec, Put, Setup, Teardown, &hooks);
    }
  }
  WebPIDelete(idec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int selector = data[0];
  const size_t step = 1 + data[1] * 4;
  data += 2;
  size -= 2;
  int width = 0, height = 0;
  if (!WebPGetInfo(data, size, &width, &height)) return 0;
  if (static_cast<int64_t>(width) * height > kMaxPixels) return 0;
  switch (selector % 4) {
    case 0: OneCallFresh(data, size, (selector >> 2) % 6); break;
    case 1: OneCallInto(data, size, (selector >> 2) & 15, width, height); break;
    case 2: CopyAndGrab(data, size, selector >> 2); break;
    default: Incremental(data, size, selector >> 2, step); break;
  }
  return 0;
}

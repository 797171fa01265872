/*
 * Walks the front of a WebP file in one forward pass: RIFF header, VP8X chunk, chunks before the
 * image, image chunk header, then the first bytes of the bitstream itself. The helpers share a
 * cursor, the data pointer with data_size, and move it past what they recognise, so they work only
 * in the order in which ParseHeadersInternal calls them. Results gather in a local
 * WebPHeaderStructure that reaches the caller only on success. WebPParseHeaders runs the pass for
 * decoding, while a null headers turns it into a feature probe.
 */
#include "src/dec/webp_parse.h"

#include <cstring>

#include "src/dec/bitstream_info.h"
#include "src/utils/riff_layout.h"

namespace {

// Exclusive bound on width times height: 65536 x 65535 passes, while 65536 x 65536 is exactly 1 <<
// 32 and is refused.
constexpr uint64_t kMaxImageArea = 1ULL << 32;

uint32_t GetLE24(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
}
uint32_t GetLE32(const uint8_t* p) {
  // The cast comes before the shift because a top byte of 0x80 or more, promoted to int, would be
  // shifted into the sign bit.
  return GetLE24(p) | (static_cast<uint32_t>(p[3]) << 24);
}
bool IsTag(const uint8_t* p, const char tag[5]) {
  return memcmp(p, tag, RIFF_TAG_SIZE) == 0;
}

// Steps over a RIFF header when there is one.
VP8StatusCode ParseRIFF(const uint8_t** data, size_t* data_size,
                        int have_all_data, size_t* riff_size) {
  *riff_size = 0;
  // Input without the tag is no error: riff_size stays 0, which the later steps read as "no RIFF
  // limit to check against".
  if (*data_size >= RIFF_HEADER_SIZE && IsTag(*data, "RIFF")) {
    if (!IsTag(*data + 8, "WEBP")) return VP8_STATUS_BITSTREAM_ERROR;
    const uint32_t size = GetLE32(*data + RIFF_TAG_SIZE);
    // The RIFF size counts the bytes after its own 8-byte tag and size, so the smallest accepted
    // value is 12: "WEBP" plus one chunk header.
    if (size < RIFF_TAG_SIZE + RIFF_CHUNK_HEADER_SIZE || size > MAX_CHUNK_PAYLOAD) {
      return VP8_STATUS_BITSTREAM_ERROR;
    }
    // At least 12 bytes are present here, so the subtraction cannot wrap. A whole file of 100
    // bytes may announce at most 92.
    if (have_all_data && size > *data_size - RIFF_CHUNK_HEADER_SIZE) {
      return VP8_STATUS_NOT_ENOUGH_DATA;
    }
    *riff_size = size;
    *data += RIFF_HEADER_SIZE;
    *data_size -= RIFF_HEADER_SIZE;
  }
  return VP8_STATUS_OK;
}

// Steps over a VP8X chunk when there is one.
VP8StatusCode ParseVP8X(const uint8_t** data, size_t* data_size,
                        int* found_vp8x, int* width, int* height,
                        uint32_t* flags) {
  const size_t vp8x_disk_size = VP8X_CHUNK_DISK_SIZE;
  *found_vp8x = 0;
  // Tested before the tag, so that input too short to tell is reported as short and not as a file
  // without VP8X.
  if (*data_size < RIFF_CHUNK_HEADER_SIZE) return VP8_STATUS_NOT_ENOUGH_DATA;
  if (!IsTag(*data, "VP8X")) return VP8_STATUS_OK;
  // The size must match exactly here; the demuxer's own VP8X parser accepts longer payloads.
  if (GetLE32(*data + RIFF_TAG_SIZE) != VP8X_CHUNK_SIZE) {
    return VP8_STATUS_BITSTREAM_ERROR;
  }
  if (*data_size < vp8x_disk_size) return VP8_STATUS_NOT_ENOUGH_DATA;
  // Sides are stored minus one in 24 bits, so they range from 1 to 1 << 24 and their product needs
  // the 64-bit multiply below.
  const uint32_t w = 1 + GetLE24(*data + 12);
  const uint32_t h = 1 + GetLE24(*data + 15);
  if (static_cast<uint64_t>(w) * h >= kMaxImageArea) {
    return VP8_STATUS_BITSTREAM_ERROR;
  }
  *found_vp8x = 1;
  *flags = GetLE32(*data + RIFF_CHUNK_HEADER_SIZE);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  *data += vp8x_disk_size;
  *data_size -= vp8x_disk_size;
  return VP8_STATUS_OK;
}

// Skips the chunks before the image chunk, remembering the last ALPH one.
// Stops at the "VP8 " / "VP8L" header without consuming it.
VP8StatusCode ParseOptionalChunks(const uint8_t** data, size_t* data_size,
                                  size_t riff_size,
                                  const uint8_t** alpha_data,
                                  size_t* alpha_size) {
  const uint8_t* buf = *data;
  size_t buf_size = *data_size;
  // "WEBP" and the VP8X chunk count towards the RIFF size.
  uint64_t total_size = RIFF_TAG_SIZE + VP8X_CHUNK_DISK_SIZE;
  *alpha_data = nullptr;
  *alpha_size = 0;
  // Each pass first publishes the cursor, so on return the caller's pointer stands at the header
  // of the chunk that ended the walk.
  while (true) {
    *data = buf;
    *data_size = buf_size;
    if (buf_size < RIFF_CHUNK_HEADER_SIZE) return VP8_STATUS_NOT_ENOUGH_DATA;
    const uint32_t chunk_size = GetLE32(buf + RIFF_TAG_SIZE);
    if (chunk_size > MAX_CHUNK_PAYLOAD) return VP8_STATUS_BITSTREAM_ERROR;
    const uint64_t disk_chunk_size = WebPChunkDiskSize(chunk_size);
    // The sum starts at 4 + 18 = 22. With a riff_size of 30, one more chunk taking 8 bytes on disk
    // just fits. The 64-bit type keeps a long run of chunks from wrapping it.
    total_size += disk_chunk_size;
    if (riff_size > 0 && total_size > riff_size) {
      return VP8_STATUS_BITSTREAM_ERROR;
    }
    // Tested before the length check below, because the image payload may still be incomplete;
    // only its header has to be present.
    if (IsTag(buf, "VP8 ") || IsTag(buf, "VP8L")) return VP8_STATUS_OK;
    if (buf_size < disk_chunk_size) return VP8_STATUS_NOT_ENOUGH_DATA;
    if (IsTag(buf, "ALPH")) {
      *alpha_data = buf + RIFF_CHUNK_HEADER_SIZE;
      *alpha_size = chunk_size;
    }
    buf += disk_chunk_size;
    buf_size -= disk_chunk_size;
  }
}

// Steps over the "VP8 " / "VP8L" chunk header; anything else is taken as a
// raw bitstream running to the end of the data.
VP8StatusCode ParseVP8Header(const uint8_t** data, size_t* data_size,
                             int have_all_data, size_t riff_size,
                             size_t* chunk_size, int* is_lossless) {
  const size_t minimal_size = RIFF_TAG_SIZE + RIFF_CHUNK_HEADER_SIZE;  // "WEBP" + header
  if (*data_size < RIFF_CHUNK_HEADER_SIZE) return VP8_STATUS_NOT_ENOUGH_DATA;
  const bool is_vp8 = IsTag(*data, "VP8 ");
  const bool is_vp8l = IsTag(*data, "VP8L");
  if (is_vp8 || is_vp8l) {
    const uint32_t size = GetLE32(*data + RIFF_TAG_SIZE);
    // The first test skips a riff_size of 0 and keeps the subtraction from wrapping. With a
    // riff_size of 30 the image payload may be at most 18 bytes.
    if (riff_size >= minimal_size && size > riff_size - minimal_size) {
      return VP8_STATUS_BITSTREAM_ERROR;
    }
    if (have_all_data && size > *data_size - RIFF_CHUNK_HEADER_SIZE) {
      return VP8_STATUS_NOT_ENOUGH_DATA;
    }
    *chunk_size = size;
    *data += RIFF_CHUNK_HEADER_SIZE;
    *data_size -= RIFF_CHUNK_HEADER_SIZE;
    *is_lossless = is_vp8l;
  } else {
    *is_lossless = VP8LCheckSignature(*data, *data_size);
    *chunk_size = *data_size;
  }
  return VP8_STATUS_OK;
}

}  // namespace

VP8StatusCode ParseHeadersInternal(const uint8_t* data, size_t data_size,
                                   int* width, int* height, int* has_alpha,
                                   int* has_animation, int* format,
                                   WebPHeaderStructure* headers) {
  int canvas_width = 0, canvas_height = 0;
  int image_width = 0, image_height = 0;
  int found_vp8x = 0;
  int animation_present = 0;
  const int have_all_data = headers != nullptr ? headers->have_all_data : 0;
  if (data == nullptr || data_size < RIFF_HEADER_SIZE) {
    return VP8_STATUS_NOT_ENOUGH_DATA;
  }
  // Filled locally, so a failed parse leaves the caller's record as it was.
  WebPHeaderStructure hdrs = {};
  hdrs.data = data;
  hdrs.data_size = data_size;
  hdrs.have_all_data = have_all_data;

  VP8StatusCode status =
      ParseRIFF(&data, &data_size, have_all_data, &hdrs.riff_size);
  if (status != VP8_STATUS_OK) return status;
  const bool found_riff = hdrs.riff_size > 0;

  uint32_t flags = 0;
  status = ParseVP8X(&data, &data_size, &found_vp8x, &canvas_width,
                     &canvas_height, &flags);
  if (status != VP8_STATUS_OK) return status;
  // VP8X has meaning only inside a RIFF container.
  if (!found_riff && found_vp8x) return VP8_STATUS_BITSTREAM_ERROR;
  // Written before the image is looked at, since WebPParseHeaders needs the animation flag even
  // when the data then runs short.
  animation_present = (flags & ANIMATION_FLAG) != 0;
  if (has_alpha != nullptr) *has_alpha = (flags & ALPHA_FLAG) != 0;
  if (has_animation != nullptr) *has_animation = animation_present;
  if (format != nullptr) *format = 0;
  // The canvas stands in for the image size until the bitstream is read, which is what a probe
  // that stops early reports.
  image_width = canvas_width;
  image_height = canvas_height;

  if (found_vp8x && animation_present && headers == nullptr) {
    status = VP8_STATUS_OK;  // probing an animation ends with the canvas
  } else if (data_size < RIFF_TAG_SIZE) {
    status = VP8_STATUS_NOT_ENOUGH_DATA;
  } else {
    // Two layouts can have chunks before the image: an extended file, and a bare ALPH chunk
    // followed by its image, as a frame payload from the demuxer has.
    if ((found_riff && found_vp8x) ||
        (!found_riff && !found_vp8x && IsTag(data, "ALPH"))) {
      status = ParseOptionalChunks(&data, &data_size, hdrs.riff_size,
                                   &hdrs.alpha_data, &hdrs.alpha_data_size);
    }
    if (status == VP8_STATUS_OK) {
      status = ParseVP8Header(&data, &data_size, have_all_data, hdrs.riff_size,
                              &hdrs.compressed_size, &hdrs.is_lossless);
    }
    if (status == VP8_STATUS_OK) {
      // A raw stream takes its size from the input length, which no earlier step has held to the
      // chunk limit.
      if (hdrs.compressed_size > MAX_CHUNK_PAYLOAD) {
        return VP8_STATUS_BITSTREAM_ERROR;
      }
      if (format != nullptr && !animation_present) {
        *format = hdrs.is_lossless ? 2 : 1;
      }
      if (!hdrs.is_lossless) {
        if (data_size < VP8_FRAME_HEADER_SIZE) {
          // Short data only sets the status, so that the probe of an extended file can still fall
          // back to its canvas below; corrupt data returns at once.
          status = VP8_STATUS_NOT_ENOUGH_DATA;
        } else if (!VP8GetInfo(data, data_size, hdrs.compressed_size,
                               &image_width, &image_height)) {
          return VP8_STATUS_BITSTREAM_ERROR;
        }
      } else {
        if (data_size < VP8L_FRAME_HEADER_SIZE) {
          status = VP8_STATUS_NOT_ENOUGH_DATA;
        } else if (!VP8LGetInfo(data, data_size, &image_width, &image_height,
                                has_alpha)) {
          return VP8_STATUS_BITSTREAM_ERROR;
        }
      }
    }
    if (status == VP8_STATUS_OK) {
      if (found_vp8x &&
          (canvas_width != image_width || canvas_height != image_height)) {
        return VP8_STATUS_BITSTREAM_ERROR;
      }
      // The local record still holds the original start in data, so the advanced pointer minus
      // that start gives the offset.
      if (headers != nullptr) {
        *headers = hdrs;
        headers->offset = static_cast<size_t>(data - headers->data);
      }
    }
  }

  if (status == VP8_STATUS_OK ||
      (status == VP8_STATUS_NOT_ENOUGH_DATA && found_vp8x &&
       headers == nullptr)) {
    // Adds to the VP8X flag or the VP8L result, so an ALPH chunk counts as alpha even when neither
    // announced it.
    if (has_alpha != nullptr) *has_alpha |= (hdrs.alpha_data != nullptr);
    if (width != nullptr) *width = image_width;
    if (height != nullptr) *height = image_height;
    return VP8_STATUS_OK;
  }
  return status;
}

VP8StatusCode WebPParseHeaders(WebPHeaderStructure* headers) {
  if (headers == nullptr) return VP8_STATUS_INVALID_PARAM;
  int has_animation = 0;
  VP8StatusCode status =
      ParseHeadersInternal(headers->data, headers->data_size, nullptr, nullptr,
                           nullptr, &has_animation, nullptr, headers);
  // Short data is included so that a truncated animation is refused right away instead of making
  // the caller wait for more bytes.
  if ((status == VP8_STATUS_OK || status == VP8_STATUS_NOT_ENOUGH_DATA) &&
      has_animation) {
    status = VP8_STATUS_UNSUPPORTED_FEATURE;
  }
  return status;
}

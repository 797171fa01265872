// Source format by magic bytes.
#include "imageio/image_dec.h"

static inline uint32_t GetBE32(const uint8_t* const data) {
  // Only the top byte needs the cast: 255 << 24 does not fit in an int.
  return (static_cast<uint32_t>(data[0]) << 24) | (data[1] << 16) |
         (data[2] << 8) | data[3];
}

WebPInputFileFormat WebPGuessImageType(const uint8_t* const data,
                                       size_t data_size) {
  // The second magic word covers bytes 8 to 11, so shorter input cannot be tested.
  if (data == nullptr || data_size < 12) return WEBP_UNSUPPORTED_FORMAT;
  const uint32_t magic1 = GetBE32(data);
  const uint32_t magic2 = GetBE32(data + 8);
  if (magic1 == 0x89504E47U) return WEBP_PNG_FORMAT;
  // The fourth byte varies between JPEG files, so the whole range is accepted.
  if (magic1 >= 0xFFD8FF00U && magic1 <= 0xFFD8FFFFU) return WEBP_JPEG_FORMAT;
  if (magic1 == 0x4D4D002AU || magic1 == 0x49492A00U) return WEBP_TIFF_FORMAT;
  // Bytes 4 to 7 hold the RIFF size and are ignored.
  if (magic1 == 0x52494646U && magic2 == 0x57454250U) return WEBP_WEBP_FORMAT;
  if (data[0] == 'P' && data[1] >= '5' && data[1] <= '7') {
    return WEBP_PNM_FORMAT;
  }
  return WEBP_UNSUPPORTED_FORMAT;
}

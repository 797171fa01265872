/*
 * Checks whether the first bytes look like a VP8 key frame or a VP8L image and extracts the size
 * without decoding pixels. The lossy probe picks fields straight from the bytes, while the
 * lossless one runs the signature test and then a bit reader. Outputs are written after the last
 * check, so a failed probe leaves them untouched.
 */
#include "src/dec/bitstream_info.h"

#include "src/utils/bit_reader.h"

int VP8CheckSignature(const uint8_t* data, size_t data_size) {
  return data != nullptr && data_size >= 3 && data[0] == 0x9d &&
         data[1] == 0x01 && data[2] == 0x2a;
}

int VP8GetInfo(const uint8_t* data, size_t data_size, size_t chunk_size,
               int* width, int* height) {
  if (data == nullptr || data_size < VP8_FRAME_HEADER_SIZE) return 0;
  if (!VP8CheckSignature(data + 3, data_size - 3)) return 0;
  const uint32_t bits = data[0] | (data[1] << 8) | (data[2] << 16);
  const int key_frame = !(bits & 1);
  const int profile = (bits >> 1) & 7;
  const int show_frame = (bits >> 4) & 1;
  const uint32_t partition_length = bits >> 5;
  // The low 14 bits hold the size: bytes 0x40 0x01 give 320.
  const int w = ((data[7] << 8) | data[6]) & 0x3fff;
  const int h = ((data[9] << 8) | data[8]) & 0x3fff;
  if (!key_frame || profile > 3 || !show_frame) return 0;
  if (partition_length >= chunk_size) return 0;
  if (w == 0 || h == 0) return 0;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 1;
}

int VP8LCheckSignature(const uint8_t* data, size_t data_size) {
  // The version field takes the top three bits of byte 4.
  return data != nullptr && data_size >= VP8L_FRAME_HEADER_SIZE &&
         data[0] == VP8L_MAGIC_BYTE && (data[4] >> 5) == 0;
}

int VP8LGetInfo(const uint8_t* data, size_t data_size, int* width, int* height,
                int* has_alpha) {
  if (!VP8LCheckSignature(data, data_size)) return 0;
  VP8LBitReader br;
  VP8LInitBitReader(&br, data, data_size);
  if (VP8LReadBits(&br, 8) != VP8L_MAGIC_BYTE) return 0;
  // Dimensions are stored minus one, giving 1 to 16384.
  const int w = static_cast<int>(VP8LReadBits(&br, 14)) + 1;
  const int h = static_cast<int>(VP8LReadBits(&br, 14)) + 1;
  const int alpha = static_cast<int>(VP8LReadBits(&br, 1));
  if (VP8LReadBits(&br, 3) != VP8L_VERSION) return 0;
  if (br.eos_) return 0;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (has_alpha != nullptr) *has_alpha = alpha;
  return 1;
}

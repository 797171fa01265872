// Probes of the first bytes of a lossy (VP8) or lossless (VP8L) bitstream:
// signature, key-frame checks, dimensions and the alpha hint.
#ifndef VOR_DEC_BITSTREAM_INFO_H_
#define VOR_DEC_BITSTREAM_INFO_H_

#include <cstddef>
#include <cstdint>

#define VP8_FRAME_HEADER_SIZE 10  // frame tag, start code, width, height
#define VP8L_FRAME_HEADER_SIZE 5  // signature byte and the packed header
#define VP8L_MAGIC_BYTE 0x2f
#define VP8L_VERSION 0

// 1 when `data` starts with the VP8 start code 0x9d 0x01 0x2a.
int VP8CheckSignature(const uint8_t* data, size_t data_size);

// Validates the frame tag of a key frame (profile 0..3, shown, first
// partition smaller than `chunk_size`) and returns its dimensions.
int VP8GetInfo(const uint8_t* data, size_t data_size, size_t chunk_size,
               int* width, int* height);

// Quick test: at least 5 bytes, the signature byte and version bits 0.
int VP8LCheckSignature(const uint8_t* data, size_t data_size);

// Reads the lossless header; outputs may be null.
int VP8LGetInfo(const uint8_t* data, size_t data_size, int* width, int* height,
                int* has_alpha);

#endif  // VOR_DEC_BITSTREAM_INFO_H_

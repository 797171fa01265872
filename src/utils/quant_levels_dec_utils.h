// Smoothing of an alpha plane whose levels were reduced by the encoder.
#ifndef VOR_UTILS_QUANT_LEVELS_DEC_UTILS_H_
#define VOR_UTILS_QUANT_LEVELS_DEC_UTILS_H_

#include <cstdint>

// Smooths the width x height plane (rows `stride` apart) in place with a
// strength of 0..100. Returns 0 for bad arguments or lack of memory.
int WebPDequantizeLevels(uint8_t* data, int width, int height, int stride,
                         int strength);

#endif  // VOR_UTILS_QUANT_LEVELS_DEC_UTILS_H_

// Reduction of an alpha plane to fewer levels before lossless coding.
#ifndef VOR_UTILS_QUANT_LEVELS_UTILS_H_
#define VOR_UTILS_QUANT_LEVELS_UTILS_H_

#include <cstdint>

// Replaces the width x height values by `num_levels` (2..256) centroids
// found by a few rounds of 1-D k-means; *sse (when given) receives the
// squared error. Returns 0 for invalid arguments.
int QuantizeLevels(uint8_t* data, int width, int height, int num_levels, uint64_t* sse);

#endif  // VOR_UTILS_QUANT_LEVELS_UTILS_H_

// Choice of the alpha-plane prediction filter from the pixels.
#ifndef VOR_ENC_ALPHA_FILTER_CHOICE_ENC_H_
#define VOR_ENC_ALPHA_FILTER_CHOICE_ENC_H_

#include <cstdint>

#include "src/dsp/filters.h"

// Estimates the filter that leaves the smallest residuals.
WEBP_FILTER_TYPE WebPEstimateBestFilter(const uint8_t* data, int width, int height,
                                        int stride);

#endif  // VOR_ENC_ALPHA_FILTER_CHOICE_ENC_H_

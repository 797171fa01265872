// Arithmetic shared by the portable and SIMD inverse transforms.
#ifndef VOR_DSP_DEC_COMMON_H_
#define VOR_DSP_DEC_COMMON_H_

#include <cstdint>

// The transform works in wrapping 32-bit arithmetic (unsigned, so no
// undefined behaviour): for coefficients a real encoder produces nothing
// wraps and the results are the exact ones; for crafted coefficients every
// member of the family wraps the same way.
static inline uint32_t VP8MulHi(uint32_t a, uint32_t k) {
  return static_cast<uint32_t>(static_cast<int32_t>(a * k) >> 16);
}
// a * sqrt(2) * cos(pi/8) and a * sqrt(2) * sin(pi/8), in 16-bit fixed point.
static inline uint32_t VP8Mul1(uint32_t a) { return a + VP8MulHi(a, 20091u); }
static inline uint32_t VP8Mul2(uint32_t a) { return VP8MulHi(a, 35468u); }
static inline int VP8WrapShr(uint32_t v, int s) {
  return static_cast<int32_t>(v) >> s;
}

#endif  // VOR_DSP_DEC_COMMON_H_

// Placeholder until the alpha-plane decoder exists: a lossy picture with an
// ALPH chunk fails with "Could not decode alpha data." instead of decoding
// without its alpha.
#include "src/dec/vp8i_dec.h"

const uint8_t* VP8DecompressAlphaRows(VP8Decoder*, const VP8Io*, int, int) {
  return nullptr;
}

void WebPDeallocateAlphaMemory(VP8Decoder* dec) {
  dec->alpha_plane_mem_ = nullptr;
  dec->alpha_plane_ = nullptr;
}

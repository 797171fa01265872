// Near-lossless pre-pass: pixels that are not smooth against their four
// neighbours are rounded to coarser levels, in passes of decreasing
// strength.
#include <cstring>

#include "src/enc/vp8li_enc.h"
#include "src/utils/utils.h"

namespace {

// Quantizes the channels of busy pixels while copying a picture into the tightly packed argb_dst.
// VP8ApplyNearLossless turns quality into a starting bit count, copies small pictures as they are,
// and otherwise runs NearLossless from that count down to 1. The first pass reads the picture;
// later ones work in place on argb_dst, so each sees the previous result. Three rows in
// copy_buffer hold values from before the current pass, which keeps the smoothness tests
// independent of pixels already rewritten. Border pixels are copied unchanged, as they lack a full
// set of neighbours.
constexpr int kMinDimForNearLossless = 64;
constexpr int kMaxLimitBits = 5;

// Rounds to a multiple of 2^bits (or 255), ties to the even multiple.
uint32_t FindClosestDiscretized(uint32_t a, int bits) {
  const uint32_t mask = (1u << bits) - 1;
  // The bias is just under half a step, plus one when the lower multiple is odd. With bits = 2, 2
  // becomes 3 and drops to 0, while 6 becomes 8 and stays there; 254 becomes 256 and is capped at
  // 255.
  const uint32_t biased = a + (mask >> 1) + ((a >> bits) & 1);
  assert(bits > 0);
  if (biased > 0xff) return 0xff;
  return biased & ~mask;
}

uint32_t ClosestDiscretizedArgb(uint32_t a, int bits) {
  return (FindClosestDiscretized(a >> 24, bits) << 24) |
         (FindClosestDiscretized((a >> 16) & 0xff, bits) << 16) |
         (FindClosestDiscretized((a >> 8) & 0xff, bits) << 8) |
         (FindClosestDiscretized(a & 0xff, bits));
}

bool IsNear(uint32_t a, uint32_t b, int limit) {
  for (int k = 0; k < 4; ++k) {
    const int delta = static_cast<int>((a >> (k * 8)) & 0xff) - static_cast<int>((b >> (k * 8)) & 0xff);
    // The bound is strict: with limit 4 a difference of 3 is near and 4 is not. One failing
    // channel, alpha included, rejects the pair.
    if (delta >= limit || delta <= -limit) return false;
  }
  return true;
}

bool IsSmooth(const uint32_t* prev_row, const uint32_t* curr_row, const uint32_t* next_row,
              int ix, int limit) {
  return IsNear(curr_row[ix], curr_row[ix - 1], limit) &&
         IsNear(curr_row[ix], curr_row[ix + 1], limit) &&
         IsNear(curr_row[ix], prev_row[ix], limit) &&
         IsNear(curr_row[ix], next_row[ix], limit);
}

// One pass; argb_src may equal argb_dst (rows are read ahead into
// copy_buffer before being overwritten).
void NearLossless(int xsize, int ysize, const uint32_t* argb_src, int stride, int limit_bits,
                  uint32_t* copy_buffer, uint32_t* argb_dst) {
  const int limit = 1 << limit_bits;
  uint32_t* prev_row = copy_buffer;
  uint32_t* curr_row = prev_row + xsize;
  uint32_t* next_row = curr_row + xsize;
  memcpy(curr_row, argb_src, xsize * sizeof(argb_src[0]));
  memcpy(next_row, argb_src + stride, xsize * sizeof(argb_src[0]));
  for (int y = 0; y < ysize; ++y, argb_src += stride, argb_dst += xsize) {
    if (y == 0 || y == ysize - 1) {
      // Source and destination are the same row in the in-place passes, hence memmove.
      memmove(argb_dst, argb_src, xsize * sizeof(argb_src[0]));
    } else {
      // Row y + 1 is saved before the loop reaches and overwrites it, so an in-place pass still
      // compares unmodified pixels.
      memcpy(next_row, argb_src + stride, xsize * sizeof(argb_src[0]));
      argb_dst[0] = argb_src[0];
      argb_dst[xsize - 1] = argb_src[xsize - 1];
      for (int x = 1; x < xsize - 1; ++x) {
        argb_dst[x] = IsSmooth(prev_row, curr_row, next_row, x, limit)
                          ? curr_row[x]
                          : ClosestDiscretizedArgb(curr_row[x], limit_bits);
      }
    }
    uint32_t* const temp = prev_row;
    prev_row = curr_row;
    curr_row = next_row;
    next_row = temp;
  }
}

}  // namespace

int VP8ApplyNearLossless(const WebPPicture* picture, int quality, uint32_t* argb_dst) {
  const int xsize = picture->width;
  const int ysize = picture->height;
  const int stride = picture->argb_stride;
  const int limit_bits = VP8LNearLosslessBits(quality);
  assert(argb_dst != nullptr);
  assert(limit_bits > 0 && limit_bits <= kMaxLimitBits);
  (void)kMaxLimitBits;
  uint32_t* const copy_buffer =
      static_cast<uint32_t*>(WebPSafeMalloc(static_cast<uint64_t>(xsize) * 3, sizeof(*copy_buffer)));
  if (copy_buffer == nullptr) return 0;
  // Small icons are left alone.
  if ((xsize < kMinDimForNearLossless && ysize < kMinDimForNearLossless) || ysize < 3) {
    for (int i = 0; i < ysize; ++i) {
      memcpy(argb_dst + i * xsize, picture->argb + i * picture->argb_stride,
             xsize * sizeof(*argb_dst));
    }
    WebPSafeFree(copy_buffer);
    return 1;
  }
  NearLossless(xsize, ysize, picture->argb, stride, limit_bits, copy_buffer, argb_dst);
  // Starting from 3 bits this adds passes at 2 and 1; starting from 1 it adds none. The stride is
  // now xsize, as argb_dst has no row padding.
  for (int i = limit_bits - 1; i != 0; --i) {
    NearLossless(xsize, ysize, argb_dst, xsize, i, copy_buffer, argb_dst);
  }
  WebPSafeFree(copy_buffer);
  return 1;
}

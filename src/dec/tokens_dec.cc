// Coefficient tokens of one macroblock, with their non-zero contexts.
#include <cstring>

#include "src/dec/vp8i_dec.h"
#include "src/dsp/cpu.h"
#include "src/dsp/dec.h"

// Large values: extra bits of categories 3 to 6 (bases 11, 19, 35, 67).
static int GetLargeValue(VP8BitReader* br, const uint8_t* p) {
  int v;
  if (!VP8GetBit(br, p[3])) {
    if (!VP8GetBit(br, p[4])) {
      v = 2;
    } else {
      v = 3 + VP8GetBit(br, p[5]);
    }
  } else {
    if (!VP8GetBit(br, p[6])) {
      if (!VP8GetBit(br, p[7])) {
        v = 5 + VP8GetBit(br, 159);
      } else {
        // Two extra bits, high one first, cover 7 to 10.
        v = 7 + 2 * VP8GetBit(br, 165);
        v += VP8GetBit(br, 145);
      }
    } else {
      const uint8_t* tab;
      const int bit1 = VP8GetBit(br, p[8]);
      const int bit0 = VP8GetBit(br, p[9 + bit1]);
      const int cat = 2 * bit1 + bit0;
      static const uint8_t* const kCat3456[] = {kCat3, kCat4, kCat5, kCat6};
      v = 0;
      // The tables end with a zero, and each bit read doubles v first, so the bits arrive most
      // significant first. Bits 1, 0, 1 in category 3 give 5, and the base 3 + (8 << 0) = 11 makes
      // 16.
      for (tab = kCat3456[cat]; *tab; ++tab) v += v + VP8GetBit(br, *tab);
      v += 3 + (8 << cat);
    }
  }
  return v;
}

typedef int (*GetCoeffsFunc)(VP8BitReader* br, const VP8BandProbas* const prob[],
                             int ctx, const quant_t dq, int n, int16_t* out);

// The same decisions as VP8GetBit with the branch on the split written out:
// slow-SSSE3 processors run this form faster. Results are identical.
static inline int GetBitAlt(VP8BitReader* br, int prob) {
  range_t range = br->range_;
  if (br->bits_ < 0) VP8LoadNewBytes(br);
  const int pos = br->bits_;
  const range_t split = (range * static_cast<range_t>(prob)) >> 8;
  const range_t value = static_cast<range_t>(br->value_ >> pos);
  const int bit = (value > split);
  // The mask is all ones for bit 1 and zero for bit 0, so both outcomes are computed without a
  // branch. range_ holds the range minus one: with range_ 254 and prob 128, split is 127; bit 1
  // leaves a range of 127 and bit 0 one of 128.
  const range_t mask = 0u - static_cast<range_t>(bit);
  range = ((range - split) & mask) | ((split + 1) & ~mask);
  br->value_ -= static_cast<bit_t>((split + 1) & mask) << pos;
  // Renormalises so that the top bit of the range is bit 7 again: 127 needs a shift of 1, while
  // 128 needs none.
  const int shift = 7 ^ VP8BitsLog2Floor(range);
  br->bits_ -= shift;
  br->range_ = (range << shift) - 1;
  return bit;
}

// Returns the position after the last non-zero coefficient (0: empty block).
template <int (*GetBit)(VP8BitReader*, int)>
static int GetCoeffsWith(VP8BitReader* br, const VP8BandProbas* const prob[],
                         int ctx, const quant_t dq, int n, int16_t* out) {
  const uint8_t* p = prob[n]->probas_[ctx];
  for (; n < 16; ++n) {
    if (!GetBit(br, p[0])) return n;  // end of block
    // No end-of-block test follows a zero coefficient, so this loop skips p[0] and goes straight
    // to the next zero test.
    while (!GetBit(br, p[1])) {       // zero coefficients
      // n can become 16 here, before the test below; the 17th entry of the band pointers keeps
      // this access, and the n + 1 one further down, in bounds.
      p = prob[++n]->probas_[0];
      if (n == 16) return 16;
    }
    const VP8BandProbas* const p_ctx = prob[n + 1];
    int v;
    if (!GetBit(br, p[2])) {
      v = 1;
      p = p_ctx->probas_[1];
    } else {
      v = GetLargeValue(br, p);
      p = p_ctx->probas_[2];
    }
    // The product is stored in 16 bits, wrapping like the format's decoders.
    const int factor = dq[n > 0];
    out[kZigzag[n]] = static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint32_t>(VP8GetSigned(br, v)) *
                              static_cast<uint32_t>(factor)));
  }
  return 16;
}

// Null until VP8InitGetCoeffs has run; VP8New calls it, so a decoder object implies a chosen
// reader.
static GetCoeffsFunc GetCoeffs = nullptr;
static pthread_once_t get_coeffs_once = PTHREAD_ONCE_INIT;

static void ChooseGetCoeffs(void) {
  GetCoeffs = (VP8GetCPUInfo != nullptr && VP8GetCPUInfo(kSlowSSSE3))
                  ? GetCoeffsWith<GetBitAlt>
                  : GetCoeffsWith<VP8GetBit>;
}

void VP8InitGetCoeffs(void) { pthread_once(&get_coeffs_once, ChooseGetCoeffs); }

// Appends a 2-bit code for one block: 3 for more than three coefficient positions, 2 for two or
// three, otherwise whether the DC is non-zero. A row with nz 5, 2, 1, 0 and a DC only in the third
// block's last case gives 3, 2, 1, 0, that is 0xe4.
static inline uint32_t NzCodeBits(uint32_t nz_coeffs, int nz, int dc_nz) {
  nz_coeffs <<= 2;
  nz_coeffs |= (nz > 3) ? 3 : (nz > 1) ? 2 : dc_nz;
  return nz_coeffs;
}

// Reads the blocks in bitstream order: Y2 if present, 16 luma, 4 U, 4 V. Each context counts the
// non-zero neighbours above and to the left, so the flags in mb and left_mb must be updated as
// blocks are read. Returns 1 when every block's code is zero.
static int ParseResiduals(VP8Decoder* dec, VP8MB* mb, VP8BitReader* token_br) {
  const VP8BandProbas* (*const bands)[16 + 1] = dec->proba_.bands_ptr_;
  const VP8BandProbas* const* ac_proba;
  VP8MBData* const block = dec->mb_data_ + dec->mb_x_;
  const VP8QuantMatrix* const q = &dec->dqm_[block->segment_];
  int16_t* dst = block->coeffs_;
  VP8MB* const left_mb = dec->mb_info_ - 1;
  uint8_t tnz, lnz;
  uint32_t non_zero_y = 0;
  uint32_t non_zero_uv = 0;
  int first;

  // GetCoeffs stores only the non-zero coefficients, so the rest must be zero beforehand.
  memset(dst, 0, 384 * sizeof(*dst));
  if (!block->is_i4x4_) {  // the luma DC (Y2) block
    int16_t dc[16] = {0};
    const int ctx = mb->nz_dc_ + left_mb->nz_dc_;
    const int nz = GetCoeffs(token_br, bands[TYPE_I16_DC], ctx, q->y2_mat_, 0, dc);
    // Only macroblocks with a Y2 block touch nz_dc_; 4x4 ones leave it for the next macroblock
    // that has one.
    mb->nz_dc_ = left_mb->nz_dc_ = (nz > 0);
    if (nz > 1) {
      VP8TransformWHT(dc, dst);
    } else {
      // With at most the first coefficient set, the transform reduces to one rounded value for all
      // 16 blocks: 20 gives 23 >> 3 = 2.
      const int dc0 = (dc[0] + 3) >> 3;
      for (int i = 0; i < 16 * 16; i += 16) dst[i] = static_cast<int16_t>(dc0);
    }
    // The DC of each block is already in place from Y2, so the AC blocks start at position 1 and
    // an empty one returns 1, not 0.
    first = 1;
    ac_proba = bands[TYPE_I16_AC];
  } else {
    first = 0;
    ac_proba = bands[TYPE_I4_AC];
  }

  tnz = mb->nz_ & 0x0f;
  lnz = left_mb->nz_ & 0x0f;
  for (int y = 0; y < 4; ++y) {
    int l = lnz & 1;
    uint32_t nz_coeffs = 0;
    for (int x = 0; x < 4; ++x) {
      const int ctx = l + (tnz & 1);
      const int nz = GetCoeffs(token_br, ac_proba, ctx, q->y1_mat_, first, dst);
      l = (nz > first);
      // Used flags leave at bit 0 while new ones enter at bit 7. After four blocks the new flags
      // sit in bits 4 to 7, and the shift after the loop brings them down as the top context of
      // the next row.
      tnz = static_cast<uint8_t>((tnz >> 1) | (l << 7));
      nz_coeffs = NzCodeBits(nz_coeffs, nz, dst[0] != 0);
      dst += 16;
    }
    tnz >>= 4;
    lnz = static_cast<uint8_t>((lnz >> 1) | (l << 7));
    non_zero_y = (non_zero_y << 8) | nz_coeffs;
  }
  uint32_t out_t_nz = tnz;
  uint32_t out_l_nz = lnz >> 4;

  for (int ch = 0; ch < 4; ch += 2) {
    uint32_t nz_coeffs = 0;
    // Bits 4 and 5 hold the U flags and bits 6 and 7 the V flags, so ch is both the channel's bit
    // offset and the loop step.
    tnz = static_cast<uint8_t>(mb->nz_ >> (4 + ch));
    lnz = static_cast<uint8_t>(left_mb->nz_ >> (4 + ch));
    for (int y = 0; y < 2; ++y) {
      int l = lnz & 1;
      for (int x = 0; x < 2; ++x) {
        const int ctx = l + (tnz & 1);
        const int nz = GetCoeffs(token_br, bands[TYPE_CHROMA], ctx, q->uv_mat_, 0, dst);
        l = (nz > 0);
        tnz = static_cast<uint8_t>((tnz >> 1) | (l << 3));
        nz_coeffs = NzCodeBits(nz_coeffs, nz, dst[0] != 0);
        dst += 16;
      }
      tnz >>= 2;
      lnz = static_cast<uint8_t>((lnz >> 1) | (l << 5));
    }
    non_zero_uv |= nz_coeffs << (4 * ch);
    out_t_nz |= (tnz << 4) << ch;
    // The low bits may still hold old flags of the other channel, hence the mask.
    out_l_nz |= (lnz & 0xf0) << ch;
  }
  mb->nz_ = static_cast<uint8_t>(out_t_nz);
  left_mb->nz_ = static_cast<uint8_t>(out_l_nz);

  block->non_zero_y_ = non_zero_y;
  block->non_zero_uv_ = non_zero_uv;

  // Chroma AC coefficients make dithering pointless.
  block->dither_ = (non_zero_uv & 0xaaaa) ? 0 : static_cast<uint8_t>(q->dither_);

  return !(non_zero_y | non_zero_uv);
}

int VP8DecodeMB(VP8Decoder* dec, VP8BitReader* token_br) {
  VP8MB* const left = dec->mb_info_ - 1;
  VP8MB* const mb = dec->mb_info_ + dec->mb_x_;
  VP8MBData* const block = dec->mb_data_ + dec->mb_x_;
  // The skip flag counts only if the frame header enabled it.
  int skip = dec->use_skip_proba_ ? block->skip_ : 0;

  if (!skip) {
    skip = ParseResiduals(dec, mb, token_br);
  } else {
    left->nz_ = mb->nz_ = 0;
    // A skipped 4x4 macroblock has no Y2 block, so the earlier DC context must survive it.
    if (!block->is_i4x4_) left->nz_dc_ = mb->nz_dc_ = 0;
    block->non_zero_y_ = 0;
    block->non_zero_uv_ = 0;
    block->dither_ = 0;
  }

  if (dec->filter_type_ > 0) {
    VP8FInfo* const finfo = dec->f_info_ + dec->mb_x_;
    *finfo = dec->fstrengths_[block->segment_][block->is_i4x4_];
    // Coefficients switch inner-edge filtering on; without them the precomputed setting stands.
    // ParseResiduals can also report an empty macroblock that was not flagged as skipped.
    finfo->f_inner_ |= !skip;
  }
  return !token_br->eof_;
}

// Clears the left-hand context at a row boundary; the top context in mb_info_ and intra_t_ carries
// over to the next row.
void VP8InitScanline(VP8Decoder* dec) {
  VP8MB* const left = dec->mb_info_ - 1;
  left->nz_ = 0;
  left->nz_dc_ = 0;
  memset(dec->intra_l_, B_DC_PRED, sizeof(dec->intra_l_));
  dec->mb_x_ = 0;
}

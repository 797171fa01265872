// The macroblock iterator of the lossy encoder: raster walk, source import
// with edge replication, prediction boundaries and non-zero context flags.
#include <cstring>

#include "src/enc/vp8i_enc.h"

// Walks the macroblocks of a picture in raster order and keeps the pointers, samples and context
// flags needed to code the current one. VP8IteratorInit binds an encoder and rewinds; for each
// block the source is then imported, the edges of the result are kept by VP8IteratorSaveBoundary,
// and VP8IteratorNext steps on. Top samples live in picture-wide rows of the encoder and left
// samples in the iterator, so saving must come before stepping. For 4x4 prediction,
// VP8IteratorStartI4 and VP8IteratorRotateI4 walk the sixteen sub-blocks over one small boundary
// array refreshed from reconstructed samples.
static const uint8_t VP8TopLeftI4[16] = {17, 21, 25, 29, 13, 17, 21, 25,
                                         9,  13, 17, 21, 5,  9,  13, 17};

// Gives the block the fixed left border of a row start. The corner belongs to the row above, hence
// 127 on the first row and 129 below it. The left DC flag and the left diffusion errors are
// dropped too, so nothing leaks in from the end of the previous row.
static void InitLeft(VP8EncIterator* const it) {
  it->y_left_[-1] = it->u_left_[-1] = it->v_left_[-1] = (it->y_ > 0) ? 129 : 127;
  memset(it->y_left_, 129, 16);
  memset(it->u_left_, 129, 8);
  memset(it->v_left_, 129, 8);
  it->left_nz_[8] = 0;
  if (it->top_derr_ != nullptr) memset(&it->left_derr_, 0, sizeof(it->left_derr_));
}

static void InitTop(VP8EncIterator* const it) {
  const VP8Encoder* const enc = it->enc_;
  const size_t top_size = enc->mb_w_ * 16;
  memset(enc->y_top_, 127, top_size);
  memset(enc->uv_top_, 127, top_size);
  memset(enc->nz_, 0, enc->mb_w_ * sizeof(*enc->nz_));
  if (enc->top_derr_ != nullptr) {
    memset(enc->top_derr_, 0, enc->mb_w_ * sizeof(*enc->top_derr_));
  }
}

// Points everything at the first macroblock of row y. The top rows are rewound but not cleared,
// since they hold the bottom samples of row y - 1. The mask picks the partition and needs
// num_parts_ to be a power of two: with 4 parts, row 5 uses part 1.
void VP8IteratorSetRow(VP8EncIterator* const it, int y) {
  VP8Encoder* const enc = it->enc_;
  it->x_ = 0;
  it->y_ = y;
  it->bw_ = &enc->parts_[y & (enc->num_parts_ - 1)];
  it->preds_ = enc->preds_ + y * 4 * enc->preds_w_;
  it->nz_ = enc->nz_;
  it->mb_ = enc->mb_info_ + y * enc->mb_w_;
  it->y_top_ = enc->y_top_;
  it->uv_top_ = enc->uv_top_;
  InitLeft(it);
}

void VP8IteratorReset(VP8EncIterator* const it) {
  VP8Encoder* const enc = it->enc_;
  VP8IteratorSetRow(it, 0);
  VP8IteratorSetCountDown(it, enc->mb_w_ * enc->mb_h_);
  InitTop(it);
  memset(it->bit_count_, 0, sizeof(it->bit_count_));
  it->do_trellis_ = 0;
}

// The start value is kept as well, so that VP8IteratorProgress can work out how many blocks are
// done.
void VP8IteratorSetCountDown(VP8EncIterator* const it, int count_down) {
  it->count_down_ = it->count_down0_ = count_down;
}

int VP8IteratorIsDone(const VP8EncIterator* const it) {
  return (it->count_down_ <= 0);
}

void VP8IteratorInit(VP8Encoder* const enc, VP8EncIterator* const it) {
  it->enc_ = enc;
  // Rounds up to the next multiple of 32, which can skip up to 31 bytes; yuv_mem_ must have that
  // much to spare.
  uint8_t* const mem = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(it->yuv_mem_) + 31) & ~static_cast<uintptr_t>(31));
  it->yuv_in_ = mem + YUV_IN_OFF;
  it->yuv_out_ = mem + YUV_OUT_OFF;
  it->yuv_out2_ = mem + YUV_OUT2_OFF;
  it->yuv_p_ = mem + YUV_P_OFF;
  it->lf_stats_ = enc->lf_stats_;
  it->percent0_ = enc->percent_;
  // Each left array needs a valid index -1 for its corner sample. From the start of yuv_left_mem_,
  // luma begins at byte 1, U at 33 and V at 49, so the U and V corners fall at 32 and 48, clear of
  // the samples before them.
  it->y_left_ = it->yuv_left_mem_ + 1;
  it->u_left_ = it->y_left_ + 16 + 16;
  it->v_left_ = it->u_left_ + 16;
  // Must be set before the reset below, because InitLeft tests it; null means that no diffusion
  // errors are kept.
  it->top_derr_ = enc->top_derr_;
  VP8IteratorReset(it);
}

int VP8IteratorProgress(const VP8EncIterator* const it, int delta) {
  VP8Encoder* const enc = it->enc_;
  if (delta && enc->pic_->progress_hook != nullptr) {
    const int done = it->count_down0_ - it->count_down_;
    // Scales the blocks done into a span of delta percent above percent0_. With percent0_ 20,
    // delta 20 and 50 of 200 blocks done, this gives 20 + 20 * 50 / 200 = 25.
    const int percent = (it->count_down0_ <= 0)
                            ? it->percent0_
                            : it->percent0_ + delta * done / it->count_down0_;
    return WebPReportProgress(enc->pic_, percent, &enc->percent_);
  }
  return 1;
}

//------------------------------------------------------------------------------
// Import and export

static void ImportBlock(const uint8_t* src, int src_stride, uint8_t* dst, int w,
                        int h, int size) {
  for (int i = 0; i < h; ++i) {
    memcpy(dst, src, w);
    // Repeats the last real sample to fill the row, so w must be at least 1. With w 5 and size 16,
    // eleven bytes are added.
    if (w < size) memset(dst + w, dst[w - 1], size - w);
    dst += BPS;
    src += src_stride;
  }
  // Missing rows copy the full padded row above, so h must be at least 1 too.
  for (int i = h; i < size; ++i) {
    memcpy(dst, dst - BPS, size);
    dst += BPS;
  }
}

// Gathers len samples, src_stride apart, into a contiguous line and repeats the last one up to
// total_len. Stride 1 reads a row, the plane's stride reads a column.
static void ImportLine(const uint8_t* src, int src_stride, uint8_t* dst, int len,
                       int total_len) {
  int i;
  for (i = 0; i < len; ++i, src += src_stride) dst[i] = *src;
  for (; i < total_len; ++i) dst[i] = dst[len - 1];
}

void VP8IteratorImport(VP8EncIterator* const it, uint8_t* const tmp_32) {
  const VP8Encoder* const enc = it->enc_;
  const int x = it->x_, y = it->y_;
  const WebPPicture* const pic = enc->pic_;
  const uint8_t* const ysrc = pic->y + (y * pic->y_stride + x) * 16;
  const uint8_t* const usrc = pic->u + (y * pic->uv_stride + x) * 8;
  const uint8_t* const vsrc = pic->v + (y * pic->uv_stride + x) * 8;
  // Blocks on the right or bottom edge may be partial. For a width of 35, block x = 2 has w = 3,
  // and its chroma width rounds up to 2.
  const int w = (pic->width - x * 16 < 16) ? pic->width - x * 16 : 16;
  const int h = (pic->height - y * 16 < 16) ? pic->height - y * 16 : 16;
  const int uv_w = (w + 1) >> 1;
  const int uv_h = (h + 1) >> 1;

  ImportBlock(ysrc, pic->y_stride, it->yuv_in_ + Y_OFF_ENC, w, h, 16);
  ImportBlock(usrc, pic->uv_stride, it->yuv_in_ + U_OFF_ENC, uv_w, uv_h, 8);
  ImportBlock(vsrc, pic->uv_stride, it->yuv_in_ + V_OFF_ENC, uv_w, uv_h, 8);

  // Without tmp_32 only the samples are imported, and the boundaries keep the reconstructed
  // values.
  if (tmp_32 == nullptr) return;

  // Analysis predicts from the source samples around the block.
  InitLeft(it);
  if (x > 0) {
    if (y == 0) {
      it->y_left_[-1] = it->u_left_[-1] = it->v_left_[-1] = 127;
    } else {
      it->y_left_[-1] = ysrc[-1 - pic->y_stride];
      it->u_left_[-1] = usrc[-1 - pic->uv_stride];
      it->v_left_[-1] = vsrc[-1 - pic->uv_stride];
    }
    ImportLine(ysrc - 1, pic->y_stride, it->y_left_, h, 16);
    ImportLine(usrc - 1, pic->uv_stride, it->u_left_, uv_h, 8);
    ImportLine(vsrc - 1, pic->uv_stride, it->v_left_, uv_h, 8);
  }
  // Moves the top pointers to the caller's 32 bytes: 16 luma, 8 U, 8 V. They stay there until
  // VP8IteratorNext or VP8IteratorSetRow points them back at the encoder's rows, so tmp_32 must
  // live that long.
  it->y_top_ = tmp_32 + 0;
  it->uv_top_ = tmp_32 + 16;
  if (y == 0) {
    memset(tmp_32, 127, 32);
  } else {
    ImportLine(ysrc - pic->y_stride, 1, tmp_32, w, 16);
    ImportLine(usrc - pic->uv_stride, 1, tmp_32 + 16, uv_w, 8);
    ImportLine(vsrc - pic->uv_stride, 1, tmp_32 + 16 + 8, uv_w, 8);
  }
}

static void ExportBlock(const uint8_t* src, uint8_t* dst, int dst_stride, int w,
                        int h) {
  while (h-- > 0) {
    memcpy(dst, src, w);
    dst += dst_stride;
    src += BPS;
  }
}

// Writes the reconstruction over the same planes VP8IteratorImport reads, so a macroblock has to
// be imported before it is exported. Sizes are clipped as on import, which keeps the padding out
// of the picture.
void VP8IteratorExport(const VP8EncIterator* const it) {
  const VP8Encoder* const enc = it->enc_;
  if (!enc->config_->show_compressed) return;
  const int x = it->x_, y = it->y_;
  const uint8_t* const ysrc = it->yuv_out_ + Y_OFF_ENC;
  const uint8_t* const usrc = it->yuv_out_ + U_OFF_ENC;
  const uint8_t* const vsrc = it->yuv_out_ + V_OFF_ENC;
  const WebPPicture* const pic = enc->pic_;
  uint8_t* const ydst = pic->y + (y * pic->y_stride + x) * 16;
  uint8_t* const udst = pic->u + (y * pic->uv_stride + x) * 8;
  uint8_t* const vdst = pic->v + (y * pic->uv_stride + x) * 8;
  const int w = (pic->width - x * 16 < 16) ? pic->width - x * 16 : 16;
  const int h = (pic->height - y * 16 < 16) ? pic->height - y * 16 : 16;
  ExportBlock(ysrc, ydst, pic->y_stride, w, h);
  const int uv_w = (w + 1) >> 1;
  const int uv_h = (h + 1) >> 1;
  ExportBlock(usrc, udst, pic->uv_stride, uv_w, uv_h);
  ExportBlock(vsrc, vdst, pic->uv_stride, uv_w, uv_h);
}

//------------------------------------------------------------------------------
// Non-zero context flags

#define BIT(nz, n) (!!((nz) & (1 << (n))))

// Unpacks the neighbours' flags. From the block above come its bottom row (luma bits 12 to 15),
// from the left one its right column (3, 7, 11, 15), and likewise for chroma. nz_[-1] is read even
// at x = 0, so an entry must exist before the row.
void VP8IteratorNzToBytes(VP8EncIterator* const it) {
  const int tnz = it->nz_[0], lnz = it->nz_[-1];
  int* const top_nz = it->top_nz_;
  int* const left_nz = it->left_nz_;
  top_nz[0] = BIT(tnz, 12);
  top_nz[1] = BIT(tnz, 13);
  top_nz[2] = BIT(tnz, 14);
  top_nz[3] = BIT(tnz, 15);
  top_nz[4] = BIT(tnz, 18);
  top_nz[5] = BIT(tnz, 19);
  top_nz[6] = BIT(tnz, 22);
  top_nz[7] = BIT(tnz, 23);
  top_nz[8] = BIT(tnz, 24);  // the luma DC block
  left_nz[0] = BIT(lnz, 3);
  left_nz[1] = BIT(lnz, 7);
  left_nz[2] = BIT(lnz, 11);
  left_nz[3] = BIT(lnz, 15);
  left_nz[4] = BIT(lnz, 17);
  left_nz[5] = BIT(lnz, 19);
  left_nz[6] = BIT(lnz, 21);
  left_nz[7] = BIT(lnz, 23);
  // left_nz[8] is kept in the iterator.
}

void VP8IteratorBytesToNz(VP8EncIterator* const it) {
  uint32_t nz = 0;
  const int* const top_nz = it->top_nz_;
  const int* const left_nz = it->left_nz_;
  nz |= (top_nz[0] << 12) | (top_nz[1] << 13);
  nz |= (top_nz[2] << 14) | (top_nz[3] << 15);
  nz |= (top_nz[4] << 18) | (top_nz[5] << 19);
  nz |= (top_nz[6] << 22) | (top_nz[7] << 23);
  nz |= (top_nz[8] << 24);
  // Only edge blocks are packed. left_nz[3], [5] and [7] are left out because their bits 15, 19
  // and 23 belong to corner blocks already stored through top_nz[3], [5] and [7].
  nz |= (left_nz[0] << 3) | (left_nz[1] << 7);
  nz |= (left_nz[2] << 11);
  nz |= (left_nz[4] << 17) | (left_nz[6] << 21);
  *it->nz_ = nz;
}

#undef BIT

//------------------------------------------------------------------------------
// Walk and boundaries

void VP8IteratorSaveBoundary(VP8EncIterator* const it) {
  VP8Encoder* const enc = it->enc_;
  const int x = it->x_, y = it->y_;
  const uint8_t* const ysrc = it->yuv_out_ + Y_OFF_ENC;
  const uint8_t* const uvsrc = it->yuv_out_ + U_OFF_ENC;
  // The last column has no right neighbour, and the next row restarts through InitLeft.
  if (x < enc->mb_w_ - 1) {
    for (int i = 0; i < 16; ++i) it->y_left_[i] = ysrc[15 + i * BPS];
    for (int i = 0; i < 8; ++i) {
      it->u_left_[i] = uvsrc[7 + i * BPS];
      it->v_left_[i] = uvsrc[15 + i * BPS];
    }
    // The next block's corner is the last sample above this one. It has to be read before the
    // copies below overwrite the top row.
    it->y_left_[-1] = it->y_top_[15];
    it->u_left_[-1] = it->uv_top_[0 + 7];
    it->v_left_[-1] = it->uv_top_[8 + 7];
  }
  if (y < enc->mb_h_ - 1) {
    memcpy(it->y_top_, ysrc + 15 * BPS, 16);
    memcpy(it->uv_top_, uvsrc + 7 * BPS, 8 + 8);
  }
}

int VP8IteratorNext(VP8EncIterator* const it) {
  VP8Encoder* const enc = it->enc_;
  if (++it->x_ == enc->mb_w_) {
    // A new row resets all pointers and the left border. This also happens after the last row, so
    // callers must stop on a 0 return instead of using the position.
    VP8IteratorSetRow(it, ++it->y_);
  } else {
    it->preds_ += 4;
    it->mb_ += 1;
    it->nz_ += 1;
    it->y_top_ = enc->y_top_ + it->x_ * 16;
    it->uv_top_ = enc->uv_top_ + it->x_ * 16;
  }
  return (0 < --it->count_down_);
}

//------------------------------------------------------------------------------
// Modes

void VP8SetIntra16Mode(const VP8EncIterator* const it, int mode) {
  // Fills all 16 sub-block entries with the one mode, so that 4x4 neighbours find a mode context
  // at any edge position.
  uint8_t* preds = it->preds_;
  for (int y = 0; y < 4; ++y) {
    memset(preds, mode, 4);
    preds += it->enc_->preds_w_;
  }
  it->mb_->type_ = 1;
}

void VP8SetIntra4Mode(const VP8EncIterator* const it, const uint8_t* modes) {
  uint8_t* preds = it->preds_;
  for (int y = 4; y > 0; --y) {
    memcpy(preds, modes, 4 * sizeof(*modes));
    preds += it->enc_->preds_w_;
    modes += 4;
  }
  it->mb_->type_ = 0;
}

void VP8SetIntraUVMode(const VP8EncIterator* const it, int mode) {
  it->mb_->uv_mode_ = mode;
}

void VP8SetSkip(const VP8EncIterator* const it, int skip) {
  it->mb_->skip_ = skip;
}

void VP8SetSegment(const VP8EncIterator* const it, int segment) {
  it->mb_->segment_ = segment;
}

//------------------------------------------------------------------------------
// 4x4 sub-block walk

void VP8IteratorStartI4(VP8EncIterator* const it) {
  const VP8Encoder* const enc = it->enc_;
  it->i4_ = 0;
  // In the boundary array the left column runs upwards, then come the corner at index 16 and the
  // top row from 17. A sub-block's entry in VP8TopLeftI4 is the index of its first top sample: a
  // step right adds 4, a step down subtracts 4.
  it->i4_top_ = it->i4_boundary_ + VP8TopLeftI4[0];
  // The left column bottom-up, then the corner.
  for (int i = 0; i < 17; ++i) it->i4_boundary_[i] = it->y_left_[15 - i];
  for (int i = 0; i < 16; ++i) it->i4_boundary_[17 + i] = it->y_top_[i];
  if (it->x_ < enc->mb_w_ - 1) {
    // Sub-block 3 predicts from four samples beyond the macroblock, which belong to the block
    // above and to the right.
    for (int i = 16; i < 16 + 4; ++i) it->i4_boundary_[17 + i] = it->y_top_[i];
  } else {  // the last top sample, repeated
    for (int i = 16; i < 16 + 4; ++i) {
      it->i4_boundary_[17 + i] = it->i4_boundary_[17 + 15];
    }
  }
  // Loads the flags that the sub-block loops then update in place.
  VP8IteratorNzToBytes(it);
}

int VP8IteratorRotateI4(VP8EncIterator* const it, const uint8_t* const yuv_out) {
  const uint8_t* const blk = yuv_out + VP8Scan[it->i4_];
  uint8_t* const top = it->i4_top_;
  // The bottom row becomes the top of the sub-block below.
  for (int i = 0; i <= 3; ++i) top[-4 + i] = blk[i + 3 * BPS];
  if ((it->i4_ & 3) != 3) {  // the right column is the next one's left
    // Only three samples are stored, bottom to top: the fourth, the bottom right one, was already
    // written to top[-1] by the loop above.
    for (int i = 0; i <= 2; ++i) top[i] = blk[3 + (2 - i) * BPS];
  } else {  // the right sub-blocks see the top-right samples again
    // For sub-block 3, indices 33 to 36 move down to 29 to 32, exactly where sub-block 7 looks for
    // its top-right samples.
    for (int i = 0; i <= 3; ++i) top[i] = top[i + 4];
  }
  ++it->i4_;
  if (it->i4_ == 16) return 0;
  it->i4_top_ = it->i4_boundary_ + VP8TopLeftI4[it->i4_];
  return 1;
}

// Reconstruction, loop filtering, dithering and row emission of lossy frames.
#include <cstring>

#include "src/dec/vp8i_dec.h"
#include "src/dsp/dec.h"
#include "src/utils/utils.h"

// Rows above and below a macroblock row that filtering may still change,
// for filter types none, simple and complex.
static const uint8_t kFilterExtraRows[3] = {0, 2, 8};

// Dithering amplitude by chroma AC quantiser index.
static const uint8_t kQuantToDitherAmp[12] = {8, 7, 6, 4, 4, 2, 2, 2, 1, 1, 1, 1};
// Must equal the length of kQuantToDitherAmp, since it guards the index into that table.
#define DITHER_AMP_TAB_SIZE 12
// Macroblocks with a dither strength below this are left alone by DitherRow.
#define MIN_DITHER_AMP 4

// Offsets of the 16 luma 4x4 blocks in the work area.
static const uint16_t kScan[16] = {
    0 + 0 * BPS,  4 + 0 * BPS,  8 + 0 * BPS,  12 + 0 * BPS,
    0 + 4 * BPS,  4 + 4 * BPS,  8 + 4 * BPS,  12 + 4 * BPS,
    0 + 8 * BPS,  4 + 8 * BPS,  8 + 8 * BPS,  12 + 8 * BPS,
    0 + 12 * BPS, 4 + 12 * BPS, 8 + 12 * BPS, 12 + 12 * BPS,
};

//------------------------------------------------------------------------------
// Dithering set-up

void VP8InitDithering(const WebPDecoderOptions* options, VP8Decoder* dec) {
  if (options == nullptr || dec == nullptr) return;
  const int d = options->dithering_strength;
  const int max_amp = 255;
  // Maps a strength of 0..100 to 0..255, clamping values outside. Strength 50 gives 50 * 255 / 100
  // = 127.
  const int f = (d < 0) ? 0 : (d > 100) ? max_amp : (d * max_amp / 100);
  if (f > 0) {
    int all_amp = 0;
    for (int s = 0; s < NUM_MB_SEGMENTS; ++s) {
      VP8QuantMatrix* const dqm = &dec->dqm_[s];
      // Quantiser indices past the table leave dither_ as it was. With f = 127 and index 3 the
      // amplitude is (127 * 4) >> 3 = 63, so finer quantisers receive stronger dithering.
      if (dqm->uv_quant_ < DITHER_AMP_TAB_SIZE) {
        const int idx = (dqm->uv_quant_ < 0) ? 0 : dqm->uv_quant_;
        dqm->dither_ = (f * kQuantToDitherAmp[idx]) >> 3;
      }
      all_amp |= dqm->dither_;
    }
    // The generator is started, and the per-row pass enabled, only if at least one segment has a
    // non-zero amplitude.
    if (all_amp != 0) {
      VP8InitRandom(&dec->dithering_rg_, 1.0f);
      dec->dither_ = 1;
    }
  }
  // Kept within 0..100 whatever the caller passed. VP8DecompressAlphaRows smooths the plane when
  // this is above zero.
  dec->alpha_dithering_ = options->alpha_dithering_strength;
  if (dec->alpha_dithering_ > 100) {
    dec->alpha_dithering_ = 100;
  } else if (dec->alpha_dithering_ < 0) {
    dec->alpha_dithering_ = 0;
  }
}

// Draws 64 random values of strength amp first, then combines them with the 8x8 block in one call.
static void Dither8x8(VP8Random* const rg, uint8_t* dst, int bps, int amp) {
  uint8_t dither[64];
  for (int i = 0; i < 8 * 8; ++i) {
    dither[i] = static_cast<uint8_t>(VP8RandomBits2(rg, VP8_DITHER_AMP_BITS + 1, amp));
  }
  VP8DitherCombine8x8(dither, dst, bps);
}

// Adds noise to the chroma planes of the cached row, leaving luma as it is. Macroblocks draw from
// one shared generator, so the left-to-right, U-before-V order is part of the result.
static void DitherRow(VP8Decoder* const dec) {
  for (int mb_x = dec->tl_mb_x_; mb_x < dec->br_mb_x_; ++mb_x) {
    const VP8ThreadContext* const ctx = &dec->thread_ctx_;
    const VP8MBData* const data = ctx->mb_data_ + mb_x;
    const int cache_id = ctx->id_;
    const int uv_bps = dec->cache_uv_stride_;
    if (data->dither_ >= MIN_DITHER_AMP) {
      uint8_t* const u_dst = dec->cache_u_ + cache_id * 8 * uv_bps + mb_x * 8;
      uint8_t* const v_dst = dec->cache_v_ + cache_id * 8 * uv_bps + mb_x * 8;
      Dither8x8(&dec->dithering_rg_, u_dst, uv_bps, data->dither_);
      Dither8x8(&dec->dithering_rg_, v_dst, uv_bps, data->dither_);
    }
  }
}

//------------------------------------------------------------------------------
// Reconstruction

static inline void DoTransform(uint32_t bits, const int16_t* const src,
                               uint8_t* const dst) {
  // The top two bits describe the current 4x4 block: 0 adds nothing, 1 has just a DC term, 2 suits
  // the short AC3 transform and 3 needs the full one. Callers shift left by 2 to bring up the next
  // block.
  switch (bits >> 30) {
    case 3:
      VP8Transform(src, dst, 0);
      break;
    case 2:
      VP8TransformAC3(src, dst);
      break;
    case 1:
      VP8TransformDC(src, dst);
      break;
    default:
      break;
  }
}

static void DoUVTransform(uint32_t bits, const int16_t* const src,
                          uint8_t* const dst) {
  // The low byte holds two bits for each of the four 4x4 blocks of one chroma plane. The mask 0xaa
  // picks the upper bit of each pair: 0x05 means two DC-only blocks, while 0x02 calls for the full
  // transform.
  if (bits & 0xff) {
    if (bits & 0xaa) {
      VP8TransformUV(src, dst);  // some blocks have AC coefficients
    } else {
      VP8TransformDCUV(src, dst);
    }
  }
}

// DC prediction averages neighbouring samples, so picture edges need variants that leave out the
// missing side. At mb_x = 0, mb_y = 3 the result is B_DC_PRED_NOLEFT. Other modes pass through and
// rely on the border values ReconstructRow writes.
static int CheckMode(int mb_x, int mb_y, int mode) {
  if (mode == DC_PRED) {
    if (mb_x == 0) {
      return (mb_y == 0) ? B_DC_PRED_NOTOPLEFT : B_DC_PRED_NOLEFT;
    } else {
      return (mb_y == 0) ? B_DC_PRED_NOTOP : DC_PRED;
    }
  }
  return mode;
}

static inline void Copy32b(uint8_t* const dst, const uint8_t* const src) {
  memcpy(dst, src, 4);
}

// Rebuilds one macroblock row in the small work area yuv_b_, then copies each finished macroblock
// to the cache. Prediction needs unfiltered neighbours, so it reads the work area and yuv_t_,
// never the cache, which the loop filter changes in place.
static void ReconstructRow(const VP8Decoder* const dec,
                           const VP8ThreadContext* ctx) {
  const int mb_y = ctx->mb_y_;
  const int cache_id = ctx->id_;
  uint8_t* const y_dst = dec->yuv_b_ + Y_OFF;
  uint8_t* const u_dst = dec->yuv_b_ + U_OFF;
  uint8_t* const v_dst = dec->yuv_b_ + V_OFF;

  // Left column of the blocks.
  for (int j = 0; j < 16; ++j) y_dst[j * BPS - 1] = 129;
  for (int j = 0; j < 8; ++j) {
    u_dst[j * BPS - 1] = 129;
    v_dst[j * BPS - 1] = 129;
  }

  // Top-left corner (and the row above, on the first row).
  if (mb_y > 0) {
    y_dst[-1 - BPS] = u_dst[-1 - BPS] = v_dst[-1 - BPS] = 129;
  } else {
    // On the first row the missing samples above are 127. The 16 + 4 + 1 luma bytes cover the
    // corner, the block width and the four top-right samples; nothing overwrites that row with
    // yuv_t_ data while mb_y is 0.
    memset(y_dst - BPS - 1, 127, 16 + 4 + 1);
    memset(u_dst - BPS - 1, 127, 8 + 1);
    memset(v_dst - BPS - 1, 127, 8 + 1);
  }

  for (int mb_x = 0; mb_x < dec->mb_w_; ++mb_x) {
    const VP8MBData* const block = ctx->mb_data_ + mb_x;

    // The previous macroblock's right columns become this one's left border.
    if (mb_x > 0) {
      // Starting at j = -1 also carries the end of the row above, which becomes the new top-left
      // corner. This must happen before the next top samples are loaded over it.
      for (int j = -1; j < 16; ++j) Copy32b(&y_dst[j * BPS - 4], &y_dst[j * BPS + 12]);
      for (int j = -1; j < 8; ++j) {
        Copy32b(&u_dst[j * BPS - 4], &u_dst[j * BPS + 4]);
        Copy32b(&v_dst[j * BPS - 4], &v_dst[j * BPS + 4]);
      }
    }
    {
      VP8TopSamples* const top_yuv = dec->yuv_t_ + mb_x;
      const int16_t* const coeffs = block->coeffs_;
      // Two bits per luma block, with block 0 in the highest pair, as DoTransform expects.
      uint32_t bits = block->non_zero_y_;

      // yuv_t_ still holds the bottom samples of the row above at this position; they are replaced
      // once this macroblock is done.
      if (mb_y > 0) {
        memcpy(y_dst - BPS, top_yuv[0].y, 16);
        memcpy(u_dst - BPS, top_yuv[0].u, 8);
        memcpy(v_dst - BPS, top_yuv[0].v, 8);
      }

      if (block->is_i4x4_) {
        // Four samples right of the macroblock's top edge, needed by 4x4 prediction. They come
        // from the next entry of yuv_t_, which this row has not overwritten yet.
        uint32_t* const top_right = reinterpret_cast<uint32_t*>(y_dst - BPS + 16);
        if (mb_y > 0) {
          if (mb_x >= dec->mb_w_ - 1) {  // rightmost: replicate pixel 15
            memset(top_right, top_yuv[0].y[15], sizeof(*top_right));
          } else {
            memcpy(top_right, top_yuv[1].y, sizeof(*top_right));
          }
        }
        // Sub-block rows 1 to 3 use the macroblock's top-right samples too.
        memcpy(y_dst - BPS + 16 + 4 * BPS, top_right, 4);
        memcpy(y_dst - BPS + 16 + 8 * BPS, top_right, 4);
        memcpy(y_dst - BPS + 16 + 12 * BPS, top_right, 4);

        // Prediction and residual must alternate block by block, because later blocks predict from
        // the finished pixels of earlier ones.
        for (int n = 0; n < 16; ++n, bits <<= 2) {
          uint8_t* const dst = y_dst + kScan[n];
          VP8PredLuma4[block->imodes_[n]](dst);
          DoTransform(bits, coeffs + n * 16, dst);
        }
      } else {
        // A 16x16 macroblock is predicted in one go, so residuals can be added afterwards, or
        // skipped altogether when no block has coefficients.
        const int pred_func = CheckMode(mb_x, mb_y, block->imodes_[0]);
        VP8PredLuma16[pred_func](y_dst);
        if (bits != 0) {
          for (int n = 0; n < 16; ++n, bits <<= 2) {
            DoTransform(bits, coeffs + n * 16, y_dst + kScan[n]);
          }
        }
      }
      {
        const uint32_t bits_uv = block->non_zero_uv_;
        const int pred_func = CheckMode(mb_x, mb_y, block->uvmode_);
        VP8PredChroma8[pred_func](u_dst);
        VP8PredChroma8[pred_func](v_dst);
        // Luma takes the first 16 blocks of 16 coefficients, U the next 4 and V the 4 after that,
        // hence the offsets 256 and 320.
        DoUVTransform(bits_uv >> 0, coeffs + 16 * 16, u_dst);
        DoUVTransform(bits_uv >> 8, coeffs + 20 * 16, v_dst);
      }

      // Unfiltered bottom samples for the next row's prediction.
      if (mb_y < dec->mb_h_ - 1) {
        memcpy(top_yuv[0].y, y_dst + 15 * BPS, 16);
        memcpy(top_yuv[0].u, u_dst + 7 * BPS, 8);
        memcpy(top_yuv[0].v, v_dst + 7 * BPS, 8);
      }
    }
    // Into the cache.
    {
      // cache_id selects a slot of 16 luma and 8 chroma rows, so a row can be built in one slot
      // while others still hold earlier rows.
      const int y_offset = cache_id * 16 * dec->cache_y_stride_;
      const int uv_offset = cache_id * 8 * dec->cache_uv_stride_;
      uint8_t* const y_out = dec->cache_y_ + mb_x * 16 + y_offset;
      uint8_t* const u_out = dec->cache_u_ + mb_x * 8 + uv_offset;
      uint8_t* const v_out = dec->cache_v_ + mb_x * 8 + uv_offset;
      for (int j = 0; j < 16; ++j) {
        memcpy(y_out + j * dec->cache_y_stride_, y_dst + j * BPS, 16);
      }
      for (int j = 0; j < 8; ++j) {
        memcpy(u_out + j * dec->cache_uv_stride_, u_dst + j * BPS, 8);
        memcpy(v_out + j * dec->cache_uv_stride_, v_dst + j * BPS, 8);
      }
    }
  }
}

//------------------------------------------------------------------------------
// Loop filter

static void DoFilter(const VP8Decoder* const dec, int mb_x, int mb_y) {
  const VP8ThreadContext* const ctx = &dec->thread_ctx_;
  const int cache_id = ctx->id_;
  const int y_bps = dec->cache_y_stride_;
  const VP8FInfo* const f_info = ctx->f_info_ + mb_x;
  uint8_t* const y_dst = dec->cache_y_ + cache_id * 16 * y_bps + mb_x * 16;
  const int ilevel = f_info->f_ilevel_;
  const int limit = f_info->f_limit_;
  // VP8PrecomputeFilterStrengths stores 0 here to switch filtering off; the other strength fields
  // are not set in that case.
  if (limit == 0) return;
  if (dec->filter_type_ == 1) {  // simple
    // Macroblock edges use a higher threshold than inner ones: a limit of 68 gives 2 * 72 + 1 =
    // 145 at the edge and 2 * 68 + 1 = 137 inside.
    if (mb_x > 0) VP8SimpleHFilter16(y_dst, y_bps, 2 * (limit + 4) + 1);
    if (f_info->f_inner_) VP8SimpleHFilter16i(y_dst, y_bps, 2 * limit + 1);
    if (mb_y > 0) VP8SimpleVFilter16(y_dst, y_bps, 2 * (limit + 4) + 1);
    if (f_info->f_inner_) VP8SimpleVFilter16i(y_dst, y_bps, 2 * limit + 1);
  } else {  // complex
    const int uv_bps = dec->cache_uv_stride_;
    uint8_t* const u_dst = dec->cache_u_ + cache_id * 8 * uv_bps + mb_x * 8;
    uint8_t* const v_dst = dec->cache_v_ + cache_id * 8 * uv_bps + mb_x * 8;
    const int hev_thresh = f_info->hev_thresh_;
    const int mb_thresh = 2 * (limit + 4) + 1;
    const int in_thresh = 2 * limit + 1;
    if (mb_x > 0) {
      VP8HFilter16(y_dst, y_bps, mb_thresh, ilevel, hev_thresh);
      VP8HFilter8(u_dst, v_dst, uv_bps, mb_thresh, ilevel, hev_thresh);
    }
    if (f_info->f_inner_) {
      VP8HFilter16i(y_dst, y_bps, in_thresh, ilevel, hev_thresh);
      VP8HFilter8i(u_dst, v_dst, uv_bps, in_thresh, ilevel, hev_thresh);
    }
    if (mb_y > 0) {
      VP8VFilter16(y_dst, y_bps, mb_thresh, ilevel, hev_thresh);
      VP8VFilter8(u_dst, v_dst, uv_bps, mb_thresh, ilevel, hev_thresh);
    }
    if (f_info->f_inner_) {
      VP8VFilter16i(y_dst, y_bps, in_thresh, ilevel, hev_thresh);
      VP8VFilter8i(u_dst, v_dst, uv_bps, in_thresh, ilevel, hev_thresh);
    }
  }
}

static void FilterRow(const VP8Decoder* const dec) {
  const int mb_y = dec->thread_ctx_.mb_y_;
  // Runs left to right because a macroblock's left-edge filter also alters its left neighbour,
  // which must have had its own pass already.
  for (int mb_x = dec->tl_mb_x_; mb_x < dec->br_mb_x_; ++mb_x) {
    DoFilter(dec, mb_x, mb_y);
  }
}

void VP8PrecomputeFilterStrengths(VP8Decoder* const dec) {
  // Works out strengths for each segment, with and without 4x4 prediction, so that the
  // per-macroblock choice is a table lookup.
  if (dec->filter_type_ == 0) return;
  const VP8FilterHeader* const hdr = &dec->filter_hdr_;
  for (int s = 0; s < NUM_MB_SEGMENTS; ++s) {
    int base_level;
    if (dec->segment_hdr_.use_segment_) {
      base_level = dec->segment_hdr_.filter_strength_[s];
      // In delta mode the segment value is an offset to the frame level; in absolute mode it
      // replaces it.
      if (!dec->segment_hdr_.absolute_delta_) base_level += hdr->level_;
      // The segment's level is a level of its own before any delta: the
      // format's reference decoder brings it into 0..63 first.
      base_level = (base_level < 0) ? 0 : (base_level > 63) ? 63 : base_level;
    } else {
      base_level = hdr->level_;
    }
    for (int i4x4 = 0; i4x4 <= 1; ++i4x4) {
      VP8FInfo* const info = &dec->fstrengths_[s][i4x4];
      int level = base_level;
      if (hdr->use_lf_delta_) {
        // The frame type and 4x4 adjustments are added to the clamped base, and the sum is clamped
        // again. A base of 60 with deltas 5 and -4 ends at 61, not 59, as the two are summed
        // before clamping.
        level += hdr->ref_lf_delta_[0];
        if (i4x4) level += hdr->mode_lf_delta_[0];
      }
      level = (level < 0) ? 0 : (level > 63) ? 63 : level;
      if (level > 0) {
        int ilevel = level;
        // Sharpness lowers the inner level. With level 32 and sharpness 5 it becomes 32 >> 2 = 8,
        // then is capped at 9 - 5 = 4.
        if (hdr->sharpness_ > 0) {
          ilevel >>= (hdr->sharpness_ > 4) ? 2 : 1;
          if (ilevel > 9 - hdr->sharpness_) ilevel = 9 - hdr->sharpness_;
        }
        if (ilevel < 1) ilevel = 1;
        info->f_ilevel_ = static_cast<uint8_t>(ilevel);
        // The largest value is 2 * 63 + 63 = 189, so it fits a byte. Level 32 with an inner level
        // of 4 gives 68.
        info->f_limit_ = static_cast<uint8_t>(2 * level + ilevel);
        info->hev_thresh_ = (level >= 40) ? 2 : (level >= 15) ? 1 : 0;
      } else {
        info->f_limit_ = 0;  // no filtering
      }
      info->f_inner_ = static_cast<uint8_t>(i4x4);
    }
  }
}

//------------------------------------------------------------------------------
// Row emission

// Filters, dithers and hands the finished rows of one macroblock row to io.
static int FinishRow(void* arg1, void* arg2) {
  // The signature is that of a worker hook. VP8ProcessRow also calls this directly when no thread
  // is used, with the caller's io instead of the context's copy.
  VP8Decoder* const dec = static_cast<VP8Decoder*>(arg1);
  VP8Io* const io = static_cast<VP8Io*>(arg2);
  int ok = 1;
  const VP8ThreadContext* const ctx = &dec->thread_ctx_;
  const int cache_id = ctx->id_;
  // The bottom rows of a macroblock row may still change when the row below is filtered, so this
  // many are held back and go out with the next call.
  const int extra_y_rows = kFilterExtraRows[dec->filter_type_];
  const int ysize = extra_y_rows * dec->cache_y_stride_;
  const int uvsize = (extra_y_rows / 2) * dec->cache_uv_stride_;
  const int y_offset = cache_id * 16 * dec->cache_y_stride_;
  const int uv_offset = cache_id * 8 * dec->cache_uv_stride_;
  // Starts above the slot, at the rows held back last time. They sit at the end of the previous
  // slot or, for slot 0, in the space reserved above the cache.
  uint8_t* const ydst = dec->cache_y_ - ysize + y_offset;
  uint8_t* const udst = dec->cache_u_ - uvsize + uv_offset;
  uint8_t* const vdst = dec->cache_v_ - uvsize + uv_offset;
  const int mb_y = ctx->mb_y_;
  const int is_first_row = (mb_y == 0);
  // The crop window decides which row is last, so nothing is held back for a row that will not be
  // needed.
  const int is_last_row = (mb_y >= dec->br_mb_y_ - 1);

  // The order is fixed: pixels must exist before filtering, and noise goes on afterwards so that
  // the filter does not smooth it away.
  if (dec->mt_method_ == 2) ReconstructRow(dec, ctx);
  if (ctx->filter_row_) FilterRow(dec);
  if (dec->dither_) DitherRow(dec);

  if (io->put != nullptr) {
    int y_start = mb_y * 16;
    int y_end = (mb_y + 1) * 16;
    if (!is_first_row) {
      y_start -= extra_y_rows;
      io->y = ydst;
      io->u = udst;
      io->v = vdst;
    } else {
      io->y = dec->cache_y_ + y_offset;
      io->u = dec->cache_u_ + uv_offset;
      io->v = dec->cache_v_ + uv_offset;
    }
    if (!is_last_row) y_end -= extra_y_rows;
    if (y_end > io->crop_bottom) y_end = io->crop_bottom;

    io->a = nullptr;
    // The range test is needed because VP8DecompressAlphaRows answers an empty range with null,
    // which would be taken for a decoding error.
    if (dec->alpha_data_ != nullptr && y_start < y_end) {
      io->a = VP8DecompressAlphaRows(dec, io, y_start, y_end - y_start);
      if (io->a == nullptr) {
        return VP8SetError(dec, VP8_STATUS_BITSTREAM_ERROR,
                           "Could not decode alpha data.");
      }
    }
    // Skips lines above the crop window. Alpha was requested from the uncropped start, so its
    // pointer moves by the same number of lines, with the picture width as stride.
    if (y_start < io->crop_top) {
      const int delta_y = io->crop_top - y_start;
      y_start = io->crop_top;
      io->y += dec->cache_y_stride_ * delta_y;
      io->u += dec->cache_uv_stride_ * (delta_y >> 1);
      io->v += dec->cache_uv_stride_ * (delta_y >> 1);
      if (io->a != nullptr) io->a += io->width * delta_y;
    }
    if (y_start < y_end) {
      io->y += io->crop_left;
      io->u += io->crop_left >> 1;
      io->v += io->crop_left >> 1;
      if (io->a != nullptr) io->a += io->crop_left;
      // Row positions given to the callback count from the top of the crop window, not of the
      // picture.
      io->mb_y = y_start - io->crop_top;
      io->mb_w = io->crop_right - io->crop_left;
      io->mb_h = y_end - y_start;
      // A zero from the callback becomes the result and so stops the decode.
      ok = io->put(io);
    }
  }
  // Carry the rows that filtering may still change above cache row 0.
  if (cache_id + 1 == dec->num_caches_) {
    if (!is_last_row) {
      memcpy(dec->cache_y_ - ysize, ydst + 16 * dec->cache_y_stride_, ysize);
      memcpy(dec->cache_u_ - uvsize, udst + 8 * dec->cache_uv_stride_, uvsize);
      memcpy(dec->cache_v_ - uvsize, vdst + 8 * dec->cache_uv_stride_, uvsize);
    }
  }
  return ok;
}

int VP8ProcessRow(VP8Decoder* dec, VP8Io* io) {
  int ok = 1;
  VP8ThreadContext* const ctx = &dec->thread_ctx_;
  // Rows outside the range set by VP8EnterCritical do not influence the visible pixels, so
  // filtering them would be wasted.
  const int filter_row = (dec->filter_type_ > 0) &&
                         (dec->mb_y_ >= dec->tl_mb_y_) &&
                         (dec->mb_y_ <= dec->br_mb_y_);
  if (dec->mt_method_ == 0) {
    ctx->mb_y_ = dec->mb_y_;
    ctx->filter_row_ = filter_row;
    ReconstructRow(dec, ctx);
    ok = FinishRow(dec, io);
  } else {
    WebPWorker* const worker = &dec->worker_;
    // Waits for the previous row before the shared context is changed, since the worker reads it.
    // A failure there surfaces here, one row late.
    ok &= WebPGetWorkerInterface()->Sync(worker);
    if (ok) {
      // The worker gets its own copy of io because FinishRow modifies the plane pointers and row
      // fields.
      ctx->io_ = *io;
      ctx->id_ = dec->cache_id_;
      ctx->mb_y_ = dec->mb_y_;
      ctx->filter_row_ = filter_row;
      // The worker takes this row; the main thread parses into the other.
      VP8MBData* const tmp = ctx->mb_data_;
      // Swapping pointers hands over the parsed data without copying it, and is sound only because
      // the worker is idle after the Sync.
      ctx->mb_data_ = dec->mb_data_;
      dec->mb_data_ = tmp;
      if (filter_row) {
        VP8FInfo* const ftmp = ctx->f_info_;
        ctx->f_info_ = dec->f_info_;
        dec->f_info_ = ftmp;
      }
      WebPGetWorkerInterface()->Launch(worker);
      // Slots are used in turn: with three caches the ids run 0, 1, 2, 0.
      if (++dec->cache_id_ == dec->num_caches_) dec->cache_id_ = 0;
    }
  }
  return ok;
}

//------------------------------------------------------------------------------
// Set-up and end of a frame

VP8StatusCode VP8EnterCritical(VP8Decoder* dec, VP8Io* io) {
  // Setup runs first because the crop window and the filtering flag read below may be filled in by
  // it.
  if (io->setup != nullptr && !io->setup(io)) {
    VP8SetError(dec, VP8_STATUS_USER_ABORT, "Frame setup failed");
    return dec->status_;
  }
  // Must come before filter_type_ is used as an index for the extra rows and, later, to size
  // memory.
  if (io->bypass_filtering) dec->filter_type_ = 0;

  {
    const int extra_pixels = kFilterExtraRows[dec->filter_type_];
    if (dec->filter_type_ == 2) {
      // Complex filtering depends on everything above and to the left.
      dec->tl_mb_x_ = 0;
      dec->tl_mb_y_ = 0;
    } else {
      // Starts filtering early enough for the filter's reach: crop_left 40 with 2 extra pixels
      // gives 38 >> 4 = 2. Near the border the value can turn negative and is set to 0.
      dec->tl_mb_x_ = (io->crop_left - extra_pixels) >> 4;
      dec->tl_mb_y_ = (io->crop_top - extra_pixels) >> 4;
      if (dec->tl_mb_x_ < 0) dec->tl_mb_x_ = 0;
      if (dec->tl_mb_y_ < 0) dec->tl_mb_y_ = 0;
    }
    // An exclusive bound, rounded up: crop_bottom 100 with 2 extra pixels gives 117 >> 4 = 7, so
    // rows 0..6 are covered.
    dec->br_mb_y_ = (io->crop_bottom + 15 + extra_pixels) >> 4;
    dec->br_mb_x_ = (io->crop_right + 15 + extra_pixels) >> 4;
    if (dec->br_mb_x_ > dec->mb_w_) dec->br_mb_x_ = dec->mb_w_;
    if (dec->br_mb_y_ > dec->mb_h_) dec->br_mb_y_ = dec->mb_h_;
  }
  VP8PrecomputeFilterStrengths(dec);
  return VP8_STATUS_OK;
}

int VP8ExitCritical(VP8Decoder* dec, VP8Io* io) {
  int ok = 1;
  // The worker may still be delivering its last row, so it has to finish before teardown releases
  // what the callback uses. Teardown runs even if the Sync reports a failure.
  if (dec->mt_method_ > 0) ok = WebPGetWorkerInterface()->Sync(&dec->worker_);
  if (io->teardown != nullptr) io->teardown(io);
  return ok;
}

static int InitThreadContext(VP8Decoder* const dec) {
  dec->cache_id_ = 0;
  if (dec->mt_method_ > 0) {
    WebPWorker* const worker = &dec->worker_;
    if (!WebPGetWorkerInterface()->Reset(worker)) {
      return VP8SetError(dec, VP8_STATUS_OUT_OF_MEMORY,
                         "thread initialization failed.");
    }
    worker->data1 = dec;
    worker->data2 = &dec->thread_ctx_.io_;
    worker->hook = FinishRow;
    // Threading needs a slot to fill while another is in use; filtering adds a third because it
    // also touches lines of the previous row.
    dec->num_caches_ = (dec->filter_type_ > 0) ? 3 : 2;
  } else {
    dec->num_caches_ = 1;
  }
  return 1;
}

// Carves the frame's working arrays out of one block. It depends on num_caches_ from
// InitThreadContext and on the final filter_type_, so both must be settled first.
static int AllocateMemory(VP8Decoder* const dec) {
  const int num_caches = dec->num_caches_;
  const int mb_w = dec->mb_w_;
  const uint64_t intra_pred_mode_size = 4ULL * mb_w;
  const uint64_t top_size = sizeof(VP8TopSamples) * static_cast<uint64_t>(mb_w);
  // The extra entry stands left of the first macroblock; mb_info_ points past it, which makes
  // index -1 valid.
  const uint64_t mb_info_size = (mb_w + 1ULL) * sizeof(VP8MB);
  const uint64_t f_info_size =
      (dec->filter_type_ > 0)
          ? mb_w * (dec->mt_method_ > 0 ? 2ULL : 1ULL) * sizeof(VP8FInfo)
          : 0;
  const uint64_t yuv_size = YUV_SIZE * sizeof(*dec->yuv_b_);
  const uint64_t mb_data_size =
      (dec->mt_method_ == 2 ? 2ULL : 1ULL) * mb_w * sizeof(*dec->mb_data_);
  // The factor 3 / 2 accounts for the two chroma planes: one cache with 8 extra lines gives (16 +
  // 8) * 3 / 2 = 36.
  const uint64_t cache_height =
      (16ULL * num_caches + kFilterExtraRows[dec->filter_type_]) * 3 / 2;
  const uint64_t cache_size = top_size * cache_height;
  const uint64_t needed = intra_pred_mode_size + top_size + mb_info_size +
                          f_info_size + yuv_size + mb_data_size + cache_size +
                          31;  // alignment

  // A block that is large enough is reused for later frames. The recorded size drops to 0 before
  // allocating, so a failure does not leave a stale size behind.
  if (needed > dec->mem_size_) {
    WebPSafeFree(dec->mem_);
    dec->mem_size_ = 0;
    dec->mem_ = WebPSafeMalloc(needed, sizeof(uint8_t));
    if (dec->mem_ == nullptr) {
      return VP8SetError(dec, VP8_STATUS_OUT_OF_MEMORY,
                         "no memory during frame initialization.");
    }
    dec->mem_size_ = static_cast<size_t>(needed);
  }

  uint8_t* mem = static_cast<uint8_t*>(dec->mem_);
  dec->intra_t_ = mem;
  mem += intra_pred_mode_size;

  dec->yuv_t_ = reinterpret_cast<VP8TopSamples*>(mem);
  mem += top_size;

  dec->mb_info_ = reinterpret_cast<VP8MB*>(mem) + 1;
  mem += mb_info_size;

  dec->f_info_ = f_info_size ? reinterpret_cast<VP8FInfo*>(mem) : nullptr;
  mem += f_info_size;
  dec->thread_ctx_.id_ = 0;
  dec->thread_ctx_.f_info_ = dec->f_info_;
  if (dec->filter_type_ > 0 && dec->mt_method_ > 0) {
    // The worker filters from the second half while the first is filled.
    dec->thread_ctx_.f_info_ += mb_w;
  }

  // Rounds up to a multiple of 32, so an address ending in 0x21 moves to 0x40. The 31 spare bytes
  // in the total pay for this step.
  mem = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mem) + 31) & ~static_cast<uintptr_t>(31));
  dec->yuv_b_ = mem;
  mem += yuv_size;

  dec->mb_data_ = reinterpret_cast<VP8MBData*>(mem);
  dec->thread_ctx_.mb_data_ = reinterpret_cast<VP8MBData*>(mem);
  // With method 2 the worker reconstructs from one half while the parser fills the other;
  // otherwise both pointers share one array.
  if (dec->mt_method_ == 2) dec->thread_ctx_.mb_data_ += mb_w;
  mem += mb_data_size;

  dec->cache_y_stride_ = 16 * mb_w;
  dec->cache_uv_stride_ = 8 * mb_w;
  {
    const int extra_rows = kFilterExtraRows[dec->filter_type_];
    const int extra_y = extra_rows * dec->cache_y_stride_;
    const int extra_uv = (extra_rows / 2) * dec->cache_uv_stride_;
    // Each plane begins after its own reserved lines, which lets FinishRow address rows above slot
    // 0 without leaving the block.
    dec->cache_y_ = mem + extra_y;
    dec->cache_u_ = dec->cache_y_ + 16 * num_caches * dec->cache_y_stride_ + extra_uv;
    dec->cache_v_ = dec->cache_u_ + 8 * num_caches * dec->cache_uv_stride_ + extra_uv;
  }
  mem += cache_size;

  // Clears from the extra entry at index -1, so the first macroblock sees a zeroed left neighbour.
  memset(dec->mb_info_ - 1, 0, mb_info_size);
  VP8InitScanline(dec);
  // Blocks on the top edge have no neighbours above, so their mode context starts as B_DC_PRED.
  memset(dec->intra_t_, B_DC_PRED, intra_pred_mode_size);
  // The reconstruction reads work-area bytes it has not written on
  // degenerate pictures; keep them defined.
  memset(dec->yuv_b_, 0, yuv_size);
  memset(dec->mb_data_, 0, mb_data_size);
  return 1;
}

static void InitIo(VP8Decoder* const dec, VP8Io* io) {
  io->mb_y = 0;
  io->y = dec->cache_y_;
  io->u = dec->cache_u_;
  io->v = dec->cache_v_;
  io->y_stride = dec->cache_y_stride_;
  io->uv_stride = dec->cache_uv_stride_;
  io->a = nullptr;
}

int VP8InitFrame(VP8Decoder* dec, VP8Io* io) {
  // The order matters: the thread set-up fixes the number of caches, the allocation uses it, and
  // InitIo then publishes the resulting plane pointers.
  if (!InitThreadContext(dec)) return 0;
  if (!AllocateMemory(dec)) return 0;
  InitIo(dec, io);
  VP8DspInit();
  return 1;
}

// Writing of the lossy bitstream: the first partition (frame header fields,
// probabilities, modes) and the assembly of the file around the partitions.
#include <cstring>

#include "src/enc/vp8i_enc.h"
#include "src/utils/riff_writer.h"

// Turns the encoder's mode decisions, probabilities and coded token partitions into a complete
// WebP file, sent piece by piece through the picture's writer callback. VP8EncWrite drives it:
// GeneratePartition0 codes the frame header and the per-macroblock modes into enc->bw_, the sizes
// are summed, and then the container headers, partition 0, the partition size table and the token
// partitions go out in that order. The headers hold sizes yet come first, so output cannot start
// until the partitions are complete. The writers in enc->parts_ must already be finished on entry,
// since they are only measured, copied out and wiped here.
#define VP8_FRAME_HEADER_SIZE 10
// Partition 0's size shares a 24-bit field with 5 lower bits in PutWebPHeaders, which leaves 19
// bits for it.
#define VP8_MAX_PARTITION0_SIZE (1 << 19)
// EmitPartitionsSize stores each size in three bytes.
#define VP8_MAX_PARTITION_SIZE (1 << 24)

//------------------------------------------------------------------------------
// First partition

static void PutSegmentHeader(VP8BitWriter* const bw, const VP8Encoder* const enc) {
  const VP8EncSegmentHeader* const hdr = &enc->segment_hdr_;
  const VP8EncProba* const proba = &enc->proba_;
  // With one segment, a single 0 bit is the whole segment header.
  if (VP8PutBitUniform(bw, (hdr->num_segments_ > 1))) {
    const int update_data = 1;
    VP8PutBitUniform(bw, hdr->update_map_);
    if (VP8PutBitUniform(bw, update_data)) {
      VP8PutBitUniform(bw, 1);  // absolute values
      for (int s = 0; s < NUM_MB_SEGMENTS; ++s) VP8PutSignedBits(bw, enc->dqm_[s].quant_, 7);
      for (int s = 0; s < NUM_MB_SEGMENTS; ++s) {
        VP8PutSignedBits(bw, enc->dqm_[s].fstrength_, 6);
      }
    }
    if (hdr->update_map_) {
      for (int s = 0; s < 3; ++s) {
        // A decoder assumes 255 for a probability that is not sent, so that value costs only the 0
        // flag.
        if (VP8PutBitUniform(bw, (proba->segments_[s] != 255u))) {
          VP8PutBits(bw, proba->segments_[s], 8);
        }
      }
    }
  }
}

static void PutFilterHeader(VP8BitWriter* const bw, const VP8EncFilterHeader* const hdr) {
  const int use_lf_delta = (hdr->i4x4_lf_delta_ != 0);
  VP8PutBitUniform(bw, hdr->simple_);
  VP8PutBits(bw, hdr->level_, 6);
  VP8PutBits(bw, hdr->sharpness_, 3);
  if (VP8PutBitUniform(bw, use_lf_delta)) {
    // This repeats the test behind use_lf_delta, so it is 1 whenever it is reached; a zero delta
    // ends the header after one 0 bit.
    const int need_update = (hdr->i4x4_lf_delta_ != 0);
    if (VP8PutBitUniform(bw, need_update)) {
      VP8PutBits(bw, 0, 4);  // no reference-frame deltas
      VP8PutSignedBits(bw, hdr->i4x4_lf_delta_, 6);
      VP8PutBits(bw, 0, 3);  // no other mode deltas
    }
  }
}

static void PutQuant(VP8BitWriter* const bw, const VP8Encoder* const enc) {
  VP8PutBits(bw, enc->base_quant_, 7);
  VP8PutSignedBits(bw, enc->dq_y1_dc_, 4);
  VP8PutSignedBits(bw, enc->dq_y2_dc_, 4);
  VP8PutSignedBits(bw, enc->dq_y2_ac_, 4);
  VP8PutSignedBits(bw, enc->dq_uv_dc_, 4);
  VP8PutSignedBits(bw, enc->dq_uv_ac_, 4);
}

void VP8WriteProbas(VP8BitWriter* const bw, const VP8EncProba* const probas) {
  for (int t = 0; t < NUM_TYPES; ++t) {
    for (int b = 0; b < NUM_BANDS; ++b) {
      for (int c = 0; c < NUM_CTX; ++c) {
        for (int p = 0; p < NUM_PROBAS; ++p) {
          const uint8_t p0 = probas->coeffs_[t][b][c][p];
          // Only values that differ from the defaults are sent. The flag itself is coded with a
          // fixed probability per position, which the decoder must share, so the loop order and
          // both tables are part of the format.
          const int update = (p0 != CoeffsProba0[t][b][c][p]);
          if (VP8PutBit(bw, update, CoeffsUpdateProba[t][b][c][p])) {
            VP8PutBits(bw, p0, 8);
          }
        }
      }
    }
  }
  if (VP8PutBitUniform(bw, probas->use_skip_proba_)) {
    VP8PutBits(bw, probas->skip_proba_, 8);
  }
}

// Two-level tree: p[0] codes the high bit of s, then p[1] or p[2] codes the low bit. For s = 2 the
// first bit is 1, p advances, and the 0 that follows uses the original p[2].
static void PutSegment(VP8BitWriter* const bw, int s, const uint8_t* p) {
  if (VP8PutBit(bw, s >= 2, p[0])) p += 1;
  VP8PutBit(bw, s & 1, p[1]);
}

// Codes two bits for each mode: DC is 00, V is 01, H is 10 and TM is 11. The second bit's
// probability depends on the first.
static void PutI16Mode(VP8BitWriter* const bw, int mode) {
  if (VP8PutBit(bw, (mode == TM_PRED || mode == H_PRED), 156)) {
    VP8PutBit(bw, mode == TM_PRED, 128);
  } else {
    VP8PutBit(bw, mode == V_PRED, 163);
  }
}

// Walks the 4x4 mode tree, where VP8PutBit returns the bit it wrote and so picks the branch.
// B_DC_PRED takes one bit, B_TM_PRED two (1, 0), and the deepest leaves seven.
static int PutI4Mode(VP8BitWriter* const bw, int mode, const uint8_t* const prob) {
  if (VP8PutBit(bw, mode != B_DC_PRED, prob[0])) {
    if (VP8PutBit(bw, mode != B_TM_PRED, prob[1])) {
      if (VP8PutBit(bw, mode != B_VE_PRED, prob[2])) {
        // The comparison relies on enum order: the modes handled in the first branch must be
        // numbered below B_LD_PRED, and those in the else branch from B_LD_PRED up.
        if (!VP8PutBit(bw, mode >= B_LD_PRED, prob[3])) {
          if (VP8PutBit(bw, mode != B_HE_PRED, prob[4])) {
            VP8PutBit(bw, mode != B_RD_PRED, prob[5]);
          }
        } else {
          if (VP8PutBit(bw, mode != B_LD_PRED, prob[6])) {
            if (VP8PutBit(bw, mode != B_VL_PRED, prob[7])) {
              VP8PutBit(bw, mode != B_HD_PRED, prob[8]);
            }
          }
        }
      }
    }
  }
  // Returned so that the caller can use it as the left context of the next block.
  return mode;
}

// DC is 0, V is 10, H is 110 and the remaining mode is 111.
static void PutUVMode(VP8BitWriter* const bw, int uv_mode) {
  if (VP8PutBit(bw, uv_mode != DC_PRED, 142)) {
    if (VP8PutBit(bw, uv_mode != V_PRED, 114)) {
      VP8PutBit(bw, uv_mode != H_PRED, 183);
    }
  }
}

// Codes the macroblocks in raster order. The segment and skip fields appear only under the same
// flags that PutSegmentHeader and VP8WriteProbas announced, so these flags must not change between
// the calls.
void VP8CodeIntraModes(VP8Encoder* const enc) {
  VP8BitWriter* const bw = &enc->bw_;
  const int preds_w = enc->preds_w_;
  for (int y = 0; y < enc->mb_h_; ++y) {
    for (int x = 0; x < enc->mb_w_; ++x) {
      const VP8MBInfo* const mb = &enc->mb_info_[x + y * enc->mb_w_];
      // preds_ holds one mode per 4x4 block, four across and four down for each macroblock, with
      // preds_w entries to a row.
      const uint8_t* preds = enc->preds_ + 4 * (x + y * preds_w);
      if (enc->segment_hdr_.update_map_) {
        PutSegment(bw, mb->segment_, enc->proba_.segments_);
      }
      if (enc->proba_.use_skip_proba_) {
        VP8PutBit(bw, mb->skip_, enc->proba_.skip_proba_);
      }
      if (VP8PutBit(bw, (mb->type_ != 0), 145)) {  // 16x16
        PutI16Mode(bw, preds[0]);
      } else {
        // The contexts are the modes above and to the left, even when the neighbour is a 16x16
        // macroblock or lies outside the picture. preds_ therefore needs a filled border above and
        // to the left, and every entry must be a valid index into kBModesProba.
        const uint8_t* top_pred = preds - preds_w;
        for (int j = 0; j < 4; ++j) {
          int left = preds[-1];
          for (int i = 0; i < 4; ++i) {
            left = PutI4Mode(bw, preds[i], kBModesProba[top_pred[i]][left]);
          }
          top_pred = preds;
          preds += preds_w;
        }
      }
      PutUVMode(bw, mb->uv_mode_);
    }
  }
}

static int GeneratePartition0(VP8Encoder* const enc) {
  VP8BitWriter* const bw = &enc->bw_;
  const int mb_size = enc->mb_w_ * enc->mb_h_;
  // The size is only a starting estimate. Write errors are collected in bw->error_ and tested once
  // at the end.
  if (!VP8BitWriterInit(bw, mb_size * 7 / 8)) {
    return WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
  const uint64_t pos1 = VP8BitWriterPos(bw);
  VP8PutBitUniform(bw, 0);  // colour space
  VP8PutBitUniform(bw, 0);  // clamping type
  PutSegmentHeader(bw, enc);
  PutFilterHeader(bw, &enc->filter_hdr_);
  // Stores the base-2 logarithm of the partition count: 8 gives 3, and 1 gives 0.
  VP8PutBits(bw, enc->num_parts_ == 8 ? 3 : enc->num_parts_ == 4 ? 2 : enc->num_parts_ == 2 ? 1 : 0, 2);
  PutQuant(bw, enc);
  VP8PutBitUniform(bw, 0);  // the probabilities are not kept for a next frame
  VP8WriteProbas(bw, &enc->proba_);
  const uint64_t pos2 = VP8BitWriterPos(bw);
  VP8CodeIntraModes(enc);
  // Flushes the pending bits, so it must come before pos3 is read and before the buffer's size is
  // used.
  VP8BitWriterFinish(bw);
  const uint64_t pos3 = VP8BitWriterPos(bw);

  WebPAuxStats* const stats = enc->pic_->stats;
  if (stats != nullptr) {
    // Positions are in bits and are rounded up to bytes: 17 bits count as 3.
    stats->header_bytes[0] = static_cast<int>((pos2 - pos1 + 7) >> 3);
    stats->header_bytes[1] = static_cast<int>((pos3 - pos2 + 7) >> 3);
    stats->alpha_data_size = static_cast<int>(enc->alpha_state_.alpha_data_size_);
  }
  if (bw->error_) return WebPEncodingSetError(enc->pic_, VP8_ENC_ERROR_OUT_OF_MEMORY);
  return 1;
}

void VP8EncFreeBitWriters(VP8Encoder* const enc) {
  VP8BitWriterWipeOut(&enc->bw_);
  for (int p = 0; p < enc->num_parts_; ++p) VP8BitWriterWipeOut(enc->parts_ + p);
}

//------------------------------------------------------------------------------
// File assembly

static int Write(const uint8_t* data, size_t size, WebPPicture* const pic) {
  if (!pic->writer(data, size, pic)) {
    return WebPEncodingSetError(pic, VP8_ENC_ERROR_BAD_WRITE);
  }
  return 1;
}

static int PutWebPHeaders(const VP8Encoder* const enc, size_t size0, size_t vp8_size,
                          size_t riff_size) {
  WebPPicture* const pic = enc->pic_;
  uint8_t riff[RIFF_HEADER_SIZE];
  WebPPutRIFFHeader(riff, static_cast<uint32_t>(riff_size));
  if (!Write(riff, sizeof(riff), pic)) return 0;

  if (enc->has_alpha_) {
    uint8_t vp8x[VP8X_CHUNK_DISK_SIZE];
    WebPPutVP8XChunk(vp8x, ALPHA_FLAG, pic->width, pic->height);
    if (!Write(vp8x, sizeof(vp8x), pic)) return 0;
    const uint32_t alpha_size = enc->alpha_state_.alpha_data_size_;
    uint8_t alph[RIFF_CHUNK_HEADER_SIZE];
    WebPPutChunkHeader(alph, "ALPH", alpha_size);
    if (!Write(alph, sizeof(alph), pic)) return 0;
    if (!Write(enc->alpha_state_.alpha_data_, alpha_size, pic)) return 0;
    // Chunks start at even offsets. The alpha chunk's header keeps the unpadded size, so 5 bytes
    // of alpha are declared as 5 but occupy 6; VP8EncWrite adds the same byte to riff_size.
    if (alpha_size & 1) {
      const uint8_t pad = 0;
      if (!Write(&pad, 1, pic)) return 0;
    }
  }

  uint8_t vp8_chunk[RIFF_CHUNK_HEADER_SIZE];
  WebPPutChunkHeader(vp8_chunk, "VP8 ", static_cast<uint32_t>(vp8_size));
  if (!Write(vp8_chunk, sizeof(vp8_chunk), pic)) return 0;

  if (size0 >= VP8_MAX_PARTITION0_SIZE) {
    return WebPEncodingSetError(pic, VP8_ENC_ERROR_PARTITION0_OVERFLOW);
  }
  // Bit 0 is the frame type, bits 1 to 3 the profile, bit 4 the show flag, and the size starts at
  // bit 5. Profile 0 with 100 bytes gives 16 + 3200 = 3216.
  const uint32_t bits = 0                                  // key frame
                        | (static_cast<uint32_t>(enc->profile_) << 1)
                        | (1u << 4)                        // shown
                        | (static_cast<uint32_t>(size0) << 5);
  uint8_t frame_hdr[VP8_FRAME_HEADER_SIZE];
  WebPPutLE24(frame_hdr, bits);
  frame_hdr[3] = 0x9d;  // start code
  frame_hdr[4] = 0x01;
  frame_hdr[5] = 0x2a;
  WebPPutLE16(frame_hdr + 6, static_cast<uint32_t>(pic->width));
  WebPPutLE16(frame_hdr + 8, static_cast<uint32_t>(pic->height));
  return Write(frame_hdr, sizeof(frame_hdr), pic);
}

// The sizes of all token partitions but the last.
static int EmitPartitionsSize(const VP8Encoder* const enc, WebPPicture* const pic) {
  uint8_t buf[3 * (MAX_NUM_PARTITIONS - 1)];
  for (int p = 0; p < enc->num_parts_ - 1; ++p) {
    const size_t part_size = VP8BitWriterSize(enc->parts_ + p);
    if (part_size >= VP8_MAX_PARTITION_SIZE) {
      return WebPEncodingSetError(pic, VP8_ENC_ERROR_PARTITION_OVERFLOW);
    }
    WebPPutLE24(buf + 3 * p, static_cast<uint32_t>(part_size));
  }
  // The last partition runs to the end of the data, so its size is not stored. Four partitions
  // need 9 bytes; one needs none, and the write is skipped.
  const size_t size = 3 * (enc->num_parts_ - 1);
  return (size == 0) ? 1 : Write(buf, size, pic);
}

int VP8EncWrite(VP8Encoder* const enc) {
  WebPPicture* const pic = enc->pic_;
  VP8BitWriter* const bw = &enc->bw_;
  const int task_percent = 19;
  const int percent_per_part = task_percent / enc->num_parts_;
  // Taken before the loop below moves enc->percent_.
  const int final_percent = enc->percent_ + task_percent;

  if (!GeneratePartition0(enc)) return 0;

  // With a 100-byte partition 0 and one token partition of 501 bytes, this is 10 + 100 + 0 + 501 =
  // 611, padded to 612.
  uint64_t vp8_size = VP8_FRAME_HEADER_SIZE + VP8BitWriterSize(bw) + 3 * (enc->num_parts_ - 1);
  for (int p = 0; p < enc->num_parts_; ++p) vp8_size += VP8BitWriterSize(enc->parts_ + p);
  const uint64_t pad = vp8_size & 1;
  vp8_size += pad;  // the padding byte is counted inside the chunk

  uint64_t riff_size = RIFF_TAG_SIZE + RIFF_CHUNK_HEADER_SIZE + vp8_size;
  if (enc->has_alpha_) {
    const uint64_t alpha_size = enc->alpha_state_.alpha_data_size_;
    riff_size += VP8X_CHUNK_DISK_SIZE + RIFF_CHUNK_HEADER_SIZE + alpha_size + (alpha_size & 1);
  }
  // Tested in 64 bits, before the sizes are narrowed to the 32-bit header fields.
  if (riff_size > 0xfffffffeU) return WebPEncodingSetError(pic, VP8_ENC_ERROR_FILE_TOO_BIG);

  int ok = PutWebPHeaders(enc, VP8BitWriterSize(bw), vp8_size, riff_size) &&
           Write(VP8BitWriterBuf(bw), VP8BitWriterSize(bw), pic) &&
           EmitPartitionsSize(enc, pic);
  VP8BitWriterWipeOut(bw);

  // Runs over all partitions even after a failure, because each buffer must still be released; ok
  // merely stops further writes and progress reports.
  for (int p = 0; p < enc->num_parts_; ++p) {
    const uint8_t* const buf = VP8BitWriterBuf(enc->parts_ + p);
    const size_t size = VP8BitWriterSize(enc->parts_ + p);
    if (size) ok = ok && Write(buf, size, pic);
    VP8BitWriterWipeOut(enc->parts_ + p);
    ok = ok && WebPReportProgress(pic, enc->percent_ + percent_per_part, &enc->percent_);
  }
  if (ok && pad) {
    const uint8_t pad_byte = 0;
    ok = Write(&pad_byte, 1, pic);
  }
  enc->coded_size_ = static_cast<int>(riff_size + RIFF_CHUNK_HEADER_SIZE);
  // The integer division can leave a remainder: four partitions advance 4 each, 16 of 19, and this
  // call reports the rest.
  ok = ok && WebPReportProgress(pic, final_percent, &enc->percent_);
  return ok;
}

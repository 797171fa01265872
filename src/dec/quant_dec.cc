// Quantiser indices of the frame header and the per-segment factors.
#include "src/dec/vp8i_dec.h"

// Builds one set of dequantisation factors per segment from the frame header. VP8ParseQuant first
// reads a 7-bit base index and five optional signed deltas in bitstream order, then derives each
// segment's index and looks up its DC and AC factors. Deltas can push an index out of range, so
// Clip bounds it before each table access.
static inline int Clip(int v, int max) { return v < 0 ? 0 : v > max ? max : v; }

void VP8ParseQuant(VP8Decoder* dec) {
  VP8BitReader* const br = &dec->br_;
  const int base_q0 = VP8GetValue(br, 7);
  const int dqy1_dc = VP8GetValue(br, 1) ? VP8GetSignedValue(br, 4) : 0;
  const int dqy2_dc = VP8GetValue(br, 1) ? VP8GetSignedValue(br, 4) : 0;
  const int dqy2_ac = VP8GetValue(br, 1) ? VP8GetSignedValue(br, 4) : 0;
  const int dquv_dc = VP8GetValue(br, 1) ? VP8GetSignedValue(br, 4) : 0;
  const int dquv_ac = VP8GetValue(br, 1) ? VP8GetSignedValue(br, 4) : 0;

  const VP8SegmentHeader* const hdr = &dec->segment_hdr_;
  for (int i = 0; i < NUM_MB_SEGMENTS; ++i) {
    int q;
    if (hdr->use_segment_) {
      q = hdr->quantizer_[i];
      // In delta mode the segment value is an offset on the frame's base index.
      if (!hdr->absolute_delta_) q += base_q0;
    } else {
      if (i > 0) {
        // Without segmentation the entries are identical, so entry 0 is computed once and copied.
        dec->dqm_[i] = dec->dqm_[0];
        continue;
      }
      q = base_q0;
    }
    VP8QuantMatrix* const m = &dec->dqm_[i];
    m->y1_mat_[0] = kDcTable[Clip(q + dqy1_dc, 127)];
    m->y1_mat_[1] = kAcTable[Clip(q, 127)];

    m->y2_mat_[0] = kDcTable[Clip(q + dqy2_dc, 127)] * 2;
    // x * 155 / 100 for every table value, without a division.
    m->y2_mat_[1] = (kAcTable[Clip(q + dqy2_ac, 127)] * 101581) >> 16;
    if (m->y2_mat_[1] < 8) m->y2_mat_[1] = 8;

    m->uv_mat_[0] = kDcTable[Clip(q + dquv_dc, 117)];
    m->uv_mat_[1] = kAcTable[Clip(q + dquv_ac, 127)];

    m->uv_quant_ = q + dquv_ac;
  }
}

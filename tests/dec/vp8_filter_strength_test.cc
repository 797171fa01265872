// Loop-filter limits per segment and macroblock kind, for every sharpness,
// against the format's own derivation (interior limit, edge limits and the
// key-frame high-edge-variance threshold). The reference encoder only writes
// sharpness 0, so these limits are checked here rather than end to end.
#include <cstring>

#include "gtest/gtest.h"
#include "src/dec/vp8_dec.h"
#include "src/dec/vp8i_dec.h"

namespace {

// Checks the decoder's precomputed loop-filter limits without parsing any bitstream. The tests
// write the filter and segment headers straight into a decoder, call VP8PrecomputeFilterStrengths
// and read fstrengths_[segment][i4x4] back. Expected values come from FormatLimits, a separate
// computation for one final level, after the tests have applied segment strengths, deltas and
// clamping themselves. One decoder serves many combinations, so the headers are cleared before
// each new setup.
struct Limits {
  int interior, mbedge, subedge, hev;
};

// The format document's computation for one macroblock's filter level.
Limits FormatLimits(int level, int sharpness) {
  // Sharpness lowers and caps the interior limit. Level 63 at sharpness 3 gives 63 >> 1 = 31,
  // capped to 9 - 3 = 6, so the edge limits are 130 + 6 = 136 and 126 + 6 = 132.
  int interior = level;
  if (sharpness) {
    interior >>= sharpness > 4 ? 2 : 1;
    if (interior > 9 - sharpness) interior = 9 - sharpness;
  }
  // Small levels can shift down to nothing: level 2 at sharpness 7 gives 2 >> 2 = 0, which becomes
  // 1.
  if (!interior) interior = 1;
  const int hev = (level >= 40) ? 2 : (level >= 15) ? 1 : 0;
  return {interior, ((level + 2) * 2) + interior, (level * 2) + interior, hev};
}

int Clamp63(int v) { return v < 0 ? 0 : v > 63 ? 63 : v; }

TEST(Vp8FilterStrength, EverySharpnessAndLevelGivesTheFormatsLimits) {
  VP8Decoder* const dec = VP8New();
  ASSERT_NE(dec, nullptr);
  // Pairs of reference delta and 4x4 mode delta. -63 takes every level to 0, and 20 pushes high
  // levels past 63.
  const int deltas[][2] = {{0, 0}, {2, 4}, {-3, 7}, {-63, 0}, {20, -30}};
  for (int sharpness = 0; sharpness <= 7; ++sharpness) {
    for (int level = 0; level <= 63; ++level) {
      for (const auto& d : deltas) {
        // With the switch off the deltas are still stored, which shows that they are then ignored.
        for (int use_delta = 0; use_delta <= 1; ++use_delta) {
          SCOPED_TRACE(testing::Message() << "sharpness " << sharpness << " level " << level
                                          << " deltas " << d[0] << "," << d[1] << " on "
                                          << use_delta);
          memset(&dec->filter_hdr_, 0, sizeof(dec->filter_hdr_));
          memset(&dec->segment_hdr_, 0, sizeof(dec->segment_hdr_));
          dec->filter_type_ = 2;
          dec->filter_hdr_.level_ = level;
          dec->filter_hdr_.sharpness_ = sharpness;
          dec->filter_hdr_.use_lf_delta_ = use_delta;
          dec->filter_hdr_.ref_lf_delta_[0] = d[0];
          dec->filter_hdr_.mode_lf_delta_[0] = d[1];
          VP8PrecomputeFilterStrengths(dec);
          for (int i4x4 = 0; i4x4 <= 1; ++i4x4) {
            // The mode delta counts for 4x4 macroblocks only, and the clamp comes after both:
            // level 1 with -3 and 7 gives 5, where clamping in between would give 7.
            const int mb_level =
                Clamp63(level + (use_delta ? d[0] + (i4x4 ? d[1] : 0) : 0));
            // Segments are off here, so the four entries must agree.
            for (int s = 0; s < NUM_MB_SEGMENTS; ++s) {
              const VP8FInfo& info = dec->fstrengths_[s][i4x4];
              EXPECT_EQ(info.f_inner_, i4x4);
              if (mb_level == 0) {
                // A limit of 0 is the mark for no filtering; the remaining limits are not compared
                // in that case.
                EXPECT_EQ(info.f_limit_, 0);  // not filtered
                continue;
              }
              const Limits want = FormatLimits(mb_level, sharpness);
              EXPECT_EQ(info.f_ilevel_, want.interior);
              // The row filter uses f_limit_ + 4 on macroblock edges.
              EXPECT_EQ(info.f_limit_ + 4, want.mbedge);
              EXPECT_EQ(info.f_limit_, want.subedge);
              EXPECT_EQ(info.hev_thresh_, want.hev);
            }
          }
        }
      }
    }
  }
  VP8Delete(dec);
}

TEST(Vp8FilterStrength, SegmentsSetTheirOwnLevels) {
  VP8Decoder* const dec = VP8New();
  ASSERT_NE(dec, nullptr);
  for (int absolute = 0; absolute <= 1; ++absolute) {
    for (int sharpness = 0; sharpness <= 7; ++sharpness) {
      SCOPED_TRACE(testing::Message() << "absolute " << absolute << " sharpness " << sharpness);
      memset(&dec->filter_hdr_, 0, sizeof(dec->filter_hdr_));
      memset(&dec->segment_hdr_, 0, sizeof(dec->segment_hdr_));
      dec->filter_type_ = 1;
      dec->filter_hdr_.level_ = 20;
      dec->filter_hdr_.sharpness_ = sharpness;
      dec->segment_hdr_.use_segment_ = 1;
      dec->segment_hdr_.absolute_delta_ = absolute;
      // As absolute levels these give 0, 0, 25 and 63; added to the base level 20 they give 20, 0,
      // 45 and 63, the last clamped from 83.
      const int8_t strengths[NUM_MB_SEGMENTS] = {0, -20, 25, 63};
      memcpy(dec->segment_hdr_.filter_strength_, strengths, sizeof(strengths));
      VP8PrecomputeFilterStrengths(dec);
      for (int s = 0; s < NUM_MB_SEGMENTS; ++s) {
        const int mb_level = Clamp63(absolute ? strengths[s] : 20 + strengths[s]);
        // No deltas are set in this loop, so the entry for 16x16 macroblocks is enough.
        const VP8FInfo& info = dec->fstrengths_[s][0];
        if (mb_level == 0) {
          EXPECT_EQ(info.f_limit_, 0) << s;  // this segment is not filtered
          continue;
        }
        const Limits want = FormatLimits(mb_level, sharpness);
        EXPECT_EQ(info.f_ilevel_, want.interior) << s;
        EXPECT_EQ(info.f_limit_, want.subedge) << s;
        EXPECT_EQ(info.hev_thresh_, want.hev) << s;
      }
    }
  }
  // A segment level beyond 0..63 is brought into range before the deltas
  // (as the reference decoder does): 40 + 30 -> 63, then -20 -> 43; and
  // 40 - 50 -> 0, then +20 -> 20.
  memset(&dec->filter_hdr_, 0, sizeof(dec->filter_hdr_));
  memset(&dec->segment_hdr_, 0, sizeof(dec->segment_hdr_));
  dec->filter_type_ = 2;
  dec->filter_hdr_.level_ = 40;
  dec->filter_hdr_.use_lf_delta_ = 1;
  dec->filter_hdr_.ref_lf_delta_[0] = -20;
  dec->filter_hdr_.mode_lf_delta_[0] = 40;
  dec->segment_hdr_.use_segment_ = 1;
  dec->segment_hdr_.filter_strength_[0] = 30;
  dec->segment_hdr_.filter_strength_[1] = -50;
  VP8PrecomputeFilterStrengths(dec);
  // Sharpness is 0, so the interior limit equals the level: 86 + 43 = 129. Without the early clamp
  // the level would be 70 - 20 = 50.
  EXPECT_EQ(dec->fstrengths_[0][0].f_limit_, 2 * 43 + 43);
  EXPECT_EQ(dec->fstrengths_[0][1].f_limit_, 2 * 63 + 63);  // 63 - 20 + 40
  EXPECT_EQ(dec->fstrengths_[1][0].f_limit_, 0);             // 0 - 20
  // Without the early clamp, -10 - 20 + 40 would give level 10 instead of 20.
  EXPECT_EQ(dec->fstrengths_[1][1].f_limit_, 2 * 20 + 20);   // 0 - 20 + 40
  // Level 20 with sharpness 5: interior min(20 >> 2, 4) = 4, limit 44, hev 1.
  memset(&dec->filter_hdr_, 0, sizeof(dec->filter_hdr_));
  dec->filter_hdr_.level_ = 20;
  memset(&dec->segment_hdr_, 0, sizeof(dec->segment_hdr_));
  dec->filter_hdr_.sharpness_ = 5;
  // Both headers were cleared again, so neither the deltas nor the segment strengths above affect
  // this result.
  VP8PrecomputeFilterStrengths(dec);
  EXPECT_EQ(dec->fstrengths_[0][0].f_ilevel_, 4);
  EXPECT_EQ(dec->fstrengths_[0][0].f_limit_, 44);
  EXPECT_EQ(dec->fstrengths_[0][0].hev_thresh_, 1);
  VP8Delete(dec);
}

}  // namespace

// Loop filtering end to end against the reference decoder, on key frames
// crafted here with header fields the reference encoder never writes:
// sharpness 1 to 7, per-segment filter levels (absolute and relative, some
// reaching past 0..63 before the deltas) and loop-filter deltas. Each frame
// has blocky content (one random DC per macroblock) so every edge filters.
// Needs the reference decoder (vpxdec) and vp8-to-ivf from the oracles.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "src/api/decode.h"
#include "src/utils/vp8_tables.h"
#include "tests/common/vp8_bool_encoder.h"
#include "tests/common/webp_builder.h"
#include "common/file_util.h"

namespace {

using vortest::BoolEncoder;
using Bytes = std::vector<uint8_t>;

struct FrameSpec {
  int width = 96, height = 80;
  int simple = 0, level = 40, sharpness = 0;
  int segments = 0, absolute = 0;
  int seg_levels[4] = {0, 0, 0, 0};
  int lf_delta = 0, ref_delta = 0, mode_delta = 0;
  int i4x4 = 0;  // macroblocks in 4x4 mode (mode delta applies) on odd columns
  int seed = 1;
};

// A key frame: header as specified, then every macroblock with DC modes and
// a Y2 block holding one coefficient of random size and sign.
Bytes CraftFrame(const FrameSpec& f) {
  std::mt19937 rng(f.seed);
  const int mb_w = (f.width + 15) / 16, mb_h = (f.height + 15) / 16;
  BoolEncoder hdr, tok;
  hdr.Bits(0, 2);  // colour space, clamping
  hdr.Bits(f.segments, 1);
  if (f.segments) {
    hdr.Bits(1, 1);  // update the map
    hdr.Bits(1, 1);  // segment data follows
    hdr.Bits(f.absolute, 1);
    for (int s = 0; s < 4; ++s) hdr.Bits(0, 1);  // no quantiser values
    for (int s = 0; s < 4; ++s) {
      hdr.Bits(1, 1);
      hdr.Signed(f.seg_levels[s], 6);
    }
    for (int i = 0; i < 3; ++i) {
      hdr.Bits(1, 1);
      hdr.Bits(128, 8);  // segment tree probabilities
    }
  }
  hdr.Bits(f.simple, 1);
  hdr.Bits(f.level, 6);
  hdr.Bits(f.sharpness, 3);
  hdr.Bits(f.lf_delta, 1);
  if (f.lf_delta) {
    hdr.Bits(1, 1);
    for (int i = 0; i < 4; ++i) {
      hdr.Bits(1, 1);
      hdr.Signed(i == 0 ? f.ref_delta : 0, 6);
    }
    for (int i = 0; i < 4; ++i) {
      hdr.Bits(1, 1);
      hdr.Signed(i == 0 ? f.mode_delta : 0, 6);
    }
  }
  hdr.Bits(0, 2);   // one token partition
  hdr.Bits(60, 7);  // base quantiser
  hdr.Bits(0, 5);
  hdr.Bits(0, 1);  // refresh entropy probabilities
  for (int t = 0; t < NUM_TYPES; ++t)
    for (int b = 0; b < NUM_BANDS; ++b)
      for (int c = 0; c < NUM_CTX; ++c)
        for (int p = 0; p < NUM_PROBAS; ++p) hdr.Put(CoeffsUpdateProba[t][b][c][p], 0);
  hdr.Bits(0, 1);  // no skip probability
  std::vector<int> top_dc(mb_w, 0);
  for (int y = 0; y < mb_h; ++y) {
    int left_dc = 0;
    for (int x = 0; x < mb_w; ++x) {
      if (f.segments) {
        const int seg = static_cast<int>(rng() % 4);
        hdr.Put(128, seg >= 2);
        hdr.Put(128, seg & 1);
      }
      const bool i4x4 = f.i4x4 && (x & 1);
      hdr.Put(145, !i4x4);
      if (i4x4) {
        // Sixteen B_DC_PRED sub-blocks: the first leaf of the mode tree.
        for (int n = 0; n < 16; ++n) hdr.Put(kBModesProba[0][0][0], 0);
      } else {
        hdr.Put(156, 0);
        hdr.Put(163, 0);  // DC_PRED
      }
      hdr.Put(142, 0);  // chroma DC_PRED
      int first = 0;
      if (!i4x4) {
        // Y2: one coefficient of 1..4 at position 0, then the end.
        const int ctx = top_dc[x] + left_dc;
        const uint8_t* p = CoeffsProba0[1][0][ctx];
        const int v = 1 + static_cast<int>(rng() % 4);
        tok.Put(p[0], 1);
        tok.Put(p[1], 1);
        if (v == 1) {
          tok.Put(p[2], 0);
        } else {
          tok.Put(p[2], 1);
          tok.Put(p[3], 0);
          tok.Put(p[4], v > 2);
          if (v > 2) tok.Put(p[5], v > 3);
        }
        tok.Put(128, static_cast<int>(rng() & 1));  // sign
        tok.Put(CoeffsProba0[1][kBands[1]][v == 1 ? 1 : 2][0], 0);
        top_dc[x] = left_dc = 1;
        first = 1;
      }
      // Empty luma and chroma blocks (all neighbours empty: context 0);
      // 4x4 macroblocks get a DC in their first luma block instead.
      for (int n = 0; n < 16; ++n) {
        const int type = i4x4 ? 3 : 0;
        tok.Put(CoeffsProba0[type][kBands[first]][0][0], 0);
      }
      for (int n = 0; n < 8; ++n) tok.Put(CoeffsProba0[2][0][0][0], 0);
    }
  }
  const Bytes part0 = hdr.Finish();
  const Bytes tokens = tok.Finish();
  const uint32_t bits = (1 << 4) | (static_cast<uint32_t>(part0.size()) << 5);
  Bytes frame;
  for (int i = 0; i < 3; ++i) frame.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  const uint8_t start[] = {0x9d, 0x01, 0x2a, static_cast<uint8_t>(f.width),
                           static_cast<uint8_t>(f.width >> 8), static_cast<uint8_t>(f.height),
                           static_cast<uint8_t>(f.height >> 8)};
  for (uint8_t b : start) frame.push_back(b);
  frame.insert(frame.end(), part0.begin(), part0.end());
  frame.insert(frame.end(), tokens.begin(), tokens.end());
  return frame;
}

using vortest::ReadFile;

// Our I420 decode of a simple lossy file.
Bytes DecodeI420(const Bytes& file, int threads) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_YUV;
  config.options.use_threads = threads;
  Bytes out;
  if (WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK) {
    const WebPYUVABuffer& b = config.output.u.YUVA;
    const int w = config.output.width, h = config.output.height;
    for (int j = 0; j < h; ++j) out.insert(out.end(), b.y + j * b.y_stride, b.y + j * b.y_stride + w);
    for (int j = 0; j < (h + 1) / 2; ++j) out.insert(out.end(), b.u + j * b.u_stride, b.u + j * b.u_stride + (w + 1) / 2);
    for (int j = 0; j < (h + 1) / 2; ++j) out.insert(out.end(), b.v + j * b.v_stride, b.v + j * b.v_stride + (w + 1) / 2);
  }
  WebPFreeDecBuffer(&config.output);
  return out;
}

TEST(Vp8CraftedFilter, SharpnessSegmentLevelsAndDeltasMatchTheReferenceDecoder) {
  const bool in_ci = getenv("CI") != nullptr && std::string(getenv("CI")) == "true";
  if (std::system("command -v vpxdec >/dev/null 2>&1 && command -v vp8-to-ivf >/dev/null 2>&1") != 0) {
    if (in_ci) FAIL() << "vpxdec or vp8-to-ivf is missing (CI=true)";
    GTEST_SKIP() << "vpxdec or vp8-to-ivf not on PATH";
  }
  std::vector<std::pair<std::string, FrameSpec>> specs;
  for (int simple = 0; simple <= 1; ++simple) {
    for (int sharpness = 0; sharpness <= 7; ++sharpness) {
      for (int level : {9, 20, 45, 63}) {
        FrameSpec f;
        f.simple = simple;
        f.sharpness = sharpness;
        f.level = level;
        f.seed = sharpness * 7 + level;
        specs.push_back({"simple " + std::to_string(simple) + " sharpness " +
                             std::to_string(sharpness) + " level " + std::to_string(level), f});
      }
    }
  }
  const int seg_levels[][4] = {{-10, 20, 0, 63}, {30, -40, 63, -63}};
  for (int absolute = 0; absolute <= 1; ++absolute) {
    for (int simple = 0; simple <= 1; ++simple) {
      for (const auto& levels : seg_levels) {
        for (int sharpness : {0, 3, 6}) {
          FrameSpec f;
          f.segments = 1;
          f.absolute = absolute;
          f.simple = simple;
          f.sharpness = sharpness;
          f.level = 40;
          memcpy(f.seg_levels, levels, sizeof(f.seg_levels));
          f.seed = 100 + sharpness + 10 * absolute;
          specs.push_back({"segments absolute " + std::to_string(absolute) + " simple " +
                               std::to_string(simple) + " sharpness " + std::to_string(sharpness) +
                               " levels " + std::to_string(levels[0]), f});
        }
      }
    }
  }
  const int deltas[][2] = {{2, 4}, {-20, 15}, {-63, 0}, {25, -10}};
  for (const auto& d : deltas) {
    for (int segments = 0; segments <= 1; ++segments) {
      FrameSpec f;
      f.lf_delta = 1;
      f.ref_delta = d[0];
      f.mode_delta = d[1];
      f.i4x4 = 1;
      f.level = 50;
      f.sharpness = 2;
      f.segments = segments;
      const int levels[4] = {20, -20, 13, 0};
      memcpy(f.seg_levels, levels, sizeof(levels));
      f.seed = 200 + d[0];
      specs.push_back({"deltas " + std::to_string(d[0]) + "," + std::to_string(d[1]) +
                           " segments " + std::to_string(segments), f});
    }
  }
  const std::string d = vortest::MakeTempDir("vp8craft");
  ASSERT_FALSE(d.empty());
  for (const auto& [name, spec] : specs) {
    SCOPED_TRACE(name);
    const Bytes file = vortest::Riff(vortest::Chunk("VP8 ", CraftFrame(spec)));
    const std::string in = d + "/f.webp";
    FILE* const out = fopen(in.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    const std::string cmd = "vp8-to-ivf " + in + " " + d + "/f.ivf >/dev/null 2>&1 && vpxdec --codec=vp8 --i420 -o " +
                            d + "/ref.yuv " + d + "/f.ivf >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Bytes ref = ReadFile(d + "/ref.yuv");
    ASSERT_EQ(ref.size(), static_cast<size_t>(96 * 80 + 2 * 48 * 40));
    EXPECT_TRUE(DecodeI420(file, 0) == ref);
    EXPECT_TRUE(DecodeI420(file, 1) == ref);
  }
  std::system(("rm -rf " + d).c_str());
}

}  // namespace

// Lossy decoding against the reference decoder's output: the fixtures are key
// frames made by an independent VP8 encoder, with their I420 decodes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "gtest/gtest.h"
#include "src/api/decode.h"
#include "src/dec/vp8_dec.h"
#include "src/dec/vp8i_dec.h"
#include "src/dsp/cpu.h"
#include "src/utils/vp8_tables.h"
#include "tests/common/vp8_bool_encoder.h"
#include "tests/common/webp_builder.h"

namespace {

using vortest::ReadFile;

// Drives lossy key frames through the decoder and checks status, message and pixels against stored
// or hand-built expectations. One path works on the bare payload: VP8New, VP8GetHeaders, then the
// options, then VP8Decode, which hands rows to a put callback that finds its Planes through
// io.opaque, and last VP8Delete. The other path gives a whole RIFF file to WebPDecode and copies
// the planes out of the output buffer. Further frames are built bit by bit with a bool encoder.
// VP8GetCPUInfo is global state, so a test that changes it must restore it.
std::string Fixture(const std::string& name) {
  return std::string(VOR_TEST_DATA_DIR) + "/dec/vp8/" + name;
}

// The payload of the "VP8 " chunk of a simple lossy file.
std::vector<uint8_t> Vp8Payload(const std::vector<uint8_t>& file) {
  // The tag sits at byte 12, the chunk size at 16 and the payload at 20, so the length test must
  // come first. A file with another first chunk gives an empty vector, which callers catch with
  // ASSERT_FALSE(payload.empty()).
  if (file.size() < 20 || memcmp(file.data() + 12, "VP8 ", 4) != 0) return {};
  const uint32_t size = file[16] | (file[17] << 8) | (file[18] << 16) | (file[19] << 24);
  // Widened to size_t before adding, so that with 64-bit sizes a huge chunk size cannot wrap round
  // and pass the test.
  if (20 + static_cast<size_t>(size) > file.size()) return {};
  return std::vector<uint8_t>(file.begin() + 20, file.begin() + 20 + size);
}

// Collects the emitted crop window as I420 planes.
struct Planes {
  // Decode() sets these before any row arrives; PutRows then uses w as the row length of the
  // packed y plane.
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  std::vector<int> batches;  // rows per put call
};

// Rows are placed by io->mb_y, which counts from the top of the crop window, not of the picture.
// There is no bounds check here: the planes must already have the window's size. Returning 1 lets
// decoding go on.
int PutRows(const VP8Io* io) {
  Planes* const p = static_cast<Planes*>(io->opaque);
  const int uv_w = (p->w + 1) / 2;
  for (int j = 0; j < io->mb_h; ++j) {
    memcpy(&p->y[(io->mb_y + j) * p->w], io->y + j * io->y_stride, p->w);
  }
  // Chroma rows come with every even luma row.
  for (int j = 0; j < io->mb_h; j += 1) {
    const int row = io->mb_y + j;
    // With mb_y 16, j = 2 gives row 18, so chroma row 1 of the batch goes to plane row 9; j = 3
    // gives row 19 and is skipped.
    if (row & 1) continue;
    memcpy(&p->u[(row / 2) * uv_w], io->u + (j / 2) * io->uv_stride, uv_w);
    memcpy(&p->v[(row / 2) * uv_w], io->v + (j / 2) * io->uv_stride, uv_w);
  }
  p->batches.push_back(io->mb_h);
  return 1;
}

struct DecodeOptions {
  int mt_method = 0;
  int bypass_filtering = 0;
  // Decode() tests crop_top alone, so crop_bottom has to be set along with it. The bottom row is
  // exclusive.
  int crop_top = -1, crop_bottom = -1;  // rows, when set
};

// Decodes `payload`; returns the status and fills `out`.
VP8StatusCode Decode(const std::vector<uint8_t>& payload, const DecodeOptions& opt,
                     Planes* out, std::string* message = nullptr) {
  VP8Decoder* const dec = VP8New();
  VP8Io io;
  memset(&io, 0, sizeof(io));
  io.data = payload.data();
  io.data_size = payload.size();
  io.put = PutRows;
  io.opaque = out;
  VP8StatusCode status = VP8_STATUS_OK;
  // The headers fill in the picture size and a crop window covering the whole picture. Cropping
  // must therefore be set after this call, and the planes can be sized only then. On failure `out`
  // is left as it was.
  if (!VP8GetHeaders(dec, &io)) {
    status = VP8Status(dec);
  } else {
    if (opt.crop_top >= 0) {
      io.use_cropping = 1;
      io.crop_top = opt.crop_top;
      io.crop_bottom = opt.crop_bottom;
    }
    io.bypass_filtering = opt.bypass_filtering;
    // The full picture width is kept because this helper crops rows only; the height is that of
    // the window.
    out->w = io.width;
    out->h = io.crop_bottom - io.crop_top;
    out->y.assign(static_cast<size_t>(out->w) * out->h, 0);
    // Chroma dimensions round up: a picture 7 wide has 4 chroma samples per row, which matches
    // uv_w in PutRows.
    out->u.assign(static_cast<size_t>((out->w + 1) / 2) * ((out->h + 1) / 2), 0);
    out->v = out->u;
    VP8SetThreadMethod(dec, opt.mt_method);
    if (!VP8Decode(dec, &io)) status = VP8Status(dec);
  }
  // Copied into the caller's string while the decoder still exists; the status and message cannot
  // be asked for after VP8Delete.
  if (message != nullptr) *message = VP8StatusMessage(dec);
  VP8Delete(dec);
  return status;
}

// Joins the planes as Y, then U, then V with no row padding, the layout in which the .yuv fixtures
// are compared.
std::vector<uint8_t> I420(const Planes& p) {
  std::vector<uint8_t> all = p.y;
  all.insert(all.end(), p.u.begin(), p.u.end());
  all.insert(all.end(), p.v.begin(), p.v.end());
  return all;
}

// Each name stands for a pair of files, name.webp and name.yuv.
const char* const kFixtures[] = {"coarse", "fine",  "odd",  "parts8",
                                 "simple", "small", "tiny", "wide"};

TEST(Vp8Decode, MatchesTheReferenceDecoderExactly) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> payload = Vp8Payload(ReadFile(Fixture(std::string(name) + ".webp")));
    const std::vector<uint8_t> expected = ReadFile(Fixture(std::string(name) + ".yuv"));
    ASSERT_FALSE(payload.empty());
    ASSERT_FALSE(expected.empty());
    // Takes the values 0 and 2, the two results that the VP8GetThreadMethod test below expects.
    for (int mt = 0; mt <= 2; mt += 2) {
      for (int simd = 0; simd <= 1; ++simd) {
        SCOPED_TRACE(testing::Message() << "mt " << mt << " simd " << simd);
        const VP8CPUInfo saved = VP8GetCPUInfo;
        // Without a CPU query no SIMD support can be detected, so this pass is meant for the plain
        // C routines.
        if (!simd) VP8GetCPUInfo = nullptr;
        Planes planes;
        DecodeOptions opt;
        opt.mt_method = mt;
        const VP8StatusCode status = Decode(payload, opt, &planes);
        // Restored before the assertion: ASSERT_EQ returns from the test on failure and would
        // otherwise leave the pointer null for the tests that follow.
        VP8GetCPUInfo = saved;
        ASSERT_EQ(status, VP8_STATUS_OK);
        EXPECT_TRUE(I420(planes) == expected);
      }
    }
  }
}

TEST(Vp8Decode, CropWindowRowsAreTheFullDecodesRows) {
  const std::vector<uint8_t> payload = Vp8Payload(ReadFile(Fixture("coarse.webp")));
  Planes full;
  ASSERT_EQ(Decode(payload, DecodeOptions(), &full), VP8_STATUS_OK);
  // Complex filter, window of rows 20..30: put never sees rows outside it.
  DecodeOptions opt;
  opt.crop_top = 20;
  // Rows 20 to 29 all lie in the second macroblock row (16 to 31), so the window starts and ends
  // inside a macroblock.
  opt.crop_bottom = 30;
  Planes part;
  ASSERT_EQ(Decode(payload, opt, &part), VP8_STATUS_OK);
  ASSERT_EQ(part.h, 10);
  int rows = 0;
  // The batch split is left open; what counts is that the batches add up to the window's height.
  for (int b : part.batches) rows += b;
  EXPECT_EQ(rows, 10);
  for (int j = 0; j < 10; ++j) {
    // Row 0 of the window is row 20 of the full decode. The two widths are equal, as only rows
    // were cropped.
    EXPECT_EQ(0, memcmp(&part.y[j * part.w], &full.y[(20 + j) * full.w], full.w)) << j;
  }
}

// With filtering on, the last rows of a band can still change when the edge below them is
// filtered, so they cannot be emitted at once. Bypassing the filter removes that wait, and each
// put call gets a full band of 16 rows.
TEST(Vp8Decode, BypassFilteringEmitsWholeMacroblockRows) {
  const std::vector<uint8_t> payload = Vp8Payload(ReadFile(Fixture("coarse.webp")));
  DecodeOptions opt;
  opt.bypass_filtering = 1;
  Planes planes;
  ASSERT_EQ(Decode(payload, opt, &planes), VP8_STATUS_OK);
  ASSERT_EQ(planes.batches.size(), 3u);  // 48 rows
  for (int b : planes.batches) EXPECT_EQ(b, 16);
}

// Copies no pixels, so its Planes may stay unsized. The first call leaves one entry and returns 1;
// the second leaves two and returns 0, which aborts the decode.
int FailingPut(const VP8Io* io) {
  Planes* const p = static_cast<Planes*>(io->opaque);
  p->batches.push_back(io->mb_h);
  return p->batches.size() < 2;  // the second batch fails
}

TEST(Vp8DecodeMalformed, FailuresOnTheWorkerAreReportedLikeWithoutIt) {
  const std::vector<uint8_t> payload = Vp8Payload(ReadFile(Fixture("wide.webp")));  // 600 wide
  ASSERT_FALSE(payload.empty());
  for (int mt = 0; mt <= 2; mt += 2) {
    // Repeated because thread timing can differ from run to run, while the status, message and
    // batch count must not.
    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE(testing::Message() << "mt " << mt << " run " << run);
      VP8Decoder* const dec = VP8New();
      VP8Io io;
      memset(&io, 0, sizeof(io));
      Planes planes;
      io.data = payload.data();
      io.data_size = payload.size();
      io.put = FailingPut;
      io.opaque = &planes;
      ASSERT_TRUE(VP8GetHeaders(dec, &io));
      VP8SetThreadMethod(dec, mt);
      EXPECT_FALSE(VP8Decode(dec, &io));
      EXPECT_EQ(VP8Status(dec), VP8_STATUS_USER_ABORT);
      EXPECT_STREQ(VP8StatusMessage(dec), "Output aborted.");
      EXPECT_EQ(planes.batches.size(), 2u);  // nothing is emitted after the failure
      VP8Delete(dec);
    }
  }
  // An alpha plane that fails on the worker: its error, not the abort that
  // follows, is what the caller sees.
  const std::vector<uint8_t> file = ReadFile(Fixture("wide.webp"));
  // Starts at byte 12 to keep the chunk's own tag and size, so that it can be placed in a new RIFF
  // container as it is.
  const std::vector<uint8_t> vp8_chunk(file.begin() + 12, file.end());
  const std::vector<uint8_t> bad_alph = {0x01, 0xff, 0x00, 0x12, 0x34};  // broken lossless stream
  const std::vector<uint8_t> with_alpha = vortest::Riff(
      vortest::Cat({vortest::VP8X(0x10, 600, 40), vortest::Chunk("ALPH", bad_alph), vp8_chunk}));
  for (int threads = 0; threads <= 1; ++threads) {
    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE(testing::Message() << "threads " << threads << " run " << run);
      WebPDecoderConfig config;
      WebPInitDecoderConfig(&config);
      // An output mode with an alpha channel, so the result depends on the broken plane.
      config.output.colorspace = MODE_RGBA;
      config.options.use_threads = threads;
      EXPECT_EQ(WebPDecode(with_alpha.data(), with_alpha.size(), &config),
                VP8_STATUS_BITSTREAM_ERROR);
      WebPFreeDecBuffer(&config.output);
    }
  }
}

TEST(Vp8Decode, ThreadsOnlyFromWidth512) {
  WebPDecoderOptions options;
  // A zeroed struct has use_threads off, which must give 0 just as null options do, even at width
  // 4000.
  memset(&options, 0, sizeof(options));
  EXPECT_EQ(VP8GetThreadMethod(nullptr, nullptr, 4000, 100), 0);
  EXPECT_EQ(VP8GetThreadMethod(&options, nullptr, 4000, 100), 0);
  options.use_threads = 1;
  // 511 and 512 are the two sides of the width limit.
  EXPECT_EQ(VP8GetThreadMethod(&options, nullptr, 511, 100), 0);
  EXPECT_EQ(VP8GetThreadMethod(&options, nullptr, 512, 100), 2);
}

TEST(Vp8Decode, DitheringAmplitudesFollowStrengthAndChromaQuantiser) {
  const std::vector<uint8_t> payload = Vp8Payload(ReadFile(Fixture("fine.webp")));
  ASSERT_FALSE(payload.empty());
  // Indexed by the chroma quantiser, 0 to 11; from 12 up there is no dithering.
  static const int kAmp[12] = {8, 7, 6, 4, 4, 2, 2, 2, 1, 1, 1, 1};
  for (int strength : {-5, 0, 30, 50, 100, 150}) {
    // Covers a negative index, which counts as 0, both ends of the table, and 12 as the first
    // value beyond it.
    for (int uv : {-3, 0, 3, 11, 12, 40}) {
      SCOPED_TRACE(testing::Message() << "strength " << strength << " uv " << uv);
      VP8Decoder* const dec = VP8New();
      VP8Io io;
      memset(&io, 0, sizeof(io));
      io.data = payload.data();
      io.data_size = payload.size();
      ASSERT_TRUE(VP8GetHeaders(dec, &io));
      // Overwrites what header parsing stored, so it must come after VP8GetHeaders and before
      // VP8InitDithering. Segment 1 gets 50 to show that amplitudes are worked out per segment.
      for (int s = 0; s < NUM_MB_SEGMENTS; ++s) dec->dqm_[s].uv_quant_ = (s == 1) ? 50 : uv;
      WebPDecoderOptions options;
      memset(&options, 0, sizeof(options));
      options.dithering_strength = strength;
      options.alpha_dithering_strength = strength;
      VP8InitDithering(&options, dec);
      // Maps 0..100 percent to 0..255, clamping outside values: 30 gives 7650 / 100 = 76 and 150
      // gives 255.
      const int f = (strength < 0) ? 0 : (strength > 100) ? 255 : strength * 255 / 100;
      // The table holds eighths: strength 30 at index 11 gives (76 * 1) >> 3 = 9, and strength 100
      // at index 3 gives (255 * 4) >> 3 = 127.
      const int want = (f > 0 && uv < 12) ? (f * kAmp[uv < 0 ? 0 : uv]) >> 3 : 0;
      EXPECT_EQ(dec->dqm_[0].dither_, want);
      EXPECT_EQ(dec->dqm_[1].dither_, 0);  // chroma AC index 50: none
      // The decoder-wide flag is set although segment 1 has no dithering: one segment with an
      // amplitude is enough.
      EXPECT_EQ(dec->dither_, want != 0 ? 1 : 0);
      // The alpha strength is clamped too, but stays a percentage.
      EXPECT_EQ(dec->alpha_dithering_, strength < 0 ? 0 : strength > 100 ? 100 : strength);
      VP8Delete(dec);
    }
  }
  // Strength 50 at chroma AC index 3: (127 * 4) >> 3 = 63.
  EXPECT_EQ((50 * 255 / 100 * kAmp[3]) >> 3, 63);
}

// The I420 planes of a whole-file decode.
std::vector<uint8_t> DecodeFileI420(const std::vector<uint8_t>& file, int dithering, int threads) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_YUV;
  config.options.dithering_strength = dithering;
  config.options.use_threads = threads;
  std::vector<uint8_t> out;
  // A failed decode leaves the result empty, so callers check the size before they compare pixels.
  if (WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK) {
    const WebPYUVABuffer& b = config.output.u.YUVA;
    const int w = config.output.width, h = config.output.height;
    // Copied row by row because the buffer's stride may exceed the width; the result is packed.
    for (int j = 0; j < h; ++j) out.insert(out.end(), b.y + j * b.y_stride, b.y + j * b.y_stride + w);
    for (int j = 0; j < (h + 1) / 2; ++j) out.insert(out.end(), b.u + j * b.u_stride, b.u + j * b.u_stride + (w + 1) / 2);
    for (int j = 0; j < (h + 1) / 2; ++j) out.insert(out.end(), b.v + j * b.v_stride, b.v + j * b.v_stride + (w + 1) / 2);
  }
  WebPFreeDecBuffer(&config.output);
  return out;
}

// The bytes are a bare VP8 frame without a RIFF container, as they go straight to Decode().
struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  VP8StatusCode status;
  const char* message;
};

// A key-frame tag for a first partition of `part0` bytes.
std::vector<uint8_t> KeyFrame(uint32_t part0, int profile, int show, int w, int h) {
  // Bit 0 clear marks a key frame, bits 1 to 3 hold the profile, bit 4 the show flag and the rest
  // the partition size. KeyFrame(4, 0, 1, ...) gives 16 + 128 = 144, stored low byte first as
  // 0x90, 0, 0.
  const uint32_t bits = 0 | (profile << 1) | (show << 4) | (part0 << 5);
  return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits >> 16), 0x9d, 0x01, 0x2a,
          static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
          static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
}

TEST(Vp8DecodeMalformed, HeaderErrorsHaveTheirStatusAndMessage) {
  std::vector<uint8_t> bad_code = KeyFrame(0, 0, 1, 16, 16);
  // Bytes 3 to 5 are the start code 0x9d 0x01 0x2a; this spoils the middle one and leaves the tag
  // intact.
  bad_code[4] = 0x02;
  std::vector<uint8_t> exact = KeyFrame(4, 0, 1, 16, 16);
  exact.insert(exact.end(), {0, 0, 0, 0});  // first partition fills the data
  // The cases follow the order of the fields, and each one is sound up to the field it breaks. So
  // \"no picture header\" has a good tag but ends inside the start code, and \"partition too
  // long\" has a full header but claims 100 bytes that are not there.
  const HeaderCase cases[] = {
      {"short", {0x10, 0, 0}, VP8_STATUS_NOT_ENOUGH_DATA, "Truncated header."},
      {"profile 4", KeyFrame(0, 4, 1, 16, 16), VP8_STATUS_BITSTREAM_ERROR,
       "Incorrect keyframe parameters."},
      {"hidden", KeyFrame(0, 0, 0, 16, 16), VP8_STATUS_UNSUPPORTED_FEATURE,
       "Frame not displayable."},
      {"no picture header", {0x10, 0, 0, 0x9d, 0x01}, VP8_STATUS_NOT_ENOUGH_DATA,
       "cannot parse picture header"},
      {"bad code word", bad_code, VP8_STATUS_BITSTREAM_ERROR, "Bad code word"},
      {"partition too long", KeyFrame(100, 0, 1, 16, 16), VP8_STATUS_NOT_ENOUGH_DATA,
       "bad partition length"},
      {"no token partition", exact, VP8_STATUS_SUSPENDED, "cannot parse partitions"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Planes planes;
    std::string message;
    EXPECT_EQ(Decode(c.bytes, DecodeOptions(), &planes, &message), c.status);
    EXPECT_EQ(message, c.message);
  }
}

using vortest::BoolEncoder;

// The defaults describe a displayable frame of a single macroblock; a test changes just the fields
// it is about.
struct Crafted {
  int width = 16, height = 16;
  int key_frame = 1;
  // The number of token partitions as a power of two: 3 means 8 partitions.
  int log2_parts = 0;
  int modes = 1;  // write every macroblock's modes (16x16 DC, chroma DC)
  int base_q = 40;
};

// A frame whose first partition holds a plain header (no segments, filter
// level 0, the base quantiser asked, default probabilities, no skip flag) and, when
// asked, the modes; the caller appends the partition sizes and token data.
std::vector<uint8_t> CraftFrame(const Crafted& c) {
  BoolEncoder e;
  if (c.key_frame) e.Bits(0, 2);  // colour space, clamping
  e.Bits(0, 1);                   // no segments
  e.Bits(0, 1 + 6 + 3 + 1);       // normal filter, level 0, sharpness 0, no deltas
  e.Bits(c.log2_parts, 2);
  e.Bits(c.base_q, 7);
  e.Bits(0, 5);  // no quantiser deltas
  e.Bits(0, 1);  // refresh entropy probabilities
  // One flag per coefficient probability, each coded with its own update probability. Table and
  // loop order must match the decoder's, or the two arithmetic coders lose step and the rest of
  // the partition reads as noise.
  for (int t = 0; t < NUM_TYPES; ++t)
    for (int b = 0; b < NUM_BANDS; ++b)
      for (int x = 0; x < NUM_CTX; ++x)
        for (int p = 0; p < NUM_PROBAS; ++p) e.Put(CoeffsUpdateProba[t][b][x][p], 0);
  e.Bits(0, 1);  // no skip probability
  if (c.modes) {
    // Partial macroblocks count as whole ones: 640x48 gives 40 * 3 = 120, and 1024x16 gives 64.
    const int mbs = ((c.width + 15) / 16) * ((c.height + 15) / 16);
    for (int i = 0; i < mbs; ++i) {
      // With no segments and no skip flag in the header, a macroblock's data starts directly with
      // its luma mode. Each Put names the probability of one tree branch and the bit taken there.
      e.Put(145, 1);  // 16x16
      e.Put(156, 0);
      e.Put(163, 0);  // DC_PRED
      e.Put(142, 0);  // chroma DC_PRED
    }
  }
  // The partition is finished before the tag is built, because the tag carries its size.
  const std::vector<uint8_t> part0 = e.Finish();
  const uint32_t size = static_cast<uint32_t>(part0.size());
  // The same layout as in KeyFrame, with profile 0 and the show flag set; bit 0 is 1 for an inter
  // frame.
  const uint32_t bits = (c.key_frame ? 0 : 1) | (1 << 4) | (size << 5);
  std::vector<uint8_t> frame;
  for (int i = 0; i < 3; ++i) frame.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  // Inter frames have neither start code nor dimensions, so their first partition follows the tag
  // directly.
  if (c.key_frame) {
    const uint8_t start[] = {0x9d, 0x01, 0x2a, static_cast<uint8_t>(c.width),
                             static_cast<uint8_t>(c.width >> 8), static_cast<uint8_t>(c.height),
                             static_cast<uint8_t>(c.height >> 8)};
    for (uint8_t b : start) frame.push_back(b);
  }
  frame.insert(frame.end(), part0.begin(), part0.end());
  return frame;
}

// Takes `a` by value, so the caller's frame stays unchanged and calls can be nested.
std::vector<uint8_t> Append(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Vp8DecodeMalformed, CraftedFramesHaveTheirStatusAndMessage) {
  // A sound frame first: 16x16, one partition of zero tokens.
  const std::vector<uint8_t> sound = Append(CraftFrame(Crafted()), std::vector<uint8_t>(8, 0));
  Planes planes;
  // Shows that the builder's plain frame decodes, so the failures below come from what each case
  // changes.
  ASSERT_EQ(Decode(sound, DecodeOptions(), &planes), VP8_STATUS_OK);

  Crafted eight;
  eight.log2_parts = 3;  // 7 sizes of 3 bytes follow the first partition
  Crafted two;
  two.log2_parts = 1;
  Crafted inter;
  inter.key_frame = 0;
  Crafted wide_no_modes;  // 64 macroblocks whose modes are missing
  wide_no_modes.width = 1024;
  wide_no_modes.modes = 0;
  Crafted wide;
  wide.width = 1024;
  const std::vector<uint8_t> zeros = {0, 0, 0, 0, 0, 0, 0, 0};
  // The size table for 8 partitions needs 21 bytes and gets 20. In the two-partition case the
  // table announces 0xffff = 65535 bytes while 4 follow, which counts as suspended, not as
  // corrupt.
  const HeaderCase cases[] = {
      {"first partition of 1 byte", Append(KeyFrame(1, 0, 1, 16, 16), zeros),
       VP8_STATUS_BITSTREAM_ERROR, "cannot parse segment header"},
      {"first partition of 2 bytes", Append(KeyFrame(2, 0, 1, 16, 16), zeros),
       VP8_STATUS_BITSTREAM_ERROR, "cannot parse filter header"},
      {"8 partitions, size table cut", Append(CraftFrame(eight), std::vector<uint8_t>(20, 0)),
       VP8_STATUS_NOT_ENOUGH_DATA, "cannot parse partitions"},
      {"2 partitions, the first longer than the data",
       Append(CraftFrame(two), {0xff, 0xff, 0x00, 1, 2, 3, 4}), VP8_STATUS_SUSPENDED,
       "cannot parse partitions"},
      {"inter frame", Append(CraftFrame(inter), zeros), VP8_STATUS_UNSUPPORTED_FEATURE,
       "Not a key frame."},
      {"modes missing", Append(CraftFrame(wide_no_modes), zeros), VP8_STATUS_NOT_ENOUGH_DATA,
       "Premature end-of-partition0 encountered."},
      {"tokens missing", Append(CraftFrame(wide), {0x55}), VP8_STATUS_NOT_ENOUGH_DATA,
       "Premature end-of-file encountered."},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Planes out;
    std::string message;
    EXPECT_EQ(Decode(c.bytes, DecodeOptions(), &out, &message), c.status);
    EXPECT_EQ(message, c.message);
  }
  // 8 partitions with their whole size table: fine with only the first
  // (the one row's) and the last holding bytes.
  std::vector<uint8_t> table(21, 0);
  // The first partition is 8 bytes long and the next six are empty. The last has no table entry
  // and takes what remains, the second run of zeros.
  table[0] = 8;
  EXPECT_EQ(Decode(Append(Append(Append(CraftFrame(eight), table), zeros), zeros),
                   DecodeOptions(), &planes),
            VP8_STATUS_OK);
}

// Planes of a decode cropped to (left, top, w, h), or of the whole picture.
struct Window {
  int left, top, w, h;
};
std::vector<uint8_t> DecodeWindow(const std::vector<uint8_t>& file, const Window* win,
                                  int threads, int* width, int* height) {
  // Goes through the public API and returns luma alone. On failure the result is empty and *width
  // and *height keep their old values.
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_YUV;
  config.options.use_threads = threads;
  if (win != nullptr) {
    config.options.use_cropping = 1;
    config.options.crop_left = win->left;
    config.options.crop_top = win->top;
    config.options.crop_width = win->w;
    config.options.crop_height = win->h;
  }
  std::vector<uint8_t> y;
  if (WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK) {
    const WebPYUVABuffer& b = config.output.u.YUVA;
    *width = config.output.width;
    *height = config.output.height;
    for (int j = 0; j < *height; ++j) y.insert(y.end(), b.y + j * b.y_stride, b.y + j * b.y_stride + *width);
  }
  WebPFreeDecBuffer(&config.output);
  return y;
}

TEST(Vp8Decode, CropWindowsEqualTheFullDecodeForBothFilters) {
  // The simple filter only filters macroblocks near the window, the complex
  // one everything up and left of it: either way the window's luma is that
  // of the full picture.
  for (const char* name : {"simple", "coarse", "wide", "parts8"}) {
    const std::vector<uint8_t> file = ReadFile(Fixture(std::string(name) + ".webp"));
    int w = 0, h = 0;
    const std::vector<uint8_t> full = DecodeWindow(file, nullptr, 0, &w, &h);
    ASSERT_FALSE(full.empty()) << name;
    // The windows are the whole picture, an offset one, one from the middle with an even origin, a
    // thin one with an odd top, and the bottom right corner, where the window ends at the
    // picture's last row and column.
    const Window windows[] = {{0, 0, w, h}, {2, 18, w / 2, h / 3}, {w / 2 & ~1, h / 2 & ~1, w / 3, h / 4},
                              {32, 31, 20, 3}, {w - 6, h - 5, 6, 5}};
    for (const Window& win : windows) {
      // The fixed offsets do not fit the smaller fixtures, so windows that leave the picture are
      // passed over.
      if (win.left + win.w > w || win.top + win.h > h || win.w <= 0 || win.h <= 0) continue;
      for (int threads = 0; threads <= 1; ++threads) {
        SCOPED_TRACE(testing::Message() << name << " window " << win.left << "," << win.top << " "
                                        << win.w << "x" << win.h << " threads " << threads);
        int cw = 0, ch = 0;
        const std::vector<uint8_t> part = DecodeWindow(file, &win, threads, &cw, &ch);
        ASSERT_EQ(cw, win.w);
        ASSERT_EQ(ch, win.h);
        // Origins of a lossy picture are rounded down to even.
        const int top = win.top & ~1, left = win.left & ~1;
        for (int j = 0; j < ch; ++j) {
          // The full picture is indexed with its own width w and the rounded origin: a window
          // asked for at row 31 is compared from row 30.
          ASSERT_EQ(0, memcmp(&part[j * cw], &full[(top + j) * w + left], cw)) << j;
        }
      }
    }
  }
}

TEST(Vp8Decode, DitheringTouchesOnlyChromaAndRepeatsExactly) {
  // Fine chroma quantiser and no chroma coefficients: every macroblock is
  // dithered. 640 wide so the worker can take part.
  Crafted c;
  c.width = 640;
  c.height = 48;
  // With no quantiser deltas the chroma index is 3 as well, below the limit of 12 for dithering.
  c.base_q = 3;
  const std::vector<uint8_t> file = vortest::Riff(
      vortest::Chunk("VP8 ", Append(CraftFrame(c), std::vector<uint8_t>(256, 0))));
  const std::vector<uint8_t> plain = DecodeFileI420(file, 0, 0);
  ASSERT_EQ(plain.size(), 640u * 48 * 3 / 2);
  const std::vector<uint8_t> dithered = DecodeFileI420(file, 100, 0);
  ASSERT_EQ(dithered.size(), plain.size());
  const size_t luma = 640 * 48;
  // Luma comes first in the I420 data, so its 640 * 48 bytes can be compared as a prefix.
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + luma, dithered.begin()));
  EXPECT_NE(dithered, plain);
  EXPECT_EQ(DecodeFileI420(file, 100, 0), dithered);  // the same generator each time
  EXPECT_EQ(DecodeFileI420(file, 100, 1), dithered);  // with the worker too
  // A weaker setting gives a smaller amplitude, (76 * 4) >> 3 = 38 against 127, and so other
  // chroma.
  EXPECT_NE(DecodeFileI420(file, 30, 0), dithered);
}

TEST(Vp8DecodeMalformed, NullIoIsRefused) {
  VP8Decoder* const dec = VP8New();
  EXPECT_FALSE(VP8GetHeaders(dec, nullptr));
  EXPECT_EQ(VP8Status(dec), VP8_STATUS_INVALID_PARAM);
  EXPECT_STREQ(VP8StatusMessage(dec), "null VP8Io passed to VP8GetHeaders()");
  VP8Delete(dec);
  // A fresh decoder, so that its status and message can only come from the VP8Decode call.
  VP8Decoder* const dec2 = VP8New();
  EXPECT_FALSE(VP8Decode(dec2, nullptr));
  EXPECT_EQ(VP8Status(dec2), VP8_STATUS_INVALID_PARAM);
  EXPECT_STREQ(VP8StatusMessage(dec2), "NULL VP8Io parameter in VP8Decode().");
  VP8Delete(dec2);
}

TEST(Vp8DecodeMalformed, TruncatedDataIsReportedNeverRead) {
  const std::vector<uint8_t> payload = Vp8Payload(ReadFile(Fixture("parts8.webp")));
  ASSERT_FALSE(payload.empty());
  // Starts with an empty payload and stops short of the full length, so OK is wrong for every cut.
  for (size_t cut = 0; cut < payload.size(); cut += 7) {
    // The copy holds just the kept bytes, so a read past the cut leaves the vector, where a memory
    // checker can notice it.
    std::vector<uint8_t> part(payload.begin(), payload.begin() + cut);
    Planes planes;
    std::string message;
    const VP8StatusCode status = Decode(part, DecodeOptions(), &planes, &message);
    EXPECT_NE(status, VP8_STATUS_OK) << cut;
  }
}

TEST(Vp8DecodeMalformed, GarbageTokensDecodeWithoutCrashing) {
  std::vector<uint8_t> payload = Vp8Payload(ReadFile(Fixture("wide.webp")));
  ASSERT_FALSE(payload.empty());
  uint32_t seed = 12345;
  // The first 200 bytes are kept, so the frame still starts with a sound header.
  for (size_t i = 200; i < payload.size(); ++i) {
    // A fixed seed and unsigned wraparound give the same garbage in each run. The top byte is used
    // because the low bits of such a generator repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    payload[i] = static_cast<uint8_t>(seed >> 24);
  }
  Planes planes;
  Decode(payload, DecodeOptions(), &planes);  // any status; no crash
}

}  // namespace

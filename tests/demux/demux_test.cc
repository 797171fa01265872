/*
 * Tests the demuxer, which splits a WebP file into frames and stored chunks whose fragments point
 * into the caller's buffer. The tests build or read a file, hand it to Demuxed and walk the result
 * with frame and chunk iterators, where numbers start at 1 and 0 means the last one. The cases go
 * from valid files through data cut at every byte to files that must be refused in whole and
 * partial mode alike, apart from one that is merely cut short.
 */
#include "src/api/demux.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/webp_builder.h"
#include "gtest/gtest.h"

namespace {

using vortest::ANIM;
using vortest::ANMF;
using vortest::Bytes;
using vortest::Cat;
using vortest::Chunk;
using vortest::ChunkWithSize;
using vortest::Head;
using vortest::Riff;
using vortest::RiffWithSize;
using vortest::VP8LPayload;
using vortest::VP8Payload;
using vortest::VP8X;

Bytes ReadFile(const std::string& name) {
  const std::string path = std::string(VOR_TEST_DATA_DIR) + "/dec/" + name;
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

// Owns the demuxer of one test.
struct Demuxed {
  // Whole mode needs the complete file, while partial mode also takes a prefix. Only the partial
  // call receives &state, so in whole mode state keeps its initial WEBP_DEMUX_PARSE_ERROR even
  // when dmux is valid. data merely borrows bytes, which must stay alive while fragments are read.
  explicit Demuxed(const Bytes& bytes, bool partial = false) {
    data.bytes = bytes.data();
    data.size = bytes.size();
    dmux = partial ? WebPDemuxPartial(&data, &state) : WebPDemux(&data);
  }
  // Also runs after a refused file, when dmux is null; WebPDemuxDelete accepts that, as
  // BadArguments checks.
  ~Demuxed() { WebPDemuxDelete(dmux); }
  WebPData data;
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  WebPDemuxer* dmux = nullptr;
};

const Bytes kVP8 = VP8Payload(16, 16);        // 20 bytes
const Bytes kVP8L = VP8LPayload(16, 16, 0);   // 11 bytes (padded)
const Bytes kVP8LAlpha = VP8LPayload(16, 16, 1);
const Bytes kAlpha = {0, 1, 2};

std::string AsString(const WebPData& d) {
  return std::string(reinterpret_cast<const char*>(d.bytes), d.size);
}

TEST(WebPDemux, SimpleLossyFile) {
  const Bytes file = ReadFile("vpx_24x20.webp");
  ASSERT_FALSE(file.empty());
  Demuxed d(file);
  ASSERT_NE(d.dmux, nullptr);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_CANVAS_WIDTH), 24u);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_CANVAS_HEIGHT), 20u);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_FORMAT_FLAGS), 0u);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_FRAME_COUNT), 1u);
  // With no ANIM chunk to read them from, the loop count and background take these defaults.
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_LOOP_COUNT), 1u);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_BACKGROUND_COLOR), 0xffffffffu);
  // A feature number outside the enumeration gives 0 rather than an error.
  EXPECT_EQ(WebPDemuxGetI(d.dmux, static_cast<WebPFormatFeature>(6)), 0u);
  WebPIterator it;
  ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, 1, &it));
  EXPECT_EQ(it.frame_num, 1);
  EXPECT_EQ(it.num_frames, 1);
  EXPECT_EQ(it.width, 24);
  EXPECT_EQ(it.height, 20);
  EXPECT_EQ(it.has_alpha, 0);
  EXPECT_EQ(it.complete, 1);
  // The fragment starts right after the 12-byte RIFF header and so includes the VP8 chunk header,
  // unlike the offset recorded by the header parser, which points past it.
  EXPECT_EQ(it.fragment.bytes, file.data() + 12);
  EXPECT_EQ(it.fragment.size, file.size() - 12);
  EXPECT_FALSE(WebPDemuxNextFrame(&it));
  EXPECT_FALSE(WebPDemuxPrevFrame(&it));
  WebPDemuxReleaseIterator(&it);
}

TEST(WebPDemux, ExtendedFileWithAlphaAndMetadata) {
  const Bytes file = ReadFile("vpx_24x20_alpha_meta.webp");
  ASSERT_FALSE(file.empty());
  Demuxed d(file);
  ASSERT_NE(d.dmux, nullptr);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_FORMAT_FLAGS),
            static_cast<uint32_t>(ALPHA_FLAG | ICCP_FLAG | EXIF_FLAG | XMP_FLAG));
  WebPIterator it;
  ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, 0, &it));
  EXPECT_EQ(it.frame_num, 1);
  EXPECT_EQ(it.has_alpha, 1);
  EXPECT_EQ(it.complete, 1);
  // From the ALPH header to the end of the VP8 chunk.
  const size_t alph_at = 12 + 18 + 16;
  EXPECT_EQ(it.fragment.bytes, file.data() + alph_at);
  // Padding counts here: 481 alpha bytes round up to 482 and 87 image bytes to 88, giving 490 + 96
  // = 586.
  EXPECT_EQ(it.fragment.size, (8 + 482) + (8 + 88u));
  EXPECT_EQ(memcmp(it.fragment.bytes, "ALPH", 4), 0);

  struct { const char* fourcc; const char* payload; } meta[] = {
      {"ICCP", "iccprof"}, {"EXIF", "exifdata"}, {"XMP ", "xmp"}};
  for (const auto& m : meta) {
    WebPChunkIterator ci;
    ASSERT_TRUE(WebPDemuxGetChunk(d.dmux, m.fourcc, 1, &ci)) << m.fourcc;
    EXPECT_EQ(ci.num_chunks, 1);
    // Unlike a frame fragment, a chunk iterator gives the bare payload without header or padding:
    // iccprof is 7 bytes, though it takes up 8 in the file.
    EXPECT_EQ(AsString(ci.chunk), m.payload);
    EXPECT_FALSE(WebPDemuxNextChunk(&ci));
    WebPDemuxReleaseChunkIterator(&ci);
  }
  WebPChunkIterator ci;
  EXPECT_FALSE(WebPDemuxGetChunk(d.dmux, "ALPH", 1, &ci));  // not a stored chunk
  EXPECT_FALSE(WebPDemuxGetChunk(d.dmux, "ICCP", 2, &ci));
  EXPECT_FALSE(WebPDemuxGetChunk(d.dmux, "ICCP", -1, &ci));
  EXPECT_FALSE(WebPDemuxGetChunk(d.dmux, nullptr, 1, &ci));
  EXPECT_FALSE(WebPDemuxGetChunk(nullptr, "ICCP", 1, &ci));
  // ci was never filled by a successful lookup, so this relies on the failed ones leaving it in a
  // state that cannot be stepped.
  EXPECT_FALSE(WebPDemuxNextChunk(&ci));  // nothing selected
  EXPECT_FALSE(WebPDemuxPrevChunk(&ci));
}

// A lossless simple file reports the alpha of its header; it is cleared only
// when an ALPH chunk (not announced by VP8X flags) was dropped.
TEST(WebPDemux, SimpleLosslessFileReportsItsAlphaHint) {
  // The stray ALPH rows have no VP8X chunk, so no flag announces the alpha data. With VP8L the
  // hint in the bitstream still yields 1; with VP8 nothing else carries alpha and the result is 0.
  struct Case {
    const char* name;
    Bytes file;
    int has_alpha;
  } cases[] = {
      {"alpha hint", Riff(Chunk("VP8L", kVP8LAlpha)), 1},
      {"no alpha hint", Riff(Chunk("VP8L", kVP8L)), 0},
      {"alpha hint, stray ALPH after it",
       Riff(Cat({Chunk("VP8L", kVP8LAlpha), Chunk("ALPH", kAlpha)})), 1},
      {"lossy, stray ALPH after it",
       Riff(Cat({Chunk("VP8 ", kVP8), Chunk("ALPH", kAlpha)})), 0},
  };
  for (const Case& c : cases) {
    Demuxed d(c.file);
    ASSERT_NE(d.dmux, nullptr) << c.name;
    EXPECT_EQ((WebPDemuxGetI(d.dmux, WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0,
              c.has_alpha != 0)
        << c.name;
    WebPIterator it;
    ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, 1, &it)) << c.name;
    EXPECT_EQ(it.has_alpha, c.has_alpha) << c.name;
    EXPECT_EQ(memcmp(it.fragment.bytes, "VP8", 3), 0) << c.name;
  }
}

// Builds 236 bytes with three frames on a 40 x 30 canvas. Frame 1 gets its alpha from ALPH, frame
// 2 from the VP8L hint, and frame 3 has none. Frame 3 ends exactly in the canvas corner (24 + 16 =
// 40, 14 + 16 = 30), and its duration is the largest that 24 bits can hold. Two tests use this
// file and expect three frames.
Bytes Animation() {
  return Riff(Cat({VP8X(ANIMATION_FLAG | ALPHA_FLAG | EXIF_FLAG, 40, 30),
                   ANIM(0x11223344u, 3),
                   ANMF(0, 0, 16, 16, 100, 0,
                        Cat({Chunk("ALPH", kAlpha), Chunk("VP8 ", kVP8)})),
                   ANMF(8, 14, 16, 16, 50, 3, Chunk("VP8L", kVP8LAlpha)),
                   ANMF(24, 14, 16, 16, 0xffffff, 2, Chunk("VP8 ", kVP8)),
                   Chunk("EXIF", {'e', 'x'}), Chunk("ABCD", {1, 2, 3}),
                   Chunk("ABCD", {4})}));
}

TEST(WebPDemux, AnimationFramesAndChunks) {
  const Bytes file = Animation();
  Demuxed d(file);
  ASSERT_NE(d.dmux, nullptr);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_CANVAS_WIDTH), 40u);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_CANVAS_HEIGHT), 30u);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_LOOP_COUNT), 3u);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_BACKGROUND_COLOR), 0x11223344u);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_FRAME_COUNT), 3u);

  // One row per ANMF chunk of Animation(). In the sixth ANMF argument bit 0 selects disposal to
  // background and bit 1 turns blending off, so 3 does both and 2 only the latter. Fragment sizes
  // count inner chunk headers and padding but not the 24 bytes of ANMF header and frame fields:
  // the 11-byte VP8L payload takes 8 + 12.
  struct Expect {
    int x, y, duration, has_alpha;
    WebPMuxAnimDispose dispose;
    WebPMuxAnimBlend blend;
    const char* first_chunk;
    size_t fragment_size;
  } expect[] = {
      {0, 0, 100, 1, WEBP_MUX_DISPOSE_NONE, WEBP_MUX_BLEND, "ALPH",
       (8 + 4) + (8 + 20)},
      {8, 14, 50, 1, WEBP_MUX_DISPOSE_BACKGROUND, WEBP_MUX_NO_BLEND, "VP8L",
       8 + 12},
      {24, 14, 0xffffff, 0, WEBP_MUX_DISPOSE_NONE, WEBP_MUX_NO_BLEND, "VP8 ",
       8 + 20},
  };
  WebPIterator it;
  ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, 1, &it));
  for (int i = 0; i < 3; ++i) {
    const Expect& e = expect[i];
    EXPECT_EQ(it.frame_num, i + 1);
    EXPECT_EQ(it.num_frames, 3);
    EXPECT_EQ(it.x_offset, e.x) << i;
    EXPECT_EQ(it.y_offset, e.y) << i;
    EXPECT_EQ(it.width, 16) << i;
    EXPECT_EQ(it.height, 16) << i;
    EXPECT_EQ(it.duration, e.duration) << i;
    EXPECT_EQ(it.has_alpha, e.has_alpha) << i;
    EXPECT_EQ(it.dispose_method, e.dispose) << i;
    EXPECT_EQ(it.blend_method, e.blend) << i;
    EXPECT_EQ(it.complete, 1) << i;
    EXPECT_EQ(memcmp(it.fragment.bytes, e.first_chunk, 4), 0) << i;
    EXPECT_EQ(it.fragment.size, e.fragment_size) << i;
    ASSERT_GE(it.fragment.bytes, file.data());
    ASSERT_LE(it.fragment.bytes + it.fragment.size, file.data() + file.size());
    // True in the first two rounds only. The failing call leaves the iterator on frame 3, from
    // where the lines after the loop walk back.
    EXPECT_EQ(WebPDemuxNextFrame(&it), i < 2) << i;
  }
  EXPECT_EQ(it.frame_num, 3);
  ASSERT_TRUE(WebPDemuxPrevFrame(&it));
  EXPECT_EQ(it.frame_num, 2);
  ASSERT_TRUE(WebPDemuxPrevFrame(&it));
  EXPECT_FALSE(WebPDemuxPrevFrame(&it));
  ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, 0, &it));
  EXPECT_EQ(it.frame_num, 3);
  EXPECT_FALSE(WebPDemuxGetFrame(d.dmux, 4, &it));
  EXPECT_FALSE(WebPDemuxGetFrame(d.dmux, -1, &it));
  EXPECT_FALSE(WebPDemuxGetFrame(nullptr, 1, &it));

  WebPChunkIterator ci;
  ASSERT_TRUE(WebPDemuxGetChunk(d.dmux, "EXIF", 0, &ci));
  EXPECT_EQ(AsString(ci.chunk), "ex");
  // Chunk numbers count among chunks of the same tag, so these are 1 and 2 although an EXIF chunk
  // comes before them.
  ASSERT_TRUE(WebPDemuxGetChunk(d.dmux, "ABCD", 1, &ci));
  EXPECT_EQ(ci.num_chunks, 2);
  EXPECT_EQ(ci.chunk.size, 3u);
  ASSERT_TRUE(WebPDemuxNextChunk(&ci));
  EXPECT_EQ(ci.chunk_num, 2);
  EXPECT_EQ(ci.chunk.size, 1u);
  EXPECT_EQ(ci.chunk.bytes[0], 4);
  EXPECT_FALSE(WebPDemuxNextChunk(&ci));
  ASSERT_TRUE(WebPDemuxPrevChunk(&ci));
  EXPECT_EQ(ci.chunk_num, 1);
  EXPECT_FALSE(WebPDemuxPrevChunk(&ci));
  EXPECT_FALSE(WebPDemuxGetChunk(d.dmux, "ANIM", 1, &ci));  // not stored
}

// The ANMF payload is not a unit: chunks after the frame's image inside it
// are read as top-level chunks.
TEST(WebPDemux, ChunksAfterTheImageInsideANMF) {
  // ABCD sits inside the first ANMF, after its image. The demuxer has to store it and still find
  // the second ANMF, hence two frames.
  const Bytes file = Riff(Cat(
      {VP8X(ANIMATION_FLAG, 16, 16), ANIM(0, 0),
       ANMF(0, 0, 16, 16, 1, 0, Cat({Chunk("VP8 ", kVP8), Chunk("ABCD", {7})})),
       ANMF(0, 0, 16, 16, 1, 0, Chunk("VP8L", kVP8L))}));
  Demuxed d(file);
  ASSERT_NE(d.dmux, nullptr);
  EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_FRAME_COUNT), 2u);
  WebPChunkIterator ci;
  ASSERT_TRUE(WebPDemuxGetChunk(d.dmux, "ABCD", 1, &ci));
  EXPECT_EQ(ci.chunk.size, 1u);
  EXPECT_EQ(ci.chunk.bytes[0], 7);
}

// Every prefix of an animation: partial demuxing grows the frame list, the
// state follows the headers, and only the whole file is DONE.
TEST(WebPDemux, PartialDataStates) {
  const Bytes file = Animation();
  int last_frames = 0;
  for (size_t n = 1; n <= file.size(); ++n) {
    const Bytes cut = Head(file, n);
    Demuxed d(cut, /*partial=*/true);
    // 20 bytes are the RIFF header (12) plus the first chunk header (8); with fewer, the caller
    // gets a state but no demuxer.
    if (n < 20) {
      EXPECT_EQ(d.dmux, nullptr) << n;
      EXPECT_EQ(d.state, WEBP_DEMUX_PARSING_HEADER) << n;
      continue;
    }
    ASSERT_NE(d.dmux, nullptr) << n;
    // From 20 to 29 bytes the VP8X chunk, which ends at 30, is incomplete, so a demuxer exists but
    // the header is still being parsed. From 30 to 235 the header is known, and 236 is the whole
    // file.
    const WebPDemuxState expected =
        n == file.size() ? WEBP_DEMUX_DONE
        : n < 12 + 18    ? WEBP_DEMUX_PARSING_HEADER
                         : WEBP_DEMUX_PARSED_HEADER;
    EXPECT_EQ(d.state, expected) << n;
    const int frames = static_cast<int>(WebPDemuxGetI(d.dmux, WEBP_FF_FRAME_COUNT));
    EXPECT_GE(frames, last_frames) << n;
    last_frames = frames;
    WebPIterator it;
    for (int i = 1; i <= frames; ++i) {
      ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, i, &it)) << n;
      // Checked against the cut, not the declared chunk size: an unfinished frame must end within
      // the data that is present.
      ASSERT_LE(it.fragment.bytes + it.fragment.size, cut.data() + cut.size()) << n;
      // Only the last frame may be incomplete, since the data is cut from the end.
      if (i < frames) {
        EXPECT_EQ(it.complete, 1) << n;
      }
    }
    Demuxed whole_only(cut);
    EXPECT_EQ(whole_only.dmux == nullptr, n != file.size()) << n;
  }
  EXPECT_EQ(last_frames, 3);
}

// Partial still image holding its ALPH chunk but not yet the image chunk:
// the fragment is the ALPH chunk alone.
TEST(WebPDemuxMalformed, PartialFrameWithAlphaOnly) {
  const Bytes file = Riff(Cat({VP8X(ALPHA_FLAG, 16, 16), Chunk("ALPH", kAlpha),
                               Chunk("VP8 ", kVP8)}));
  const size_t alph_at = 12 + 18;
  // The ALPH chunk takes 8 + 3 + 1 padding = 12 bytes. The first cut ends right after it; the
  // second leaves 5 of the 8 header bytes of the image chunk, too few for its tag and size, so the
  // fragment stays at 12.
  for (size_t n : {alph_at + 12, alph_at + 12 + 5}) {
    const Bytes cut = Head(file, n);
    Demuxed d(cut, true);
    ASSERT_NE(d.dmux, nullptr) << n;
    EXPECT_EQ(d.state, WEBP_DEMUX_PARSED_HEADER);
    WebPIterator it;
    ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, 1, &it)) << n;
    EXPECT_EQ(it.complete, 0);
    EXPECT_EQ(it.has_alpha, 1);
    EXPECT_EQ(it.fragment.bytes, cut.data() + alph_at);
    EXPECT_EQ(it.fragment.size, 12u) << n;
  }
  // Cut inside the image chunk: incomplete frame covering what is there.
  const Bytes cut = Head(file, file.size() - 3);
  Demuxed d(cut, true);
  ASSERT_NE(d.dmux, nullptr);
  WebPIterator it;
  ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, 1, &it));
  EXPECT_EQ(it.complete, 0);
  EXPECT_EQ(it.width, 16);
  EXPECT_EQ(it.fragment.bytes + it.fragment.size, cut.data() + cut.size());
}

TEST(WebPDemux, RawBitstreams) {
  // One bare bitstream and one chunk without a RIFF header. In both the fragment is the whole
  // buffer, including the trailing zeros or the chunk header, and the canvas width comes from the
  // image. The braced list keeps both buffers alive through the loop.
  for (const Bytes& raw : {Cat({kVP8, Bytes(4, 0)}), Chunk("VP8L", kVP8LAlpha)}) {
    Demuxed d(raw);
    ASSERT_NE(d.dmux, nullptr);
    WebPIterator it;
    ASSERT_TRUE(WebPDemuxGetFrame(d.dmux, 1, &it));
    EXPECT_EQ(it.fragment.bytes, raw.data());
    EXPECT_EQ(it.fragment.size, raw.size());
    EXPECT_EQ(WebPDemuxGetI(d.dmux, WEBP_FF_CANVAS_WIDTH), 16u);
  }
  Demuxed alpha(Chunk("VP8L", kVP8LAlpha));
  EXPECT_EQ(WebPDemuxGetI(alpha.dmux, WEBP_FF_FORMAT_FLAGS), static_cast<uint32_t>(ALPHA_FLAG));
  // Raw data is never partial.
  const Bytes raw = Chunk("VP8 ", kVP8);
  Demuxed cut(Head(raw, 19), true);
  EXPECT_EQ(cut.dmux, nullptr);
}

// The demuxer is more lenient here than the header parser, which refuses a 12-byte VP8X payload.
// The loop checks acceptance only, not which of two ANIM chunks wins.
TEST(WebPDemux, AcceptedOddities) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"VP8X payload of 12 bytes",
       Riff(Cat({ChunkWithSize("VP8X", 12,
                               Cat({vortest::VP8XPayload(0, 16, 16), {0, 0}})),
                 Chunk("VP8 ", kVP8)}))},
      {"bytes after the RIFF chunk",
       Cat({Riff(Chunk("VP8 ", kVP8)), Bytes(9, 0xee)})},
      {"ANIM longer than 6 bytes",
       Riff(Cat({VP8X(ANIMATION_FLAG, 16, 16),
                 Chunk("ANIM", {0, 0, 0, 0, 0, 0, 7, 7}),
                 ANMF(0, 0, 16, 16, 1, 0, Chunk("VP8 ", kVP8))}))},
      {"second ANIM skipped",
       Riff(Cat({VP8X(ANIMATION_FLAG, 16, 16), ANIM(1, 2), ANIM(3, 4),
                 ANMF(0, 0, 16, 16, 1, 0, Chunk("VP8 ", kVP8))}))},
  };
  for (const Case& c : cases) {
    Demuxed d(c.file);
    EXPECT_NE(d.dmux, nullptr) << c.name;
  }
  // An ICCP chunk the flags do not announce is not handed out.
  Demuxed d(Riff(Cat({VP8X(0, 16, 16), Chunk("ICCP", {1}), Chunk("VP8 ", kVP8)})));
  ASSERT_NE(d.dmux, nullptr);
  WebPChunkIterator ci;
  EXPECT_FALSE(WebPDemuxGetChunk(d.dmux, "ICCP", 1, &ci));
}

TEST(WebPDemuxMalformed, RefusedFiles) {
  const Bytes anim_head = Cat({VP8X(ANIMATION_FLAG, 40, 30), ANIM(0, 0)});
  // Some of these pass the header parser, which uses the second of two ALPH chunks and lets ALPH
  // precede VP8L. A frame at x 26 ends at 26 + 16 = 42 on a canvas 40 wide. VP8X needs 10 payload
  // bytes, ANMF 16 and ANIM 6, so 9, 15 and 4 fall short.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"two ALPH before VP8",
       Riff(Cat({VP8X(ALPHA_FLAG, 16, 16), Chunk("ALPH", kAlpha),
                 Chunk("ALPH", kAlpha), Chunk("VP8 ", kVP8)}))},
      {"ALPH before VP8L",
       Riff(Cat({VP8X(ALPHA_FLAG, 16, 16), Chunk("ALPH", kAlpha),
                 Chunk("VP8L", kVP8L)}))},
      {"ALPH after VP8", Riff(Cat({VP8X(ALPHA_FLAG, 16, 16), Chunk("VP8 ", kVP8),
                                   Chunk("ALPH", kAlpha)}))},
      {"two images", Riff(Cat({VP8X(0, 16, 16), Chunk("VP8 ", kVP8),
                               Chunk("VP8 ", kVP8)}))},
      {"second VP8X", Riff(Cat({VP8X(0, 16, 16), VP8X(0, 16, 16),
                                Chunk("VP8 ", kVP8)}))},
      {"VP8X payload of 9 bytes",
       Riff(Cat({ChunkWithSize("VP8X", 9, Head(vortest::VP8XPayload(0, 16, 16), 9)),
                 Chunk("VP8 ", kVP8)}))},
      {"ANMF before ANIM",
       Riff(Cat({VP8X(ANIMATION_FLAG, 16, 16),
                 ANMF(0, 0, 16, 16, 1, 0, Chunk("VP8 ", kVP8)), ANIM(0, 0)}))},
      {"image at the top level of an animation",
       Riff(Cat({anim_head, Chunk("VP8 ", kVP8)}))},
      {"animation without frames", Riff(anim_head)},
      {"frames without the animation flag",
       Riff(Cat({VP8X(0, 40, 30), ANIM(0, 0),
                 ANMF(0, 0, 16, 16, 1, 0, Chunk("VP8 ", kVP8))}))},
      {"invalid flag bit 0x01", Riff(Cat({VP8X(0x01, 16, 16), Chunk("VP8 ", kVP8)}))},
      {"invalid flag bit 0x80", Riff(Cat({VP8X(0x80, 16, 16), Chunk("VP8 ", kVP8)}))},
      {"canvas differs from the still image",
       Riff(Cat({VP8X(0, 16, 17), Chunk("VP8 ", kVP8)}))},
      {"frame beyond the canvas",
       Riff(Cat({anim_head, ANMF(26, 0, 16, 16, 1, 0, Chunk("VP8 ", kVP8))}))},
      {"canvas area 2^32", Riff(Cat({VP8X(0, 65536, 65536), Chunk("VP8 ", kVP8)}))},
      {"ANMF area 2^32",
       Riff(Cat({anim_head, ANMF(0, 0, 65536, 65536, 1, 0, Chunk("VP8 ", kVP8))}))},
      {"ANMF payload below 16 bytes",
       Riff(Cat({anim_head, ChunkWithSize("ANMF", 15, Bytes(15, 0))}))},
      {"ANIM below 6 bytes",
       Riff(Cat({VP8X(ANIMATION_FLAG, 16, 16), Chunk("ANIM", {0, 0, 0, 0}),
                 ANMF(0, 0, 16, 16, 1, 0, Chunk("VP8 ", kVP8))}))},
      {"RIFF size 7", RiffWithSize(7, Chunk("VP8 ", kVP8))},
      {"RIFF size above the largest", RiffWithSize(0xfffffff7u, Chunk("VP8 ", kVP8))},
      {"chunk beyond the RIFF end",
       Riff(Cat({VP8X(0, 16, 16), ChunkWithSize("EXIF", 100, {1, 2}),
                 Chunk("VP8 ", kVP8)}))},
      {"chunk size above the largest",
       Riff(Cat({VP8X(0, 16, 16), ChunkWithSize("EXIF", 0xfffffff7u, {}),
                 Chunk("VP8 ", kVP8)}))},
      {"unknown first chunk", Riff(Cat({Chunk("ICCP", {1}), Chunk("VP8 ", kVP8)}))},
      {"bad VP8 frame tag", Riff(Chunk("VP8 ", Bytes(20, 0xff)))},
      {"not WEBP", Cat({Bytes{'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'Q'},
                        Chunk("VP8 ", kVP8)})},
      {"truncated, not partial", Head(Riff(Chunk("VP8 ", kVP8)), 35)},
  };
  for (const Case& c : cases) {
    Demuxed d(c.file);
    EXPECT_EQ(d.dmux, nullptr) << c.name;
    // Partial mode must refuse these files too, because more data would not mend them. The
    // exception is matched by name: a 40-byte file cut to 35 is a valid prefix and is accepted, so
    // renaming that row means changing this string as well.
    Demuxed p(c.file, true);
    EXPECT_EQ(p.dmux == nullptr, c.file.size() >= 20 && strcmp(c.name, "truncated, not partial") != 0)
        << c.name;
  }
}

TEST(WebPDemuxMalformed, BadArguments) {
  const Bytes file = Riff(Chunk("VP8 ", kVP8));
  WebPData data = {file.data(), file.size()};
  // Preset to DONE, so that PARSE_ERROR below proves the refused call wrote it.
  WebPDemuxState state = WEBP_DEMUX_DONE;
  // The high byte of the version decides: 2 is refused, while 0x01ff passes with a high byte of 1
  // and a low byte of 0xff.
  EXPECT_EQ(WebPDemuxInternal(&data, 0, &state, 0x0207), nullptr);
  EXPECT_EQ(state, WEBP_DEMUX_PARSE_ERROR);
  WebPDemuxer* dmux = WebPDemuxInternal(&data, 0, &state, 0x01ff);
  EXPECT_NE(dmux, nullptr);
  EXPECT_EQ(state, WEBP_DEMUX_DONE);
  WebPDemuxDelete(dmux);
  EXPECT_EQ(WebPDemux(nullptr), nullptr);
  WebPData empty;
  WebPDataInit(&empty);
  EXPECT_EQ(WebPDemux(&empty), nullptr);
  // Now the pointer is set and only the size is 0, which must be refused just the same.
  data.size = 0;
  EXPECT_EQ(WebPDemux(&data), nullptr);
  WebPDemuxDelete(nullptr);
  EXPECT_EQ(WebPDemuxGetI(nullptr, WEBP_FF_CANVAS_WIDTH), 0u);
  EXPECT_FALSE(WebPDemuxGetFrame(nullptr, 1, nullptr));
  EXPECT_FALSE(WebPDemuxNextFrame(nullptr));
  EXPECT_FALSE(WebPDemuxNextChunk(nullptr));
  // Packed with eight bits per part, so this reads 1.0.2.
  EXPECT_EQ(WebPGetDemuxVersion(), 0x010002);
}

}  // namespace

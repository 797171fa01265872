/*
 * Checks what the header parser makes of WebP data built in memory or read from the test data
 * directory. ProbeFeatures asks only for image features, without a header record, while ParseAll
 * fills a WebPHeaderStructure and declares the data complete, so a cut file can pass the first and
 * fail the second. A table of crafted files holds the expected results of both calls; the other
 * tests pin the recorded offsets, cut files at every byte and pass null input.
 */
#include "src/dec/webp_parse.h"

#include <cstdio>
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
using vortest::Riff;
using vortest::RiffWithSize;
using vortest::VP8LPayload;
using vortest::VP8Payload;
using vortest::VP8X;
using vortest::VP8Frame;
using vortest::Head;

constexpr uint32_t kAnim = 0x02, kXmp = 0x04, kExif = 0x08, kAlpha = 0x10,
                   kIccp = 0x20;

// Outputs start at -1, so a test can tell one the parser left alone from one it set to 0.
struct Probe {
  VP8StatusCode status;
  int width = -1, height = -1, has_alpha = -1, has_animation = -1, format = -1;
};

Probe ProbeFeatures(const Bytes& data) {
  Probe p;
  p.status = ParseHeadersInternal(data.data(), data.size(), &p.width, &p.height,
                                  &p.has_alpha, &p.has_animation, &p.format,
                                  nullptr);
  return p;
}

// Clears the record first, so one variable can serve several parses. The record points into data,
// which must outlive it.
VP8StatusCode ParseAll(const Bytes& data, WebPHeaderStructure* hdr) {
  *hdr = {};
  hdr->data = data.data();
  hdr->data_size = data.size();
  // Declared complete, a buffer shorter than its RIFF size is reported as SHORT.
  hdr->have_all_data = 1;
  return WebPParseHeaders(hdr);
}

// A file that cannot be opened gives an empty buffer, so callers check the size first; otherwise a
// missing fixture would look like a parser failure.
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

const Bytes kVP8 = VP8Payload(16, 16);        // 20 bytes
const Bytes kVP8L = VP8LPayload(16, 16, 0);   // 11 bytes (padded)
const Bytes kVP8LAlpha = VP8LPayload(16, 16, 1);
const Bytes kAlphaPayload = {0, 1, 2};

// One crafted file with the results of both calls. Rows are filled by position and the five ints
// share a type, so two swapped values still compile. They are compared only when probe is OK;
// failing rows hold zeros as filler. format is 1 for VP8, 2 for VP8L, and 0 for an animation or
// when no image chunk was reached.
struct Case {
  const char* name;
  Bytes data;
  VP8StatusCode probe;  // feature probing (no header record)
  int width, height, has_alpha, has_animation, format;
  VP8StatusCode parse;  // WebPParseHeaders with the whole file
};

constexpr VP8StatusCode OK = VP8_STATUS_OK;
constexpr VP8StatusCode SHORT = VP8_STATUS_NOT_ENOUGH_DATA;
constexpr VP8StatusCode BAD = VP8_STATUS_BITSTREAM_ERROR;
constexpr VP8StatusCode ANIMATED = VP8_STATUS_UNSUPPORTED_FEATURE;

std::vector<Case> Cases() {
  const Bytes simple_vp8 = Riff(Chunk("VP8 ", kVP8));
  // The cut falls on a chunk boundary: 12 bytes of RIFF header plus 18 of VP8X (8 header, 10
  // payload) are 30.
  const Bytes vp8x_cut =
      Head(Riff(Cat({VP8X(kAlpha, 16, 16), Chunk("ALPH", kAlphaPayload),
                     Chunk("VP8 ", kVP8)})),
           30);
  Bytes bad_riff_tag = simple_vp8;
  bad_riff_tag[11] = 'Q';
  // Three payload bytes call for a padding byte, which false leaves out. A reader that rounds 3 up
  // to 4 swallows the V of the next tag and starts one byte late.
  Bytes odd_unpadded = Cat({VP8X(kIccp, 16, 16),
                            ChunkWithSize("ICCP", 3, {1, 2, 3}, false),
                            Chunk("VP8 ", kVP8)});
  // The next four frames each break one rule: profiles end at 3, the frame must be shown, it must
  // be a key frame, and its first partition must be smaller than the chunk. A partition_size of 20
  // equals the payload size, so it is just too large.
  VP8Frame profile4;
  profile4.profile = 4;
  VP8Frame hidden;
  hidden.show = 0;
  VP8Frame inter;
  inter.key_frame = 0;
  VP8Frame big_partition;  // 20-byte payload
  big_partition.partition_size = 20;
  // A canvas of 65536 x 65536 has an area of 2^32 and is refused, while 65535 x 65537 is 2^32 - 1
  // and passes. A RIFF size of 12 covers the WEBP tag and one chunk header, leaving no room for
  // the 20-byte payload. The VP8X alpha flag does not win over a VP8L stream without the hint, so
  // that row expects 0, whereas an ALPH chunk before VP8L gives 1 even with no flag set. Files cut
  // right after VP8X are OK for probing but SHORT for the full parse.
  return {
      {"simple lossy", simple_vp8, OK, 16, 16, 0, 0, 1, OK},
      {"simple lossless with alpha hint", Riff(Chunk("VP8L", kVP8LAlpha)), OK,
       16, 16, 1, 0, 2, OK},
      {"extended lossy with alpha",
       Riff(Cat({VP8X(kAlpha, 16, 16), Chunk("ALPH", kAlphaPayload),
                 Chunk("VP8 ", kVP8)})),
       OK, 16, 16, 1, 0, 1, OK},
      {"extended lossless with metadata",
       Riff(Cat({VP8X(kIccp | kExif | kXmp, 16, 16), Chunk("ICCP", {1, 2, 3}),
                 Chunk("VP8L", kVP8L), Chunk("EXIF", {4}), Chunk("XMP ", {5})})),
       OK, 16, 16, 0, 0, 2, OK},
      {"unknown chunks skipped",
       Riff(Cat({VP8X(0, 16, 16), Chunk("ABCD", {1}), Chunk("VP8 ", kVP8),
                 Chunk("WXYZ", {})})),
       OK, 16, 16, 0, 0, 1, OK},
      {"VP8X alpha flag, VP8L without hint",
       Riff(Cat({VP8X(kAlpha, 16, 16), Chunk("VP8L", kVP8L)})), OK, 16, 16, 0,
       0, 2, OK},
      {"ALPH before VP8L", Riff(Cat({VP8X(0, 16, 16), Chunk("ALPH", {1}),
                                     Chunk("VP8L", kVP8L)})),
       OK, 16, 16, 1, 0, 2, OK},
      {"animation",
       Riff(Cat({VP8X(kAnim, 40, 30), ANIM(0, 0),
                 ANMF(0, 0, 16, 16, 100, 0, Chunk("VP8 ", kVP8))})),
       OK, 40, 30, 0, 1, 0, ANIMATED},
      {"animation with alpha flag, cut after VP8X",
       Head(Riff(Cat({VP8X(kAnim | kAlpha, 40, 30), ANIM(0, 0)})), 30), OK, 40,
       30, 1, 1, 0, SHORT},
      {"11 bytes", Head(simple_vp8, 11), SHORT, 0, 0, 0, 0, 0, SHORT},
      {"RIFF size 11", RiffWithSize(11, Chunk("VP8 ", kVP8)), BAD, 0, 0, 0, 0,
       0, BAD},
      {"RIFF size 12", RiffWithSize(12, Chunk("VP8 ", kVP8)), BAD, 0, 0, 0, 0,
       0, BAD},
      {"RIFF size above the largest", RiffWithSize(0xfffffff7u, Chunk("VP8 ", kVP8)),
       BAD, 0, 0, 0, 0, 0, BAD},
      {"RIFF size larger than the data",
       RiffWithSize(1000, Chunk("VP8 ", kVP8)), OK, 16, 16, 0, 0, 1, SHORT},
      {"not WEBP", bad_riff_tag, BAD, 0, 0, 0, 0, 0, BAD},
      {"bytes after the RIFF chunk", Cat({simple_vp8, Bytes(7, 0xee)}), OK, 16,
       16, 0, 0, 1, OK},
      {"VP8X payload of 12 bytes",
       Riff(Cat({ChunkWithSize("VP8X", 12,
                               Cat({vortest::VP8XPayload(0, 16, 16), {0, 0}})),
                 Chunk("VP8 ", kVP8)})),
       BAD, 0, 0, 0, 0, 0, BAD},
      {"canvas area 2^32", Head(Riff(VP8X(0, 65536, 65536)), 30), BAD, 0, 0, 0, 0,
       0, BAD},
      {"canvas 65535 x 65537, cut after VP8X",
       Head(RiffWithSize(100, VP8X(0, 65535, 65537)), 30), OK, 65535, 65537, 0,
       0, 0, SHORT},
      {"cut right after VP8X", vp8x_cut, OK, 16, 16, 1, 0, 0, SHORT},
      {"cut inside VP8X", Head(vp8x_cut, 29), SHORT, 0, 0, 0, 0, 0, SHORT},
      {"canvas larger than the bitstream",
       Riff(Cat({VP8X(0, 16, 17), Chunk("VP8 ", kVP8)})), BAD, 0, 0, 0, 0, 0,
       BAD},
      {"raw VP8 key frame", kVP8, OK, 16, 16, 0, 0, 1, OK},
      {"raw VP8L stream", Cat({kVP8LAlpha, Bytes(4, 0)}), OK, 16, 16, 1, 0, 2,
       OK},
      {"raw VP8 chunk", Chunk("VP8 ", kVP8), OK, 16, 16, 0, 0, 1, OK},
      {"raw VP8 chunk, payload short", Head(Chunk("VP8 ", kVP8), 25), OK, 16,
       16, 0, 0, 1, SHORT},
      {"raw ALPH then VP8",
       Cat({Chunk("ALPH", kAlphaPayload), Chunk("VP8 ", kVP8)}), OK, 16, 16, 1,
       0, 1, OK},
      {"VP8X without RIFF", Cat({VP8X(0, 16, 16), Chunk("VP8 ", kVP8)}), BAD, 0,
       0, 0, 0, 0, BAD},
      {"profile 4", Riff(Chunk("VP8 ", VP8Payload(profile4))), BAD, 0, 0, 0, 0,
       0, BAD},
      {"show-frame clear", Riff(Chunk("VP8 ", VP8Payload(hidden))), BAD, 0, 0,
       0, 0, 0, BAD},
      {"inter frame", Riff(Chunk("VP8 ", VP8Payload(inter))), BAD, 0, 0, 0, 0,
       0, BAD},
      {"VP8L version 1", Riff(Chunk("VP8L", VP8LPayload(16, 16, 0, 1))), BAD, 0,
       0, 0, 0, 0, BAD},
      {"chunk size above the largest",
       Riff(Cat({VP8X(0, 16, 16), ChunkWithSize("ICCP", 0xfffffff7u, {}),
                 Chunk("VP8 ", kVP8)})),
       BAD, 0, 0, 0, 0, 0, BAD},
      {"chunks beyond the RIFF size",
       Riff(Cat({VP8X(0, 16, 16), ChunkWithSize("ICCP", 1000, {1, 2}),
                 Chunk("VP8 ", kVP8)})),
       BAD, 0, 0, 0, 0, 0, BAD},
      {"VP8 chunk larger than the RIFF size",
       Riff(ChunkWithSize("VP8 ", 21, kVP8)), BAD, 0, 0, 0, 0, 0, BAD},
      {"odd chunk without its padding byte", Riff(odd_unpadded), BAD, 0, 0, 0,
       0, 0, BAD},
      {"VP8X not first", Riff(Cat({Chunk("ICCP", {1, 2}), VP8X(kIccp, 16, 16),
                                   Chunk("VP8 ", kVP8)})),
       BAD, 0, 0, 0, 0, 0, BAD},
      {"first partition not below the chunk size",
       Riff(Chunk("VP8 ", VP8Payload(big_partition))), BAD, 0, 0, 0, 0, 0, BAD},
  };
}

TEST(WebPParseHeaders, CraftedFileTable) {
  for (const Case& c : Cases()) {
    const Probe p = ProbeFeatures(c.data);
    EXPECT_EQ(p.status, c.probe) << c.name;
    // Values are compared only when success was both expected and returned. After a failed probe
    // the width must still be -1, so the parser may not write sizes before it has accepted the
    // headers.
    if (c.probe == OK && p.status == OK) {
      EXPECT_EQ(p.width, c.width) << c.name;
      EXPECT_EQ(p.height, c.height) << c.name;
      EXPECT_EQ(p.has_alpha, c.has_alpha) << c.name;
      EXPECT_EQ(p.has_animation, c.has_animation) << c.name;
      EXPECT_EQ(p.format, c.format) << c.name;
    } else if (p.status != OK) {
      EXPECT_EQ(p.width, -1) << c.name << ": size written on failure";
    }
    WebPHeaderStructure hdr;
    EXPECT_EQ(ParseAll(c.data, &hdr), c.parse) << c.name;
  }
}

TEST(WebPParseHeaders, HeaderRecordPointsAtTheBitstream) {
  const Bytes alpha1 = {9, 9, 9};
  const Bytes alpha2 = {7, 7};
  const Bytes file = Riff(Cat({VP8X(kAlpha, 16, 16), Chunk("ICCP", {1}),
                               Chunk("ALPH", alpha1), Chunk("ALPH", alpha2),
                               Chunk("VP8 ", kVP8), Chunk("EXIF", {1, 2})}));
  WebPHeaderStructure hdr;
  ASSERT_EQ(ParseAll(file, &hdr), OK);
  // The second ALPH chunk is the one used.
  const size_t alpha2_at = 12 + 18 + 10 + 12;
  // 52 is the RIFF header 12, VP8X 18, ICCP 8 + 1 + 1 padding and the first ALPH 8 + 3 + 1
  // padding. alpha_data skips the chunk header and so sits at 60.
  ASSERT_EQ(hdr.alpha_data, file.data() + alpha2_at + 8);
  EXPECT_EQ(hdr.alpha_data_size, 2u);
  // The offset is that of the bitstream, past its chunk header: 52 + 10 + 8 = 70.
  EXPECT_EQ(hdr.offset, alpha2_at + 10 + 8);
  EXPECT_EQ(hdr.compressed_size, kVP8.size());
  // The RIFF size leaves out its own tag and size field, so this 100-byte file records 92.
  EXPECT_EQ(hdr.riff_size, file.size() - 8);
  EXPECT_EQ(hdr.is_lossless, 0);
  EXPECT_EQ(hdr.data, file.data());
  EXPECT_EQ(hdr.data_size, file.size());
  EXPECT_EQ(hdr.have_all_data, 1);

  // A bare stream has no chunk header to limit it, so its size is the whole 14-byte buffer, zeros
  // included. Reusing hdr also shows that alpha_data from the first parse does not linger.
  const Bytes raw = Cat({kVP8L, Bytes(3, 0)});
  ASSERT_EQ(ParseAll(raw, &hdr), OK);
  EXPECT_EQ(hdr.offset, 0u);
  EXPECT_EQ(hdr.compressed_size, raw.size());
  EXPECT_EQ(hdr.riff_size, 0u);
  EXPECT_EQ(hdr.is_lossless, 1);
  EXPECT_EQ(hdr.alpha_data, nullptr);
}

TEST(WebPParseHeaders, IndependentEncoderFiles) {
  const Bytes simple = ReadFile("vpx_24x20.webp");
  const Bytes ext = ReadFile("vpx_24x20_alpha_meta.webp");
  ASSERT_FALSE(simple.empty());
  ASSERT_FALSE(ext.empty());
  Probe p = ProbeFeatures(simple);
  EXPECT_EQ(p.status, OK);
  EXPECT_EQ(p.width, 24);
  EXPECT_EQ(p.height, 20);
  EXPECT_EQ(p.has_alpha, 0);
  EXPECT_EQ(p.format, 1);
  p = ProbeFeatures(ext);
  EXPECT_EQ(p.status, OK);
  EXPECT_EQ(p.width, 24);
  EXPECT_EQ(p.height, 20);
  EXPECT_EQ(p.has_alpha, 1);
  EXPECT_EQ(p.format, 1);
  WebPHeaderStructure hdr;
  ASSERT_EQ(ParseAll(ext, &hdr), OK);
  EXPECT_EQ(hdr.alpha_data_size, 481u);
  EXPECT_EQ(hdr.compressed_size, 87u);
  // VP8X (18), ICCP (8 + 7 + pad), ALPH (8 + 481 + pad), VP8 header.
  EXPECT_EQ(hdr.offset, 12u + 18 + 16 + 490 + 8);
}

// Every prefix of a file: the whole-file parse reports missing data, feature
// probing succeeds as soon as the headers it needs are present.
TEST(WebPParseHeadersMalformed, TruncatedAtEveryByte) {
  struct File {
    const char* name;
    Bytes data;
    // Lossy data needs the RIFF header, a chunk header and 10 bytes of frame header; VP8L needs 5
    // bytes of its own header. With VP8X, that 18-byte chunk is enough and the image need not be
    // there yet.
    size_t probe_ok_from;  // shortest prefix that probing accepts
  };
  const File files[] = {
      {"simple lossy", ReadFile("vpx_24x20.webp"), 12 + 8 + 10},
      {"extended lossy", ReadFile("vpx_24x20_alpha_meta.webp"), 12 + 18},
      {"simple lossless", Riff(Chunk("VP8L", kVP8L)), 12 + 8 + 5},
      {"animation", Riff(Cat({VP8X(kAnim, 40, 30), ANIM(0, 0),
                              ANMF(0, 0, 16, 16, 100, 0, Chunk("VP8L", kVP8L))})),
       12 + 18},
  };
  for (const File& f : files) {
    // Catches a missing fixture too, and makes the loop reach the highest threshold, 30.
    ASSERT_GT(f.data.size(), 30u) << f.name;
    // The full length is left out, because there the parse no longer lacks data.
    for (size_t n = 0; n < f.data.size(); ++n) {
      const Bytes cut = Head(f.data, n);
      const Probe p = ProbeFeatures(cut);
      EXPECT_EQ(p.status, n >= f.probe_ok_from ? OK : SHORT)
          << f.name << " cut at " << n;
      WebPHeaderStructure hdr;
      EXPECT_EQ(ParseAll(cut, &hdr), SHORT) << f.name << " cut at " << n;
    }
  }
}

TEST(WebPParseHeadersMalformed, NullAndTinyInputs) {
  int w = -1;
  // A null pointer counts as missing data whatever size is claimed, while a null record is a
  // caller error.
  EXPECT_EQ(ParseHeadersInternal(nullptr, 100, &w, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
            SHORT);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(WebPParseHeaders(nullptr), VP8_STATUS_INVALID_PARAM);
  // 12 bytes are enough to judge the tag, so this is BAD; the 11-byte row of the table is still
  // SHORT.
  const Bytes junk(12, 0xff);
  EXPECT_EQ(ProbeFeatures(junk).status, BAD);
}

}  // namespace

/*
 * Checks the functions that read the first bytes of VP8 and VP8L frames, on payloads made by the
 * builder in webp_builder.h. Valid headers must give back the size and alpha bit they were built
 * with; malformed ones come from valid payloads by changing a field, a byte or the arguments
 * passed. VP8GetInfo takes the bytes at hand and the size of the chunk separately, so the tests
 * vary the two apart.
 */
#include "src/dec/bitstream_info.h"

#include "common/webp_builder.h"
#include "gtest/gtest.h"

namespace {

using vortest::Bytes;
using vortest::VP8Frame;

struct VP8Case {
  const char* name;
  VP8Frame frame;
  // Passed as the size of the chunk, whatever the length of the payload; partition_size has to
  // stay below it.
  size_t chunk_size;
  int ok;
};

TEST(VP8GetInfo, FrameTagTable) {
  // Starts from a valid 33x17 key frame, and `edit` changes at most one field of it. The parameter
  // is `auto` because each lambda has a type of its own.
  auto f = [](auto edit) {
    VP8Frame fr;
    fr.width = 33;
    fr.height = 17;
    edit(fr);
    return fr;
  };
  // Dimensions use 14 bits. A height of 0x4000 therefore reads as 0, and 0xc000 | 33 still reads
  // as 33.
  const VP8Case cases[] = {
      {"key frame", f([](VP8Frame&) {}), 20, 1},
      {"profile 3", f([](VP8Frame& x) { x.profile = 3; }), 20, 1},
      {"profile 4", f([](VP8Frame& x) { x.profile = 4; }), 20, 0},
      {"inter frame", f([](VP8Frame& x) { x.key_frame = 0; }), 20, 0},
      {"not shown", f([](VP8Frame& x) { x.show = 0; }), 20, 0},
      {"partition = chunk", f([](VP8Frame& x) { x.partition_size = 20; }), 20, 0},
      {"partition < chunk", f([](VP8Frame& x) { x.partition_size = 19; }), 20, 1},
      {"zero width", f([](VP8Frame& x) { x.width = 0; }), 20, 0},
      {"zero height", f([](VP8Frame& x) { x.height = 0x4000; }), 20, 0},
      {"scale bits ignored", f([](VP8Frame& x) { x.width = 0xc000 | 33; }), 20, 1},
  };
  for (const VP8Case& c : cases) {
    const Bytes data = vortest::VP8Payload(c.frame);
    int w = -1, h = -1;
    EXPECT_EQ(VP8GetInfo(data.data(), data.size(), c.chunk_size, &w, &h), c.ok)
        << c.name;
    if (c.ok) {
      EXPECT_EQ(w, 33) << c.name;
      EXPECT_EQ(h, 17) << c.name;
    } else {
      // A refused header must leave the caller's variables as they were.
      EXPECT_EQ(w, -1) << c.name;
    }
  }
}

TEST(VP8GetInfoMalformed, ShortOrWrongStartCode) {
  Bytes data = vortest::VP8Payload(16, 16);
  // Tag, start code and dimensions take 10 bytes, so 9 are too few.
  EXPECT_EQ(VP8GetInfo(data.data(), 9, 100, nullptr, nullptr), 0);
  EXPECT_EQ(VP8GetInfo(nullptr, 10, 100, nullptr, nullptr), 0);
  EXPECT_EQ(VP8GetInfo(data.data(), 10, 100, nullptr, nullptr), 1);
  // The start code is at offsets 3 to 5; this changes its middle byte.
  data[4] = 0x02;
  EXPECT_EQ(VP8GetInfo(data.data(), data.size(), 100, nullptr, nullptr), 0);
  EXPECT_EQ(VP8CheckSignature(data.data() + 3, 3), 0);
  EXPECT_EQ(VP8CheckSignature(data.data() + 3, 2), 0);
}

TEST(VP8LGetInfo, HeaderFields) {
  // 16384 is stored as 0x3fff and fills its 14 bits, so a wrong mask or shift would show in the
  // height.
  const Bytes data = vortest::VP8LPayload(16384, 3, 1);
  int w = 0, h = 0, a = 0;
  EXPECT_EQ(VP8LCheckSignature(data.data(), data.size()), 1);
  ASSERT_EQ(VP8LGetInfo(data.data(), data.size(), &w, &h, &a), 1);
  EXPECT_EQ(w, 16384);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(a, 1);
  const Bytes opaque = vortest::VP8LPayload(1, 1, 0, 0, 0);  // exactly 5 bytes
  ASSERT_EQ(VP8LGetInfo(opaque.data(), opaque.size(), &w, &h, &a), 1);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(VP8LGetInfo(opaque.data(), opaque.size(), nullptr, nullptr, nullptr), 1);
}

TEST(VP8LGetInfoMalformed, RejectsBadHeaders) {
  // The version has 3 bits, and 0 is the one value accepted.
  for (int version = 1; version < 8; ++version) {
    const Bytes data = vortest::VP8LPayload(5, 5, 0, version);
    EXPECT_EQ(VP8LCheckSignature(data.data(), data.size()), 0) << version;
    EXPECT_EQ(VP8LGetInfo(data.data(), data.size(), nullptr, nullptr, nullptr), 0);
  }
  Bytes data = vortest::VP8LPayload(5, 5);
  // The signature byte and the 4 packed bytes make 5; this is one short.
  EXPECT_EQ(VP8LGetInfo(data.data(), 4, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(VP8LGetInfo(nullptr, 5, nullptr, nullptr, nullptr), 0);
  data[0] = 0x2e;
  EXPECT_EQ(VP8LGetInfo(data.data(), data.size(), nullptr, nullptr, nullptr), 0);
}

}  // namespace

/*
 * Checks the bytes the RIFF helpers produce: little-endian fields, the file header, the VP8X
 * chunk, and whole chunks sent through a sink callback. The two sinks stand for an output that
 * takes everything and one that fails at once.
 */
#include "src/utils/riff_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/api/types.h"  // the VP8X flag bits

namespace {

// ctx is the vector to append to; returning 1 reports success, and RefusingSink's 0 reports
// failure.
int AppendSink(const uint8_t* data, size_t size, void* ctx) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), data, data + size);
  return 1;
}

int RefusingSink(const uint8_t*, size_t, void*) { return 0; }

TEST(RiffWriter, LittleEndianFields) {
  uint8_t b[4] = {0, 0, 0, 0};
  WebPPutLE32(b, 0x11223344u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  WebPPutLE24(b, 0xabcdefu);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 3),
            (std::vector<uint8_t>{0xef, 0xcd, 0xab}));
}

TEST(RiffWriter, HeadersAndVP8X) {
  uint8_t riff[RIFF_HEADER_SIZE];
  WebPPutRIFFHeader(riff, 0xfffffff6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(riff), 12),
            std::string("RIFF\xf6\xff\xff\xffWEBP", 12));

  uint8_t vp8x[VP8X_CHUNK_DISK_SIZE];
  // Dimensions are stored minus one in 24 bits, so 1 << 24 becomes ff ff ff and height 1 becomes
  // 0.
  WebPPutVP8XChunk(vp8x, ICCP_FLAG | ALPHA_FLAG, 1 << 24, 1);
  const uint8_t expected[18] = {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x30, 0,
                                0,   0,   0xff, 0xff, 0xff, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(vp8x, vp8x + 18),
            std::vector<uint8_t>(expected, expected + 18));
}

TEST(RiffWriter, ChunkPaddingAndDiskSize) {
  std::vector<uint8_t> out;
  const uint8_t payload[3] = {1, 2, 3};
  // The size field keeps the real length 3, while the odd payload gets a zero byte: 8 + 3 + 1 = 12
  // on disk.
  ASSERT_TRUE(WebPWriteChunk(AppendSink, &out, "EXIF", payload, 3));
  EXPECT_EQ(out, (std::vector<uint8_t>{'E', 'X', 'I', 'F', 3, 0, 0, 0, 1, 2, 3,
                                       0}));
  EXPECT_EQ(WebPChunkDiskSize(3), 12u);
  EXPECT_EQ(WebPChunkDiskSize(4), 12u);
  EXPECT_EQ(WebPChunkDiskSize(0xffffffffull), 0x100000008ull);  // no wrap

  out.clear();
  // A null payload is accepted with size 0 and leaves just the 8-byte header; with size 4 it must
  // fail.
  ASSERT_TRUE(WebPWriteChunk(AppendSink, &out, "XMP ", nullptr, 0));
  EXPECT_EQ(out.size(), 8u);
}

TEST(RiffWriter, ChunkFailures) {
  std::vector<uint8_t> out;
  const uint8_t payload[1] = {0};
  // Larger than any chunk may declare: refused before anything is written.
  EXPECT_FALSE(WebPWriteChunk(AppendSink, &out, "ICCP", payload,
                              static_cast<size_t>(MAX_CHUNK_PAYLOAD) + 1));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(WebPWriteChunk(RefusingSink, nullptr, "ICCP", payload, 1));
  EXPECT_FALSE(WebPWriteChunk(AppendSink, &out, "ICCP", nullptr, 4));
}

}  // namespace

/*
 * Runs WriteWebPWithMetadata on small WebP containers and checks the bytes that come out at fixed
 * offsets. SimpleFile builds an input, Rewrite makes the call and gathers its return value,
 * written flags, output and stderr text in a Result, and LE32 and Tag read fields back from it.
 * Image payloads are made up in all tests but the last, so those tests check container layout and
 * not decoding. The last test rewrites a real image and hands the result to an external command,
 * when that is installed.
 */
#include "examples/metadata_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "examples/vorenc_options.h"
#include "src/utils/riff_writer.h"
#include "tests/common/file_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The caller must make sure that at + 3 is inside the buffer. Only the top byte needs the cast: a
// byte promotes to int, and shifting a value of 0x80 or more left by 24 would not fit a signed
// 32-bit int.
uint32_t LE32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The length is fixed at 4 because tags have no terminator, and padding spaces count, so callers
// compare with "VP8 " and "XMP ".
std::string Tag(const Bytes& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// A RIFF file holding one chunk with the given tag and payload.
Bytes SimpleFile(const char* tag, const Bytes& payload) {
  Bytes f(RIFF_HEADER_SIZE + RIFF_CHUNK_HEADER_SIZE);
  // The RIFF size leaves out its own 8-byte tag and size field: 4 for "WEBP", 8 for the chunk
  // header, then the payload and its pad byte. A 10-byte payload gives 22 in a 30-byte file, and
  // an 11-byte payload gives 24 in 32 bytes.
  WebPPutRIFFHeader(f.data(), static_cast<uint32_t>(4 + 8 + payload.size() +
                                                    (payload.size() & 1)));
  // The chunk header holds the unpadded payload size, although the RIFF size above counts the pad
  // byte.
  WebPPutChunkHeader(f.data() + 12, tag, static_cast<uint32_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  if (payload.size() & 1) f.push_back(0);
  return f;
}

struct Result {
  int ok;
  int written;
  Bytes bytes;
  std::string messages;
};

// The picture only carries dimensions here; no pixels are allocated, so there is nothing to free.
// The default 5 x 3 is what the VP8X checks expect, as 4 and 2.
Result Rewrite(const Bytes& webp, const Metadata& metadata, int keep,
               int width = 5, int height = 3) {
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = width;
  picture.height = height;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* const out = open_memstream(&buffer, &size);
  Result r;
  testing::internal::CaptureStderr();
  r.ok = WriteWebPWithMetadata(out, &picture, webp.data(), webp.size(),
                               &metadata, keep, &r.written);
  r.messages = testing::internal::GetCapturedStderr();
  // A memstream's buffer and size are only dependable after a flush or close, so the stream is
  // closed before the copy. The buffer then belongs to the caller and must be released with free.
  std::fclose(out);
  r.bytes.assign(buffer, buffer + size);
  std::free(buffer);
  return r;
}

TEST(WriteWebPWithMetadata, LossyGetsVP8XAndICCPFirst) {
  const Bytes vp8 = SimpleFile("VP8 ", Bytes(10, 0x9d));
  uint8_t icc[3] = {'a', 'b', 'c'};
  uint8_t exif[2] = {1, 2};
  // The initializer order is EXIF, ICC, XMP, which differs from the order of the chunks in the
  // file.
  Metadata metadata = {{exif, 2}, {icc, 3}, {nullptr, 0}};
  // Only ICC requested: EXIF stays out.
  const Result r = Rewrite(vp8, metadata, METADATA_ICC);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.written, METADATA_ICC);
  // A VP8X chunk takes 8 + 10 = 18 bytes, and the ICCP chunk takes 8 + 3 plus 1 pad byte = 12, so
  // 30 bytes grow to 60.
  ASSERT_EQ(r.bytes.size(), vp8.size() + 18 + 12);
  EXPECT_EQ(LE32(r.bytes, 4), LE32(vp8, 4) + 18 + 8 + 4);
  EXPECT_EQ(Tag(r.bytes, 12), "VP8X");
  EXPECT_EQ(LE32(r.bytes, 16), 10u);
  EXPECT_EQ(r.bytes[20], ICCP_FLAG);
  EXPECT_EQ(r.bytes[21] | r.bytes[22] | r.bytes[23], 0);
  EXPECT_EQ(r.bytes[24], 4);  // width - 1
  EXPECT_EQ(r.bytes[27], 2);  // height - 1
  EXPECT_EQ(Tag(r.bytes, 30), "ICCP");
  EXPECT_EQ(LE32(r.bytes, 34), 3u);
  EXPECT_EQ(Bytes(r.bytes.begin() + 38, r.bytes.begin() + 42),
            (Bytes{'a', 'b', 'c', 0}));
  EXPECT_EQ(Bytes(r.bytes.begin() + 42, r.bytes.end()),
            Bytes(vp8.begin() + 12, vp8.end()));
}

// The 28 size bits follow the signature byte, so the alpha hint is bit 4 of payload byte 4, which
// 0x10 sets. ALPHA_FLAG must therefore appear although no VP8X chunk was given.
TEST(WriteWebPWithMetadata, LosslessAlphaHintAndTrailingChunks) {
  // VP8L header: signature, 14+14 bits of size, then the alpha hint bit.
  const Bytes vp8l = SimpleFile("VP8L", Bytes{0x2f, 0, 0, 0, 0x10, 7, 7});
  uint8_t exif[4] = {1, 2, 3, 4};
  uint8_t xmp[1] = {'x'};
  Metadata metadata = {{exif, 4}, {nullptr, 0}, {xmp, 1}};
  const Result r = Rewrite(vp8l, metadata, METADATA_ALL);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.written, METADATA_EXIF | METADATA_XMP);
  EXPECT_EQ(r.bytes[20], ALPHA_FLAG | EXIF_FLAG | XMP_FLAG);
  EXPECT_EQ(Tag(r.bytes, 30), "VP8L");
  // The image chunk is 28 - 12 = 16 bytes long, which puts EXIF at 46 and, after its 8 + 4 bytes,
  // XMP at 58.
  const size_t exif_at = 30 + (vp8l.size() - 12);
  EXPECT_EQ(Tag(r.bytes, exif_at), "EXIF");
  EXPECT_EQ(Tag(r.bytes, exif_at + 12), "XMP ");
  EXPECT_EQ(LE32(r.bytes, exif_at + 16), 1u);
  EXPECT_EQ(r.bytes.size(), exif_at + 12 + 10);  // padded XMP chunk
  EXPECT_EQ(LE32(r.bytes, 4), r.bytes.size() - 8);
}

// The input already has a VP8X chunk, so only the 10-byte ICCP chunk may be added: 48 bytes become
// 58. The old ALPHA_FLAG has to survive next to the new flag.
TEST(WriteWebPWithMetadata, ExistingVP8XIsUpdated) {
  Bytes file(12);
  Bytes vp8x(VP8X_CHUNK_DISK_SIZE);
  WebPPutVP8XChunk(vp8x.data(), ALPHA_FLAG, 5, 3);
  file.insert(file.end(), vp8x.begin(), vp8x.end());
  const Bytes rest = SimpleFile("VP8 ", Bytes(10, 1));
  file.insert(file.end(), rest.begin() + 12, rest.end());
  // Written last because the size covers all chunks: 48 - 8 = 40.
  WebPPutRIFFHeader(file.data(), static_cast<uint32_t>(file.size() - 8));
  uint8_t icc[2] = {9, 9};
  Metadata metadata = {{nullptr, 0}, {icc, 2}, {nullptr, 0}};
  const Result r = Rewrite(file, metadata, METADATA_ICC);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bytes.size(), file.size() + 10);
  EXPECT_EQ(r.bytes[20], ALPHA_FLAG | ICCP_FLAG);
  EXPECT_EQ(Tag(r.bytes, 30), "ICCP");
  EXPECT_EQ(Tag(r.bytes, 40), "VP8 ");
  EXPECT_EQ(LE32(r.bytes, 4), r.bytes.size() - 8);
}

// An ICC profile is present but not requested, and the requested kinds are empty, so no VP8X chunk
// may appear and the output must match the input byte for byte.
TEST(WriteWebPWithMetadata, NothingToAddKeepsTheFile) {
  const Bytes vp8 = SimpleFile("VP8 ", Bytes(11, 3));
  uint8_t icc[2] = {9, 9};
  Metadata metadata = {{nullptr, 0}, {icc, 2}, {nullptr, 0}};
  const Result r = Rewrite(vp8, metadata, METADATA_EXIF | METADATA_XMP);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.written, 0);
  EXPECT_EQ(r.bytes, vp8);
}

TEST(WriteWebPWithMetadata, TooShortInputFails) {
  uint8_t icc[2] = {9, 9};
  Metadata metadata = {{nullptr, 0}, {icc, 2}, {nullptr, 0}};
  // One byte less than a RIFF header and a chunk header together, 12 + 8.
  const Bytes tiny(19, 0);
  EXPECT_FALSE(Rewrite(tiny, metadata, METADATA_ICC).ok);
}

// The limit counts the VP8X chunk that is about to be inserted: a payload
// that would fit without it must be refused, and nothing may be written.
TEST(WriteWebPWithMetadata, SizeLimitCountsTheNewVP8X) {
  const Bytes vp8 = SimpleFile("VP8 ", Bytes(10, 0));  // 30 bytes
  ASSERT_EQ(vp8.size(), 30u);
  uint8_t dummy[1] = {0};
  // 22 + (8 + s) fits the largest RIFF size, 22 + (8 + s) + 18 does not.
  const size_t s = static_cast<size_t>(MAX_CHUNK_PAYLOAD - 30);
  // The claimed size is far larger than the one-byte array, so the call has to refuse before it
  // reads the payload.
  Metadata metadata = {{nullptr, 0}, {dummy, s}, {nullptr, 0}};
  const Result r = Rewrite(vp8, metadata, METADATA_ICC);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_EQ(r.messages,
            "Error! Addition of metadata would exceed container size limit.\n");
  // Several huge payloads together must not wrap the 64-bit sum either.
  Metadata big = {{dummy, s}, {dummy, s}, {dummy, s}};
  const Result r2 = Rewrite(vp8, big, METADATA_ALL);
  EXPECT_FALSE(r2.ok);
  EXPECT_TRUE(r2.bytes.empty());
}

// Files we write must be readable by others: an independent checker looks
// at chunk order, flags, sizes and padding, and decodes the image.
TEST(WriteWebPWithMetadata, IndependentCheckerAcceptsTheResult) {
  if (std::system("command -v oracle-webp >/dev/null 2>&1") != 0) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << "oracle-webp is missing (CI=true)";
    }
    GTEST_SKIP() << "oracle-webp not on PATH";
  }
  std::ifstream in(std::string(VOR_TEST_DATA_DIR) + "/imageio/simple_lossy.webp",
                   std::ios::binary);
  const Bytes webp((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  // Also stops the test if the file could not be opened, since the vector is then empty.
  ASSERT_GT(webp.size(), 30u);
  uint8_t icc[5] = {1, 2, 3, 4, 5};
  uint8_t exif[3] = {'I', 'I', '*'};
  uint8_t xmp[4] = {'<', 'x', '/', '>'};
  Metadata metadata = {{exif, 3}, {icc, 5}, {xmp, 4}};
  // simple_lossy.webp is 24 x 20.
  const Result r = Rewrite(webp, metadata, METADATA_ALL, 24, 20);
  ASSERT_TRUE(r.ok);
  const std::string path = vortest::MakeTempFile("vor_meta_");
  ASSERT_FALSE(path.empty());
  const char* const name = path.c_str();
  FILE* const f = std::fopen(name, "wb");
  ASSERT_EQ(std::fwrite(r.bytes.data(), 1, r.bytes.size(), f), r.bytes.size());
  std::fclose(f);
  const std::string cmd = std::string("oracle-webp check ") + name +
                          " > " + name + ".txt 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream report(std::string(name) + ".txt");
  const std::string text((std::istreambuf_iterator<char>(report)),
                         std::istreambuf_iterator<char>());
  std::remove(name);
  std::remove((std::string(name) + ".txt").c_str());
  EXPECT_EQ(status, 0) << text;
  // The sizes in parentheses exclude padding; ICCP, VP8 and EXIF have odd sizes here, so their pad
  // bytes are exercised too.
  EXPECT_NE(text.find("chunks: VP8X(10) ICCP(5) VP8 (87) EXIF(3) XMP (4)"),
            std::string::npos)
      << text;
}

}  // namespace

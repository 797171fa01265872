/*
 * Tests opening, decoding and importing WebP files, starting from one stored lossy file. ReadAll
 * loads it into a vector, which the tests then decode in two ways, cut short, or wrap with
 * WithICCProfile to add metadata. Decoder output, pictures, metadata and file buffers are all
 * released by the test that asked for them, on failure paths too. Error text is compared where it
 * is the subject and otherwise captured and dropped.
 */
#include "imageio/webp_dec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/image_dec.h"
#include "imageio/imageio_util.h"
#include "src/api/encode.h"
#include "src/utils/riff_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kLossy =
    std::string(VOR_TEST_DATA_DIR) + "/imageio/simple_lossy.webp";

// Copies the bytes into a vector so that the malloc'd buffer can be freed here. A failed read
// gives an empty vector.
Bytes ReadAll(const std::string& path) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!ImgIoUtilReadFile(path.c_str(), &data, &size)) return Bytes();
  Bytes b(data, data + size);
  std::free(const_cast<uint8_t*>(data));
  return b;
}

TEST(PrintWebPError, Format) {
  testing::internal::CaptureStderr();
  PrintWebPError("x.webp", VP8_STATUS_NOT_ENOUGH_DATA);
  // 12 is outside the named status codes, so just the number is printed.
  PrintWebPError("y", 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Decoding of x.webp failed.\nStatus: 7(NOT_ENOUGH_DATA)\n"
            "Decoding of y failed.\nStatus: 12\n");
}

TEST(OpenWebPFile, FeaturesAndFailures) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  WebPBitstreamFeatures features;
  ASSERT_TRUE(OpenWebPFile(kLossy.c_str(), &data, &size, &features));
  EXPECT_GT(features.width, 0);
  EXPECT_EQ(features.has_animation, 0);
  std::free(const_cast<uint8_t*>(data));

  const std::string png = std::string(VOR_SOURCE_DIR) + "/samples/basn2c08.png";
  testing::internal::CaptureStderr();
  // The PNG file itself can be read; it is the header check that fails. A null features pointer is
  // accepted.
  EXPECT_FALSE(OpenWebPFile(png.c_str(), &data, &size, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Decoding of " + png + " failed.\nStatus: 3(BITSTREAM_ERROR)\n");
  // data still held the address freed above, so the failing call must have set it to null itself.
  EXPECT_EQ(data, nullptr);
}

TEST(DecodeWebP, RefusesNullConfig) {
  const Bytes file = ReadAll(kLossy);
  EXPECT_EQ(DecodeWebP(file.data(), file.size(), nullptr),
            VP8_STATUS_INVALID_PARAM);
  EXPECT_EQ(DecodeWebPIncremental(file.data(), file.size(), nullptr),
            VP8_STATUS_INVALID_PARAM);
}

// Both entry points give the same pixels; a truncated file is never OK.
TEST(DecodeWebPIncremental, MatchesTheOneCallDecode) {
  const Bytes file = ReadAll(kLossy);
  // Both configs start out equal and share the parsed features, so any difference in the pixels
  // comes from the decode path.
  WebPDecoderConfig a, b;
  ASSERT_TRUE(WebPInitDecoderConfig(&a));
  ASSERT_TRUE(WebPInitDecoderConfig(&b));
  ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &a.input), VP8_STATUS_OK);
  b.input = a.input;
  // Fixing an RGB mode for both makes u.RGBA the valid member of the output union.
  a.output.colorspace = b.output.colorspace = MODE_RGBA;
  ASSERT_EQ(DecodeWebP(file.data(), file.size(), &a), VP8_STATUS_OK);
  ASSERT_EQ(DecodeWebPIncremental(file.data(), file.size(), &b),
            VP8_STATUS_OK);
  // The comparison below copies each buffer by its own size, so unequal sizes end the test first.
  ASSERT_EQ(a.output.u.RGBA.size, b.output.u.RGBA.size);
  EXPECT_EQ(Bytes(a.output.u.RGBA.rgba, a.output.u.RGBA.rgba + a.output.u.RGBA.size),
            Bytes(b.output.u.RGBA.rgba, b.output.u.RGBA.rgba + b.output.u.RGBA.size));
  WebPFreeDecBuffer(&a.output);
  WebPFreeDecBuffer(&b.output);

  WebPDecoderConfig c;
  ASSERT_TRUE(WebPInitDecoderConfig(&c));
  // Freeing the output of a left its input features untouched, so they can be reused.
  c.input = a.input;
  EXPECT_NE(DecodeWebPIncremental(file.data(), file.size() / 2, &c),
            VP8_STATUS_OK);
  // A failed decode may already have allocated output, so the buffer is freed here as well.
  WebPFreeDecBuffer(&c.output);
}

// A lossy file turned into an extended one carrying an ICC profile.
Bytes WithICCProfile(const Bytes& simple, int width, int height,
                     const std::string& icc) {
  // Leaves room for the RIFF header and the VP8X chunk. The header is written last, when the total
  // size is known.
  Bytes out(RIFF_HEADER_SIZE + VP8X_CHUNK_DISK_SIZE);
  WebPPutVP8XChunk(out.data() + RIFF_HEADER_SIZE, ICCP_FLAG, width, height);
  out.insert(out.end(), {'I', 'C', 'C', 'P'});
  out.insert(out.end(), 4, 0);
  // The address is taken after the insert, which may have moved the buffer. The size is that of
  // the payload alone.
  WebPPutLE32(out.data() + out.size() - 4, static_cast<uint32_t>(icc.size()));
  out.insert(out.end(), icc.begin(), icc.end());
  // RIFF chunks are padded to an even length: "icc" gets one zero byte, while its size field stays
  // 3.
  if (icc.size() & 1) out.push_back(0);
  // The old RIFF header is dropped and the image chunk is kept as it is.
  out.insert(out.end(), simple.begin() + RIFF_HEADER_SIZE, simple.end());
  // The RIFF size does not count its own first 8 bytes, the tag and the size field.
  WebPPutRIFFHeader(out.data(), static_cast<uint32_t>(out.size() - 8));
  return out;
}

TEST(ImportWebP, ARGBAndYUVWithMetadata) {
  const Bytes simple = ReadAll(kLossy);
  ASSERT_FALSE(simple.empty());
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(simple.data(), simple.size(), &features),
            VP8_STATUS_OK);
  const Bytes file =
      WithICCProfile(simple, features.width, features.height, "icc");
  for (int use_argb = 0; use_argb <= 1; ++use_argb) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = use_argb;
    Metadata metadata;
    MetadataInit(&metadata);
    ASSERT_TRUE(ImportWebP(file.data(), file.size(), &pic, 1, &metadata));
    EXPECT_EQ(pic.width, features.width);
    EXPECT_EQ(pic.height, features.height);
    if (use_argb) {
      EXPECT_NE(pic.argb, nullptr);
    } else {
      EXPECT_NE(pic.y, nullptr);
    }
    // The padding byte must not be counted, and the size has to be right before three bytes are
    // read.
    ASSERT_EQ(metadata.iccp.size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(metadata.iccp.bytes), 3),
              "icc");
    EXPECT_EQ(metadata.exif.bytes, nullptr);
    MetadataFree(&metadata);
    WebPPictureFree(&pic);
  }
}

TEST(ImportWebPMalformed, TruncatedFiles) {
  const Bytes file = ReadAll(kLossy);
  for (size_t n = 0; n < file.size(); ++n) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Alternates between YUV and ARGB import from one length to the next.
    pic.use_argb = n & 1;
    Metadata metadata;
    MetadataInit(&metadata);
    testing::internal::CaptureStderr();
    const int ok = ImportWebP(file.data(), n, &pic, 1, &metadata);
    // The text is dropped, but the capture must be ended before the next round can start another.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << n;
    MetadataFree(&metadata);
    WebPPictureFree(&pic);
  }
}

}  // namespace

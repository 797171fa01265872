/*
 * Checks the file helpers, the size check and the image type guess from the first bytes of a file.
 * The file tests work on real paths in the temporary directory, including a named pipe, and
 * compare the exact text sent to stderr where a message is expected. Buffers returned by a
 * successful read belong to the test, which frees them. Each test removes the paths it creates.
 */
#include "imageio/imageio_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "imageio/image_dec.h"
#include "tests/common/file_util.h"

namespace {

// The process id keeps test runs going on at the same time apart, and `name` keeps the tests
// within one run apart.
std::string TempPath(const char* name) {
  return vortest::TempDir() + "/vor_imageio_" +
         std::to_string(getpid()) + "_" + name;
}

TEST(ImgIoUtilReadFile, WholeFileWithTerminator) {
  const std::string path = TempPath("file");
  ASSERT_TRUE(ImgIoUtilWriteFile(path.c_str(),
                                 reinterpret_cast<const uint8_t*>("abc"), 3));
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(ImgIoUtilReadFile(path.c_str(), &data, &size));
  EXPECT_EQ(size, 3u);
  // Four bytes are compared although size is 3: the reader puts a zero after the data and does not
  // count it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4),
            std::string("abc\0", 4));
  std::free(const_cast<uint8_t*>(data));
  unlink(path.c_str());
}

TEST(ImgIoUtilReadFile, EmptyAndMissingFilesFail) {
  const std::string path = TempPath("empty");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const uint8_t* data = nullptr;
  size_t size = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ImgIoUtilReadFile(path.c_str(), &data, &size));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not read 0 bytes of data from file " + path + "\n");
  // A failed read leaves the caller's pointer null, so there is nothing to free.
  EXPECT_EQ(data, nullptr);
  // With the file gone, the same path now serves as the missing file case.
  unlink(path.c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ImgIoUtilReadFile(path.c_str(), &data, &size));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cannot open input file '" + path + "'\n");
}

// A path whose size cannot be taken by seeking is read as a stream.
TEST(ImgIoUtilReadFile, PipePathIsReadToTheEnd) {
  const std::string path = TempPath("fifo");
  // A leftover from an earlier run with the same process id would make mkfifo fail.
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string payload(40000, 'z');  // more than one read block
  // Opening a pipe for reading waits until someone opens it for writing, so the writer needs a
  // thread of its own.
  std::thread writer([&] {
    FILE* const w = std::fopen(path.c_str(), "wb");
    if (w != nullptr) {
      std::fwrite(payload.data(), 1, payload.size(), w);
      std::fclose(w);
    }
  });
  const uint8_t* data = nullptr;
  size_t size = 0;
  const int ok = ImgIoUtilReadFile(path.c_str(), &data, &size);
  // Join before any ASSERT: a failed one returns from the test, and destroying a thread that is
  // still joinable ends the process.
  writer.join();
  unlink(path.c_str());
  ASSERT_TRUE(ok);
  ASSERT_EQ(size, payload.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), payload);
  EXPECT_EQ(data[size], 0);
  std::free(const_cast<uint8_t*>(data));
}

TEST(ImgIoUtilWriteFile, Failures) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ImgIoUtilWriteFile("/nonexistent-dir/out.bin",
                                  reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error! Cannot open output file '/nonexistent-dir/out.bin'\n");
  // Null data is refused even though the path can be written.
  EXPECT_FALSE(ImgIoUtilWriteFile("/dev/null", nullptr, 0));
  // A write the device refuses is reported, not taken as success.
  if (access("/dev/full", W_OK) == 0) {
    const std::string big(1 << 16, 'x');
    EXPECT_FALSE(ImgIoUtilWriteFile(
        "/dev/full", reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  }
}

TEST(ImgIoUtil, SizeOverflowCheck) {
  // True means the product fits: 2^20 * 2^20 = 2^40.
  EXPECT_TRUE(ImgIoUtilCheckSizeArgumentsOverflow(1u << 20, 1u << 20));
  EXPECT_TRUE(ImgIoUtilCheckSizeArgumentsOverflow(SIZE_MAX, 1));
  // With a 64-bit size_t this is 2^63 * 2 = 2^64, one more than SIZE_MAX.
  EXPECT_FALSE(ImgIoUtilCheckSizeArgumentsOverflow(SIZE_MAX / 2 + 1, 2));
  EXPECT_FALSE(ImgIoUtilCheckSizeArgumentsOverflow(UINT64_MAX, 4));
}

TEST(WebPGuessImageType, MagicBytes) {
  // The size is given apart from the bytes because they contain zeros, which would end a C string
  // early. The last case is the PNG signature again with 11 bytes instead of 12, which is too
  // short to be recognised. RIFF alone is not enough either: the WAVE case differs from the WebP
  // one only in its last four bytes.
  const struct {
    const char* bytes;
    size_t size;
    WebPInputFileFormat format;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\0", 12, WEBP_PNG_FORMAT},
      {"\xff\xd8\xff\xe0\0\0\0\0\0\0\0\0", 12, WEBP_JPEG_FORMAT},
      {"MM\0*\0\0\0\0\0\0\0\0", 12, WEBP_TIFF_FORMAT},
      {"II*\0\0\0\0\0\0\0\0\0", 12, WEBP_TIFF_FORMAT},
      {"RIFF\0\0\0\0WEBP", 12, WEBP_WEBP_FORMAT},
      {"RIFF\0\0\0\0WAVE", 12, WEBP_UNSUPPORTED_FORMAT},
      {"P5\n1 1\n255\n\0", 12, WEBP_PNM_FORMAT},
      {"P6\n1 1\n255\n\0", 12, WEBP_PNM_FORMAT},
      {"P7\nWIDTH 1\n\0", 12, WEBP_PNM_FORMAT},
      {"P2\n1 1\n255\n\0", 12, WEBP_UNSUPPORTED_FORMAT},  // ASCII grey
      {"\x89PNG\r\n\x1a\n\0\0\0", 11, WEBP_UNSUPPORTED_FORMAT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebPGuessImageType(reinterpret_cast<const uint8_t*>(c.bytes),
                                 c.size),
              c.format)
        << c.bytes;
  }
  EXPECT_EQ(WebPGuessImageType(nullptr, 100), WEBP_UNSUPPORTED_FORMAT);
}

}  // namespace

// Helpers of the lossless encoder tests: pictures made in code, encoding to
// memory, and decoding with the independent checker (oracle-webp).
#ifndef VOR_TESTS_ENC_LOSSLESS_TEST_UTIL_H_
#define VOR_TESTS_ENC_LOSSLESS_TEST_UTIL_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/common/file_util.h"
#include "gtest/gtest.h"
#include "src/api/encode.h"
#include "src/enc/vp8l_enc.h"

namespace vortest {

// The helpers rely on pixels holding exactly width * height words with no row padding.
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, row-major
};

// fn is called row by row, left to right, with one generator shared by the whole image. The same
// seed therefore gives the same pixels, and changing the visiting order would change any random
// image. A plain function pointer admits only lambdas without captures.
inline ArgbImage MakeImage(int w, int h, uint32_t (*fn)(int x, int y, std::mt19937& rng),
                           uint32_t seed = 1) {
  std::mt19937 rng(seed);
  ArgbImage im;
  im.width = w;
  im.height = h;
  // Widening before the multiplication keeps the product out of int range trouble.
  im.pixels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) im.pixels[static_cast<size_t>(y) * w + x] = fn(x, y, rng);
  }
  return im;
}

// Encodes losslessly with `config` (lossless forced). Returns the file, or
// an empty vector with *error set.
inline std::vector<uint8_t> EncodeLossless(const ArgbImage& im, WebPConfig config,
                                           WebPAuxStats* stats = nullptr,
                                           WebPEncodingError* error = nullptr) {
  // config is a copy, so the caller's settings stay as they were.
  config.lossless = 1;
  WebPPicture pic;
  EXPECT_TRUE(WebPPictureInit(&pic));
  pic.use_argb = 1;
  pic.width = im.width;
  pic.height = im.height;
  // The picture borrows the image's pixels instead of allocating its own, so there is no picture
  // memory to release at the end.
  pic.argb = const_cast<uint32_t*>(im.pixels.data());
  pic.argb_stride = im.width;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  pic.stats = stats;
  std::vector<uint8_t> out;
  // This enters the lossless encoder directly instead of going through WebPEncode.
  const int ok = VP8LEncodeImage(&config, &pic);
  if (error != nullptr) *error = pic.error_code;
  // The bytes are copied out before the writer is cleared, because clearing frees its memory.
  // After a failure, partial output is dropped and the result stays empty.
  if (ok) out.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

inline WebPConfig LosslessConfig(int method, float quality) {
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = 1;
  config.method = method;
  config.quality = quality;
  return config;
}

inline bool OracleAvailable() {
  return std::system("command -v oracle-webp >/dev/null 2>&1") == 0;
}

// Skips the test when the checker is missing, except in CI where it must be
// there.
#define VOR_REQUIRE_ORACLE()                                                  \
  do {                                                                        \
    if (!vortest::OracleAvailable()) {                                        \
      const char* ci = std::getenv("CI");                                     \
      if (ci != nullptr && std::string(ci) == "true") {                       \
        FAIL() << "oracle-webp is not on PATH";                               \
      }                                                                       \
      GTEST_SKIP() << "oracle-webp is not on PATH";                           \
    }                                                                         \
  } while (0)

inline std::string TempPath(const std::string& name) {
  // The process id keeps test programs running side by side apart. Within one process the same
  // name gives the same path, so a later call reuses it.
  return vortest::TempDir() + "/vor_lossless_" + std::to_string(::getpid()) + "_" + name;
}

// Decodes `file` with the checker; returns the RGBA pixels as ARGB words, or
// an empty vector when decoding failed.
inline std::vector<uint32_t> OracleDecode(const std::vector<uint8_t>& file, int* width,
                                          int* height) {
  const std::string in = TempPath("in.webp"), out = TempPath("out.pam");
  {
    // The inner scope closes the stream, and so flushes the file, before the checker opens it.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  const std::string cmd = "oracle-webp decode -rgba '" + in + "' '" + out + "' >/dev/null 2>&1";
  std::vector<uint32_t> pixels;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    std::string header;
    int w = 0, h = 0, depth = 0;
    std::string line;
    // The PAM header is text, one field to a line, such as "WIDTH 37", where the number starts at
    // index 6. Reading ENDHDR leaves the stream at the first pixel byte.
    while (std::getline(f, line) && line != "ENDHDR") {
      if (line.rfind("WIDTH ", 0) == 0) w = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT ", 0) == 0) h = std::stoi(line.substr(7));
      if (line.rfind("DEPTH ", 0) == 0) depth = std::stoi(line.substr(6));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * depth);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read puts the stream in a failed state, and only four channels are accepted.
    // Otherwise the result stays empty and *width and *height are untouched.
    if (f && depth == 4) {
      pixels.resize(static_cast<size_t>(w) * h);
      for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = &bytes[4 * i];
        // Bytes 10 20 30 ff in hexadecimal become 0xff102030. Alpha is cast first because shifting
        // a promoted int by 24 would reach the sign bit from 0x80 upwards.
        pixels[i] = (static_cast<uint32_t>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2];
      }
      *width = w;
      *height = h;
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return pixels;
}

// Every pixel, except that with `exact` off the colour of fully transparent
// pixels is free.
inline void ExpectSamePixels(const ArgbImage& im, const std::vector<uint32_t>& got, bool exact) {
  // A failed ASSERT leaves only this helper, not the test that called it; here it prevents reading
  // past the shorter vector.
  ASSERT_EQ(got.size(), im.pixels.size());
  for (size_t i = 0; i < got.size(); ++i) {
    uint32_t want = im.pixels[i];
    uint32_t have = got[i];
    if (!exact && (want >> 24) == 0) {
      want = 0;
      // Alpha is kept, so it must still be zero: 0x00ffffff passes for a wanted 0x00123456, but
      // 0x01000000 does not.
      have &= 0xff000000u;
    }
    ASSERT_EQ(want, have) << "pixel " << i << " (" << (i % im.width) << ", " << (i / im.width) << ")";
  }
}

inline void ExpectRoundTrip(const ArgbImage& im, const WebPConfig& config,
                            WebPAuxStats* stats = nullptr) {
  // The steps stop at the first failure, so an encoding error, a file the checker refuses and a
  // wrong pixel each get their own message.
  const std::vector<uint8_t> file = EncodeLossless(im, config, stats);
  ASSERT_FALSE(file.empty());
  int w = 0, h = 0;
  const std::vector<uint32_t> got = OracleDecode(file, &w, &h);
  ASSERT_FALSE(got.empty()) << "the checker could not decode the file";
  ASSERT_EQ(w, im.width);
  ASSERT_EQ(h, im.height);
  ExpectSamePixels(im, got, config.exact != 0);
}

}  // namespace vortest

#endif  // VOR_TESTS_ENC_LOSSLESS_TEST_UTIL_H_

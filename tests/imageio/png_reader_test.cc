/*
 * Runs ReadPNG on files built in memory or loaded from the test data, and checks the pixels, the
 * metadata and the exact messages. ReadPNGBytes sets up a picture and a metadata record, captures
 * stderr around the read and returns it all in a Read, which the test then hands to Release. The
 * malformed cases cover bad text profiles, chunks with huge declared lengths, and cut or altered
 * files; they expect a failed read to leave no metadata behind.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "imageio/image_dec.h"
#include "src/api/encode.h"
#include "tests/imageio/image_makers.h"

namespace {

using vortest::Bytes;
using vortest::MakePNG;
using vortest::PNGText;

// Outcome of one ReadPNG call. The picture and the metadata own memory that no destructor frees,
// so pass it to Release once, also after a failed read.
struct Read {
  int ok;
  std::string messages;
  WebPPicture pic;
  Metadata metadata;
};

Read ReadPNGBytes(const Bytes& file, int keep_alpha = 1,
                  bool want_metadata = true) {
  Read r;
  // Both records are initialised before the read, so Release has valid ones to free even when
  // ReadPNG fails early.
  WebPPictureInit(&r.pic);
  // Asks for ARGB output, which lets the tests look at pic.argb directly.
  r.pic.use_argb = 1;
  MetadataInit(&r.metadata);
  testing::internal::CaptureStderr();
  r.ok = ReadPNG(file.data(), file.size(), &r.pic, keep_alpha,
                 want_metadata ? &r.metadata : nullptr);
  r.messages = testing::internal::GetCapturedStderr();
  return r;
}

void Release(Read* r) {
  WebPPictureFree(&r->pic);
  MetadataFree(&r->metadata);
}

// A file that cannot be opened gives an empty vector, so callers check the size or that it is not
// empty.
Bytes ReadFileBytes(const std::string& name) {
  std::ifstream f(std::string(VOR_TEST_DATA_DIR) + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// CRC of a PNG chunk's type and data.
uint32_t Crc32(const Bytes& bytes) {
  uint32_t crc = 0xffffffffu;
  for (const uint8_t b : bytes) {
    crc ^= b;
    // `0u - (crc & 1)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string Str(const MetadataPayload& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes), p.size);
}

TEST(ReadPNG, ColourTypesAndAlpha) {
  Read grey = ReadPNGBytes(MakePNG(2, 1, 1, Bytes{0x10, 0xf0}));
  ASSERT_TRUE(grey.ok) << grey.messages;
  // One grey byte fills all three colours, and the missing alpha becomes 0xff.
  EXPECT_EQ(grey.pic.argb[0], 0xff101010u);
  EXPECT_EQ(grey.pic.argb[1], 0xfff0f0f0u);
  Release(&grey);

  const Bytes rgba{1, 2, 3, 4, 5, 6, 7, 8};
  Read with_alpha = ReadPNGBytes(MakePNG(1, 2, 4, rgba));
  ASSERT_TRUE(with_alpha.ok) << with_alpha.messages;
  // Alpha goes to the top byte: the bytes 1, 2, 3, 4 in RGBA order become 0x04010203.
  EXPECT_EQ(with_alpha.pic.argb[0], 0x04010203u);
  // The second row is reached through argb_stride, which need not equal the width.
  EXPECT_EQ(with_alpha.pic.argb[with_alpha.pic.argb_stride], 0x08050607u);
  Release(&with_alpha);

  Read no_alpha = ReadPNGBytes(MakePNG(1, 2, 4, rgba), /*keep_alpha=*/0);
  ASSERT_TRUE(no_alpha.ok) << no_alpha.messages;
  // Dropping alpha sets it to 0xff and leaves the colours as stored; they are not blended with a
  // background.
  EXPECT_EQ(no_alpha.pic.argb[0], 0xff010203u);
  Release(&no_alpha);
}

TEST(ReadPNG, GammaTaggedFileIsCorrected) {
  // File gamma 1.0 shown on a 2.2 display: mid grey brightens.
  Read r = ReadPNGBytes(MakePNG(1, 1, 1, Bytes{64}, {}, false, 1.0));
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_GT(r.pic.argb[0] & 0xff, 64u);
  Release(&r);
  // 1/2.2 matches the display: unchanged.
  Read same = ReadPNGBytes(MakePNG(1, 1, 1, Bytes{64}, {}, false, 0.45455));
  ASSERT_TRUE(same.ok) << same.messages;
  EXPECT_EQ(same.pic.argb[0] & 0xff, 64u);
  Release(&same);
}

TEST(ReadPNG, RawProfilesAndXMP) {
  // The exif and APP1 keys both fill the exif field, so the first one is kept and the second only
  // causes a message. The first text also shows that the length counts decoded bytes, 4 here, and
  // that the hex digits may be split over lines.
  const std::vector<PNGText> texts = {
      {"Raw profile type exif", "\nexif\n       4\n0a0b\n0c0d\n"},
      {"Raw profile type APP1", "\nAPP1\n2\nffff\n"},
      {"XML:com.adobe.xmp", "<x:xmpmeta/>"},
      {"Comment", "not metadata"},
  };
  Read r = ReadPNGBytes(MakePNG(1, 1, 3, Bytes{1, 2, 3}, texts));
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(r.messages, "Ignoring additional 'Raw profile type APP1'\n");
  EXPECT_EQ(Str(r.metadata.exif), std::string("\x0a\x0b\x0c\x0d"));
  EXPECT_EQ(Str(r.metadata.xmp), "<x:xmpmeta/>");
  EXPECT_EQ(r.metadata.iccp.bytes, nullptr);
  Release(&r);

  // Text after the image data is found too; compressed text as well.
  Read after = ReadPNGBytes(MakePNG(
      1, 1, 3, Bytes{1, 2, 3},
      {{"XML:com.adobe.xmp", "<late/>", PNG_TEXT_COMPRESSION_zTXt}}, true));
  ASSERT_TRUE(after.ok) << after.messages;
  EXPECT_EQ(Str(after.metadata.xmp), "<late/>");
  Release(&after);

  // Without a metadata record nothing is looked at.
  Read none = ReadPNGBytes(MakePNG(1, 1, 3, Bytes{1, 2, 3}, texts), 1, false);
  // The same texts gave a message above; the silence here shows they were not processed.
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.messages, "");
  Release(&none);
}

TEST(ReadPNG, ICCProfile) {
  std::ifstream f(std::string(VOR_TEST_DATA_DIR) + "/imageio/icc_profile.png",
                  std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(f)),
                   std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  Read r = ReadPNGBytes(file);
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(r.pic.width, 57);
  ASSERT_GT(r.metadata.iccp.size, 128u);
  // An ICC profile starts with its own size, big-endian.
  const uint8_t* p = r.metadata.iccp.bytes;
  EXPECT_EQ(static_cast<size_t>((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]),
            r.metadata.iccp.size);
  Release(&r);
}

// The sRGB profile libpng knows as broken is copied byte for byte, with no
// warning, also beside a gamma that contradicts it.
TEST(ReadPNG, KnownIncorrectSRGBProfileIsCopiedAsItIs) {
  const Bytes file = ReadFileBytes("/imageio/icc_profile.png");
  const Bytes profile = ReadFileBytes("/imageio/icc_profile.icc");
  ASSERT_EQ(profile.size(), 3144u);
  // Chunk type and data without the length field, because the CRC covers just these. The value
  // 0x000186a0 is 100000, and gAMA stores the gamma times 100000.
  const Bytes gama = {'g', 'A', 'M', 'A', 0, 1, 0x86, 0xa0};  // gamma 1.0
  // 33 is 8 bytes of signature plus the IHDR chunk: 4 for the length, 4 for the type, 13 of data
  // and 4 for the CRC. The gAMA chunk goes in here because it has to come before the image data.
  Bytes with_gama(file.begin(), file.begin() + 33);  // signature and IHDR
  with_gama.insert(with_gama.end(), {0, 0, 0, 4});
  with_gama.insert(with_gama.end(), gama.begin(), gama.end());
  const uint32_t crc = Crc32(gama);
  for (int s = 24; s >= 0; s -= 8) with_gama.push_back(static_cast<uint8_t>(crc >> s));
  with_gama.insert(with_gama.end(), file.begin() + 33, file.end());
  for (const Bytes& png : {file, with_gama}) {
    Read r = ReadPNGBytes(png);
    ASSERT_TRUE(r.ok) << r.messages;
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(Bytes(r.metadata.iccp.bytes, r.metadata.iccp.bytes + r.metadata.iccp.size),
              profile);
    Release(&r);
  }
}

TEST(ReadPNGMalformed, BadRawProfiles) {
  // Where a newline is expected, the message names the byte found instead: "-4" stops at the minus
  // sign, 0x2D. The other cases have no message of their own and give only the two general lines.
  // In the odd digit case, length 4 needs 8 hex digits and the text has 7.
  const struct {
    const char* name;
    std::string text;
    const char* first_message;
  } cases[] = {
      {"no leading newline", "exif\n4\n00000000\n",
       "Malformed raw profile, expected '\\n' got '\\x65'\n"},
      {"length not followed by newline", "\nexif\n4x\n00000000\n",
       "Malformed raw profile, expected '\\n' got '\\x78'\n"},
      {"negative length", "\nexif\n-4\n00000000\n",
       "Malformed raw profile, expected '\\n' got '\\x2D'\n"},
      {"length beyond the text", "\nexif\n4000000000\n00\n", ""},
      {"odd digit at the end", "\nexif\n4\n0000000\n", ""},
      {"not hex", "\nexif\n2\nzz00\n", ""},
      {"no name end", "\nexif", ""},
  };
  for (const auto& c : cases) {
    Read r = ReadPNGBytes(
        MakePNG(1, 1, 3, Bytes{1, 2, 3}, {{"Raw profile type exif", c.text}}));
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.messages, std::string(c.first_message) +
                              "Failed to process: 'Raw profile type exif'\n"
                              "Error extracting PNG metadata!\n")
        << c.name;
    // Bad metadata fails the whole read, so no pixels are handed out even though the image itself
    // is valid.
    EXPECT_EQ(r.pic.argb, nullptr) << c.name;
    EXPECT_EQ(r.metadata.exif.bytes, nullptr) << c.name;
    Release(&r);
  }
}

// IHDR of a 1x1 grey picture, then a chunk of `type` declaring `length`
// bytes with only 16 behind it (57 bytes in all).
Bytes HugeChunkPNG(const char* type, uint32_t length) {
  auto be32 = [](Bytes* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
  };
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Type and data are kept together so that Crc32 can run over both; the 13 written before them
  // counts the data alone.
  const Bytes ihdr = {'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
  be32(&file, 13);
  file.insert(file.end(), ihdr.begin(), ihdr.end());
  be32(&file, Crc32(ihdr));
  be32(&file, length);
  file.insert(file.end(), type, type + 4);
  // "Comment", its zero and eight letters make 16 bytes; the string's own terminator is left out.
  // With 33 bytes up to the end of IHDR and 8 for the length and type, that gives 57.
  const char kText[] = "Comment\0abcdefgh";
  file.insert(file.end(), kText, kText + 16);
  return file;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// This check has its own #if because a compiler without __has_feature could not parse the call in
// a joined condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A chunk declaring far more than the file holds fails the read without
// libpng getting the declared size: the read runs in a child whose peak
// memory is compared with ours (sanitizers' own memory hides it).
TEST(ReadPNGMalformed, HugeDeclaredChunksAreNotAllocated) {
  for (const char* type : {"tEXt", "iTXt", "zTXt", "sCAL", "iCCP"}) {
    // 0x70000000 is 1.75 GiB, still under the PNG limit of 2^31 - 1, so the length is not invalid
    // in itself.
    const Bytes file = HugeChunkPNG(type, 0x70000000);
    ASSERT_EQ(file.size(), 57u);
    struct rusage self;
    // Taken before the fork, as the child starts with a copy of this process's memory and its peak
    // has to be judged against that.
    getrusage(RUSAGE_SELF, &self);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Read r = ReadPNGBytes(file);
      // _exit skips the exit handlers and stdio buffers inherited from the test process. Status 0
      // means that the read failed, as it should.
      _exit(r.ok ? 1 : 0);
    }
    int status = 0;
    struct rusage child;
    // wait4 reports the usage of this one child; RUSAGE_CHILDREN would give the largest over all
    // children waited for so far.
    ASSERT_EQ(wait4(pid, &status, 0, &child), pid);
    ASSERT_TRUE(WIFEXITED(status)) << type;
    EXPECT_EQ(WEXITSTATUS(status), 0) << type << " was read";
    if (!kSanitized) {
      // Linux counts ru_maxrss in KB, so the margin is 256 MiB, far below the declared 1.75 GiB.
      EXPECT_LT(child.ru_maxrss, self.ru_maxrss + 256 * 1024) << type << " (KB)";
    }
  }
}

TEST(ReadPNGMalformed, TruncatedAndCorruptedFiles) {
  Bytes pixels(16 * 16 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31);
  const Bytes file = MakePNG(16, 16, 4, pixels, {{"Raw profile type xmp", "\nxmp\n2\n4142\n"}});
  // Since n stays below the file size, each prefix lacks at least the last byte. The profile text
  // comes before the image data, so longer prefixes hold it whole and the failed read still has to
  // drop it.
  for (size_t n = 0; n < file.size(); n += 3) {
    Read r = ReadPNGBytes(Bytes(file.begin(), file.begin() + n));
    EXPECT_FALSE(r.ok) << n;
    EXPECT_EQ(r.metadata.xmp.bytes, nullptr) << n;
    Release(&r);
  }
  // Starts after the 8-byte signature. A changed byte may or may not fail the read, so both
  // results are accepted, and only a failure is checked for leftover metadata.
  for (size_t i = 8; i < file.size(); i += 5) {
    Bytes bad = file;
    bad[i] ^= 0x5a;
    Read r = ReadPNGBytes(bad);
    if (!r.ok) {
      EXPECT_EQ(r.metadata.xmp.bytes, nullptr) << i;
    }
    Release(&r);
  }
  Read empty = ReadPNGBytes(Bytes{});
  EXPECT_FALSE(empty.ok);
  Release(&empty);
}

}  // namespace

/*
 * Feeds JPEG files built in memory to ReadJPEG and checks the pixels, the collected metadata and
 * the exact stderr text. MakeJPEG places the given marker segments in the file, and ICCSegment and
 * WithPrefix build their contents. ReadJPEGBytes then runs the reader with stderr captured and
 * returns everything in a Read, which the test must pass to Release whether or not the read
 * succeeded. The malformed cases also require that a failed read leaves no metadata behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "imageio/image_dec.h"
#include "src/api/encode.h"
#include "tests/imageio/image_makers.h"

namespace {

using vortest::Bytes;
using vortest::MakeJPEG;
using Markers = std::vector<std::pair<int, Bytes>>;

constexpr int kAPP1 = 0xE1;
constexpr int kAPP2 = 0xE2;

// Owns the picture and metadata through plain pointers. A copy would share them, so only one may
// be released.
struct Read {
  int ok;
  std::string messages;
  WebPPicture pic;
  Metadata metadata;
};

Read ReadJPEGBytes(const Bytes& file) {
  Read r;
  // Both records are initialised before the read, so that Release has valid fields to work on even
  // when ReadJPEG fails early.
  WebPPictureInit(&r.pic);
  r.pic.use_argb = 1;
  MetadataInit(&r.metadata);
  testing::internal::CaptureStderr();
  r.ok = ReadJPEG(file.data(), file.size(), &r.pic, 1, &r.metadata);
  r.messages = testing::internal::GetCapturedStderr();
  return r;
}

void Release(Read* r) {
  WebPPictureFree(&r->pic);
  MetadataFree(&r->metadata);
}

// Layout of an ICC segment: a 12-byte signature ending in zero, one byte for the sequence number
// (from 1), one for the segment count, then a piece of the profile.
Bytes ICCSegment(int seq, int count, const std::string& payload) {
  Bytes b{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  b.push_back(static_cast<uint8_t>(seq));
  b.push_back(static_cast<uint8_t>(count));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes WithPrefix(const std::string& prefix, const std::string& payload) {
  Bytes b(prefix.begin(), prefix.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::string Str(const MetadataPayload& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes), p.size);
}

// The lengths are explicit because the signatures contain zeros. Without the 6, the string would
// end after "Exif".
const std::string kExifSignature("Exif\0\0", 6);
const std::string kXMPSignature("http://ns.adobe.com/xap/1.0/\0", 29);

TEST(ReadJPEG, PixelsAndMetadata) {
  const Markers markers = {
      {kAPP2, ICCSegment(2, 2, "-second")},  // out of order
      {kAPP1, WithPrefix(kExifSignature, "II*exif")},
      {kAPP2, ICCSegment(1, 2, "first")},
      {kAPP1, WithPrefix(kXMPSignature, "<xmp/>")},
      {kAPP1, WithPrefix(kExifSignature, "again")},
  };
  Read r = ReadJPEGBytes(MakeJPEG(9, 5, markers));
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(r.pic.width, 9);
  EXPECT_EQ(r.pic.height, 5);
  EXPECT_EQ(r.pic.argb[0] >> 24, 0xffu);
  // The pieces are joined by sequence number, not file order: segment 2 comes first in the file
  // but last here.
  EXPECT_EQ(Str(r.metadata.iccp), "first-second");
  // The signature is stripped and the first Exif segment wins; "again" only causes the message
  // checked below.
  EXPECT_EQ(Str(r.metadata.exif), "II*exif");
  EXPECT_EQ(Str(r.metadata.xmp), "<xmp/>");
  EXPECT_EQ(r.messages, "Ignoring additional 'Exif' marker\n");
  Release(&r);
}

TEST(ReadJPEGMalformed, BadICCSegments) {
  const struct {
    const char* name;
    Markers markers;
    const char* message;
  } cases[] = {
      {"discontinuous",
       {{kAPP2, ICCSegment(1, 3, "a")}, {kAPP2, ICCSegment(3, 3, "c")}},
       "[ICCP] Discontinuous segments, expected: 2 actual: 3!\n"},
      {"missing last",
       {{kAPP2, ICCSegment(1, 3, "a")}, {kAPP2, ICCSegment(2, 3, "b")}},
       "[ICCP] Segment count: 2 does not match expected: 3!\n"},
      {"zero sequence", {{kAPP2, ICCSegment(0, 1, "a")}},
       "[ICCP] size (1) / count (1) / sequence number (0) cannot be 0!\n"},
      {"inconsistent count",
       {{kAPP2, ICCSegment(1, 2, "a")}, {kAPP2, ICCSegment(2, 3, "b")}},
       "[ICCP] Inconsistent segment count (2 / 3)!\n"},
      {"duplicate",
       {{kAPP2, ICCSegment(1, 2, "a")}, {kAPP2, ICCSegment(1, 2, "b")}},
       "[ICCP] Duplicate segment number (1)!\n"},
  };
  for (const auto& c : cases) {
    Read r = ReadJPEGBytes(MakeJPEG(4, 4, c.markers));
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.messages,
              std::string(c.message) + "Error extracting JPEG metadata!\n")
        << c.name;
    // Segments accepted before the bad one must not leave a partial profile.
    EXPECT_EQ(r.metadata.iccp.bytes, nullptr) << c.name;
    Release(&r);
  }
}

TEST(ReadJPEGMalformed, TruncatedAndCorruptedFiles) {
  const Bytes file =
      MakeJPEG(24, 17, {{kAPP1, WithPrefix(kExifSignature, "exif")}});
  // The loop stops short of the full size, so each prefix lacks at least the last byte. It starts
  // with an empty file.
  for (size_t n = 0; n < file.size(); n += 7) {
    Read r = ReadJPEGBytes(Bytes(file.begin(), file.begin() + n));
    EXPECT_FALSE(r.ok) << n;
    EXPECT_EQ(r.metadata.exif.bytes, nullptr) << n;
    Release(&r);
  }
  // Starting at 2 keeps the start-of-image marker. A flipped byte may still leave a readable file,
  // so success is allowed and only failures are checked for leftover metadata.
  for (size_t i = 2; i < file.size(); i += 3) {
    Bytes bad = file;
    bad[i] ^= 0xa5;
    Read r = ReadJPEGBytes(bad);
    if (!r.ok) {
      EXPECT_EQ(r.metadata.exif.bytes, nullptr) << i;
    }
    Release(&r);
  }
}

}  // namespace

// The GIF reader: blocks, extensions, LZW decoding and its messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gif/gif.h"
#include "tests/gif/gif_bytes.h"

namespace {

using giftest::Bytes;
using giftest::Messages;
using giftest::Read;

using Strings = std::vector<std::string>;

// A 4x1 frame of pixels 1, 2, 3, 0 on a 4x1 screen, no trailer.
Bytes SmallGif() {
  // The third argument gives a global map of 1 << 2 = 4 colours, which the test below checks, so
  // pixel values 0 to 3 are all valid indices.
  Bytes b = giftest::Header(4, 1, 2);
  giftest::Descriptor(&b, 0, 0, 4, 1);
  giftest::LiteralImageData(&b, {1, 2, 3, 0});
  return b;
}

// Baseline for the other tests: what a clean read leaves in the stream, so that later tests need
// to check only what differs. A missing 0x3B trailer alone is not worth a message.
TEST(GifReader, CompleteGifWithoutTrailerReadsSilently) {
  Gif_Stream* gfs = Read(SmallGif());
  ASSERT_NE(gfs, nullptr);
  EXPECT_TRUE(Messages().empty());
  // The handler gets one closing call even when there is nothing to report.
  EXPECT_EQ(giftest::CompleteCalls(), 1);
  ASSERT_EQ(gfs->nimages, 1);
  EXPECT_EQ(giftest::Pixels(gfs->images[0]), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(gfs->errors, 0u);
  // -1 stands for no loop extension in the file. It must differ from 0, which is a loop count a
  // file can store.
  EXPECT_EQ(gfs->loopcount, -1);
  EXPECT_STREQ(gfs->landmark, "test");
  ASSERT_NE(gfs->global, nullptr);
  EXPECT_EQ(gfs->global->ncol, 4);
  // One reference, held by the stream; the frame has no local map and does not take a share in the
  // global one.
  EXPECT_EQ(gfs->global->refcount, 1);
  Gif_DeleteStream(gfs);
}

// Input that ends inside the signature, or has another one, gives a null stream. So does a null
// file handle, which must be turned away before anything is read from it.
TEST(GifReader, NotAGif) {
  EXPECT_EQ(Read(Bytes{}), nullptr);
  EXPECT_EQ(Read(Bytes{'G', 'I'}), nullptr);
  EXPECT_EQ(Read(Bytes{'P', 'N', 'G', '8', '9', 'a'}), nullptr);
  EXPECT_EQ(Gif_FullReadFile(nullptr, 0, nullptr, nullptr), nullptr);
  // Just the signature: an empty stream.
  Gif_Stream* gfs = Read(Bytes{'G', 'I', 'F'});
  // Three bytes suffice to get a stream even though version and screen size are absent. It has no
  // frames but must still be deleted.
  ASSERT_NE(gfs, nullptr);
  EXPECT_EQ(gfs->nimages, 0);
  Gif_DeleteStream(gfs);
}

// A stored width of 0 is replaced by the screen width before pixels are counted. The data
// therefore holds 320 pixels; fewer would add a message about missing pixels and the silence check
// would fail.
TEST(GifReader, ZeroWidthTakesScreenWidth) {
  Bytes b = giftest::Header(320, 200, 1);
  giftest::Descriptor(&b, 0, 0, 0, 1);
  std::vector<int> row(320, 1);
  giftest::LiteralImageData(&b, row);
  Gif_Stream* gfs = Read(b);
  ASSERT_EQ(gfs->nimages, 1);
  EXPECT_EQ(gfs->images[0]->width, 320);
  EXPECT_TRUE(Messages().empty());
  Gif_DeleteStream(gfs);
}

// Comments and names come before the frame they belong to, so the reader holds them until the next
// image descriptor. Whatever is still pending when the file ends goes to the stream.
TEST(GifReader, CommentsNamesAndPlacement) {
  Bytes b = giftest::Header(4, 1, 2);
  b.insert(b.end(), {0x21, 0xFE, 0x00});  // empty comment: dropped
  b.insert(b.end(), {0x21, 0xFE, 0x02, 'h', 'i', 0x00});
  // Two sub-blocks of one extension form a single comment: 'a' and 'b' are joined to "ab", not
  // stored as two entries.
  b.insert(b.end(), {0x21, 0xFE, 0x01, 'a', 0x01, 'b', 0x00});
  b.insert(b.end(), {0x21, 0xCE, 0x03, 'o', 'n', 'e', 0x00});
  b.insert(b.end(), {0x21, 0xCE, 0x03, 't', 'w', 'o', 0x00});  // replaces
  b.insert(b.end(), {0x21, 0xCE, 0x00});                       // empty: ignored
  giftest::Descriptor(&b, 0, 0, 4, 1);
  giftest::LiteralImageData(&b, {1, 2, 3, 0});
  giftest::Descriptor(&b, 0, 0, 4, 1);
  giftest::LiteralImageData(&b, {1, 2, 3, 0});
  b.insert(b.end(), {0x21, 0xFE, 0x03, 'e', 'n', 'd', 0x00});
  b.push_back(0x3B);
  Gif_Stream* gfs = Read(b);
  ASSERT_EQ(gfs->nimages, 2);
  EXPECT_TRUE(Messages().empty());
  const Gif_Image* first = gfs->images[0];
  ASSERT_NE(first->comment, nullptr);
  // Two entries out of three extensions, since the empty one adds none.
  ASSERT_EQ(first->comment->count, 2);
  EXPECT_EQ(std::string(first->comment->str[0], first->comment->len[0]), "hi");
  EXPECT_EQ(std::string(first->comment->str[1], first->comment->len[1]), "ab");
  EXPECT_STREQ(first->identifier, "two");
  // The first frame used up the pending name and comments, so nothing is carried over to the
  // second.
  EXPECT_EQ(gfs->images[1]->identifier, nullptr);
  EXPECT_EQ(gfs->images[1]->comment, nullptr);
  ASSERT_NE(gfs->end_comment, nullptr);
  ASSERT_EQ(gfs->end_comment->count, 1);
  EXPECT_EQ(std::string(gfs->end_comment->str[0], 3), "end");
  Gif_DeleteStream(gfs);
}

// Each case puts one application extension before a frame and checks both the count and the
// complaint. The frame must survive in every case, because a bad loop extension is not a reason to
// stop.
TEST(GifReader, LoopExtension) {
  struct Case {
    Bytes ext;
    long loopcount;
    Strings messages;
  };
  // 0x0B is the length of the 11 name bytes. The tails below supply the data sub-blocks and the
  // closing zero.
  const Bytes netscape = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const Bytes animexts = {0x21, 0xFF, 0x0B, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'};
  // The head is taken by value, so appending changes a copy and both prefixes can be reused.
  auto with = [](Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The count is stored low byte first: 0x02, 0x01 is 2 + 256 = 258. In that case a further
  // sub-block follows, which is reported but does not undo the count. A sub-block of the wrong
  // length, or none at all, leaves -1. The last case has no extension and so no message.
  const std::vector<Case> cases = {
      {with(netscape, {0x03, 0x01, 0x00, 0x00, 0x00}), 0, {}},
      {with(animexts, {0x03, 0x01, 0x05, 0x00, 0x00}), 5, {}},
      {with(netscape, {0x03, 0x01, 0x02, 0x01, 0x05, 0x02, 1, 2, 3, 4, 0x00}), 258,
       {"bad loop extension"}},
      {with(netscape, {0x02, 0x01, 0x02, 0x00}), -1, {"bad loop extension"}},
      {with(netscape, {0x00}), -1, {"bad loop extension"}},
      {{}, -1, {}},
  };
  for (const Case& c : cases) {
    Bytes b = giftest::Header(4, 1, 2);
    b.insert(b.end(), c.ext.begin(), c.ext.end());
    giftest::Descriptor(&b, 0, 0, 4, 1);
    giftest::LiteralImageData(&b, {1, 2, 3, 0});
    b.push_back(0x3B);
    Gif_Stream* gfs = Read(b);
    EXPECT_EQ(gfs->loopcount, c.loopcount);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(gfs->nimages, 1);
    // A loop extension, good or bad, is consumed by the reader and is not also kept as a generic
    // one; otherwise a rewrite could store it twice.
    EXPECT_EQ(gfs->images[0]->extension_list, nullptr);
    Gif_DeleteStream(gfs);
  }
}

// Three frames, each preceded by different control blocks, then one extension after the last
// frame. Control values apply to the next frame only, and extensions with data are linked to the
// frame that follows them.
TEST(GifReader, GraphicControlAndUnknownExtensions) {
  Bytes b = giftest::Header(4, 1, 2);
  // disposal 2, delay 300, transparent 3
  b.insert(b.end(), {0x21, 0xF9, 0x04, (2 << 2) | 1, 0x2C, 0x01, 0x03, 0x00});
  b.insert(b.end(), {0x21, 0x01, 0x02, 'p', 't', 0x01, 'x', 0x00});  // plain text: kept
  b.insert(b.end(), {0x21, 0xFF, 0x0B, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P',
                     0x02, 'x', 'y', 0x00});
  b.insert(b.end(), {0x21, 0x77, 0x00});  // no data: dropped
  giftest::Descriptor(&b, 0, 0, 4, 1);
  giftest::LiteralImageData(&b, {1, 2, 3, 0});
  // Transparent bit clear: index not kept. Then a wrong length and extra blocks.
  b.insert(b.end(), {0x21, 0xF9, 0x04, 0x00, 0x05, 0x00, 0x03, 0x00});
  giftest::Descriptor(&b, 0, 0, 4, 1);
  giftest::LiteralImageData(&b, {1, 2, 3, 0});
  // A control block of 3 bytes instead of 4 gives the first of the two messages.
  b.insert(b.end(), {0x21, 0xF9, 0x03, 0x01, 0x05, 0x00, 0x00});
  // The 4 data bytes are fine here; the sub-block holding 0xAA gives the second message.
  b.insert(b.end(), {0x21, 0xF9, 0x04, 0x01, 0x07, 0x00, 0x02, 0x01, 0xAA, 0x00});
  giftest::Descriptor(&b, 0, 0, 4, 1);
  giftest::LiteralImageData(&b, {1, 2, 3, 0});
  // No frame follows, so this one ends up in the stream's own list, with a null image.
  b.insert(b.end(), {0x21, 0x02, 0x01, 'z', 0x00});
  b.push_back(0x3B);

  Gif_Stream* gfs = Read(b);
  ASSERT_EQ(gfs->nimages, 3);
  EXPECT_EQ(Messages(), (Strings{"bad graphic extension", "bad graphic extension"}));
  const Gif_Image* a = gfs->images[0];
  EXPECT_EQ(a->disposal, 2);
  // 0x2C, 0x01 is 44 + 256 = 300.
  EXPECT_EQ(a->delay, 300);
  EXPECT_EQ(a->transparent, 3);
  ASSERT_NE(a->extension_list, nullptr);
  const Gif_Extension* pt = a->extension_list;
  EXPECT_EQ(pt->kind, 1);
  EXPECT_EQ(pt->packetized, 1);
  // Packetized data keeps the length bytes: (1 + 2) + (1 + 1) = 5. The closing zero is not
  // counted, yet it is stored after the data, which is why the next check may read 6 bytes.
  EXPECT_EQ(pt->length, 5u);
  EXPECT_EQ(Bytes(pt->data, pt->data + 6), (Bytes{0x02, 'p', 't', 0x01, 'x', 0x00}));
  EXPECT_EQ(pt->image, a);
  const Gif_Extension* xmp = pt->next;
  ASSERT_NE(xmp, nullptr);
  EXPECT_EQ(xmp->kind, 255);
  EXPECT_STREQ(xmp->appname, "XMP DataXMP");
  EXPECT_EQ(xmp->applength, 11);
  // One length byte plus 'x' and 'y'. The application name is held apart and not counted.
  EXPECT_EQ(xmp->length, 3u);
  EXPECT_EQ(xmp->next, nullptr);
  // The block did carry index 3, but with the flag bit clear it means nothing.
  EXPECT_EQ(gfs->images[1]->transparent, -1);
  EXPECT_EQ(gfs->images[1]->delay, 5);
  // The second, well-formed control block sets the values before the
  // extra sub-block is reported.
  EXPECT_EQ(gfs->images[2]->delay, 7);
  EXPECT_EQ(gfs->images[2]->transparent, 2);
  ASSERT_NE(gfs->end_extension_list, nullptr);
  EXPECT_EQ(gfs->end_extension_list->kind, 2);
  EXPECT_EQ(gfs->end_extension_list->image, nullptr);
  EXPECT_EQ(gfs->end_extension_list->stream, gfs);
  EXPECT_EQ(gfs->errors, 2u);
  Gif_DeleteStream(gfs);
}

// One pixel too many is tolerated in silence, while one too few is an error. The surplus is
// reported in full once it exceeds one: 32 - 30 gives 2, not 1.
TEST(GifReader, MissingAndSuperfluousPixels) {
  struct Case {
    int pixels_in_data;
    Strings messages;
    // 1 is an error, 0 a warning, and -1 marks cases with no report at all.
    int serious;
  };
  const std::vector<Case> cases = {
      {20, {"missing 10 pixels of image data"}, 1},
      {29, {"missing 1 pixel of image data"}, 1},
      {30, {}, -1},
      {31, {}, -1},
      {32, {"2 superfluous pixels of image data"}, 0},
  };
  for (const Case& c : cases) {
    Bytes b = giftest::Header(30, 1, 2);
    giftest::Descriptor(&b, 0, 0, 30, 1);
    giftest::LiteralImageData(&b, std::vector<int>(c.pixels_in_data, 3));
    Gif_Stream* gfs = Read(b);
    EXPECT_EQ(Messages(), c.messages) << c.pixels_in_data;
    // Without a report there is no element 0 to look at.
    if (c.serious >= 0) {
      EXPECT_EQ(giftest::Reports()[0].seriousness, c.serious);
    }
    std::vector<int> expected(30, 3);
    // Pixels the data does not supply read as index 0, not as leftover memory.
    for (int i = c.pixels_in_data; i < 30; ++i) expected[i] = 0;
    EXPECT_EQ(giftest::Pixels(gfs->images[0]), expected);
    // Only errors are counted on the frame; the superfluous-pixel warning leaves the count at 0.
    EXPECT_EQ(gfs->images[0]->compressed_errors, c.serious == 1 ? 1u : 0u);
    Gif_DeleteStream(gfs);
  }
}

TEST(GifReader, CodeEqualToNextCode) {
  // m = 2: after the first code (1) the dummy entry is E = 5; code 6 is the
  // string being defined: 1, 1.
  Bytes b = giftest::Header(3, 1, 2);
  giftest::Descriptor(&b, 0, 0, 3, 1);
  // The clear code is 4 and the end code 5. Code 6 arrives before the decoder has finished its
  // entry, so its string is the previous one plus that string's first pixel. One pixel and then
  // two fill the width of 3, so nothing is missing.
  giftest::ImageData(&b, 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}});
  Gif_Stream* gfs = Read(b);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(giftest::Pixels(gfs->images[0]), (std::vector<int>{1, 1, 1}));
  Gif_DeleteStream(gfs);
}

// Each round gives two pixels, a 1 and the 0 that replaces the bad code, so 30 rounds fill the 60
// pixels exactly and no other message mixes in.
TEST(GifReader, OutOfRangeCodesAreCountedPerRead) {
  Bytes b = giftest::Header(60, 1, 2);
  giftest::Descriptor(&b, 0, 0, 60, 1);
  std::vector<std::pair<int, int>> codes;
  for (int i = 0; i < 30; ++i) {
    // Clearing every round keeps the table short. Otherwise it would grow until 7 became a valid
    // code, and the code width would change as well.
    codes.push_back({4, 3});
    codes.push_back({1, 3});
    codes.push_back({7, 3});  // next free code is 6
  }
  codes.push_back({5, 3});
  giftest::ImageData(&b, 2, codes);
  Gif_Stream* gfs = Read(b);
  const Strings m = Messages();
  // Of 30 bad codes the first 20 are reported, then one closing note, then silence: 20 + 1 = 21.
  ASSERT_EQ(m.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m[i], "image corrupted, code out of range");
  EXPECT_EQ(m[20], "(not reporting more errors)");
  // Each bad code became a 0.
  EXPECT_EQ(giftest::Pixels(gfs->images[0])[1], 0);
  Gif_DeleteStream(gfs);
}

// Sizes below 2 and above 11 are refused. The byte is written by hand, followed by one sub-block
// with a single zero byte.
TEST(GifReader, MinimumCodeSizeOutOfRange) {
  for (int m : {0, 1, 12, 200}) {
    Bytes b = giftest::Header(2, 1, 2);
    giftest::Descriptor(&b, 0, 0, 2, 1);
    b.push_back(static_cast<uint8_t>(m));
    b.insert(b.end(), {0x01, 0x00, 0x00});
    Gif_Stream* gfs = Read(b);
    ASSERT_FALSE(Messages().empty());
    // Only the first message is fixed here; what the rest of the data leads to is left open.
    EXPECT_EQ(Messages()[0], m < 2 ? "image corrupted, min_code_size too small"
                                   : "image corrupted, min_code_size too big");
    Gif_DeleteStream(gfs);
  }
}

// Unknown bytes are skipped one at a time in search of the next block, with only the first one
// reported.
TEST(GifReader, UnknownBlocksAndTrailingGarbage) {
  Bytes b = SmallGif();
  // Taken before the bytes are added, so it is the zero-based position of the 0x07.
  const size_t offset = b.size();
  b.insert(b.end(), {0x07, 0x08});
  giftest::Descriptor(&b, 0, 0, 4, 1);
  giftest::LiteralImageData(&b, {1, 2, 3, 0});
  b.push_back(0x3B);
  Gif_Stream* gfs = Read(b);
  EXPECT_EQ(Messages(),
            (Strings{"unknown block type 7 at file offset " + std::to_string(offset)}));
  EXPECT_EQ(gfs->nimages, 2);
  Gif_DeleteStream(gfs);

  // The 21st unknown byte stops the read.
  Bytes many = SmallGif();
  // With 20 or fewer, the frame after them would still be found; with 21, it is not read and the
  // frame count stays 1.
  many.insert(many.end(), 21, 0x09);
  giftest::Descriptor(&many, 0, 0, 4, 1);
  giftest::LiteralImageData(&many, {1, 2, 3, 0});
  gfs = Read(many);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(gfs->nimages, 1);
  Gif_DeleteStream(gfs);

  Bytes trailing = SmallGif();
  trailing.push_back(0x3B);
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  gfs = Read(trailing);
  EXPECT_EQ(Messages(), (Strings{"trailing garbage after GIF ignored"}));
  EXPECT_EQ(giftest::Reports()[0].seriousness, 0);
  // A warning does not count as an error, so a caller that checks only the count accepts the file.
  EXPECT_EQ(gfs->errors, 0u);
  Gif_DeleteStream(gfs);
  // The flag tells the reader that data after the trailer is expected, which removes the warning.
  gfs = Read(trailing, READ_DECODE_PIXELS | READ_ALLOW_TRAILING);
  EXPECT_TRUE(Messages().empty());
  Gif_DeleteStream(gfs);
}

// A frame that cannot be placed becomes a 1x1 transparent one instead of vanishing, so the frame
// count and order of the file are kept.
TEST(GifReader, ZeroSizedAndOutOfRangeFrames) {
  // With a screen of zero width there is nothing to replace the frame's zero width with.
  Bytes b = giftest::Header(0, 0, 2);
  giftest::Descriptor(&b, 3, 4, 0, 5);
  giftest::LiteralImageData(&b, {1});
  Bytes far = giftest::Header(10, 10, 2);
  // 65000 + 1000 = 66000, beyond the 65535 a 16-bit position can express.
  giftest::Descriptor(&far, 65000, 0, 1000, 1);
  giftest::LiteralImageData(&far, {1});
  giftest::Descriptor(&far, 0, 0, 1, 1);
  giftest::LiteralImageData(&far, {2});
  for (const Bytes* input : {&b, &far}) {
    Gif_Stream* gfs = Read(*input);
    ASSERT_GE(gfs->nimages, 1);
    EXPECT_EQ(Messages(), (Strings{input == &b ? "image has zero width and/or height"
                                               : "image position and/or dimensions out of range"}));
    const Gif_Image* gfi = gfs->images[0];
    EXPECT_EQ(gfi->width, 1);
    EXPECT_EQ(gfi->height, 1);
    EXPECT_EQ(gfi->transparent, 0);
    EXPECT_EQ(gfi->img[0][0], 0);
    // The stored data does not fit the replacement frame, so it must not be kept for a later copy.
    EXPECT_EQ(gfi->compressed, nullptr);
    if (input == &far) {
      ASSERT_EQ(gfs->nimages, 2);  // data skipped, the next frame reads fine
      EXPECT_EQ(gfs->images[1]->img[0][0], 2);
    }
    Gif_DeleteStream(gfs);
  }
}

// The three parts cover data owned by the frame, data borrowed from the input, and a decode that
// fails part of the way.
TEST(GifReader, KeptDataAndDecodingOnDemand) {
  Bytes b = SmallGif();
  Gif_Stream* gfs = Read(b, READ_KEEP_COMPRESSED);
  Gif_Image* gfi = gfs->images[0];
  EXPECT_EQ(gfi->img, nullptr);
  ASSERT_NE(gfi->compressed, nullptr);
  EXPECT_NE(gfi->free_compressed, nullptr);
  EXPECT_TRUE(giftest::WellFormedImageData(gfi->compressed, gfi->compressed_len));
  // The results differ: 1 for a decode done now, 2 for a raster that was already there, and 0 when
  // there is no data or the data had errors.
  EXPECT_EQ(Gif_UncompressImage(gfs, gfi), 1);
  EXPECT_EQ(giftest::Pixels(gfi), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(Gif_UncompressImage(gfs, gfi), 2);
  Gif_ReleaseCompressedImage(gfi);
  Gif_ReleaseUncompressedImage(gfi);
  EXPECT_EQ(Gif_UncompressImage(gfs, gfi), 0);  // nothing to decode
  Gif_DeleteStream(gfs);

  // Borrowed from the record.
  gfs = Read(b, READ_BORROW_RECORD);
  gfi = gfs->images[0];
  // No free function marks data the frame does not own. It points into b, so b must outlive the
  // stream and stay unchanged.
  EXPECT_EQ(gfi->free_compressed, nullptr);
  EXPECT_GE(gfi->compressed, b.data());
  EXPECT_LT(gfi->compressed, b.data() + b.size());
  Gif_DeleteStream(gfs);

  // A decode with errors still leaves a raster and ends with one -1 call.
  Bytes short_data = giftest::Header(8, 1, 2);
  giftest::Descriptor(&short_data, 0, 0, 8, 1);
  giftest::LiteralImageData(&short_data, {1, 1});
  gfs = Read(short_data, READ_KEEP_COMPRESSED);
  gfi = gfs->images[0];
  // The decoder is called directly here, so reports left by the earlier read have to be cleared by
  // hand.
  giftest::Reports().clear();
  giftest::CompleteCalls() = 0;
  // 0 means errors, not that there is no picture: the raster exists, with 8 - 2 = 6 pixels
  // missing.
  EXPECT_EQ(Gif_FullUncompressImage(gfs, gfi, giftest::CollectReports), 0);
  EXPECT_EQ(Messages(), (Strings{"missing 6 pixels of image data"}));
  EXPECT_EQ(giftest::CompleteCalls(), 1);
  EXPECT_NE(gfi->img, nullptr);
  EXPECT_EQ(gfi->compressed_errors, 1u);
  Gif_DeleteStream(gfs);
}

// Each pixel's value is the number of the image row it belongs to, so a correct mapping reads 0 to
// 9 from top to bottom.
TEST(GifReader, InterlacedRowsAreMapped) {
  Bytes b = giftest::Header(1, 10, 4);
  giftest::Descriptor(&b, 0, 0, 1, 10, 0x40);
  // Stored rows in interlace order: image rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  std::vector<std::pair<int, int>> codes;
  codes.push_back({16, 5});
  for (int v : {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}) {
    // A clear code after every pixel keeps the table empty and the codes 5 bits wide.
    codes.push_back({v, 5});
    codes.push_back({16, 5});
  }
  codes.push_back({17, 5});
  giftest::ImageData(&b, 4, codes);
  // Decoding must map rows alike whether or not the compressed data is kept.
  for (int flags : {READ_DECODE_PIXELS, READ_DECODE_PIXELS | READ_KEEP_COMPRESSED}) {
    Gif_Stream* gfs = Read(b, flags);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(giftest::Pixels(gfs->images[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    Gif_DeleteStream(gfs);
  }
}

// The same bytes are read through a FILE and from memory; frames must match in pixels and in
// compressed data.
TEST(GifReader, FileAndRecordSourcesAgree) {
  const std::string path = std::string(VOR_TEST_DATA_DIR) + "/gif/beacon_xmp.gif";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Bytes bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  // The loop above left the file at its end, and the reader starts at the current position.
  std::rewind(f);
  Gif_Stream* from_file = Gif_FullReadFile(f, READ_KEEP_COMPRESSED | READ_DECODE_PIXELS, path.c_str(),
                                           nullptr);
  // Closing before the comparison is fine because the stream holds its own data.
  std::fclose(f);
  Gif_Stream* from_record = Read(bytes);
  ASSERT_NE(from_file, nullptr);
  ASSERT_EQ(from_file->nimages, from_record->nimages);
  for (int i = 0; i < from_file->nimages; ++i) {
    const Gif_Image* a = from_file->images[i];
    const Gif_Image* r = from_record->images[i];
    EXPECT_EQ(giftest::Pixels(a), giftest::Pixels(r));
    ASSERT_EQ(a->compressed_len, r->compressed_len);
    EXPECT_EQ(Bytes(a->compressed, a->compressed + a->compressed_len),
              Bytes(r->compressed, r->compressed + r->compressed_len));
  }
  int kept = 0;
  for (const Gif_Extension* e = from_file->images[0]->extension_list; e; e = e->next) ++kept;
  EXPECT_GE(kept, 1);  // the XMP application extension
  Gif_DeleteStream(from_file);
  Gif_DeleteStream(from_record);
}

// Codes have at most 12 bits, so a full table cannot take new strings. The decoder must go on
// using the old ones until a clear code comes, without counting an error.
TEST(GifReader, TableFullKeepsDecodingWithoutNewStrings) {
  // 4095-codes.gif fills the table to 4095 entries and keeps going.
  const std::string path = std::string(VOR_TEST_DATA_DIR) + "/gif/4095-codes.gif";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Gif_Stream* gfs = Gif_FullReadFile(f, READ_DECODE_PIXELS, nullptr, giftest::CollectReports);
  std::fclose(f);
  ASSERT_NE(gfs, nullptr);
  EXPECT_EQ(gfs->errors, 0u);
  Gif_DeleteStream(gfs);
}

}  // namespace

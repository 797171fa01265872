// Damaged GIFs: the reader reports and carries on, never crashes, and kept
// data stays well formed so that writing it back gives a readable file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gif/gif.h"
#include "tests/gif/gif_bytes.h"

namespace {

using giftest::Bytes;
using giftest::Messages;
using giftest::Read;
using Strings = std::vector<std::string>;

// A little of everything: loop, comments, names, an unknown extension,
// local colormap, interlacing, transparency and a frame big enough for
// several sub-blocks.
Bytes Sample() {
  Gif_Stream* gfs = Gif_NewStream();
  gfs->loopcount = 2;
  gfs->global = Gif_NewFullColormap(16, 16);
  for (int i = 0; i < 16; ++i) gfs->global->col[i] = Gif_Color{0, uint8_t(i * 16), 0, 0, 0};
  ++gfs->global->refcount;
  std::mt19937 rng(1);
  for (int f = 0; f < 3; ++f) {
    Gif_Image* gfi = Gif_NewImage();
    gfi->width = 40;
    gfi->height = 30;
    gfi->left = static_cast<uint16_t>(f * 3);
    gfi->delay = 5;
    gfi->interlace = f == 1;
    gfi->transparent = f == 2 ? 3 : -1;
    if (f == 2) {
      gfi->local = Gif_NewFullColormap(4, 4);
      for (int i = 0; i < 4; ++i) gfi->local->col[i] = Gif_Color{0, 0, uint8_t(i * 60), 0, 0};
      ++gfi->local->refcount;
    }
    gfi->identifier = Gif_CopyString(f == 0 ? "first" : "x");
    gfi->comment = Gif_NewComment();
    Gif_AddComment(gfi->comment, "a comment", -1);
    Gif_Extension* e = Gif_NewExtension(0x01, nullptr, 0);
    static uint8_t text[4] = {'t', 'e', 'x', 't'};
    e->data = text;
    e->length = 4;
    Gif_AddExtension(gfs, gfi, e);
    Gif_CreateUncompressedImage(gfi, 0);
    for (int i = 0; i < 40 * 30; ++i)
      gfi->image_data[i] = static_cast<uint8_t>(rng() % (f == 2 ? 4 : 16));
    Gif_AddImage(gfs, gfi);
  }
  const Bytes out = giftest::WriteMemory(gfs);
  Gif_DeleteStream(gfs);
  return out;
}

void ExpectKeptDataWellFormed(const Gif_Stream* gfs) {
  for (int i = 0; i < gfs->nimages; ++i) {
    const Gif_Image* gfi = gfs->images[i];
    if (gfi->compressed) {
      EXPECT_TRUE(giftest::WellFormedImageData(gfi->compressed, gfi->compressed_len)) << i;
    }
  }
}

TEST(GifReaderMalformed, TruncatedEverywhere) {
  const Bytes full = Sample();
  ASSERT_GT(full.size(), 1000u);
  Gif_Stream* whole = Read(full);
  ASSERT_EQ(whole->nimages, 3);
  ASSERT_TRUE(Messages().empty());
  for (size_t n = 0; n <= full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + n);
    Gif_Stream* gfs = Read(cut);
    if (n < 3) {
      EXPECT_EQ(gfs, nullptr);
      continue;
    }
    ASSERT_NE(gfs, nullptr);
    ExpectKeptDataWellFormed(gfs);
    // A frame cut short reports exactly how many pixels are missing.
    for (const std::string& m : Messages())
      EXPECT_TRUE(m.rfind("missing ", 0) == 0 || m.rfind("image corrupted", 0) == 0 ||
                  m == "bad loop extension") << n << ": " << m;
    // Decoding the kept data later gives what decoding straight from the
    // source gave.
    Gif_Stream* direct = Read(cut, READ_DECODE_PIXELS);
    ASSERT_EQ(direct->nimages, gfs->nimages);
    for (int i = 0; i < gfs->nimages; ++i)
      EXPECT_EQ(giftest::Pixels(direct->images[i]), giftest::Pixels(gfs->images[i])) << n;
    // What was read writes back into a GIF that reads to the same frames
    // (kept data is copied as it is, so a short frame stays short).
    const Bytes again = giftest::WriteMemory(gfs);
    Gif_Stream* back = Read(again);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->nimages, gfs->nimages);
    for (int i = 0; i < gfs->nimages; ++i)
      EXPECT_EQ(giftest::Pixels(back->images[i]), giftest::Pixels(gfs->images[i])) << n;
    Gif_DeleteStream(back);
    Gif_DeleteStream(direct);
    Gif_DeleteStream(gfs);
  }
  Gif_DeleteStream(whole);
}

TEST(GifReaderMalformed, TruncatedFileSource) {
  const Bytes full = Sample();
  for (size_t n = 3; n <= full.size(); n += 7) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(full.data(), 1, n, f);
    std::rewind(f);
    giftest::Reports().clear();
    Gif_Stream* gfs = Gif_FullReadFile(f, READ_KEEP_COMPRESSED | READ_DECODE_PIXELS, "t",
                                       giftest::CollectReports);
    std::fclose(f);
    ASSERT_NE(gfs, nullptr);
    ExpectKeptDataWellFormed(gfs);
    Gif_Stream* record = Read(Bytes(full.begin(), full.begin() + n));
    ASSERT_EQ(record->nimages, gfs->nimages) << n;
    for (int i = 0; i < gfs->nimages; ++i)
      EXPECT_EQ(giftest::Pixels(record->images[i]), giftest::Pixels(gfs->images[i])) << n;
    Gif_DeleteStream(record);
    Gif_DeleteStream(gfs);
  }
}

TEST(GifReaderMalformed, SubBlockLongerThanTheData) {
  // The last sub-block claims 200 bytes, 3 are there: the kept data gets a
  // lowered length byte and its zero block.
  Bytes b = giftest::Header(8, 8, 2);
  giftest::Descriptor(&b, 0, 0, 8, 8);
  b.insert(b.end(), {0x02, 200, 0x8C, 0x2D, 0x99});
  for (int flags : {READ_KEEP_COMPRESSED, READ_BORROW_RECORD, READ_KEEP_COMPRESSED | READ_DECODE_PIXELS}) {
    Gif_Stream* gfs = Read(b, flags);
    ASSERT_EQ(gfs->nimages, 1);
    const Gif_Image* gfi = gfs->images[0];
    EXPECT_EQ(Bytes(gfi->compressed, gfi->compressed + gfi->compressed_len),
              (Bytes{0x02, 3, 0x8C, 0x2D, 0x99, 0x00}));
    EXPECT_NE(gfi->free_compressed, nullptr);  // a repaired copy, never borrowed
    Gif_DeleteStream(gfs);
  }
  // A length byte with nothing after it becomes the zero block itself.
  Bytes c = giftest::Header(8, 8, 2);
  giftest::Descriptor(&c, 0, 0, 8, 8);
  c.insert(c.end(), {0x02, 0x01, 0x8C, 0x40});
  Gif_Stream* gfs = Read(c, READ_KEEP_COMPRESSED);
  const Gif_Image* gfi = gfs->images[0];
  EXPECT_EQ(Bytes(gfi->compressed, gfi->compressed + gfi->compressed_len),
            (Bytes{0x02, 0x01, 0x8C, 0x00}));
  Gif_DeleteStream(gfs);
}

TEST(GifReaderMalformed, HugeDeclaredSizes) {
  // 65535 x 65535 is legal; with kept data only, nothing is allocated for it.
  Bytes b = giftest::Header(65535, 65535, 1);
  giftest::Descriptor(&b, 0, 0, 65535, 65535);
  giftest::LiteralImageData(&b, {1, 1});
  Gif_Stream* gfs = Read(b, READ_KEEP_COMPRESSED);
  ASSERT_EQ(gfs->nimages, 1);
  EXPECT_EQ(gfs->images[0]->width, 65535);
  EXPECT_EQ(gfs->images[0]->img, nullptr);
  EXPECT_TRUE(Messages().empty());
  Gif_DeleteStream(gfs);

  // A wide frame decoded: the count of missing pixels is exact.
  Bytes wide = giftest::Header(65535, 3, 1);
  giftest::Descriptor(&wide, 0, 0, 0, 0);  // both from the screen
  giftest::LiteralImageData(&wide, {1, 1});
  gfs = Read(wide);
  EXPECT_EQ(Messages(), (Strings{"missing 196603 pixels of image data"}));
  Gif_DeleteStream(gfs);

  // Positions past 65535 in every direction.
  for (auto [l, t, w, h] : std::vector<std::array<int, 4>>{{65535, 0, 1, 1}, {0, 65535, 1, 1},
                                                            {30000, 0, 40000, 1}}) {
    Bytes far = giftest::Header(1, 1, 1);
    giftest::Descriptor(&far, l, t, w, h);
    giftest::LiteralImageData(&far, {1});
    gfs = Read(far);
    EXPECT_EQ(Messages(), (Strings{"image position and/or dimensions out of range"}));
    EXPECT_EQ(gfs->images[0]->width, 1);
    Gif_DeleteStream(gfs);
  }
}

TEST(GifReaderMalformed, BadMinimumCodeSizesDecodeSafely) {
  std::mt19937 rng(9);
  for (int m = 0; m < 256; m += 5) {
    Bytes b = giftest::Header(16, 16, 8);
    giftest::Descriptor(&b, 0, 0, 16, 16);
    b.push_back(static_cast<uint8_t>(m));
    Bytes junk(300);
    for (uint8_t& v : junk) v = static_cast<uint8_t>(rng());
    giftest::SubBlocks(&b, junk);
    Gif_Stream* gfs = Read(b);
    ASSERT_EQ(gfs->nimages, 1);
    if (m < 2 || m > 11) {
      EXPECT_EQ(Messages()[0], m < 2 ? "image corrupted, min_code_size too small"
                                     : "image corrupted, min_code_size too big");
    }
    // The same bytes decode to the same pixels every time: no stale table
    // entry is ever read.
    Gif_Stream* again = Read(b);
    EXPECT_EQ(giftest::Pixels(again->images[0]), giftest::Pixels(gfs->images[0]));
    Gif_DeleteStream(again);
    Gif_DeleteStream(gfs);
  }
}

TEST(GifReaderMalformed, CodesRightAfterClears) {
  // Clears followed by codes at and past the next free code, repeatedly, at
  // every code size the reader can meet.
  for (int m = 2; m <= 11; ++m) {
    const int clear = 1 << m;
    std::vector<std::pair<int, int>> codes;
    for (int k = 0; k < 40; ++k) {
      codes.push_back({clear, m + 1});
      codes.push_back({(k * 7) % (clear + 4), m + 1});
      codes.push_back({clear + 2 + k % 3, m + 1});
      codes.push_back({clear + 2, m + 1});
    }
    Bytes b = giftest::Header(20, 20, 1);
    giftest::Descriptor(&b, 0, 0, 20, 20);
    giftest::ImageData(&b, m, codes);
    Gif_Stream* gfs = Read(b);
    Gif_Stream* again = Read(b);
    EXPECT_EQ(giftest::Pixels(again->images[0]), giftest::Pixels(gfs->images[0])) << m;
    Gif_DeleteStream(again);
    Gif_DeleteStream(gfs);
  }
}

TEST(GifReaderMalformed, BrokenExtensions) {
  const std::vector<Bytes> tails = {
      {0x21},
      {0x21, 0xF9},
      {0x21, 0xF9, 0x04, 0x01},
      {0x21, 0xF9, 0xFF, 0x01},
      {0x21, 0xFE, 0x80, 'a'},
      {0x21, 0xCE, 0x05, 'n'},
      {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S'},
      {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01},
      {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0xFF, 0x01},
      {0x21, 0xFF, 0x00, 0x05, 'x'},
      {0x21, 0xFF, 0x03, 'a', 'b', 'c', 0x10, 'd'},
      {0x21, 0x33, 0x10, 'd'},
      {0x2C, 0x00},
      {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x87},
  };
  for (const Bytes& tail : tails) {
    for (bool frame_after : {false, true}) {
      Bytes b = giftest::Header(4, 1, 2);
      b.insert(b.end(), tail.begin(), tail.end());
      if (frame_after) {
        giftest::Descriptor(&b, 0, 0, 4, 1);
        giftest::LiteralImageData(&b, {1, 2, 3, 0});
      }
      Gif_Stream* gfs = Read(b);
      ASSERT_NE(gfs, nullptr);
      ExpectKeptDataWellFormed(gfs);
      const Bytes out = giftest::WriteMemory(gfs);
      Gif_Stream* back = Read(out);
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]) << " tail " << tail.size() << " " << frame_after;
      Gif_DeleteStream(back);
      Gif_DeleteStream(gfs);
    }
  }
}

TEST(GifReaderMalformed, LongChainsOfUnknownBlocks) {
  // 20000 small unknown extensions before one frame: all kept, in order.
  Bytes b = giftest::Header(4, 1, 2);
  for (int i = 0; i < 20000; ++i) b.insert(b.end(), {0x21, 0x42, 0x01, uint8_t(i & 255), 0x00});
  giftest::Descriptor(&b, 0, 0, 4, 1);
  giftest::LiteralImageData(&b, {1, 2, 3, 0});
  Gif_Stream* gfs = Read(b);
  ASSERT_EQ(gfs->nimages, 1);
  int count = 0;
  for (const Gif_Extension* e = gfs->images[0]->extension_list; e; e = e->next, ++count)
    ASSERT_EQ(e->data[1], count & 255);
  EXPECT_EQ(count, 20000);
  EXPECT_TRUE(Messages().empty());
  Gif_DeleteStream(gfs);

  // A long run of bytes that start no block: one report, then the read stops.
  Bytes junk = giftest::Header(4, 1, 2);
  const size_t offset = junk.size();
  junk.insert(junk.end(), 100000, 0x00);
  gfs = Read(junk);
  EXPECT_EQ(Messages(),
            (Strings{"unknown block type 0 at file offset " + std::to_string(offset)}));
  EXPECT_EQ(gfs->errors, 1u);
  Gif_DeleteStream(gfs);

  // Many frames with nothing in them.
  Bytes frames = giftest::Header(1, 1, 1);
  for (int i = 0; i < 5000; ++i) {
    giftest::Descriptor(&frames, 0, 0, 1, 1);
    frames.insert(frames.end(), {0x02, 0x00});
  }
  gfs = Read(frames);
  EXPECT_EQ(gfs->nimages, 5000);
  EXPECT_EQ(Messages().size(), 5000u);  // each is missing its pixel
  Gif_DeleteStream(gfs);
}

}  // namespace

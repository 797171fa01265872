// The GIF writer: file layout, code sizes, table sizes, the LZW encoder
// (lossless and lossy) and recompression of frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "gif/gif.h"
#include "gif/giflzwenc.h"
#include "tests/gif/gif_bytes.h"

namespace {

using giftest::Bytes;

// Walks the blocks of a GIF we wrote, for structure checks.
struct Layout {
  std::string version;
  int screen_packed = 0;
  int background = 0;
  int global_size = 0;
  int graphic_controls = 0;
  std::vector<Bytes> gces;         // the 4 data bytes of each
  std::vector<int> local_sizes;    // per frame, 0 for none
  std::vector<int> min_code_sizes;
  std::vector<std::vector<int>> descriptors;  // left, top, width, height, packed
  std::vector<Bytes> image_data;   // min code size, sub-blocks, zero block
  std::vector<Bytes> extensions;   // label + raw bytes up to the zero block
  bool trailer = false;
  // Set only when the trailer is also the last byte, so bytes after it leave this false.
  bool ok = false;
};

// Walks the file with one position p, which each branch leaves on the next block's first byte. A
// short header, an unknown block byte or a missing trailer ends the walk with ok still false.
Layout Parse(const Bytes& b) {
  Layout l;
  if (b.size() < 13) return l;
  l.version.assign(b.begin(), b.begin() + 6);
  l.screen_packed = b[10];
  l.background = b[11];
  size_t p = 13;
  if (b[10] & 0x80) {
    // The low three bits n stand for 2 << n entries of 3 bytes: 0xF1 gives 4 entries, so p moves
    // on by 12.
    l.global_size = 2 << (b[10] & 7);
    p += 3 * l.global_size;
  }
  // Steps over a chain of sub-blocks and its zero block. The copy keeps the length bytes and the
  // final zero, so an image's copy can be compared byte for byte with gfi->compressed.
  auto skip_blocks = [&](Bytes* copy) {
    while (p < b.size() && b[p] != 0) {
      const size_t n = b[p];
      if (copy) copy->insert(copy->end(), b.begin() + p, b.begin() + p + 1 + n);
      p += 1 + n;
    }
    if (copy) copy->push_back(0);
    ++p;
  };
  while (p < b.size()) {
    const int block = b[p++];
    if (block == 0x3B) {
      l.trailer = true;
      l.ok = p == b.size();
      return l;
    }
    if (block == 0x21) {
      const int label = b[p++];
      Bytes ext = {static_cast<uint8_t>(label)};
      // Here p is on the length byte, so the four data bytes are at p + 1 to p + 4. p stays put
      // because skip_blocks walks the same block again below.
      if (label == 0xF9) {
        ++l.graphic_controls;
        l.gces.push_back(Bytes(b.begin() + p + 1, b.begin() + p + 5));
      }
      skip_blocks(&ext);
      l.extensions.push_back(ext);
    } else if (block == 0x2C) {
      std::vector<int> d;
      for (int i = 0; i < 4; ++i) d.push_back(b[p + 2 * i] | (b[p + 2 * i + 1] << 8));
      const int packed = b[p + 8];
      d.push_back(packed);
      l.descriptors.push_back(d);
      p += 9;
      const int local = (packed & 0x80) ? 2 << (packed & 7) : 0;
      l.local_sizes.push_back(local);
      p += 3 * local;
      l.min_code_sizes.push_back(b[p]);
      Bytes data = {b[p]};
      ++p;
      skip_blocks(&data);
      l.image_data.push_back(data);
    } else {
      return l;
    }
  }
  return l;
}

// Entry i is the grey level i. The map is returned without a reference being added; whoever
// attaches it raises refcount, as the callers here do.
Gif_Colormap* GreyMap(int n) {
  Gif_Colormap* cm = Gif_NewFullColormap(n, n);
  for (int i = 0; i < n; ++i) {
    cm->col[i] = Gif_Color{0, static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                           static_cast<uint8_t>(i), 0};
  }
  return cm;
}

// A stream with one frame of the given pixels and a global map of `colors`.
Gif_Stream* OneFrame(int width, int height, const std::vector<int>& pixels, int colors) {
  Gif_Stream* gfs = Gif_NewStream();
  if (colors > 0) {
    gfs->global = GreyMap(colors);
    ++gfs->global->refcount;
  }
  Gif_Image* gfi = Gif_NewImage();
  gfi->width = static_cast<uint16_t>(width);
  gfi->height = static_cast<uint16_t>(height);
  Gif_CreateUncompressedImage(gfi, 0);
  for (size_t i = 0; i < pixels.size(); ++i) gfi->image_data[i] = static_cast<uint8_t>(pixels[i]);
  Gif_AddImage(gfs, gfi);
  return gfs;
}

// The seed fixes the data, so a failure repeats exactly. Values come in runs of `run` pixels, the
// last cut off at n: 200000 pixels in runs of 9 make 22222 full runs and one of 2.
std::vector<int> RandomPixels(size_t n, int colors, unsigned seed, int run = 1) {
  std::mt19937 rng(seed);
  std::vector<int> p(n);
  for (size_t i = 0; i < n; i += run) {
    const int v = static_cast<int>(rng() % colors);
    for (size_t k = i; k < n && k < i + run; ++k) p[k] = v;
  }
  return p;
}

// Returns the first frame's pixels as the reader decodes them. A null stream gives an empty list
// and counts as one error, so callers that check errors notice a failed read too.
std::vector<int> DecodeFirst(const Bytes& gif, unsigned* errors = nullptr) {
  Gif_Stream* back = giftest::Read(gif, READ_DECODE_PIXELS);
  std::vector<int> px;
  if (back && back->nimages) px = giftest::Pixels(back->images[0]);
  if (errors) *errors = back ? back->errors : 1;
  Gif_DeleteStream(back);
  return px;
}

// One stream is written three times with more fields set each time, so a change in the output
// comes from the fields just set. A delay alone is enough to turn GIF87a into GIF89a.
TEST(GifWriter, VersionAndGraphicControl) {
  Gif_Stream* gfs = OneFrame(2, 2, {0, 1, 1, 0}, 2);
  Gif_Image* second = Gif_NewImage();
  second->width = second->height = 1;
  Gif_CreateUncompressedImage(second, 0);
  second->image_data[0] = 1;
  Gif_AddImage(gfs, second);
  Layout l = Parse(giftest::WriteMemory(gfs));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.version, "GIF87a");
  EXPECT_EQ(l.graphic_controls, 0);

  second->delay = 10;
  l = Parse(giftest::WriteMemory(gfs));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.version, "GIF89a");
  ASSERT_EQ(l.graphic_controls, 1);
  // Packed byte 0, the delay with its low byte first, then the transparent index. With bit 0 of
  // the packed byte clear, the 0xFF has no meaning as an index.
  EXPECT_EQ(l.gces[0], (Bytes{0x00, 10, 0, 0xFF}));

  second->disposal = 2;
  second->transparent = 1;
  l = Parse(giftest::WriteMemory(gfs));
  // Disposal starts at bit 2, and bit 0 says that the transparent index counts: (2 << 2) | 1 = 9.
  EXPECT_EQ(l.gces[0], (Bytes{(2 << 2) | 1, 10, 0, 1}));
  Gif_DeleteStream(gfs);
}

TEST(GifWriter, LoopExtensionScreenAndBackground) {
  Gif_Stream* gfs = OneFrame(3, 2, {0, 1, 2, 3, 0, 1}, 4);
  gfs->loopcount = 0;
  // Too big for the one-byte field, so 255 is written; the 3 set further down is stored as it is.
  gfs->background = 300;
  gfs->images[0]->left = 5;
  Bytes out = giftest::WriteMemory(gfs);
  Layout l = Parse(out);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.version, "GIF89a");
  EXPECT_EQ(out[6] | (out[7] << 8), 8);  // the screen grows to the frame
  EXPECT_EQ(out[8] | (out[9] << 8), 2);
  // 0x80 for a global table, 0x70 for the colour resolution bits and 1 for 2 << 1 = 4 entries.
  // Without a map only 0x70 remains, as checked at the end.
  EXPECT_EQ(l.screen_packed, 0xF1);
  EXPECT_EQ(l.background, 255);
  const Bytes loop = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                      'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  // The loop block comes straight after the 13 header bytes and the 4 * 3 = 12 table bytes. A
  // count of 0 means looping forever, so it still has to be written.
  EXPECT_EQ(Bytes(out.begin() + 13 + 12, out.begin() + 13 + 12 + 19), loop);
  gfs->background = 3;
  EXPECT_EQ(Parse(giftest::WriteMemory(gfs)).background, 3);
  Gif_DeleteStream(gfs);

  Gif_Stream* no_map = OneFrame(1, 1, {0}, 0);
  l = Parse(giftest::WriteMemory(no_map));
  EXPECT_EQ(l.screen_packed, 0x70);
  EXPECT_EQ(l.global_size, 0);
  Gif_DeleteStream(no_map);
}

// The code size is the smallest m, at least 2, with the largest pixel below 1 << m: 3 still fits m
// = 2, 4 needs 3 and 200 needs 8.
TEST(GifWriter, MinimumCodeSizeFollowsPixels) {
  struct Case {
    int max_pixel;
    int m;
  };
  for (const Case& c : {Case{1, 2}, Case{2, 2}, Case{3, 2}, Case{4, 3}, Case{7, 3},
                        Case{8, 4}, Case{127, 7}, Case{200, 8}, Case{255, 8}}) {
    // 256 colours in the map: without the careful flag only pixels count.
    Gif_Stream* gfs = OneFrame(2, 1, {0, c.max_pixel}, 256);
    Bytes out = giftest::WriteMemory(gfs);
    Layout l = Parse(out);
    ASSERT_EQ(l.min_code_sizes.size(), 1u);
    EXPECT_EQ(l.min_code_sizes[0], c.m) << c.max_pixel;
    EXPECT_EQ(DecodeFirst(out), (std::vector<int>{0, c.max_pixel}));
    Gif_DeleteStream(gfs);
  }
}

// Drives the encoder directly, with a sink that collects its bytes. Even without pixels the output
// has the full layout: code size 2, a sub-block of 1 byte and the zero block. Codes fill a byte
// from the low bit, so the data byte is 4 | (5 << 3) = 0x2C.
TEST(GifWriter, EmptyRasterCompressesToClearAndEnd) {
  struct Sink : Gif_ByteSink {
    Bytes out;
  } sink;
  sink.put_block = [](Gif_ByteSink* s, const uint8_t* p, size_t n) {
    static_cast<Sink*>(s)->out.insert(static_cast<Sink*>(s)->out.end(), p, p + n);
  };
  Gif_CodeTable* table = Gif_NewArray<Gif_CodeTable>(1);
  Gif_LzwCompress(table, nullptr, 0, 2, 0, Gif_LossyContext{0, nullptr, -1}, &sink);
  // C = 4 and E = 5 in 3 bits each: 0b101100.
  EXPECT_EQ(sink.out, (Bytes{0x02, 0x01, 0x2C, 0x00}));
  Gif_Free(table);
}

// A 0x0 frame goes out as 1x1 with its one pixel transparent, so it draws nothing but keeps its
// place in the animation. That takes a graphic control with index 0, which in turn makes the file
// GIF89a.
TEST(GifWriter, ZeroSizedFrameIsWrittenAsEmptyImage) {
  Gif_Stream* gfs = OneFrame(0, 0, {}, 4);
  gfs->images[0]->left = 2;
  gfs->screen_width = gfs->screen_height = 4;
  Bytes out = giftest::WriteMemory(gfs);
  Layout l = Parse(out);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.descriptors.size(), 1u);
  EXPECT_EQ(l.descriptors[0], (std::vector<int>{2, 0, 1, 1, 0}));
  ASSERT_EQ(l.graphic_controls, 1);
  EXPECT_EQ(l.gces[0], (Bytes{0x01, 0, 0, 0}));
  EXPECT_EQ(l.version, "GIF89a");
  Gif_Stream* back = giftest::Read(out);
  EXPECT_TRUE(giftest::Messages().empty());
  EXPECT_EQ(back->images[0]->width, 1);
  EXPECT_EQ(back->images[0]->transparent, 0);
  Gif_DeleteStream(back);
  Gif_DeleteStream(gfs);
}

// The frame has neither a raster nor kept data. The file must still hold all 3 * 2 = 6 pixels, so
// that reading it back reports nothing missing.
TEST(GifWriter, FrameWithoutPixelDataIsWrittenAsIndexZero) {
  Gif_Stream* gfs = Gif_NewStream();
  Gif_Image* gfi = Gif_NewImage();
  gfi->width = 3;
  gfi->height = 2;
  Gif_AddImage(gfs, gfi);
  // Starts at 1 so that the 0 checked below can only come from DecodeFirst.
  unsigned errors = 1;
  EXPECT_EQ(DecodeFirst(giftest::WriteMemory(gfs), &errors), (std::vector<int>(6, 0)));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(Gif_CompressImage(gfs, gfi), 0);  // nothing to compress
  Gif_DeleteStream(gfs);
}

// The index field is one byte, so 300 cannot be stored. The frame is written as if it had no
// transparency, with one warning, and without a graphic control the version stays GIF87a.
TEST(GifWriter, TransparentIndexAbove255IsNotWritten) {
  // Static because the handler lambda captures nothing and can only reach static data. It outlives
  // the test, hence the clear for repeated runs in one process.
  static std::vector<std::string> warnings;
  warnings.clear();
  Gif_SetWriteWarningHandler([](const Gif_Stream*, const Gif_Image*, const char* m) {
    warnings.push_back(m);
  });
  Gif_Stream* gfs = OneFrame(2, 1, {0, 1}, 2);
  gfs->images[0]->transparent = 300;
  Layout l = Parse(giftest::WriteMemory(gfs));
  EXPECT_EQ(l.graphic_controls, 0);
  EXPECT_EQ(l.version, "GIF87a");
  EXPECT_EQ(warnings.size(), 1u);
  Gif_SetWriteWarningHandler(nullptr);
  Gif_DeleteStream(gfs);
}

TEST(GifWriter, UntouchedFramesAreCopiedByteForByte) {
  for (const char* name : {"animated_loop_interlaced.gif", "dispose_prev.gif", "4095-codes.gif",
                           "double-clears.gif"}) {
    const std::string path = std::string(VOR_TEST_DATA_DIR) + "/gif/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    Gif_Stream* gfs = Gif_FullReadFile(f, READ_KEEP_COMPRESSED, name, nullptr);
    std::fclose(f);
    const Bytes out = giftest::WriteMemory(gfs);
    const Layout l = Parse(out);
    ASSERT_TRUE(l.ok) << name;
    ASSERT_EQ(l.image_data.size(), static_cast<size_t>(gfs->nimages));
    for (int i = 0; i < gfs->nimages; ++i) {
      const Gif_Image* gfi = gfs->images[i];
      EXPECT_EQ(l.image_data[i], Bytes(gfi->compressed, gfi->compressed + gfi->compressed_len))
          << name << " #" << i;
    }
    // Deterministic across runs, with and without the careful flag.
    EXPECT_EQ(giftest::WriteMemory(gfs), out);
    // Careful output is compared only with itself: that mode may recompress a frame, so it need
    // not equal out.
    Gif_CompressInfo careful;
    Gif_InitCompressInfo(&careful);
    careful.flags = WRITE_CAREFUL;
    EXPECT_EQ(giftest::WriteMemory(gfs, &careful), giftest::WriteMemory(gfs, &careful));
    Gif_DeleteStream(gfs);
  }
}

TEST(GifWriter, KeptDataWithADamagedCodeSizeIsRecompressed) {
  // Code sizes other readers refuse are never copied; the frame is decoded
  // as the reader sees it and compressed with a sound code size.
  for (int m : {0, 1, 9, 11, 200}) {
    Bytes b = giftest::Header(6, 1, 2);
    giftest::Descriptor(&b, 0, 0, 6, 1);
    b.push_back(static_cast<uint8_t>(m));
    // m goes into the file as it is, but the codes are packed for m clamped to 2..11: for 0 the
    // clear code is 4 in 3 bits, for 200 it is 2048 in 12 bits. The literals 3 and 2 cover only
    // two of the six pixels.
    giftest::SubBlocks(&b, giftest::PackCodes({{1 << std::clamp(m, 2, 11), std::clamp(m, 2, 11) + 1},
                                               {3, std::clamp(m, 2, 11) + 1},
                                               {2, std::clamp(m, 2, 11) + 1}}));
    Gif_Stream* gfs = giftest::Read(b, READ_KEEP_COMPRESSED | READ_DECODE_PIXELS);
    const std::vector<int> seen = giftest::Pixels(gfs->images[0]);
    // With the raster gone the writer has only the damaged data and must decode it itself. seen
    // was taken before, as the reference.
    Gif_ReleaseUncompressedImage(gfs->images[0]);
    const Bytes out = giftest::WriteMemory(gfs);
    const Layout l = Parse(out);
    ASSERT_EQ(l.min_code_sizes.size(), 1u);
    EXPECT_GE(l.min_code_sizes[0], 2) << m;
    EXPECT_LE(l.min_code_sizes[0], 8) << m;
    unsigned errors = 1;
    EXPECT_EQ(DecodeFirst(out, &errors), seen) << m;
    EXPECT_EQ(errors, 0u);
    Gif_DeleteStream(gfs);
  }
}

TEST(GifWriter, CarefulModeCodeAndTableSizes) {
  Gif_CompressInfo careful;
  Gif_InitCompressInfo(&careful);
  careful.flags = WRITE_CAREFUL;

  // Kept data with m = 2 and a 16-entry local table: recompressed with m = 4.
  Gif_Stream* gfs = OneFrame(4, 1, {0, 1, 2, 3}, 0);
  Gif_Image* gfi = gfs->images[0];
  // Pixels 0 to 3 need only m = 2, but a table of 16 entries spans 4 bits, and careful mode makes
  // the code size match the table.
  gfi->local = GreyMap(16);
  ++gfi->local->refcount;
  ASSERT_EQ(Gif_CompressImage(gfs, gfi), 1);
  EXPECT_EQ(gfi->compressed[0], 2);
  // Leaves only the kept data, so the careful write has to decode a temporary raster to change the
  // code size.
  Gif_ReleaseUncompressedImage(gfi);
  Layout l = Parse(giftest::WriteMemory(gfs, &careful));
  ASSERT_EQ(l.min_code_sizes.size(), 1u);
  EXPECT_EQ(l.min_code_sizes[0], 4);
  EXPECT_EQ(gfi->img, nullptr);  // the temporary raster is released again
  // Without the flag the kept data is copied with m = 2, which shows that the careful write did
  // not replace it.
  l = Parse(giftest::WriteMemory(gfs));
  EXPECT_EQ(l.min_code_sizes[0], 2);
  Gif_DeleteStream(gfs);

  // Transparent index 9 with a 4-entry local map.
  gfs = OneFrame(2, 1, {0, 1}, 0);
  gfi = gfs->images[0];
  gfi->local = GreyMap(4);
  ++gfi->local->refcount;
  // Index 9 needs at least 10 entries and table sizes are powers of two, so the careful table
  // grows from 4 to 16. In the same way index 5 below turns 2 entries into 8.
  gfi->transparent = 9;
  l = Parse(giftest::WriteMemory(gfs, &careful));
  EXPECT_EQ(l.local_sizes, (std::vector<int>{16}));
  l = Parse(giftest::WriteMemory(gfs));
  EXPECT_EQ(l.local_sizes, (std::vector<int>{4}));
  Gif_DeleteStream(gfs);

  // The global table covers every frame's transparent index under care.
  gfs = OneFrame(2, 1, {0, 1}, 2);
  gfs->images[0]->transparent = 5;
  l = Parse(giftest::WriteMemory(gfs, &careful));
  EXPECT_EQ(l.global_size, 8);
  Gif_DeleteStream(gfs);
}

TEST(GifWriter, CarefulModeMapsPixelsBeyondTheTableToZero) {
  static int warnings = 0;
  warnings = 0;
  Gif_SetWriteWarningHandler([](const Gif_Stream*, const Gif_Image*, const char*) { ++warnings; });
  Gif_CompressInfo careful;
  Gif_InitCompressInfo(&careful);
  careful.flags = WRITE_CAREFUL;
  // The map has 4 entries, so 200 and 7 are out of range and become 0. Two replaced pixels give
  // one warning for the frame, not one each.
  Gif_Stream* gfs = OneFrame(4, 1, {1, 200, 3, 7}, 4);
  const Bytes out = giftest::WriteMemory(gfs, &careful);
  EXPECT_EQ(Parse(out).min_code_sizes[0], 2);
  EXPECT_EQ(DecodeFirst(out), (std::vector<int>{1, 0, 3, 0}));
  EXPECT_EQ(warnings, 1);
  // Without the flag the code size is raised instead.
  const Bytes plain = giftest::WriteMemory(gfs);
  EXPECT_EQ(Parse(plain).min_code_sizes[0], 8);
  // 200 and 7 are back, so the careful write did not alter the frame's own raster.
  EXPECT_EQ(DecodeFirst(plain), (std::vector<int>{1, 200, 3, 7}));
  EXPECT_EQ(warnings, 1);
  Gif_SetWriteWarningHandler(nullptr);
  Gif_DeleteStream(gfs);
}

TEST(GifWriter, LosslessRoundTripsAndSubBlocks) {
  struct Case {
    int width, height, colors, run;
    int flags;
  };
  // Noise fills the table quickly (deferred clearing and rewinding); long
  // runs fill it slowly; eager clearing clears at once.
  const Case cases[] = {
      {300, 200, 256, 1, 0}, {300, 200, 256, 1, WRITE_EAGER_CLEAR}, {500, 400, 7, 9, 0},
      {640, 480, 3, 1, 0},   {97, 13, 2, 1, 0},                     {1, 1, 1, 1, 0},
      {1000, 1000, 16, 4, 0}, {257, 3, 256, 3, WRITE_EAGER_CLEAR},
  };
  for (const Case& c : cases) {
    // The seed is width + colors, so the first two cases, which differ only in their flags,
    // compress the same noise.
    const std::vector<int> pixels =
        RandomPixels(static_cast<size_t>(c.width) * c.height, c.colors, c.width + c.colors, c.run);
    Gif_Stream* gfs = OneFrame(c.width, c.height, pixels, 256);
    Gif_CompressInfo info;
    Gif_InitCompressInfo(&info);
    info.flags = c.flags;
    const Bytes out = giftest::WriteMemory(gfs, &info);
    const Layout l = Parse(out);
    ASSERT_TRUE(l.ok);
    const Bytes& data = l.image_data[0];
    // Every sub-block is 255 bytes except the last, then one zero byte.
    size_t p = 1;
    // A block's length is judged only once the next length byte is seen: if that is not the zero
    // block, this one was not the last and must be full.
    while (data[p] != 0) {
      const size_t n = data[p];
      p += 1 + n;
      if (data[p] != 0) {
        EXPECT_EQ(n, 255u) << "at " << p;
      }
    }
    EXPECT_EQ(p + 1, data.size());
    unsigned errors = 0;
    EXPECT_EQ(DecodeFirst(out, &errors), pixels) << c.width << "x" << c.height;
    EXPECT_EQ(errors, 0u);
    EXPECT_TRUE(giftest::Messages().empty());
    Gif_DeleteStream(gfs);
  }
}

TEST(GifWriter, DeferredClearRewindsToTheFirstShortCode) {
  // Four spread colours fill the table with runs of about six pixels, so it
  // is kept; full-range noise then shortens the runs until clearing pays, and
  // the encoder rewinds 843 pixels to the first short code after the table
  // filled (here the very code where eager clearing clears).
  std::vector<int> pixels = RandomPixels(19000, 4, 3);
  // Spreads 0 to 3 over 0, 85, 170 and 255. These 19000 pixels and the 3000 of noise fill the 220
  // * 100 frame exactly.
  for (int& v : pixels) v *= 85;
  const std::vector<int> noise = RandomPixels(3000, 256, 4);
  pixels.insert(pixels.end(), noise.begin(), noise.end());
  Gif_Stream* gfs = OneFrame(220, 100, pixels, 256);
  Gif_Image* gfi = gfs->images[0];
  Gif_CompressInfo info;
  Gif_InitCompressInfo(&info);
  ASSERT_EQ(Gif_FullCompressImage(gfs, gfi, &info), 1);
  const uint32_t deferred = gfi->compressed_len;
  info.flags = WRITE_EAGER_CLEAR;
  ASSERT_EQ(Gif_FullCompressImage(gfs, gfi, &info), 1);
  const uint32_t eager = gfi->compressed_len;
  EXPECT_TRUE(giftest::WellFormedImageData(gfi->compressed, gfi->compressed_len));
  // Tries both ways and keeps the shorter result, so the length must equal the smaller of the two
  // noted above.
  info.flags = WRITE_RETRY_EAGER;
  ASSERT_EQ(Gif_FullCompressImage(gfs, gfi, &info), 1);
  EXPECT_EQ(gfi->compressed_len, std::min(deferred, eager));
  // Drops the raster first, so that the pixels compared come from decoding the compressed data and
  // not from the input.
  Gif_ReleaseUncompressedImage(gfi);
  EXPECT_EQ(Gif_UncompressImage(gfs, gfi), 1);
  EXPECT_EQ(giftest::Pixels(gfi), pixels);
  Gif_DeleteStream(gfs);
}

TEST(GifWriter, InterlacedFramesAreStoredInInterlaceOrder) {
  // 23 rows reach all four interlace passes, with 3, 3, 6 and 11 rows. DecodeFirst returns rows in
  // display order, so a wrong order on writing shows up as different pixels.
  const std::vector<int> pixels = RandomPixels(7 * 23, 16, 5);
  Gif_Stream* gfs = OneFrame(7, 23, pixels, 16);
  gfs->images[0]->interlace = 1;
  const Bytes out = giftest::WriteMemory(gfs);
  EXPECT_EQ(Parse(out).descriptors[0][4] & 0x40, 0x40);
  EXPECT_EQ(DecodeFirst(out), pixels);
  Gif_DeleteStream(gfs);
}

TEST(GifWriter, LossyKeepsTransparencyAndDecodes) {
  // A smooth grey ramp with noise and a transparent hole.
  const int w = 120, h = 90;
  std::mt19937 rng(7);
  std::vector<int> pixels(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The ramp stays at or below 249 + 4 = 253, so 255 occurs only in the hole and can serve as
      // the transparent index.
      int v = (x * 2 + y) % 250 + static_cast<int>(rng() % 5);
      if (x > 40 && x < 60 && y > 20 && y < 50) v = 255;
      pixels[y * w + x] = v;
    }
  for (int loss : {20, 80, 200, 2147483647}) {
    Gif_Stream* gfs = OneFrame(w, h, pixels, 256);
    gfs->images[0]->transparent = 255;
    Gif_CompressInfo info;
    Gif_InitCompressInfo(&info);
    info.loss = loss;
    const Bytes lossy = giftest::WriteMemory(gfs, &info);
    const Bytes lossless = giftest::WriteMemory(gfs);
    unsigned errors = 1;
    const std::vector<int> back = DecodeFirst(lossy, &errors);
    EXPECT_EQ(errors, 0u);
    ASSERT_EQ(back.size(), pixels.size());
    EXPECT_LT(lossy.size(), lossless.size()) << loss;
    // Multiplied in 64 bits because 2147483647 * 10 overflows an int. Losses 20, 80 and 200 pass
    // this condition; for the largest one only error-free decoding and a smaller file are
    // required.
    if (int64_t{loss} * 10 < (1 << 25)) {
      for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(back[i] == 255, pixels[i] == 255) << "loss " << loss << " pixel " << i;
    }
    Gif_DeleteStream(gfs);
  }
}

TEST(GifWriter, KeepSmallerAndRetryEager) {
  const std::vector<int> pixels = RandomPixels(200 * 200, 256, 11);
  Gif_Stream* gfs = OneFrame(200, 200, pixels, 256);
  Gif_Image* gfi = gfs->images[0];
  Gif_CompressInfo info;
  Gif_InitCompressInfo(&info);
  ASSERT_EQ(Gif_FullCompressImage(gfs, gfi, &info), 1);
  const uint32_t deferred = gfi->compressed_len;
  EXPECT_EQ(gfi->compressed_errors, 0u);

  // Smaller existing data is kept.
  uint8_t* tiny = Gif_NewArray<uint8_t>(4);
  // The same bytes an empty raster compresses to: well formed, and far shorter than this noise can
  // be.
  const uint8_t tiny_bytes[4] = {2, 1, 0x2C, 0};
  std::memcpy(tiny, tiny_bytes, 4);
  Gif_ReleaseCompressedImage(gfi);
  gfi->compressed = tiny;
  gfi->compressed_len = 4;
  // Hands the buffer over to the image, which frees it with the counterpart of Gif_NewArray.
  gfi->free_compressed = Gif_Free;
  info.flags = WRITE_KEEP_SMALLER;
  Gif_FullCompressImage(gfs, gfi, &info);
  EXPECT_EQ(gfi->compressed, tiny);

  // Assigned, not added, so WRITE_KEEP_SMALLER is off again and the 4 bytes give way to a real
  // encoding.
  info.flags = WRITE_RETRY_EAGER;
  ASSERT_EQ(Gif_FullCompressImage(gfs, gfi, &info), 1);
  EXPECT_LE(gfi->compressed_len, deferred);
  EXPECT_TRUE(giftest::WellFormedImageData(gfi->compressed, gfi->compressed_len));
  Gif_ReleaseUncompressedImage(gfi);
  EXPECT_EQ(Gif_UncompressImage(gfs, gfi), 1);
  EXPECT_EQ(giftest::Pixels(gfi), pixels);
  Gif_DeleteStream(gfs);
}

// Writing frame by frame must give the same bytes as one call. The order is init, each image in
// stream order, then complete, which finishes the file.
TEST(GifWriter, IncrementalOutputEqualsWholeFile) {
  const std::string path = std::string(VOR_TEST_DATA_DIR) + "/gif/beacon_xmp.gif";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Gif_Stream* gfs = Gif_FullReadFile(f, READ_KEEP_COMPRESSED, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(gfs, nullptr);
  const Bytes whole = giftest::WriteMemory(gfs);

  FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  Gif_Writer* gw = Gif_IncrementalWriteFileInit(gfs, nullptr, tmp);
  for (int i = 0; i < gfs->nimages; ++i) EXPECT_EQ(Gif_IncrementalWriteImage(gw, gfs, gfs->images[i]), 1);
  EXPECT_EQ(Gif_IncrementalWriteComplete(gw, gfs), 1);
  std::rewind(tmp);
  Bytes incremental;
  // An int keeps EOF apart from a data byte of 0xFF.
  for (int c; (c = std::fgetc(tmp)) != EOF;) incremental.push_back(static_cast<uint8_t>(c));
  std::fclose(tmp);
  EXPECT_EQ(incremental, whole);
  Gif_DeleteStream(gfs);
}

TEST(GifWriter, ShortWritesAreReported) {
  FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  // Without a buffer the failure reaches the writer's own calls; with one, a file this small could
  // fail only at fclose, after the result was returned.
  std::setvbuf(full, nullptr, _IONBF, 0);
  Gif_Stream* gfs = OneFrame(2, 1, {0, 1}, 2);
  EXPECT_EQ(Gif_FullWriteFile(gfs, nullptr, full), 0);
  std::fclose(full);
  Gif_DeleteStream(gfs);
}

TEST(GifWriter, ExtensionsCommentsAndNamesRoundTrip) {
  Gif_Stream* gfs = OneFrame(2, 1, {0, 1}, 2);
  Gif_Image* gfi = gfs->images[0];
  gfi->identifier = Gif_CopyString("frame one");
  gfi->comment = Gif_NewComment();
  // Longer than a sub-block can be, so it is split into 255 + 255 + 90 bytes and must come back as
  // one string.
  const std::string long_text(600, 'c');
  Gif_AddComment(gfi->comment, long_text.data(), static_cast<int>(long_text.size()));
  Gif_Extension* raw = Gif_NewExtension(0x01, nullptr, 0);
  static uint8_t raw_data[3] = {'a', 'b', 'c'};
  raw->data = raw_data;
  raw->length = 3;
  Gif_AddExtension(gfs, gfi, raw);
  // Added after raw, so if it were written it would show up as raw's next extension on reading
  // back.
  Gif_Extension* hidden = Gif_NewExtension(-1, nullptr, 0);
  Gif_AddExtension(gfs, gfi, hidden);
  Gif_Extension* app = Gif_NewExtension(255, "APPLNAME1.0", 11);
  // Damaged packet list: the second block claims more than there is.
  static uint8_t packets[5] = {2, 'x', 'y', 9, 'z'};
  app->data = packets;
  app->length = 5;
  // The data already carries its own length bytes, so the writer follows those instead of
  // splitting it itself.
  app->packetized = 1;
  // With no image given, the extension goes on the stream's end list.
  Gif_AddExtension(gfs, nullptr, app);

  const Bytes out = giftest::WriteMemory(gfs);
  Gif_Stream* back = giftest::Read(out);
  EXPECT_TRUE(giftest::Messages().empty());
  const Gif_Image* b = back->images[0];
  EXPECT_STREQ(b->identifier, "frame one");
  ASSERT_NE(b->comment, nullptr);
  EXPECT_EQ(std::string(b->comment->str[0], b->comment->len[0]), long_text);
  ASSERT_NE(b->extension_list, nullptr);
  EXPECT_EQ(b->extension_list->kind, 1);
  EXPECT_EQ(b->extension_list->next, nullptr);  // kind -1 is never written
  ASSERT_NE(back->end_extension_list, nullptr);
  EXPECT_STREQ(back->end_extension_list->appname, "APPLNAME1.0");
  // Only the whole packet 2, 'x', 'y' is written, its length byte included; the one claiming 9
  // bytes with 1 left is dropped.
  EXPECT_EQ(back->end_extension_list->length, 3u);
  EXPECT_EQ(back->nimages, 1);
  Gif_DeleteStream(back);
  Gif_DeleteStream(gfs);
}

// Read, write in several modes, compare with an independent decoder.
TEST(GifWriter, OracleSeesTheSameAnimation) {
  // In CI a missing decoder is a failure, so the comparison cannot drop out unnoticed; elsewhere
  // the test is skipped.
  if (std::system("command -v oracle-gif >/dev/null 2>&1") != 0) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "oracle-gif missing";
    GTEST_SKIP() << "oracle-gif not on PATH";
  }
  // A name of this run's own: other test runs may share the folder.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string tmp = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/gifwriter_oracle_" +
                          std::to_string(getpid()) + ".gif";
  for (const char* name : {"animated_loop_interlaced.gif", "dispose_prev.gif", "transparent_dispose.gif",
                           "beacon_xmp.gif", "bomb.gif", "4095-codes.gif", "double-clears.gif"}) {
    const std::string path = std::string(VOR_TEST_DATA_DIR) + "/gif/" + name;
    // Mode 0 uses the default settings, 1 is careful, 2 recompresses each frame and 3 does so with
    // eager clearing.
    for (int mode = 0; mode < 4; ++mode) {
      FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      Gif_Stream* gfs = Gif_FullReadFile(f, READ_KEEP_COMPRESSED, name, nullptr);
      std::fclose(f);
      Gif_CompressInfo info;
      Gif_InitCompressInfo(&info);
      if (mode == 1) info.flags = WRITE_CAREFUL;
      if (mode >= 2) {
        info.flags = mode == 3 ? WRITE_EAGER_CLEAR : 0;
        for (int i = 0; i < gfs->nimages; ++i) {
          // Decoding has to come first, since the compressed data is the only source of the
          // pixels. Once it is released, the writer must compress the raster anew.
          Gif_UncompressImage(gfs, gfs->images[i]);
          Gif_ReleaseCompressedImage(gfs->images[i]);
        }
      }
      FILE* out = std::fopen(tmp.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Gif_FullWriteFile(gfs, &info, out), 1);
      EXPECT_EQ(std::fclose(out), 0);
      Gif_DeleteStream(gfs);
      const std::string cmd = "oracle-gif cmp '" + path + "' '" + tmp + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << name << " mode " << mode;
    }
  }
  std::remove(tmp.c_str());
}

}  // namespace

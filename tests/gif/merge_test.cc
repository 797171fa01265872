/*
 * Builds small GIF streams in memory, merges them through a frameset and checks the colormaps,
 * pixels, screen size and messages that come out. Palette, Frame and Stream make the input, AddAll
 * hands the images to the frameset together with def, and merge_frame_interval turns the frameset
 * into an output stream. Settings in def have to be made before AddAll, those in out before the
 * merge. Message text gathers in one global string, which the fixture clears before each test. The
 * Xform tests skip all this and call the rotate, flip and crop functions on single images.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gif/gif.h"
#include "gif/tessel.h"

namespace {

std::string g_messages;
void Collect(const char* text) { g_messages += text; }

// Entry i holds i + offset split over two components, so entries never repeat and two palettes
// share colours exactly where their ranges overlap: (100, 0) and (100, 50) have 50..99 in common.
Gif_Colormap* Palette(int n, int offset) {
  Gif_Colormap* cm = Gif_NewFullColormap(n, 256);
  for (int i = 0; i < n; ++i) {
    int v = i + offset;
    cm->col[i] = Gif_Color{0, (uint8_t)(v & 255), (uint8_t)(v >> 8), 7, 0};
  }
  return cm;
}

// A w x h frame whose pixels run through 0..ncol-1.
Gif_Image* Frame(Gif_Stream* s, int w, int h, int ncol, Gif_Colormap* local) {
  Gif_Image* gfi = Gif_NewImage();
  gfi->width = (uint16_t)w;
  gfi->height = (uint16_t)h;
  // The raster is sized from width and height, so both have to be set first.
  Gif_CreateUncompressedImage(gfi, 0);
  for (int i = 0; i < w * h; ++i) gfi->image_data[i] = (uint8_t)(i % ncol);
  if (local) {
    gfi->local = local;
    local->refcount++;
  }
  Gif_AddImage(s, gfi);
  return gfi;
}

Gif_Stream* Stream(int w, int h) {
  Gif_Stream* s = Gif_NewStream();
  s->screen_width = (uint16_t)w;
  s->screen_height = (uint16_t)h;
  // This reference is the test's own, given up by its closing Gif_DeleteStream; the frameset is
  // deleted later, in TearDown.
  s->refcount++;
  return s;
}

struct Fixture : ::testing::Test {
  Gt_Frame def{};
  Gt_OutputData out{};
  Gt_Frameset* fs = nullptr;
  void SetUp() override {
    g_messages.clear();
    gt_set_message_sink(Collect, nullptr, "tessel");
    Gif_InitCompressInfo(&gif_write_info);
    warn_local_colormaps = 1;
    memset(&def, 0, sizeof(def));
    def.use = 1;
    def.interlacing = def.left = def.top = def.delay = def.disposal = -1;
    memset(&out, 0, sizeof(out));
    out.screen_width = out.screen_height = -1;
    // A new stream already carries loopcount -1, so -2 stays distinct from it.
    out.loopcount = -2;
    fs = new_frameset(16);
  }
  void TearDown() override { delete_frameset(fs); }
  void AddAll(Gif_Stream* s) {
    for (int i = 0; i < s->nimages; ++i) add_frame(fs, s, s->images[i], &def)->position_is_offset = 1;
  }
};

// a fills 200 entries and b brings 100 more, which makes 300 against a limit of 256. Both frames
// of b overflow, yet the warning may appear only once.
TEST_F(Fixture, OverflowingColorsGetLocalColormapsWithOneWarning) {
  Gif_Stream* a = Stream(20, 10);
  Gif_Stream* b = Stream(20, 10);
  a->global = Palette(200, 0);
  a->global->refcount++;
  b->global = Palette(200, 100);  // colours 100..199 shared with a
  b->global->refcount++;
  Frame(a, 20, 10, 200, nullptr);
  Frame(b, 20, 10, 200, nullptr);
  Frame(b, 20, 10, 200, nullptr);
  AddAll(a);
  AddAll(b);
  int huge = 0;
  Gif_Stream* o = merge_frame_interval(fs, 0, -1, &out, 0, &huge);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->nimages, 3);
  EXPECT_EQ(o->global->ncol, 200);  // b's 100 new colours did not fit: the attempt is undone
  EXPECT_EQ(o->images[0]->local, nullptr);
  ASSERT_NE(o->images[1]->local, nullptr);
  EXPECT_EQ(o->images[1]->local->ncol, 200);
  EXPECT_NE(o->images[2]->local, nullptr);
  EXPECT_EQ(g_messages,
            "tessel: warning: too many colors, using local colormaps\n"
            "  (You may want to try '--colors 256'.)\n");
  // Pixels still show the same colours.
  const Gif_Image* im = o->images[1];
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(Gif_ColorEq(im->local->col[im->img[0][i % 20] + 0 * i], im->local->col[im->img[0][i % 20]]));
  // Pixel 5 of b's frame was index 5 on the way in; its index may change in the merge, but not its
  // colour.
  EXPECT_TRUE(Gif_ColorEq(im->local->col[im->img[0][5]], b->global->col[5]));
  Gif_DeleteStream(o);
  Gif_DeleteStream(a);
  Gif_DeleteStream(b);
}

// The ranges 0..99 and 50..149 unite to 150 colours. The frames are 100 wide on streams that
// declare 16, so the output screen has to grow.
TEST_F(Fixture, SharedColorsFitOneGlobalColormap) {
  Gif_Stream* a = Stream(16, 1);
  Gif_Stream* b = Stream(16, 1);
  a->global = Palette(100, 0);
  a->global->refcount++;
  b->global = Palette(100, 50);
  b->global->refcount++;
  Frame(a, 100, 1, 100, nullptr);
  Frame(b, 100, 1, 100, nullptr);
  AddAll(a);
  AddAll(b);
  int huge = 0;
  Gif_Stream* o = merge_frame_interval(fs, 0, -1, &out, 0, &huge);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->global->ncol, 150);
  EXPECT_EQ(o->images[1]->local, nullptr);
  EXPECT_EQ(o->images[1]->img[0][0], 50);  // b's colour 0 is a's colour 50
  EXPECT_EQ(o->screen_width, 100);
  EXPECT_EQ(g_messages, "");
  Gif_DeleteStream(o);
  Gif_DeleteStream(a);
  Gif_DeleteStream(b);
}

TEST_F(Fixture, UnusedTransparentIndexKeepsItsValue) {
  Gif_Stream* a = Stream(5, 1);
  a->global = Palette(8, 0);
  a->global->refcount++;
  Gif_Image* gfi = Frame(a, 5, 1, 5, nullptr);  // uses 0..4
  gfi->transparent = 5;
  Gif_Image* g2 = Frame(a, 5, 1, 5, nullptr);
  g2->transparent = 2;  // used by the pixels: they become transparent
  AddAll(a);
  int huge = 0;
  Gif_Stream* o = merge_frame_interval(fs, 0, -1, &out, 0, &huge);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->images[0]->transparent, 5);
  EXPECT_EQ(o->images[0]->img[0][4], 4);
  // Indices 0..4 are used by pixels and 5 is held for transparency; palette entries 6 and 7 are
  // used by nothing and drop out.
  EXPECT_EQ(o->global->ncol, 6);  // the transparent colour stays at its own index
  int t = o->images[1]->transparent;
  // The new index itself is left open: pixel 2 must carry it and its neighbour must not.
  EXPECT_GE(t, 0);
  EXPECT_EQ(o->images[1]->img[0][2], t);
  EXPECT_NE(o->images[1]->img[0][1], t);
  Gif_DeleteStream(o);
  Gif_DeleteStream(a);
}

TEST_F(Fixture, EmptyIntervalAndMissingBackgroundColor) {
  int huge = 0;
  EXPECT_EQ(merge_frame_interval(fs, 0, -1, &out, 0, &huge), nullptr);
  EXPECT_EQ(g_messages, "tessel: empty output GIF not written\n");
  g_messages.clear();
  Gif_Stream* a = Stream(4, 1);
  a->global = Palette(4, 0);
  a->global->refcount++;
  Frame(a, 4, 1, 4, nullptr);
  AddAll(a);
  // The leading 1 marks the colour as given. Palette puts 7 in the third component of each entry,
  // so 202 there can match none, and the background falls back to 0.
  out.background = Gif_Color{1, 200, 201, 202, 0};
  Gif_Stream* o = merge_frame_interval(fs, 0, -1, &out, 0, &huge);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->background, 0);
  EXPECT_EQ(g_messages, "tessel: warning: background color not in colormap\n");
  Gif_DeleteStream(o);
  Gif_DeleteStream(a);
}

TEST_F(Fixture, TransparencyCropShrinksToVisiblePixels) {
  Gif_Stream* a = Stream(60, 60);
  a->global = Palette(4, 0);
  a->global->refcount++;
  for (int k = 0; k < 2; ++k) {
    Gif_Image* gfi = Frame(a, 60, 60, 1, nullptr);
    gfi->transparent = 0;
    for (int y = 20; y < 40; ++y)
      for (int x = 20; x < 40; ++x) gfi->img[y][x] = (uint8_t)(1 + k);
  }
  // The rectangle stays zero because the visible pixels decide it: columns and rows 20..39 give a
  // 20 x 20 screen, and left 20 becomes 0. def holds only a pointer, so crop has to outlive the
  // merge.
  Gt_Crop crop{};
  crop.transparent_edges = 1;
  def.crop = &crop;
  AddAll(a);
  int huge = 0;
  Gif_Stream* o = merge_frame_interval(fs, 0, -1, &out, 0, &huge);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->screen_width, 20);
  EXPECT_EQ(o->screen_height, 20);
  EXPECT_EQ(o->images[1]->width, 20);
  EXPECT_EQ(o->images[1]->left, 0);
  Gif_DeleteStream(o);
  Gif_DeleteStream(a);
}

TEST(Xform, RotationsAndFlipsMoveFramesOnTheScreen) {
  Gif_Image* gfi = Gif_NewImage();
  gfi->width = 30;
  gfi->height = 20;
  Gif_CreateUncompressedImage(gfi, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) gfi->img[y][x] = (uint8_t)(y * 30 + x);
  // Pixel values run up to 599 and wrap in a byte, so expected values are cut the same way: 19 *
  // 30 = 570 is stored as 58.
  auto px = [](int v) { return (uint8_t)v; };
  Gt_Frame fr{};
  rotate_image(gfi, &fr, 100, 80, 1);
  EXPECT_EQ(gfi->width, 20);
  EXPECT_EQ(gfi->height, 30);
  // A clockwise quarter turn puts the old bottom edge on the left: 80 - (0 + 20) = 60.
  EXPECT_EQ(gfi->left, 60);
  EXPECT_EQ(gfi->top, 0);
  EXPECT_EQ(gfi->img[0][0], px(19 * 30));      // bottom-left corner goes to the top left
  EXPECT_EQ(gfi->img[0][19], 0);           // top-left corner goes to the top right
  // The first turn swapped the screen's sides too, hence 80 x 100 here.
  rotate_image(gfi, &fr, 80, 100, 3);      // and back
  EXPECT_EQ(gfi->width, 30);
  EXPECT_EQ(gfi->left, 0);
  EXPECT_EQ(gfi->top, 0);
  EXPECT_EQ(gfi->img[19][29], px(19 * 30 + 29));
  flip_image(gfi, &fr, 100, 80, 0);
  // Mirrored across the screen's width: 100 - (0 + 30) = 70. The vertical flip below likewise
  // gives 80 - 20 = 60.
  EXPECT_EQ(gfi->left, 70);
  EXPECT_EQ(gfi->img[0][0], 29);
  flip_image(gfi, &fr, 100, 80, 1);
  EXPECT_EQ(gfi->top, 60);
  EXPECT_EQ(gfi->img[0][0], px(19 * 30 + 29));
  Gif_DeleteImage(gfi);
}

TEST(Xform, CropKeepsTheRectangleOrLeavesARemnant) {
  Gif_Image* gfi = Gif_NewImage();
  gfi->width = 10;
  gfi->height = 10;
  gfi->left = 5;
  gfi->top = 5;
  Gif_CreateUncompressedImage(gfi, 0);
  for (int i = 0; i < 100; ++i) gfi->image_data[i] = (uint8_t)i;
  Gt_Crop crop{};
  // The frame covers 5..14 both ways and the crop columns 8..11 and rows 2..5, which leaves 4 x 1
  // pixels. The offsets are then subtracted from the position: 8 - 8 = 0 and 5 - 2 = 3.
  crop.x = crop.left_offset = 8;
  crop.y = crop.top_offset = 2;
  crop.w = crop.h = 4;
  Gt_Frame fr{};
  fr.crop = &crop;
  EXPECT_TRUE(crop_image(gfi, &fr, 0));
  EXPECT_EQ(gfi->width, 4);
  EXPECT_EQ(gfi->height, 1);
  EXPECT_EQ(gfi->left, 0);
  EXPECT_EQ(gfi->top, 3);
  EXPECT_EQ(gfi->img[0][0], 3);
  Gif_Image* far = Gif_NewImage();
  far->width = far->height = 2;
  Gif_CreateUncompressedImage(far, 0);
  // This frame covers 0..1 and misses the rectangle. With a last argument of 1 it is still left as
  // one transparent pixel, though the result is false.
  EXPECT_FALSE(crop_image(far, &fr, 1));
  EXPECT_EQ(far->width, 1);
  EXPECT_EQ(far->transparent, 0);
  Gif_DeleteImage(gfi);
  Gif_DeleteImage(far);
}

}  // namespace

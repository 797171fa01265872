// The GIF model: ownership, colormaps, interlace order, clipping, screen size.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gif/gif.h"

namespace {

Gif_Color Rgb(int r, int g, int b) {
  Gif_Color c = {};
  c.gfc_red = static_cast<uint8_t>(r);
  c.gfc_green = static_cast<uint8_t>(g);
  c.gfc_blue = static_cast<uint8_t>(b);
  return c;
}

// The pointers stay here after their images are gone, so only the size may be used, never the
// images.
std::vector<Gif_Image*> deleted_images;
void RecordImageDeletion(int kind, void* object, void*) {
  if (kind == GIF_T_IMAGE) deleted_images.push_back(static_cast<Gif_Image*>(object));
}

TEST(GifModel, ReferenceCountsKeepSharedImagesAlive) {
  deleted_images.clear();
  Gif_AddDeletionHook(GIF_T_IMAGE, RecordImageDeletion, nullptr);
  Gif_AddDeletionHook(GIF_T_IMAGE, RecordImageDeletion, nullptr);  // replaces, not doubles

  // One recorded deletion shows that the second registration replaced the first; two live hooks
  // would have recorded two.
  Gif_Image* fresh = Gif_NewImage();
  Gif_DeleteImage(fresh);
  ASSERT_EQ(deleted_images.size(), 1u);

  Gif_Stream* a = Gif_NewStream();
  Gif_Stream* b = Gif_NewStream();
  Gif_Image* shared = Gif_NewImage();
  Gif_AddImage(a, shared);
  Gif_AddImage(b, shared);
  // Each stream that takes the image adds a reference. Deleting a drops one without running the
  // hook, and deleting b drops the last.
  EXPECT_EQ(shared->refcount, 2);
  Gif_DeleteStream(a);
  EXPECT_EQ(deleted_images.size(), 1u);
  EXPECT_EQ(Gif_ImageNumber(b, shared), 0);
  Gif_DeleteStream(b);
  EXPECT_EQ(deleted_images.size(), 2u);
  // Hooks are registered for the whole process, so one left behind would go on recording images
  // deleted by later tests.
  Gif_RemoveDeletionHook(GIF_T_IMAGE, RecordImageDeletion, nullptr);
}

int released = 0;
void CountRelease(void*) { ++released; }

// A null release function marks data as borrowed. The arrays are static, so handing them to the
// allocator would be an error.
TEST(GifModel, BorrowedDataIsNeverReleased) {
  static uint8_t pixels[4];
  static uint8_t lzw[4] = {2, 1, 0, 0};
  released = 0;
  Gif_Image* gfi = Gif_NewImage();
  gfi->width = gfi->height = 2;
  ASSERT_EQ(Gif_SetUncompressedImage(gfi, pixels, nullptr, 0), 1);
  gfi->compressed = lzw;
  gfi->compressed_len = 4;
  gfi->free_compressed = nullptr;
  Gif_Image* copy = Gif_CopyImage(gfi);
  EXPECT_EQ(copy->compressed, lzw);        // borrowed: shared
  EXPECT_NE(copy->image_data, pixels);     // rasters are always copied
  Gif_DeleteImage(copy);
  Gif_DeleteImage(gfi);                    // must not free the static arrays

  Gif_Image* owned = Gif_NewImage();
  owned->width = owned->height = 1;
  uint8_t* data = Gif_NewArray<uint8_t>(1);
  // CountRelease counts without freeing, so data is still valid when the test frees it at the end.
  // user_data points to the same block but has no release function, so exactly one release is
  // expected.
  Gif_SetUncompressedImage(owned, data, CountRelease, 0);
  owned->user_data = data;
  owned->free_user_data = nullptr;
  Gif_DeleteImage(owned);
  EXPECT_EQ(released, 1);
  Gif_Free(data);
}

TEST(GifModel, Colormaps) {
  Gif_Colormap* empty = Gif_NewColormap();
  Gif_Color red = Rgb(255, 0, 0);
  EXPECT_EQ(Gif_AddColor(empty, &red, 0), -1);  // capacity 0 cannot double
  Gif_DeleteColormap(empty);

  Gif_Colormap* none = Gif_NewFullColormap(-1, 4);
  EXPECT_EQ(none, nullptr);
  // A count of 0 is allowed when the capacity is positive; only the negative count above is
  // refused.
  Gif_Colormap* cm = Gif_NewFullColormap(0, 256);
  ASSERT_NE(cm, nullptr);
  EXPECT_EQ(cm->ncol, 0);
  EXPECT_EQ(cm->capacity, 256);
  Gif_DeleteColormap(cm);

  cm = Gif_NewFullColormap(0, 1);
  EXPECT_EQ(Gif_AddColor(cm, &red, 0), 0);
  // With a last argument of 0 the equal entry is found and its index 0 returned. The -1 below
  // skips that search, so a second red goes to index 1 and the capacity doubles from 1 to 2.
  EXPECT_EQ(Gif_AddColor(cm, &red, 0), 0);
  EXPECT_EQ(Gif_AddColor(cm, &red, -1), 1);  // always appends
  EXPECT_EQ(cm->capacity, 2);
  Gif_Color marked = red;
  // haspixel and pixel take no part in comparing colours, so the search still returns the first of
  // the two reds.
  marked.haspixel = 3;
  marked.pixel = 77;
  EXPECT_TRUE(Gif_ColorEq(marked, red));
  EXPECT_EQ(Gif_FindColor(cm, &marked), 0);
  Gif_Color blue = Rgb(0, 0, 255);
  EXPECT_EQ(Gif_FindColor(cm, &blue), -1);
  Gif_Colormap* copy = Gif_CopyColormap(cm);
  EXPECT_EQ(copy->ncol, 2);
  // A copy starts with no holders, whatever the source had.
  EXPECT_EQ(copy->refcount, 0);
  Gif_DeleteColormap(copy);
  Gif_DeleteColormap(cm);
}

TEST(GifModel, NewFullColormapCapacity) {
  EXPECT_EQ(Gif_NewFullColormap(5, 0), nullptr);
  // Capacity 0 is refused even for an empty map, while a capacity below the count is raised to it.
  EXPECT_EQ(Gif_NewFullColormap(0, 0), nullptr);
  Gif_Colormap* cm = Gif_NewFullColormap(5, 2);  // raised to the count
  ASSERT_NE(cm, nullptr);
  EXPECT_EQ(cm->capacity, 5);
  Gif_DeleteColormap(cm);
}

TEST(GifModel, InterlaceOrder) {
  // Four passes: every 8th line from 0 (0, 8), every 8th from 4 (4), every 4th from 2 (2, 6),
  // every 2nd from 1 (1, 3, 5, 7, 9).
  const int expected[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Gif_InterlaceLine(k, 10), expected[k]) << k;
  for (int h = 1; h <= 40; ++h) {
    std::vector<int> seen(h, 0);
    for (int k = 0; k < h; ++k) {
      const int y = Gif_InterlaceLine(k, h);
      // The bounds are asserted, not just expected, because y indexes seen on the next step.
      ASSERT_GE(y, 0);
      ASSERT_LT(y, h);
      ++seen[y];
    }
    for (int y = 0; y < h; ++y) EXPECT_EQ(seen[y], 1) << "height " << h;
  }
}

TEST(GifModel, ScreenSize) {
  Gif_Stream* s = Gif_NewStream();
  // With neither frames nor a declared size, the fallback is 640 x 480. An argument of 0 keeps a
  // declared size that is large enough; 1 discards it and computes afresh.
  Gif_CalculateScreenSize(s, 0);
  EXPECT_EQ(s->screen_width, 640);
  EXPECT_EQ(s->screen_height, 480);
  s->screen_width = 300;
  s->screen_height = 200;
  Gif_CalculateScreenSize(s, 0);
  EXPECT_EQ(s->screen_width, 300);
  Gif_CalculateScreenSize(s, 1);
  EXPECT_EQ(s->screen_width, 640);
  EXPECT_EQ(s->screen_height, 480);

  Gif_Image* gfi = Gif_NewImage();
  gfi->left = 100;
  gfi->top = 50;
  gfi->width = 20;
  gfi->height = 10;
  Gif_AddImage(s, gfi);
  // The frame reaches 100 + 20 = 120 across and 50 + 10 = 60 down, so a declared 110 x 55 is too
  // small and gets raised.
  s->screen_width = 110;
  s->screen_height = 55;
  Gif_CalculateScreenSize(s, 0);
  EXPECT_EQ(s->screen_width, 120);
  EXPECT_EQ(s->screen_height, 60);
  Gif_CalculateScreenSize(s, 1);
  EXPECT_EQ(s->screen_width, 120);
  Gif_DeleteStream(s);
}

TEST(GifModel, ClipMovesRowPointers) {
  Gif_Image* gfi = Gif_NewImage();
  EXPECT_EQ(Gif_ClipImage(gfi, 0, 0, 10, 10), 0);  // no raster
  gfi->left = 2;
  gfi->top = 3;
  gfi->width = 6;
  gfi->height = 5;
  Gif_CreateUncompressedImage(gfi, 0);
  // Row and column sit in separate hex digits, so a pixel's value tells where it came from.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) gfi->img[y][x] = static_cast<uint8_t>(y * 16 + x);
  // The last two arguments are the right and bottom edges, not sizes, and lie outside the kept
  // area: columns 4..6 and rows 4..5 remain. The frame starts at (2, 3), so its new first pixel is
  // old row 1, column 2.
  ASSERT_EQ(Gif_ClipImage(gfi, 4, 4, 7, 6), 1);
  EXPECT_EQ(gfi->left, 4);
  EXPECT_EQ(gfi->top, 4);
  EXPECT_EQ(gfi->width, 3);
  EXPECT_EQ(gfi->height, 2);
  EXPECT_EQ(gfi->img[0][0], 1 * 16 + 2);
  EXPECT_EQ(gfi->img[1][2], 2 * 16 + 4);
  // The row pointers end with a null one, which has to move up to the new height.
  EXPECT_EQ(gfi->img[2], nullptr);
  // Clipped away entirely: nothing below 0.
  ASSERT_EQ(Gif_ClipImage(gfi, 50, 50, 60, 60), 1);
  EXPECT_EQ(gfi->width, 0);
  EXPECT_EQ(gfi->height, 0);
  Gif_DeleteImage(gfi);
}

TEST(GifModel, EmptyImageAndColorBound) {
  Gif_Image* gfi = Gif_NewImage();
  gfi->left = 7;
  gfi->width = 30;
  gfi->height = 40;
  // With no data to judge by, the bound is the full 256. With compressed data it comes from the
  // first byte, the minimum code size: 3 gives 2^3 = 8.
  EXPECT_EQ(Gif_ImageColorBound(gfi), 256);
  uint8_t* lzw = Gif_NewArray<uint8_t>(3);
  lzw[0] = 3;
  lzw[1] = lzw[2] = 0;
  gfi->compressed = lzw;
  gfi->compressed_len = 3;
  // This gives the array to the image, so Gif_MakeImageEmpty releases it and the test must not.
  gfi->free_compressed = Gif_Free;
  EXPECT_EQ(Gif_ImageColorBound(gfi), 8);
  lzw[0] = 8;
  EXPECT_EQ(Gif_ImageColorBound(gfi), 256);
  Gif_MakeImageEmpty(gfi);
  EXPECT_EQ(gfi->compressed, nullptr);
  EXPECT_EQ(gfi->width, 1);
  EXPECT_EQ(gfi->height, 1);
  EXPECT_EQ(gfi->left, 7);
  EXPECT_EQ(gfi->transparent, 0);
  EXPECT_EQ(gfi->img[0][0], 0);
  Gif_DeleteImage(gfi);
}

TEST(GifModel, CommentsExtensionsAndCopies) {
  Gif_Comment* c = Gif_NewComment();
  EXPECT_EQ(Gif_AddComment(c, "", 0), 0);
  // An explicit length keeps the zero byte inside the text, while -1 below measures up to the
  // terminator.
  EXPECT_EQ(Gif_AddComment(c, "a\0b", 3), 1);
  EXPECT_EQ(Gif_AddComment(c, "text", -1), 1);
  for (int i = 0; i < 5; ++i) Gif_AddComment(c, "x", 1);
  EXPECT_EQ(c->count, 7);
  EXPECT_EQ(c->cap, 8);
  EXPECT_EQ(c->len[0], 3);
  EXPECT_EQ(std::memcmp(c->str[0], "a\0b", 3), 0);
  EXPECT_EQ(c->len[1], 4);

  Gif_Stream* s = Gif_NewStream();
  Gif_Image* gfi = Gif_NewImage();
  gfi->identifier = Gif_CopyString("frame");
  gfi->comment = c;
  Gif_AddImage(s, gfi);
  Gif_Extension* e1 = Gif_NewExtension(255, "APPLNAME1.0", 11);
  Gif_Extension* e2 = Gif_NewExtension(1, nullptr, 0);
  EXPECT_EQ(Gif_AddExtension(s, gfi, e1), 1);
  // Refusing a second add keeps the extension from being linked into a list twice.
  EXPECT_EQ(Gif_AddExtension(s, gfi, e1), 0);  // already owned
  EXPECT_EQ(Gif_AddExtension(s, gfi, e2), 1);
  EXPECT_EQ(gfi->extension_list, e1);
  EXPECT_EQ(e1->next, e2);
  EXPECT_STREQ(e1->appname, "APPLNAME1.0");

  Gif_Image* copy = Gif_CopyImage(gfi);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->identifier, "frame");
  ASSERT_NE(copy->comment, nullptr);
  EXPECT_EQ(copy->comment->count, 7);
  ASSERT_NE(copy->extension_list, nullptr);
  EXPECT_EQ(copy->extension_list->kind, 255);
  EXPECT_EQ(copy->extension_list->next->kind, 1);
  // Copied extensions must point back to the copy, not to the image they came from.
  EXPECT_EQ(copy->extension_list->image, copy);

  Gif_DeleteExtension(e1);  // unlinks from the image's list
  EXPECT_EQ(gfi->extension_list, e2);
  EXPECT_EQ(Gif_GetNamedImage(s, "frame"), gfi);
  EXPECT_EQ(Gif_GetNamedImage(s, nullptr), gfi);
  EXPECT_EQ(Gif_GetNamedImage(s, "other"), nullptr);
  EXPECT_EQ(Gif_GetImage(s, 1), nullptr);
  Gif_RemoveImage(s, 5);  // ignored
  EXPECT_EQ(s->nimages, 1);
  // The copy was never added to a stream, so it is deleted by itself; gfi goes with s.
  Gif_DeleteImage(copy);
  Gif_DeleteStream(s);
}

TEST(GifModel, StreamCopies) {
  Gif_Stream* s = Gif_NewStream();
  // 256 lies just past the largest index a byte can hold, so it cannot be mistaken for a chosen
  // colour.
  EXPECT_EQ(s->background, 256);
  EXPECT_EQ(s->loopcount, -1);
  s->global = Gif_NewFullColormap(2, 2);
  s->global->col[0] = Rgb(1, 2, 3);
  s->global->col[1] = Rgb(4, 5, 6);
  s->global->refcount = 1;
  s->loopcount = 3;
  s->screen_width = 9;
  for (int i = 0; i < 3; ++i) {
    Gif_Image* gfi = Gif_NewImage();
    // The delay serves as a tag: after frame 1 is removed, slot 1 must hold the frame tagged 2.
    gfi->delay = static_cast<uint16_t>(i);
    Gif_AddImage(s, gfi);
  }
  Gif_RemoveImage(s, 1);
  ASSERT_EQ(s->nimages, 2);
  EXPECT_EQ(s->images[1]->delay, 2);
  Gif_Stream* copy = Gif_CopyStreamImages(s);
  EXPECT_EQ(copy->nimages, 2);
  EXPECT_EQ(copy->loopcount, 3);
  EXPECT_EQ(copy->screen_width, 9);
  EXPECT_NE(copy->global, s->global);
  EXPECT_EQ(copy->global->col[1].gfc_blue, 6);
  EXPECT_EQ(copy->images[1]->delay, 2);
  Gif_DeleteStream(copy);
  Gif_DeleteStream(s);
}

}  // namespace

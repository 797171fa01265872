/*
 * Checks the life cycle of picture records: initialisation, allocation, copies, views and crops,
 * followed by the memory writer and progress reporting. Pixels are filled with patterns that
 * encode their own position, so a copy taken from the wrong place shows up as a wrong value. Views
 * share the source's memory while copies and crops own theirs, and the tests tell them apart by
 * pointer, stride and the view query. The writer and progress tests drive a bare picture record
 * through its callback fields, without allocating pixels.
 */
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "src/api/encode.h"

namespace {

struct Picture {
  Picture() { WebPPictureInit(&pic); }
  ~Picture() { WebPPictureFree(&pic); }
  WebPPicture pic;
};

// Puts the row in the red byte and the column in the blue one, so a pixel found after a crop tells
// where it came from.
void FillARGB(WebPPicture* p) {
  for (int y = 0; y < p->height; ++y) {
    for (int x = 0; x < p->width; ++x) {
      p->argb[y * p->argb_stride + x] = (y << 16) | x | 0xff000000u;
    }
  }
}

// Gives each plane its own pattern, with V falling where U rises, so that swapped planes would be
// noticed. Alpha is filled only if the picture has it.
void FillYUVA(WebPPicture* p) {
  for (int y = 0; y < p->height; ++y) {
    for (int x = 0; x < p->width; ++x) {
      p->y[y * p->y_stride + x] = static_cast<uint8_t>(x + 16 * y);
      if (p->a) p->a[y * p->a_stride + x] = static_cast<uint8_t>(3 * x + y);
    }
  }
  for (int y = 0; y < (p->height + 1) / 2; ++y) {
    for (int x = 0; x < (p->width + 1) / 2; ++x) {
      p->u[y * p->uv_stride + x] = static_cast<uint8_t>(x + 8 * y);
      p->v[y * p->uv_stride + x] = static_cast<uint8_t>(200 - x - 8 * y);
    }
  }
}

TEST(PictureTest, InitAndVersion) {
  WebPPicture p;
  // A recognisable pattern, so that a refused initialisation can be shown to have written nothing
  // to width.
  memset(&p, 0x33, sizeof(p));
  EXPECT_FALSE(WebPPictureInitInternal(&p, 0x0100));
  EXPECT_EQ(p.width, 0x33333333);  // untouched
  ASSERT_TRUE(WebPPictureInit(&p));
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.error_code, VP8_ENC_OK);
  ASSERT_NE(p.writer, nullptr);
  const uint8_t byte = 1;
  // The default writer accepts any data, so a picture without its own writer does not report an
  // error.
  EXPECT_TRUE(p.writer(&byte, 1, &p));  // discards
  EXPECT_TRUE(WebPPictureInit(nullptr));
}

TEST(PictureTest, AllocLayout) {
  Picture a;
  a.pic.use_argb = 1;
  a.pic.width = 5;
  a.pic.height = 3;
  ASSERT_TRUE(WebPPictureAlloc(&a.pic));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.pic.argb) % 32, 0u);
  EXPECT_EQ(a.pic.argb_stride, 5);
  EXPECT_FALSE(WebPPictureIsView(&a.pic));

  Picture y;
  y.pic.width = 5;
  y.pic.height = 3;
  y.pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&y.pic));
  EXPECT_EQ(y.pic.y_stride, 5);
  EXPECT_EQ(y.pic.uv_stride, 3);
  EXPECT_EQ(y.pic.a_stride, 5);
  // The planes lie back to back in one block: 5 * 3 = 15 luma bytes, then 3 * 2 = 6 for each
  // chroma plane, then alpha.
  EXPECT_EQ(y.pic.u, y.pic.y + 15);
  EXPECT_EQ(y.pic.v, y.pic.u + 6);
  EXPECT_EQ(y.pic.a, y.pic.v + 6);
  y.pic.colorspace = WEBP_YUV420;
  // Allocates again on a picture that already has planes; the alpha pointer from the first
  // allocation must not survive.
  ASSERT_TRUE(WebPPictureAlloc(&y.pic));
  EXPECT_EQ(y.pic.a, nullptr);

  // The destructor frees the same record again later, so freeing must leave it in a state that can
  // be freed twice.
  WebPPictureFree(&y.pic);
  EXPECT_EQ(y.pic.y, nullptr);
  EXPECT_EQ(y.pic.y_stride, 0);
  EXPECT_EQ(y.pic.width, 5);  // the rest of the record stays
}

TEST(PictureTest, AllocErrors) {
  const struct {
    int use_argb, width, height, csp;
    WebPEncodingError error;
  } kCases[] = {
      {1, 0, 5, 0, VP8_ENC_ERROR_BAD_DIMENSION},
      {0, 5, -1, 0, VP8_ENC_ERROR_BAD_DIMENSION},
      {0, 5, 5, 1, VP8_ENC_ERROR_INVALID_CONFIGURATION},
      // Sizes whose byte count overflows 32 bits, or exceeds the allocator's
      // limit, fail cleanly instead of wrapping.
      {1, INT_MAX, INT_MAX, 0, VP8_ENC_ERROR_OUT_OF_MEMORY},
      {0, INT_MAX, INT_MAX, 4, VP8_ENC_ERROR_OUT_OF_MEMORY},
      {0, 1 << 17, 1 << 17, 0, VP8_ENC_ERROR_OUT_OF_MEMORY},
  };
  for (const auto& k : kCases) {
    Picture p;
    p.pic.use_argb = k.use_argb;
    p.pic.width = k.width;
    p.pic.height = k.height;
    p.pic.colorspace = static_cast<WebPEncCSP>(k.csp);
    EXPECT_FALSE(WebPPictureAlloc(&p.pic)) << k.width << "x" << k.height;
    EXPECT_EQ(p.pic.error_code, k.error) << k.width << "x" << k.height;
    // A failed allocation must leave no pixel pointers behind.
    EXPECT_EQ(p.pic.argb, nullptr);
    EXPECT_EQ(p.pic.y, nullptr);
  }
  EXPECT_TRUE(WebPPictureAlloc(nullptr));
}

// Runs once on planes and once on ARGB. The copy must have different pointers but equal bytes: 7 *
// 5 = 35 per full plane, 4 * 3 = 12 per chroma plane, and four bytes per ARGB pixel.
TEST(PictureTest, CopyIsDeep) {
  for (int use_argb : {0, 1}) {
    Picture src;
    src.pic.use_argb = use_argb;
    src.pic.width = 7;
    src.pic.height = 5;
    src.pic.colorspace = WEBP_YUV420A;
    ASSERT_TRUE(WebPPictureAlloc(&src.pic));
    use_argb ? FillARGB(&src.pic) : FillYUVA(&src.pic);
    Picture dst;
    ASSERT_TRUE(WebPPictureCopy(&src.pic, &dst.pic));
    EXPECT_FALSE(WebPPictureIsView(&dst.pic));
    if (use_argb) {
      EXPECT_NE(dst.pic.argb, src.pic.argb);
      EXPECT_EQ(memcmp(dst.pic.argb, src.pic.argb, 7 * 5 * 4), 0);
    } else {
      EXPECT_NE(dst.pic.y, src.pic.y);
      EXPECT_EQ(memcmp(dst.pic.y, src.pic.y, 35), 0);
      EXPECT_EQ(memcmp(dst.pic.u, src.pic.u, 12), 0);
      EXPECT_EQ(memcmp(dst.pic.v, src.pic.v, 12), 0);
      EXPECT_EQ(memcmp(dst.pic.a, src.pic.a, 35), 0);
    }
  }
  Picture p;
  // Copying a picture onto itself succeeds, even with nothing allocated.
  EXPECT_TRUE(WebPPictureCopy(&p.pic, &p.pic));
  EXPECT_FALSE(WebPPictureCopy(nullptr, &p.pic));
  EXPECT_FALSE(WebPPictureCopy(&p.pic, nullptr));
}

TEST(PictureTest, ViewsPointIntoTheSource) {
  Picture src;
  src.pic.use_argb = 1;
  src.pic.width = 10;
  src.pic.height = 8;
  ASSERT_TRUE(WebPPictureAlloc(&src.pic));
  FillARGB(&src.pic);
  // Declared after src and so destroyed before it, since a view must not outlive the memory it
  // points into.
  Picture view;
  ASSERT_TRUE(WebPPictureView(&src.pic, 3, 5, 4, 2, &view.pic));
  EXPECT_TRUE(WebPPictureIsView(&view.pic));
  EXPECT_EQ(view.pic.width, 4);
  EXPECT_EQ(view.pic.argb, src.pic.argb + 5 * 10 + 3);
  // A view keeps the source's stride, because its rows are still 10 pixels apart.
  EXPECT_EQ(view.pic.argb_stride, 10);
  WebPPictureFree(&view.pic);  // frees nothing of the source
  EXPECT_EQ(src.pic.argb[0], 0xff000000u);

  // YUV: an odd offset starts at the even position below it.
  Picture yuv;
  yuv.pic.width = 10;
  yuv.pic.height = 8;
  yuv.pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&yuv.pic));
  Picture v2;
  ASSERT_TRUE(WebPPictureView(&yuv.pic, 3, 5, 4, 2, &v2.pic));
  // Offset (3, 5) is lowered to (2, 4), so that luma and chroma start at the same place; in the
  // chroma planes, 5 samples wide, that is (1, 2).
  EXPECT_EQ(v2.pic.y, yuv.pic.y + 4 * 10 + 2);
  EXPECT_EQ(v2.pic.a, yuv.pic.a + 4 * 10 + 2);
  EXPECT_EQ(v2.pic.u, yuv.pic.u + 2 * 5 + 1);
  EXPECT_EQ(v2.pic.v, yuv.pic.v + 2 * 5 + 1);

  // In place: the picture keeps ownership of the memory it points into.
  ASSERT_TRUE(WebPPictureView(&yuv.pic, 2, 2, 8, 6, &yuv.pic));
  EXPECT_FALSE(WebPPictureIsView(&yuv.pic));
  EXPECT_EQ(yuv.pic.width, 8);
}

// Tries rectangles against a 10x8 picture, both as a view and as a crop, which must agree on what
// is valid.
TEST(PictureTest, RectangleBounds) {
  const struct {
    int left, top, width, height;
    bool ok;
  } kCases[] = {
      {0, 0, 10, 8, true},
      {9, 7, 1, 1, true},
      {0, 0, 11, 8, false},
      {0, 0, 10, 9, false},
      {-1, 0, 1, 1, false},
      {0, -2, 1, 1, false},
      {0, 0, 0, 1, false},
      {0, 0, 1, -1, false},
      {10, 0, 1, 1, false},
      // left + width would overflow an int and wrap below the picture width.
      {INT_MAX, 0, INT_MAX, 1, false},
      {1, 0, INT_MAX, 1, false},
      {0, INT_MAX - 1, 1, 2, false},
      {INT_MIN, 0, 1, 1, false},
  };
  for (const auto& k : kCases) {
    // A new source for each case, since a successful crop changes its size. For the same reason
    // the view is taken before the crop.
    Picture src;
    src.pic.use_argb = 1;
    src.pic.width = 10;
    src.pic.height = 8;
    ASSERT_TRUE(WebPPictureAlloc(&src.pic));
    FillARGB(&src.pic);
    Picture view;
    EXPECT_EQ(WebPPictureView(&src.pic, k.left, k.top, k.width, k.height,
                              &view.pic),
              k.ok)
        << k.left << "," << k.top << " " << k.width << "x" << k.height;
    EXPECT_EQ(WebPPictureCrop(&src.pic, k.left, k.top, k.width, k.height),
              k.ok)
        << k.left << "," << k.top << " " << k.width << "x" << k.height;
    // A refused crop must leave the size alone.
    EXPECT_EQ(src.pic.width, k.ok ? k.width : 10);
  }
}

TEST(PictureTest, CropCopiesTheRectangle) {
  Picture argb;
  argb.pic.use_argb = 1;
  argb.pic.width = 10;
  argb.pic.height = 8;
  ASSERT_TRUE(WebPPictureAlloc(&argb.pic));
  FillARGB(&argb.pic);
  ASSERT_TRUE(WebPPictureCrop(&argb.pic, 3, 5, 4, 3));
  EXPECT_FALSE(WebPPictureIsView(&argb.pic));
  // Unlike a view, a crop has its own tightly packed rows.
  EXPECT_EQ(argb.pic.argb_stride, 4);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(argb.pic.argb[y * 4 + x],
                0xff000000u | ((y + 5) << 16) | (x + 3));
    }
  }

  Picture yuv;
  yuv.pic.width = 9;
  yuv.pic.height = 7;
  yuv.pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&yuv.pic));
  FillYUVA(&yuv.pic);
  Picture ref;
  ASSERT_TRUE(WebPPictureCopy(&yuv.pic, &ref.pic));
  ASSERT_TRUE(WebPPictureCrop(&yuv.pic, 3, 3, 5, 3));  // starts at 2, 2
  EXPECT_EQ(yuv.pic.width, 5);
  EXPECT_EQ(yuv.pic.uv_stride, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      // The requested (3, 3) was lowered to (2, 2), so luma and alpha are offset by 2 in rows of
      // 9, and chroma below by 1 in rows of 5.
      EXPECT_EQ(yuv.pic.y[y * 5 + x], ref.pic.y[(y + 2) * 9 + x + 2]);
      EXPECT_EQ(yuv.pic.a[y * 5 + x], ref.pic.a[(y + 2) * 9 + x + 2]);
    }
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(yuv.pic.u[y * 3 + x], ref.pic.u[(y + 1) * 5 + x + 1]);
      EXPECT_EQ(yuv.pic.v[y * 3 + x], ref.pic.v[(y + 1) * 5 + x + 1]);
    }
  }
}

TEST(MemoryWriterTest, Growth) {
  WebPMemoryWriter w;
  WebPMemoryWriterInit(&w);
  WebPPicture pic;
  WebPPictureInit(&pic);
  // The write callback finds its buffer record through this field.
  pic.custom_ptr = &w;
  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(WebPMemoryWrite(data.data(), 10, &pic));
  EXPECT_EQ(w.size, 10u);
  // Even a 10-byte write reserves 8192 bytes.
  EXPECT_EQ(w.max_size, 8192u);
  ASSERT_TRUE(WebPMemoryWrite(data.data() + 10, 9000, &pic));
  EXPECT_EQ(w.size, 9010u);
  // 9010 bytes no longer fit, so the capacity doubles, and the 10 bytes already written must
  // survive the move.
  EXPECT_EQ(w.max_size, 16384u);
  EXPECT_EQ(memcmp(w.mem, data.data(), 9010), 0);
  // A write of zero bytes succeeds without a data pointer.
  ASSERT_TRUE(WebPMemoryWrite(nullptr, 0, &pic));
  EXPECT_EQ(w.size, 9010u);
  WebPMemoryWriterClear(&w);
  EXPECT_EQ(w.mem, nullptr);
  EXPECT_EQ(w.max_size, 0u);

  ASSERT_TRUE(WebPMemoryWrite(data.data(), 20000, &pic));
  // Clearing also reset the capacity, so growth starts over; a request above the 8192 minimum is
  // reserved at its exact size.
  EXPECT_EQ(w.max_size, 20000u);
  EXPECT_EQ(memcmp(w.mem, data.data(), 20000), 0);
  WebPMemoryWriterClear(&w);

  pic.custom_ptr = nullptr;  // no writer record: accepted, nothing stored
  EXPECT_TRUE(WebPMemoryWrite(data.data(), 5, &pic));
}

int g_hook_calls = 0;
// Returning 0 asks the caller to stop: 49 continues, 50 and above abort. The counter shows whether
// the hook was called at all.
int AbortAt50(int percent, const WebPPicture*) {
  ++g_hook_calls;
  return percent < 50;
}

// The hook runs only when the percentage differs from the stored one, and its refusal becomes a
// user abort error.
TEST(ProgressTest, HookAndAbort) {
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.progress_hook = AbortAt50;
  int store = 0;
  g_hook_calls = 0;
  EXPECT_TRUE(WebPReportProgress(&pic, 10, &store));
  EXPECT_EQ(store, 10);
  EXPECT_TRUE(WebPReportProgress(&pic, 10, &store));  // unchanged: no call
  EXPECT_EQ(g_hook_calls, 1);
  // Without a place to store the percentage the hook is not called, so even 60, which it would
  // refuse, succeeds.
  EXPECT_TRUE(WebPReportProgress(&pic, 60, nullptr));
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_FALSE(WebPReportProgress(&pic, 50, &store));
  EXPECT_EQ(pic.error_code, VP8_ENC_ERROR_USER_ABORT);
  // Returns 0, so a failing function can return the call's result directly. A later error replaces
  // the earlier one.
  EXPECT_EQ(WebPEncodingSetError(&pic, VP8_ENC_ERROR_BAD_WRITE), 0);
  EXPECT_EQ(pic.error_code, VP8_ENC_ERROR_BAD_WRITE);
}

}  // namespace

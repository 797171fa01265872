// Output buffers: allocation, validation of caller memory, flipping, copies,
// and the crop/scale checks of the decoding options.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "src/dec/vp8_io.h"
#include "src/dec/webpi_dec.h"

namespace {

// One row of expectations per colour mode. For the planar modes bpp is 1, the bytes per pixel of
// the luma plane alone, so bpp serves as the luma stride factor but says nothing about chroma or
// alpha.
struct ModeCase {
  WEBP_CSP_MODE mode;
  int bpp;
  bool alpha, premultiplied;
};

// The order of the rows does not matter, because every test looks up by c.mode. A new mode needs a
// row here to be covered by the table, allocation and flip tests.
const ModeCase kModes[] = {
    {MODE_RGB, 3, false, false},      {MODE_RGBA, 4, true, false},
    {MODE_BGR, 3, false, false},      {MODE_BGRA, 4, true, false},
    {MODE_ARGB, 4, true, false},      {MODE_RGBA_4444, 2, true, false},
    {MODE_RGB_565, 2, false, false},  {MODE_rgbA, 4, true, true},
    {MODE_bgrA, 4, true, true},       {MODE_Argb, 4, true, true},
    {MODE_rgbA_4444, 2, true, true},  {MODE_YUV, 1, false, false},
    {MODE_YUVA, 1, true, false},
};

TEST(DecBuffer, ModeTableAndPredicates) {
  for (const ModeCase& c : kModes) {
    // kModeBpp is indexed by the enum value, so inserting or reordering modes without updating
    // that table fails here.
    EXPECT_EQ(kModeBpp[c.mode], c.bpp) << c.mode;
    EXPECT_EQ(WebPIsAlphaMode(c.mode), c.alpha) << c.mode;
    EXPECT_EQ(WebPIsPremultipliedMode(c.mode), c.premultiplied) << c.mode;
    // This pins the enum order that the tests below rely on: all the interleaved modes come before
    // MODE_YUV, so one comparison tells which member of u is valid.
    EXPECT_EQ(WebPIsRGBMode(c.mode), c.mode < MODE_YUV) << c.mode;
  }
}

TEST(DecBuffer, AllocationLaysOutEveryMode) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.mode);
    WebPDecBuffer buf;
    ASSERT_TRUE(WebPInitDecBuffer(&buf));
    buf.colorspace = c.mode;
    ASSERT_EQ(WebPAllocateDecBuffer(3, 3, nullptr, &buf), VP8_STATUS_OK);
    EXPECT_EQ(buf.width, 3);
    EXPECT_EQ(buf.height, 3);
    ASSERT_NE(buf.private_memory, nullptr);
    if (c.mode < MODE_YUV) {
      EXPECT_EQ(buf.u.RGBA.rgba, buf.private_memory);
      // Rows are packed without padding. MODE_RGB_565 at 3 x 3, for example, gives a stride of 6
      // and a size of 18.
      EXPECT_EQ(buf.u.RGBA.stride, 3 * c.bpp);
      EXPECT_EQ(buf.u.RGBA.size, 9u * c.bpp);
    } else {
      const WebPYUVABuffer& y = buf.u.YUVA;
      EXPECT_EQ(y.y, buf.private_memory);
      EXPECT_EQ(y.y_stride, 3);
      EXPECT_EQ(y.y_size, 9u);
      // 3 x 3 luma: 2 x 2 chroma.
      EXPECT_EQ(y.u, y.y + 9);
      // The planes lie back to back in one block, in the order Y, U, V, A. For 3 x 3 they start at
      // offsets 0, 9, 13 and 17, and the block ends at 26. Chroma sides round up, (3 + 1) / 2 = 2.
      EXPECT_EQ(y.v, y.u + 4);
      EXPECT_EQ(y.u_stride, 2);
      EXPECT_EQ(y.v_stride, 2);
      EXPECT_EQ(y.u_size, 4u);
      EXPECT_EQ(y.v_size, 4u);
      if (c.mode == MODE_YUVA) {
        EXPECT_EQ(y.a, y.v + 4);
        EXPECT_EQ(y.a_stride, 3);
        EXPECT_EQ(y.a_size, 9u);
      } else {
        // Without alpha the plane must be described as absent, so the pointer, stride and size are
        // all zero and not left over.
        EXPECT_EQ(y.a, nullptr);
        EXPECT_EQ(y.a_stride, 0);
        EXPECT_EQ(y.a_size, 0u);
      }
    }
    WebPFreeDecBuffer(&buf);
    // Freeing also clears the pointer, so the structure does not keep the address of released
    // memory.
    EXPECT_EQ(buf.private_memory, nullptr);
  }
}

TEST(DecBuffer, FlipDescribesTheLastRowWithNegatedStrides) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.mode);
    WebPDecBuffer buf;
    WebPInitDecBuffer(&buf);
    buf.colorspace = c.mode;
    WebPDecoderOptions opt;
    // Everything but flip must be zero, or stray cropping or scaling fields would change the 5 x 5
    // output size.
    memset(&opt, 0, sizeof(opt));
    opt.flip = 1;
    ASSERT_EQ(WebPAllocateDecBuffer(5, 5, &opt, &buf), VP8_STATUS_OK);
    // After a flip the plane pointers no longer point at the start of the block. private_memory
    // still does, so the offsets below are measured from it.
    uint8_t* const mem = buf.private_memory;
    if (c.mode < MODE_YUV) {
      EXPECT_EQ(buf.u.RGBA.stride, -5 * c.bpp);
      // The last of five rows starts four strides in. For MODE_RGBA the stride is -20 and the
      // pointer is mem + 80, so adding the stride walks up the picture.
      EXPECT_EQ(buf.u.RGBA.rgba, mem + 4 * 5 * c.bpp);
    } else {
      const WebPYUVABuffer& y = buf.u.YUVA;
      EXPECT_EQ(y.y_stride, -5);
      EXPECT_EQ(y.y, mem + 20);
      EXPECT_EQ(y.u_stride, -3);
      // Each plane is flipped within its own area. Luma takes 25 bytes and each 3 x 3 chroma plane
      // 9, so the last U row is at 25 + 6 = 31, the last V row at 34 + 6 = 40 and the last alpha
      // row at 43 + 20 = 63.
      EXPECT_EQ(y.u, mem + 25 + 2 * 3);
      EXPECT_EQ(y.v, mem + 25 + 9 + 2 * 3);
      if (c.mode == MODE_YUVA) {
        EXPECT_EQ(y.a_stride, -5);
        EXPECT_EQ(y.a, mem + 25 + 18 + 20);
      }
    }
    // Flipping back restores the plain description.
    ASSERT_EQ(WebPFlipBuffer(&buf), VP8_STATUS_OK);
    if (c.mode < MODE_YUV) {
      EXPECT_EQ(buf.u.RGBA.rgba, mem);
      EXPECT_EQ(buf.u.RGBA.stride, 5 * c.bpp);
    } else {
      EXPECT_EQ(buf.u.YUVA.y, mem);
      EXPECT_EQ(buf.u.YUVA.u_stride, 3);
    }
    WebPFreeDecBuffer(&buf);
  }
  EXPECT_EQ(WebPFlipBuffer(nullptr), VP8_STATUS_INVALID_PARAM);
}

// Caller memory of 4 rows of 10 RGBA pixels with a 48-byte stride.
TEST(DecBuffer, ExternalMemoryChecks) {
  // The last row needs only its 40 pixel bytes, not a whole stride, so the least size is 3 * 48 +
  // 40 = 184.
  std::vector<uint8_t> mem(3 * 48 + 40);
  // The cases test the rule size >= |stride| * (height - 1) + row, with a row of 10 * 4 = 40
  // bytes. With stride 48 that makes 184 bytes enough and 183 too few; with stride 40 it makes 160
  // enough. A negative stride takes a base at the last row. INT_MIN has no positive counterpart in
  // int, so its magnitude cannot be formed by plain negation, and it must be refused even with the
  // largest possible size.
  struct Case {
    int stride;
    size_t size;
    uint8_t* base;
    VP8StatusCode want;
  } cases[] = {
      {48, mem.size(), mem.data(), VP8_STATUS_OK},
      {48, mem.size() - 1, mem.data(), VP8_STATUS_INVALID_PARAM},
      {-48, mem.size(), mem.data() + 3 * 48, VP8_STATUS_OK},
      {39, 10000, mem.data(), VP8_STATUS_INVALID_PARAM},  // stride < row
      {40, 160, mem.data(), VP8_STATUS_OK},
      {48, mem.size(), nullptr, VP8_STATUS_INVALID_PARAM},
      {INT_MIN, ~size_t{0}, mem.data(), VP8_STATUS_INVALID_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stride);
    WebPDecBuffer buf;
    WebPInitDecBuffer(&buf);
    buf.colorspace = MODE_RGBA;
    buf.is_external_memory = 1;
    buf.u.RGBA.rgba = c.base;
    buf.u.RGBA.stride = c.stride;
    buf.u.RGBA.size = c.size;
    EXPECT_EQ(WebPAllocateDecBuffer(10, 4, nullptr, &buf), c.want);
    // Caller memory is only checked. Neither success nor refusal may allocate a block of the
    // library's own.
    EXPECT_EQ(buf.private_memory, nullptr);
  }

  // Planar caller memory for 5 x 3: chroma 3 x 2.
  std::vector<uint8_t> y(15), u(6), v(6), a(15);
  // The value -1 is the control run with all planes exactly large enough; 0 to 3 shorten Y, U, V
  // or A, following the order of the sizes array.
  for (int short_plane = -1; short_plane < 4; ++short_plane) {
    SCOPED_TRACE(short_plane);
    WebPDecBuffer buf;
    WebPInitDecBuffer(&buf);
    buf.colorspace = MODE_YUVA;
    buf.is_external_memory = 1;
    WebPYUVABuffer& p = buf.u.YUVA;
    p.y = y.data(), p.u = u.data(), p.v = v.data(), p.a = a.data();
    p.y_stride = 5, p.u_stride = 3, p.v_stride = 3, p.a_stride = 5;
    p.y_size = 15, p.u_size = 6, p.v_size = 6, p.a_size = 15;
    size_t* const sizes[] = {&p.y_size, &p.u_size, &p.v_size, &p.a_size};
    // One byte less in a single plane must be enough for a refusal, which shows that each of the
    // four sizes is checked separately.
    if (short_plane >= 0) --*sizes[short_plane];
    EXPECT_EQ(WebPAllocateDecBuffer(5, 3, nullptr, &buf),
              short_plane < 0 ? VP8_STATUS_OK : VP8_STATUS_INVALID_PARAM);
  }
}

TEST(DecBuffer, InvalidSizesModesAndVersions) {
  WebPDecBuffer buf;
  WebPInitDecBuffer(&buf);
  EXPECT_EQ(WebPAllocateDecBuffer(0, 5, nullptr, &buf), VP8_STATUS_INVALID_PARAM);
  EXPECT_EQ(WebPAllocateDecBuffer(5, -1, nullptr, &buf), VP8_STATUS_INVALID_PARAM);
  EXPECT_EQ(WebPAllocateDecBuffer(5, 5, nullptr, nullptr), VP8_STATUS_INVALID_PARAM);
  // MODE_LAST and -1 lie outside the valid modes on either side. The -1 case also catches a check
  // that tests only the upper bound.
  buf.colorspace = MODE_LAST;
  EXPECT_EQ(WebPAllocateDecBuffer(5, 5, nullptr, &buf), VP8_STATUS_INVALID_PARAM);
  buf.colorspace = static_cast<WEBP_CSP_MODE>(-1);
  EXPECT_EQ(WebPAllocateDecBuffer(5, 5, nullptr, &buf), VP8_STATUS_INVALID_PARAM);

  // A row of width * bytes must fit an int stride.
  buf.colorspace = MODE_RGBA;
  // INT_MAX / 4 + 1 is 536870912, and four bytes per pixel make 2147483648, one more than INT_MAX.
  // This is the smallest RGBA width whose stride does not fit.
  EXPECT_EQ(WebPAllocateDecBuffer(INT_MAX / 4 + 1, 1, nullptr, &buf),
            VP8_STATUS_INVALID_PARAM);
  EXPECT_EQ(buf.private_memory, nullptr);
  // Above the allocation limit: out of memory, not a wrapped size.
  EXPECT_EQ(WebPAllocateDecBuffer(100000, 100000, nullptr, &buf),
            VP8_STATUS_OUT_OF_MEMORY);
  // At one byte per pixel the luma stride still fits an int, so the size check has to stop this
  // one. Luma and alpha need about 2^62 bytes each and the two chroma planes about 2^60 each.
  // Rounding the chroma width up as (width + 1) / 2 would also overflow if computed in int.
  buf.colorspace = MODE_YUVA;
  EXPECT_EQ(WebPAllocateDecBuffer(INT_MAX, INT_MAX, nullptr, &buf),
            VP8_STATUS_OUT_OF_MEMORY);

  // The high byte of the version decides: 3 and 1 are refused, while 2 is accepted even with a low
  // byte of 0xff.
  EXPECT_FALSE(WebPInitDecBufferInternal(&buf, 0x0308));
  EXPECT_FALSE(WebPInitDecBufferInternal(&buf, 0x0108));
  EXPECT_TRUE(WebPInitDecBufferInternal(&buf, 0x02ff));
  EXPECT_FALSE(WebPInitDecBuffer(nullptr));
  WebPDecoderConfig config;
  EXPECT_FALSE(WebPInitDecoderConfigInternal(&config, 0x0108));
  EXPECT_FALSE(WebPInitDecoderConfig(nullptr));
  // The field is given a nonzero value first, so that the zero read back below proves the
  // initialiser cleared it.
  config.options.use_threads = 5;
  EXPECT_TRUE(WebPInitDecoderConfig(&config));
  EXPECT_EQ(config.options.use_threads, 0);
  VP8Io io;
  EXPECT_FALSE(VP8InitIoInternal(&io, 0x0308));
  // Unlike the buffer and config initialisers, this one reports only whether the version matches,
  // so a null pointer still returns true.
  EXPECT_TRUE(VP8InitIo(nullptr));
  EXPECT_EQ(WebPGetDecoderVersion(), 0x010002);
  WebPFreeDecBuffer(nullptr);
}

TEST(DecBuffer, CopyBorrowsGrabMovesOwnership) {
  WebPDecBuffer owner, view, grabbed;
  WebPInitDecBuffer(&owner);
  owner.colorspace = MODE_BGR;
  ASSERT_EQ(WebPAllocateDecBuffer(4, 2, nullptr, &owner), VP8_STATUS_OK);
  uint8_t* const mem = owner.private_memory;

  // Neither view nor grabbed was initialised, so copy and grab must fill in every field that later
  // calls read.
  WebPCopyDecBuffer(&owner, &view);
  EXPECT_EQ(view.private_memory, nullptr);
  // The external flag is what marks the copy as a borrower. Without it two structures would claim
  // the same block. The owner has to outlive its views.
  EXPECT_EQ(view.is_external_memory, 1);
  EXPECT_EQ(view.u.RGBA.rgba, mem);
  EXPECT_EQ(owner.private_memory, mem);
  WebPFreeDecBuffer(&view);  // borrowing: frees nothing
  EXPECT_EQ(owner.private_memory, mem);

  WebPGrabDecBuffer(&owner, &grabbed);
  EXPECT_EQ(grabbed.private_memory, mem);
  // Ownership moves, so just one structure holds the block in private_memory at a time. The source
  // keeps its description but turns into a borrower.
  EXPECT_EQ(owner.private_memory, nullptr);
  EXPECT_EQ(owner.is_external_memory, 1);
  // The old owner is freed first on purpose: if it still released the block, the memset below
  // would write to freed memory.
  WebPFreeDecBuffer(&owner);
  memset(grabbed.u.RGBA.rgba, 7, grabbed.u.RGBA.size);  // still alive
  WebPFreeDecBuffer(&grabbed);
}

TEST(DecBuffer, CopyPixelsPlaneByPlane) {
  for (WEBP_CSP_MODE mode : {MODE_RGB_565, MODE_YUVA}) {
    SCOPED_TRACE(mode);
    WebPDecBuffer src, dst;
    WebPInitDecBuffer(&src);
    src.colorspace = mode;
    ASSERT_EQ(WebPAllocateDecBuffer(5, 3, nullptr, &src), VP8_STATUS_OK);
    // At 5 x 3, YUVA needs 15 luma, two times 3 * 2 chroma and 15 alpha bytes, 42 in all. RGB_565
    // needs 5 * 2 * 3 = 30.
    const size_t total = (mode == MODE_YUVA) ? 15 + 12 + 15 : 30;
    // Each source byte holds its position counted from 1. Its value tells where it came from, and
    // no copied byte can be mistaken for the zero filling of the destination.
    for (size_t i = 0; i < total; ++i) src.private_memory[i] = static_cast<uint8_t>(i + 1);

    // Destination: flipped caller memory with wider strides.
    std::vector<uint8_t> mem(400, 0);
    WebPInitDecBuffer(&dst);
    dst.colorspace = mode;
    dst.is_external_memory = 2;
    if (mode == MODE_YUVA) {
      WebPYUVABuffer& p = dst.u.YUVA;
      // The planes start 100 bytes apart and every stride is wider than its row, so a copy that
      // took the source strides or one contiguous block would put bytes in the wrong place.
      p.y = mem.data(), p.u = mem.data() + 100, p.v = mem.data() + 200, p.a = mem.data() + 300;
      p.y_stride = 8, p.u_stride = 4, p.v_stride = 4, p.a_stride = 6;
      p.y_size = p.u_size = p.v_size = p.a_size = 100;
    } else {
      dst.u.RGBA.rgba = mem.data();
      dst.u.RGBA.stride = 16;
      dst.u.RGBA.size = 100;
    }
    ASSERT_EQ(WebPCopyDecBufferPixels(&src, &dst), VP8_STATUS_OK);
    EXPECT_EQ(dst.width, 5);
    EXPECT_EQ(dst.height, 3);
    if (mode == MODE_YUVA) {
      EXPECT_EQ(mem[8 * 2 + 4], 15);         // last luma byte
      // U follows 15 luma bytes and holds 6, so its last byte has the value 21. It belongs in row
      // 1, column 2 of the plane at offset 100, which is mem[106].
      EXPECT_EQ(mem[100 + 4 + 2], 15 + 6);   // last U byte
      EXPECT_EQ(mem[200 + 4 + 2], 15 + 12);  // last V byte
      EXPECT_EQ(mem[300 + 6 * 2 + 4], 42);   // last alpha byte
      EXPECT_EQ(mem[5], 0);                  // padding untouched
    } else {
      // Row 2 starts at 32 and its tenth byte is the 30th of the source. Byte 10 is the first one
      // after the pixels of row 0 and must stay zero.
      EXPECT_EQ(mem[16 * 2 + 9], 30);
      EXPECT_EQ(mem[10], 0);
    }
    // A too small destination, or another mode, is refused.
    dst.u.RGBA.size = 1;
    // The size is shortened in both descriptions, so the same check serves either mode. The
    // description is no longer usable for pixels after this.
    dst.u.YUVA.y_size = 1;
    EXPECT_EQ(WebPCopyDecBufferPixels(&src, &dst), VP8_STATUS_INVALID_PARAM);
    dst.colorspace = MODE_RGBA;
    EXPECT_EQ(WebPCopyDecBufferPixels(&src, &dst), VP8_STATUS_INVALID_PARAM);
    // Only src owns a block; the memory of dst belongs to the vector.
    WebPFreeDecBuffer(&src);
  }
}

TEST(DecBuffer, CropAndScaleOptions) {
  // The source picture is 100 x 80. The origin is rounded down to even before the edge check: left
  // 3 becomes 2 and 2 + 98 just fits, while 2 + 99 = 101 does not. 2147483000 + 2000 exceeds
  // INT_MAX, so a sum in int could wrap and slip past the check. When only the scaled height 20 is
  // given for a 50 x 40 crop, the width follows as 50 * 20 / 40 = 25.
  struct Case {
    int left, top, width, height;
    int use_scaling, sw, sh;
    VP8StatusCode want;
    int out_w, out_h;
  } cases[] = {
      {0, 0, 100, 80, 0, 0, 0, VP8_STATUS_OK, 100, 80},
      {1, 1, 99, 79, 0, 0, 0, VP8_STATUS_OK, 99, 79},   // origin rounded to 0
      {3, 0, 98, 80, 0, 0, 0, VP8_STATUS_OK, 98, 80},   // 2 + 98 = 100: edge
      {2, 0, 99, 80, 0, 0, 0, VP8_STATUS_INVALID_PARAM, 0, 0},
      {0, 0, 100, 81, 0, 0, 0, VP8_STATUS_INVALID_PARAM, 0, 0},
      {-2, 0, 10, 10, 0, 0, 0, VP8_STATUS_INVALID_PARAM, 0, 0},
      {0, 0, 0, 10, 0, 0, 0, VP8_STATUS_INVALID_PARAM, 0, 0},
      {2147483000, 0, 2000, 10, 0, 0, 0, VP8_STATUS_INVALID_PARAM, 0, 0},
      {0, 2147483000, 10, 2000, 0, 0, 0, VP8_STATUS_INVALID_PARAM, 0, 0},
      {0, 0, INT_MAX, 10, 0, 0, 0, VP8_STATUS_INVALID_PARAM, 0, 0},
      {10, 10, 50, 40, 1, 0, 20, VP8_STATUS_OK, 25, 20},  // aspect kept
      {0, 0, 100, 80, 1, 0, 0, VP8_STATUS_INVALID_PARAM, 0, 0},
      {0, 0, 100, 80, 1, -5, 10, VP8_STATUS_INVALID_PARAM, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " " << c.top << " " << c.width << " "
                                    << c.height << " " << c.sw << "x" << c.sh);
    WebPDecoderOptions opt;
    memset(&opt, 0, sizeof(opt));
    opt.use_cropping = 1;
    opt.crop_left = c.left, opt.crop_top = c.top;
    opt.crop_width = c.width, opt.crop_height = c.height;
    opt.use_scaling = c.use_scaling;
    opt.scaled_width = c.sw, opt.scaled_height = c.sh;
    // The size alone (what vordec asks before decoding) follows the same
    // rules as the allocation.
    int w = 100, h = 80;
    EXPECT_EQ(WebPGetOutputDimensions(&opt, &w, &h), c.want);
    // w and h carry the picture size in and the output size out. After a refusal their values are
    // not checked, and out_w and out_h are mere fillers.
    if (c.want == VP8_STATUS_OK) {
      EXPECT_EQ(w, c.out_w);
      EXPECT_EQ(h, c.out_h);
    }
    WebPDecBuffer buf;
    WebPInitDecBuffer(&buf);
    buf.colorspace = MODE_RGBA;
    EXPECT_EQ(WebPAllocateDecBuffer(100, 80, &opt, &buf), c.want);
    if (c.want == VP8_STATUS_OK) {
      EXPECT_EQ(buf.width, c.out_w);
      EXPECT_EQ(buf.height, c.out_h);
    } else {
      // The options are refused before anything is allocated.
      EXPECT_EQ(buf.private_memory, nullptr);
    }
    WebPFreeDecBuffer(&buf);
  }
}

TEST(DecBuffer, IoInitFromOptions) {
  VP8Io io;
  VP8InitIo(&io);
  io.width = 101, io.height = 81;
  // Null options mean the whole picture with the defaults: fancy upsampling on, loop filter not
  // bypassed, no scaling. The odd size shows that the right and bottom edges are not rounded.
  ASSERT_TRUE(WebPIoInitFromOptions(nullptr, &io, MODE_YUV));
  EXPECT_EQ(io.use_cropping, 0);
  EXPECT_EQ(io.crop_right, 101);
  EXPECT_EQ(io.crop_bottom, 81);
  EXPECT_EQ(io.mb_w, 101);
  EXPECT_EQ(io.mb_h, 81);
  EXPECT_EQ(io.fancy_upsampling, 1);
  EXPECT_EQ(io.bypass_filtering, 0);
  EXPECT_EQ(io.use_scaling, 0);

  WebPDecoderOptions opt;
  memset(&opt, 0, sizeof(opt));
  opt.use_cropping = 1;
  opt.crop_left = 3, opt.crop_top = 5, opt.crop_width = 20, opt.crop_height = 10;
  // Lossy (subsampled chroma): origin rounded down to even; lossless: exact.
  ASSERT_TRUE(WebPIoInitFromOptions(&opt, &io, MODE_YUV));
  EXPECT_EQ(io.crop_left, 2);
  EXPECT_EQ(io.crop_top, 4);
  // Rounding moves the window but keeps its size: 2 + 20 = 22 and 4 + 10 = 14.
  EXPECT_EQ(io.crop_right, 22);
  EXPECT_EQ(io.crop_bottom, 14);
  ASSERT_TRUE(WebPIoInitFromOptions(&opt, &io, MODE_BGRA));
  EXPECT_EQ(io.crop_left, 3);
  EXPECT_EQ(io.crop_top, 5);
  EXPECT_EQ(io.mb_w, 20);
  EXPECT_EQ(io.mb_h, 10);
  // 81 + 20 = 101 is exactly the picture width; one more column is refused below.
  opt.crop_left = 81, opt.crop_width = 20;  // ends at the edge
  EXPECT_TRUE(WebPIoInitFromOptions(&opt, &io, MODE_BGRA));
  opt.crop_width = 21;
  EXPECT_FALSE(WebPIoInitFromOptions(&opt, &io, MODE_BGRA));
  opt.crop_left = 2147483000, opt.crop_width = 2000;
  EXPECT_FALSE(WebPIoInitFromOptions(&opt, &io, MODE_BGRA));
  EXPECT_FALSE(WebPIoInitFromOptions(&opt, &io, MODE_YUV));

  // Scaling: the fancy upsampler is off; the loop filter is skipped only for
  // a reduction below 3/4 on both axes.
  io.width = io.height = 1000;
  // Clearing the options also drops the crop window set above, so the ratios below are taken
  // against the full 1000 x 1000.
  memset(&opt, 0, sizeof(opt));
  opt.use_scaling = 1;
  // Three quarters of 1000 is 750. 700 is below that on both axes, so the filter is skipped.
  opt.scaled_width = 700, opt.scaled_height = 700;
  ASSERT_TRUE(WebPIoInitFromOptions(&opt, &io, MODE_YUV));
  EXPECT_EQ(io.bypass_filtering, 1);
  EXPECT_EQ(io.fancy_upsampling, 0);
  EXPECT_EQ(io.scaled_width, 700);
  // 800 is above 750, and one axis over the limit is enough to keep the filter on.
  opt.scaled_height = 800;
  ASSERT_TRUE(WebPIoInitFromOptions(&opt, &io, MODE_YUV));
  EXPECT_EQ(io.bypass_filtering, 0);
  // An explicit request bypasses the filter whatever the ratio.
  opt.bypass_filtering = 1;
  ASSERT_TRUE(WebPIoInitFromOptions(&opt, &io, MODE_YUV));
  EXPECT_EQ(io.bypass_filtering, 1);
  // One zero side is derived from the other, but with both zero there is nothing to derive from.
  opt.scaled_width = opt.scaled_height = 0;
  EXPECT_FALSE(WebPIoInitFromOptions(&opt, &io, MODE_YUV));
}

}  // namespace

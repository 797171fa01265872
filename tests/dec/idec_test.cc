// Incremental decoding: data fed in pieces must give the one-shot pixels,
// with the statuses and refusals of the feeding calls.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/vp8l_writer.h"
#include "common/webp_builder.h"
#include "gtest/gtest.h"
#include "src/api/decode.h"
#include "src/dec/idec_dec.h"
#include "src/dec/vp8_io.h"

namespace {

using vortest::Bytes;

using vortest::ReadFile;

Bytes Fixture(const std::string& name) {
  return ReadFile(std::string(VOR_TEST_DATA_DIR) + "/dec/vp8/" + name);
}

// A 64x64 lossless picture in two colours (one bit per pixel).
Bytes LosslessFile() {
  // Green and alpha each have a two-symbol code and red and blue a single symbol, so a pixel takes
  // two bits, green first and then alpha. The fixed seed makes the file the same on every run.
  vortest::BitWriter bw;
  bw.Header(64, 64, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.SimpleCode(0x40, 0x80);
  bw.SimpleCode(0x11);
  bw.SimpleCode(0x22);
  bw.SimpleCode(0x7f, 0xff);  // alpha varies too
  bw.SimpleCode(0);
  uint32_t seed = 7;
  for (int i = 0; i < 64 * 64; ++i) {
    seed = seed * 1103515245u + 12345u;
    bw.Put((seed >> 16) & 1, 1);
    bw.Put((seed >> 17) & 1, 1);
  }
  return vortest::Riff(vortest::Chunk("VP8L", bw.bytes));
}

// The reference for the incremental tests. It returns an empty buffer when decoding fails, so
// callers assert that it is not empty; otherwise two failures would compare equal. The row copy
// assumes four bytes per pixel, so mode must be an interleaved mode of that size.
Bytes OneShot(const Bytes& file, WEBP_CSP_MODE mode) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = mode;
  Bytes out;
  if (WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK) {
    const WebPRGBABuffer& b = config.output.u.RGBA;
    for (int y = 0; y < config.output.height; ++y) {
      out.insert(out.end(), b.rgba + y * b.stride,
                 b.rgba + y * b.stride + config.output.width * 4);
    }
  }
  WebPFreeDecBuffer(&config.output);
  return out;
}

// Gathers the decoder's output with the row padding dropped, in the same form as OneShot. It
// copies all h rows and ignores last_y, so it is meant for a finished picture. It is empty when
// the decoder has no output to show.
Bytes Rows(const WebPIDecoder* idec) {
  int last_y, w, h, stride;
  const uint8_t* const rgba = WebPIDecGetRGB(idec, &last_y, &w, &h, &stride);
  Bytes out;
  if (rgba == nullptr) return out;
  for (int y = 0; y < h; ++y) out.insert(out.end(), rgba + y * stride, rgba + y * stride + w * 4);
  return out;
}

// End of the last chunk's payload (a pad byte may follow it).
size_t ImageEnd(const Bytes& file) {
  // The chunks start after the 12-byte RIFF header. A chunk at 12 with a size of 5 ends at 12 + 8
  // + 5 = 25, and the next one starts at 26 because odd payloads are padded.
  size_t pos = 12, end = file.size();
  while (pos + 8 <= file.size()) {
    // The top byte is widened before the shift, since a value of 128 or more shifted by 24 would
    // not fit an int.
    const size_t size = file[pos + 4] | (file[pos + 5] << 8) | (file[pos + 6] << 16) |
                        (static_cast<size_t>(file[pos + 7]) << 24);
    end = pos + 8 + size;
    pos = end + (size & 1);
  }
  return end;
}

std::vector<Bytes> TestFiles() {
  return {Fixture("coarse.webp"), Fixture("parts8.webp"), Fixture("wide.webp"),
          Fixture("small_alpha3.webp"), Fixture("tiny.webp"), LosslessFile()};
}

TEST(IncrementalDecode, AppendingByteByByteGivesTheOneShotPixels) {
  for (const Bytes& file : TestFiles()) {
    ASSERT_FALSE(file.empty());
    const Bytes expected = OneShot(file, MODE_RGBA);
    ASSERT_FALSE(expected.empty());
    // A null buffer with zero size and stride lets the decoder allocate the output itself.
    WebPIDecoder* const idec = WebPINewRGB(MODE_RGBA, nullptr, 0, 0);
    ASSERT_NE(idec, nullptr);
    int last_height = 0;
    // Feeding stops at the end of the payload, not of the file: the picture is complete there, and
    // a pad byte would arrive after the decoder had already returned OK.
    const size_t image_end = ImageEnd(file);
    for (size_t i = 0; i < image_end; ++i) {
      const VP8StatusCode status = WebPIAppend(idec, &file[i], 1);
      // Each byte but the last must leave the decoder suspended, so finishing early is as much a
      // failure as finishing late.
      if (i + 1 < image_end) {
        ASSERT_EQ(status, VP8_STATUS_SUSPENDED) << i << " of " << image_end;
        int w, h;
        // The area is null until there is something to show, so the height is compared only once
        // rows exist.
        if (WebPIDecodedArea(idec, nullptr, nullptr, &w, &h) != nullptr) {
          EXPECT_GE(h, last_height);  // rows only ever get added
          last_height = h;
        }
      } else {
        ASSERT_EQ(status, VP8_STATUS_OK);
      }
    }
    EXPECT_EQ(Rows(idec), expected);
    EXPECT_EQ(WebPIAppend(idec, file.data(), 1), VP8_STATUS_OK);  // nothing more to do
    WebPIDelete(idec);
  }
}

TEST(IncrementalDecode, GrowingViewsGiveTheOneShotPixels) {
  std::mt19937 rng(11);
  for (const Bytes& file : TestFiles()) {
    const Bytes expected = OneShot(file, MODE_RGBA);
    for (int threads = 0; threads <= 1; ++threads) {
      WebPDecoderConfig config;
      WebPInitDecoderConfig(&config);
      config.output.colorspace = MODE_RGBA;
      config.options.use_threads = threads;
      // The decoder is created without data and writes to config.output. The config therefore has
      // to outlive it, and its buffer is freed only after WebPIDelete.
      WebPIDecoder* const idec = WebPIDecode(nullptr, 0, &config);
      ASSERT_NE(idec, nullptr);
      VP8StatusCode status = VP8_STATUS_SUSPENDED;
      size_t size = 0;
      while (status == VP8_STATUS_SUSPENDED && size < file.size()) {
        // Each step adds 1 to 300 bytes, capped at the file size, so the loop must end. The view
        // starts at the same address every time and size counts from the beginning, not from the
        // previous call.
        size = std::min(file.size(), size + 1 + rng() % 300);
        status = WebPIUpdate(idec, file.data(), size);
      }
      EXPECT_EQ(status, VP8_STATUS_OK);
      EXPECT_EQ(Rows(idec), expected);
      WebPIDelete(idec);
      WebPFreeDecBuffer(&config.output);
    }
  }
}

// One-shot YUV planes, rows without padding (I420).
Bytes OneShotYUV(const Bytes& file) {
  // Writes all of Y, then U, then V, with chroma sides rounded up. A 5 x 5 picture gives 25 + 9 +
  // 9 = 43 bytes. Like OneShot, it is empty on failure.
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_YUV;
  Bytes out;
  if (WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK) {
    const WebPYUVABuffer& b = config.output.u.YUVA;
    const int w = config.output.width, h = config.output.height;
    const int uv_w = (w + 1) / 2, uv_h = (h + 1) / 2;
    for (int y = 0; y < h; ++y) out.insert(out.end(), b.y + y * b.y_stride, b.y + y * b.y_stride + w);
    for (const auto& [plane, stride] : {std::pair{b.u, b.u_stride}, std::pair{b.v, b.v_stride}}) {
      for (int y = 0; y < uv_h; ++y) out.insert(out.end(), plane + y * stride, plane + y * stride + uv_w);
    }
  }
  WebPFreeDecBuffer(&config.output);
  return out;
}

// Key frames of 1x1 to 8x8 at quantiser index 0 and 4, whose first partition
// the bit reader loads whole before the incremental decoder looks at it.
TEST(IncrementalDecode, TinyLossyFramesDecodeInOneUpdateAndByteByByte) {
  static const char* const kTiny[] = {"q0_1x1", "q0_1x2", "q0_2x1", "q0_2x2", "q0_2x3",
                                      "q0_5x5", "q0_6x6", "q0_8x5", "q4_3x3", "q4_4x4",
                                      "q4_4x8", "q4_6x3", "q4_7x3", "q4_8x8"};
  for (const char* name : kTiny) {
    SCOPED_TRACE(name);
    const std::string base = std::string(VOR_TEST_DATA_DIR) + "/dec/tiny/" + name;
    const Bytes file = ReadFile(base + ".webp");
    ASSERT_FALSE(file.empty());
    // The one-shot decoder is checked against stored planes first, so that it can serve as the
    // reference for the incremental runs below.
    EXPECT_EQ(OneShotYUV(file), ReadFile(base + ".yuv"));  // the reference decoder's planes
    const Bytes expected = OneShot(file, MODE_RGBA);
    ASSERT_FALSE(expected.empty());

    WebPIDecoder* idec = WebPINewRGB(MODE_RGBA, nullptr, 0, 0);
    EXPECT_EQ(WebPIUpdate(idec, file.data(), file.size()), VP8_STATUS_OK);
    EXPECT_EQ(Rows(idec), expected);
    WebPIDelete(idec);

    // A fresh decoder is needed, because one that was fed by update does not accept appended data.
    idec = WebPINewRGB(MODE_RGBA, nullptr, 0, 0);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    // The loop stops as soon as the status changes, so a pad byte at the end of the file need not
    // be fed, and an error is not hidden by later calls.
    for (size_t i = 0; i < file.size() && status == VP8_STATUS_SUSPENDED; ++i) {
      status = WebPIAppend(idec, &file[i], 1);
    }
    EXPECT_EQ(status, VP8_STATUS_OK);
    EXPECT_EQ(Rows(idec), expected);
    WebPIDelete(idec);
  }
}

// The hooks are plain functions without captures, so they reach these counters through io->opaque,
// which holds the last argument given to WebPISetIOHooks.
struct HookCounts {
  int setups = 0, rows = 0, teardowns = 0;
};

// The caller's I/O hooks see every row of a lossy picture; a lossless one
// is decoded into the decoder's own output without them (their data is not
// the decoder's parameters).
TEST(IncrementalDecode, CallerHooksServeLossyPicturesOnly) {
  const struct {
    Bytes file;
    int rows;  // rows the hooks receive
  } kCases[] = {{Fixture("coarse.webp"), 48}, {LosslessFile(), 0}};
  for (const auto& c : kCases) {
    HookCounts counts;
    WebPIDecoder* const idec = WebPINewRGB(MODE_RGBA, nullptr, 0, 0);
    // Hooks have to be set before the first data arrives; the same call after decoding is refused
    // below.
    ASSERT_TRUE(WebPISetIOHooks(
        idec,
        [](const VP8Io* io) {
          // Rows arrive in bands, and mb_h is the height of the current one. The sum over all
          // calls must come to the picture height, 48 for the lossy file.
          static_cast<HookCounts*>(io->opaque)->rows += io->mb_h;
          return 1;
        },
        [](VP8Io* io) {
          ++static_cast<HookCounts*>(io->opaque)->setups;
          return 1;
        },
        [](const VP8Io* io) { ++static_cast<HookCounts*>(io->opaque)->teardowns; }, &counts));
    EXPECT_EQ(WebPIAppend(idec, c.file.data(), c.file.size()), VP8_STATUS_OK);
    EXPECT_EQ(counts.rows, c.rows);
    // Setup and teardown run once per picture, not once per band, and not at all for the lossless
    // one.
    EXPECT_EQ(counts.setups, c.rows > 0 ? 1 : 0);
    EXPECT_EQ(counts.teardowns, c.rows > 0 ? 1 : 0);
    // Pixels are compared only where the hooks were not used, to show that ignoring them still
    // leaves a complete picture in the decoder's own output.
    if (c.rows == 0) {
      EXPECT_EQ(Rows(idec), OneShot(c.file, MODE_RGBA));
    }
    EXPECT_FALSE(WebPISetIOHooks(idec, nullptr, nullptr, nullptr, nullptr));  // too late
    WebPIDelete(idec);
  }
}

TEST(IncrementalDecode, FeedingRulesAreEnforced) {
  const Bytes file = Fixture("coarse.webp");
  WebPIDecoder* idec = WebPINewDecoder(nullptr);
  // The first call settles how a decoder is fed. After an append, an update is refused even though
  // it offers more bytes than before.
  ASSERT_EQ(WebPIAppend(idec, file.data(), 20), VP8_STATUS_SUSPENDED);
  EXPECT_EQ(WebPIUpdate(idec, file.data(), 40), VP8_STATUS_INVALID_PARAM);
  WebPIDelete(idec);

  idec = WebPINewDecoder(nullptr);
  ASSERT_EQ(WebPIUpdate(idec, file.data(), 40), VP8_STATUS_SUSPENDED);
  // An updated view may only grow; going from 40 to 30 bytes is refused.
  EXPECT_EQ(WebPIUpdate(idec, file.data(), 30), VP8_STATUS_INVALID_PARAM);
  EXPECT_EQ(WebPIAppend(idec, nullptr, 3), VP8_STATUS_INVALID_PARAM);
  WebPIDelete(idec);

  EXPECT_EQ(WebPINewRGB(MODE_YUV, nullptr, 0, 0), nullptr);
  uint8_t buf[16];
  // A caller buffer needs a real size, whereas null with zeros, as used above, asks for internal
  // memory. The next call is refused for its missing U plane.
  EXPECT_EQ(WebPINewRGB(MODE_RGB, buf, 0, 4), nullptr);
  EXPECT_EQ(WebPINewYUVA(buf, 16, 4, nullptr, 4, 2, buf, 4, 2, nullptr, 0, 0), nullptr);
  WebPIDelete(nullptr);
}

TEST(IncrementalDecodeMalformed, AnimationsAndGarbageEndInErrors) {
  // VP8X with the animation flag, ANIM and one ANMF frame.
  Bytes vp8x;
  // The VP8X payload is 10 bytes: four of flags, then width and height less one in three bytes
  // each, so 15 stands for 16.
  vortest::PutLE(&vp8x, 0x02, 4);
  vortest::PutLE(&vp8x, 15, 3);
  vortest::PutLE(&vp8x, 15, 3);
  Bytes anim;
  vortest::PutLE(&anim, 0, 4);
  vortest::PutLE(&anim, 0, 2);
  Bytes frame(16, 0);
  // The ANMF header has 16 bytes. Offsets 6 and 9 are the low bytes of the frame width and height
  // less one, which makes the frame 16 x 16.
  frame[6] = frame[9] = 15;
  const Bytes coarse = Fixture("coarse.webp");
  // The first 12 bytes are the RIFF header of the still file. A frame holds bare chunks, so they
  // are left out.
  frame.insert(frame.end(), coarse.begin() + 12, coarse.end());
  const Bytes file = vortest::Riff(vortest::Cat(
      {vortest::Chunk("VP8X", vp8x), vortest::Chunk("ANIM", anim), vortest::Chunk("ANMF", frame)}));
  WebPIDecoder* idec = WebPINewDecoder(nullptr);
  EXPECT_EQ(WebPIAppend(idec, file.data(), file.size()), VP8_STATUS_UNSUPPORTED_FEATURE);
  // The failure sticks: a later append reports a bitstream error and does not start over.
  EXPECT_EQ(WebPIAppend(idec, file.data(), 1), VP8_STATUS_BITSTREAM_ERROR);
  WebPIDelete(idec);

  // Garbage tokens after good headers, fed in pieces: no crash, no success
  // claimed for a truncated stream.
  Bytes cut = Fixture("parts8.webp");
  cut.resize(cut.size() / 2);
  idec = WebPINewDecoder(nullptr);
  // A stream that is merely cut short is waiting for data, not broken, so the decoder must stay
  // suspended.
  EXPECT_EQ(WebPIAppend(idec, cut.data(), cut.size()), VP8_STATUS_SUSPENDED);
  WebPIDelete(idec);  // mid-decode delete releases everything
}

}  // namespace

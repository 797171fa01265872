// The ALPH payload encoder: every method and filter choice decodes back to
// the plane (checked by our decoder and the independent one), with the
// level reduction, raw fallback and threaded job of the format.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/webp_builder.h"
#include "gtest/gtest.h"
#include "src/api/decode.h"
#include "src/api/encode.h"
#include "src/dsp/filters.h"
#include "src/enc/alpha_enc.h"
#include "src/enc/alpha_filter_choice_enc.h"
#include "src/utils/quant_levels_utils.h"
#include "src/utils/utils.h"
#include "common/file_util.h"

namespace {

using vortest::Bytes;

constexpr int kW = 37, kH = 29;  // size of the lossy fixture

using vortest::ReadFile;

// The lossy fixture with `payload` as its ALPH chunk.
Bytes LossyWithAlpha(const Bytes& payload) {
  const Bytes simple = ReadFile(std::string(VOR_TEST_DATA_DIR) + "/dec/vp8/small.webp");
  Bytes vp8x;
  // The four bytes are the VP8X flags, of which 0x10 announces alpha, and the reserved bytes.
  // Width and height follow as 24-bit values less one, so 37 is stored as 36.
  vortest::PutLE(&vp8x, 0x10, 4);
  vortest::PutLE(&vp8x, kW - 1, 3);
  vortest::PutLE(&vp8x, kH - 1, 3);
  // Skipping the 12-byte RIFF header leaves the frame chunk with its own header and padding, ready
  // to go into the new container as it is.
  const Bytes vp8_chunk(simple.begin() + 12, simple.end());
  return vortest::Riff(vortest::Cat({vortest::Chunk("VP8X", vp8x), vortest::Chunk("ALPH", payload), vp8_chunk}));
}

// The alpha rows [top, top + height) of a decode cropped to them.
Bytes DecodeAlpha(const Bytes& file, int top = 0, int height = kH) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_YUVA;
  // The default arguments decode the whole picture without the cropping path, so both paths get
  // tested by the callers.
  if (top != 0 || height != kH) {
    config.options.use_cropping = 1;
    config.options.crop_top = top;
    config.options.crop_width = kW;
    config.options.crop_height = height;
  }
  Bytes a;
  if (WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK) {
    const WebPYUVABuffer& b = config.output.u.YUVA;
    // Rows are copied one by one because the stride may be larger than kW. A failed decode skips
    // this and returns an empty plane, which can't equal an expected one.
    for (int y = 0; y < height; ++y) a.insert(a.end(), b.a + y * b.a_stride, b.a + y * b.a_stride + kW);
  }
  WebPFreeDecBuffer(&config.output);
  return a;
}

// The independent decoder's alpha channel, or empty when it is missing.
Bytes OracleAlpha(const Bytes& file, bool* missing) {
  *missing = false;
  const std::string dir = vortest::MakeTempDir("alphaenc");
  // This returns with *missing still false, so a failed temporary directory shows up as a pixel
  // mismatch rather than as an absent tool.
  if (dir.empty()) return {};
  const std::string in = std::string(dir) + "/in.webp", out = std::string(dir) + "/out.pam";
  FILE* f = fopen(in.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  const std::string cmd = "oracle-webp decode -rgba " + in + " " + out + " >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  Bytes pam = ReadFile(out);
  std::system(("rm -rf " + std::string(dir)).c_str());
  // On POSIX systems std::system returns a wait status with the exit code in the second byte, and
  // a shell exits with 127 for an unknown command. The second test covers other failures without
  // output by asking the shell whether the tool exists.
  if (rc == 127 * 256 || (rc != 0 && pam.empty() && std::system("command -v oracle-webp >/dev/null") != 0)) {
    *missing = true;
    return {};
  }
  Bytes a;
  if (pam.size() >= static_cast<size_t>(kW * kH * 4)) {
    // Counting back from the end avoids parsing the PAM header: the pixels are the last 37 * 29 *
    // 4 = 4292 bytes. Alpha is the fourth byte of each pixel.
    const size_t start = pam.size() - kW * kH * 4;
    for (int i = 0; i < kW * kH; ++i) a.push_back(pam[start + 4 * i + 3]);
  }
  return a;
}

// Only the noise kind draws from rng; the others depend on position alone.
Bytes Plane(int kind, std::mt19937& rng) {
  Bytes p(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t v;
      switch (kind) {
        // The ramp reaches 36 * 6 + 28 * 3 = 300 and the cast wraps it to 44, so the smooth plane
        // also has a sharp edge.
        case 0: v = static_cast<uint8_t>(x * 6 + y * 3); break;            // smooth
        case 1: v = static_cast<uint8_t>(((x / 4 + y / 4) % 10) * 25); break;  // 10 levels
        case 2: v = static_cast<uint8_t>(rng()); break;                      // noise
        default: v = (x > y) ? 255 : 0; break;                               // two levels
      }
      p[y * kW + x] = v;
    }
  }
  return p;
}

// Quality 100 means lossless and lower values reduce the levels. The encoder hands over a buffer
// it allocated, which is copied and released here; a refusal gives an empty payload.
Bytes Encode(const Bytes& plane, int method, int filter, int effort, int quality) {
  uint8_t* out = nullptr;
  size_t size = 0;
  uint64_t sse = 0;
  if (!EncodeAlpha(plane.data(), kW, kH, kW, method, filter, effort, quality, &out, &size, &sse,
                   nullptr)) {
    return {};
  }
  Bytes payload(out, out + size);
  WebPSafeFree(out);
  return payload;
}

TEST(AlphaEncode, LosslessPayloadsDecodeToThePlaneHereAndElsewhere) {
  std::mt19937 rng(3);
  const bool in_ci = getenv("CI") != nullptr && std::string(getenv("CI")) == "true";
  for (int kind = 0; kind < 4; ++kind) {
    const Bytes plane = Plane(kind, rng);
    for (int method = 0; method <= 1; ++method) {
      for (int filter : {WEBP_FILTER_NONE, WEBP_FILTER_FAST, WEBP_FILTER_BEST}) {
        for (int effort : {0, 4, 6}) {
          SCOPED_TRACE(testing::Message() << "kind " << kind << " method " << method
                                          << " filter " << filter << " effort " << effort);
          const Bytes payload = Encode(plane, method, filter, effort, 100);
          ASSERT_FALSE(payload.empty());
          // The first payload byte holds the compression method in bits 0 and 1, the filter in
          // bits 2 and 3, and the level reduction above them.
          EXPECT_EQ(payload[0] >> 4, 0);  // no level reduction
          const Bytes file = LossyWithAlpha(payload);
          EXPECT_EQ(DecodeAlpha(file), plane);
          // Cropped: copies may run past the window's bottom, which is
          // also the end of the decoder's alpha plane.
          EXPECT_EQ(DecodeAlpha(file, 4, 5), Bytes(plane.begin() + 4 * kW, plane.begin() + 9 * kW));
          // One effort is enough for the slow external decoder, which still runs 4 * 2 * 3 = 24
          // times.
          if (effort == 4) {
            bool missing;
            const Bytes other = OracleAlpha(file, &missing);
            if (missing) {
              ASSERT_FALSE(in_ci) << "oracle-webp is missing";
            } else {
              EXPECT_EQ(other, plane);
            }
          }
        }
      }
    }
  }
}

TEST(AlphaEncode, FormatChoices) {
  std::mt19937 rng(4);
  // Ten levels with the fast choice: no filter.
  const Bytes ten = Plane(1, rng);
  EXPECT_EQ((Encode(ten, 1, WEBP_FILTER_FAST, 4, 100)[0] >> 2) & 3, WEBP_FILTER_NONE);
  // Noise does not compress: stored raw, keeping the chosen filter.
  const Bytes noise = Plane(2, rng);
  const Bytes raw = Encode(noise, 1, WEBP_FILTER_BEST, 4, 100);
  // Method 0 is recorded although 1 was requested. The size is then one header byte plus 1073
  // samples, and the round trip proves that the recorded filter matches the stored bytes.
  EXPECT_EQ(raw[0] & 3, 0);
  EXPECT_EQ(raw.size(), static_cast<size_t>(kW * kH + 1));
  EXPECT_EQ(DecodeAlpha(LossyWithAlpha(raw)), noise);
  // Bad arguments.
  uint8_t* out;
  size_t size;
  // Method 2 lies past the highest method, 1, and on the next line quality 101 lies past 100. Only
  // the return value is looked at, so out and size may stay unset.
  EXPECT_FALSE(EncodeAlpha(noise.data(), kW, kH, kW, 2, 0, 4, 100, &out, &size, nullptr, nullptr));
  EXPECT_FALSE(EncodeAlpha(noise.data(), kW, kH, kW, 1, 0, 4, 101, &out, &size, nullptr, nullptr));
}

TEST(AlphaEncode, LevelReductionKeepsFewLevels) {
  std::mt19937 rng(5);
  const Bytes smooth = Plane(0, rng);
  for (int quality : {0, 50, 90}) {
    // The expected limits are 2 levels for quality 0, 12 for 50 and 16 + 20 * 8 = 176 for 90.
    // Fewer may remain, hence the upper bound below.
    const int levels = (quality <= 70) ? 2 + quality / 5 : 16 + (quality - 70) * 8;
    const Bytes payload = Encode(smooth, 1, WEBP_FILTER_NONE, 4, quality);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload[0] >> 4, 1);  // marked as reduced
    const Bytes decoded = DecodeAlpha(LossyWithAlpha(payload));
    ASSERT_EQ(decoded.size(), smooth.size());
    const std::set<uint8_t> distinct(decoded.begin(), decoded.end());
    EXPECT_LE(distinct.size(), static_cast<size_t>(levels)) << quality;
  }
  // Fewer distinct values than levels: nothing changes.
  Bytes two = Plane(3, rng);
  const Bytes copy = two;
  // Starting from 1 proves that the call writes the zero itself.
  uint64_t sse = 1;
  ASSERT_TRUE(QuantizeLevels(two.data(), kW, kH, 4, &sse));
  EXPECT_EQ(two, copy);
  EXPECT_EQ(sse, 0u);
  // One level is below the smallest accepted number.
  EXPECT_FALSE(QuantizeLevels(two.data(), kW, kH, 1, nullptr));
}

TEST(AlphaEncode, FilterEstimateFollowsTheStructure) {
  Bytes rows(64 * 64), cols(64 * 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Slow ramps one way, alternating bands the other.
      rows[y * 64 + x] = static_cast<uint8_t>((y % 4 < 2) * 60 + x * 3);
      cols[y * 64 + x] = static_cast<uint8_t>((x % 4 < 2) * 60 + y * 3);
    }
  }
  EXPECT_EQ(WebPEstimateBestFilter(rows.data(), 64, 64, 64), WEBP_FILTER_HORIZONTAL);
  EXPECT_EQ(WebPEstimateBestFilter(cols.data(), 64, 64, 64), WEBP_FILTER_VERTICAL);
}

TEST(AlphaEncode, ThreadedJobGivesTheSamePayload) {
  std::mt19937 rng(6);
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = kW;
  pic.height = kH;
  // The colour space must be set before the allocation, since it decides whether an alpha plane is
  // created.
  pic.colorspace = WEBP_YUV420A;
  ASSERT_TRUE(WebPPictureAlloc(&pic));
  const Bytes plane = Plane(0, rng);
  for (int y = 0; y < kH; ++y) memcpy(pic.a + y * pic.a_stride, &plane[y * kW], kW);
  Bytes payloads[2];
  for (int threads = 0; threads <= 1; ++threads) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.thread_level = threads;
    config.alpha_filtering = 2;
    VP8EncAlpha alpha;
    // The calls must come in this order: start may launch the job on a worker, and finish waits
    // for it and makes the payload available. The bytes are copied before the delete, which ends
    // the life of alpha_data_.
    ASSERT_TRUE(VP8EncInitAlpha(&alpha, &config, &pic));
    ASSERT_TRUE(alpha.has_alpha_);
    ASSERT_TRUE(VP8EncStartAlpha(&alpha));
    ASSERT_TRUE(VP8EncFinishAlpha(&alpha));
    payloads[threads].assign(alpha.alpha_data_, alpha.alpha_data_ + alpha.alpha_data_size_);
    EXPECT_TRUE(VP8EncDeleteAlpha(&alpha));
  }
  EXPECT_FALSE(payloads[0].empty());
  EXPECT_EQ(payloads[0], payloads[1]);
  // An opaque picture has no payload at all.
  for (int y = 0; y < kH; ++y) memset(pic.a + y * pic.a_stride, 255, kW);
  WebPConfig config;
  WebPConfigInit(&config);
  VP8EncAlpha alpha;
  ASSERT_TRUE(VP8EncInitAlpha(&alpha, &config, &pic));
  // The picture is scanned for values other than 255, so an alpha plane alone doesn't count as
  // alpha. Starting the job then succeeds without producing data.
  EXPECT_FALSE(alpha.has_alpha_);
  ASSERT_TRUE(VP8EncStartAlpha(&alpha));
  EXPECT_EQ(alpha.alpha_data_, nullptr);
  VP8EncDeleteAlpha(&alpha);
  WebPPictureFree(&pic);
}

}  // namespace

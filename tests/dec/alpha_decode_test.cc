// Alpha planes of lossy pictures: uncompressed payloads with every filter
// (made by an independent tool), compressed payloads from our alpha encoder
// (through the API, vordec and the independent checker), the header checks,
// and level smoothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/vp8l_writer.h"
#include "common/webp_builder.h"
#include "gtest/gtest.h"
#include "src/api/decode.h"
#include "src/dsp/filters.h"
#include "src/api/encode.h"
#include "src/enc/alpha_enc.h"
#include "src/enc/vp8l_enc.h"
#include "src/utils/bit_writer_utils.h"
#include "src/utils/quant_levels_dec_utils.h"
#include "src/utils/utils.h"

namespace {

using vortest::ReadFile;

// Feeds alpha planes through the decoder and checks that they come back byte for byte, plain,
// cropped, malformed or smoothed. A known 37x29 plane is filtered and packed behind a one-byte
// header, either by the encoder or bit by bit here. WithAlph then puts that payload next to a
// fixed lossy frame, and DecodeYUVA turns the file into tightly packed planes to compare.
// Smoothing is checked against a slow reference version, first directly and then through the
// decoder. The helpers share the 37x29 size as literal numbers, so another fixture size means
// changing them together.
std::string Fixture(const std::string& name) {
  return std::string(VOR_TEST_DATA_DIR) + "/dec/vp8/" + name;
}

// The 37x29 plane of the PGM fixture.
std::vector<uint8_t> ExpectedAlpha() {
  // The pixels are the last 1073 bytes (37 * 29) of the PGM, so counting back from the end skips
  // its text header without parsing it. The fixture must be readable and at least that long.
  const std::vector<uint8_t> pgm = ReadFile(Fixture("small_alpha.pgm"));
  const size_t n = 37 * 29;
  return std::vector<uint8_t>(pgm.end() - n, pgm.end());
}

const size_t kAlphHeaderByte = 38;  // RIFF 12 + VP8X 18 + ALPH chunk header 8

// The planes are stored without row padding, so they compare directly with tightly packed data.
// They stay empty unless status is VP8_STATUS_OK.
struct Decoded {
  VP8StatusCode status;
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v, a;
};

// A negative crop_top means no cropping. Otherwise the window keeps the full 37-pixel width and
// takes crop_h rows from crop_top.
Decoded DecodeYUVA(const std::vector<uint8_t>& file, int crop_top = -1, int crop_h = 0) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_YUVA;
  if (crop_top >= 0) {
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = crop_top;
    config.options.crop_width = 37;
    config.options.crop_height = crop_h;
  }
  Decoded d;
  d.status = WebPDecode(file.data(), file.size(), &config);
  if (d.status == VP8_STATUS_OK) {
    const WebPYUVABuffer& b = config.output.u.YUVA;
    d.width = config.output.width;
    d.height = config.output.height;
    // Rows are copied one at a time because the decoder's stride may be wider than the picture.
    for (int j = 0; j < d.height; ++j) {
      d.y.insert(d.y.end(), b.y + j * b.y_stride, b.y + j * b.y_stride + d.width);
      d.a.insert(d.a.end(), b.a + j * b.a_stride, b.a + j * b.a_stride + d.width);
    }
    // Chroma sizes round up: 37x29 luma gives 19x15 samples in each of U and V.
    for (int j = 0; j < (d.height + 1) / 2; ++j) {
      d.u.insert(d.u.end(), b.u + j * b.u_stride, b.u + j * b.u_stride + (d.width + 1) / 2);
      d.v.insert(d.v.end(), b.v + j * b.v_stride, b.v + j * b.v_stride + (d.width + 1) / 2);
    }
  }
  // The pixels have been copied by now, so the decoder's buffer can go; this also runs when
  // decoding failed.
  WebPFreeDecBuffer(&config.output);
  return d;
}

TEST(AlphaDecode, EveryFilterGivesThePlaneExactly) {
  const std::vector<uint8_t> alpha = ExpectedAlpha();
  const std::vector<uint8_t> yuv = ReadFile(Fixture("small.yuv"));
  // 1643 is the Y plane plus two chroma planes: 37 * 29 + 2 * (19 * 15) = 1073 + 570.
  ASSERT_EQ(yuv.size(), 1643u);
  for (int filter = 0; filter < 4; ++filter) {
    SCOPED_TRACE(filter);
    const std::vector<uint8_t> file = ReadFile(Fixture("small_alpha" + std::to_string(filter) + ".webp"));
    ASSERT_FALSE(file.empty());
    const Decoded d = DecodeYUVA(file);
    ASSERT_EQ(d.status, VP8_STATUS_OK);
    EXPECT_EQ(d.a, alpha);
    // The alpha filter must not affect colour, so all four files are held to the same Y, U, V
    // bytes, joined in the order of the .yuv file.
    std::vector<uint8_t> planes = d.y;
    planes.insert(planes.end(), d.u.begin(), d.u.end());
    planes.insert(planes.end(), d.v.begin(), d.v.end());
    EXPECT_TRUE(planes == yuv);
  }
}

// Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves this helper but
// does not by itself stop the calling test.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* const f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

// The small lossy frame with `payload` as its ALPH chunk.
std::vector<uint8_t> WithAlph(const std::vector<uint8_t>& payload) {
  // Dropping the 12-byte RIFF header leaves the VP8 chunk with its own chunk header intact. It
  // goes after ALPH, since the container wants alpha before the frame it belongs to.
  const std::vector<uint8_t> simple = ReadFile(Fixture("small.webp"));
  const std::vector<uint8_t> vp8_chunk(simple.begin() + 12, simple.end());
  return vortest::Riff(vortest::Cat({vortest::VP8X(0x10, 37, 29), vortest::Chunk("ALPH", payload),
                                     vp8_chunk}));
}

// A plane with few levels, runs and noise, so every filter and the lossless
// coder's tools have work to do.
std::vector<uint8_t> MixedAlpha() {
  // The fixed seed gives the same plane on each run.
  std::mt19937 rng(9);
  std::vector<uint8_t> a(37 * 29);
  for (int y = 0; y < 29; ++y) {
    for (int x = 0; x < 37; ++x) {
      uint8_t v = static_cast<uint8_t>(x * 5 + y * 3);
      // Later rules override earlier ones: columns 26 and up switch between 0 and 255 every four
      // rows, then rows 21 and up become noise across the full width. The ramp left over peaks at
      // 25 * 5 + 20 * 3 = 185, so it does not wrap.
      if (x > 25) v = (y & 4) ? 255 : 0;
      if (y > 20) v = static_cast<uint8_t>(rng());
      a[y * 37 + x] = v;
    }
  }
  return a;
}

// A compressed payload with a chosen filter: the filtered plane in the green
// bytes of a lossless stream, as the alpha encoder writes it (its own filter
// choice is tried below too, through EncodeAlpha).
std::vector<uint8_t> LosslessPayload(const std::vector<uint8_t>& plane, int filter) {
  // Starting from a copy means the unfiltered case needs no kernel call. A failure further down
  // returns an empty payload, which the calling test rejects.
  std::vector<uint8_t> filtered = plane;
  if (filter != WEBP_FILTER_NONE) WebPFilters[filter](plane.data(), 37, 29, 37, filtered.data());
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = 37;
  pic.height = 29;
  pic.use_argb = 1;
  if (!WebPPictureAlloc(&pic)) return {};
  for (int j = 0; j < 29; ++j) {
    // The shift by 8 places the value in the green byte and leaves alpha, red and blue at 0.
    for (int i = 0; i < 37; ++i) pic.argb[j * pic.argb_stride + i] = filtered[j * 37 + i] << 8;
  }
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  // Every pixel here has alpha 0, so exact is set to keep the encoder from treating the colour
  // under transparent pixels as free to change.
  config.exact = 1;
  config.method = 4;
  VP8LBitWriter bw;
  std::vector<uint8_t> payload;
  if (VP8LBitWriterInit(&bw, 256) && VP8LEncodeStream(&config, &pic, &bw, 0) == VP8_ENC_OK &&
      !bw.error_) {
    const size_t n = VP8LBitWriterNumBytes(&bw);
    const uint8_t* const bytes = VP8LBitWriterFinish(&bw);
    // The header byte has the method in bits 0-1 and the filter in bits 2-3: lossless with filter
    // 3 gives 1 | 12 = 0x0d.
    payload.push_back(static_cast<uint8_t>(1 | (filter << 2)));
    payload.insert(payload.end(), bytes, bytes + n);
  }
  VP8LBitWriterWipeOut(&bw);
  WebPPictureFree(&pic);
  return payload;
}

// Held differs from the source plane when the encoder reduced the levels, so decoding is compared
// with held and not with the input.
struct AlphaCase {
  std::string name;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> held;  // the plane the payload holds
};

TEST(AlphaDecode, CompressedPayloadsGiveTheirPlaneHereInVordecAndElsewhere) {
  const std::vector<uint8_t> plane = MixedAlpha();
  std::vector<AlphaCase> cases;
  for (int filter = WEBP_FILTER_NONE; filter < WEBP_FILTER_LAST; ++filter) {
    cases.push_back({"filter " + std::to_string(filter), LosslessPayload(plane, filter), plane});
  }
  for (int quality : {100, 60}) {
    for (int filter : {WEBP_FILTER_NONE, WEBP_FILTER_FAST, WEBP_FILTER_BEST}) {
      std::vector<uint8_t> held = plane;
      if (quality < 100) {
        // The level-reduced plane, read back from a raw payload.
        uint8_t* raw = nullptr;
        size_t raw_size = 0;
        uint64_t sse = 0;
        // Method 0 without a filter stores the reduced plane as it is after the header byte, which
        // shows what the compressed payload of the same quality must decode to.
        ASSERT_TRUE(EncodeAlpha(plane.data(), 37, 29, 37, 0, WEBP_FILTER_NONE, 4, quality, &raw,
                                &raw_size, &sse, nullptr));
        ASSERT_EQ(raw_size, 1u + plane.size());
        held.assign(raw + 1, raw + raw_size);
        WebPSafeFree(raw);
        // Without a real change here, quality 60 would test nothing beyond quality 100.
        ASSERT_NE(held, plane);
      }
      uint8_t* out = nullptr;
      size_t size = 0;
      uint64_t sse = 0;
      ASSERT_TRUE(EncodeAlpha(plane.data(), 37, 29, 37, 1, filter, 4, quality, &out, &size, &sse,
                              nullptr));
      cases.push_back({"EncodeAlpha quality " + std::to_string(quality) + " filter mode " +
                           std::to_string(filter),
                       std::vector<uint8_t>(out, out + size), held});
      WebPSafeFree(out);
    }
  }
  // A missing checker fails the test under CI; on other machines just the cross-check is skipped.
  const bool in_ci = getenv("CI") != nullptr && std::string(getenv("CI")) == "true";
  const bool have_oracle = std::system("command -v oracle-webp >/dev/null 2>&1") == 0;
  if (!have_oracle && in_ci) FAIL() << "oracle-webp is missing (CI=true)";
  const std::string d = vortest::MakeTempDir("alphadec");
  ASSERT_FALSE(d.empty());
  const std::string vordec = std::string(VOR_BIN_DIR) + "/vordec";
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.payload.empty());
    // Makes sure the case really exercises the lossless path and not a raw payload.
    ASSERT_EQ(c.payload[0] & 3, 1);  // lossless compression
    const std::vector<uint8_t>& held = c.held;
    const std::vector<uint8_t> file = WithAlph(c.payload);
    const Decoded dec = DecodeYUVA(file);
    ASSERT_EQ(dec.status, VP8_STATUS_OK);
    EXPECT_EQ(dec.a, held);

    const std::string in = d + "/in.webp";
    WriteFile(in, file);
    const std::string q = " -quiet -o " + d;
    // Each case reuses the same file names, so the exit status is asserted before reading;
    // otherwise output from an earlier case could be compared.
    ASSERT_EQ(std::system((vordec + " " + in + " -alpha" + q + "/a.pgm").c_str()), 0);
    const std::vector<uint8_t> pgm = ReadFile(d + "/a.pgm");
    ASSERT_GE(pgm.size(), held.size());
    EXPECT_TRUE(std::equal(held.begin(), held.end(), pgm.end() - held.size()));
    ASSERT_EQ(std::system((vordec + " " + in + " -pam" + q + "/a.pam").c_str()), 0);
    const std::vector<uint8_t> pam = ReadFile(d + "/a.pam");
    ASSERT_GE(pam.size(), 4 * held.size());
    // The PAM data is four bytes per pixel at the end of the file, with alpha fourth, so pixel i
    // has its alpha at start + 4 * i + 3.
    const size_t start = pam.size() - 4 * held.size();
    for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(pam[start + 4 * i + 3], held[i]) << i;
    if (have_oracle) {
      // The whole YUVA output, byte for byte.
      ASSERT_EQ(std::system((vordec + " " + in + " -yuv" + q + "/ours.yuv").c_str()), 0);
      ASSERT_EQ(std::system(("oracle-webp yuva " + in + " " + d + "/other.yuv >/dev/null").c_str()), 0);
      EXPECT_EQ(ReadFile(d + "/ours.yuv"), ReadFile(d + "/other.yuv"));
    }
  }
  std::system(("rm -rf " + d).c_str());
}

TEST(AlphaDecode, CroppedPlaneEqualsTheSameRowsUncropped) {
  const std::vector<uint8_t> alpha = ExpectedAlpha();
  for (int filter = 0; filter < 4; ++filter) {
    SCOPED_TRACE(filter);
    const std::vector<uint8_t> file = ReadFile(Fixture("small_alpha" + std::to_string(filter) + ".webp"));
    const Decoded d = DecodeYUVA(file, 10, 12);
    ASSERT_EQ(d.status, VP8_STATUS_OK);
    ASSERT_EQ(d.height, 12);
    // The window covers rows 10 to 21, so its first byte matches offset 370 of the full plane.
    // Filters that predict from the row above still depend on the rows before the window.
    EXPECT_TRUE(std::equal(d.a.begin(), d.a.end(), alpha.begin() + 10 * 37));
  }
}

TEST(AlphaDecodeMalformed, BadHeadersAndShortPayloadsFail) {
  const std::vector<uint8_t> good = ReadFile(Fixture("small_alpha1.webp"));
  // Confirms that the offset really lands on the ALPH header before the loop overwrites that byte.
  ASSERT_EQ(good[kAlphHeaderByte], 0x04);  // raw, horizontal filter
  for (uint8_t header : {0x44, 0x24, 0x02, 0x03}) {  // reserved bit, pre-processing 2, methods 2, 3
    SCOPED_TRACE(static_cast<int>(header));
    std::vector<uint8_t> file = good;
    file[kAlphHeaderByte] = header;
    EXPECT_EQ(DecodeYUVA(file).status, VP8_STATUS_BITSTREAM_ERROR);
  }
  // A raw payload shorter than the plane: the declared chunk size is cut.
  std::vector<uint8_t> file = good;
  // The size counts the header byte, so 29 of the 1073 plane bytes remain.
  const uint32_t alph_size = 30;
  file[34] = static_cast<uint8_t>(alph_size);
  file[35] = file[36] = file[37] = 0;
  // Removes bytes 68 to 1111, the rest of the 1074-byte payload. Together with the new chunk and
  // RIFF sizes this keeps the container consistent, so it is the short plane that must be refused.
  // Both sizes are even, so no padding byte is involved.
  file.erase(file.begin() + kAlphHeaderByte + alph_size, file.begin() + kAlphHeaderByte + 1074);
  // A RIFF size leaves out the first 8 bytes, the tag and the size field itself, and is stored
  // little-endian.
  const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  EXPECT_NE(DecodeYUVA(file).status, VP8_STATUS_OK);
}

TEST(AlphaSmoothing, RadiusFollowsStrengthAndSize) {
  // Four levels in bands; smoothing must keep min and max pixels and leave
  // the last `radius` rows alone.
  const int w = 9, h = 9;
  // The levels are 0, 60, 120 and 180, so 0 and 180 are the extremes that must survive.
  std::vector<uint8_t> plane(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) plane[y * w + x] = static_cast<uint8_t>(((x + y) % 4) * 60);
  }
  std::vector<uint8_t> smoothed = plane;
  ASSERT_TRUE(WebPDequantizeLevels(smoothed.data(), w, h, w, 100));  // radius 4
  for (int i = 0; i < w * h; ++i) {
    if (plane[i] == 0 || plane[i] == 180) {
      EXPECT_EQ(smoothed[i], plane[i]);
    }
  }
  for (int i = (h - 4) * w; i < w * h; ++i) EXPECT_EQ(smoothed[i], plane[i]);
  // Guards against a smoother that passes the checks above by doing nothing.
  EXPECT_NE(smoothed, plane);
  // Two levels only: unchanged. Bad strength: refused.
  std::vector<uint8_t> two(w * h);
  for (int i = 0; i < w * h; ++i) two[i] = (i & 1) ? 200 : 10;
  std::vector<uint8_t> copy = two;
  ASSERT_TRUE(WebPDequantizeLevels(copy.data(), w, h, w, 100));
  EXPECT_EQ(copy, two);
  EXPECT_FALSE(WebPDequantizeLevels(copy.data(), w, h, w, 101));
  // 3 pixels wide: radius 1, so only the last row is untouched.
  std::vector<uint8_t> narrow(3 * 6);
  for (int i = 0; i < 18; ++i) narrow[i] = static_cast<uint8_t>((i % 3) * 50 + (i / 3) * 5);
  std::vector<uint8_t> n2 = narrow;
  ASSERT_TRUE(WebPDequantizeLevels(n2.data(), 3, 6, 3, 100));
  for (int i = 15; i < 18; ++i) EXPECT_EQ(n2[i], narrow[i]);
}

// --- Payloads written here, for each method, path and filter. ---

using vortest::BitWriter;
using vortest::CanonicalCode;

// Prediction filters as the format defines them, pixel by pixel.
std::vector<uint8_t> RefFilter(const std::vector<uint8_t>& p, int w, int h, int filter) {
  // Predictions read the original plane, not the residues in out. Filters 1 to 3 share the
  // borders: the first row predicts from the left, the first column from above, and the top-left
  // pixel from 0.
  std::vector<uint8_t> out(p.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      int pred;
      if (filter == 0) {
        pred = 0;
      } else if (y == 0) {
        pred = x == 0 ? 0 : p[i - 1];
      } else if (x == 0 || filter == 2) {
        pred = p[i - w];
      } else if (filter == 1) {
        pred = p[i - 1];
      } else {
        // Left 200, above 100 and corner 50 predict 250.
        pred = std::clamp(p[i - 1] + p[i - w] - p[i - w - 1], 0, 255);
      }
      // The residue wraps modulo 256: value 10 with prediction 250 gives -240, stored as 16, and
      // adding 250 modulo 256 restores 10.
      out[i] = static_cast<uint8_t>(p[i] - pred);
    }
  }
  return out;
}

// Method 1 without transforms (decoded through ARGB pixels), or with a
// 256-colour palette whose entry i has green i and trivial red, blue and
// alpha codes (decoded byte by byte).
std::vector<uint8_t> LosslessAlphaStream(const std::vector<uint8_t>& values, bool palette) {
  // No signature or size is written, because the alpha stream takes its dimensions from the frame.
  BitWriter bw;
  // The green alphabet has 256 literals plus 24 length codes. The length codes get length 0, and
  // 256 literals of 8 bits fill the code exactly, so each literal's canonical codeword equals its
  // value.
  std::vector<int> flat_green(280, 0);
  std::fill(flat_green.begin(), flat_green.begin() + 256, 8);
  const CanonicalCode green(flat_green), flat(std::vector<int>(256, 8));
  if (palette) {
    // A transform is present, of type 3 (colour indexing), with its size stored minus one: 255
    // means 256 entries.
    bw.Put(1, 1);
    bw.Put(3, 2);
    bw.Put(255, 8);
    bw.Put(0, 1);  // palette sub-image: no cache; flat codes; deltas
    bw.NormalCode(flat_green);
    for (int c = 0; c < 3; ++c) bw.NormalCode(std::vector<int>(256, 8));
    bw.SimpleCode(0);
    // Palette entries are stored as differences from the previous one, in the order green, red,
    // blue, alpha. Entry 0 is green 0 with alpha 0xff; each later entry adds 1 to green and 0 to
    // the rest, so entry i ends up with green i.
    for (int i = 0; i < 256; ++i) {
      green.Write(&bw, i == 0 ? 0 : 1);
      flat.Write(&bw, 0);
      flat.Write(&bw, 0);
      flat.Write(&bw, i == 0 ? 0xff : 0);
    }
  }
  bw.Put(0, 1);  // no more transforms
  bw.Put(0, 1);  // no cache
  bw.Put(0, 1);  // no entropy image
  bw.NormalCode(flat_green);
  // Red, blue, alpha and distance have one symbol each and cost no bits, so a pixel is just its
  // green codeword.
  bw.SimpleCode(0);
  bw.SimpleCode(0);
  bw.SimpleCode(0xff);
  bw.SimpleCode(0);
  for (uint8_t v : values) green.Write(&bw, v);
  return bw.bytes;
}

std::vector<uint8_t> AlphPayload(const std::vector<uint8_t>& plane, int method, int filter, bool palette,
                                 bool reduced) {
  const std::vector<uint8_t> filtered = RefFilter(plane, 37, 29, filter);
  // Bit 4 marks a level-reduced plane: method 1, filter 3 and reduced give 1 | 12 | 16 = 0x1d.
  std::vector<uint8_t> payload = {static_cast<uint8_t>(method | filter << 2 | (reduced ? 1 << 4 : 0))};
  const std::vector<uint8_t> data = method == 0 ? filtered : LosslessAlphaStream(filtered, palette);
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

TEST(AlphaDecode, EveryMethodPathAndFilterWrittenHere) {
  std::mt19937 rng(21);
  std::vector<uint8_t> plane(37 * 29);
  // The ramp passes 255 and wraps, which gives the filters sharp steps as well as slopes.
  for (int i = 0; i < 37 * 29; ++i) plane[i] = static_cast<uint8_t>((i % 37) * 7 + (i / 37) * 3 + rng() % 5);
  for (int method = 0; method <= 1; ++method) {
    for (bool palette : {false, true}) {
      // The palette choice has no effect on a raw payload.
      if (method == 0 && palette) continue;
      for (int filter = 0; filter < 4; ++filter) {
        SCOPED_TRACE(testing::Message() << "method " << method << " palette " << palette << " filter " << filter);
        const std::vector<uint8_t> file = WithAlph(AlphPayload(plane, method, filter, palette, false));
        const Decoded d = DecodeYUVA(file);
        ASSERT_EQ(d.status, VP8_STATUS_OK);
        EXPECT_EQ(d.a, plane);
        // A window from row 12: filtered rows above it are still unfiltered.
        const Decoded c = DecodeYUVA(file, 12, 11);
        ASSERT_EQ(c.status, VP8_STATUS_OK);
        EXPECT_TRUE(std::equal(c.a.begin(), c.a.end(), plane.begin() + 12 * 37));
      }
    }
  }
}

TEST(AlphaDecodeMalformed, PayloadsWrittenHere) {
  std::vector<uint8_t> plane(37 * 29, 77);
  // Only the header byte; a lossless stream cut short; one that is not a
  // stream at all (a repeated transform).
  EXPECT_EQ(DecodeYUVA(WithAlph({0x01})).status, VP8_STATUS_BITSTREAM_ERROR);
  std::vector<uint8_t> cut = AlphPayload(plane, 1, 0, true, false);
  cut.resize(cut.size() / 2);
  EXPECT_NE(DecodeYUVA(WithAlph(cut)).status, VP8_STATUS_OK);
  BitWriter bw;
  // Transform type 2 is announced twice; a stream may use each type once at most.
  bw.Put(1, 1);
  bw.Put(2, 2);
  bw.Put(1, 1);
  bw.Put(2, 2);
  // Zero padding keeps the reader supplied, so the repeated transform is the reason for the error
  // rather than missing data.
  bw.Put(0, 64);
  std::vector<uint8_t> bad = bw.bytes;
  bad.insert(bad.begin(), 0x01);
  EXPECT_EQ(DecodeYUVA(WithAlph(bad)).status, VP8_STATUS_BITSTREAM_ERROR);
}

// Smoothing of reduced levels written from the format's definition.
void RefDequantize(uint8_t* data, int w, int h, int stride, int strength) {
  // Each 25 points of strength add one pixel of radius: 24 gives 0, 60 gives 2, 100 gives 4. The
  // next two lines shrink the radius until the window fits, so a 2-pixel-wide plane gets 0 and
  // stays as it is.
  int radius = strength / 25;
  if (2 * radius + 1 > w) radius = (w - 1) / 2;
  if (2 * radius + 1 > h) radius = (h - 1) / 2;
  if (radius <= 0) return;
  std::set<int> values;
  for (int y = 0; y < h; ++y) values.insert(data + y * stride, data + y * stride + w);
  if (values.size() <= 2) return;
  const int lo = *values.begin(), hi = *values.rbegin();
  // Ends up as the smallest gap between neighbouring levels. It is above 0 because the set holds
  // distinct values, so the division in the correction is defined.
  int min_dist = hi - lo;
  for (auto it = std::next(values.begin()); it != values.end(); ++it) min_dist = std::min(min_dist, *it - *std::prev(it));
  // Thresholds are in quarter levels, like the differences passed in. With a gap of 60, t1 is 240
  // and t2 is 180: a difference of 100 corrects by 25, 210 gives 180 * 30 / 60 = 90 and then 22,
  // and 240 or more gives 0, so real edges stay.
  const int t1 = 4 * min_dist, t2 = 3 * min_dist;
  auto correction = [&](int d) {
    const int a = std::abs(d);
    int c = a <= t2 ? a : a < t1 ? t2 * (t1 - a) / (t1 - t2) : 0;
    c >>= 2;
    return d < 0 ? -c : c;
  };
  // A snapshot is needed because data is overwritten during the pass while later windows still
  // have to average the original values.
  const std::vector<uint8_t> src = [&] {
    std::vector<uint8_t> s;
    for (int y = 0; y < h; ++y) s.insert(s.end(), data + y * stride, data + y * stride + w);
    return s;
  }();
  // Dividing 2^18 by the window area and later shifting by 16 leaves four times the mean, hence
  // the comparison with 4 * v.
  const uint32_t scale = (1u << 18) / ((2 * radius + 1) * (2 * radius + 1));
  for (int row = 0; row + radius < h; ++row) {
    std::vector<uint16_t> column(w, 0), prefix(w, 0);
    for (int j = row - radius; j <= row + radius; ++j) {
      // Rows above the top repeat row 0. There is no such rule at the bottom, so the outer loop
      // stops radius rows early.
      for (int x = 0; x < w; ++x) column[x] = static_cast<uint16_t>(column[x] + src[std::max(0, j) * w + x]);
    }
    uint16_t run = 0;
    // The running sum may wrap at 16 bits: 40 columns of 9 rows can reach 91800. Window sums stay
    // correct because they are at most 81 * 255 = 20655 and the differences are taken modulo
    // 65536.
    for (int x = 0; x < w; ++x) prefix[x] = run = static_cast<uint16_t>(run + column[x]);
    for (int x = 0; x < w; ++x) {
      uint16_t sum;
      // Each branch adds exactly 2 * radius + 1 columns, folding back at the sides those that
      // would fall outside. With radius 1, x = 0 counts column 0 twice and column 1 once.
      if (x <= radius) sum = static_cast<uint16_t>(prefix[x + radius - 1] + prefix[radius - x]);
      else if (x < w - radius) sum = static_cast<uint16_t>(prefix[x + radius] - prefix[x - radius - 1]);
      else sum = static_cast<uint16_t>(2 * prefix[w - 1] - prefix[2 * w - 2 - radius - x] - prefix[x - radius - 1]);
      const int average = static_cast<int>((sum * scale) >> 16);
      const int v = src[row * w + x];
      // Pixels at the lowest or highest level are skipped, so fully clear and fully solid areas
      // keep their exact values.
      if (v > lo && v < hi) data[row * stride + x] = static_cast<uint8_t>(std::clamp(v + correction(average - 4 * v), 0, 255));
    }
  }
}

std::vector<uint8_t> Levels(int w, int h, int levels, int seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The max calls avoid dividing by zero on one-pixel sides.
      const int smooth = (x * 255 / std::max(1, w - 1) + y * 97 / std::max(1, h - 1) + rng() % 9) % 256;
      // Spreads the levels evenly from 3 upward: three levels give 3, 128 and 253. At least two
      // levels are required.
      p[y * w + x] = static_cast<uint8_t>(smooth * levels / 256 * (250 / (levels - 1)) + 3);
    }
  }
  return p;
}

TEST(AlphaSmoothing, EqualsTheFormulasWrittenHere) {
  int changed = 0;
  for (const auto& [w, h] : {std::pair{5, 7}, std::pair{3, 5}, std::pair{9, 9}, std::pair{40, 13}, std::pair{2, 30}}) {
    for (int levels : {3, 4, 9}) {
      for (int strength : {0, 24, 25, 60, 100}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " levels " << levels << " strength " << strength);
        const std::vector<uint8_t> plane = Levels(w, h, levels, w * h + levels);
        std::vector<uint8_t> got = plane, want = plane;
        ASSERT_TRUE(WebPDequantizeLevels(got.data(), w, h, w, strength));
        RefDequantize(want.data(), w, h, w, strength);
        ASSERT_EQ(got, want);
        changed += got != plane;
      }
    }
  }
  // Of the 75 combinations, 36 have a radius above 0: four sizes, three level counts and three
  // strengths. Requiring 30 changes shows that the comparison is not between untouched planes.
  EXPECT_GE(changed, 30);
  // Rows `stride` apart: bytes between rows are left alone.
  std::vector<uint8_t> padded(12 * 10, 0xee);
  const std::vector<uint8_t> plane = Levels(9, 10, 5, 1);
  // Places 9-pixel rows 12 bytes apart, leaving three 0xee bytes after each that the final
  // comparison also covers.
  for (int y = 0; y < 10; ++y) std::copy(plane.begin() + y * 9, plane.begin() + y * 9 + 9, padded.begin() + y * 12);
  std::vector<uint8_t> want = padded;
  ASSERT_TRUE(WebPDequantizeLevels(padded.data(), 9, 10, 12, 100));
  RefDequantize(want.data(), 9, 10, 12, 100);
  EXPECT_EQ(padded, want);
}

TEST(AlphaSmoothing, DecoderSmoothsReducedPlanesOnly) {
  const std::vector<uint8_t> plane = Levels(37, 29, 6, 2);
  for (int strength : {0, 50, 100}) {
    for (bool reduced : {false, true}) {
      SCOPED_TRACE(testing::Message() << "strength " << strength << " reduced " << reduced);
      const std::vector<uint8_t> file = WithAlph(AlphPayload(plane, 1, 3, true, reduced));
      WebPDecoderConfig config;
      WebPInitDecoderConfig(&config);
      config.output.colorspace = MODE_YUVA;
      config.options.alpha_dithering_strength = strength;
      ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
      std::vector<uint8_t> got;
      const WebPYUVABuffer& b = config.output.u.YUVA;
      for (int y = 0; y < 29; ++y) got.insert(got.end(), b.a + y * b.a_stride, b.a + y * b.a_stride + 37);
      WebPFreeDecBuffer(&config.output);
      std::vector<uint8_t> want = plane;
      // Without the reduced flag the strength must be ignored and the plane come back exact.
      if (reduced) RefDequantize(want.data(), 37, 29, 37, strength);
      EXPECT_EQ(got, want);
      if (reduced && strength > 0) {
        EXPECT_NE(got, plane);
      }
    }
  }
}

}  // namespace

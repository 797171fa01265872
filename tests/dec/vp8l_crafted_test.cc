// Lossless streams written bit by bit for what our encoder never emits:
// every transform combination and order (checked against a plain inverse of
// each transform written here), simple codes of one and two symbols, the
// largest colour cache, thousands of prefix-code groups, widths 1 and 16384,
// and the malformed streams of the format's failure list. Files the
// independent decoder accepts must give it the same pixels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/common/file_util.h"
#include "common/vp8l_writer.h"
#include "common/webp_builder.h"
#include "gtest/gtest.h"
#include "src/api/decode.h"

namespace {

using vortest::BitWriter;
using vortest::Bytes;
using vortest::CanonicalCode;
using Pixels = std::vector<uint32_t>;

Bytes Wrap(const BitWriter& bw) { return vortest::Riff(vortest::Chunk("VP8L", bw.bytes)); }

Pixels Decode(const Bytes& file, VP8StatusCode* status) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_BGRA;
  *status = WebPDecode(file.data(), file.size(), &config);
  Pixels out;
  if (*status == VP8_STATUS_OK) {
    const int w = config.output.width, h = config.output.height;
    out.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      memcpy(&out[static_cast<size_t>(y) * w], config.output.u.RGBA.rgba + y * config.output.u.RGBA.stride,
             static_cast<size_t>(w) * 4);
    }
  }
  WebPFreeDecBuffer(&config.output);
  return out;
}

// The independent decoder's pixels as ARGB words; `ran` is false when it is
// not installed, `accepted` false when it refused the file.
Pixels OracleDecode(const Bytes& file, bool* ran, bool* accepted) {
  *ran = std::system("command -v oracle-webp >/dev/null 2>&1") == 0;
  *accepted = false;
  if (!*ran) return {};
  const std::string dir = vortest::MakeTempDir("vp8lcraft");
  if (dir.empty()) return {};
  const std::string in = std::string(dir) + "/in.webp", out = std::string(dir) + "/out.pam";
  FILE* f = fopen(in.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  *accepted = std::system(("oracle-webp decode -rgba " + in + " " + out + " >/dev/null 2>&1").c_str()) == 0;
  Bytes pam;
  if (FILE* g = fopen(out.c_str(), "rb")) {
    int c;
    while ((c = fgetc(g)) != EOF) pam.push_back(static_cast<uint8_t>(c));
    fclose(g);
  }
  std::system(("rm -rf " + std::string(dir)).c_str());
  const char kEnd[] = "ENDHDR\n";
  auto it = std::search(pam.begin(), pam.end(), kEnd, kEnd + 7);
  Pixels px;
  if (!*accepted || it == pam.end()) return px;
  for (auto p = it + 7; p + 4 <= pam.end(); p += 4) {
    px.push_back(static_cast<uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2]);
  }
  return px;
}

// --- A plain inverse of each transform, from the format's definitions. ---

uint8_t Byte(uint32_t v, int c) { return static_cast<uint8_t>(v >> (8 * c)); }

uint32_t PerByte(uint32_t a, uint32_t b, int (*op)(int, int)) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) out |= static_cast<uint32_t>(op(Byte(a, c), Byte(b, c)) & 0xff) << (8 * c);
  return out;
}
uint32_t Avg(uint32_t a, uint32_t b) {
  return PerByte(a, b, [](int x, int y) { return (x + y) >> 1; });
}
uint32_t AddPixels(uint32_t a, uint32_t b) {
  return PerByte(a, b, [](int x, int y) { return x + y; });
}

uint32_t Predict(int mode, uint32_t L, uint32_t T, uint32_t TR, uint32_t TL) {
  switch (mode) {
    case 1: return L;
    case 2: return T;
    case 3: return TR;
    case 4: return TL;
    case 5: return Avg(Avg(L, TR), T);
    case 6: return Avg(L, TL);
    case 7: return Avg(L, T);
    case 8: return Avg(TL, T);
    case 9: return Avg(T, TR);
    case 10: return Avg(Avg(L, TL), Avg(T, TR));
    case 11: {
      int pl = 0, pt = 0;
      for (int c = 0; c < 4; ++c) {
        pl += std::abs(Byte(T, c) - Byte(TL, c));
        pt += std::abs(Byte(L, c) - Byte(TL, c));
      }
      return pl < pt ? L : T;
    }
    case 12: {
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        const int v = std::clamp(Byte(L, c) + Byte(T, c) - Byte(TL, c), 0, 255);
        out |= static_cast<uint32_t>(v) << (8 * c);
      }
      return out;
    }
    case 13: {
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        const int a = (Byte(L, c) + Byte(T, c)) >> 1;
        const int v = std::clamp(a + (a - Byte(TL, c)) / 2, 0, 255);
        out |= static_cast<uint32_t>(v) << (8 * c);
      }
      return out;
    }
    default: return 0xff000000u;
  }
}

struct Transform {
  int type = 0;
  int bits = 0;   // block bits, or bundle bits for colour indexing
  int xsize = 0;  // width when it was read
  Pixels data;    // sub-image, or the palette as coded (deltas)
  int colours = 0;
};

int DivRoundUp(int a, int bits) { return (a + (1 << bits) - 1) >> bits; }

void InversePredictor(const Transform& t, int h, Pixels* px) {
  const int w = t.xsize, tw = DivRoundUp(w, t.bits);
  Pixels& p = *px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      int mode = (t.data[(y >> t.bits) * tw + (x >> t.bits)] >> 8) & 15;
      if (y == 0) mode = x == 0 ? 0 : 1;
      else if (x == 0) mode = 2;
      const uint32_t L = x > 0 ? p[i - 1] : 0, T = y > 0 ? p[i - w] : 0;
      const uint32_t TL = (x > 0 && y > 0) ? p[i - w - 1] : 0, TR = y > 0 ? p[i - w + 1] : 0;
      p[i] = AddPixels(p[i], Predict(mode, L, T, TR, TL));
    }
  }
}

int Delta(int8_t m, int8_t c) { return (m * c) >> 5; }

void InverseCrossColour(const Transform& t, int h, Pixels* px) {
  const int w = t.xsize, tw = DivRoundUp(w, t.bits);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t& v = (*px)[static_cast<size_t>(y) * w + x];
      const uint32_t m = t.data[(y >> t.bits) * tw + (x >> t.bits)];
      const int8_t g2r = static_cast<int8_t>(m), g2b = static_cast<int8_t>(m >> 8), r2b = static_cast<int8_t>(m >> 16);
      const int8_t g = static_cast<int8_t>(v >> 8);
      const uint8_t r = static_cast<uint8_t>(Byte(v, 2) + Delta(g2r, g));
      const uint8_t b = static_cast<uint8_t>(Byte(v, 0) + Delta(g2b, g) + Delta(r2b, static_cast<int8_t>(r)));
      v = (v & 0xff00ff00u) | static_cast<uint32_t>(r) << 16 | b;
    }
  }
}

void InverseSubtractGreen(Pixels* px) {
  for (uint32_t& v : *px) {
    const uint8_t g = Byte(v, 1);
    v = (v & 0xff00ff00u) | static_cast<uint32_t>(static_cast<uint8_t>(Byte(v, 2) + g)) << 16 |
        static_cast<uint8_t>(Byte(v, 0) + g);
  }
}

Pixels InverseColourIndexing(const Transform& t, int h, const Pixels& in) {
  Pixels table(1u << (8 >> t.bits), 0);
  for (int i = 0; i < t.colours; ++i) table[i] = i == 0 ? t.data[0] : AddPixels(table[i - 1], t.data[i]);
  const int w = t.xsize, cw = DivRoundUp(w, t.bits), per = 1 << t.bits, ibits = 8 >> t.bits;
  Pixels out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t g = Byte(in[static_cast<size_t>(y) * cw + (x >> t.bits)], 1);
      const uint32_t idx = (g >> ((x & (per - 1)) * ibits)) & ((1u << ibits) - 1);
      out[static_cast<size_t>(y) * w + x] = table[idx];
    }
  }
  return out;
}

// --- Writing. ---

// An entropy-coded image of flat 8-bit codes for the four channels: every
// pixel costs 32 bits, any value can be written.
void FlatImage(BitWriter* bw, const Pixels& px, bool main_image) {
  bw->Put(0, 1);                  // no colour cache
  if (main_image) bw->Put(0, 1);  // no entropy image
  std::vector<int> green(280, 0);
  std::fill(green.begin(), green.begin() + 256, 8);
  bw->NormalCode(green);
  for (int c = 0; c < 3; ++c) bw->NormalCode(std::vector<int>(256, 8));
  bw->SimpleCode(0);
  const CanonicalCode g(green), other(std::vector<int>(256, 8));
  for (uint32_t v : px) {
    g.Write(bw, Byte(v, 1));
    other.Write(bw, Byte(v, 2));
    other.Write(bw, Byte(v, 0));
    other.Write(bw, Byte(v, 3));
  }
}

// A picture with the given transforms (types in stream order) over random
// data; `expected` gets what decoding must give. Predictor modes are 0..13,
// or 0..15 with `modes_14_15` (which act as mode 0 here; the independent
// decoder reads them differently, so those files are ours alone).
Bytes TransformedPicture(int w, int h, const std::vector<int>& order, std::mt19937* rng, Pixels* expected,
                         bool modes_14_15 = false) {
  BitWriter bw;
  bw.Header(w, h, 1);
  std::vector<Transform> ts;
  int cw = w;
  const int kColours[] = {1, 2, 3, 4, 5, 11, 16, 17, 100, 256};
  for (int type : order) {
    Transform t;
    t.type = type;
    t.xsize = cw;
    bw.Put(1, 1);
    bw.Put(type, 2);
    if (type == 0 || type == 1) {
      t.bits = 2 + (*rng)() % 3;
      bw.Put(t.bits - 2, 3);
      t.data.resize(static_cast<size_t>(DivRoundUp(cw, t.bits)) * DivRoundUp(h, t.bits));
      for (uint32_t& v : t.data) {
        v = (*rng)();
        if (type == 0 && !modes_14_15) v = (v & ~0xf00u) | ((v >> 8) % 14) << 8;
      }
      FlatImage(&bw, t.data, false);
    } else if (type == 3) {
      t.colours = kColours[(*rng)() % 10];
      t.bits = t.colours > 16 ? 0 : t.colours > 4 ? 1 : t.colours > 2 ? 2 : 3;
      bw.Put(t.colours - 1, 8);
      t.data.resize(t.colours);
      for (uint32_t& v : t.data) v = (*rng)();
      FlatImage(&bw, t.data, false);
      cw = DivRoundUp(cw, t.bits);
    }
    ts.push_back(t);
  }
  bw.Put(0, 1);
  Pixels px(static_cast<size_t>(cw) * h);
  for (uint32_t& v : px) v = (*rng)();
  FlatImage(&bw, px, true);
  for (auto t = ts.rbegin(); t != ts.rend(); ++t) {
    switch (t->type) {
      case 0: InversePredictor(*t, h, &px); break;
      case 1: InverseCrossColour(*t, h, &px); break;
      case 2: InverseSubtractGreen(&px); break;
      default: px = InverseColourIndexing(*t, h, px); break;
    }
  }
  *expected = px;
  return Wrap(bw);
}

void ExpectDecodesTo(const Bytes& file, const Pixels& expected, bool ask_oracle = true) {
  VP8StatusCode status;
  const Pixels got = Decode(file, &status);
  ASSERT_EQ(status, VP8_STATUS_OK);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "pixel " << i;
  if (!ask_oracle) return;
  bool ran, accepted;
  const Pixels other = OracleDecode(file, &ran, &accepted);
  if (!ran || !accepted) return;  // the independent decoder may refuse some
  ASSERT_EQ(other.size(), expected.size()) << "the independent decoder disagrees";
  for (size_t i = 0; i < other.size(); ++i) {
    ASSERT_EQ(other[i], expected[i]) << "the independent decoder disagrees at pixel " << i;
  }
}

void NoTransformsNoCacheHeader(BitWriter* bw, int w, int h) {
  bw->Header(w, h, 0);
  bw->Put(0, 1);
  bw->Put(0, 1);
  bw->Put(0, 1);
}

// A normal green code in which the first `ones` symbols have length 1 and
// the rest of its 280 length 0 (more than two ones over-subscribe it,
// one leaves it incomplete).
void GreenCodeOfLengthOnes(BitWriter* bw, int ones) {
  bw->Put(0, 1);  // normal code
  bw->Put(0, 4);  // 4 code-length codes: orders 17, 18, 0, 1
  bw->Put(0, 3);
  bw->Put(0, 3);
  bw->Put(1, 3);  // length of length-symbol 0
  bw->Put(1, 3);  // length of length-symbol 1
  bw->Put(0, 1);  // no max symbol
  for (int i = 0; i < 280; ++i) bw->Put(i < ones ? 1 : 0, 1);
}

TEST(Vp8lCrafted, EveryTransformCombinationAndOrder) {
  std::mt19937 rng(7);
  int oracle_refusals = 0, cases = 0;
  for (int mask = 0; mask < 16; ++mask) {
    std::vector<int> order;
    for (int t = 0; t < 4; ++t) {
      if (mask & (1 << t)) order.push_back(t);
    }
    do {
      SCOPED_TRACE(::testing::PrintToString(order));
      Pixels expected;
      const Bytes file = TransformedPicture(37, 11, order, &rng, &expected);
      ExpectDecodesTo(file, expected);
      bool ran, accepted;
      OracleDecode(file, &ran, &accepted);
      oracle_refusals += ran && !accepted;
      ++cases;
    } while (std::next_permutation(order.begin(), order.end()));
  }
  EXPECT_EQ(cases, 65);
  EXPECT_EQ(oracle_refusals, 0);
}

TEST(Vp8lCrafted, PredictorModes14And15ActAsMode0) {
  std::mt19937 rng(9);
  for (const std::vector<int>& order : {std::vector<int>{0}, {2, 0}, {0, 3}}) {
    Pixels expected;
    ExpectDecodesTo(TransformedPicture(29, 13, order, &rng, &expected, true), expected, false);
  }
}

TEST(Vp8lCrafted, WidthsOneAndSixteenThousand) {
  std::mt19937 rng(11);
  for (const std::vector<int>& order : {std::vector<int>{3, 2, 0, 1}, {0, 1, 2}, {1, 3}, {}}) {
    for (const auto& [w, h] : {std::pair{1, 9}, std::pair{16384, 2}}) {
      SCOPED_TRACE(w);
      Pixels expected;
      ExpectDecodesTo(TransformedPicture(w, h, order, &rng, &expected), expected);
    }
  }
}

TEST(Vp8lCrafted, SimpleCodesOfOneAndTwoSymbols) {
  BitWriter bw;
  bw.Header(4, 2, 0);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  // green: two symbols, the first in 1 bit (1), the second 200.
  bw.Put(1, 1);
  bw.Put(1, 1);
  bw.Put(0, 1);
  bw.Put(1, 1);
  bw.Put(200, 8);
  // red: one symbol in 1 bit (0); blue: the same symbol twice (no bits);
  // alpha: one 8-bit symbol; distance: a symbol above the alphabet is
  // ignored, leaving a one-symbol code.
  bw.Put(1, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.SimpleCode(0x33, 0x33);
  bw.SimpleCode(0x80);
  bw.SimpleCode(200, 3);
  const int bits[8] = {0, 1, 1, 0, 1, 1, 1, 0};
  Pixels expected;
  for (int b : bits) {
    bw.Put(b, 1);
    expected.push_back(0x80000033u | (b ? 200u : 1u) << 8);
  }
  ExpectDecodesTo(Wrap(bw), expected);
}

TEST(Vp8lCrafted, TwoSymbolSimpleCodeListedLargerFirst) {
  // Both symbols get length 1 and codewords go by symbol value, whatever
  // the listing order: bit 0 is the smaller symbol. (The independent
  // decoder gives codeword 0 to the first listed one, so it is not asked.)
  BitWriter bw;
  NoTransformsNoCacheHeader(&bw, 3, 1);
  bw.SimpleCode(0x90, 0x20);
  bw.SimpleCode(1);
  bw.SimpleCode(2);
  bw.SimpleCode(3);
  bw.SimpleCode(0);
  bw.Put(0, 1);
  bw.Put(1, 1);
  bw.Put(0, 1);
  ExpectDecodesTo(Wrap(bw), {0x03012002u, 0x03019002u, 0x03012002u}, false);
}

TEST(Vp8lCrafted, DistanceBelowOneOnAOnePixelWideImage) {
  // Distance code 4 is the pair (-1, 1): 0 pixels back on a width of 1,
  // which is raised to 1. The distance code names symbol 3 beside an
  // ignored 200.
  BitWriter bw;
  bw.Header(1, 5, 0);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.TwoSymbolCode(280, 0x40, 256 + 1);  // literal, or a copy of length 2
  bw.SimpleCode(0x11);
  bw.SimpleCode(0x22);
  bw.SimpleCode(0xff);
  bw.SimpleCode(200, 3);
  bw.Put(0, 1);
  bw.Put(1, 1);
  bw.Put(1, 1);
  ExpectDecodesTo(Wrap(bw), Pixels(5, 0xff114022u));
}

// A tall picture decoded in one call slides through a window sized by the
// farthest copy its distance code allows (symbol 31: 65416 pixels back, as
// code 65536): copies that reach exactly that far, or one row up, keep
// coming out right after the window has moved many times.
TEST(Vp8lCrafted, CopiesAsFarAsTheDistanceCodeReaches) {
  const int kW = 64, kH = 8000, kFarthest = 65536 - 120;
  BitWriter bw;
  NoTransformsNoCacheHeader(&bw, kW, kH);
  // Literals in 9 bits, length symbol 13 (lengths 97..128, 5 extra bits)
  // in 1 bit; the distance is symbol 0 (one row up) or 31 (14 extra bits).
  std::vector<int> green(280, 0);
  std::fill(green.begin(), green.begin() + 256, 9);
  green[256 + 13] = 1;
  bw.NormalCode(green);
  for (int c = 0; c < 3; ++c) bw.NormalCode(std::vector<int>(256, 8));
  bw.SimpleCode(0, 31);
  const CanonicalCode g(green), other(std::vector<int>(256, 8));
  std::mt19937 rng(41);
  Pixels expected;
  const size_t total = static_cast<size_t>(kW) * kH;
  while (expected.size() < total) {
    const size_t left = total - expected.size();
    if (expected.size() < static_cast<size_t>(kFarthest) || left < 128 || rng() % 4 == 0) {
      const uint32_t v = rng();
      g.Write(&bw, Byte(v, 1));
      other.Write(&bw, Byte(v, 2));
      other.Write(&bw, Byte(v, 0));
      other.Write(&bw, Byte(v, 3));
      expected.push_back(v);
      continue;
    }
    const int length_bits = rng() % 32;
    g.Write(&bw, 256 + 13);
    bw.Put(length_bits, 5);
    int dist = kW;
    if (rng() % 3 == 0) {
      bw.Put(0, 1);
    } else {
      const int dist_bits = (rng() % 2) ? 16383 : rng() % 16384;  // often the farthest
      bw.Put(1, 1);
      bw.Put(dist_bits, 14);
      dist = kFarthest - 16383 + dist_bits;
    }
    for (int i = 0; i < 97 + length_bits; ++i) expected.push_back(expected[expected.size() - dist]);
  }
  ExpectDecodesTo(Wrap(bw), expected);
}

uint32_t CacheIndex(uint32_t argb, int bits) { return (argb * 0x1E35A7BDu) >> (32 - bits); }

// Literals and hits of an 11-bit colour cache, hits taken at random among
// the entries written so far.
Bytes CachePicture(Pixels* expected, int* hits) {
  const int kBits = 11, kW = 64, kH = 16;
  BitWriter bw;
  bw.Header(kW, kH, 1);
  bw.Put(0, 1);
  bw.Put(1, 1);
  bw.Put(kBits, 4);
  bw.Put(0, 1);
  // Literals in 9 bits, the 2048 cache symbols in 12: a complete code.
  std::vector<int> green(280 + (1 << kBits), 12);
  std::fill(green.begin(), green.begin() + 256, 9);
  std::fill(green.begin() + 256, green.begin() + 280, 0);
  bw.NormalCode(green);
  for (int c = 0; c < 3; ++c) bw.NormalCode(std::vector<int>(256, 8));
  bw.SimpleCode(0);
  const CanonicalCode g(green), other(std::vector<int>(256, 8));
  std::mt19937 rng(3);
  Pixels cache(1 << kBits, 0);
  std::vector<uint32_t> used;
  *hits = 0;
  expected->clear();
  for (int i = 0; i < kW * kH; ++i) {
    uint32_t v;
    if (!used.empty() && rng() % 3 != 0) {
      const uint32_t idx = used[rng() % used.size()];
      g.Write(&bw, 280 + idx);
      v = cache[idx];
      ++*hits;
    } else {
      v = rng();
      g.Write(&bw, Byte(v, 1));
      other.Write(&bw, Byte(v, 2));
      other.Write(&bw, Byte(v, 0));
      other.Write(&bw, Byte(v, 3));
    }
    const uint32_t idx = CacheIndex(v, kBits);
    cache[idx] = v;
    used.push_back(idx);
    expected->push_back(v);
  }
  return Wrap(bw);
}

TEST(Vp8lCrafted, LargestColourCache) {
  Pixels expected;
  int hits;
  const Bytes file = CachePicture(&expected, &hits);
  EXPECT_GT(hits, 500);
  ExpectDecodesTo(file, expected);
}

// One group per block of an entropy image whose pixels name `groups` (in
// block order); group g decodes to a fixed colour, plus one bit choosing
// between two greens when `g` is even and `two_greens` is set.
Bytes ManyGroups(int w, int h, int prefix_bits, const std::vector<int>& groups, int group_count,
                 bool two_greens, std::mt19937* rng, Pixels* expected) {
  BitWriter bw;
  bw.Header(w, h, 0);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(1, 1);
  bw.Put(prefix_bits - 2, 3);
  Pixels entropy;
  for (int g : groups) entropy.push_back(static_cast<uint32_t>(g) << 8 | 0xff000000u);
  FlatImage(&bw, entropy, false);
  auto green0 = [](int g) { return g & 0xff; };
  auto green1 = [](int g) { return (g & 0xff) ^ 0x55; };
  auto colour = [](int g, int green) {
    return 0xff000000u | static_cast<uint32_t>((g >> 8) & 0xff) << 16 | green << 8 | ((g * 7) & 0xff);
  };
  for (int g = 0; g < group_count; ++g) {
    if (two_greens && g % 2 == 0) {
      bw.SimpleCode(std::min(green0(g), green1(g)), std::max(green0(g), green1(g)));
    }
    else bw.SimpleCode(green0(g));
    bw.SimpleCode((g >> 8) & 0xff);
    bw.SimpleCode((g * 7) & 0xff);
    bw.SimpleCode(0xff);
    bw.SimpleCode(0);
  }
  const int bw_blocks = DivRoundUp(w, prefix_bits);
  expected->clear();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int g = groups[(y >> prefix_bits) * bw_blocks + (x >> prefix_bits)];
      int green = green0(g);
      if (two_greens && g % 2 == 0) {
        const int bit = (*rng)() & 1;
        const int lo = std::min(green0(g), green1(g)), hi = std::max(green0(g), green1(g));
        green = bit ? hi : lo;
        bw.Put(bit, 1);
      }
      expected->push_back(colour(g, green));
    }
  }
  return Wrap(bw);
}

TEST(Vp8lCrafted, ManyPrefixCodeGroups) {
  std::mt19937 rng(5);
  Pixels expected;
  {
    SCOPED_TRACE("group 4999 in a 2x2 entropy image: groups remapped, unused ones skipped");
    ExpectDecodesTo(ManyGroups(8, 8, 2, {4999, 17, 1200, 4999}, 5000, false, &rng, &expected), expected);
  }
  {
    SCOPED_TRACE("1600 groups, each used by one block, in shuffled order");
    std::vector<int> groups(1600);
    std::iota(groups.begin(), groups.end(), 0);
    std::shuffle(groups.begin(), groups.end(), rng);
    ExpectDecodesTo(ManyGroups(160, 160, 2, groups, 1600, true, &rng, &expected), expected);
  }
  {
    SCOPED_TRACE("900 groups, some unused, codes that read bits");
    std::vector<int> groups(30 * 30);
    for (int& g : groups) g = rng() % 900;
    groups[0] = 899;
    ExpectDecodesTo(ManyGroups(117, 119, 2, groups, 900, true, &rng, &expected), expected);
  }
}

// Incremental decoding in pieces of `piece` bytes (appended, or one growing
// buffer): every suspension resumes to the same pixels, and the rows shown
// as decoded while suspended are already final (never rows of pixels made
// up past the end of the data). Returns the number of pieces whose rows
// were checked that way.
int DecodeInPieces(const Bytes& file, size_t piece, bool update, const Pixels& expected, Pixels* out) {
  WebPIDecoder* idec = WebPINewRGB(MODE_BGRA, nullptr, 0, 0);
  if (idec == nullptr) return 0;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  int partial_checks = 0;
  auto rows = [&](int* last_y, int* w, int* h) {
    int stride;
    const uint8_t* rgba = WebPIDecGetRGB(idec, last_y, w, h, &stride);
    Pixels px;
    if (rgba == nullptr) return px;
    for (int y = 0; y < *last_y; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(rgba + static_cast<size_t>(y) * stride);
      px.insert(px.end(), row, row + *w);
    }
    return px;
  };
  for (size_t done = 0; done < file.size() && status == VP8_STATUS_SUSPENDED;) {
    const size_t n = std::min(piece, file.size() - done);
    status = update ? WebPIUpdate(idec, file.data(), done + n) : WebPIAppend(idec, file.data() + done, n);
    done += n;
    int last_y = 0, w = 0, h = 0;
    const Pixels partial = rows(&last_y, &w, &h);
    if (status == VP8_STATUS_SUSPENDED && last_y > 0) {
      EXPECT_TRUE(std::equal(partial.begin(), partial.end(), expected.begin())) << "rows before " << last_y;
      ++partial_checks;
    }
  }
  int last_y = 0, w = 0, h = 0;
  out->clear();
  if (status == VP8_STATUS_OK) {
    *out = rows(&last_y, &w, &h);
    if (last_y != h) out->clear();
  }
  WebPIDelete(idec);
  return partial_checks;
}

TEST(Vp8lCrafted, IncrementalDecodingResumesToTheSamePixels) {
  std::mt19937 rng(23);
  struct Picture {
    const char* name;
    Bytes file;
    Pixels expected;
    int height = 0;
  };
  std::vector<Picture> pictures(3);
  int hits;
  pictures[0].name = "colour cache";
  pictures[0].file = CachePicture(&pictures[0].expected, &hits);
  pictures[0].height = 16;
  pictures[1].name = "all transforms";
  pictures[1].file = TransformedPicture(37, 21, {3, 0, 1, 2}, &rng, &pictures[1].expected);
  pictures[1].height = 21;
  pictures[2].name = "many groups";
  std::vector<int> groups(1600);
  std::iota(groups.begin(), groups.end(), 0);
  std::shuffle(groups.begin(), groups.end(), rng);
  pictures[2].file = ManyGroups(160, 160, 2, groups, 1600, true, &rng, &pictures[2].expected);
  pictures[2].height = 160;
  for (const Picture& p : pictures) {
    // Small pieces only where the header is short: until it is complete
    // every piece parses it again.
    const std::vector<size_t> pieces =
        p.file.size() > 5000 ? std::vector<size_t>{997, 5003} : std::vector<size_t>{1, 13, 300};
    for (size_t piece : pieces) {
      for (bool update : {false, true}) {
        SCOPED_TRACE(testing::Message() << p.name << " pieces of " << piece << (update ? " updated" : " appended"));
        Pixels got;
        const int checks = DecodeInPieces(p.file, piece, update, p.expected, &got);
        EXPECT_EQ(got, p.expected);
        // Rows come out in blocks of 16: a 16-row picture shows none before
        // it is complete.
        if (piece < p.file.size() / 4 && p.height > 16) {
          EXPECT_GT(checks, 0);
        }
      }
    }
  }
}

// --- Malformed streams: each rejected with its status, never a crash. ---

TEST(Vp8lCraftedMalformed, FailureListIsRejected) {
  struct Case {
    const char* name;
    BitWriter bw;
  };
  std::vector<Case> cases;
  {
    Case c{"bad signature", {}};
    c.bw.Put(0x2e, 8);
    c.bw.Put(0, 32);
    cases.push_back(c);
  }
  {
    Case c{"bad version", {}};
    c.bw.Put(0x2f, 8);
    c.bw.Put(0, 28);
    c.bw.Put(0, 1);
    c.bw.Put(1, 3);
    cases.push_back(c);
  }
  {
    Case c{"repeated transform", {}};
    c.bw.Header(2, 2, 0);
    c.bw.Put(1, 1);
    c.bw.Put(2, 2);
    c.bw.Put(1, 1);
    c.bw.Put(2, 2);
    cases.push_back(c);
  }
  {
    Case c{"cache bits 12", {}};
    c.bw.Header(2, 2, 0);
    c.bw.Put(0, 1);
    c.bw.Put(1, 1);
    c.bw.Put(12, 4);
    cases.push_back(c);
  }
  {
    // Normal code whose lengths over-subscribe: three symbols of length 1.
    Case c{"over-subscribed code", {}};
    NoTransformsNoCacheHeader(&c.bw, 2, 2);
    GreenCodeOfLengthOnes(&c.bw, 3);
    cases.push_back(c);
  }
  {
    Case c{"incomplete code", {}};
    NoTransformsNoCacheHeader(&c.bw, 2, 2);
    GreenCodeOfLengthOnes(&c.bw, 1);  // one length-1 symbol...
    cases.push_back(c);
  }
  {
    Case c{"copy before anything is decoded", {}};
    NoTransformsNoCacheHeader(&c.bw, 4, 1);
    c.bw.TwoSymbolCode(280, 0x40, 256 + 1);
    c.bw.SimpleCode(0x11);
    c.bw.SimpleCode(0x22);
    c.bw.SimpleCode(0xff);
    c.bw.SimpleCode(1);
    c.bw.Put(1, 1);  // a copy with nothing decoded yet
    cases.push_back(c);
  }
  {
    Case c{"colour cache bits 0", {}};
    c.bw.Header(2, 2, 0);
    c.bw.Put(0, 1);
    c.bw.Put(1, 1);
    c.bw.Put(0, 4);
    cases.push_back(c);
  }
  {
    // Green allows 280 symbols, so the bad field goes on red.
    Case c{"max symbol above the alphabet", {}};
    NoTransformsNoCacheHeader(&c.bw, 2, 2);
    c.bw.SimpleCode(1);
    c.bw.Put(0, 1);
    c.bw.Put(0, 4);
    c.bw.Put(0, 3);
    c.bw.Put(0, 3);
    c.bw.Put(1, 3);
    c.bw.Put(1, 3);
    c.bw.Put(1, 1);    // max symbol given:
    c.bw.Put(3, 3);    // in 2 + 2 * 3 bits,
    c.bw.Put(255, 8);  // 257 on a 256-symbol alphabet
    cases.push_back(c);
  }
  {
    // Code-length code: tokens 1 and 17 (1 bit each); a run of zeros that
    // passes the end of the distance alphabet (40 symbols).
    Case c{"repeat past the alphabet", {}};
    NoTransformsNoCacheHeader(&c.bw, 2, 2);
    for (int k = 0; k < 4; ++k) c.bw.SimpleCode(1);
    c.bw.Put(0, 1);
    c.bw.Put(0, 4);  // 4 lengths: 17, 18, 0, 1
    c.bw.Put(1, 3);  // 17
    c.bw.Put(0, 3);
    c.bw.Put(0, 3);
    c.bw.Put(1, 3);  // 1
    c.bw.Put(0, 1);
    // canonical: symbol 1 -> 0, symbol 17 -> 1
    c.bw.Put(0, 1);  // length 1
    c.bw.Put(0, 1);  // length 1
    for (int k = 0; k < 4; ++k) {
      c.bw.Put(1, 1);  // 17: zeros
      c.bw.Put(7, 3);  // 10 of them: 2 + 40 > 40 on the fourth
    }
    cases.push_back(c);
  }
  {
    // Code-length code: three lengths of 1 bit.
    Case c{"over-subscribed code-length code", {}};
    NoTransformsNoCacheHeader(&c.bw, 2, 2);
    c.bw.Put(0, 1);
    c.bw.Put(0, 4);
    c.bw.Put(1, 3);
    c.bw.Put(1, 3);
    c.bw.Put(1, 3);
    c.bw.Put(0, 3);
    cases.push_back(c);
  }
  {
    Case c{"no used symbol (only 200 in the distance code)", {}};
    NoTransformsNoCacheHeader(&c.bw, 2, 2);
    for (int k = 0; k < 4; ++k) c.bw.SimpleCode(1);
    c.bw.SimpleCode(200);
    cases.push_back(c);
  }
  {
    Case c{"all code lengths zero", {}};
    NoTransformsNoCacheHeader(&c.bw, 2, 2);
    c.bw.NormalCode(std::vector<int>(280, 0));
    cases.push_back(c);
  }
  {
    Case c{"copy longer than the pixels left", {}};
    NoTransformsNoCacheHeader(&c.bw, 4, 1);
    c.bw.TwoSymbolCode(280, 0x40, 256 + 4);  // length symbol 4: 5 or 6
    c.bw.SimpleCode(0x11);
    c.bw.SimpleCode(0x22);
    c.bw.SimpleCode(0xff);
    c.bw.SimpleCode(1);
    c.bw.Put(0, 1);  // literal
    c.bw.Put(1, 1);  // copy of length 5 into 3 pixels left
    c.bw.Put(0, 1);  // extra bit
    cases.push_back(c);
  }
  {
    Case c{"copy distance beyond the start (2-D code on row 0)", {}};
    NoTransformsNoCacheHeader(&c.bw, 4, 2);
    c.bw.TwoSymbolCode(280, 0x40, 256);
    c.bw.SimpleCode(0x11);
    c.bw.SimpleCode(0x22);
    c.bw.SimpleCode(0xff);
    c.bw.SimpleCode(0);  // distance code 1: one row up
    c.bw.Put(0, 1);
    c.bw.Put(1, 1);
    cases.push_back(c);
  }
  {
    Case c{"second transform of the same type after others", {}};
    c.bw.Header(4, 4, 0);
    c.bw.Put(1, 1);
    c.bw.Put(2, 2);
    c.bw.Put(1, 1);
    c.bw.Put(3, 2);
    c.bw.Put(0, 8);
    FlatImage(&c.bw, {0xff000000u}, false);
    c.bw.Put(1, 1);
    c.bw.Put(2, 2);
    cases.push_back(c);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.bw.Put(0, 64);  // padding: the errors are not mere truncation
    VP8StatusCode status;
    Decode(Wrap(c.bw), &status);
    EXPECT_EQ(status, VP8_STATUS_BITSTREAM_ERROR);
  }
}

TEST(Vp8lCraftedMalformed, CropOutsideThePictureIsAnInvalidParameter) {
  std::mt19937 rng(2);
  Pixels expected;
  const Bytes file = TransformedPicture(8, 8, {2}, &rng, &expected);
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.options.use_cropping = 1;
  config.options.crop_left = 5;
  config.options.crop_top = 1;
  config.options.crop_width = 4;
  config.options.crop_height = 2;
  EXPECT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_INVALID_PARAM);
  WebPFreeDecBuffer(&config.output);
}

TEST(Vp8lCraftedMalformed, CutStreamsNeverCrash) {
  // Every cut of a picture using all four transforms fails with a status
  // (never succeeds with made-up pixels, never crashes).
  std::mt19937 rng(13);
  Pixels expected;
  const Bytes file = TransformedPicture(9, 7, {3, 0, 1, 2}, &rng, &expected);
  const Bytes bits(file.begin() + 20, file.end());
  for (size_t n = 0; n < bits.size(); n += 1 + n / 16) {
    SCOPED_TRACE(n);
    BitWriter bw;
    bw.bytes.assign(bits.begin(), bits.begin() + n);
    VP8StatusCode status;
    Decode(Wrap(bw), &status);
    EXPECT_NE(status, VP8_STATUS_OK);
  }
}

}  // namespace

// Portable kernels of the lossy decoder (the reference for the SIMD ones).
#include "src/dsp/dec.h"

#include <cstdlib>
#include <cstring>

#include "src/dsp/cpu.h"
#include "src/dsp/dec_common.h"
#include "src/dsp/kernel_registry.h"

// Rebuilds decoded pixels in a work area with 32-byte rows: a predictor fills a block from the
// samples above and to the left of it, an inverse transform adds the residual on top in place, and
// loop filters then smooth the block edges using a stride given by the caller. The kernels keep no
// state and are reached through function pointers that VP8DspInit fills, so it has to run before a
// pointer is used. TransformUV_C and TransformDCUV_C themselves call through those pointers and
// thus pick up whichever member is installed.
#define BPS VP8_BPS

// The mask test is zero exactly for 0..255, so in-range values pass after one test; otherwise the
// sign picks the limit, e.g. -3 gives 0 and 300 gives 255.
static inline uint8_t clip_8b(int v) {
  return (!(v & ~0xff)) ? static_cast<uint8_t>(v) : (v < 0) ? 0 : 255;
}

//------------------------------------------------------------------------------
// Transforms

#define STORE(x, y, v) \
  dst[(x) + (y) * BPS] = clip_8b(dst[(x) + (y) * BPS] + (VP8WrapShr((v), 3)))

// Two 1-D passes with a transposed intermediate: pass one reads column i of the coefficients and
// stores it as row i of C, so pass two can walk C the same way and emit pixel rows. With in[0] =
// 20 and the rest zero, C[0..3] are 20, the second pass makes 24 of each, and 24 >> 3 adds 3 to
// all 16 pixels.
static void TransformOne_C(const int16_t* in, uint8_t* dst) {
  uint32_t C[4 * 4];
  uint32_t* tmp = C;
  for (int i = 0; i < 4; ++i) {  // vertical pass
    // The int16_t value is sign-extended before it becomes unsigned, so a negative coefficient
    // stays correct modulo 2^32 and VP8WrapShr can recover its sign at the end.
    const uint32_t c0 = static_cast<uint32_t>(in[0]);
    const uint32_t c4 = static_cast<uint32_t>(in[4]);
    const uint32_t c8 = static_cast<uint32_t>(in[8]);
    const uint32_t c12 = static_cast<uint32_t>(in[12]);
    const uint32_t a = c0 + c8;
    const uint32_t b = c0 - c8;
    const uint32_t c = VP8Mul2(c4) - VP8Mul1(c12);
    const uint32_t d = VP8Mul1(c4) + VP8Mul2(c12);
    tmp[0] = a + d;
    tmp[1] = b + c;
    tmp[2] = b - c;
    tmp[3] = a - d;
    tmp += 4;
    in++;
  }
  tmp = C;
  for (int i = 0; i < 4; ++i) {  // horizontal pass
    // The 4 rounds the final shift by 3. It is added once to the DC term, from where it reaches
    // all four outputs of the row through a and b.
    const uint32_t dc = tmp[0] + 4;
    const uint32_t a = dc + tmp[8];
    const uint32_t b = dc - tmp[8];
    const uint32_t c = VP8Mul2(tmp[4]) - VP8Mul1(tmp[12]);
    const uint32_t d = VP8Mul1(tmp[4]) + VP8Mul2(tmp[12]);
    STORE(0, 0, a + d);
    STORE(1, 0, b + c);
    STORE(2, 0, b - c);
    STORE(3, 0, a - d);
    tmp++;
    dst += BPS;
  }
}
#undef STORE

// The second block's coefficients follow 16 entries later, and its pixels lie 4 columns to the
// right in the same rows.
static void TransformTwo_C(const int16_t* in, uint8_t* dst, int do_two) {
  TransformOne_C(in, dst);
  if (do_two) TransformOne_C(in + 16, dst + 4);
}

// Only coefficients 0, 1 and 4 are set: the full transform gives the same.
static void TransformAC3_C(const int16_t* in, uint8_t* dst) {
  TransformOne_C(in, dst);
}

// Four chroma blocks in a 2x2 layout: blocks 0 and 1 form the upper pair, blocks 2 and 3 the pair
// 4 rows below. Going through VP8Transform lets an installed SIMD member do the work.
static void TransformUV_C(const int16_t* in, uint8_t* dst) {
  VP8Transform(in + 0 * 16, dst, 1);
  VP8Transform(in + 2 * 16, dst + 4 * BPS, 1);
}

// Shortcut for a block whose only non-zero coefficient is in[0]; the other 15 are not read. The
// rounding equals that of the full transform: 20 gives (20 + 4) >> 3 = 3 for every pixel.
static void TransformDC_C(const int16_t* in, uint8_t* dst) {
  const int DC = in[0] + 4;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      dst[i + j * BPS] = clip_8b(dst[i + j * BPS] + (DC >> 3));
    }
  }
}

// A zero DC would add (0 + 4) >> 3 = 0, so skipping such a block leaves the same pixels. AC
// coefficients are ignored, so callers must use this only when all four blocks have none.
static void TransformDCUV_C(const int16_t* in, uint8_t* dst) {
  if (in[0 * 16]) VP8TransformDC(in + 0 * 16, dst);
  if (in[1 * 16]) VP8TransformDC(in + 1 * 16, dst + 4);
  if (in[2 * 16]) VP8TransformDC(in + 2 * 16, dst + 4 * BPS);
  if (in[3 * 16]) VP8TransformDC(in + 3 * 16, dst + 4 * BPS + 4);
}

// Columns first, then rows, in plain int. A lone in[0] = 64 puts 64 in the first entry of every
// tmp row, and (64 + 3) >> 3 = 8 then becomes the DC of all 16 blocks.
static void TransformWHT_C(const int16_t* in, int16_t* out) {
  int tmp[16];
  for (int i = 0; i < 4; ++i) {
    const int a0 = in[0 + i] + in[12 + i];
    const int a1 = in[4 + i] + in[8 + i];
    const int a2 = in[4 + i] - in[8 + i];
    const int a3 = in[0 + i] - in[12 + i];
    tmp[0 + i] = a0 + a1;
    tmp[8 + i] = a0 - a1;
    tmp[4 + i] = a3 + a2;
    tmp[12 + i] = a3 - a2;
  }
  for (int i = 0; i < 4; ++i) {
    const int dc = tmp[0 + i * 4] + 3;
    const int a0 = dc + tmp[3 + i * 4];
    const int a1 = tmp[1 + i * 4] + tmp[2 + i * 4];
    const int a2 = tmp[1 + i * 4] - tmp[2 + i * 4];
    const int a3 = dc - tmp[3 + i * 4];
    // Blocks are 16 coefficients apart, so these four stores hit the DC slots of one row of blocks
    // and the step of 64 moves to the next row. The 15 AC slots of each block stay untouched.
    out[0] = static_cast<int16_t>((a0 + a1) >> 3);
    out[16] = static_cast<int16_t>((a3 + a2) >> 3);
    out[32] = static_cast<int16_t>((a0 - a1) >> 3);
    out[48] = static_cast<int16_t>((a3 - a2) >> 3);
    out += 64;
  }
}

//------------------------------------------------------------------------------
// Intra predictors

#define DST(x, y) dst[(x) + (y) * BPS]
// The largest sum, 4 * 255 + 2, still shifts down to 255, so the cast never cuts off bits.
#define AVG3(a, b, c) (static_cast<uint8_t>(((a) + 2 * (b) + (c) + 2) >> 2))
#define AVG2(a, b) (((a) + (b) + 1) >> 1)

// Adds the left-to-corner gradient to the row above: left 100, top 120 and corner 110 give 110.
// `top` and `p` are taken before dst advances, so every row refers to the original border row
// rather than to the row just written.
static inline void TrueMotion(uint8_t* dst, int size) {
  const uint8_t* top = dst - BPS;
  const int p = top[-1];
  for (int y = 0; y < size; ++y) {
    const int l = dst[-1];
    for (int x = 0; x < size; ++x) dst[x] = clip_8b(l + top[x] - p);
    dst += BPS;
  }
}
static void TM4_C(uint8_t* dst) { TrueMotion(dst, 4); }
static void TM8uv_C(uint8_t* dst) { TrueMotion(dst, 8); }
static void TM16_C(uint8_t* dst) { TrueMotion(dst, 16); }

static void VE16_C(uint8_t* dst) {
  for (int j = 0; j < 16; ++j) memcpy(dst + j * BPS, dst - BPS, 16);
}

// dst[-1] lies outside the 16 columns being written, so each row still sees its own left
// neighbour.
static void HE16_C(uint8_t* dst) {
  for (int j = 16; j > 0; --j) {
    memset(dst, dst[-1], 16);
    dst += BPS;
  }
}

static inline void Put16(int v, uint8_t* dst) {
  for (int j = 0; j < 16; ++j) memset(dst + j * BPS, v, 16);
}

// Sums 32 border samples; starting at 16, half the divisor, makes the shift by 5 round to nearest.
static void DC16_C(uint8_t* dst) {
  int DC = 16;
  for (int j = 0; j < 16; ++j) DC += dst[-1 + j * BPS] + dst[j - BPS];
  Put16(DC >> 5, dst);
}

// With one border missing, 16 samples remain, hence the bias of 8 and the shift by 4.
static void DC16NoTop_C(uint8_t* dst) {
  int DC = 8;
  for (int j = 0; j < 16; ++j) DC += dst[-1 + j * BPS];
  Put16(DC >> 4, dst);
}

static void DC16NoLeft_C(uint8_t* dst) {
  int DC = 8;
  for (int i = 0; i < 16; ++i) DC += dst[i - BPS];
  Put16(DC >> 4, dst);
}

// With neither border available there is nothing to average, so the block takes the mid-grey value
// 128.
static void DC16NoTopLeft_C(uint8_t* dst) { Put16(0x80, dst); }

// Reads six samples, top[-1] to top[4], so the corner and the first sample above-right must be
// valid too. The row is computed once into vals and then repeated.
static void VE4_C(uint8_t* dst) {  // smoothed top row
  const uint8_t* top = dst - BPS;
  const uint8_t vals[4] = {
      AVG3(top[-1], top[0], top[1]),
      AVG3(top[0], top[1], top[2]),
      AVG3(top[1], top[2], top[3]),
      AVG3(top[2], top[3], top[4]),
  };
  for (int i = 0; i < 4; ++i) memcpy(dst + i * BPS, vals, sizeof(vals));
}

static void HE4_C(uint8_t* dst) {  // smoothed left column
  const int A = dst[-1 - BPS];
  const int B = dst[-1];
  const int C = dst[-1 + BPS];
  const int D = dst[-1 + 2 * BPS];
  const int E = dst[-1 + 3 * BPS];
  memset(dst + 0 * BPS, AVG3(A, B, C), 4);
  memset(dst + 1 * BPS, AVG3(B, C, D), 4);
  memset(dst + 2 * BPS, AVG3(C, D, E), 4);
  // No sample below E is used, so E is counted twice to keep the weights summing to 4.
  memset(dst + 3 * BPS, AVG3(D, E, E), 4);
}

static void DC4_C(uint8_t* dst) {
  uint32_t dc = 4;
  for (int i = 0; i < 4; ++i) dc += dst[i - BPS] + dst[-1 + i * BPS];
  dc >>= 3;
  for (int i = 0; i < 4; ++i) memset(dst + i * BPS, static_cast<int>(dc), 4);
}

// The border is treated as one line running from L up through the corner X and along the top to D.
// Every down-right diagonal gets a single smoothed value, so the seven assignments cover all 16
// pixels.
static void RD4_C(uint8_t* dst) {  // down-right
  const int I = dst[-1 + 0 * BPS];
  const int J = dst[-1 + 1 * BPS];
  const int K = dst[-1 + 2 * BPS];
  const int L = dst[-1 + 3 * BPS];
  const int X = dst[-1 - BPS];
  const int A = dst[0 - BPS];
  const int B = dst[1 - BPS];
  const int C = dst[2 - BPS];
  const int D = dst[3 - BPS];
  DST(0, 3) = AVG3(J, K, L);
  DST(1, 3) = DST(0, 2) = AVG3(I, J, K);
  DST(2, 3) = DST(1, 2) = DST(0, 1) = AVG3(X, I, J);
  DST(3, 3) = DST(2, 2) = DST(1, 1) = DST(0, 0) = AVG3(A, X, I);
  DST(3, 2) = DST(2, 1) = DST(1, 0) = AVG3(B, A, X);
  DST(3, 1) = DST(2, 0) = AVG3(C, B, A);
  DST(3, 0) = AVG3(D, C, B);
}

// Needs eight samples above, four of them beyond the block's right edge. The last diagonal would
// need a ninth sample, so H is repeated.
static void LD4_C(uint8_t* dst) {  // down-left
  const int A = dst[0 - BPS];
  const int B = dst[1 - BPS];
  const int C = dst[2 - BPS];
  const int D = dst[3 - BPS];
  const int E = dst[4 - BPS];
  const int F = dst[5 - BPS];
  const int G = dst[6 - BPS];
  const int H = dst[7 - BPS];
  DST(0, 0) = AVG3(A, B, C);
  DST(1, 0) = DST(0, 1) = AVG3(B, C, D);
  DST(2, 0) = DST(1, 1) = DST(0, 2) = AVG3(C, D, E);
  DST(3, 0) = DST(2, 1) = DST(1, 2) = DST(0, 3) = AVG3(D, E, F);
  DST(3, 1) = DST(2, 2) = DST(1, 3) = AVG3(E, F, G);
  DST(3, 2) = DST(2, 3) = AVG3(F, G, H);
  DST(3, 3) = AVG3(G, H, H);
}

// Rows 0 and 1 hold two-tap and three-tap averages of the top border. Rows 2 and 3 are these rows
// moved one pixel right, with the freed first column filled from the left border.
static void VR4_C(uint8_t* dst) {  // vertical-right
  const int I = dst[-1 + 0 * BPS];
  const int J = dst[-1 + 1 * BPS];
  const int K = dst[-1 + 2 * BPS];
  const int X = dst[-1 - BPS];
  const int A = dst[0 - BPS];
  const int B = dst[1 - BPS];
  const int C = dst[2 - BPS];
  const int D = dst[3 - BPS];
  DST(0, 0) = DST(1, 2) = AVG2(X, A);
  DST(1, 0) = DST(2, 2) = AVG2(A, B);
  DST(2, 0) = DST(3, 2) = AVG2(B, C);
  DST(3, 0) = AVG2(C, D);

  DST(0, 3) = AVG3(K, J, I);
  DST(0, 2) = AVG3(J, I, X);
  DST(0, 1) = DST(1, 3) = AVG3(I, X, A);
  DST(1, 1) = DST(2, 3) = AVG3(X, A, B);
  DST(2, 1) = DST(3, 3) = AVG3(A, B, C);
  DST(3, 1) = AVG3(B, C, D);
}

// Rows 2 and 3 are rows 0 and 1 moved one pixel left, except in the last column: there E, F, G and
// F, G, H are averaged. Decoders must agree on these two pixels, so do not extend the regular
// pattern to them.
static void VL4_C(uint8_t* dst) {  // vertical-left
  const int A = dst[0 - BPS];
  const int B = dst[1 - BPS];
  const int C = dst[2 - BPS];
  const int D = dst[3 - BPS];
  const int E = dst[4 - BPS];
  const int F = dst[5 - BPS];
  const int G = dst[6 - BPS];
  const int H = dst[7 - BPS];
  DST(0, 0) = AVG2(A, B);
  DST(1, 0) = DST(0, 2) = AVG2(B, C);
  DST(2, 0) = DST(1, 2) = AVG2(C, D);
  DST(3, 0) = DST(2, 2) = AVG2(D, E);

  DST(0, 1) = AVG3(A, B, C);
  DST(1, 1) = DST(0, 3) = AVG3(B, C, D);
  DST(2, 1) = DST(1, 3) = AVG3(C, D, E);
  DST(3, 1) = DST(2, 3) = AVG3(D, E, F);
  DST(3, 2) = AVG3(E, F, G);
  DST(3, 3) = AVG3(F, G, H);
}

// Uses the left column alone. Each row continues the one above from its third pixel; once the
// samples run out below L, the remaining pixels are set to L itself.
static void HU4_C(uint8_t* dst) {  // horizontal-up
  const int I = dst[-1 + 0 * BPS];
  const int J = dst[-1 + 1 * BPS];
  const int K = dst[-1 + 2 * BPS];
  const int L = dst[-1 + 3 * BPS];
  DST(0, 0) = AVG2(I, J);
  DST(2, 0) = DST(0, 1) = AVG2(J, K);
  DST(2, 1) = DST(0, 2) = AVG2(K, L);
  DST(1, 0) = AVG3(I, J, K);
  DST(3, 0) = DST(1, 1) = AVG3(J, K, L);
  DST(3, 1) = DST(1, 2) = AVG3(K, L, L);
  DST(3, 2) = DST(2, 2) = DST(0, 3) = DST(1, 3) = DST(2, 3) = DST(3, 3) = L;
}

// Each row is the row above moved two pixels right, with two new values from further down the left
// border entering in front. Thus (0, 0) reappears at (2, 1) and (1, 0) at (3, 1).
static void HD4_C(uint8_t* dst) {  // horizontal-down
  const int I = dst[-1 + 0 * BPS];
  const int J = dst[-1 + 1 * BPS];
  const int K = dst[-1 + 2 * BPS];
  const int L = dst[-1 + 3 * BPS];
  const int X = dst[-1 - BPS];
  const int A = dst[0 - BPS];
  const int B = dst[1 - BPS];
  const int C = dst[2 - BPS];

  DST(0, 0) = DST(2, 1) = AVG2(I, X);
  DST(0, 1) = DST(2, 2) = AVG2(J, I);
  DST(0, 2) = DST(2, 3) = AVG2(K, J);
  DST(0, 3) = AVG2(L, K);

  DST(3, 0) = AVG3(A, B, C);
  DST(2, 0) = AVG3(X, A, B);
  DST(1, 0) = DST(3, 1) = AVG3(I, X, A);
  DST(1, 1) = DST(3, 2) = AVG3(J, I, X);
  DST(1, 2) = DST(3, 3) = AVG3(K, J, I);
  DST(1, 3) = AVG3(L, K, J);
}

static void VE8uv_C(uint8_t* dst) {
  for (int j = 0; j < 8; ++j) memcpy(dst + j * BPS, dst - BPS, 8);
}

static void HE8uv_C(uint8_t* dst) {
  for (int j = 0; j < 8; ++j) {
    memset(dst, dst[-1], 8);
    dst += BPS;
  }
}

static inline void Put8x8uv(uint8_t value, uint8_t* dst) {
  for (int j = 0; j < 8; ++j) memset(dst + j * BPS, value, 8);
}

// Eight samples from each border make 16, so the bias is 8 and the shift 4; the one-sided variants
// halve both the count and the bias.
static void DC8uv_C(uint8_t* dst) {
  int dc0 = 8;
  for (int i = 0; i < 8; ++i) dc0 += dst[i - BPS] + dst[-1 + i * BPS];
  Put8x8uv(static_cast<uint8_t>(dc0 >> 4), dst);
}

static void DC8uvNoLeft_C(uint8_t* dst) {
  int dc0 = 4;
  for (int i = 0; i < 8; ++i) dc0 += dst[i - BPS];
  Put8x8uv(static_cast<uint8_t>(dc0 >> 3), dst);
}

static void DC8uvNoTop_C(uint8_t* dst) {
  int dc0 = 4;
  for (int i = 0; i < 8; ++i) dc0 += dst[-1 + i * BPS];
  Put8x8uv(static_cast<uint8_t>(dc0 >> 3), dst);
}

static void DC8uvNoTopLeft_C(uint8_t* dst) { Put8x8uv(0x80, dst); }

#undef DST
#undef AVG3
#undef AVG2

//------------------------------------------------------------------------------
// Loop filters

static inline int sclip1(int v) { return v < -128 ? -128 : v > 127 ? 127 : v; }
// Limits how far the 2-tap and 4-tap corrections can move a sample next to the edge: at most 16
// levels one way and 15 the other.
static inline int sclip2(int v) { return v < -16 ? -16 : v > 15 ? 15 : v; }

// 4 taps, used on macroblock and inner edges with high edge variance and
// by the simple filter.
static inline void DoFilter2_C(uint8_t* p, int step) {
  // Samples are read before any store since all corrections depend on the unfiltered values. For
  // 100, 100 | 108, 108: a = 24 - 8 = 16, a1 = a2 = 2, and the two middle samples become 102 and
  // 106.
  const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
  const int a = 3 * (q0 - p0) + sclip1(p1 - q1);
  const int a1 = sclip2((a + 4) >> 3);
  const int a2 = sclip2((a + 3) >> 3);
  p[-step] = clip_8b(p0 + a2);
  p[0] = clip_8b(q0 - a1);
}

// 4 taps, inner edges without high edge variance.
static inline void DoFilter4_C(uint8_t* p, int step) {
  const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
  const int a = 3 * (q0 - p0);
  // The biases 4 and 3 differ in effect when a is 4 modulo 8: a = 4 gives a1 = 1 but a2 = 0, so
  // only q0 moves.
  const int a1 = sclip2((a + 4) >> 3);
  const int a2 = sclip2((a + 3) >> 3);
  // The outer samples move by half the inner step, rounded up: 100, 100 | 108, 108 has a = 24, a1
  // = a2 = 3, a3 = 2 and becomes 102, 103 | 105, 106.
  const int a3 = (a1 + 1) >> 1;
  p[-2 * step] = clip_8b(p1 + a3);
  p[-step] = clip_8b(p0 + a2);
  p[0] = clip_8b(q0 - a1);
  p[step] = clip_8b(q1 - a3);
}

// 6 taps, macroblock edges without high edge variance.
static inline void DoFilter6_C(uint8_t* p, int step) {
  const int p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
  const int q0 = p[0], q1 = p[step], q2 = p[2 * step];
  // One clamped value drives all three corrections, weighted 27, 18 and 9 out of 128. With three
  // samples of 100 against three of 108, a is 16, the steps are 3, 2 and 1, and the edge becomes
  // the ramp 101, 102, 103 | 105, 106, 107.
  const int a = sclip1(3 * (q0 - p0) + sclip1(p1 - q1));
  const int a1 = (27 * a + 63) >> 7;
  const int a2 = (18 * a + 63) >> 7;
  const int a3 = (9 * a + 63) >> 7;
  p[-3 * step] = clip_8b(p2 + a3);
  p[-2 * step] = clip_8b(p1 + a2);
  p[-step] = clip_8b(p0 + a1);
  p[0] = clip_8b(q0 - a1);
  p[step] = clip_8b(q1 - a2);
  p[2 * step] = clip_8b(q2 - a3);
}

// Looks at the step on each side of the edge, not across it. A large step there means real detail,
// so the caller picks the 2-tap filter, which changes just the two nearest samples.
static inline int Hev(const uint8_t* p, int step, int thresh) {
  const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
  return (abs(p1 - p0) > thresh) || (abs(q1 - q0) > thresh);
}

// A step across the edge above the threshold is taken as picture content and left alone. A step of
// 8 in both pairs scores 4 * 8 + 8 = 40, so it is filtered at t = 40 but not at 39.
static inline int NeedsFilter_C(const uint8_t* p, int step, int t) {
  const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
  return (4 * abs(p0 - q0) + abs(p1 - q1)) <= t;
}

// Reads four samples on both sides, and besides the edge test demands that the six neighbouring
// differences stay within `it`. One rough spot is enough to leave this position unfiltered.
static inline int NeedsFilter2_C(const uint8_t* p, int step, int t, int it) {
  const int p3 = p[-4 * step], p2 = p[-3 * step], p1 = p[-2 * step];
  const int p0 = p[-step], q0 = p[0];
  const int q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
  if ((4 * abs(p0 - q0) + abs(p1 - q1)) > t) return 0;
  return abs(p3 - p2) <= it && abs(p2 - p1) <= it && abs(p1 - p0) <= it &&
         abs(q3 - q2) <= it && abs(q2 - q1) <= it && abs(q1 - q0) <= it;
}

// Here `stride` is the step across the edge and i runs along it; the H version swaps the two
// roles.
static void SimpleVFilter16_C(uint8_t* p, int stride, int thresh) {
  for (int i = 0; i < 16; ++i) {
    if (NeedsFilter_C(p + i, stride, thresh)) DoFilter2_C(p + i, stride);
  }
}

static void SimpleHFilter16_C(uint8_t* p, int stride, int thresh) {
  for (int i = 0; i < 16; ++i) {
    if (NeedsFilter_C(p + i * stride, 1, thresh)) DoFilter2_C(p + i * stride, 1);
  }
}

// Handles the inner edges at rows 4, 8 and 12. The macroblock's own edge at row 0 is left to
// SimpleVFilter16_C.
static void SimpleVFilter16i_C(uint8_t* p, int stride, int thresh) {
  for (int k = 3; k > 0; --k) {
    p += 4 * stride;
    SimpleVFilter16_C(p, stride, thresh);
  }
}

static void SimpleHFilter16i_C(uint8_t* p, int stride, int thresh) {
  for (int k = 3; k > 0; --k) {
    p += 4;
    SimpleHFilter16_C(p, stride, thresh);
  }
}

// `hstride` steps across the edge and `vstride` along it, so one loop serves both directions. The
// decision is made anew for each of the `size` positions, always on the current samples.
static inline void FilterLoop26_C(uint8_t* p, int hstride, int vstride,
                                  int size, int thresh, int ithresh,
                                  int hev_thresh) {
  while (size-- > 0) {
    if (NeedsFilter2_C(p, hstride, thresh, ithresh)) {
      if (Hev(p, hstride, hev_thresh)) {
        DoFilter2_C(p, hstride);
      } else {
        DoFilter6_C(p, hstride);
      }
    }
    p += vstride;
  }
}

// Same decisions as FilterLoop26_C, but smooth positions get the 4-tap filter, which reaches only
// two samples from the edge.
static inline void FilterLoop24_C(uint8_t* p, int hstride, int vstride,
                                  int size, int thresh, int ithresh,
                                  int hev_thresh) {
  while (size-- > 0) {
    if (NeedsFilter2_C(p, hstride, thresh, ithresh)) {
      if (Hev(p, hstride, hev_thresh)) {
        DoFilter2_C(p, hstride);
      } else {
        DoFilter4_C(p, hstride);
      }
    }
    p += vstride;
  }
}

static void VFilter16_C(uint8_t* p, int stride, int thresh, int ithresh,
                        int hev_thresh) {
  FilterLoop26_C(p, stride, 1, 16, thresh, ithresh, hev_thresh);
}

static void HFilter16_C(uint8_t* p, int stride, int thresh, int ithresh,
                        int hev_thresh) {
  FilterLoop26_C(p, 1, stride, 16, thresh, ithresh, hev_thresh);
}

static void VFilter16i_C(uint8_t* p, int stride, int thresh, int ithresh,
                         int hev_thresh) {
  // The edges must go in increasing order: filtering at row 4 can change rows 2 to 5, and the test
  // at row 8 reads rows 4 to 11, so it depends on the earlier result.
  for (int k = 3; k > 0; --k) {
    p += 4 * stride;
    FilterLoop24_C(p, stride, 1, 16, thresh, ithresh, hev_thresh);
  }
}

static void HFilter16i_C(uint8_t* p, int stride, int thresh, int ithresh,
                         int hev_thresh) {
  for (int k = 3; k > 0; --k) {
    p += 4;
    FilterLoop24_C(p, 1, stride, 16, thresh, ithresh, hev_thresh);
  }
}

static void VFilter8_C(uint8_t* u, uint8_t* v, int stride, int thresh,
                       int ithresh, int hev_thresh) {
  FilterLoop26_C(u, stride, 1, 8, thresh, ithresh, hev_thresh);
  FilterLoop26_C(v, stride, 1, 8, thresh, ithresh, hev_thresh);
}

static void HFilter8_C(uint8_t* u, uint8_t* v, int stride, int thresh,
                       int ithresh, int hev_thresh) {
  FilterLoop26_C(u, 1, stride, 8, thresh, ithresh, hev_thresh);
  FilterLoop26_C(v, 1, stride, 8, thresh, ithresh, hev_thresh);
}

// An 8x8 chroma plane has a single inner edge, 4 samples in, so no loop over edges is needed.
static void VFilter8i_C(uint8_t* u, uint8_t* v, int stride, int thresh,
                        int ithresh, int hev_thresh) {
  FilterLoop24_C(u + 4 * stride, stride, 1, 8, thresh, ithresh, hev_thresh);
  FilterLoop24_C(v + 4 * stride, stride, 1, 8, thresh, ithresh, hev_thresh);
}

static void HFilter8i_C(uint8_t* u, uint8_t* v, int stride, int thresh,
                        int ithresh, int hev_thresh) {
  FilterLoop24_C(u + 4, 1, stride, 8, thresh, ithresh, hev_thresh);
  FilterLoop24_C(v + 4, 1, stride, 8, thresh, ithresh, hev_thresh);
}

//------------------------------------------------------------------------------

static void DitherCombine8x8_C(const uint8_t* dither, uint8_t* dst,
                               int dst_stride) {
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      // Dither bytes become signed offsets around 128, and the rounded shift by 4 brings them to
      // -8..8. A byte of 160 gives (32 + 8) >> 4 = 2. The dither rows are packed 8 apart whatever
      // dst_stride is.
      const int delta0 = dither[i] - VP8_DITHER_AMP_CENTER;
      const int delta1 = (delta0 + VP8_DITHER_DESCALE_ROUNDER) >> VP8_DITHER_DESCALE;
      dst[i] = clip_8b(static_cast<int>(dst[i]) + delta1);
    }
    dst += dst_stride;
    dither += 8;
  }
}

//------------------------------------------------------------------------------
// The family's table and its portable members.

static const VP8PredFunc kPredLuma4_C[10] = {DC4_C, TM4_C, VE4_C, HE4_C, RD4_C,
                                             VR4_C, LD4_C, VL4_C, HD4_C, HU4_C};
// The index is the prediction mode, so the order is fixed: DC, TM, vertical, horizontal, then the
// DC variants without top, without left and without both. VP8DspInitSSE41 relies on it when it
// replaces entry 3.
static const VP8PredFunc kPredLuma16_C[7] = {
    DC16_C, TM16_C, VE16_C, HE16_C, DC16NoTop_C, DC16NoLeft_C, DC16NoTopLeft_C};
static const VP8PredFunc kPredChroma8_C[7] = {
    DC8uv_C,      TM8uv_C,       VE8uv_C,         HE8uv_C,
    DC8uvNoTop_C, DC8uvNoLeft_C, DC8uvNoTopLeft_C};

// Pairs each public pointer with its portable kernel. The table, registry and fill macros all
// expand this one list, so a new kernel has to be added here to reach them; ARRAY marks the
// entries that are tables of predictors.
#define VP8_DSP_FAMILY(ENTRY, ARRAY)          \
  ENTRY(VP8Transform, TransformTwo_C)         \
  ENTRY(VP8TransformAC3, TransformAC3_C)      \
  ENTRY(VP8TransformUV, TransformUV_C)        \
  ENTRY(VP8TransformDC, TransformDC_C)        \
  ENTRY(VP8TransformDCUV, TransformDCUV_C)    \
  ENTRY(VP8TransformWHT, TransformWHT_C)      \
  ARRAY(VP8PredLuma4, kPredLuma4_C)           \
  ARRAY(VP8PredLuma16, kPredLuma16_C)         \
  ARRAY(VP8PredChroma8, kPredChroma8_C)       \
  ENTRY(VP8SimpleVFilter16, SimpleVFilter16_C)   \
  ENTRY(VP8SimpleHFilter16, SimpleHFilter16_C)   \
  ENTRY(VP8SimpleVFilter16i, SimpleVFilter16i_C) \
  ENTRY(VP8SimpleHFilter16i, SimpleHFilter16i_C) \
  ENTRY(VP8VFilter16, VFilter16_C)            \
  ENTRY(VP8HFilter16, HFilter16_C)            \
  ENTRY(VP8VFilter8, VFilter8_C)              \
  ENTRY(VP8HFilter8, HFilter8_C)              \
  ENTRY(VP8VFilter16i, VFilter16i_C)          \
  ENTRY(VP8HFilter16i, HFilter16i_C)          \
  ENTRY(VP8VFilter8i, VFilter8i_C)            \
  ENTRY(VP8HFilter8i, HFilter8i_C)            \
  ENTRY(VP8DitherCombine8x8, DitherCombine8x8_C)

WEBP_KERNEL_TABLES(VP8_DSP_FAMILY)
WEBP_KERNEL_REGISTRY(VP8DspInit, VP8_DSP_FAMILY)

WEBP_DSP_INIT_FUNC(VP8DspInit) {
  // Portable members go in first because a SIMD initialiser may replace just some entries;
  // VP8DspInitSSE41 sets a single one. The others keep what was installed before.
  WEBP_KERNEL_FILL_PORTABLE(VP8_DSP_FAMILY)
  if (WebPUseSSE2()) {
    // SSE4.1 comes after SSE2 and only together with it, so where both set the same entry the
    // SSE4.1 member wins.
    VP8DspInitSSE2();
    if (WebPUseSSE41()) VP8DspInitSSE41();
  }
}

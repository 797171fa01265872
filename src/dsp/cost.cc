// Bit-cost tables of the lossy encoder and the portable residual-cost
// kernels (family VP8EncDspCostInit).
#include <cstdlib>

#include "src/dsp/cpu.h"
#include "src/dsp/enc.h"
#include "src/dsp/kernel_registry.h"
#include "src/utils/vp8_tables.h"

// Cost of an event of probability i / 256, in units of 1/256 bit: entry 128 is 256 (one bit) and
// entry 64 is 512 (two bits). The low end is capped at 1792, or seven bits, which keeps entry 0
// finite.
const uint16_t VP8EntropyCost[256] = {
    1792, 1792, 1792, 1536, 1536, 1408, 1366, 1280, 1280, 1216, 1178, 1152, 1110, 1076, 1061, 1024,
    1024, 992, 968, 951, 939, 911, 896, 878, 871, 854, 838, 820, 811, 794, 786, 768,
    768, 752, 740, 732, 720, 709, 704, 690, 683, 672, 666, 655, 647, 640, 631, 622,
    615, 607, 598, 592, 586, 576, 572, 564, 559, 555, 547, 541, 534, 528, 522, 512,
    512, 504, 500, 494, 488, 483, 477, 473, 467, 461, 458, 452, 448, 443, 438, 434,
    427, 424, 419, 415, 410, 406, 403, 399, 394, 390, 384, 384, 377, 374, 370, 366,
    362, 359, 355, 351, 347, 342, 342, 336, 333, 330, 326, 323, 320, 316, 312, 308,
    305, 302, 299, 296, 293, 288, 287, 283, 280, 277, 274, 272, 268, 266, 262, 256,
    256, 256, 251, 248, 245, 242, 240, 237, 234, 232, 228, 226, 223, 221, 218, 216,
    214, 211, 208, 205, 203, 201, 198, 196, 192, 191, 188, 187, 183, 181, 179, 176,
    175, 171, 171, 168, 165, 163, 160, 159, 156, 154, 152, 150, 148, 146, 144, 142,
    139, 138, 135, 133, 131, 128, 128, 125, 123, 121, 119, 117, 115, 113, 111, 110,
    107, 105, 103, 102, 100, 98, 96, 94, 92, 91, 89, 86, 86, 83, 82, 80,
    77, 76, 74, 73, 71, 69, 67, 66, 64, 63, 61, 59, 57, 55, 54, 52,
    51, 49, 47, 46, 44, 43, 41, 40, 38, 36, 35, 33, 32, 30, 29, 27,
    25, 24, 22, 21, 19, 18, 16, 15, 13, 12, 10, 9, 7, 6, 4, 3,
};

// Row v - 1 belongs to level v: column 0 is the mask of tree nodes visited, column 1 the bits
// taken at them.
uint16_t VP8LevelCodes[MAX_VARIABLE_LEVEL][2];
// Indexed by the full absolute level, unlike the variable cost tables, which stop at
// MAX_VARIABLE_LEVEL.
uint16_t VP8LevelFixedCosts[MAX_LEVEL + 1];

namespace {

// Path of level v (1..67) through nodes 2..10 of the token tree.
void FillLevelCodes() {
  for (int v = 1; v <= MAX_VARIABLE_LEVEL; ++v) {
    int mask = 0, bits = 0;
    // Bit n - 2 stands for node n. Level 3 visits nodes 2, 3, 4 and 5 with bits 1, 0, 1, 0, which
    // gives mask 0xf and bits 0x5.
    auto node = [&](int n, int bit) {
      mask |= 1 << (n - 2);
      if (bit) bits |= 1 << (n - 2);
    };
    node(2, v > 1);
    if (v > 1) {
      node(3, v > 4);
      if (v <= 4) {
        node(4, v != 2);
        if (v != 2) node(5, v == 4);
      } else {
        // From level 5 up the path only picks a range: 5-6, 7-10, 11-18, 19-34, 35-66, or 67 and
        // above. FillLevelFixedCosts charges for the offset inside the same ranges, so the limits
        // in both functions must agree.
        node(6, v > 10);
        if (v <= 10) {
          node(7, v > 6);
        } else {
          node(8, v >= 35);
          if (v < 35) {
            node(9, v >= 19);
          } else {
            node(10, v >= 67);
          }
        }
      }
    }
    VP8LevelCodes[v - 1][0] = static_cast<uint16_t>(mask);
    VP8LevelCodes[v - 1][1] = static_cast<uint16_t>(bits);
  }
}

int ExtraBitsCost(int value, int nb_bits, const uint8_t* probas) {
  int cost = 0;
  // Goes from the most significant bit down, each bit with its own probability: value 5 in 3 bits
  // is 1, 0, 1 against probas[0], probas[1] and probas[2].
  for (int i = 0; i < nb_bits; ++i) {
    cost += VP8BitCost((value >> (nb_bits - 1 - i)) & 1, probas[i]);
  }
  return cost;
}

void FillLevelFixedCosts() {
  static const uint8_t kCat1[] = {159};
  static const uint8_t kCat2[] = {165, 145};
  VP8LevelFixedCosts[0] = 0;
  for (int v = 1; v <= MAX_LEVEL; ++v) {
    int cost = 256;  // the sign
    // Level 20 lies in 19-34, so it pays for the sign and for offset 1 written in four bits.
    // Levels 1 to 4 pay for the sign alone, since their tree path already identifies them exactly.
    if (v >= 67) {
      cost += ExtraBitsCost(v - 67, 11, kCat6);
    } else if (v >= 35) {
      cost += ExtraBitsCost(v - 35, 5, kCat5);
    } else if (v >= 19) {
      cost += ExtraBitsCost(v - 19, 4, kCat4);
    } else if (v >= 11) {
      cost += ExtraBitsCost(v - 11, 3, kCat3);
    } else if (v >= 7) {
      cost += ExtraBitsCost(v - 7, 2, kCat2);
    } else if (v >= 5) {
      cost += ExtraBitsCost(v - 5, 1, kCat1);
    }
    VP8LevelFixedCosts[v] = static_cast<uint16_t>(cost);
  }
  // The cost model has always charged these two levels alike; the mode
  // decision (and so the bytes produced) depends on it.
  VP8LevelFixedCosts[9] = 640;
  // Both assignments have to follow the loop, which also fills entries 9 and 10 from their two
  // extra bits.
  VP8LevelFixedCosts[10] = 640;
}

}  // namespace

//------------------------------------------------------------------------------
// Kernels

static int GetResidualCost_C(int ctx0, const VP8Residual* const res) {
  int n = res->first;
  // Probabilities are looked up by band, through kBands, but `costs` directly by position.
  const int p0 = res->prob[kBands[n]][ctx0][0];
  CostArrayPtr const costs = res->costs;
  const uint16_t* t = costs[n][ctx0];
  // An end-of-block bit is coded first only after a non-zero context.
  int cost = (ctx0 == 0) ? VP8BitCost(1, static_cast<uint8_t>(p0)) : 0;
  // A block with no non-zero coefficient costs just the 0 bit that ends it.
  if (res->last < 0) return VP8BitCost(0, static_cast<uint8_t>(p0));
  for (; n < res->last; ++n) {
    const int v = abs(res->coeffs[n]);
    const int ctx = (v >= 2) ? 2 : v;
    // The fixed part takes the full level, the variable part a clamped one: a coefficient of -100
    // costs VP8LevelFixedCosts[100] + t[67] and selects context 2 for the next position. Levels
    // must not exceed MAX_LEVEL.
    cost += VP8LevelFixedCosts[v] + t[v > MAX_VARIABLE_LEVEL ? MAX_VARIABLE_LEVEL : v];
    t = costs[n + 1][ctx];
  }
  // The last coefficient is always non-zero.
  {
    const int v = abs(res->coeffs[n]);
    cost += VP8LevelFixedCosts[v] + t[v > MAX_VARIABLE_LEVEL ? MAX_VARIABLE_LEVEL : v];
    // After position 15 the block is full and no end bit is coded; the test also keeps n + 1
    // within the 16 positions.
    if (n < 15) {
      const int b = kBands[n + 1];
      const int ctx = (v == 1) ? 1 : 2;
      const int last_p0 = res->prob[b][ctx][0];
      cost += VP8BitCost(0, static_cast<uint8_t>(last_p0));
    }
  }
  return cost;
}

// The scan runs down to position 0 whatever res->first is, so coefficients before `first` must be
// zero, or `last` could end up below it. Only the pointer is stored: the coefficients must stay
// alive and unchanged until the cost has been computed.
static void SetResidualCoeffs_C(const int16_t* const coeffs,
                                VP8Residual* const res) {
  int n;
  res->last = -1;
  for (n = 15; n >= 0; --n) {
    if (coeffs[n]) {
      res->last = n;
      break;
    }
  }
  res->coeffs = coeffs;
}

// The family's table and its portable members.
#define VP8_ENC_COST_FAMILY(ENTRY, ARRAY)           \
  ENTRY(VP8SetResidualCoeffs, SetResidualCoeffs_C)  \
  ENTRY(VP8GetResidualCost, GetResidualCost_C)

WEBP_KERNEL_TABLES(VP8_ENC_COST_FAMILY)
WEBP_KERNEL_REGISTRY(VP8EncDspCostInit, VP8_ENC_COST_FAMILY)

WEBP_DSP_INIT_FUNC(VP8EncDspCostInit) {
  FillLevelCodes();
  // Both versions of the residual cost read this table, so this init must run before either is
  // called.
  FillLevelFixedCosts();
  WEBP_KERNEL_FILL_PORTABLE(VP8_ENC_COST_FAMILY)
  if (WebPUseSSE2()) VP8EncDspCostInitSSE2();
}

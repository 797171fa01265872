// The lossy encoder's bit-cost model: level costs from the current
// probabilities, residual costs of whole macroblocks, coefficient
// statistics and the fixed mode costs.
#include <cstdlib>
#include <cstring>

#include "src/enc/vp8i_enc.h"

// Prices coding decisions so that candidates can be compared. VP8InitFixedCosts fills the
// sub-block mode table from constant probabilities, while VP8CalculateLevelCosts rebuilds the
// level tables from adaptive ones. VP8InitResidual ties a residual to the tables of its
// coefficient type, so those must be current before a VP8GetCost call. VP8RecordCoeffs walks the
// coefficient tree to count bits instead of pricing them.
const uint16_t VP8FixedCostsI16[4] = {663, 919, 872, 919};
const uint16_t VP8FixedCostsUV[4] = {302, 984, 439, 642};
uint16_t VP8FixedCostsI4[NUM_BMODES][NUM_BMODES][NUM_BMODES];

// Cost of coding `mode` on the sub-block mode tree with the given node
// probabilities.
static int Intra4ModeCost(int mode, const uint8_t* p) {
  // A mode pays for each node on its path: B_DC_PRED stops after p[0], while B_HE_PRED pays p[0]
  // to p[4]. The split at p[3] compares values, so it depends on the enum order.
  int cost = VP8BitCost(mode != B_DC_PRED, p[0]);
  if (mode == B_DC_PRED) return cost;
  cost += VP8BitCost(mode != B_TM_PRED, p[1]);
  if (mode == B_TM_PRED) return cost;
  cost += VP8BitCost(mode != B_VE_PRED, p[2]);
  if (mode == B_VE_PRED) return cost;
  cost += VP8BitCost(mode >= B_LD_PRED, p[3]);
  if (mode < B_LD_PRED) {
    cost += VP8BitCost(mode != B_HE_PRED, p[4]);
    if (mode != B_HE_PRED) cost += VP8BitCost(mode != B_RD_PRED, p[5]);
  } else {
    cost += VP8BitCost(mode != B_LD_PRED, p[6]);
    if (mode != B_LD_PRED) {
      cost += VP8BitCost(mode != B_VL_PRED, p[7]);
      if (mode != B_VL_PRED) cost += VP8BitCost(mode != B_HD_PRED, p[8]);
    }
  }
  return cost;
}

void VP8InitFixedCosts(void) {
  for (int top = 0; top < NUM_BMODES; ++top) {
    for (int left = 0; left < NUM_BMODES; ++left) {
      for (int mode = 0; mode < NUM_BMODES; ++mode) {
        VP8FixedCostsI4[top][left][mode] =
            static_cast<uint16_t>(Intra4ModeCost(mode, kBModesProba[top][left]));
      }
    }
  }
}

//------------------------------------------------------------------------------
// Level costs

static int VariableLevelCost(int level, const uint8_t probas[NUM_PROBAS]) {
  // Bit k of pattern says whether node k + 2 is coded, and the same bit of bits gives its value.
  // Pattern 5 with bits 4 adds a 0 at probas[2] and a 1 at probas[4]. Level must be at least 1.
  int pattern = VP8LevelCodes[level - 1][0];
  int bits = VP8LevelCodes[level - 1][1];
  int cost = 0;
  for (int i = 2; pattern; ++i) {
    if (pattern & 1) cost += VP8BitCost(bits & 1, probas[i]);
    bits >>= 1;
    pattern >>= 1;
  }
  return cost;
}

void VP8CalculateLevelCosts(VP8EncProba* const proba) {
  // Code that changes coeffs_ must set dirty_, or stale costs stay in use.
  if (!proba->dirty_) return;
  for (int ctype = 0; ctype < NUM_TYPES; ++ctype) {
    for (int band = 0; band < NUM_BANDS; ++band) {
      for (int ctx = 0; ctx < NUM_CTX; ++ctx) {
        const uint8_t* const p = proba->coeffs_[ctype][band][ctx];
        uint16_t* const table = proba->level_cost_[ctype][band][ctx];
        // No end-of-block decision follows a zero coefficient, so context 0 leaves out the p[0]
        // cost.
        const int cost0 = (ctx > 0) ? VP8BitCost(1, p[0]) : 0;
        const int cost_base = VP8BitCost(1, p[1]) + cost0;
        table[0] = static_cast<uint16_t>(VP8BitCost(0, p[1]) + cost0);
        for (int v = 1; v <= MAX_VARIABLE_LEVEL; ++v) {
          table[v] = static_cast<uint16_t>(cost_base + VariableLevelCost(v, p));
        }
      }
    }
    // These are pointers into level_cost_, indexed by coefficient position instead of band; a
    // memberwise copy of proba would still point at the source's tables.
    for (int n = 0; n < 16; ++n) {
      for (int ctx = 0; ctx < NUM_CTX; ++ctx) {
        proba->remapped_costs_[ctype][n][ctx] =
            proba->level_cost_[ctype][kBands[n]][ctx];
      }
    }
  }
  proba->dirty_ = 0;
}

//------------------------------------------------------------------------------
// Residual costs

void VP8InitResidual(int first, int coeff_type, VP8Encoder* const enc,
                     VP8Residual* const res) {
  // The levels are not set here; VP8SetResidualCoeffs supplies them afterwards.
  res->coeff_type = coeff_type;
  res->prob = enc->proba_.coeffs_[coeff_type];
  res->stats = enc->proba_.stats_[coeff_type];
  res->costs = enc->proba_.remapped_costs_[coeff_type];
  res->first = first;
}

int VP8GetCostLuma4(VP8EncIterator* const it, const int16_t levels[16]) {
  // Sub-blocks run in raster order: i4_ = 6 gives x = 2, y = 1.
  const int x = (it->i4_ & 3), y = (it->i4_ >> 2);
  VP8Residual res;
  VP8InitResidual(0, TYPE_I4_AC, it->enc_, &res);
  const int ctx = it->top_nz_[x] + it->left_nz_[y];
  VP8SetResidualCoeffs(levels, &res);
  return VP8GetResidualCost(ctx, &res);
}

int VP8GetCostLuma16(VP8EncIterator* const it, const VP8ModeScore* const rd) {
  int R = 0;
  const int left_dc = it->left_nz_[8];  // a trial must not change the context
  VP8IteratorNzToBytes(it);
  VP8VisitLumaResiduals(it, rd, 1, [&R](int ctx, const VP8Residual* const res) {
    R += VP8GetResidualCost(ctx, res);
    // Reports whether the block has coefficients, which later neighbours need as context.
    return res->last >= 0;
  });
  it->left_nz_[8] = left_dc;
  return R;
}

int VP8GetCostUV(VP8EncIterator* const it, const VP8ModeScore* const rd) {
  int R = 0;
  VP8IteratorNzToBytes(it);
  VP8VisitChromaResiduals(it, rd, [&R](int ctx, const VP8Residual* const res) {
    R += VP8GetResidualCost(ctx, res);
    return res->last >= 0;
  });
  return R;
}

//------------------------------------------------------------------------------
// Statistics

int VP8RecordStat(int bit, proba_t* const stats) {
  proba_t p = *stats;
  // The high half counts all bits, the low half the ones. Halving before the total overflows keeps
  // their ratio roughly: 0xfffe0004 becomes 0x7fff0002. The mask stops a bit of the total from
  // sliding into the ones.
  if (p >= 0xfffe0000u) p = ((p + 1u) >> 1) & 0x7fff7fffu;  // halve both counts
  p += 0x00010000u + bit;
  *stats = p;
  return bit;
}

namespace {

// Counts the tree's adaptive bits in their statistics.
struct StatsSink {
  const VP8Residual* res;
  int Node(int band, int ctx, int node, int bit) {
    // Counts accumulate in the encoder's own statistics, since res->stats points there.
    return VP8RecordStat(bit, &res->stats[band][ctx][node]);
  }
  // Bits with fixed probabilities have nothing to adapt, so they are not counted.
  void Fixed(int, int) {}
};

}  // namespace

int VP8RecordCoeffs(int ctx, const VP8Residual* const res) {
  StatsSink sink = {res};
  return VP8CodeCoeffTree(ctx, res, sink);
}

/*
 * Finds the nearest palette colour with a three-dimensional search tree. Colours are added first,
 * passing through the tree's transform, then kd3_build arranges their indices into a flat node
 * array that lookups walk recursively. Adding a colour discards the tree, so lookups find nothing
 * until it is built again. Results are indices in order of addition.
 */
#include "gif/kd3.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Past this depth splits stop skipping runs of equal values and cut at the
// middle, so the depth stays below KD3_MAX_DEPTH for up to 512 colours.
constexpr int kRunSkipDepth = 20;

// The array may move when it grows, so callers keep the returned index, not a pointer. Offset 0
// marks a leaf until build_range sets it.
int push_node(kd3_tree* kd3) {
  if (kd3->ntree == kd3->tree_cap) {
    kd3->tree_cap = kd3->tree_cap ? kd3->tree_cap * 2 : 64;
    kd3->tree = Gif_ReArray(kd3->tree, (size_t)kd3->tree_cap);
  }
  kd3->tree[kd3->ntree] = kd3_treepos{-1, 0};
  return kd3->ntree++;
}

// Lays nodes out in preorder: the left child directly follows its parent and the right child is
// offset nodes further on. The axis cycles with depth, and search must follow the same cycle.
void build_range(kd3_tree* kd3, int* perm, int n, int depth) {
  if (depth > kd3->maxdepth) kd3->maxdepth = depth;
  int pos = push_node(kd3);
  if (n <= 1) {
    kd3->tree[pos].pivot = n ? perm[0] : -1;
    return;
  }
  const int axis = depth % 3;
  const kcolor* ks = kd3->ks;
  std::sort(perm, perm + n, [ks, axis](int x, int y) {
    return ks[x].a[axis] != ks[y].a[axis] ? ks[x].a[axis] < ks[y].a[axis] : x < y;
  });
  const int mid = n / 2;
  int m = mid;
  if (depth < kRunSkipDepth) {
    // Keep equal values on one side: past the run, or, when that empties the
    // right side, back to the run's start.
    auto value = [&](int i) { return ks[perm[i]].a[axis]; };
    while (m < n && value(m) == value(m - 1)) ++m;
    if (m == n) {
      m = mid;
      while (m > 0 && value(m) == value(m - 1)) --m;
      if (m == 0) m = mid;  // one value throughout: any cut keeps the order
    }
  }
  const int c = ks[perm[m - 1]].a[axis];
  const int b = ks[perm[m]].a[axis];
  // Left values are at most the pivot and right values at least the pivot, even when rounding or
  // an equal-valued cut makes them meet it. The pruning in search relies on this.
  kd3->tree[pos].pivot = c + ((b - c) >> 1);
  build_range(kd3, perm, m, depth + 1);
  // Known only now that the whole left subtree has been pushed.
  kd3->tree[pos].offset = kd3->ntree - pos;
  build_range(kd3, perm + m, n - m, depth + 1);
}

void search(const kd3_tree* kd3, int pos, int depth, kcolor k, int* best, uint32_t* bestd) {
  const kd3_treepos node = kd3->tree[pos];
  if (node.offset == 0) {
    int i = node.pivot;
    // Equal colours share one leaf; a disabled one gives way to its twin.
    if (i >= 0 && i == kd3->disabled) i = kd3->same_next[i];
    if (i >= 0) {
      uint32_t d = kc_distance(kd3->ks[i], k);
      if (d < *bestd) {
        *bestd = d;
        *best = i;
      }
    }
    return;
  }
  const int delta = k.a[depth % 3] - node.pivot;
  const int near = delta < 0 ? pos + 1 : pos + node.offset;
  const int far = delta < 0 ? pos + node.offset : pos + 1;
  search(kd3, near, depth + 1, k, best, bestd);
  // Anything across the split is at least |delta| away on this axis, so the far side is skipped
  // unless it could be strictly closer.
  if ((uint32_t)(delta * delta) < *bestd) search(kd3, far, depth + 1, k, best, bestd);
}

}  // namespace

void kd3_init(kd3_tree* kd3, kd3_transform transform) {
  memset(kd3, 0, sizeof(*kd3));
  kd3->transform = transform;
  // Zero is a valid colour index, so "none disabled" has to be -1.
  kd3->disabled = -1;
}

void kd3_cleanup(kd3_tree* kd3) {
  Gif_Free(kd3->ks);
  Gif_Free(kd3->tree);
  Gif_Free(kd3->xradius);
  Gif_Free(kd3->same_next);
  kd3_init(kd3, kd3->transform);
}

int kd3_add_kc(kd3_tree* kd3, kcolor k) {
  if (kd3->nitems == kd3->items_cap) {
    kd3->items_cap = kd3->items_cap ? kd3->items_cap * 2 : 256;
    kd3->ks = Gif_ReArray(kd3->ks, (size_t)kd3->items_cap);
  }
  kd3->ks[kd3->nitems] = kd3_transformed(kd3, k);
  // The radii and the tree describe the old set of colours, so both are dropped.
  Gif_Free(kd3->xradius);
  kd3->xradius = nullptr;
  kd3->ntree = 0;
  return kd3->nitems++;
}

int kd3_add8g(kd3_tree* kd3, int r, int g, int b) { return kd3_add_kc(kd3, kc_make8g(r, g, b)); }

void kd3_build(kd3_tree* kd3) {
  kd3->ntree = 0;
  kd3->maxdepth = 0;
  std::vector<int> perm((size_t)kd3->nitems);
  for (int i = 0; i < kd3->nitems; ++i) perm[(size_t)i] = i;
  const kcolor* ks = kd3->ks;
  // Equal colours become adjacent; the lowest index of each stays.
  std::sort(perm.begin(), perm.end(), [ks](int x, int y) {
    int c = memcmp(&ks[x], &ks[y], sizeof(kcolor));
    return c != 0 ? c < 0 : x < y;
  });
  kd3->same_next = Gif_ReArray(kd3->same_next, (size_t)(kd3->nitems ? kd3->nitems : 1));
  for (int i = 0; i < kd3->nitems; ++i) kd3->same_next[i] = -1;
  // Chains equal colours by rising index, before the duplicates are removed below. If 2, 5 and 7
  // are equal, 2 leads to 5 and 5 to 7; the leaf holds 2, and search answers 5 while 2 is
  // disabled.
  for (size_t k = 1; k < perm.size(); ++k)
    if (kc_eq(ks[perm[k - 1]], ks[perm[k]])) kd3->same_next[perm[k - 1]] = perm[k];
  auto last = std::unique(perm.begin(), perm.end(), [ks](int x, int y) { return kc_eq(ks[x], ks[y]); });
  perm.erase(last, perm.end());
  build_range(kd3, perm.data(), (int)perm.size(), 0);
}

void kd3_init_build(kd3_tree* kd3, kd3_transform transform, const Gif_Colormap* cm) {
  kd3_init(kd3, transform);
  for (int i = 0; i < cm->ncol; ++i) kd3_add8g(kd3, cm->col[i].gfc_red, cm->col[i].gfc_green, cm->col[i].gfc_blue);
  kd3_build(kd3);
}

void kd3_build_xradius(kd3_tree* kd3) {
  if (kd3->xradius) return;
  kd3->xradius = Gif_NewArray<uint32_t>((size_t)(kd3->nitems ? kd3->nitems : 1));
  for (int i = 0; i < kd3->nitems; ++i) kd3->xradius[i] = 0xFFFFFFFFu;
  for (int i = 0; i < kd3->nitems; ++i)
    for (int j = i + 1; j < kd3->nitems; ++j) {
      // A quarter of the squared distance is the square of half the distance: colours 100 apart on
      // one channel give 10000 / 4 = 2500. A colour strictly within that radius of an entry has no
      // nearer entry. Duplicates get 0, and a lone colour keeps the maximum.
      uint32_t d = kc_distance(kd3->ks[i], kd3->ks[j]) / 4;
      kd3->xradius[i] = std::min(kd3->xradius[i], d);
      kd3->xradius[j] = std::min(kd3->xradius[j], d);
    }
}

// Expects k already transformed, as kd3_closest8g does. Returns -1 with the maximum distance when
// no enabled colour is found.
int kd3_closest_transformed(const kd3_tree* kd3, kcolor k, uint32_t* dist) {
  int best = -1;
  uint32_t bestd = 0xFFFFFFFFu;
  if (kd3->ntree > 0) search(kd3, 0, 0, k, &best, &bestd);
  if (dist) *dist = bestd;
  return best;
}

int kd3_closest8g(const kd3_tree* kd3, int r, int g, int b) {
  return kd3_closest_transformed(kd3, kd3_transformed(kd3, kc_make8g(r, g, b)), nullptr);
}

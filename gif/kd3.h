// Nearest-colour search over a palette in working space: a 3-dimensional
// k-d tree with one colour that can be excluded from searches.
#ifndef GIF_KD3_H_
#define GIF_KD3_H_

#include <cstdint>

#include "gif/gif.h"
#include "gif/kcolor.h"

constexpr int KD3_MAX_DEPTH = 32;

typedef void (*kd3_transform)(kcolor* k);

struct kd3_treepos {
  int pivot;   // leaf: colour index (-1 none)
  int offset;  // 0 for a leaf; else distance to the right subtree
};

struct kd3_tree {
  kcolor* ks;  // palette colours, transformed
  int nitems;
  int items_cap;
  kd3_treepos* tree;
  int ntree;
  int tree_cap;
  int maxdepth;
  kd3_transform transform;  // applied to colours and queries; may be null
  uint32_t* xradius;        // per colour, a quarter of the squared distance to its nearest other
  int* same_next;           // next index with the same colour (-1 none): stands in when disabled
  int disabled;             // colour skipped by searches, -1 none
};

void kd3_init(kd3_tree* kd3, kd3_transform transform);
void kd3_cleanup(kd3_tree* kd3);
// Appends a colour (8-bit channels, or a working colour) and returns its
// index. The tree must be built again before searching.
int kd3_add8g(kd3_tree* kd3, int r, int g, int b);
int kd3_add_kc(kd3_tree* kd3, kcolor k);
void kd3_build(kd3_tree* kd3);
// Init, add every colour of the colormap, build.
void kd3_init_build(kd3_tree* kd3, kd3_transform transform, const Gif_Colormap* cm);
void kd3_build_xradius(kd3_tree* kd3);

inline void kd3_disable(kd3_tree* kd3, int i) { kd3->disabled = i; }
inline void kd3_enable_all(kd3_tree* kd3) { kd3->disabled = -1; }

// Nearest colour to an already transformed working colour (-1 when none);
// *dist receives its squared distance when given. Ties keep the first found.
int kd3_closest_transformed(const kd3_tree* kd3, kcolor k, uint32_t* dist);
int kd3_closest8g(const kd3_tree* kd3, int r, int g, int b);
inline kcolor kd3_transformed(const kd3_tree* kd3, kcolor k) {
  if (kd3->transform) kd3->transform(&k);
  return k;
}

#endif  // GIF_KD3_H_

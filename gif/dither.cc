// Dither names, the fixed ordered matrices, halftone cells and the
// Floyd-Steinberg noise.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif/quantize.h"
#include "gif/tessel.h"

const uint8_t dither_matrix_o3x3[4 + 9] = {3, 3, 9, 9, 2, 6, 3, 5, 0, 8, 1, 7, 4};

const uint8_t dither_matrix_o4x4[4 + 16] = {4, 4, 16, 16, 0, 8, 3, 10, 12, 4, 14, 6,
                                            2, 11, 1, 9, 15, 7, 13, 5};

namespace {

// Bayer matrix of size 2^bits, entry (x, y).
int bayer(int x, int y, int bits) {
  int v = 0;
  for (int b = 0; b < bits; ++b) {
    const int xb = (x >> b) & 1, yb = (y >> b) & 1;
    v |= ((xb ^ yb) << 1 | yb) << (2 * (bits - 1 - b));
  }
  return v;
}

struct Matrices {
  uint8_t o8x8[4 + 64];
  uint8_t diagonal45[4 + 64];
  uint8_t ro64x64[4 + 4096];
  Matrices() {
    o8x8[0] = o8x8[1] = 8;
    o8x8[2] = 64;
    o8x8[3] = DITHER_MAX_MIX;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) o8x8[4 + y * 8 + x] = (uint8_t)bayer(x, y, 3);
    // Diagonal lines: the first row runs 16 32 48 56 40 24 8 0; each later
    // row is the row above shifted one column left, raised by the next offset
    // of the bit-reversed order 0 4 2 6 1 5 3 7, so neighbouring rows differ
    // most and every level 0..63 occurs once.
    static const int first_row[8] = {16, 32, 48, 56, 40, 24, 8, 0};
    static const int offset[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    diagonal45[0] = diagonal45[1] = 8;
    diagonal45[2] = 64;
    diagonal45[3] = 2;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) diagonal45[4 + y * 8 + x] = (uint8_t)(first_row[(x + y) % 8] + offset[y]);
    // Each 4x4 tile holds every level once in the Bayer order, rotated by a
    // fixed pseudo-random amount per tile, which breaks up the regular grid
    // while keeping levels evenly spread.
    ro64x64[0] = ro64x64[1] = 64;
    ro64x64[2] = 16;
    ro64x64[3] = DITHER_MAX_MIX;
    uint32_t state = 0x2545F491u;
    int tile_shift[16][16];
    for (auto& row : tile_shift)
      for (int& t : row) {
        state = state * 1103515245u + 12345u;
        t = (int)((state >> 16) & 15);
      }
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        ro64x64[4 + y * 64 + x] = (uint8_t)((bayer(x & 3, y & 3, 2) + tile_shift[y >> 2][x >> 2]) & 15);
  }
};

const Matrices& matrices() {
  static const Matrices m;
  return m;
}

struct OwnedMatrix {
  OwnedMatrix* next;
  uint8_t* data;
};
// Output settings are copied by value, so a matrix made at run time may be
// in use by several copies: it lives until the program ends.
OwnedMatrix* owned_matrices = nullptr;

const uint8_t* keep(uint8_t* data) {
  OwnedMatrix* m = Gif_NewArray<OwnedMatrix>(1);
  m->data = data;
  m->next = owned_matrices;
  owned_matrices = m;
  return data;
}

uint8_t* copy_matrix(const uint8_t* src, int colors_mixed) {
  const size_t n = 4 + (size_t)src[0] * src[1];
  uint8_t* d = Gif_NewArray<uint8_t>(n);
  memcpy(d, src, n);
  d[3] = (uint8_t)colors_mixed;
  return d;
}

bool parse_params(const char* text, std::vector<long>* params) {
  while (*text == ',') {
    char* end;
    long v = strtol(text + 1, &end, 10);
    if (end == text + 1) return false;
    params->push_back(v);
    text = end;
  }
  return *text == 0;
}

}  // namespace

const uint8_t* dither_matrix_o8x8() { return matrices().o8x8; }
const uint8_t* dither_matrix_diagonal45_8() { return matrices().diagonal45; }

const uint8_t* dither_matrix_ro64x64() { return matrices().ro64x64; }

uint8_t* make_halftone_matrix(bool triangular, int s, int colors_mixed) {
  if (s < 1 || s > (triangular ? 147 : 255)) return nullptr;
  if (colors_mixed < 2 || colors_mixed > DITHER_MAX_MIX) return nullptr;
  const int t = triangular ? (int)std::floor(0.5 + s * std::sqrt(3.0)) : s;
  const int count = s * t;
  struct Cell {
    double dist, angle;
    int pos;
  };
  std::vector<Cell> cells;
  cells.reserve((size_t)count);
  for (int y = 0; y < t; ++y)
    for (int x = 0; x < s; ++x) {
      double cx[5] = {(s - 1) / 2.0, -0.5, s - 0.5, -0.5, s - 0.5};
      double cy[5] = {(t - 1) / 2.0, -0.5, -0.5, t - 0.5, t - 0.5};
      const int ncentres = triangular ? 5 : 1;
      double best = 1e300, angle = 0;
      for (int i = 0; i < ncentres; ++i) {
        double dx = x - cx[i], dy = y - cy[i];
        double d = dx * dx + dy * dy;
        if (d < best) best = d, angle = std::atan2(dy, dx);
      }
      cells.push_back(Cell{best, angle, y * s + x});
    }
  // By distance; runs of distances each within 0.01 of the previous are
  // ordered by angle (a chained grouping, so the order is well defined).
  std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
    return a.dist != b.dist ? a.dist < b.dist : a.pos < b.pos;
  });
  for (size_t i = 0; i < cells.size();) {
    size_t j = i + 1;
    while (j < cells.size() && cells[j].dist - cells[j - 1].dist <= 0.01) ++j;
    std::sort(cells.begin() + (long)i, cells.begin() + (long)j, [](const Cell& a, const Cell& b) {
      return a.angle != b.angle ? a.angle < b.angle : a.pos < b.pos;
    });
    i = j;
  }
  uint8_t* m = Gif_NewArray<uint8_t>(4 + (size_t)count);
  m[0] = (uint8_t)s;
  m[1] = (uint8_t)t;
  m[2] = (uint8_t)(count >= 256 ? 255 : count);
  m[3] = (uint8_t)colors_mixed;
  for (int k = 0; k < count; ++k)
    m[4 + cells[(size_t)k].pos] = (uint8_t)(count >= 256 ? (int)std::floor(255.0 / count * k) : k);
  return m;
}

const int16_t* fs_noise_table() {
  struct Noise {
    int16_t v[512];
    Noise() {
      // The C library generator in its never-seeded state (seed 1), run on
      // private state so no other use of random() changes the pattern.
      static char statebuf[128];
      random_data data;
      memset(&data, 0, sizeof(data));
      initstate_r(1, statebuf, sizeof(statebuf), &data);
      for (int i = 0; i < 512; ++i) {
        int32_t r;
        random_r(&data, &r);
        v[i] = (int16_t)(r % 2046 - 1023);
      }
    }
  };
  static const Noise noise;
  return noise.v;
}

void clear_dither(Gt_OutputData* od) {
  od->dither_type = dither_none;
  od->dither_data = nullptr;
  od->dither_name = "none";
}

int set_dither_type(Gt_OutputData* od, const char* text) {
  const char* comma = strchr(text, ',');
  const std::string name(text, comma ? (size_t)(comma - text) : strlen(text));
  std::vector<long> params;
  if (comma && !parse_params(comma, &params)) return -1;
  auto param = [&](size_t i, long def) { return i < params.size() ? params[i] : def; };
  const Matrices& mats = matrices();
  const uint8_t* fixed = nullptr;
  if (name == "none" || name == "posterize") {
    clear_dither(od);
    return 0;
  }
  if (name == "default" || name == "floyd-steinberg" || name == "fs") {
    od->dither_type = name == "default" ? dither_default : dither_floyd_steinberg;
    od->dither_data = nullptr;
    od->dither_name = name == "default" ? "default" : "floyd-steinberg";
    return 0;
  }
  if (name == "o3x3" || name == "o3" || (name == "o" && param(0, 0) == 3)) fixed = dither_matrix_o3x3;
  else if (name == "o4x4" || name == "o4" || (name == "o" && param(0, 0) == 4)) fixed = dither_matrix_o4x4;
  else if (name == "o8x8" || name == "o8" || (name == "o" && param(0, 0) == 8)) fixed = mats.o8x8;
  else if (name == "ro64" || name == "ro64x64" || name == "ordered" ||
           (name == "o" && (params.empty() || param(0, 0) == 64)))
    fixed = mats.ro64x64;
  else if (name == "diag45" || name == "diagonal") fixed = mats.diagonal45;
  if (fixed) {
    if (params.size() > 2) return -1;
    od->dither_type = dither_ordered;
    od->dither_data = fixed;
    if (params.size() == 2) {
      // Colours mixed per source colour; the plan limiter handles up to 16.
      if (params[1] < 2 || params[1] > DITHER_MAX_MIX) return -1;
      od->dither_type = dither_ordered_new;
      od->dither_data = keep(copy_matrix(fixed, (int)params[1]));
    }
    od->dither_name = "ordered";
    return 0;
  }
  const bool tri = name == "halftone" || name == "half" || name == "trihalftone" || name == "trihalf";
  const bool square = name == "sqhalftone" || name == "sqhalf" || name == "squarehalftone";
  if (!tri && !square) return -1;
  if (params.size() > 2) return -1;
  const long s = param(0, 6), mix = param(1, 2);
  uint8_t* m = s >= 1 && s <= 255 && mix >= 2 && mix <= DITHER_MAX_MIX
                   ? make_halftone_matrix(tri, (int)s, (int)mix) : nullptr;
  if (!m) return -1;
  od->dither_type = dither_ordered_new;
  od->dither_data = keep(m);
  od->dither_name = "halftone";
  return 0;
}

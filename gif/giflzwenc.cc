// The GIF LZW encoder. Codes are packed straight into a buffer laid out as
// GIF sub-blocks, so that a deferred clear can rewind it to an earlier code.
#include "gif/giflzwenc.h"

#include <cstring>

namespace {

constexpr int kSmallBuffer = 488;
// Average run lengths are fixed-point numbers in this scale: one pixel is 524288.
constexpr uint64_t kRunScale = uint64_t(1) << 19;
// Clearing pays once the rest of the image would need more than about 3000
// average runs: 2^19 / 3000.
constexpr uint64_t kRunsPerPixel = 174;
constexpr uint64_t kManyPixels = 24683720;

// Bits laid out as sub-blocks: the byte at every 256-byte boundary is a
// length byte, reserved when a code reaches it.
class SubBlockBits {
 public:
  SubBlockBits() : buf_(small_), cap_(kSmallBuffer), bitpos_(0) {}
  ~SubBlockBits() {
    if (buf_ != small_) Gif_Free(buf_);
  }
  // buf_ may point at the object's own small_, so a member-wise copy would point into another
  // object or free one heap buffer twice.
  SubBlockBits(const SubBlockBits&) = delete;
  SubBlockBits& operator=(const SubBlockBits&) = delete;

  uint64_t bitpos() const { return bitpos_; }

  // Packs the code low bits first and splits it where a sub-block ends. With 9 bits at bit
  // position 2044, 4 bits fill the block, the length byte takes bits 2048 to 2055, and the other 5
  // bits follow at 2056.
  void put(uint32_t code, int bits) {
    // Room for a reserved length byte and a 12-bit code spread over 3 bytes.
    if (bitpos_ + 64 > cap_ * 8) grow();
    while (bits > 0) {
      if ((bitpos_ & 2047) == 0) {
        // 255 is right for every block that gets filled; finish() lowers the length of the last
        // one.
        buf_[bitpos_ >> 3] = 255;
        bitpos_ += 8;
      }
      const int room = 2048 - static_cast<int>(bitpos_ & 2047);
      const int n = bits < room ? bits : room;
      const uint64_t i = bitpos_ >> 3;
      const int off = static_cast<int>(bitpos_ & 7);
      const uint32_t chunk = code & ((1u << n) - 1);
      // Keeps only the bits below the write position and overwrites what lies above, so leftovers
      // of a truncated tail vanish. At most 7 + 12 = 19 bits are live, hence three bytes. A spill
      // onto the next length byte does no harm, because that byte is set when the position reaches
      // it.
      const uint32_t v = (buf_[i] & ((1u << off) - 1)) | (chunk << off);
      buf_[i] = static_cast<uint8_t>(v);
      buf_[i + 1] = static_cast<uint8_t>(v >> 8);
      buf_[i + 2] = static_cast<uint8_t>(v >> 16);
      code >>= n;
      bits -= n;
      bitpos_ += n;
    }
  }

  // Back to an earlier bit position; stale bits are masked by later puts.
  void truncate(uint64_t bitpos) { bitpos_ = bitpos; }

  // Sets the last sub-block's length, appends the zero block and hands the
  // bytes to the sink.
  void finish(Gif_ByteSink* sink) {
    const uint64_t n = (bitpos_ + 7) >> 3;
    if (n + 1 > cap_) grow();
    if (n > 0) {
      // Start of the sub-block holding the last byte. With n = 300 it is 256, and the length
      // becomes 299 & 255 = 43, for bytes 257 to 299.
      const uint64_t last = ((n - 1) >> 8) << 8;
      buf_[last] = static_cast<uint8_t>((n - 1) & 255);
      // Clear the unused high bits of the partial last byte.
      if (bitpos_ & 7) buf_[n - 1] &= static_cast<uint8_t>((1u << (bitpos_ & 7)) - 1);
    }
    buf_[n] = 0;
    sink->put_block(sink, buf_, n + 1);
  }

 private:
  void grow() {
    const uint64_t cap = cap_ * 2 + 24;
    uint8_t* p = Gif_NewArray<uint8_t>(cap);
    // The old contents are copied by hand because the first buffer is small_, which is part of the
    // object and cannot be reallocated.
    std::memcpy(p, buf_, cap_);
    if (buf_ != small_) Gif_Free(buf_);
    buf_ = p;
    cap_ = cap;
  }

  uint8_t small_[kSmallBuffer];
  uint8_t* buf_;
  uint64_t cap_;
  uint64_t bitpos_;
};

// Resets only the single-pixel strings; add_child sets up later nodes as it hands them out. Past
// the roots a node's index is not its code: with clear code 256 the first new string sits in
// nodes[256] but has code 258.
void clear_table(Gif_CodeTable* t) {
  for (int c = 0; c < t->clear_code; ++c) {
    Gif_Node& n = t->nodes[c];
    n.code = static_cast<uint16_t>(c);
    n.suffix = static_cast<uint8_t>(c);
    n.type = 1;
    n.sibling = nullptr;
    n.child.s = nullptr;
  }
  t->nodes_pos = t->clear_code;
  t->links_pos = 0;
}

// Returns the node for the parent's string plus suffix, or null. The suffix must be below the
// clear code, since a direct table has just that many slots.
Gif_Node* find_child(Gif_Node* parent, int suffix) {
  if (parent->type == 0) return parent->child.m[suffix];
  for (Gif_Node* n = parent->child.s; n; n = n->sibling)
    if (n->suffix == suffix) return n;
  return nullptr;
}

void add_child(Gif_CodeTable* t, Gif_Node* parent, int suffix, int code) {
  Gif_Node* node = &t->nodes[t->nodes_pos++];
  node->code = static_cast<uint16_t>(code);
  node->type = 1;
  node->suffix = static_cast<uint8_t>(suffix);
  node->sibling = nullptr;
  node->child.s = nullptr;
  if (parent->type == 0) {
    parent->child.m[suffix] = node;
    return;
  }
  // A fifth child turns the list into a direct table while the pool lasts.
  if (parent->type >= 5 && t->links_pos + t->clear_code <= kGifMaxCode) {
    Gif_Node** table = &t->links[t->links_pos];
    t->links_pos += t->clear_code;
    std::memset(table, 0, sizeof(Gif_Node*) * t->clear_code);
    for (Gif_Node* n = parent->child.s; n; n = n->sibling) table[n->suffix] = n;
    table[suffix] = node;
    parent->child.m = table;
    parent->type = 0;
    return;
  }
  node->sibling = parent->child.s;
  parent->child.s = node;
  // The count stops at 255, because wrapping to 0 would mark the list as a direct table.
  if (parent->type < 255) ++parent->type;
}

// A match found by the lossy search: its node, the position just past its last pixel and its
// summed error.
struct selected_node {
  Gif_Node* node;
  uint64_t pos;
  uint64_t diff;
};

// Walks the code tree for the longest string that is close enough to the pixels. The threshold
// limits the error of each single pixel, not the sum over the string.
struct LossySearch {
  const uint8_t* pixels;
  uint64_t npixels;
  int clear_code;
  uint64_t threshold;
  const Gif_Colormap* colormap;
  int transparent;
  Gif_CodeTable* table;

  Gif_Color color(int index) const {
    if (colormap && index < colormap->ncol) return colormap->col[index];
    return Gif_Color{0, 0, 0, 0, 0};
  }

  // Squared distance after adding all (div 1) or half (div 2) of the carried error. The carried
  // part stays within 1020 per channel, as 255 + 3/4 of 1020 is 1020 again, so int16_t holds it
  // and the sum fits an int.
  static int square_error(const Gif_Color& a, const Gif_Color& s, gfc_rgbdiff d, int div) {
    const int r = a.gfc_red - s.gfc_red + d.r / div;
    const int g = a.gfc_green - s.gfc_green + d.g / div;
    const int b = a.gfc_blue - s.gfc_blue + d.b / div;
    return r * r + g * g + b * b;
  }

  selected_node search(Gif_Node* node, uint64_t pos, gfc_rgbdiff carried, uint64_t acc) const {
    if (pos >= npixels) return {node, pos, acc};
    const int actual = pixel(pos);
    // The first pixel is taken exactly, so every search has a root to start from and a result of
    // at least one pixel.
    if (!node) return search(&table->nodes[actual], pos + 1, gfc_rgbdiff{0, 0, 0}, 0);
    // The current node is itself a valid answer, kept when no child is acceptable.
    selected_node best = {node, pos, acc};
    if (node->type == 0) {
      for (int s = 0; s < clear_code; ++s)
        if (Gif_Node* child = node->child.m[s]) try_child(child, pos, actual, carried, acc, &best);
    } else {
      for (Gif_Node* child = node->child.s; child; child = child->sibling)
        try_child(child, pos, actual, carried, acc, &best);
    }
    return best;
  }

  void try_child(Gif_Node* child, uint64_t pos, int actual, gfc_rgbdiff carried,
                 uint64_t acc, selected_node* best) const {
    const int suffix = child->suffix;
    const bool actual_transparent = actual == transparent;
    const bool suffix_transparent = suffix == transparent;
    uint64_t diff;
    gfc_rgbdiff next = {0, 0, 0};
    if (suffix == actual) {
      diff = 0;
      if (!actual_transparent) {
        // An exact match lets the carried error fade by a quarter per pixel.
        next.r = static_cast<int16_t>(3 * carried.r / 4);
        next.g = static_cast<int16_t>(3 * carried.g / 4);
        next.b = static_cast<int16_t>(3 * carried.b / 4);
      }
    } else if (actual_transparent || suffix_transparent) {
      // Mixing transparent and opaque costs 2^25, far above a usual threshold: a loss of 20 gives
      // 200.
      diff = uint64_t(1) << 25;
    } else {
      const Gif_Color a = color(actual);
      const Gif_Color s = color(suffix);
      // The cheaper of full and half compensation counts. With actual red 100, suffix red 104 and
      // 4 carried, the full form gives 0 and the half form -2, squared 4, so diff is 0. The error
      // passed on is -4 + 3 = -1.
      const int dithered = square_error(a, s, carried, 1);
      const int halved = square_error(a, s, carried, 2);
      diff = static_cast<uint64_t>(dithered < halved ? dithered : halved);
      next.r = static_cast<int16_t>(a.gfc_red - s.gfc_red + 3 * carried.r / 4);
      next.g = static_cast<int16_t>(a.gfc_green - s.gfc_green + 3 * carried.g / 4);
      next.b = static_cast<int16_t>(a.gfc_blue - s.gfc_blue + 3 * carried.b / 4);
    }
    if (diff > threshold) return;
    const selected_node r = search(child, pos + 1, next, acc + diff);
    // Length wins first; the summed error only decides between equally long matches.
    if (r.pos > best->pos || (r.pos == best->pos && r.diff < best->diff)) *best = r;
  }

  int pixel(uint64_t pos) const {
    const int v = pixels[pos];
    return v < clear_code ? v : 0;
  }
};

}  // namespace

int Gif_LzwCompress(Gif_CodeTable* t, const uint8_t* pixels, uint64_t npixels,
                    int min_code_size, int eager_clear, const Gif_LossyContext& lossy,
                    Gif_ByteSink* sink) {
  if (min_code_size < 2) min_code_size = 2;
  if (min_code_size > 8) min_code_size = 8;
  const uint8_t m = static_cast<uint8_t>(min_code_size);
  sink->put_block(sink, &m, 1);

  const int clear_code = 1 << min_code_size;
  const int eoi_code = clear_code + 1;
  t->clear_code = clear_code;
  // Pixel values are bytes, but never index the tables at or above the
  // clear code.
  auto pixel = [&](uint64_t pos) -> int {
    const int v = pixels[pos];
    return v < clear_code ? v : 0;
  };

  SubBlockBits bits;
  int width = 0;
  int next_code = 0;
  uint64_t average_run = 0;  // scaled by 2^19
  bool have_rewind = false;
  uint64_t rewind_pos = 0, rewind_bit = 0;
  int cleared = 0;

  auto output_clear = [&]() {
    // The clear code must have the width the reader expects at that point: the current one, or
    // min_code_size + 1 at the very start. Rewind points are only taken when the width has already
    // reached 12, so this also holds after a rewind.
    bits.put(clear_code, width ? width : min_code_size + 1);
    width = min_code_size + 1;
    next_code = eoi_code + 1;
    average_run = kRunScale;
    clear_table(t);
    have_rewind = false;
  };
  auto fold_run = [&](uint64_t run) {
    // Moving average with weight 1/16: from an average of 1 pixel, a run of 17 gives 1 + 16/16 =
    // 2. Two branches keep the unsigned difference from going below zero.
    const uint64_t r = run * kRunScale + 8;
    if (r < average_run)
      average_run -= (average_run - r) / 16;
    else
      average_run += (r - average_run) / 16;
  };
  auto output_code = [&](int code, uint64_t run) {
    bits.put(code, width);
    // Widening comes after the write. The decoder's next_code runs one behind this one, so it
    // tests for equality where this tests for greater; with 8-bit pixels both widen after the
    // 255th code following a clear.
    if (next_code > (1 << width) && width < 12) ++width;
    fold_run(run);
  };
  // Defines the string `parent` + `suffix`; at 4096 nothing more is defined.
  auto define = [&](Gif_Node* parent, int suffix) {
    if (next_code < kGifMaxCode) {
      add_child(t, parent, suffix, next_code);
      ++next_code;
    } else if (next_code == kGifMaxCode) {
      next_code = kGifMaxCode + 1;
    }
  };
  // With a full table: decides whether to clear (true: rewound, C written).
  // `start` is the first pixel of the code about to be written, `left` the
  // pixels after the next unmatched one.
  auto clear_rule = [&](uint64_t start, uint64_t run, uint64_t left) -> bool {
    // With pixels left, clearing pays when runs average under 36 / min_code_size pixels (4.5 for 8
    // bits), or when the rest is long for the average: at 10 pixels per run, beyond about 30000
    // pixels.
    const bool clear_now =
        eager_clear ||
        (left > 0 && (average_run < (36 * kRunScale) / min_code_size ||
                      left > kManyPixels || average_run < left * kRunsPerPixel));
    // The rewind point marks where short runs began and stays there until a run above 50 shows
    // that the table works again. If clearing is due and no point exists, the present code becomes
    // the point, so truncate() below has a valid target.
    if ((clear_now || run < 7) && !have_rewind) {
      have_rewind = true;
      rewind_pos = start;
      rewind_bit = bits.bitpos();
    } else if (!clear_now && run > 50) {
      have_rewind = false;
    }
    if (!clear_now) return false;
    // Drops the codes written since the rewind point; the caller must resume at rewind_pos, which
    // is the pixel belonging to this bit position.
    bits.truncate(rewind_bit);
    cleared = 1;
    output_clear();
    return true;
  };

  output_clear();
  uint64_t pos = 0;

  if (lossy.loss <= 0) {
    Gif_Node* cur = nullptr;
    uint64_t run = 0;
    while (true) {
      if (!cur) {
        // Reached only when there are no pixels at all; the output is then just a clear and an end
        // code.
        if (pos == npixels) break;
        cur = &t->nodes[pixel(pos)];
        ++pos;
        run = 1;
        continue;
      }
      if (pos == npixels) {
        output_code(cur->code, run);
        break;
      }
      const int p = pixel(pos);
      if (Gif_Node* child = find_child(cur, p)) {
        cur = child;
        ++pos;
        ++run;
        continue;
      }
      // The string is defined before its prefix is written, which is what puts next_code one ahead
      // of the decoder.
      define(cur, p);
      if (next_code >= kGifMaxCode - 1) {
        const uint64_t start = pos - run;
        if (clear_rule(start, run, npixels - pos - 1)) {
          pos = rewind_pos;
          // The clear has reset the tree, so cur may not be used again.
          cur = nullptr;
          continue;
        }
      }
      output_code(cur->code, run);
      cur = &t->nodes[p];
      ++pos;
      run = 1;
    }
  } else {
    LossySearch search = {pixels, npixels, clear_code,
                          static_cast<uint64_t>(lossy.loss) * 10, lossy.colormap,
                          lossy.transparent, t};
    while (pos < npixels) {
      const uint64_t start = pos;
      const selected_node sel = search.search(nullptr, pos, gfc_rgbdiff{0, 0, 0}, 0);
      const uint64_t run = sel.pos - start;
      if (sel.pos < npixels) {
        // The suffix is the real pixel, not an approximation: the decoder completes this entry
        // with the first pixel of the next string, and the next search starts at exactly that
        // pixel.
        define(sel.node, pixel(sel.pos));
        if (next_code >= kGifMaxCode - 1 && clear_rule(start, run, npixels - sel.pos - 1)) {
          pos = rewind_pos;
          continue;
        }
        fold_run(run);
      }
      output_code(sel.node->code, run);
      pos = sel.pos;
    }
  }
  bits.put(eoi_code, width);
  bits.finish(sink);
  return cleared;
}

// The GIF LZW encoder, tuned for size: deferred clearing of a full code
// table with rewinding, and an optional lossy string search.
#ifndef GIF_GIFLZWENC_H_
#define GIF_GIFLZWENC_H_

#include <cstddef>
#include <cstdint>

#include "gif/gif.h"

constexpr int kGifMaxCode = 4096;

struct Gif_Node {
  uint16_t code;
  uint8_t type;    // 0: children in a table of clear_code pointers; k >= 1: a list of k - 1
  uint8_t suffix;  // last pixel of the string
  Gif_Node* sibling;
  union {
    Gif_Node* s;   // first child of a list
    Gif_Node** m;  // table indexed by suffix
  } child;
};

struct Gif_CodeTable {
  Gif_Node nodes[kGifMaxCode];
  int nodes_pos;
  Gif_Node* links[kGifMaxCode];
  int links_pos;
  int clear_code;
};

// Colour error carried from one pixel to the next in lossy mode.
struct gfc_rgbdiff {
  int16_t r, g, b;
};

// Output of whole blocks of bytes.
struct Gif_ByteSink {
  void (*put_block)(Gif_ByteSink* sink, const uint8_t* data, size_t length);
};

// What the lossy search needs to compare colours.
struct Gif_LossyContext {
  int loss;                      // 0: lossless
  const Gif_Colormap* colormap;  // local, else global; may be null
  int transparent;               // -1 for none
};

// Writes the image data of one frame: the byte min_code_size (2-8), the LZW
// codes of `pixels` (file order) in sub-blocks, then the zero block. Pixel
// values at or above 2^min_code_size are encoded as 0. Returns 1 when the
// code table was cleared after filling up (so eager clearing may do better).
int Gif_LzwCompress(Gif_CodeTable* table, const uint8_t* pixels, uint64_t npixels,
                    int min_code_size, int eager_clear,
                    const Gif_LossyContext& lossy, Gif_ByteSink* sink);

#endif  // GIF_GIFLZWENC_H_

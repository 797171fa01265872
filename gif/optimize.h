// Frame optimisation and unoptimisation of whole streams.
//
// optimize_fragments rewrites a stream so that every frame holds only the
// rectangle that changes, with one global colormap serving as many frames as
// possible, transparency where it makes the data smaller, and no empty
// frames; what the animation shows stays exactly the same.
// Gif_FullUnoptimize turns every frame into a full-screen picture of what is
// shown at that moment.
#ifndef GIF_OPTIMIZE_H_
#define GIF_OPTIMIZE_H_

#include "gif/gif.h"

// optimize_flags: the level (1, 2, 3 or more) in the low 16 bits, plus:
constexpr int GT_OPT_MASK = 0xFFFF;
constexpr int GT_OPT_KEEPEMPTY = 0x10000;  // keep frames that show no change

// huge_stream: release every decoded raster as soon as it has been used.
// Needing more than 256 colours in one frame (when no change of disposal
// helps) is a fatal error.
void optimize_fragments(Gif_Stream* gfs, int optimize_flags, int huge_stream);

// Gif_FullUnoptimize flags.
constexpr int GIF_UNOPTIMIZE_SIMPLE_DISPOSALS = 1;  // disposal 2 only where needed

// 1 on success; 0 when the stream cannot be unoptimised (a local colormap, no
// global colormap, or a frame that needs all 256 indices and transparency),
// and then the stream is left exactly as it was.
int Gif_FullUnoptimize(Gif_Stream* gfs, int flags);
inline int Gif_Unoptimize(Gif_Stream* gfs) { return Gif_FullUnoptimize(gfs, 0); }

#endif  // GIF_OPTIMIZE_H_

// GIF writer (in progress).
#include "gif/gif.h"

static Gif_WriteWarningHandler warning_handler = nullptr;
void Gif_SetWriteWarningHandler(Gif_WriteWarningHandler h) { warning_handler = h; }
int Gif_FullWriteFile(const Gif_Stream*, const Gif_CompressInfo*, FILE*) { return 0; }
int Gif_WriteFile(const Gif_Stream* s, FILE* f) { return Gif_FullWriteFile(s, nullptr, f); }
int Gif_FullWriteMemory(const Gif_Stream*, const Gif_CompressInfo*, uint8_t**, uint32_t*) { return 0; }
int Gif_FullCompressImage(const Gif_Stream*, Gif_Image*, const Gif_CompressInfo*) { return 0; }
int Gif_CompressImage(const Gif_Stream* s, Gif_Image* i) { return Gif_FullCompressImage(s, i, nullptr); }
Gif_Writer* Gif_IncrementalWriteFileInit(const Gif_Stream*, const Gif_CompressInfo*, FILE*) { return nullptr; }
int Gif_IncrementalWriteImage(Gif_Writer*, const Gif_Stream*, Gif_Image*) { return 0; }
int Gif_IncrementalWriteComplete(Gif_Writer*, const Gif_Stream*) { return 0; }

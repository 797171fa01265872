// GIF reader (in progress).
#include "gif/gif.h"

static Gif_ReadErrorHandler default_handler = nullptr;
void Gif_SetErrorHandler(Gif_ReadErrorHandler handler) { default_handler = handler; }
Gif_Stream* Gif_FullReadFile(FILE*, int, const char*, Gif_ReadErrorHandler) { return nullptr; }
Gif_Stream* Gif_FullReadRecord(const Gif_Record*, int, const char*, Gif_ReadErrorHandler) { return nullptr; }
Gif_Stream* Gif_ReadFile(FILE* f) { return Gif_FullReadFile(f, READ_DECODE_PIXELS, nullptr, nullptr); }
Gif_Stream* Gif_ReadRecord(const Gif_Record* r) { return Gif_FullReadRecord(r, READ_DECODE_PIXELS, nullptr, nullptr); }
int Gif_FullUncompressImage(Gif_Stream*, Gif_Image*, Gif_ReadErrorHandler) { return 0; }

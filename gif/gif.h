// The GIF model: streams, images, colormaps, comments and extensions, shared
// by reference count, plus the reader and the writer that move them to and
// from GIF files.
//
// Results: 1 success, 0 failure, -1 not found. Allocation never fails
// visibly: Gif_Realloc hands exhaustion to the allocation-failure hook (the
// tool prints its message there) and ends the process with status 1.
#ifndef GIF_GIF_H_
#define GIF_GIF_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct Gif_Stream;
struct Gif_Image;
struct Gif_Colormap;
struct Gif_Comment;
struct Gif_Extension;
struct Gif_Writer;

// Releases a block of data. An absent (null) release function means the data
// is borrowed and is never released by the model.
typedef void (*Gif_ReleaseFunc)(void* data);

// ---------------------------------------------------------------------------
// Allocation

// Resizes or allocates an array of `count` elements of `size` bytes. A size or
// count of 0 releases the block and returns null. The byte count is computed
// in 64 bits; an overflowing product or a failing system allocator calls the
// allocation-failure hook and ends the process with status 1.
void* Gif_Realloc(void* p, size_t size, size_t count);
// Zero-filled allocation, failing like Gif_Realloc. Large blocks come straight
// from the system as zero pages, so an untouched area costs no memory.
void* Gif_Calloc(size_t size, size_t count);
// Standard release of anything Gif_Realloc or Gif_Calloc returned (null is
// fine). It is the default release function of pixel data.
void Gif_Free(void* p);

// Called once on allocation failure, just before the process exits with
// status 1. `huge` is 1 when the request overflowed or exceeded the address
// space ("huge allocation"), 0 when the system allocator refused it.
typedef void (*Gif_AllocFailureHook)(int huge);
void Gif_SetAllocFailureHook(Gif_AllocFailureHook hook);
// The same ending for a request the model refuses to make.
[[noreturn]] void Gif_FailAllocation(int huge);

template <class T>
inline T* Gif_NewArray(size_t count) {
  return static_cast<T*>(Gif_Realloc(nullptr, sizeof(T), count));
}
template <class T>
inline T* Gif_ReArray(T* p, size_t count) {
  return static_cast<T*>(Gif_Realloc(p, sizeof(T), count));
}

// Duplicate of a NUL-terminated text (null for null).
char* Gif_CopyString(const char* text);

// ---------------------------------------------------------------------------
// Records

struct Gif_Color {
  uint8_t haspixel;  // scratch mark; 0 when read; not compared
  uint8_t gfc_red;
  uint8_t gfc_green;
  uint8_t gfc_blue;
  uint32_t pixel;    // scratch value; not compared
};

inline bool Gif_ColorEq(const Gif_Color& a, const Gif_Color& b) {
  return a.gfc_red == b.gfc_red && a.gfc_green == b.gfc_green &&
         a.gfc_blue == b.gfc_blue;
}

struct Gif_Colormap {
  int ncol;
  int capacity;
  uint32_t user_flags;
  int refcount;
  Gif_Color* col;
};

struct Gif_Comment {
  char** str;  // owned texts; any byte may occur, lengths are explicit
  int* len;
  int count;
  int cap;
};

struct Gif_Extension {
  int kind;             // extension label 0-255 (255 application); < 0: never written
  char* appname;        // NUL-terminated identifier of an application extension
  int applength;
  uint8_t* data;
  uint32_t length;
  int packetized;       // 1: data already holds sub-blocks (without the zero block)
  Gif_Stream* stream;   // owner, null while unattached
  Gif_Image* image;     // owner image, null for an end-of-stream extension
  Gif_Extension* next;
  Gif_ReleaseFunc free_data;  // null: data is borrowed
};

struct Gif_Image {
  uint8_t** img;        // height row pointers into image_data, then null
  uint8_t* image_data;  // width*height colour indices
  uint16_t width;
  uint16_t height;
  uint16_t left;
  uint16_t top;
  uint16_t delay;       // hundredths of a second
  uint8_t disposal;     // 0 none, 1 asis, 2 background, 3 previous, 4-7 kept
  uint8_t interlace;
  int16_t transparent;  // -1: none
  Gif_Colormap* local;
  char* identifier;     // frame name or null
  Gif_Comment* comment;
  Gif_Extension* extension_list;
  Gif_ReleaseFunc free_image_data;

  uint32_t compressed_len;
  uint32_t compressed_errors;  // decoding errors met when last decoded
  uint8_t* compressed;         // min code size byte, sub-blocks, zero block
  Gif_ReleaseFunc free_compressed;  // null: borrowed

  uint32_t user_flags;
  void* user_data;
  Gif_ReleaseFunc free_user_data;
  int refcount;
};

struct Gif_Stream {
  Gif_Image** images;
  int nimages;
  int imagescap;
  Gif_Colormap* global;
  uint16_t background;  // 256: no background
  uint16_t screen_width;   // 0: not set
  uint16_t screen_height;
  long loopcount;       // -1 no looping extension, 0 forever, n > 0 times
  Gif_Comment* end_comment;
  Gif_Extension* end_extension_list;
  unsigned errors;      // errors met while reading
  uint32_t user_flags;
  char* landmark;       // owned name for messages (normally the file name)
  int refcount;
};

// Compression options for the writer.
struct Gif_CompressInfo {
  int flags;
  int loss;             // 0 lossless
  void* padding[7];
};

// Compression flags.
constexpr int WRITE_CAREFUL = 1;       // code size and table size chosen conservatively
constexpr int WRITE_EAGER_CLEAR = 2;   // clear the code table as soon as it is full
constexpr int WRITE_RETRY_EAGER = 4;   // after a deferred clear, also try eager clearing
constexpr int WRITE_KEEP_SMALLER = 8;  // replace compressed data only with smaller data

// Read flags.
constexpr int READ_KEEP_COMPRESSED = 1;
constexpr int READ_DECODE_PIXELS = 2;
constexpr int READ_BORROW_RECORD = 4;  // kept data points into the record
constexpr int READ_ALLOW_TRAILING = 8;

// A GIF held in memory.
struct Gif_Record {
  const uint8_t* data;
  uint32_t length;
};

// Deletion hooks: called when an object of the kind is destroyed.
constexpr int GIF_T_STREAM = 0;
constexpr int GIF_T_IMAGE = 1;
constexpr int GIF_T_COLORMAP = 2;
typedef void (*Gif_DeletionHookFunc)(int kind, void* object, void* callback_data);
struct Gif_DeletionHook {
  int kind;
  Gif_DeletionHookFunc func;
  void* callback_data;
  Gif_DeletionHook* next;
};
void Gif_AddDeletionHook(int kind, Gif_DeletionHookFunc func, void* callback_data);
void Gif_RemoveDeletionHook(int kind, Gif_DeletionHookFunc func, void* callback_data);

// ---------------------------------------------------------------------------
// Creation (every object starts with refcount 0)

Gif_Stream* Gif_NewStream();
Gif_Image* Gif_NewImage();
Gif_Colormap* Gif_NewColormap();
// Null when capacity <= 0 (after max(capacity, count)) or count < 0.
Gif_Colormap* Gif_NewFullColormap(int count, int capacity);
Gif_Comment* Gif_NewComment();
Gif_Extension* Gif_NewExtension(int kind, const char* appname, int applength);

// ---------------------------------------------------------------------------
// Building

int Gif_AddImage(Gif_Stream* stream, Gif_Image* image);  // adds one count
void Gif_RemoveImage(Gif_Stream* stream, int index);
// Copies `length` bytes (negative: up to the first NUL). Returns 0 for an
// empty text.
int Gif_AddComment(Gif_Comment* comment, const char* text, int length);
// Takes ownership of `text` (allocated with Gif_Realloc).
int Gif_AddCommentTake(Gif_Comment* comment, char* text, int length);
// 0 when the extension already has an owner.
int Gif_AddExtension(Gif_Stream* stream, Gif_Image* image, Gif_Extension* extension);

// ---------------------------------------------------------------------------
// Queries

int Gif_ImageNumber(const Gif_Stream* stream, const Gif_Image* image);
Gif_Image* Gif_GetImage(Gif_Stream* stream, int n);
Gif_Image* Gif_GetNamedImage(Gif_Stream* stream, const char* name);
// 2^min_code_size of kept compressed data when that is 1-7, else 256.
int Gif_ImageColorBound(const Gif_Image* image);

// ---------------------------------------------------------------------------
// Copying (copies start with refcount 0; null on failure)

Gif_Colormap* Gif_CopyColormap(const Gif_Colormap* src);
Gif_Extension* Gif_CopyExtension(const Gif_Extension* src);
Gif_Image* Gif_CopyImage(const Gif_Image* src);
Gif_Stream* Gif_CopyStreamSkeleton(const Gif_Stream* stream);
Gif_Stream* Gif_CopyStreamImages(const Gif_Stream* stream);

// ---------------------------------------------------------------------------
// Deletion (subtract one count, destroy at 0 or below; null is a no-op)

void Gif_DeleteStream(Gif_Stream* stream);
void Gif_DeleteImage(Gif_Image* image);
void Gif_DeleteColormap(Gif_Colormap* colormap);
void Gif_DeleteComment(Gif_Comment* comment);
// Releases the data when owned, unlinks the extension from its owner's list.
void Gif_DeleteExtension(Gif_Extension* extension);

// ---------------------------------------------------------------------------
// Colormaps

int Gif_FindColor(const Gif_Colormap* colormap, const Gif_Color* color);
// With look_from >= 0, the first index >= look_from with equal RGB; otherwise
// (or when none matches) appends and returns the new index; -1 when the
// colormap cannot grow.
int Gif_AddColor(Gif_Colormap* colormap, const Gif_Color* color, int look_from);

// ---------------------------------------------------------------------------
// Pixel data

// Image row stored as the line-th row of an interlaced image of that height.
int Gif_InterlaceLine(int line, int height);
int Gif_SetUncompressedImage(Gif_Image* image, uint8_t* data,
                             Gif_ReleaseFunc release, int data_interlaced);
int Gif_CreateUncompressedImage(Gif_Image* image, int data_interlaced);
void Gif_ReleaseUncompressedImage(Gif_Image* image);
void Gif_ReleaseCompressedImage(Gif_Image* image);
// 1x1, transparent index 0, one pixel 0; position kept.
void Gif_MakeImageEmpty(Gif_Image* image);
// Clips the raster to [left, right) x [top, bottom) by moving row pointers.
int Gif_ClipImage(Gif_Image* image, int left, int top, int right, int bottom);
void Gif_CalculateScreenSize(Gif_Stream* stream, int force);
// The screen size Gif_CalculateScreenSize would set, leaving the stream as it is.
void Gif_ScreenSizeOf(const Gif_Stream* stream, int force, int* width, int* height);

void Gif_InitCompressInfo(Gif_CompressInfo* info);

// ---------------------------------------------------------------------------
// Reader

// Receives the stream, the image being read (may be null or not yet in the
// stream), a seriousness (1 error, 0 warning, -1 reports complete, with a
// null message) and the message text. Every stream read ends with one -1
// call; an on-demand decode ends with one only when it reported something.
typedef void (*Gif_ReadErrorHandler)(Gif_Stream* stream, Gif_Image* image,
                                     int is_error, const char* message);
// Process-wide default for reads given no handler.
void Gif_SetErrorHandler(Gif_ReadErrorHandler handler);

// Null when the file is null or does not start with "GIF"; otherwise a
// stream, also after errors (counted in stream->errors).
Gif_Stream* Gif_FullReadFile(FILE* f, int read_flags, const char* landmark,
                             Gif_ReadErrorHandler handler);
Gif_Stream* Gif_FullReadRecord(const Gif_Record* record, int read_flags,
                               const char* landmark, Gif_ReadErrorHandler handler);
Gif_Stream* Gif_ReadFile(FILE* f);
Gif_Stream* Gif_ReadRecord(const Gif_Record* record);

// Decodes kept compressed data into a raster: 2 when a raster exists, 0 when
// there is nothing to decode or errors were reported (the raster then exists
// anyway), 1 on a clean decode.
int Gif_FullUncompressImage(Gif_Stream* stream, Gif_Image* image,
                            Gif_ReadErrorHandler handler);
inline int Gif_UncompressImage(Gif_Stream* stream, Gif_Image* image) {
  return Gif_FullUncompressImage(stream, image, nullptr);
}

// ---------------------------------------------------------------------------
// Writer

// Writer messages (a pixel value outside the colormap mapped to 0 under
// WRITE_CAREFUL, a transparent index above 255 dropped). Set process-wide;
// the library itself never prints.
typedef void (*Gif_WriteWarningHandler)(const Gif_Stream* stream,
                                        const Gif_Image* image,
                                        const char* message);
void Gif_SetWriteWarningHandler(Gif_WriteWarningHandler handler);

// Writes the whole GIF. Returns 1 when written, 0 when the writer could not be
// set up or a write to the file came up short (the caller still flushes and
// closes the file and checks those too). Frames keep their compressed data
// byte for byte unless WRITE_CAREFUL wants another code size or the data's
// code size is outside 2-8; a frame 0 pixels wide or high is written as a
// 1x1 frame with transparent index 0; a transparent index above 255 is not
// written (the frame is opaque, with a warning).
int Gif_FullWriteFile(const Gif_Stream* stream, const Gif_CompressInfo* info,
                      FILE* f);
int Gif_WriteFile(const Gif_Stream* stream, FILE* f);
// Writes the whole GIF into memory: *data (release with Gif_Free), *length.
int Gif_FullWriteMemory(const Gif_Stream* stream, const Gif_CompressInfo* info,
                        uint8_t** data, uint32_t* length);

// (Re)compresses the raster (decoding kept data first if needed) into
// image->compressed. Returns 1 on success.
int Gif_FullCompressImage(const Gif_Stream* stream, Gif_Image* image,
                          const Gif_CompressInfo* info);
int Gif_CompressImage(const Gif_Stream* stream, Gif_Image* image);

// Incremental writing: header ("GIF89a"), screen, global table and looping
// extension; then frames one by one; then end extensions, comments, trailer.
Gif_Writer* Gif_IncrementalWriteFileInit(const Gif_Stream* stream,
                                         const Gif_CompressInfo* info, FILE* f);
int Gif_IncrementalWriteImage(Gif_Writer* writer, const Gif_Stream* stream,
                              Gif_Image* image);
// Frees the writer. Returns 0 when any write came up short.
int Gif_IncrementalWriteComplete(Gif_Writer* writer, const Gif_Stream* stream);

#endif  // GIF_GIF_H_

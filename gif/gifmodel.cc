// Streams, images, colormaps, comments and extensions: creation, building,
// queries, copying, deletion and deletion hooks.
#include <cstring>

#include "gif/gif.h"

namespace {

// Head of the list of registered hooks, newest first. It is shared by all streams and images, and
// its nodes belong to this list.
Gif_DeletionHook* all_hooks = nullptr;

void run_deletion_hooks(int kind, void* object) {
  for (Gif_DeletionHook* h = all_hooks; h; h = h->next)
    if (h->kind == kind) h->func(kind, object, h->callback_data);
}

// Drops one count; true when the object must now be destroyed.
bool drop_reference(int* refcount) {
  // New objects start at a count of 0, so deleting one that nobody has claimed gives -1 and
  // destroys it, just as dropping the last count does.
  --*refcount;
  return *refcount <= 0;
}

// A null function marks borrowed data, which is left alone.
void release(void* data, Gif_ReleaseFunc func) {
  if (data && func) func(data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

Gif_Stream* Gif_NewStream() {
  Gif_Stream* s = Gif_NewArray<Gif_Stream>(1);
  std::memset(s, 0, sizeof(*s));
  // 256 lies outside any colour index and means that no background is set.
  s->background = 256;
  // Zero can come from a loop extension, so "no loop count" needs a value of its own.
  s->loopcount = -1;
  return s;
}

Gif_Image* Gif_NewImage() {
  Gif_Image* gfi = Gif_NewArray<Gif_Image>(1);
  std::memset(gfi, 0, sizeof(*gfi));
  // Index 0 is a valid transparent colour, so the zeroed field must become -1.
  gfi->transparent = -1;
  gfi->free_image_data = Gif_Free;
  return gfi;
}

Gif_Colormap* Gif_NewColormap() {
  Gif_Colormap* cm = Gif_NewArray<Gif_Colormap>(1);
  std::memset(cm, 0, sizeof(*cm));
  return cm;
}

// Sets the count but not the entries: the caller must fill all of them before the map is read.
Gif_Colormap* Gif_NewFullColormap(int count, int capacity) {
  // The requested capacity is checked before it is raised to the count.
  if (capacity <= 0 || count < 0) return nullptr;
  if (capacity < count) capacity = count;
  Gif_Colormap* cm = Gif_NewColormap();
  cm->ncol = count;
  cm->capacity = capacity;
  cm->col = Gif_NewArray<Gif_Color>(capacity);
  return cm;
}

Gif_Comment* Gif_NewComment() {
  Gif_Comment* c = Gif_NewArray<Gif_Comment>(1);
  std::memset(c, 0, sizeof(*c));
  return c;
}

// Copies the name by length and adds a NUL, so names holding zero bytes survive. The result
// belongs to no list until Gif_AddExtension or its like links it.
Gif_Extension* Gif_NewExtension(int kind, const char* appname, int applength) {
  Gif_Extension* e = Gif_NewArray<Gif_Extension>(1);
  std::memset(e, 0, sizeof(*e));
  e->kind = kind;
  if (appname && applength >= 0) {
    e->appname = Gif_NewArray<char>(static_cast<size_t>(applength) + 1);
    std::memcpy(e->appname, appname, applength);
    e->appname[applength] = 0;
    e->applength = applength;
  }
  return e;
}

// ---------------------------------------------------------------------------
// Building

int Gif_AddImage(Gif_Stream* stream, Gif_Image* image) {
  // The pointer array grows 2, 4, 8 and so on.
  if (stream->nimages >= stream->imagescap) {
    stream->imagescap = stream->imagescap ? stream->imagescap * 2 : 2;
    stream->images = Gif_ReArray(stream->images, stream->imagescap);
  }
  stream->images[stream->nimages++] = image;
  // The stream holds one count of its own, so an image may sit in several streams and lives until
  // the last of them lets go.
  ++image->refcount;
  return 1;
}

void Gif_RemoveImage(Gif_Stream* stream, int index) {
  if (!stream || index < 0 || index >= stream->nimages) return;
  Gif_DeleteImage(stream->images[index]);
  // Closes the gap: with 5 images and index 1, three pointers move down. For the last image
  // nothing moves.
  std::memmove(&stream->images[index], &stream->images[index + 1],
               sizeof(Gif_Image*) * (stream->nimages - index - 1));
  --stream->nimages;
}

// Takes over text, which Gif_DeleteComment later passes to Gif_Free, so it must come from the
// matching allocator. A negative length means a C string to be measured.
int Gif_AddCommentTake(Gif_Comment* comment, char* text, int length) {
  if (comment->count >= comment->cap) {
    comment->cap = comment->cap ? comment->cap * 2 : 2;
    // Both arrays share one capacity and must grow together.
    comment->str = Gif_ReArray(comment->str, comment->cap);
    comment->len = Gif_ReArray(comment->len, comment->cap);
  }
  if (length < 0) length = static_cast<int>(std::strlen(text));
  comment->str[comment->count] = text;
  comment->len[comment->count] = length;
  ++comment->count;
  return 1;
}

int Gif_AddComment(Gif_Comment* comment, const char* text, int length) {
  if (length < 0) length = static_cast<int>(std::strlen(text));
  // An empty text is not stored, and 0 tells the caller so.
  if (length == 0) return 0;
  // One spare NUL so texts can also be used as C strings.
  char* copy = Gif_NewArray<char>(static_cast<size_t>(length) + 1);
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return Gif_AddCommentTake(comment, copy, length);
}

int Gif_AddExtension(Gif_Stream* stream, Gif_Image* image, Gif_Extension* e) {
  // An extension has only one next link, so one that already has an owner is refused and left
  // unchanged.
  if (e->stream || e->image) return 0;
  // The image takes precedence over the stream as owner. Appending at the tail keeps file order.
  Gif_Extension** tail = image ? &image->extension_list : &stream->end_extension_list;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  e->next = nullptr;
  e->stream = stream;
  e->image = image;
  return 1;
}

// ---------------------------------------------------------------------------
// Queries

int Gif_ImageNumber(const Gif_Stream* stream, const Gif_Image* image) {
  if (!stream || !image) return -1;
  for (int i = 0; i < stream->nimages; ++i)
    if (stream->images[i] == image) return i;
  return -1;
}

Gif_Image* Gif_GetImage(Gif_Stream* stream, int n) {
  if (!stream || n < 0 || n >= stream->nimages) return nullptr;
  return stream->images[n];
}

Gif_Image* Gif_GetNamedImage(Gif_Stream* stream, const char* name) {
  if (!stream) return nullptr;
  // Without a name the first image is meant, or null in an empty stream.
  if (!name) return stream->nimages ? stream->images[0] : nullptr;
  for (int i = 0; i < stream->nimages; ++i)
    if (stream->images[i]->identifier &&
        std::strcmp(stream->images[i]->identifier, name) == 0)
      return stream->images[i];
  return nullptr;
}

// Upper bound on pixel values plus one, read from the first byte of the compressed data, the
// minimum code size. A size of 4 gives 16; anything that tells nothing useful gives 256, which
// covers every byte value.
int Gif_ImageColorBound(const Gif_Image* image) {
  if (image->compressed && image->compressed_len > 0 &&
      image->compressed[0] >= 1 && image->compressed[0] <= 7)
    return 1 << image->compressed[0];
  return 256;
}

// ---------------------------------------------------------------------------
// Copying

Gif_Colormap* Gif_CopyColormap(const Gif_Colormap* src) {
  if (!src) return nullptr;
  Gif_Colormap* cm = Gif_NewColormap();
  cm->ncol = src->ncol;
  // Keeps the larger of the two sizes, so the copy has room for its colours and Gif_AddColor can
  // go on doubling.
  cm->capacity = src->capacity > src->ncol ? src->capacity : src->ncol;
  if (cm->capacity > 0) {
    cm->col = Gif_NewArray<Gif_Color>(cm->capacity);
    if (src->ncol > 0)
      std::memcpy(cm->col, src->col, sizeof(Gif_Color) * src->ncol);
  }
  return cm;
}

// Returns an unattached copy. Data with a release function is duplicated; borrowed data stays
// shared, so its owner must outlive the copy as well.
Gif_Extension* Gif_CopyExtension(const Gif_Extension* src) {
  if (!src) return nullptr;
  Gif_Extension* e = Gif_NewExtension(src->kind, src->appname, src->applength);
  e->packetized = src->packetized;
  e->length = src->length;
  if (src->data && src->free_data) {
    e->data = Gif_NewArray<uint8_t>(static_cast<size_t>(src->length) + 1);
    std::memcpy(e->data, src->data, src->length);
    // The extra zero byte is not counted in length.
    e->data[src->length] = 0;
    e->free_data = Gif_Free;
  } else {
    e->data = src->data;
  }
  return e;
}

static Gif_Comment* copy_comment(const Gif_Comment* src) {
  if (!src) return nullptr;
  Gif_Comment* c = Gif_NewComment();
  for (int i = 0; i < src->count; ++i) {
    char* copy = Gif_NewArray<char>(static_cast<size_t>(src->len[i]) + 1);
    // Copies by stored length, since a text may contain zero bytes.
    std::memcpy(copy, src->str[i], src->len[i]);
    copy[src->len[i]] = 0;
    Gif_AddCommentTake(c, copy, src->len[i]);
  }
  return c;
}

// Deep copy with a count of 0, ready for Gif_AddImage. User data is not carried over.
Gif_Image* Gif_CopyImage(const Gif_Image* src) {
  if (!src) return nullptr;
  Gif_Image* gfi = Gif_NewImage();
  gfi->identifier = Gif_CopyString(src->identifier);
  gfi->comment = copy_comment(src->comment);
  for (const Gif_Extension* e = src->extension_list; e; e = e->next)
    Gif_AddExtension(nullptr, gfi, Gif_CopyExtension(e));
  if (src->local) {
    gfi->local = Gif_CopyColormap(src->local);
    // The copied colormap starts at 0; this is the image's own count, dropped again in
    // Gif_DeleteImage.
    ++gfi->local->refcount;
  }
  gfi->transparent = src->transparent;
  gfi->delay = src->delay;
  gfi->disposal = src->disposal;
  gfi->left = src->left;
  gfi->top = src->top;
  gfi->width = src->width;
  gfi->height = src->height;
  gfi->interlace = src->interlace;
  if (src->img) {
    // Needs width and height set above. Rows are stored in display order here, whatever the
    // interlace flag says, because img is already indexed that way.
    Gif_CreateUncompressedImage(gfi, 0);
    // Row by row, since the rows of a clipped or interlaced source do not follow one another in
    // memory.
    for (int y = 0; y < src->height; ++y)
      std::memcpy(gfi->img[y], src->img[y], src->width);
  }
  if (src->compressed) {
    if (src->free_compressed) {
      gfi->compressed = Gif_NewArray<uint8_t>(src->compressed_len ? src->compressed_len : 1);
      std::memcpy(gfi->compressed, src->compressed, src->compressed_len);
      gfi->free_compressed = Gif_Free;
    } else {
      // Borrowed bytes stay borrowed, without a release function.
      gfi->compressed = src->compressed;
    }
    gfi->compressed_len = src->compressed_len;
    gfi->compressed_errors = src->compressed_errors;
  }
  return gfi;
}

// Copies the global colormap, background, screen size and loop count. Images, end comment, end
// extensions and landmark are left out.
Gif_Stream* Gif_CopyStreamSkeleton(const Gif_Stream* stream) {
  if (!stream) return nullptr;
  Gif_Stream* s = Gif_NewStream();
  if (stream->global) {
    s->global = Gif_CopyColormap(stream->global);
    ++s->global->refcount;
  }
  s->background = stream->background;
  s->screen_width = stream->screen_width;
  s->screen_height = stream->screen_height;
  s->loopcount = stream->loopcount;
  return s;
}

Gif_Stream* Gif_CopyStreamImages(const Gif_Stream* stream) {
  Gif_Stream* s = Gif_CopyStreamSkeleton(stream);
  if (!s) return nullptr;
  for (int i = 0; i < stream->nimages; ++i) {
    Gif_Image* gfi = Gif_CopyImage(stream->images[i]);
    if (!gfi) {
      Gif_DeleteStream(s);
      return nullptr;
    }
    Gif_AddImage(s, gfi);
  }
  return s;
}

// ---------------------------------------------------------------------------
// Deletion

void Gif_DeleteColormap(Gif_Colormap* cm) {
  // Colormaps are counted too; only the last holder gets past this line.
  if (!cm || !drop_reference(&cm->refcount)) return;
  run_deletion_hooks(GIF_T_COLORMAP, cm);
  Gif_Free(cm->col);
  Gif_Free(cm);
}

void Gif_DeleteComment(Gif_Comment* c) {
  if (!c) return;
  for (int i = 0; i < c->count; ++i) Gif_Free(c->str[i]);
  Gif_Free(c->str);
  Gif_Free(c->len);
  Gif_Free(c);
}

void Gif_DeleteExtension(Gif_Extension* e) {
  if (!e) return;
  release(e->data, e->free_data);
  Gif_Free(e->appname);
  // The extension unlinks itself from its owner's list. The loops that delete the head until the
  // list is empty depend on this to finish. The image is tried first, as in Gif_AddExtension.
  Gif_Extension** list = nullptr;
  if (e->image)
    list = &e->image->extension_list;
  else if (e->stream)
    list = &e->stream->end_extension_list;
  if (list) {
    while (*list && *list != e) list = &(*list)->next;
    if (*list) *list = e->next;
  }
  Gif_Free(e);
}

void Gif_DeleteImage(Gif_Image* gfi) {
  if (!gfi || !drop_reference(&gfi->refcount)) return;
  // Hooks run while all parts of the image are still in place.
  run_deletion_hooks(GIF_T_IMAGE, gfi);
  Gif_Free(gfi->identifier);
  Gif_DeleteComment(gfi->comment);
  while (gfi->extension_list) Gif_DeleteExtension(gfi->extension_list);
  Gif_DeleteColormap(gfi->local);
  release(gfi->image_data, gfi->free_image_data);
  Gif_Free(gfi->img);
  release(gfi->compressed, gfi->free_compressed);
  release(gfi->user_data, gfi->free_user_data);
  Gif_Free(gfi);
}

void Gif_DeleteStream(Gif_Stream* s) {
  if (!s || !drop_reference(&s->refcount)) return;
  for (int i = 0; i < s->nimages; ++i) Gif_DeleteImage(s->images[i]);
  Gif_Free(s->images);
  Gif_DeleteColormap(s->global);
  Gif_DeleteComment(s->end_comment);
  while (s->end_extension_list) Gif_DeleteExtension(s->end_extension_list);
  // By now the images, colormap, comment and extensions have been let go, so a stream hook may use
  // the pointer as a key but must not follow those members.
  run_deletion_hooks(GIF_T_STREAM, s);
  Gif_Free(s->landmark);
  Gif_Free(s);
}

void Gif_AddDeletionHook(int kind, Gif_DeletionHookFunc func, void* callback_data) {
  // Removing an equal entry first keeps each combination of kind, function and data in the list
  // once; adding it again only moves it to the front.
  Gif_RemoveDeletionHook(kind, func, callback_data);
  Gif_DeletionHook* h = Gif_NewArray<Gif_DeletionHook>(1);
  h->kind = kind;
  h->func = func;
  h->callback_data = callback_data;
  h->next = all_hooks;
  all_hooks = h;
}

void Gif_RemoveDeletionHook(int kind, Gif_DeletionHookFunc func, void* callback_data) {
  // p addresses the link rather than the node, so removing the head needs no special case.
  for (Gif_DeletionHook** p = &all_hooks; *p; p = &(*p)->next) {
    Gif_DeletionHook* h = *p;
    if (h->kind == kind && h->func == func && h->callback_data == callback_data) {
      *p = h->next;
      Gif_Free(h);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Colormaps

int Gif_FindColor(const Gif_Colormap* cm, const Gif_Color* color) {
  for (int i = 0; i < cm->ncol; ++i)
    if (Gif_ColorEq(cm->col[i], *color)) return i;
  return -1;
}

// Returns the index of an equal colour at or after look_from, else appends. A negative look_from
// skips the search and always appends, even a duplicate.
int Gif_AddColor(Gif_Colormap* cm, const Gif_Color* color, int look_from) {
  if (look_from >= 0)
    for (int i = look_from; i < cm->ncol; ++i)
      if (Gif_ColorEq(cm->col[i], *color)) return i;
  if (cm->ncol >= cm->capacity) {
    // Doubling zero would never make room, so a map without capacity refuses new colours with -1.
    if (cm->capacity <= 0) return -1;
    cm->capacity *= 2;
    cm->col = Gif_ReArray(cm->col, cm->capacity);
  }
  cm->col[cm->ncol] = *color;
  return cm->ncol++;
}

void Gif_InitCompressInfo(Gif_CompressInfo* info) {
  std::memset(info, 0, sizeof(*info));
}

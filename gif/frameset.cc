/*
 * Keeps a growable array of frames that share streams and images by reference count. add_frame
 * fills a slot from a prototype and takes a count on both objects; clearing or deleting the set
 * gives the counts back and releases nested sets, comments and extensions.
 */
#include <cstring>

#include "gif/tessel.h"

Gt_Frameset* new_frameset(int initial_cap) {
  Gt_Frameset* fs = Gif_NewArray<Gt_Frameset>(1);
  fs->count = 0;
  fs->cap = initial_cap > 0 ? initial_cap : 8;
  fs->f = Gif_NewArray<Gt_Frame>((size_t)fs->cap);
  return fs;
}

Gt_Frame* add_frame(Gt_Frameset* fs, Gif_Stream* stream, Gif_Image* image,
                    const Gt_Frame* prototype) {
  if (fs->count >= fs->cap) {
    // Growing may move the array, so frame pointers returned earlier must not be kept across
    // add_frame.
    fs->cap *= 2;
    fs->f = Gif_ReArray(fs->f, (size_t)fs->cap);
  }
  Gt_Frame* fr = &fs->f[fs->count++];
  *fr = *prototype;
  fr->stream = stream;
  fr->image = image;
  fr->nest = nullptr;
  if (stream) stream->refcount++;
  if (image) image->refcount++;
  return fr;
}

// Drops the pointers without freeing them, since a frame copied from def by add_frame now holds
// the comment and extensions and releases them itself.
void clear_def_frame_once_options(Gt_Frame* def) {
  def->name = nullptr;
  def->comment = nullptr;
  def->extensions = nullptr;
}

static void release_frame(Gt_Frame* fr) {
  if (fr->nest) {
    delete_frameset(fr->nest);
    fr->nest = nullptr;
  }
  Gif_DeleteComment(fr->comment);
  fr->comment = nullptr;
  while (Gif_Extension* e = fr->extensions) {
    fr->extensions = e->next;
    e->next = nullptr;
    Gif_DeleteExtension(e);
  }
  Gif_DeleteImage(fr->image);
  Gif_DeleteStream(fr->stream);
  fr->image = nullptr;
  fr->stream = nullptr;
}

void clear_frameset(Gt_Frameset* fs, int from) {
  for (int i = from; i < fs->count; ++i) release_frame(&fs->f[i]);
  if (from < fs->count) fs->count = from;
}

void delete_frameset(Gt_Frameset* fs) {
  if (!fs) return;
  clear_frameset(fs, 0);
  Gif_Free(fs->f);
  Gif_Free(fs);
}

Gt_Crop* copy_crop(const Gt_Crop* crop) {
  Gt_Crop* c = Gif_NewArray<Gt_Crop>(1);
  *c = *crop;
  return c;
}

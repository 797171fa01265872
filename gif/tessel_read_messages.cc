/*
 * Holds the messages the GIF reader raises, folds consecutive repeats into a count, and prints
 * them when the reader calls the handler with a negative is_error. The held messages and the caps
 * live in Gt_Run. A flush empties the messages but not the caps, so later decodes of a stream
 * count against the same ten.
 */
#include "gif/tessel_read_messages.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gif/tessel.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_run.h"

namespace {

// Caps are keyed by address, so a new stream at a reused address would otherwise start with the
// old one's count.
void forget_read_cap(int, void* stream, void* user_data) {
  ((Gt_Run*)user_data)->read_caps.erase((const Gif_Stream*)stream);
}

void flush_read_messages(Gt_Run* run, Gif_Stream* gfs) {
  const char* input_name = run->input_name;
  const char* base = gfs && gfs->landmark ? gfs->landmark : input_name ? input_name : "<stdin>";
  for (const Gt_ReadMessage& m : run->read_messages) {
    std::string landmark = base;
    // A frame that never got its image descriptor counts as no frame.
    bool real_frame = m.frame >= 0 && (!gfs || m.frame < gfs->nimages);
    // Messages for the sole image of a stream carry no frame number; others get a suffix such as
    // ":#3".
    if (real_frame && !(gfs && gfs->nimages == 1 && m.frame == 0))
      landmark += ":#" + std::to_string(m.frame);
    std::string text = m.text;
    if (m.count > 1) text += " (" + std::to_string(m.count) + " times)";
    const char* prefix = m.frame == -2 ? "" : "read error: ";
    if (!m.is_error) lwarning(landmark.c_str(), "%s", text.c_str());
    else if (run->no_ignore_errors) lerror(landmark.c_str(), "%s%s", prefix, text.c_str());
    else lmessage(landmark.c_str(), "%s%s", prefix, text.c_str());
  }
  run->read_messages.clear();
}

}  // namespace

void install_read_messages(Gt_Run* run) {
  gt_read_error_handler = read_error_handler;
  Gif_AddDeletionHook(0, forget_read_cap, run);
}

void read_error_handler(Gif_Stream* gfs, Gif_Image* gfi, int is_error, const char* message) {
  Gt_Run* run = message_run();
  if (is_error < 0) {
    flush_read_messages(run, gfs);
    return;
  }
  if (!is_error && no_warnings) return;
  int frame = -1;
  if (gfi && gfs) {
    // While reading, the frame concerned is the last one: no search.
    bool last = gfs->nimages > 0 && gfs->images[gfs->nimages - 1] == gfi;
    frame = last ? gfs->nimages - 1 : Gif_ImageNumber(gfs, gfi);
    // An image not yet in the stream gets the number it will have if it is added next.
    if (frame < 0) frame = gfs->nimages;
  }
  if (!run->read_messages.empty()) {
    Gt_ReadMessage& last = run->read_messages.back();
    // Repeats do not use up the cap, but only the latest message is compared: A, B, A takes three
    // entries.
    if (last.frame == frame && last.is_error == is_error && last.text == message) {
      last.count++;
      return;
    }
  }
  Gt_ReadCap& cap = run->read_caps[gfs];
  if (cap.distinct < 10) {
    run->read_messages.push_back(Gt_ReadMessage{frame, is_error, message, 1});
    cap.distinct++;
  } else if (!cap.overflow) {
    cap.overflow = true;
    run->read_messages.push_back(Gt_ReadMessage{-2, 1, "(plus more errors; is this GIF corrupt?)", 1});
  }
  unsigned long missing = 0;
  if (is_error && run->no_ignore_errors && sscanf(message, "missing %lu pixel", &missing) == 1 &&
      missing > 10000) {
    // Prints what is held before the process ends, or it would be lost.
    flush_read_messages(run, gfs);
    const char* base = gfs && gfs->landmark ? gfs->landmark : "<stdin>";
    lmessage(base, "fatal error: too many missing pixels, giving up");
    exit(1);
  }
}

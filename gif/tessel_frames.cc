/*
 * Keeps run->frames, the list from which output is made, in step with the command line. A new
 * input first adds its frames whole; the first selection after it throws those out and adds the
 * chosen ones, while a frame change marks them or hangs nested lists on them. Selections and
 * changes exclude each other on one input, because changes find a frame by adding its number to
 * change_first, which holds only while the input's frames are whole and in order. The fields
 * frame_change and target carry an open change from one argument to the next.
 */
#include "gif/tessel_frames.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <utility>

#include "gif/clp.h"
#include "gif/tessel.h"
#include "gif/tessel_input.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_options.h"
#include "gif/tessel_output.h"
#include "gif/tessel_run.h"

namespace {

// Parses "#N", "#-N", "#N1-N2", "#N1-", else a name. Returns false when out
// of range or not found (reported when `complain`).
bool parse_frame_spec(const char* arg, Gif_Stream* gfs, int* f1, int* f2, bool* by_name, bool complain) {
  const char* s = arg + 1;
  int n = gfs->nimages;
  *by_name = false;
  // A minus counts from the end: with 10 frames, "-1" gives 9. The limit on v keeps an accepted
  // number within an int.
  auto parse_num = [&](const char*& p, int* out) {
    bool neg = *p == '-';
    if (neg) ++p;
    if (!isdigit((unsigned char)*p)) return false;
    long v = 0;
    while (isdigit((unsigned char)*p)) {
      v = v * 10 + (*p++ - '0');
      if (v > 1000000000) return false;
    }
    *out = neg ? (int)(n - v) : (int)v;
    return true;
  };
  const char* p = s;
  int a, b;
  if (parse_num(p, &a)) {
    b = a;
    if (*p == '-') {
      ++p;
      // An open end means the last frame. With 10 frames, "#-3--1" reads as 7 to 9.
      if (!*p) b = n - 1;
      else if (!parse_num(p, &b)) goto name;
    }
    // Leftover text makes the whole argument a name, so "#2nd" is not frame 2.
    if (*p) goto name;
    // A well-formed number out of range fails here and is not tried as a name. A reversed range
    // such as "#5-3" is accepted.
    if (a < 0 || a >= n || b < 0 || b >= n) {
      if (complain) lerror(nullptr, "frame %<#%s%> out of range, image has %d frames", s, n);
      return false;
    }
    *f1 = a;
    *f2 = b;
    return true;
  }
// With duplicate names the first frame wins; frames without a name are skipped.
name:
  for (int i = 0; i < n; ++i)
    if (gfs->images[i]->identifier && strcmp(gfs->images[i]->identifier, s) == 0) {
      *f1 = *f2 = i;
      *by_name = true;
      return true;
    }
  if (complain) lerror(nullptr, "no frame named %<#%s%>", s);
  return false;
}

bool start_frame_change(Gt_Run* run, int kind) {
  if (!run->input && !run->change_input) return stop_fatally(run, "frame changes need an input GIF");
  if (run->selection_made) return stop_fatally(run, "frame selection and frame changes don%,t mix");
  if (run->mode == BLANK_MODE) set_mode_from_first_file(run);
  // The stream being changed is replaced once a later input has been read and no change is open,
  // so inputs named inside a change do not take its place.
  if (!run->change_input ||
      (run->input && run->input != run->change_input && run->frame_change == NO_CHANGE)) {
    // Frame changes refer back to this stream after later inputs are read:
    // hold it even when none of its frames were kept.
    if (run->input) run->input->refcount++;
    Gif_DeleteStream(run->change_input);
    run->change_input = run->input;
    run->change_first = run->first_input_frame;
  }
  run->any_frame_change = true;
  run->frame_change = kind;
  run->target = nullptr;
  return true;
}

}  // namespace

void add_stream_frames(Gt_Run* run, Gif_Stream* gfs, const char* name) {
  Gt_Frameset* fs = run->target ? run->target : run->frames;
  // Moves only when the main list grows; frames put in a nested list leave the index alone.
  run->first_input_frame = fs == run->frames ? run->frames->count : run->first_input_frame;
  // Kept because the template's name is cleared after frame 0, and a selection may still need it.
  run->whole_once_name = run->def_frame.name;
  for (int i = 0; i < gfs->nimages; ++i) {
    Gt_Frame* fr = add_frame(fs, gfs, gfs->images[i], &run->def_frame);
    fr->input_filename = name;
    fr->position_is_offset = 1;
    if (i == 0) clear_def_frame_once_options(&run->def_frame);
    else {
      fr->name = nullptr;
      fr->comment = nullptr;
      fr->extensions = nullptr;
    }
  }
  if (gfs->nimages > run->max_input_frames) run->max_input_frames = gfs->nimages;
  run->input_frames_whole = true;
  run->selection_made = false;
  scope_used(run, FRAME_SCOPE);
}

bool frame_exists_as_file(const char* arg) {
  struct stat st;
  return stat(arg, &st) == 0;
}

bool frame_selection(Gt_Run* run, const char* arg) {
  if (!run->input) {
    if ((run->mode == BLANK_MODE || !run->input_name) && !input_stream(run, nullptr)) return false;
    if (!run->input) return true;
  }
  set_mode_from_first_file(run);
  move_output_options(run);
  int f1, f2;
  bool by_name;
  // Tried silently first, as the argument may be a file; the second call reports the error once
  // that is ruled out.
  if (!parse_frame_spec(arg, run->input, &f1, &f2, &by_name, false)) {
    if (frame_exists_as_file(arg)) {
      return input_stream(run, arg);
    }
    parse_frame_spec(arg, run->input, &f1, &f2, &by_name, true);
    return true;
  }
  if (run->frame_change == DELETING) {
    int step = f1 <= f2 ? 1 : -1;
    for (int i = f1;; i += step) {
      // Marks frames and leaves them in place, so the numbers in later changes still fit. A later
      // "#..." argument deletes more.
      run->frames->f[run->change_first + i].use = 0;
      if (i == f2) break;
    }
    return true;
  }
  if (run->frame_change != NO_CHANGE || (run->any_frame_change && run->input == run->change_input))
    return stop_fatally(run, "frame selection and frame changes don%,t mix");
  run->selection_made = true;
  if (run->input_frames_whole) {
    // The options for the next frame go to the first selected frame instead.
    if (run->first_input_frame < run->frames->count) {
      Gt_Frame* first = &run->frames->f[run->first_input_frame];
      // A name given after the input wins: "-n a x.gif -n b #0" yields b.
      if (!run->def_frame.name) run->def_frame.name = run->whole_once_name;
      if (first->comment) {
        if (Gif_Comment* given = run->def_frame.comment)
          for (int k = 0; k < given->count; ++k) Gif_AddComment(first->comment, given->str[k], given->len[k]);
        Gif_DeleteComment(run->def_frame.comment);
        run->def_frame.comment = first->comment;
      }
      if (first->extensions) {
        Gif_Extension* last = first->extensions;
        while (last->next) last = last->next;
        // Extensions given before the input come ahead of those given after it, as with comments
        // above.
        last->next = run->def_frame.extensions;
        run->def_frame.extensions = first->extensions;
      }
      // The lists now belong to the template, so the frame must let go before clear_frameset drops
      // it.
      first->comment = nullptr;
      first->extensions = nullptr;
    }
    clear_frameset(run->frames, run->first_input_frame);
    run->input_frames_whole = false;
  }
  int step = f1 <= f2 ? 1 : -1;
  for (int i = f1;; i += step) {
    Gt_Frame* fr = add_frame(run->frames, run->input, run->input->images[i], &run->def_frame);
    // Frames are added in the order asked: "#5-3" gives 5, 4, 3. Options meant for one frame go to
    // the first of them.
    fr->input_filename = run->input_name;
    fr->position_is_offset = 1;
    if (by_name) fr->explode_by_name = 1;
    clear_def_frame_once_options(&run->def_frame);
    if (i == f2) break;
  }
  scope_used(run, FRAME_SCOPE);
  return true;
}

void close_frame_change(Gt_Run* run) {
  run->frame_change = NO_CHANGE;
  run->target = nullptr;
}

bool frame_change_argument(Gt_Run* run, int opt) {
  if (opt == DELETE_OPT) {
    if (!start_frame_change(run, DELETING)) return false;
    const char* spec = Clp_Shift(run->clp, 0);
    if (!spec || spec[0] != '#') return stop_fatally(run, "frame specifications must start with #");
    return frame_selection(run, spec);
  }
  if (opt == APPEND_OPT) {
    return start_frame_change(run, APPENDING);
  }
  if (!start_frame_change(run, INSERTING)) return false;
  const char* spec = Clp_Shift(run->clp, 0);
  if (!spec || spec[0] != '#') return stop_fatally(run, "frame specifications must start with #");
  int f1, f2;
  bool by_name;
  if (!parse_frame_spec(spec, run->change_input, &f1, &f2, &by_name, true)) return stop_run(run, 1);
  if (f1 > f2) std::swap(f1, f2);
  Gt_Frame* fr;
  if (opt == REPLACE_OPT) {
    // For "#2-4" with change_first 10, entries 12 and 13 get 0, while 14 gets -1 and carries the
    // replacement list. An insertion would use entry 12.
    for (int i = f1; i < f2; ++i) run->frames->f[run->change_first + i].use = 0;
    fr = &run->frames->f[run->change_first + f2];
    fr->use = -1;
  } else {
    fr = &run->frames->f[run->change_first + f1];
  }
  // An existing list is reused, so a second insertion at the same frame follows the first.
  if (!fr->nest) fr->nest = new_frameset(8);
  run->target = fr->nest;
  return true;
}

bool set_frame_change_input(Gt_Run* run, const char* name) {
  Gif_Stream* keep = run->input;
  const char* keep_name = run->input_name;
  int keep_first = run->first_input_frame;
  // This extra count keeps the changed stream alive while input_stream works with run->input
  // empty. It is taken off by hand at the end, once run->input holds the stream again.
  if (keep) keep->refcount++;
  run->input = nullptr;
  Gt_Frameset* saved_target = run->target;
  if (!input_stream(run, name)) return false;
  run->target = saved_target;
  if (run->input) {
    Gif_DeleteStream(run->input);
    run->input = nullptr;
  }
  run->input = keep;
  run->input_name = keep_name;
  // An append moves this index to the appended frames, so it is put back for the changed input.
  run->first_input_frame = keep_first;
  if (keep) keep->refcount--;
  return true;
}

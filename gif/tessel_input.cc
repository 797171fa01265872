/*
 * Reads GIF files or standard input into run->input and carries each one through to its end.
 * input_stream settles the mode, finishes the previous input with input_done, opens the file and
 * hands the parsed stream to take_stream, which adds its frames to the run. The stream then stays
 * current until the next input_done, and its information and its batch or explode output come only
 * at that point. Input errors are reported and return true, so the run goes on; false comes only
 * from the --multifile mode check.
 */
#include "gif/tessel_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "gif/optimize.h"
#include "gif/tessel.h"
#include "gif/tessel_frames.h"
#include "gif/tessel_info.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_output.h"
#include "gif/tessel_read_messages.h"
#include "gif/tessel_run.h"

namespace {

void take_stream(Gt_Run* run, Gif_Stream* gfs, const char* name) {
  // input_done drops this reference through Gif_DeleteStream, so a current input must be finished
  // before another is taken.
  gfs->refcount++;
  run->input = gfs;
  run->input_name = name;
  if (run->unoptimizing && !Gif_FullUnoptimize(gfs, GIF_UNOPTIMIZE_SIMPLE_DISPOSALS))
    warn_once(&run->unoptimize_warned, gfs->landmark,
              "GIF too complex to unoptimize\n"
              "  (The reason was local color tables or complex transparency.\n"
              "  Try running the GIF through %<tessel --colors=255%> first.)",
              "GIF too complex to unoptimize");
  apply_color_transforms(run->input_transforms, gfs);
  add_stream_frames(run, gfs, name);
}

// Moves to the next "GIF" signature. Returns false at the end of the file;
// *skipped tells whether bytes came before it.
bool skip_to_next_gif(FILE* f, bool* skipped) {
  int matched = 0;
  long junk = 0;
  static const char kSig[] = "GIF";
  *skipped = false;
  while (true) {
    int c = getc(f);
    // An unfinished match at the end, such as "GI", counts as skipped bytes too.
    if (c == EOF) {
      *skipped = junk + matched > 0;
      return false;
    }
    if (c == kSig[matched]) {
      if (++matched == 3) break;
    } else {
      junk += matched + 1;
      matched = 0;
      if (c == 'G') {
        matched = 1;
        junk--;
      }
    }
  }
  *skipped = junk > 0;
  // Put the signature back: seekable files rewind, pipes push it back.
  if (fseek(f, -3, SEEK_CUR) != 0)
    for (int i = 2; i >= 0; --i) ungetc(kSig[i], f);
  return true;
}

}  // namespace

void input_done(Gt_Run* run) {
  if (!run->input) return;
  // Information comes first, because the branches below clear the frame list that print_info
  // reads.
  if (run->infoing) print_info(run, run->input, run->first_input_frame);
  // In merge mode none of these branches runs, and the frames stay listed for a later output.
  if (run->mode == BATCHING && run->infoing != 1) {
    const char* output_name = run->active_output_data.output_name;
    const char* name = output_name ? output_name : run->input_name;
    output_frames(run, run->first_input_frame, -1, name, name);
    clear_frameset(run->frames, 0);
  } else if (run->mode == EXPLODING && run->infoing != 1) {
    explode_frames(run, run->first_input_frame);
    clear_frameset(run->frames, 0);
  } else if (run->mode == INFOING) {
    clear_frameset(run->frames, 0);
  }
  if (run->verbosing) verbose_item(run, ">");
  Gif_DeleteStream(run->input);
  run->input = nullptr;
}

void set_mode_from_first_file(Gt_Run* run) {
  if (run->mode == BLANK_MODE) run->mode = run->infoing == 1 ? INFOING : MERGING;
}

bool input_stream(Gt_Run* run, const char* name) {
  set_mode_from_first_file(run);
  // Must come before input_done, which writes a previous batch or explode input from
  // active_output_data: output options still pending here apply to that input.
  move_output_options(run);
  input_done(run);
  scope_used(run, INPUT_SCOPE);
  bool is_stdin = !name || strcmp(name, "-") == 0;
  run->any_input_named = true;
  const char* landmark = is_stdin ? "<stdin>" : name;
  run->input_names.emplace_back(is_stdin ? "-" : name);
  const char* saved_name = run->input_names.back().c_str();
  if (run->verbosing) {
    std::string v = std::string("<") + landmark;
    verbose_item(run, v.c_str());
  }
  FILE* f = nullptr;
  bool keep_open = false;
  if (is_stdin) {
    if (isatty(fileno(stdin))) {
      lerror("<stdin>", "Is a terminal");
      return true;
    }
    f = stdin;
  } else if (run->nextfile && run->nextfile_files.count(name)) {
    f = run->nextfile_files[name];
    keep_open = true;
  } else {
    f = fopen(name, "rb");
    if (!f) {
      lerror(name, "%s", strerror(errno));
      return true;
    }
    struct stat st;
    if (fstat(fileno(f), &st) == 0) run->input_ids.push_back(Gt_FileId{st.st_dev, st.st_ino});
    if (run->nextfile) {
      run->nextfile_files[name] = f;
      keep_open = true;
    }
  }
  // A kept --nextfile handle that is past its start has been read before, which tells running out
  // of images from a file that was empty all along.
  bool mentioned_before = keep_open && ftell(f) > 0;
  int c = getc(f);
  if (c == EOF) {
    if (mentioned_before) lerror(landmark, "no more images in file");
    else lerror(landmark, "empty file");
    if (!keep_open && f != stdin) fclose(f);
    return true;
  }
  ungetc(c, f);
  int flags = READ_KEEP_COMPRESSED | run->read_flags_extra;
  Gif_Stream* gfs = Gif_FullReadFile(f, flags, landmark, read_error_handler);
  if (!gfs) {
    lerror(landmark, "file not in GIF format");
    if (!keep_open && f != stdin) fclose(f);
    return true;
  }
  take_stream(run, gfs, saved_name);
  if (run->multifile && !run->nextfile) {
    int component = 2;
    while (true) {
      bool skipped;
      bool more = skip_to_next_gif(f, &skipped);
      if (skipped) lwarning(landmark, "trailing garbage ignored");
      if (!more) break;
      // Tested only once a second GIF is found, so a file holding a single GIF is accepted in
      // batch mode too.
      if (run->mode == BATCHING || run->frame_change != NO_CHANGE) {
        if (!keep_open && f != stdin) fclose(f);
        return stop_fatally(run, "%s: %<--multifile%> is useful only in merge mode", landmark);
      }
      // Numbering starts at 2 because the first GIF keeps the plain name: the second one in a.gif
      // is called a.gif~2.
      std::string cname = std::string(landmark) + "~" + std::to_string(component++);
      run->input_names.push_back(cname);
      const char* cn = run->input_names.back().c_str();
      Gif_Stream* next = Gif_FullReadFile(f, flags, cn, read_error_handler);
      if (!next) {
        lwarning(landmark, "trailing garbage ignored");
        break;
      }
      input_done(run);
      take_stream(run, next, cn);
    }
  }
  if (!keep_open && f != stdin) fclose(f);
  return true;
}

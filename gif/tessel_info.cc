/*
 * Prints what an input stream and its frames contain, on standard output, standard error or the -o
 * file. print_info picks the destination, prints the stream and then its frames, and checks the
 * writes. The -o file stays open in run->info_output between calls, so reports on several inputs
 * gather in it until the name changes or close_info_file is called.
 */
#include "gif/tessel_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gif/tessel.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_run.h"

void add_image_numbers(ImageNumbers& numbers, const Gif_Stream* gfs) {
  // A first image already in the map means the whole stream was added before, so callers may pass
  // the same stream once per frame at little cost.
  if (!gfs || gfs->nimages == 0 || numbers.count(gfs->images[0])) return;
  for (int k = 0; k < gfs->nimages; ++k) numbers.emplace(gfs->images[k], k);
}

namespace {

void check_info_write(Gt_Run* run, FILE* where) {
  bool bad = fflush(where) != 0 || ferror(where);
  if (!bad || where == stderr) return;
  bool& failed = where == stdout ? run->info_output.stdout_failed : run->info_output.failed;
  // The flag limits each destination to one error report, however many inputs follow.
  if (!failed)
    lerror(where == stdout ? "<stdout>" : run->info_output.name.c_str(), "write error: %s",
           strerror(errno ? errno : EIO));
  failed = true;
}

}  // namespace

void close_info_file(Gt_Run* run) {
  if (!run->info_output.file) return;
  check_info_write(run, run->info_output.file);
  errno = 0;
  if (fclose(run->info_output.file) != 0 && !run->info_output.failed) {
    lerror(run->info_output.name.c_str(), "write error: %s", strerror(errno ? errno : EIO));
  }
  run->info_output.file = nullptr;
  run->info_output.failed = false;
}

void print_info(Gt_Run* run, Gif_Stream* gfs, int from) {
  FILE* where = stdout;
  if (run->infoing == 2) where = stderr;
  else if (run->active_output_data.output_name && strcmp(run->active_output_data.output_name, "-")) {
    // Mode "w" truncates, so the file is opened only for a new name; opening it again for each
    // input would wipe the earlier reports.
    if (!run->info_output.file || run->info_output.name != run->active_output_data.output_name) {
      close_info_file(run);
      run->info_output.name = run->active_output_data.output_name;
      run->info_output.file = fopen(run->info_output.name.c_str(), "w");
      if (!run->info_output.file) {
        lerror(run->info_output.name.c_str(), "%s", strerror(errno));
        return;
      }
    }
    where = run->info_output.file;
  }
  if (where == stderr || where == stdout) end_verbose_line(run);
  int flags = run->def_frame.info_flags;
  for (int i = from; i < run->frames->count; ++i) flags |= run->frames->f[i].info_flags;
  const char* input_name = run->input_name;
  stream_info(where, gfs, input_name && strcmp(input_name, "-") ? input_name : "<stdin>", flags);
  ImageNumbers numbers;
  add_image_numbers(numbers, gfs);
  for (int i = from; i < run->frames->count; ++i) {
    Gt_Frame* fr = &run->frames->f[i];
    if (fr->stream == gfs && fr->use > 0)
      image_info(where, fr->image, numbers.count(fr->image) ? numbers[fr->image] : -1,
                 fr->info_flags);
  }
  check_info_write(run, where);
}

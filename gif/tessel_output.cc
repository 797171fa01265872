/*
 * Builds and writes output GIFs from the run's frame list. output_frames merges an interval of
 * frames into one stream, resizes it and reduces its colours, applies the colour transforms,
 * optimizes and writes it, all as active_output_data directs. explode_frames calls it once per
 * frame with a file name made for that frame. Newly given output options reach active_output_data
 * through move_output_options, which therefore has to run first.
 */
#include "gif/tessel_output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gif/optimize.h"
#include "gif/resize.h"
#include "gif/tessel.h"
#include "gif/tessel_info.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_run.h"
#include "gif/tessel_write.h"

namespace {

std::string stdout_name() { return "#stdout#"; }

// The name becomes part of an output path, where a slash would lead into another directory.
bool safe_frame_name(const char* name) {
  return name && *name && strcmp(name, ".") && strcmp(name, "..") && !strchr(name, '/');
}

}  // namespace

void output_frames(Gt_Run* run, int f1, int f2, const char* name, const char* landmark) {
  Gt_OutputData* out = &run->active_output_data;
  out->active_output_name = landmark;
  run->current_output_landmark = landmark;
  if (warn_local_colormaps == 2) warn_local_colormaps = 1;
  std::string vname = std::string("[") + (name && strcmp(name, "-") ? name : stdout_name().c_str());
  verbose_item(run, vname.c_str());
  int huge = 0;
  // Frames that later steps decode anyway stay rasters unless memory is short.
  const bool reducing = out->colormap_size > 0 || out->colormap_fixed;
  const bool later_steps = reducing || out->scaling || (out->optimizing & GT_OPT_MASK);
  const int conserve = out->conserve_memory;
  // The result is 1 when no later step follows; otherwise the sign of conserve_memory decides
  // between 1, -1 and 0.
  const int compress = !later_steps ? 1 : conserve > 0 ? 1 : conserve < 0 ? -1 : 0;
  const int saved_warn = warn_local_colormaps;
  // Set to 0 for the merge only, then restored so that the setting survives for the next output.
  if (reducing) warn_local_colormaps = 0;
  Gif_Stream* gfs = merge_frame_interval(run->frames, f1, f2, out, compress, &huge);
  if (reducing) warn_local_colormaps = saved_warn;
  if (gfs) {
    resize_and_reduce_stream(gfs, out, thread_count);
    apply_color_transforms(run->output_transforms, gfs);
    if (out->optimizing & GT_OPT_MASK) optimize_fragments(gfs, out->optimizing, huge);
    write_stream(run, gfs, name);
    Gif_DeleteStream(gfs);
  }
  verbose_item(run, "]");
  unmark_crops(run->frames, f1, f2);
  run->any_output_done = true;
  scope_used(run, OUTPUT_SCOPE);
}

void explode_frames(Gt_Run* run, int from) {
  const char* base = run->active_output_data.output_name;
  std::string basestr;
  if (!base) {
    if (!run->input_name || strcmp(run->input_name, "-") == 0) {
      basestr = "#stdin#";
    } else {
      const char* slash = strrchr(run->input_name, '/');
      // Only the last path component is kept, so the files land in the current directory:
      // "in/a.gif" gives "a.gif.000" for image 0.
      basestr = slash ? slash + 1 : run->input_name;
    }
  } else {
    basestr = base;
  }
  int digits = 3;
  // Three digits cover the numbers 0 to 999. With 25000 frames, p goes from 10000 to 100000 and
  // digits from 4 to 5, enough for 24999.
  if (run->max_input_frames > 1000) {
    digits = 4;
    long p = 10000;
    while (p < run->max_input_frames) {
      ++digits;
      p *= 10;
    }
  }
  int count = run->frames->count;
  ImageNumbers numbers;
  for (int i = from; i < count; ++i) add_image_numbers(numbers, run->frames->f[i].stream);
  for (int i = from; i < count; ++i) {
    Gt_Frame* fr = &run->frames->f[i];
    if (fr->use <= 0 && !fr->nest) continue;
    auto found = fr->image ? numbers.find(fr->image) : numbers.end();
    // The number is the image's index in its own stream, so choosing only images 3 and 5 gives
    // .003 and .005. The position in the list is the fallback for a frame whose image is not in
    // the map.
    int number = found != numbers.end() ? found->second : i - from;
    std::string name;
    const char* fname = fr->name ? fr->name : (fr->image && !fr->no_name ? fr->image->identifier : nullptr);
    if (fr->explode_by_name && fname) {
      if (safe_frame_name(fname)) {
        name = basestr + "." + fname;
      } else {
        lwarning(run->input_name, "frame name %<%s%> is not a safe file name, using the frame number",
                 fname);
      }
    }
    if (name.empty()) {
      char num[32];
      snprintf(num, sizeof(num), ".%0*d", digits, number);
      name = basestr + num;
    }
    output_frames(run, i, i, name.c_str(), name.c_str());
  }
}

void move_output_options(Gt_Run* run) {
  // Copied only when something is pending, so without new options the next output reuses the
  // active ones.
  if (run->output_pending) {
    run->active_output_data = run->def_output_data;
    run->output_pending = false;
  }
}

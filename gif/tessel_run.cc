/*
 * Sets up and tears down the state of a run. gt_run_init overwrites pointers without releasing
 * what they held, so a run already in use has to go through gt_run_clear first. gt_run_clear
 * resets what it releases to null or empty, so no stale pointer or closed file stays in the run.
 */
#include "gif/tessel_run.h"

#include <cstring>

#include "gif/clp.h"

void gt_run_init(Gt_Run* run) {
  run->clp = nullptr;
  run->program_name = "tessel";
  run->exit_status = -1;

  run->mode = BLANK_MODE;
  run->explode_by_name_mode = 0;
  run->infoing = 0;
  run->verbosing = 0;
  run->no_ignore_errors = 0;
  run->read_flags_extra = 0;
  run->multifile = run->nextfile = 0;
  run->unoptimizing = 0;

  // Gt_Run also holds C++ containers, so memset is used on single plain members, never on the
  // whole struct.
  memset(&run->def_frame, 0, sizeof(run->def_frame));
  run->def_frame.use = 1;
  run->def_frame.interlacing = run->def_frame.left = run->def_frame.top = -1;
  run->def_frame.delay = run->def_frame.disposal = -1;
  run->frames = nullptr;
  run->target = nullptr;
  run->first_input_frame = 0;
  run->input_frames_whole = false;
  run->selection_made = false;
  run->whole_once_name = nullptr;
  run->max_input_frames = 0;

  run->input = nullptr;
  run->input_name = nullptr;
  run->any_input_named = false;
  run->input_ids.clear();
  run->nextfile_files.clear();
  run->input_names.clear();
  run->unoptimize_warned = 0;

  run->frame_change = NO_CHANGE;
  run->any_frame_change = false;
  run->change_input = nullptr;
  run->change_first = 0;

  memset(&run->def_output_data, 0, sizeof(run->def_output_data));
  // These are the values the same-screen and same-loopcount options store, so giving neither
  // option amounts to giving both.
  run->def_output_data.screen_width = run->def_output_data.screen_height = -1;
  run->def_output_data.loopcount = -2;
  run->def_output_data.colormap_gamma = 2.2;
  run->def_output_data.scale_method = 2;
  run->def_output_data.dither_name = "none";
  // Copied only after every default above is set, so both sets of options start out equal.
  run->active_output_data = run->def_output_data;
  run->output_pending = false;
  run->any_output_done = false;
  run->current_output_landmark = nullptr;
  run->input_transforms = run->output_transforms = nullptr;
  run->last_color_change = nullptr;
  run->last_option_was_change_color = false;
  run->info_output = Gt_InfoOutput();

  memset(&run->parsed_color, 0, sizeof(run->parsed_color));
  run->parsed_dim[0] = run->parsed_dim[1] = 0;
  run->parsed_pos[0] = run->parsed_pos[1] = 0;
  memset(&run->parsed_crop, 0, sizeof(run->parsed_crop));
  run->parsed_extension_kind = 0;

  run->verbose_column = 0;
  for (std::vector<std::string>& kinds : run->pending_kinds) kinds.clear();
  run->redundant_warned = run->useless_warned = 0;
  run->read_messages.clear();
  run->read_caps.clear();
}

void gt_run_clear(Gt_Run* run) {
  delete_frameset(run->frames);
  run->frames = nullptr;
  Gif_DeleteStream(run->change_input);
  run->change_input = nullptr;
  // The map holds open files, and clearing it alone would not close them.
  for (auto& kv : run->nextfile_files) fclose(kv.second);
  run->nextfile_files.clear();
  if (run->info_output.file) fclose(run->info_output.file);
  run->info_output.file = nullptr;
  Clp_DeleteParser(run->clp);
  run->clp = nullptr;
}

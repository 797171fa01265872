// Reading the command line left to right: modes, general options, frame
// changes and inputs here; frame, input and output options in their files.
#include <algorithm>
#include <cstdio>

#include "gif/clp.h"
#include "gif/tessel.h"
#include "gif/tessel_frames.h"
#include "gif/tessel_help.h"
#include "gif/tessel_info.h"
#include "gif/tessel_input.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_options.h"
#include "gif/tessel_output.h"
#include "gif/tessel_read_messages.h"
#include "gif/tessel_run.h"
#include "gif/unfinished.h"

namespace {

// Range tests hand frame, input and output options to their own handlers; the rest are settled in
// the switch. False means the run has to end, and read_command_line passes that on.
bool apply_option(Gt_Run* run, int opt) {
  Clp_Parser* clp = run->clp;
  if (opt >= FIRST_FRAME_OR_INPUT_OPT && opt <= LAST_FRAME_OR_INPUT_OPT)
    return frame_or_input_option(run, opt);
  if (opt >= FIRST_OUTPUT_OPT && opt <= LAST_OUTPUT_OPT) return output_option(run, opt);
  switch (opt) {
    case MERGE_OPT:
    case BATCH_OPT:
    case EXPLODE_OPT:
    case EXPLODE_BY_NAME_OPT: {
      int m = opt == MERGE_OPT ? MERGING : opt == BATCH_OPT ? BATCHING : EXPLODING;
      // Repeating a mode is accepted until an input exists: "-b -b" passes, "-b -m" does not.
      if (run->mode != BLANK_MODE && !(run->mode == m && !run->input && !run->input_name))
        return stop_fatally(run, "too late to change modes");
      // Both explode options share EXPLODING, so the mode test alone would let "-e -E" through;
      // here 1 differs from 0 and the run stops.
      if (run->mode == m && (opt == EXPLODE_BY_NAME_OPT) != (run->explode_by_name_mode != 0))
        return stop_fatally(run, "too late to change modes");
      if (run->infoing == 1)
        return stop_fatally(run,
            "%<--info%> suppresses normal output, can%,t use with an\n"
            "  output mode like %<--merge%> or %<--batch%>.\n"
            "  (Try %<-II%>, which doesn%,t suppress normal output.)");
      run->mode = m;
      if (opt == EXPLODE_BY_NAME_OPT) {
        run->explode_by_name_mode = 1;
        run->def_frame.explode_by_name = 1;
      }
      break;
    }
    case INFO_OPT:
      if (clp->negated) run->infoing = 0;
      else run->infoing = run->infoing == 1 ? 2 : run->infoing ? run->infoing : 1;
      if (run->infoing == 1 && !run->input_name &&
          (run->mode == BATCHING || run->mode == EXPLODING || run->mode == MERGING))
        return stop_fatally(run,
            "%<--info%> suppresses normal output, can%,t use with an\n"
            "  output mode like %<--merge%> or %<--batch%>.\n"
            "  (Try %<-II%>, which doesn%,t suppress normal output.)");
      break;
    case COLOR_INFO_OPT:
    case EXTENSION_INFO_OPT:
    case SIZE_INFO_OPT: {
      // One bit per kind of detail, so they combine: color and size together give 5.
      int bit = opt == COLOR_INFO_OPT ? 1 : opt == EXTENSION_INFO_OPT ? 2 : 4;
      if (clp->negated) {
        run->def_frame.info_flags &= ~bit;
      } else {
        run->def_frame.info_flags |= bit;
        // Raises 0 to 1 but leaves a 2 from "-II" alone. The negated form clears its bit without
        // turning info off.
        if (!run->infoing) run->infoing = 1;
      }
      break;
    }
    case VERBOSE_OPT:
      run->verbosing = !clp->negated;
      break;
    case HELP_OPT:
      usage(run);
      return stop_run(run, 0);
    case VERSION_OPT:
      print_version();
      return stop_run(run, 0);
    case WARNINGS_OPT:
      no_warnings = clp->negated;
      break;
    case NO_WARNINGS_OPT:
      no_warnings = 1;
      break;
    case IGNORE_ERRORS_OPT:
      run->no_ignore_errors = clp->negated;
      break;
    case CAREFUL_OPT:
      gif_write_info.flags = clp->negated ? 0 : WRITE_CAREFUL | WRITE_EAGER_CLEAR;
      break;
    case LOSSY_OPT:
      // Tested while still unsigned, before the cast to int below: 1000000 passes, 1000001 stops
      // the run with status 1.
      if (clp->have_val && clp->val.u > 1000000) {
        Clp_OptionError(clp, "%<%O%> must be at most 1000000");
        short_usage(run);
        return stop_run(run, 1);
      }
      gif_write_info.loss = clp->have_val ? (int)clp->val.u : 20;
      break;
    case THREADS_OPT:
      // The clamp comes before the cast, so 5000 becomes 1024; without a value the count is 8.
      thread_count = clp->negated ? 0 : clp->have_val ? (int)std::min(clp->val.u, 1024u) : 8;
      break;
    case MULTIFILE_OPT:
      run->multifile = !clp->negated;
      if (run->multifile) run->nextfile = 0;
      // Computed from both flags, because switching one off must not undo the other: after
      // --nextfile, --no-multifile still leaves READ_ALLOW_TRAILING set.
      run->read_flags_extra = run->multifile || run->nextfile ? READ_ALLOW_TRAILING : 0;
      break;
    case NEXTFILE_OPT:
      run->nextfile = !clp->negated;
      if (run->nextfile) run->multifile = 0;
      run->read_flags_extra = run->multifile || run->nextfile ? READ_ALLOW_TRAILING : 0;
      break;
    case DELETE_OPT:
    case INSERT_OPT:
    case REPLACE_OPT:
    case APPEND_OPT:
      return frame_change_argument(run, opt);
    case DONE_OPT:
      close_frame_change(run);
      break;
    case Clp_NotOption:
      // A lone "#" is an input name. Before any input is open, an existing file called "#1" wins
      // over frame 1; afterwards frame_selection decides.
      if (clp->vstr[0] == '#' && clp->vstr[1] && (run->input || !frame_exists_as_file(clp->vstr)))
        return frame_selection(run, clp->vstr);
      if (run->frame_change == INSERTING || run->frame_change == APPENDING) {
        // With no target, add_stream_frames puts appended frames at the end of the main list; an
        // insertion keeps the nested list chosen by frame_change_argument.
        if (run->frame_change == APPENDING) run->target = nullptr;
        return set_frame_change_input(run, clp->vstr);
      }
      // A plain input ends a deletion, while insertions and appends stay open and take further
      // inputs until --done or another change.
      if (run->frame_change == DELETING) close_frame_change(run);
      return input_stream(run, clp->vstr);
    case Clp_BadOption:
      short_usage(run);
      return stop_run(run, 1);
    default:
      break;
  }
  return true;
}

// Reads the command line to its end, applying each option and input in
// turn. False when the run stops early (run->exit_status).
bool read_command_line(Gt_Run* run) {
  while (true) {
    int opt = Clp_Next(run->clp);
    // A value type that met a fatal error has stopped the run.
    if (run->exit_status >= 0) return false;
    if (opt != CHANGE_COLOR_OPT) run->last_option_was_change_color = false;
    if (opt == Clp_Done) return true;
    if (!apply_option(run, opt)) return false;
  }
}

// After the last argument: the last input is finished, merge mode's output
// written, unused options reported. False when the run stops early.
bool finish_command_line(Gt_Run* run) {
  move_output_options(run);
  // With no input named, a null name is passed to input_stream. The mode must be set before that
  // call.
  if (!run->any_input_named) {
    if (run->infoing == 1) run->mode = INFOING;
    if (!input_stream(run, nullptr)) return false;
  }
  close_frame_change(run);
  input_done(run);
  // Merging waits until here because its output needs the frames of all inputs. Any counted error
  // skips the output, and run_tessel then returns 1.
  if (run->mode == MERGING && run->infoing != 1 && error_count == 0) {
    output_frames(run, 0, -1, run->active_output_data.output_name, nullptr);
  }
  report_useless(run, FRAME_SCOPE);
  report_useless(run, INPUT_SCOPE);
  if (run->any_output_done) report_useless(run, OUTPUT_SCOPE);
  close_info_file(run);
  end_verbose_line(run);
  return true;
}

}  // namespace

int run_tessel(Gt_Run* run, int argc, char** argv) {
  gt_run_init(run);
  run->clp = new_option_parser(run, argc, argv);
  run->program_name = Clp_ProgramName(run->clp);
  install_message_handlers(run);
  Gif_SetAllocFailureHook([](int huge) { gt_out_of_memory(huge); });
  install_read_messages(run);
  // Has to precede the command line, since --careful and --lossy write into this structure.
  Gif_InitCompressInfo(&gif_write_info);
  run->frames = new_frameset(16);
  // An early stop has already set its own exit status, so it is assigned here only when both steps
  // finish.
  if (read_command_line(run) && finish_command_line(run)) run->exit_status = error_count ? 1 : 0;
  gt_run_clear(run);
  return run->exit_status;
}

// tessel's options: their ids, the table the parser reads, and the steps
// that apply each option to the run as the command line is read.
#ifndef GIF_TESSEL_OPTIONS_H_
#define GIF_TESSEL_OPTIONS_H_

struct Clp_Parser;
struct Gt_Run;

// Grouped by what they apply to: the next frames, the next inputs, the next
// outputs, then the run as a whole. The dispatch relies on the groups.
enum {
  MERGE_OPT = 300, BATCH_OPT, EXPLODE_OPT, EXPLODE_BY_NAME_OPT,
  INTERLACE_OPT, SAME_INTERLACE_OPT, DISPOSAL_OPT, SAME_DISPOSAL_OPT, DELAY_OPT, SAME_DELAY_OPT,
  TRANSPARENT_OPT, SAME_TRANSPARENT_OPT, COMMENT_OPT, NO_COMMENTS_OPT, SAME_COMMENTS_OPT,
  NAME_OPT, NO_NAMES_OPT, SAME_NAMES_OPT, POSITION_OPT, SAME_POSITION_OPT, CROP_OPT,
  SAME_CROP_OPT, CROP_TRANSPARENCY_OPT, FLIP_HORIZ_OPT, FLIP_VERT_OPT, NO_FLIP_OPT,
  ROTATE_90_OPT, ROTATE_180_OPT, ROTATE_270_OPT, NO_ROTATE_OPT, EXTENSION_OPT, APP_EXTENSION_OPT,
  NO_EXTENSIONS_OPT, SAME_EXTENSIONS_OPT, NO_APP_EXTENSIONS_OPT, SAME_APP_EXTENSIONS_OPT,
  UNOPTIMIZE_OPT, CHANGE_COLOR_OPT,
  OUTPUT_OPT, LOOPCOUNT_OPT, SAME_LOOPCOUNT_OPT, LOGICAL_SCREEN_OPT, SAME_LOGICAL_SCREEN_OPT,
  OPTIMIZE_OPT, BACKGROUND_OPT, SAME_BACKGROUND_OPT, COLORS_OPT, COLOR_METHOD_OPT, DITHER_OPT,
  GAMMA_OPT, USE_COLORMAP_OPT, GRAY_OPT, TRANSFORM_COLORMAP_OPT, RESIZE_OPT, RESIZE_FIT_OPT,
  RESIZE_TOUCH_OPT, RESIZE_WIDTH_OPT, RESIZE_HEIGHT_OPT, RESIZE_FIT_WIDTH_OPT,
  RESIZE_FIT_HEIGHT_OPT, RESIZE_TOUCH_WIDTH_OPT, RESIZE_TOUCH_HEIGHT_OPT, RESIZE_GEOMETRY_OPT,
  SCALE_OPT, RESIZE_METHOD_OPT, RESIZE_COLORS_OPT, CONSERVE_MEMORY_OPT,
  INFO_OPT, COLOR_INFO_OPT, EXTENSION_INFO_OPT, SIZE_INFO_OPT, VERBOSE_OPT, HELP_OPT, VERSION_OPT,
  WARNINGS_OPT, NO_WARNINGS_OPT, IGNORE_ERRORS_OPT, CAREFUL_OPT, LOSSY_OPT, THREADS_OPT,
  MULTIFILE_OPT, NEXTFILE_OPT, DELETE_OPT, INSERT_OPT, REPLACE_OPT, APPEND_OPT, DONE_OPT,
};

// The frame and input groups together, and the output group, as ranges.
constexpr int FIRST_FRAME_OR_INPUT_OPT = INTERLACE_OPT, LAST_FRAME_OR_INPUT_OPT = CHANGE_COLOR_OPT;
constexpr int FIRST_OUTPUT_OPT = OUTPUT_OPT, LAST_OUTPUT_OPT = CONSERVE_MEMORY_OPT;

// The parser for the command line, with tessel's option table and value
// types; the types leave parsed values in the run.
Clp_Parser* new_option_parser(Gt_Run* run, int argc, char** argv);

// Runs tessel on a command line, from gt_run_init to gt_run_clear of `run`:
// the exit status. Fatal errors deep in the library (out of memory, a
// hopelessly damaged input under --no-ignore-errors) still end the process.
int run_tessel(Gt_Run* run, int argc, char** argv);

// An option of the frame or input group / of the output group. False when
// the run stops early.
bool frame_or_input_option(Gt_Run* run, int opt);
bool output_option(Gt_Run* run, int opt);

#endif  // GIF_TESSEL_OPTIONS_H_

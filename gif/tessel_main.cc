// tessel: edits and writes GIF images and animations. Reads its command line
// strictly left to right; see --help.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <libgen.h>
#include <map>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "gif/clp.h"
#include "gif/optimize.h"
#include "gif/quantize.h"
#include "gif/resize.h"
#include "gif/tessel.h"
#include "gif/tessel_run.h"
#include "gif/unfinished.h"


namespace {

const char* const kVersion = "1.0.2";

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

enum {
  COLOR_TYPE = Clp_ValFirstUser, DISPOSAL_TYPE, DIMENSIONS_TYPE, POSITION_TYPE, RECTANGLE_TYPE,
  LOOPCOUNT_TYPE, OPTIMIZE_TYPE, EXTENSION_TYPE, COLOR_METHOD_TYPE, RESIZE_METHOD_TYPE,
  RESIZE_DIMENSIONS_TYPE,
};

const int N = Clp_Negate, O = Clp_Optional;
const Clp_Option kOptions[] = {
    {"merge", 'm', MERGE_OPT, 0, 0},
    {"batch", 'b', BATCH_OPT, 0, 0},
    {"explode", 'e', EXPLODE_OPT, 0, 0},
    {"explode-by-name", 'E', EXPLODE_BY_NAME_OPT, 0, 0},

    {"interlace", 'i', INTERLACE_OPT, 0, N},
    {"same-interlace", 0, SAME_INTERLACE_OPT, 0, 0},
    {"disposal", 'D', DISPOSAL_OPT, DISPOSAL_TYPE, N},
    {"same-disposal", 0, SAME_DISPOSAL_OPT, 0, 0},
    {"delay", 'd', DELAY_OPT, Clp_ValInt, N},
    {"same-delay", 0, SAME_DELAY_OPT, 0, 0},
    {"transparent", 't', TRANSPARENT_OPT, COLOR_TYPE, N},
    {"same-transparent", 0, SAME_TRANSPARENT_OPT, 0, 0},
    {"comment", 'c', COMMENT_OPT, Clp_ValString, 0},
    {"no-comments", 'c', NO_COMMENTS_OPT, 0, 0},
    {"same-comments", 0, SAME_COMMENTS_OPT, 0, 0},
    {"name", 'n', NAME_OPT, Clp_ValString, 0},
    {"no-names", 'n', NO_NAMES_OPT, 0, 0},
    {"same-names", 0, SAME_NAMES_OPT, 0, 0},
    {"position", 'p', POSITION_OPT, POSITION_TYPE, N},
    {"same-position", 0, SAME_POSITION_OPT, 0, 0},
    {"crop", 0, CROP_OPT, RECTANGLE_TYPE, N},
    {"clip", 0, CROP_OPT, RECTANGLE_TYPE, N},
    {"same-crop", 0, SAME_CROP_OPT, 0, 0},
    {"same-clip", 0, SAME_CROP_OPT, 0, 0},
    {"crop-transparency", 0, CROP_TRANSPARENCY_OPT, 0, N},
    {"flip-horizontal", 0, FLIP_HORIZ_OPT, 0, N},
    {"flip-vertical", 0, FLIP_VERT_OPT, 0, N},
    {"no-flip", 0, NO_FLIP_OPT, 0, 0},
    {"rotate-90", 0, ROTATE_90_OPT, 0, 0},
    {"rotate-180", 0, ROTATE_180_OPT, 0, 0},
    {"rotate-270", 0, ROTATE_270_OPT, 0, 0},
    {"no-rotate", 0, NO_ROTATE_OPT, 0, 0},
    {"extension", 0, EXTENSION_OPT, EXTENSION_TYPE, 0},
    {"app-extension", 'x', APP_EXTENSION_OPT, Clp_ValString, 0},
    {"no-extensions", 'x', NO_EXTENSIONS_OPT, 0, 0},
    {"no-extension", 0, NO_EXTENSIONS_OPT, 0, 0},
    {"same-extensions", 0, SAME_EXTENSIONS_OPT, 0, 0},
    {"no-app-extensions", 0, NO_APP_EXTENSIONS_OPT, 0, 0},
    {"same-app-extensions", 0, SAME_APP_EXTENSIONS_OPT, 0, 0},

    {"unoptimize", 'U', UNOPTIMIZE_OPT, 0, N},
    {"change-color", 0, CHANGE_COLOR_OPT, COLOR_TYPE, N},

    {"output", 'o', OUTPUT_OPT, Clp_ValStringNotOption, 0},
    {"loopcount", 'l', LOOPCOUNT_OPT, LOOPCOUNT_TYPE, O | N},
    {"same-loopcount", 0, SAME_LOOPCOUNT_OPT, 0, 0},
    {"logical-screen", 'S', LOGICAL_SCREEN_OPT, DIMENSIONS_TYPE, N},
    {"screen", 0, LOGICAL_SCREEN_OPT, DIMENSIONS_TYPE, N},
    {"same-logical-screen", 0, SAME_LOGICAL_SCREEN_OPT, 0, 0},
    {"same-screen", 0, SAME_LOGICAL_SCREEN_OPT, 0, 0},
    {"optimize", 'O', OPTIMIZE_OPT, OPTIMIZE_TYPE, O | N},
    {"background", 'B', BACKGROUND_OPT, COLOR_TYPE, N},
    {"bg", 0, BACKGROUND_OPT, COLOR_TYPE, N},
    {"same-background", 0, SAME_BACKGROUND_OPT, 0, 0},
    {"same-bg", 0, SAME_BACKGROUND_OPT, 0, 0},
    {"colors", 'k', COLORS_OPT, Clp_ValInt, N},
    {"color-method", 0, COLOR_METHOD_OPT, COLOR_METHOD_TYPE, 0},
    {"method", 0, COLOR_METHOD_OPT, COLOR_METHOD_TYPE, 0},
    {"dither", 'f', DITHER_OPT, Clp_ValString, O | N},
    {"gamma", 0, GAMMA_OPT, Clp_ValString, N},
    {"use-colormap", 0, USE_COLORMAP_OPT, Clp_ValString, N},
    {"gray", 0, GRAY_OPT, 0, 0},
    {"transform-colormap", 0, TRANSFORM_COLORMAP_OPT, Clp_ValStringNotOption, N},
    {"resize", 0, RESIZE_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resiz", 0, RESIZE_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resi", 0, RESIZE_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"res", 0, RESIZE_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-fit", 0, RESIZE_FIT_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-fi", 0, RESIZE_FIT_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-f", 0, RESIZE_FIT_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-touch", 0, RESIZE_TOUCH_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-touc", 0, RESIZE_TOUCH_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-tou", 0, RESIZE_TOUCH_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-to", 0, RESIZE_TOUCH_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-t", 0, RESIZE_TOUCH_OPT, RESIZE_DIMENSIONS_TYPE, N},
    {"resize-width", 0, RESIZE_WIDTH_OPT, Clp_ValUnsigned, N},
    {"resize-height", 0, RESIZE_HEIGHT_OPT, Clp_ValUnsigned, N},
    {"resize-fit-width", 0, RESIZE_FIT_WIDTH_OPT, Clp_ValUnsigned, N},
    {"resize-fit-height", 0, RESIZE_FIT_HEIGHT_OPT, Clp_ValUnsigned, N},
    {"resize-touch-width", 0, RESIZE_TOUCH_WIDTH_OPT, Clp_ValUnsigned, N},
    {"resize-touch-height", 0, RESIZE_TOUCH_HEIGHT_OPT, Clp_ValUnsigned, N},
    {"resize-geometry", 0, RESIZE_GEOMETRY_OPT, Clp_ValString, N},
    {"scale", 0, SCALE_OPT, Clp_ValString, N},
    {"resize-method", 0, RESIZE_METHOD_OPT, RESIZE_METHOD_TYPE, 0},
    {"scale-method", 0, RESIZE_METHOD_OPT, RESIZE_METHOD_TYPE, 0},
    {"resize-colors", 0, RESIZE_COLORS_OPT, Clp_ValInt, 0},
    {"scale-colors", 0, RESIZE_COLORS_OPT, Clp_ValInt, 0},
    {"conserve-memory", 0, CONSERVE_MEMORY_OPT, 0, N},

    {"info", 'I', INFO_OPT, 0, N},
    {"color-info", 0, COLOR_INFO_OPT, 0, N},
    {"cinfo", 0, COLOR_INFO_OPT, 0, N},
    {"extension-info", 0, EXTENSION_INFO_OPT, 0, N},
    {"xinfo", 0, EXTENSION_INFO_OPT, 0, N},
    {"size-info", 0, SIZE_INFO_OPT, 0, N},
    {"sinfo", 0, SIZE_INFO_OPT, 0, N},
    {"verbose", 'V', VERBOSE_OPT, 0, N},
    {nullptr, 'v', VERBOSE_OPT, 0, 0},
    {"help", 'h', HELP_OPT, 0, 0},
    {"version", 0, VERSION_OPT, 0, 0},
    {"warnings", 0, WARNINGS_OPT, 0, N},
    {nullptr, 'w', NO_WARNINGS_OPT, 0, 0},
    {"ignore-errors", 0, IGNORE_ERRORS_OPT, 0, N},
    {"careful", 0, CAREFUL_OPT, 0, N},
    {"lossy", 0, LOSSY_OPT, Clp_ValUnsigned, O},
    {"threads", 'j', THREADS_OPT, Clp_ValUnsigned, O | N},
    {"multifile", 0, MULTIFILE_OPT, 0, N},
    {"nextfile", 0, NEXTFILE_OPT, 0, N},
    {"delete", 0, DELETE_OPT, 0, 0},
    {"insert-before", 0, INSERT_OPT, 0, 0},
    {"replace", 0, REPLACE_OPT, 0, 0},
    {"append", 0, APPEND_OPT, 0, 0},
    {"done", 0, DONE_OPT, 0, 0},
};

// ----- verbose output and message printing

// The run the message callbacks report to: the message sink, the reader's
// error handler and the writer's warning handler take no context argument.
Gt_Run* g_message_run = nullptr;

void end_verbose_line(Gt_Run* run) {
  if (run->verbose_column > 0) {
    fputc('\n', stderr);
    run->verbose_column = 0;
  }
}

void message_sink(const char* text) {
  end_verbose_line(g_message_run);
  fputs(text, stderr);
}

void clp_error_handler(Clp_Parser*, const char* message) { message_sink(message); }

// Items are separated by spaces, except a closing bracket.
void verbose_item(Gt_Run* run, const char* text) {
  if (!run->verbosing) return;
  int len = (int)strlen(text);
  bool attach = text[0] == ']';
  if (run->verbose_column > 0 && !attach && run->verbose_column + 1 + len >= 80) {
    fputc('\n', stderr);
    run->verbose_column = 0;
  }
  if (run->verbose_column > 0 && !attach) {
    fputc(' ', stderr);
    run->verbose_column++;
  }
  fputs(text, stderr);
  run->verbose_column += len;
}

void short_usage(Gt_Run* run) {
  end_verbose_line(run);
  fprintf(stderr, "Usage: %s [OPTION | FILE | FRAME]...\nTry '%s --help' for more information.\n",
          run->program_name, run->program_name);
}

void usage(Gt_Run* run) {
  printf(
      "'%s' edits and writes GIF images and animations.\n\n"
      "Usage: %s [OPTION | FILE | FRAME]...\n\n"
      "Mode options: at most one, before any filename.\n"
      "  -m, --merge                   Merge mode: combine inputs, write stdout.\n"
      "  -b, --batch                   Batch mode: modify inputs, write back to\n"
      "                                same filenames.\n"
      "  -e, --explode                 Explode mode: write frames as separate files.\n"
      "  -E, --explode-by-name         Explode mode, but name files by frame name.\n\n"
      "General options: Also --no-OPTION for info and verbose.\n"
      "  -I, --info                    Print info about input GIFs. Two -I's means\n"
      "                                normal output is not suppressed.\n"
      "      --color-info, --cinfo     --info plus colormap details.\n"
      "      --extension-info, --xinfo --info plus extension details.\n"
      "      --size-info, --sinfo      --info plus compression information.\n"
      "  -V, --verbose                 Prints progress information.\n"
      "  -h, --help                    Print this message and exit.\n"
      "      --version                 Print version number and exit.\n"
      "  -o, --output FILE             Write output to FILE.\n"
      "  -w, --no-warnings             Don't report warnings.\n"
      "      --no-ignore-errors        Quit on very erroneous input GIFs.\n"
      "      --conserve-memory         Conserve memory at the expense of speed.\n"
      "      --multifile               Support concatenated GIF files.\n"
      "      --nextfile                Read the next GIF of a file at each mention.\n\n"
      "Frame selections:               #num, #num1-num2, #num1-, #name\n\n"
      "Frame change options:\n"
      "  --delete FRAMES               Delete FRAMES from input.\n"
      "  --insert-before FRAME GIFS    Insert GIFS before FRAMES in input.\n"
      "  --append GIFS                 Append GIFS to input.\n"
      "  --replace FRAMES GIFS         Replace FRAMES with GIFS in input.\n"
      "  --done                        Done with frame changes.\n\n"
      "Image options: Also --no-OPTION and --same-OPTION.\n"
      "  -B, --background COL          Make COL the background color.\n"
      "      --crop X,Y+WxH, --crop X,Y-X2,Y2\n"
      "                                Crop the image.\n"
      "      --crop-transparency       Crop transparent borders off the image.\n"
      "      --flip-horizontal, --flip-vertical\n"
      "                                Flip the image.\n"
      "  -i, --interlace               Turn on interlacing.\n"
      "  -S, --logical-screen WxH      Set logical screen to WxH.\n"
      "  -p, --position X,Y            Set frame position to (X,Y).\n"
      "      --rotate-90, --rotate-180, --rotate-270, --no-rotate\n"
      "                                Rotate the image.\n"
      "  -t, --transparent COL         Make COL transparent.\n\n"
      "Extension options:\n"
      "  -x, --app-extension N D       Add an app extension named N with data D.\n"
      "  -c, --comment TEXT            Add a comment before the next frame.\n"
      "      --extension N D           Add an extension number N with data D.\n"
      "  -n, --name TEXT               Set next frame's name.\n"
      "      --no-comments, --no-names, --no-extensions\n"
      "                                Remove comments (names, extensions) from input.\n\n"
      "Animation options: Also --no-OPTION and --same-OPTION.\n"
      "  -d, --delay TIME              Set frame delay to TIME (in 1/100sec).\n"
      "  -D, --disposal METHOD         Set frame disposal to METHOD.\n"
      "  -l, --loopcount[=N]           Set loop extension to N (default forever).\n\n"
      "Whole-GIF options: Also --no-OPTION.\n"
      "  -O, --optimize[=LEVEL]        Optimize output GIFs (LEVEL 1, 2 or 3; add\n"
      "                                =keep-empty to keep frames that change nothing).\n"
      "  -U, --unoptimize              Unoptimize input GIFs.\n"
      "      --change-color COL1 COL2  Change COL1 to COL2.\n"
      "      --transform-colormap CMD  Transform each output colormap by shell CMD.\n"
      "      --careful                 Write larger GIFs that avoid bugs in other\n"
      "                                programs.\n"
      "      --lossy[=LOSSINESS]       Alter image colors to shrink output file size\n"
      "                                (default lossiness 20).\n"
      "  -k, --colors NUM              Reduce the number of colors to NUM.\n"
      "      --color-method METHOD     Set method for choosing reduced colors:\n"
      "                                diversity, blend-diversity, median-cut.\n"
      "  -f, --dither[=METHOD]         Dither image after changing colormap:\n"
      "                                floyd-steinberg (default), ordered, o3, o4,\n"
      "                                o8, ro64, diagonal, halftone[,S[,N]],\n"
      "                                sqhalftone[,S[,N]], none.\n"
      "      --gamma G                 Set gamma for color reduction (number or srgb).\n"
      "      --use-colormap CMAP       Set output GIF's colormap to CMAP, which can\n"
      "                                be 'web', 'gray', 'bw', or a GIF file.\n"
      "      --gray                    Same as --use-colormap gray.\n"
      "      --resize WxH              Resize the output GIF to at most WxH\n"
      "                                (_ or 0 keeps proportions).\n"
      "      --resize-width W, --resize-height H\n"
      "                                Resize to width W or height H, proportionally.\n"
      "      --resize-fit WxH          Shrink to fit within WxH, keeping proportions.\n"
      "      --resize-touch WxH        Fit WxH exactly in one dimension, keeping\n"
      "                                proportions (also -width and -height forms).\n"
      "      --resize-geometry GEOM    Resize by a geometry: WxH with ! %% < > ^.\n"
      "      --scale XFACTOR[xYFACTOR] Scale the output GIF by the factors.\n"
      "      --resize-method METHOD    Set resizing method: point, box, mix (default),\n"
      "                                catrom, mitchell, lanczos2, lanczos3.\n"
      "      --resize-colors N         Resize may add colors up to N in total.\n"
      "  -j, --threads[=N]             Use N threads for resizing (default 8).\n",
      run->program_name, run->program_name);
}

// ----- option value types

int parse_color_text(const char* arg, Gif_Color* c) {
  if (arg[0] == '#') {
    Gif_Color hex;
    const char* end;
    if (!parse_hex_color(arg, &hex, &end) || *end) return -1;
    *c = hex;
    c->haspixel = 1;
    return 1;
  }
  long v[3];
  const char* p = arg;
  int k = 0;
  for (; k < 3; ++k) {
    if (!isdigit((unsigned char)*p)) return 0;
    char* e;
    errno = 0;
    v[k] = strtol(p, &e, 10);
    if (errno || v[k] > 255) return 0;
    p = e;
    if (k == 0 && !*p) {
      *c = Gif_Color{2, 0, 0, 0, (uint32_t)v[0]};
      return 1;
    }
    if (k < 2) {
      if (*p != ',' && *p != '/') return 0;
      ++p;
    }
  }
  if (*p) return 0;
  *c = Gif_Color{1, (uint8_t)v[0], (uint8_t)v[1], (uint8_t)v[2], 0};
  return 1;
}

int parse_color(Clp_Parser* clp, const char* arg, int complain, void* user_data) {
  Gt_Run* run = (Gt_Run*)user_data;
  int r = parse_color_text(arg, &run->parsed_color);
  if (r > 0) return 1;
  if (complain) {
    if (arg[0] == '#') Clp_OptionError(clp, "invalid color %<%s%> (want #RGB or #RRGGBB)", arg);
    else Clp_OptionError(clp, "invalid color %<%s%>", arg);
  }
  return 0;
}

// Decimal 0..65535, or "_" for 0; advances *p.
bool parse_uint16(const char** p, int* out, bool underscore) {
  if (underscore && **p == '_') {
    ++*p;
    *out = 0;
    return true;
  }
  if (!isdigit((unsigned char)**p)) return false;
  long v = 0;
  while (isdigit((unsigned char)**p)) {
    v = v * 10 + (**p - '0');
    if (v > 65535) return false;
    ++*p;
  }
  *out = (int)v;
  return true;
}

int parse_dimensions(Clp_Parser* clp, const char* arg, int complain, void* user_data) {
  Gt_Run* run = (Gt_Run*)user_data;
  const char* p = arg;
  if (parse_uint16(&p, &run->parsed_dim[0], true) && *p == 'x' && (++p, parse_uint16(&p, &run->parsed_dim[1], true)) &&
      !*p)
    return 1;
  if (complain) Clp_OptionError(clp, "invalid dimensions %<%s%> (want WxH)", arg);
  return 0;
}

// Resize targets may exceed the GIF limit here; resizing reports that.
int parse_resize_dimensions(Clp_Parser* clp, const char* arg, int complain, void* user_data) {
  Gt_Run* run = (Gt_Run*)user_data;
  const char* p = arg;
  long v[2];
  for (int i = 0; i < 2; ++i) {
    if (*p == '_') {
      ++p, v[i] = 0;
    } else if (isdigit((unsigned char)*p)) {
      char* end;
      v[i] = strtol(p, &end, 10);
      p = end;
      if (v[i] > 1000000000) v[i] = 1000000000;
    } else {
      break;
    }
    if (i == 0 && *p++ != 'x') break;
    if (i == 1 && !*p) {
      run->parsed_dim[0] = (int)v[0], run->parsed_dim[1] = (int)v[1];
      return 1;
    }
  }
  if (complain) Clp_OptionError(clp, "invalid dimensions %<%s%> (want WxH)", arg);
  return 0;
}

int parse_position(Clp_Parser* clp, const char* arg, int complain, void* user_data) {
  Gt_Run* run = (Gt_Run*)user_data;
  const char* p = arg;
  if (parse_uint16(&p, &run->parsed_pos[0], false) && *p == ',' && (++p, parse_uint16(&p, &run->parsed_pos[1], false)) &&
      !*p)
    return 1;
  if (complain) Clp_OptionError(clp, "invalid position %<%s%> (want 'X,Y')", arg);
  return 0;
}

// Signed decimal within +-65535.
bool parse_int16(const char** p, int* out) {
  bool neg = false;
  if (**p == '-') {
    neg = true;
    ++*p;
  }
  if (!parse_uint16(p, out, false)) return false;
  if (neg) *out = -*out;
  return true;
}

int parse_rectangle(Clp_Parser* clp, const char* arg, int complain, void* user_data) {
  Gt_Run* run = (Gt_Run*)user_data;
  const char* p = arg;
  Gt_Crop c;
  memset(&c, 0, sizeof(c));
  int x1, y1, a, b;
  bool ok = false;
  if (parse_uint16(&p, &x1, false)) {
    if (*p == 'x') {
      ++p;
      if (parse_uint16(&p, &y1, false) && !*p && x1 > 0 && y1 > 0) {
        c.spec_w = x1;
        c.spec_h = y1;
        ok = true;
      }
    } else if (*p == ',') {
      ++p;
      if (parse_uint16(&p, &y1, false)) {
        c.spec_x = x1;
        c.spec_y = y1;
        if (*p == '+') {
          ++p;
          if (parse_uint16(&p, &a, true) && *p == 'x' && (++p, parse_uint16(&p, &b, true)) && !*p) {
            c.spec_w = a;
            c.spec_h = b;
            ok = true;
          }
        } else if (*p == '-') {
          ++p;
          if (parse_int16(&p, &a) && *p == ',' && (++p, parse_int16(&p, &b)) && !*p &&
              (a <= 0 || a > x1) && (b <= 0 || b > y1)) {
            c.spec_w = a <= 0 ? a : a - x1;
            c.spec_h = b <= 0 ? b : b - y1;
            ok = true;
          }
        }
      }
    }
  }
  if (ok) {
    run->parsed_crop = c;
    return 1;
  }
  if (complain)
    Clp_OptionError(clp, "invalid rectangle %<%s%> (want X1,Y1-X2,Y2 or X1,Y1+WxH", arg);
  return 0;
}

int parse_loopcount(Clp_Parser* clp, const char* arg, int complain, void*) {
  if (strcmp(arg, "forever") == 0 || strcmp(arg, "infinite") == 0) {
    clp->val.i = 0;
    return 1;
  }
  char* end;
  errno = 0;
  long v = strtol(arg, &end, 0);
  if (*arg && !isspace((unsigned char)*arg) && !*end && !errno && v >= 0 && v <= 65535) {
    clp->val.i = (int)v;
    return 1;
  }
  if (complain)
    Clp_OptionError(clp, "%<%O%> expects %<forever%> or a number between 0 and 65535, not %<%s%>",
                    arg);
  return 0;
}

int parse_optimize(Clp_Parser* clp, const char* arg, int complain, void*) {
  static const char* const kWords[] = {"keep-empty", "no-keep-empty", "drop-empty", "no-drop-empty"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(arg, kWords[i]) == 0) {
      clp->val.i = -1 - i;
      return 1;
    }
  char* end;
  long v = strtol(arg, &end, 10);
  if (*arg && !*end && v >= 0 && v <= 65535) {
    clp->val.i = (int)v;
    return 1;
  }
  if (complain) Clp_OptionError(clp, "%<%O%> expects an optimization level, not %<%s%>", arg);
  return 0;
}

int parse_extension_type(Clp_Parser*, const char* arg, int, void* user_data) {
  Gt_Run* run = (Gt_Run*)user_data;
  if (arg[0] && !arg[1] && !isdigit((unsigned char)arg[0])) {
    run->parsed_extension_kind = (unsigned char)arg[0];
    return 1;
  }
  char* end;
  errno = 0;
  long v = strtol(arg, &end, 0);
  if (!*arg || *end || errno || v < 0 || v > 255)
    fatal_error("bad extension type: must be a number between 0 and 255");
  run->parsed_extension_kind = (int)v;
  return 1;
}

// ----- redundant and useless option bookkeeping

const char* const kScopeNames[] = {"frame", "input", "output"};
const char* const kScopePlurals[] = {"frames", "inputs", "outputs"};

// Options that add to a list (comments, extensions) never override each
// other: `accumulates` skips the redundancy warning.
void mark_option(Gt_Run* run, int scope, const char* kind, bool accumulates = false) {
  for (const std::string& k : run->pending_kinds[scope])
    if (k == kind) {
      if (accumulates) return;
      if (!no_warnings) {
        if (!run->redundant_warned)
          warning("redundant %s option\n  (The %s option was overridden by another %s option\n"
                  "  before it had any effect.)",
                  kind, kind, kind);
        else
          warning("redundant %s option", kind);
        run->redundant_warned = 1;
      }
      return;
    }
  run->pending_kinds[scope].push_back(kind);
}

void scope_used(Gt_Run* run, int scope) { run->pending_kinds[scope].clear(); }

void report_useless(Gt_Run* run, int scope) {
  for (const std::string& k : run->pending_kinds[scope]) {
    if (no_warnings) break;
    if (!run->useless_warned)
      warning("useless %s-related %s option\n  (It didn%,t affect any %s.)", kScopeNames[scope],
              k.c_str(), kScopePlurals[scope]);
    else
      warning("useless %s-related %s option", kScopeNames[scope], k.c_str());
    run->useless_warned = 1;
  }
  run->pending_kinds[scope].clear();
}

// ----- read error reporting

void forget_read_cap(int, void* stream, void* user_data) {
  ((Gt_Run*)user_data)->read_caps.erase((const Gif_Stream*)stream);
}

void flush_read_messages(Gt_Run* run, Gif_Stream* gfs) {
  const char* base = gfs && gfs->landmark ? gfs->landmark : run->input_name ? run->input_name : "<stdin>";
  for (const Gt_ReadMessage& m : run->read_messages) {
    std::string landmark = base;
    // A frame that never got its image descriptor counts as no frame.
    bool real_frame = m.frame >= 0 && (!gfs || m.frame < gfs->nimages);
    if (real_frame && !(gfs && gfs->nimages == 1 && m.frame == 0))
      landmark += ":#" + std::to_string(m.frame);
    std::string text = m.text;
    if (m.count > 1) text += " (" + std::to_string(m.count) + " times)";
    if (!m.is_error) lwarning(landmark.c_str(), "%s", text.c_str());
    else if (run->no_ignore_errors) lerror(landmark.c_str(), "%s%s", m.frame == -2 ? "" : "read error: ", text.c_str());
    else lmessage(landmark.c_str(), "%s%s", m.frame == -2 ? "" : "read error: ", text.c_str());
  }
  run->read_messages.clear();
}

void read_error_handler(Gif_Stream* gfs, Gif_Image* gfi, int is_error, const char* message) {
  Gt_Run* run = g_message_run;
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
    if (frame < 0) frame = gfs->nimages;
  }
  if (!run->read_messages.empty()) {
    Gt_ReadMessage& last = run->read_messages.back();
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
    flush_read_messages(run, gfs);
    const char* base = gfs && gfs->landmark ? gfs->landmark : "<stdin>";
    lmessage(base, "fatal error: too many missing pixels, giving up");
    exit(1);
  }
}

// ----- output

std::string stdout_name() { return "#stdout#"; }

bool same_as_input(Gt_Run* run, const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  for (const Gt_FileId& id : run->input_ids)
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
  return false;
}

// Writes the stream and closes the file; *err is the error number of the
// last step that failed.
bool write_and_close(Gif_Stream* gfs, FILE* f, int* err) {
  errno = 0;
  bool ok = Gif_FullWriteFile(gfs, &gif_write_info, f);
  *err = errno;
  if (fflush(f) != 0 || ferror(f)) ok = false, *err = errno;
  if (fclose(f) != 0) ok = false, *err = errno;
  return ok;
}

// Writes a file that this run creates, tracked until it is complete; an
// incomplete file is removed. `path` is the name the file has while it is
// written (a temporary name when `final_path` is given, which it is renamed
// to at the end). Reports failures under `name`.
bool write_tracked(Gif_Stream* gfs, const char* name, int fd, int slot, const char* path,
                   const char* final_path) {
  FILE* f = fdopen(fd, "wb");
  int err = errno;
  bool ok = f && write_and_close(gfs, f, &err);
  if (!f) close(fd);
  if (ok && final_path && rename(path, final_path) != 0) ok = false, err = errno;
  if (!ok) {
    unlink(path);
    lerror(name, "write error: %s", strerror(err ? err : EIO));
  }
  gt_untrack(slot);
  return ok;
}

// Replaces an existing regular file through a temporary file in its folder,
// renamed over it only when everything was written. The user must be able
// to write the file itself; the copy keeps its mode (and, for root, its owner
// and group). Returns -1 when no temporary file can be made there.
int write_replacing(Gif_Stream* gfs, const char* name, const struct stat& st) {
  char resolved[PATH_MAX];
  std::string target = realpath(name, resolved) ? resolved : name;
  if (access(target.c_str(), W_OK) != 0) {
    lerror(name, "%s", strerror(errno));
    return 0;
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
  std::string tmpl = dir + "/.tessel.XXXXXX";
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back(0);
  int slot;
  int fd = gt_mkstemp_tracked(path.data(), &slot);
  if (fd < 0) return -1;
  if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Keeping the mode below matters more than the owner.
  }
  fchmod(fd, st.st_mode & 07777);
  return write_tracked(gfs, name, fd, slot, path.data(), target.c_str());
}

bool write_stream(Gt_Run* run, Gif_Stream* gfs, const char* name) {
  if (!name || strcmp(name, "-") == 0) {
    if (isatty(fileno(stdout))) {
      lerror("<stdout>", "Is a terminal: try `-o OUTPUTFILE`");
      return false;
    }
    errno = 0;
    bool ok = Gif_FullWriteFile(gfs, &gif_write_info, stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) ok = false;
    if (!ok) lerror("<stdout>", "write error: %s", strerror(errno ? errno : EIO));
    return ok;
  }
  struct stat st;
  const int found = stat(name, &st);
  if (found == 0 && S_ISREG(st.st_mode)) {
    int r = write_replacing(gfs, name, st);
    if (r >= 0) return r != 0;
    if (same_as_input(run, name)) {
      lerror(name, "%s", strerror(errno));
      return false;
    }
    // No temporary file can be made beside it: write the file in place.
  } else if (found != 0 && errno == ENOENT) {
    int slot;
    int fd = gt_create_tracked(name, &slot);
    if (fd >= 0) return write_tracked(gfs, name, fd, slot, name, nullptr);
    if (errno != EEXIST) {
      lerror(name, "%s", strerror(errno));
      return false;
    }
  }
  // Devices, pipes and files that cannot be replaced are written directly.
  FILE* f = fopen(name, "wb");
  if (!f) {
    lerror(name, "%s", strerror(errno));
    return false;
  }
  int err;
  const bool ok = write_and_close(gfs, f, &err);
  if (!ok) lerror(name, "write error: %s", strerror(err ? err : EIO));
  return ok;
}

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
  const int compress = !later_steps ? 1 : conserve > 0 ? 1 : conserve < 0 ? -1 : 0;
  const int saved_warn = warn_local_colormaps;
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

// Index of each image in its stream, found once for all frames instead of
// searched for each.
typedef std::map<const Gif_Image*, int> ImageNumbers;

void add_image_numbers(ImageNumbers& numbers, const Gif_Stream* gfs) {
  if (!gfs || gfs->nimages == 0 || numbers.count(gfs->images[0])) return;
  for (int k = 0; k < gfs->nimages; ++k) numbers.emplace(gfs->images[k], k);
}

bool safe_frame_name(const char* name) {
  return name && *name && strcmp(name, ".") && strcmp(name, "..") && !strchr(name, '/');
}

void explode_frames(Gt_Run* run, int from) {
  const char* base = run->active_output_data.output_name;
  std::string basestr;
  if (!base) {
    if (!run->input_name || strcmp(run->input_name, "-") == 0) {
      basestr = "#stdin#";
    } else {
      const char* slash = strrchr(run->input_name, '/');
      basestr = slash ? slash + 1 : run->input_name;
    }
  } else {
    basestr = base;
  }
  int digits = 3;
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

// ----- inputs

void check_info_write(Gt_Run* run, FILE* where) {
  bool bad = fflush(where) != 0 || ferror(where);
  if (!bad || where == stderr) return;
  bool& failed = where == stdout ? run->info_output.stdout_failed : run->info_output.failed;
  if (!failed)
    lerror(where == stdout ? "<stdout>" : run->info_output.name.c_str(), "write error: %s",
           strerror(errno ? errno : EIO));
  failed = true;
}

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
  stream_info(where, gfs, run->input_name && strcmp(run->input_name, "-") ? run->input_name : "<stdin>", flags);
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

void input_done(Gt_Run* run) {
  if (!run->input) return;
  if (run->infoing) print_info(run, run->input, run->first_input_frame);
  if (run->mode == BATCHING && run->infoing != 1) {
    const char* name = run->active_output_data.output_name ? run->active_output_data.output_name : run->input_name;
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

void move_output_options(Gt_Run* run) {
  if (run->output_pending) {
    run->active_output_data = run->def_output_data;
    run->output_pending = false;
  }
}

void add_stream_frames(Gt_Run* run, Gif_Stream* gfs, const char* name) {
  Gt_Frameset* fs = run->target ? run->target : run->frames;
  run->first_input_frame = fs == run->frames ? run->frames->count : run->first_input_frame;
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

void take_stream(Gt_Run* run, Gif_Stream* gfs, const char* name) {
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

void input_stream(Gt_Run* run, const char* name) {
  set_mode_from_first_file(run);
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
      return;
    }
    f = stdin;
  } else if (run->nextfile && run->nextfile_files.count(name)) {
    f = run->nextfile_files[name];
    keep_open = true;
  } else {
    f = fopen(name, "rb");
    if (!f) {
      lerror(name, "%s", strerror(errno));
      return;
    }
    struct stat st;
    if (fstat(fileno(f), &st) == 0) run->input_ids.push_back(Gt_FileId{st.st_dev, st.st_ino});
    if (run->nextfile) {
      run->nextfile_files[name] = f;
      keep_open = true;
    }
  }
  bool mentioned_before = keep_open && ftell(f) > 0;
  int c = getc(f);
  if (c == EOF) {
    if (mentioned_before) lerror(landmark, "no more images in file");
    else lerror(landmark, "empty file");
    if (!keep_open && f != stdin) fclose(f);
    return;
  }
  ungetc(c, f);
  int flags = READ_KEEP_COMPRESSED | run->read_flags_extra;
  Gif_Stream* gfs = Gif_FullReadFile(f, flags, landmark, read_error_handler);
  if (!gfs) {
    lerror(landmark, "file not in GIF format");
    if (!keep_open && f != stdin) fclose(f);
    return;
  }
  take_stream(run, gfs, saved_name);
  if (run->multifile && !run->nextfile) {
    int component = 2;
    while (true) {
      bool skipped;
      bool more = skip_to_next_gif(f, &skipped);
      if (skipped) lwarning(landmark, "trailing garbage ignored");
      if (!more) break;
      if (run->mode == BATCHING || run->frame_change != NO_CHANGE)
        fatal_error("%s: %<--multifile%> is useful only in merge mode", landmark);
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
}

// ----- frame selections

// Parses "#N", "#-N", "#N1-N2", "#N1-", else a name. Returns false when out
// of range or not found (reported when `complain`).
bool parse_frame_spec(const char* arg, Gif_Stream* gfs, int* f1, int* f2, bool* by_name, bool complain) {
  const char* s = arg + 1;
  int n = gfs->nimages;
  *by_name = false;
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
      if (!*p) b = n - 1;
      else if (!parse_num(p, &b)) goto name;
    }
    if (*p) goto name;
    if (a < 0 || a >= n || b < 0 || b >= n) {
      if (complain) lerror(nullptr, "frame %<#%s%> out of range, image has %d frames", s, n);
      return false;
    }
    *f1 = a;
    *f2 = b;
    return true;
  }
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

bool frame_exists_as_file(const char* arg) {
  struct stat st;
  return stat(arg, &st) == 0;
}

void frame_selection(Gt_Run* run, const char* arg) {
  if (!run->input) {
    if (run->mode == BLANK_MODE || !run->input_name) input_stream(run, nullptr);
    if (!run->input) return;
  }
  set_mode_from_first_file(run);
  move_output_options(run);
  int f1, f2;
  bool by_name;
  if (!parse_frame_spec(arg, run->input, &f1, &f2, &by_name, false)) {
    if (frame_exists_as_file(arg)) {
      input_stream(run, arg);
      return;
    }
    parse_frame_spec(arg, run->input, &f1, &f2, &by_name, true);
    return;
  }
  if (run->frame_change == DELETING) {
    int step = f1 <= f2 ? 1 : -1;
    for (int i = f1;; i += step) {
      run->frames->f[run->change_first + i].use = 0;
      if (i == f2) break;
    }
    return;
  }
  if (run->frame_change != NO_CHANGE || (run->any_frame_change && run->input == run->change_input))
    fatal_error("frame selection and frame changes don%,t mix");
  run->selection_made = true;
  if (run->input_frames_whole) {
    // The options for the next frame go to the first selected frame instead.
    if (run->first_input_frame < run->frames->count) {
      Gt_Frame* first = &run->frames->f[run->first_input_frame];
      if (!run->def_frame.name) run->def_frame.name = run->whole_once_name;
      if (first->comment) {
        if (run->def_frame.comment)
          for (int k = 0; k < run->def_frame.comment->count; ++k)
            Gif_AddComment(first->comment, run->def_frame.comment->str[k], run->def_frame.comment->len[k]);
        Gif_DeleteComment(run->def_frame.comment);
        run->def_frame.comment = first->comment;
      }
      if (first->extensions) {
        Gif_Extension* last = first->extensions;
        while (last->next) last = last->next;
        last->next = run->def_frame.extensions;
        run->def_frame.extensions = first->extensions;
      }
      first->comment = nullptr;
      first->extensions = nullptr;
    }
    clear_frameset(run->frames, run->first_input_frame);
    run->input_frames_whole = false;
  }
  int step = f1 <= f2 ? 1 : -1;
  for (int i = f1;; i += step) {
    Gt_Frame* fr = add_frame(run->frames, run->input, run->input->images[i], &run->def_frame);
    fr->input_filename = run->input_name;
    fr->position_is_offset = 1;
    if (by_name) fr->explode_by_name = 1;
    clear_def_frame_once_options(&run->def_frame);
    if (i == f2) break;
  }
  scope_used(run, FRAME_SCOPE);
}

// ----- frame changes

void close_frame_change(Gt_Run* run) {
  run->frame_change = NO_CHANGE;
  run->target = nullptr;
}

void start_frame_change(Gt_Run* run, int kind) {
  if (!run->input && !run->change_input) fatal_error("frame changes need an input GIF");
  if (run->selection_made) fatal_error("frame selection and frame changes don%,t mix");
  if (run->mode == BLANK_MODE) set_mode_from_first_file(run);
  if (!run->change_input || (run->input && run->input != run->change_input && run->frame_change == NO_CHANGE)) {
    run->change_input = run->input;
    run->change_first = run->first_input_frame;
  }
  run->any_frame_change = true;
  run->frame_change = kind;
  run->target = nullptr;
}

void frame_change_argument(Gt_Run* run, int opt) {
  if (opt == DELETE_OPT) {
    start_frame_change(run, DELETING);
    const char* spec = Clp_Shift(run->clp, 0);
    if (!spec || spec[0] != '#') fatal_error("frame specifications must start with #");
    frame_selection(run, spec);
    return;
  }
  if (opt == APPEND_OPT) {
    start_frame_change(run, APPENDING);
    return;
  }
  start_frame_change(run, INSERTING);
  const char* spec = Clp_Shift(run->clp, 0);
  if (!spec || spec[0] != '#') fatal_error("frame specifications must start with #");
  int f1, f2;
  bool by_name;
  if (!parse_frame_spec(spec, run->change_input, &f1, &f2, &by_name, true)) exit(1);
  if (f1 > f2) std::swap(f1, f2);
  Gt_Frame* fr;
  if (opt == REPLACE_OPT) {
    for (int i = f1; i < f2; ++i) run->frames->f[run->change_first + i].use = 0;
    fr = &run->frames->f[run->change_first + f2];
    fr->use = -1;
  } else {
    fr = &run->frames->f[run->change_first + f1];
  }
  if (!fr->nest) fr->nest = new_frameset(8);
  run->target = fr->nest;
}

// ----- main loop helpers

void set_frame_change_input(Gt_Run* run, const char* name) {
  // Inputs inside a frame change keep the changed input current.
  Gif_Stream* keep = run->input;
  const char* keep_name = run->input_name;
  int keep_first = run->first_input_frame;
  if (keep) keep->refcount++;
  run->input = nullptr;
  Gt_Frameset* fs = run->target ? run->target : run->frames;
  int before = fs->count;
  Gt_Frameset* saved_target = run->target;
  input_stream(run, name);
  (void)before;
  run->target = saved_target;
  if (run->input) {
    Gif_DeleteStream(run->input);
    run->input = nullptr;
  }
  run->input = keep;
  run->input_name = keep_name;
  run->first_input_frame = keep_first;
  if (keep) keep->refcount--;
}

void add_extension_to_def_frame(Gt_Run* run, Gif_Extension* e) {
  Gif_Extension** p = &run->def_frame.extensions;
  while (*p) p = &(*p)->next;
  *p = e;
}

}  // namespace

// ----- colour reduction and resizing options

// A real number or a fraction N/D (a zero denominator is ignored).
bool parse_factor(const char** p, double* out) {
  char* end;
  double v = strtod(*p, &end);
  if (end == *p) return false;
  *p = end;
  if (**p == '/') {
    double d = strtod(*p + 1, &end);
    if (end == *p + 1) return false;
    *p = end;
    if (d != 0) v /= d;
  }
  *out = v;
  return true;
}

bool parse_scale(const char* arg, double* sx, double* sy) {
  const char* p = arg;
  if (!parse_factor(&p, sx)) return false;
  *sy = *sx;
  if (*p == 'x' && (++p, !parse_factor(&p, sy))) return false;
  return !*p;
}

// WxH (either side may be empty or _), then flag characters.
bool parse_geometry(const char* arg, Gt_OutputData* od) {
  const char* p = arg;
  double v[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (*p == '_') ++p;
    else if (isdigit((unsigned char)*p) || *p == '.') {
      char* end;
      v[i] = strtod(p, &end);
      p = end;
    }
    if (i == 0 && *p != 'x') break;
    if (i == 0) ++p;
  }
  int flags = 1;
  bool percent = false;
  for (; *p; ++p) {
    if (*p == '!') flags = 0;
    else if (*p == '%') percent = true;
    else if (*p == '<') flags |= 5;
    else if (*p == '>') flags |= 3;
    else if (*p == '^') flags |= 9;
    else return false;
  }
  if (percent) {
    if (v[0] <= 0 && v[1] <= 0) return false;
    od->scaling = 2;
    od->scale_x = (v[0] > 0 ? v[0] : v[1]) / 100;
    od->scale_y = (v[1] > 0 ? v[1] : v[0]) / 100;
    return true;
  }
  if (v[0] < 1 && v[1] < 1) return false;
  od->scaling = 1;
  od->resize_width = (int)std::min(v[0], 1e9);
  od->resize_height = (int)std::min(v[1], 1e9);
  od->resize_flags = flags;
  return true;
}

std::string current_option_name(Gt_Run* run) {
  char buf[256];
  Clp_CurOptionName(run->clp, buf, (int)sizeof(buf));
  return buf;
}

void colour_or_resize_option(Gt_Run* run, int opt) {
  Gt_OutputData* od = &run->def_output_data;
  switch (opt) {
    case COLORS_OPT:
      mark_option(run, OUTPUT_SCOPE, "colormap size");
      od->colormap_size = 0;
      if (run->clp->negated) break;
      if (run->clp->val.i < 2 || run->clp->val.i > 256) warning("argument to %O must be between 2 and 256");
      else od->colormap_size = run->clp->val.i;
      break;
    case COLOR_METHOD_OPT:
      mark_option(run, OUTPUT_SCOPE, "colormap method");
      od->colormap_algorithm = run->clp->val.i;
      break;
    case DITHER_OPT:
      mark_option(run, OUTPUT_SCOPE, "dither");
      if (run->clp->negated) clear_dither(od);
      else if (set_dither_type(od, run->clp->have_val ? run->clp->val.s : "default") < 0)
        error("%<%s%> is not a valid dither", run->clp->val.s);
      break;
    case GAMMA_OPT: {
      mark_option(run, OUTPUT_SCOPE, "gamma");
      char* end = nullptr;
      double g = run->clp->negated ? 1.0 : strtod(run->clp->val.s, &end);
      if (!run->clp->negated && (strcmp(run->clp->val.s, "srgb") == 0 || strcmp(run->clp->val.s, "sRGB") == 0)) {
        od->colormap_gamma_type = KC_GAMMA_SRGB;
      } else if (run->clp->negated || (end != run->clp->val.s && !*end && g > 0 && std::isfinite(g))) {
        od->colormap_gamma_type = KC_GAMMA_NUMERIC;
        od->colormap_gamma = g;
      } else {
        error("%O should be a number or %<srgb%>");
      }
      break;
    }
    case USE_COLORMAP_OPT:
    case GRAY_OPT: {
      mark_option(run, OUTPUT_SCOPE, "colormap");
      // Earlier settings may still share the old palette: it is kept.
      if (opt == USE_COLORMAP_OPT && run->clp->negated) {
        od->colormap_fixed = nullptr;
        break;
      }
      const char* name = opt == GRAY_OPT ? "gray" : run->clp->val.s;
      Gif_Colormap* cm = fixed_colormap(name);
      if (!cm) cm = read_colormap_file(name, nullptr);
      if (cm) {
        ++cm->refcount;
        od->colormap_fixed = cm;
      }
      break;
    }
    case RESIZE_METHOD_OPT:
      mark_option(run, OUTPUT_SCOPE, "resize method");
      od->scale_method = run->clp->val.i;
      break;
    case RESIZE_COLORS_OPT:
      mark_option(run, OUTPUT_SCOPE, "resize colors");
      od->scale_colors = std::max(run->clp->val.i, 0);
      if (run->clp->val.i > 256) {
        warning("%s can be at most 256", current_option_name(run).c_str());
        od->scale_colors = 256;
      }
      break;
    case SCALE_OPT: {
      mark_option(run, OUTPUT_SCOPE, "resize");
      double sx, sy;
      if (run->clp->negated) od->scaling = 0;
      else if (!parse_scale(run->clp->val.s, &sx, &sy)) error("invalid scale factor %<%s%> (want XxY)", run->clp->val.s);
      else if (sx <= 0 || sy <= 0) error("%s X and Y factors must be positive", current_option_name(run).c_str());
      else od->scaling = 2, od->scale_x = sx, od->scale_y = sy;
      break;
    }
    case RESIZE_GEOMETRY_OPT:
      mark_option(run, OUTPUT_SCOPE, "resize");
      if (run->clp->negated) od->scaling = 0;
      else if (!parse_geometry(run->clp->val.s, od)) error("argument to %O must be a valid geometry specification");
      break;
    case RESIZE_OPT:
    case RESIZE_FIT_OPT:
    case RESIZE_TOUCH_OPT:
      mark_option(run, OUTPUT_SCOPE, "resize");
      if (run->clp->negated) {
        od->scaling = 0;
      } else if (run->parsed_dim[0] < 1 && run->parsed_dim[1] < 1) {
        error("one of W and H must be positive in %<%s WxH%>", current_option_name(run).c_str());
      } else {
        od->scaling = 1;
        od->resize_width = run->parsed_dim[0];
        od->resize_height = run->parsed_dim[1];
        od->resize_flags = opt == RESIZE_OPT ? 0 : opt == RESIZE_FIT_OPT ? 3 : 1;
      }
      break;
    default: {  // the single-dimension forms
      mark_option(run, OUTPUT_SCOPE, "resize");
      if (run->clp->negated) {
        od->scaling = 0;
        break;
      }
      if (run->clp->val.u == 0) {
        error("%s argument must be positive", current_option_name(run).c_str());
        break;
      }
      const bool width = opt == RESIZE_WIDTH_OPT || opt == RESIZE_FIT_WIDTH_OPT || opt == RESIZE_TOUCH_WIDTH_OPT;
      const int v = (int)std::min(run->clp->val.u, 1000000000u);
      od->scaling = 1;
      od->resize_width = width ? v : 0;
      od->resize_height = width ? 0 : v;
      od->resize_flags = opt == RESIZE_WIDTH_OPT || opt == RESIZE_HEIGHT_OPT ? 0
                         : opt == RESIZE_FIT_WIDTH_OPT || opt == RESIZE_FIT_HEIGHT_OPT ? 3 : 1;
    }
  }
}

static int tessel_main(Gt_Run* run, int argc, char** argv) {
  run->clp = Clp_NewParser(argc, argv, (int)(sizeof(kOptions) / sizeof(kOptions[0])), kOptions);
  run->program_name = Clp_ProgramName(run->clp);
  gt_set_message_sink(message_sink, run->clp, run->program_name);
  Clp_SetErrorHandler(run->clp, clp_error_handler);
  Clp_SetOptionChar(run->clp, '+', Clp_ShortNegated);
  Clp_AddType(run->clp, COLOR_TYPE, Clp_DisallowOptions, parse_color, run);
  Clp_AddStringListType(run->clp, DISPOSAL_TYPE, Clp_AllowNumbers, "none", 0, "asis", 1, "background", 2,
                        "bg", 2, "previous", 3, (const char*)nullptr);
  Clp_AddType(run->clp, DIMENSIONS_TYPE, Clp_DisallowOptions, parse_dimensions, run);
  Clp_AddType(run->clp, POSITION_TYPE, Clp_DisallowOptions, parse_position, run);
  Clp_AddType(run->clp, RECTANGLE_TYPE, Clp_DisallowOptions, parse_rectangle, run);
  Clp_AddType(run->clp, LOOPCOUNT_TYPE, 0, parse_loopcount, run);
  Clp_AddType(run->clp, OPTIMIZE_TYPE, 0, parse_optimize, run);
  Clp_AddType(run->clp, EXTENSION_TYPE, 0, parse_extension_type, run);
  Clp_AddType(run->clp, RESIZE_DIMENSIONS_TYPE, Clp_DisallowOptions, parse_resize_dimensions, run);
  Clp_AddStringListType(run->clp, COLOR_METHOD_TYPE, 0, "diversity", 0, "blend-diversity", 1, "median-cut", 2,
                        (const char*)nullptr);
  Clp_AddStringListType(run->clp, RESIZE_METHOD_TYPE, 0, "point", 0, "sample", 0, "mix", 2, "box", 1,
                        "catrom", 3, "lanczos", 5, "lanczos2", 4, "lanczos3", 5, "mitchell", 6, "fast", 0,
                        "good", 2, (const char*)nullptr);
  Gif_SetAllocFailureHook([](int huge) { gt_out_of_memory(huge); });
  gt_read_error_handler = read_error_handler;
  Gif_AddDeletionHook(0, forget_read_cap, run);
  Gif_SetWriteWarningHandler([](const Gif_Stream*, const Gif_Image*, const char* message) {
    lwarning(g_message_run->current_output_landmark, "%s", message);
  });

  Gif_InitCompressInfo(&gif_write_info);
  run->frames = new_frameset(16);

  while (true) {
    int opt = Clp_Next(run->clp);
    if (opt != CHANGE_COLOR_OPT) run->last_option_was_change_color = false;
    switch (opt) {
      case MERGE_OPT:
      case BATCH_OPT:
      case EXPLODE_OPT:
      case EXPLODE_BY_NAME_OPT: {
        int m = opt == MERGE_OPT ? MERGING : opt == BATCH_OPT ? BATCHING : EXPLODING;
        if (run->mode != BLANK_MODE && !(run->mode == m && !run->input && !run->input_name))
          fatal_error("too late to change modes");
        if (run->mode == m && (opt == EXPLODE_BY_NAME_OPT) != (run->explode_by_name_mode != 0))
          fatal_error("too late to change modes");
        if (run->infoing == 1)
          fatal_error(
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

      case INTERLACE_OPT:
        mark_option(run, FRAME_SCOPE, "interlace");
        run->def_frame.interlacing = run->clp->negated ? 0 : 1;
        break;
      case SAME_INTERLACE_OPT:
        mark_option(run, FRAME_SCOPE, "interlace");
        run->def_frame.interlacing = -1;
        break;
      case DISPOSAL_OPT:
        mark_option(run, FRAME_SCOPE, "disposal");
        if (run->clp->negated) run->def_frame.disposal = 0;
        else if (run->clp->val.i < 0 || run->clp->val.i > 7) error("disposal must be between 0 and 7");
        else run->def_frame.disposal = run->clp->val.i;
        break;
      case SAME_DISPOSAL_OPT:
        mark_option(run, FRAME_SCOPE, "disposal");
        run->def_frame.disposal = -1;
        break;
      case DELAY_OPT:
        mark_option(run, FRAME_SCOPE, "delay");
        if (run->clp->negated) run->def_frame.delay = 0;
        else if (run->clp->val.i < 0 || run->clp->val.i > 65535) {
          Clp_OptionError(run->clp, "%<%O%> must be between 0 and 65535");
          short_usage(run);
          exit(1);
        } else run->def_frame.delay = run->clp->val.i;
        break;
      case SAME_DELAY_OPT:
        mark_option(run, FRAME_SCOPE, "delay");
        run->def_frame.delay = -1;
        break;
      case TRANSPARENT_OPT:
        mark_option(run, FRAME_SCOPE, "transparency");
        if (run->clp->negated) run->def_frame.transparent.haspixel = 255;
        else run->def_frame.transparent = run->parsed_color;
        break;
      case SAME_TRANSPARENT_OPT:
        mark_option(run, FRAME_SCOPE, "transparency");
        run->def_frame.transparent.haspixel = 0;
        break;
      case COMMENT_OPT:
        mark_option(run, FRAME_SCOPE, "comment", true);
        if (!run->def_frame.comment) run->def_frame.comment = Gif_NewComment();
        Gif_AddComment(run->def_frame.comment, run->clp->val.s, -1);
        break;
      case NO_COMMENTS_OPT:
        run->def_frame.no_comments = 1;
        break;
      case SAME_COMMENTS_OPT:
        run->def_frame.no_comments = 0;
        break;
      case NAME_OPT:
        mark_option(run, FRAME_SCOPE, "name");
        run->def_frame.name = run->clp->val.s;
        break;
      case NO_NAMES_OPT:
        mark_option(run, FRAME_SCOPE, "name");
        run->def_frame.no_name = 1;
        run->def_frame.name = nullptr;
        break;
      case SAME_NAMES_OPT:
        run->def_frame.no_name = 0;
        break;
      case POSITION_OPT:
        mark_option(run, FRAME_SCOPE, "position");
        run->def_frame.left = run->clp->negated ? 0 : run->parsed_pos[0];
        run->def_frame.top = run->clp->negated ? 0 : run->parsed_pos[1];
        break;
      case SAME_POSITION_OPT:
        mark_option(run, FRAME_SCOPE, "position");
        run->def_frame.left = run->def_frame.top = -1;
        break;
      case CROP_OPT:
        mark_option(run, FRAME_SCOPE, "crop");
        if (run->clp->negated) {
          run->def_frame.crop = nullptr;
        } else {
          bool te = run->def_frame.crop && run->def_frame.crop->transparent_edges;
          run->def_frame.crop = copy_crop(&run->parsed_crop);
          run->def_frame.crop->transparent_edges = te;
        }
        break;
      case SAME_CROP_OPT:
        mark_option(run, FRAME_SCOPE, "crop");
        run->def_frame.crop = nullptr;
        break;
      case CROP_TRANSPARENCY_OPT:
        if (run->clp->negated) {
          if (run->def_frame.crop) {
            run->def_frame.crop = copy_crop(run->def_frame.crop);
            run->def_frame.crop->transparent_edges = 0;
            if (run->def_frame.crop->spec_w == 0 && run->def_frame.crop->spec_h == 0 &&
                run->def_frame.crop->spec_x == 0 && run->def_frame.crop->spec_y == 0)
              run->def_frame.crop = nullptr;
          }
        } else {
          Gt_Crop c;
          memset(&c, 0, sizeof(c));
          if (run->def_frame.crop) c = *run->def_frame.crop;
          c.transparent_edges = 1;
          c.ready = 0;
          run->def_frame.crop = copy_crop(&c);
        }
        break;
      case FLIP_HORIZ_OPT:
        mark_option(run, FRAME_SCOPE, "flip");
        run->def_frame.flip_horizontal = !run->clp->negated;
        break;
      case FLIP_VERT_OPT:
        mark_option(run, FRAME_SCOPE, "flip");
        run->def_frame.flip_vertical = !run->clp->negated;
        break;
      case NO_FLIP_OPT:
        mark_option(run, FRAME_SCOPE, "flip");
        run->def_frame.flip_horizontal = run->def_frame.flip_vertical = 0;
        break;
      case ROTATE_90_OPT:
      case ROTATE_180_OPT:
      case ROTATE_270_OPT:
      case NO_ROTATE_OPT:
        mark_option(run, FRAME_SCOPE, "rotation");
        run->def_frame.rotation = opt == ROTATE_90_OPT ? 1 : opt == ROTATE_180_OPT ? 2 : opt == ROTATE_270_OPT ? 3 : 0;
        break;
      case EXTENSION_OPT:
      case APP_EXTENSION_OPT: {
        mark_option(run, FRAME_SCOPE, "extension", true);
        const char* first = run->clp->val.s;
        int kind = opt == EXTENSION_OPT ? run->parsed_extension_kind : 255;
        const char* data = Clp_Shift(run->clp, 1);
        if (!data) {
          Clp_OptionError(run->clp, "%O requires two arguments");
          short_usage(run);
          exit(1);
        }
        Gif_Extension* e;
        if (kind == 255) {
          // The identifier is always 11 bytes: shorter names are padded with
          // spaces, longer ones cut.
          char app[12];
          snprintf(app, sizeof(app), "%-11.11s", first);
          e = Gif_NewExtension(255, app, 11);
        } else {
          e = Gif_NewExtension(kind, nullptr, 0);
        }
        size_t len = strlen(data);
        e->data = Gif_NewArray<uint8_t>(len + 1);
        memcpy(e->data, data, len);
        e->length = (uint32_t)len;
        e->free_data = Gif_Free;
        e->packetized = 0;
        add_extension_to_def_frame(run, e);
        break;
      }
      case NO_EXTENSIONS_OPT:
        run->def_frame.no_extensions = 1;
        break;
      case SAME_EXTENSIONS_OPT:
        run->def_frame.no_extensions = 0;
        break;
      case NO_APP_EXTENSIONS_OPT:
        run->def_frame.no_app_extensions = 1;
        break;
      case SAME_APP_EXTENSIONS_OPT:
        run->def_frame.no_app_extensions = 0;
        break;

      case UNOPTIMIZE_OPT:
        mark_option(run, INPUT_SCOPE, "unoptimization");
        run->unoptimizing = !run->clp->negated;
        break;
      case CHANGE_COLOR_OPT: {
        mark_option(run, INPUT_SCOPE, "color change", true);
        if (run->clp->negated) {
          run->input_transforms = delete_color_transforms(run->input_transforms, color_change_transformer);
          run->last_color_change = nullptr;
          break;
        }
        Gif_Color old_color = run->parsed_color;
        const char* second = Clp_Shift(run->clp, 0);
        if (!second) {
          Clp_OptionError(run->clp, "%<%O%> takes two color arguments");
          short_usage(run);
          exit(1);
        }
        Gif_Color new_color;
        if (parse_color_text(second, &new_color) <= 0) {
          Clp_OptionError(run->clp, second[0] == '#' ? "invalid color %<%s%> (want #RGB or #RRGGBB)"
                                                : "invalid color %<%s%>",
                          second);
          short_usage(run);
          exit(1);
        }
        if (new_color.haspixel != 1) {
          error("COLOR2 must be in RGB format in %<--change-color COLOR1 COLOR2%>");
          break;
        }
        Gt_ColorChange* cc = Gif_NewArray<Gt_ColorChange>(1);
        cc->old_color = old_color;
        cc->new_color = new_color;
        cc->next = nullptr;
        if (run->last_option_was_change_color && run->last_color_change) {
          run->last_color_change->next = cc;
        } else {
          run->input_transforms = append_color_transform(run->input_transforms, color_change_transformer, cc);
        }
        run->last_color_change = cc;
        run->last_option_was_change_color = true;
        break;
      }

      case OUTPUT_OPT:
        mark_option(run, OUTPUT_SCOPE, "output file");
        run->def_output_data.output_name = strcmp(run->clp->val.s, "-") == 0 ? nullptr : run->clp->val.s;
        run->output_pending = true;
        break;
      case LOOPCOUNT_OPT:
        mark_option(run, OUTPUT_SCOPE, "loopcount");
        run->def_output_data.loopcount = run->clp->negated ? -1 : run->clp->have_val ? run->clp->val.i : 0;
        run->output_pending = true;
        break;
      case SAME_LOOPCOUNT_OPT:
        mark_option(run, OUTPUT_SCOPE, "loopcount");
        run->def_output_data.loopcount = -2;
        run->output_pending = true;
        break;
      case LOGICAL_SCREEN_OPT:
        mark_option(run, OUTPUT_SCOPE, "logical screen");
        run->def_output_data.screen_width = run->clp->negated ? 0 : run->parsed_dim[0];
        run->def_output_data.screen_height = run->clp->negated ? 0 : run->parsed_dim[1];
        run->output_pending = true;
        break;
      case SAME_LOGICAL_SCREEN_OPT:
        mark_option(run, OUTPUT_SCOPE, "logical screen");
        run->def_output_data.screen_width = run->def_output_data.screen_height = -1;
        run->output_pending = true;
        break;
      case BACKGROUND_OPT:
        mark_option(run, OUTPUT_SCOPE, "background");
        if (run->clp->negated) run->def_output_data.background = Gif_Color{2, 0, 0, 0, 0};
        else run->def_output_data.background = run->parsed_color;
        run->output_pending = true;
        break;
      case SAME_BACKGROUND_OPT:
        mark_option(run, OUTPUT_SCOPE, "background");
        run->def_output_data.background.haspixel = 0;
        run->output_pending = true;
        break;
      case COLORS_OPT:
      case COLOR_METHOD_OPT:
      case DITHER_OPT:
      case GAMMA_OPT:
      case USE_COLORMAP_OPT:
      case GRAY_OPT:
      case RESIZE_OPT:
      case RESIZE_FIT_OPT:
      case RESIZE_TOUCH_OPT:
      case RESIZE_WIDTH_OPT:
      case RESIZE_HEIGHT_OPT:
      case RESIZE_FIT_WIDTH_OPT:
      case RESIZE_FIT_HEIGHT_OPT:
      case RESIZE_TOUCH_WIDTH_OPT:
      case RESIZE_TOUCH_HEIGHT_OPT:
      case RESIZE_GEOMETRY_OPT:
      case SCALE_OPT:
      case RESIZE_METHOD_OPT:
      case RESIZE_COLORS_OPT:
        colour_or_resize_option(run, opt);
        run->output_pending = true;
        break;
      case OPTIMIZE_OPT: {
        // keep-empty and its kin add to a level given before.
        mark_option(run, OUTPUT_SCOPE, "optimization", run->clp->have_val && run->clp->val.i < 0);
        int& o = run->def_output_data.optimizing;
        if (run->clp->negated) o = 0;
        else if (!run->clp->have_val) o = (o & GT_OPT_KEEPEMPTY) | 1;
        else if (run->clp->val.i >= 0) o = (o & GT_OPT_KEEPEMPTY) | run->clp->val.i;
        else if (run->clp->val.i == -1 || run->clp->val.i == -4) o |= GT_OPT_KEEPEMPTY;  // keep-empty, no-drop-empty
        else o &= ~GT_OPT_KEEPEMPTY;
        run->output_pending = true;
        break;
      }
      case TRANSFORM_COLORMAP_OPT:
        mark_option(run, OUTPUT_SCOPE, "color transformation", true);
        if (run->clp->negated)
          run->output_transforms = delete_color_transforms(run->output_transforms, pipe_color_transformer);
        else
          run->output_transforms =
              append_color_transform(run->output_transforms, pipe_color_transformer, (void*)run->clp->val.s);
        break;
      case CONSERVE_MEMORY_OPT:
        mark_option(run, OUTPUT_SCOPE, "memory conservation");
        run->def_output_data.conserve_memory = run->clp->negated ? -1 : 1;
        run->output_pending = true;
        break;

      case INFO_OPT:
        if (run->clp->negated) run->infoing = 0;
        else run->infoing = run->infoing == 1 ? 2 : run->infoing ? run->infoing : 1;
        if (run->infoing == 1 && (run->mode == BATCHING || run->mode == EXPLODING || run->mode == MERGING) && !run->input_name)
          fatal_error(
              "%<--info%> suppresses normal output, can%,t use with an\n"
              "  output mode like %<--merge%> or %<--batch%>.\n"
              "  (Try %<-II%>, which doesn%,t suppress normal output.)");
        break;
      case COLOR_INFO_OPT:
      case EXTENSION_INFO_OPT:
      case SIZE_INFO_OPT: {
        int bit = opt == COLOR_INFO_OPT ? 1 : opt == EXTENSION_INFO_OPT ? 2 : 4;
        if (run->clp->negated) {
          run->def_frame.info_flags &= ~bit;
        } else {
          run->def_frame.info_flags |= bit;
          if (!run->infoing) run->infoing = 1;
        }
        break;
      }
      case VERBOSE_OPT:
        run->verbosing = !run->clp->negated;
        break;
      case HELP_OPT:
        usage(run);
        exit(0);
      case VERSION_OPT:
        printf("tessel %s\n", kVersion);
        printf("This is free software; see the source for copying conditions.\n"
               "There is NO warranty, not even for merchantability or fitness for a\n"
               "particular purpose.\n");
        exit(0);
      case WARNINGS_OPT:
        no_warnings = run->clp->negated;
        break;
      case NO_WARNINGS_OPT:
        no_warnings = 1;
        break;
      case IGNORE_ERRORS_OPT:
        run->no_ignore_errors = run->clp->negated;
        break;
      case CAREFUL_OPT:
        gif_write_info.flags = run->clp->negated ? 0 : WRITE_CAREFUL | WRITE_EAGER_CLEAR;
        break;
      case LOSSY_OPT:
        if (run->clp->have_val && run->clp->val.u > 1000000) {
          Clp_OptionError(run->clp, "%<%O%> must be at most 1000000");
          short_usage(run);
          exit(1);
        }
        gif_write_info.loss = run->clp->have_val ? (int)run->clp->val.u : 20;
        break;
      case THREADS_OPT:
        thread_count = run->clp->negated ? 0 : run->clp->have_val ? (int)std::min(run->clp->val.u, 1024u) : 8;
        break;
      case MULTIFILE_OPT:
        run->multifile = !run->clp->negated;
        if (run->multifile) run->nextfile = 0;
        run->read_flags_extra = run->multifile || run->nextfile ? READ_ALLOW_TRAILING : 0;
        break;
      case NEXTFILE_OPT:
        run->nextfile = !run->clp->negated;
        if (run->nextfile) run->multifile = 0;
        run->read_flags_extra = run->multifile || run->nextfile ? READ_ALLOW_TRAILING : 0;
        break;
      case DELETE_OPT:
      case INSERT_OPT:
      case REPLACE_OPT:
      case APPEND_OPT:
        frame_change_argument(run, opt);
        break;
      case DONE_OPT:
        close_frame_change(run);
        break;

      case Clp_NotOption:
        if (run->clp->vstr[0] == '#' && run->clp->vstr[1] && (run->input || !frame_exists_as_file(run->clp->vstr))) {
          frame_selection(run, run->clp->vstr);
        } else if (run->frame_change == INSERTING || run->frame_change == APPENDING) {
          if (run->frame_change == APPENDING) {
            run->target = nullptr;
            set_frame_change_input(run, run->clp->vstr);
          } else {
            set_frame_change_input(run, run->clp->vstr);
          }
        } else {
          if (run->frame_change == DELETING) close_frame_change(run);
          input_stream(run, run->clp->vstr);
        }
        break;

      case Clp_Done:
        goto done;
      case Clp_BadOption:
        short_usage(run);
        exit(1);
      default:
        break;
    }
  }

done:
  move_output_options(run);
  if (!run->any_input_named) {
    if (run->infoing == 1) run->mode = INFOING;
    input_stream(run, nullptr);
  }
  close_frame_change(run);
  input_done(run);
  if (run->mode == MERGING && run->infoing != 1 && error_count == 0) {
    output_frames(run, 0, -1, run->active_output_data.output_name, nullptr);
  }
  report_useless(run, FRAME_SCOPE);
  report_useless(run, INPUT_SCOPE);
  if (run->any_output_done) report_useless(run, OUTPUT_SCOPE);
  close_info_file(run);
  end_verbose_line(run);
  gt_run_clear(run);
  return error_count ? 1 : 0;
}

int main(int argc, char** argv) {
  gt_install_unfinished_cleanup();
  std::set_new_handler([] { gt_out_of_memory(); });
  try {
    // Static: the streams and lists the run still points to when the process
    // ends are released by the exit itself.
    static Gt_Run run;
    gt_run_init(&run);
    g_message_run = &run;
    return tessel_main(&run, argc, argv);
  } catch (const std::bad_alloc&) {
    gt_out_of_memory();
  }
}

// Options for the next outputs: file name, loop count, screen, background,
// optimization, colour reduction, colormap transforms and resizing.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gif/clp.h"
#include "gif/optimize.h"
#include "gif/quantize.h"
#include "gif/resize.h"
#include "gif/tessel.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_options.h"
#include "gif/tessel_run.h"

namespace {

// A real number or a fraction N/D (a zero denominator is ignored).
bool parse_factor(const char** p, double* out) {
  // When strtod finds no number it leaves end at the start, and that is the only sign of failure,
  // since 0 is also a valid result. On success *p moves past what was read and the rest is left to
  // the caller.
  char* end;
  double v = strtod(*p, &end);
  if (end == *p) return false;
  *p = end;
  // For "1/3", v is 1 and d is 3, so the result is 0.333. A slash with no number after it fails.
  if (**p == '/') {
    double d = strtod(*p + 1, &end);
    if (end == *p + 1) return false;
    *p = end;
    if (d != 0) v /= d;
  }
  *out = v;
  return true;
}

// One factor serves both axes: "0.5" gives 0.5 and 0.5, while "2x1/4" gives 2 and 0.25. Signs are
// not checked here, so the caller has to reject zero and negative factors.
bool parse_scale(const char* arg, double* sx, double* sy) {
  const char* p = arg;
  if (!parse_factor(&p, sx)) return false;
  *sy = *sx;
  // The comma steps over the x before the second factor is parsed. Without an x, sy keeps the copy
  // of sx.
  if (*p == 'x' && (++p, !parse_factor(&p, sy))) return false;
  return !*p;
}

// WxH (either side may be empty or _), then flag characters.
bool parse_geometry(const char* arg, Gt_OutputData* od) {
  const char* p = arg;
  // A side that is empty or _ stays 0, which the code below takes as not given.
  double v[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (*p == '_') ++p;
    else if (isdigit((unsigned char)*p) || *p == '.') {
      char* end;
      v[i] = strtod(p, &end);
      p = end;
    }
    // Without an x only the width is set and the flag characters follow at once, as in "50%".
    if (i == 0 && *p != 'x') break;
    if (i == 0) ++p;
  }
  // These are the values the resize options store: 0 as for RESIZE_OPT, 1 as for the touch forms,
  // 3 as for the fit forms. Since ! assigns while the others add bits, order counts: "100x50>!"
  // ends with 0 and "100x50!>" with 3.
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
  // In percent form a missing side copies the other: "50%" scales both axes by 0.5, and "50x200%"
  // gives 0.5 and 2. The flags are not stored. A rejected argument returns before od is touched,
  // so an earlier resize setting survives it.
  if (percent) {
    if (v[0] <= 0 && v[1] <= 0) return false;
    od->scaling = 2;
    od->scale_x = (v[0] > 0 ? v[0] : v[1]) / 100;
    od->scale_y = (v[1] > 0 ? v[1] : v[0]) / 100;
    return true;
  }
  // One side may be 0, but a size below 1 would be cut to 0 by the casts, so at least one side
  // must reach 1.
  if (v[0] < 1 && v[1] < 1) return false;
  od->scaling = 1;
  // The cap comes before the cast because converting a double outside the range of int is
  // undefined.
  od->resize_width = (int)std::min(v[0], 1e9);
  od->resize_height = (int)std::min(v[1], 1e9);
  od->resize_flags = flags;
  return true;
}

// Returns a copy because buf ends with the call. Callers use c_str() on the temporary, which lives
// until their message call is done.
std::string current_option_name(Gt_Run* run) {
  char buf[256];
  Clp_CurOptionName(run->clp, buf, (int)sizeof(buf));
  return buf;
}

// Stores the settings in def_output_data only; output_option sets output_pending afterwards. In
// scaling, 0 is off, 1 goes with the target sizes and 2 with the factors.
void colour_or_resize_option(Gt_Run* run, int opt) {
  Clp_Parser* clp = run->clp;
  Gt_OutputData* od = &run->def_output_data;
  switch (opt) {
    case COLORS_OPT:
      mark_option(run, OUTPUT_SCOPE, "colormap size");
      // Cleared first, so that a negated or out-of-range argument also drops an earlier size: 64
      // followed by 300 warns and leaves 0.
      od->colormap_size = 0;
      if (clp->negated) break;
      if (clp->val.i < 2 || clp->val.i > 256) warning("argument to %O must be between 2 and 256");
      else od->colormap_size = clp->val.i;
      break;
    case COLOR_METHOD_OPT:
      mark_option(run, OUTPUT_SCOPE, "colormap method");
      od->colormap_algorithm = clp->val.i;
      break;
    case DITHER_OPT:
      mark_option(run, OUTPUT_SCOPE, "dither");
      if (clp->negated) clear_dither(od);
      else if (set_dither_type(od, clp->have_val ? clp->val.s : "default") < 0)
        error("%<%s%> is not a valid dither", clp->val.s);
      break;
    case GAMMA_OPT: {
      mark_option(run, OUTPUT_SCOPE, "gamma");
      char* end = nullptr;
      // The negated form has no text to parse and means a numeric gamma of 1. Otherwise the whole
      // argument must be a finite positive number, so "2.2x", "0" and "inf" are errors that keep
      // the old gamma.
      double g = clp->negated ? 1.0 : strtod(clp->val.s, &end);
      if (!clp->negated && (strcmp(clp->val.s, "srgb") == 0 || strcmp(clp->val.s, "sRGB") == 0)) {
        od->colormap_gamma_type = KC_GAMMA_SRGB;
      } else if (clp->negated || (end != clp->val.s && !*end && g > 0 && std::isfinite(g))) {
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
      if (opt == USE_COLORMAP_OPT && clp->negated) {
        od->colormap_fixed = nullptr;
        break;
      }
      const char* name = opt == GRAY_OPT ? "gray" : clp->val.s;
      // Built-in names are tried first, so a file with the same name is not read. If neither
      // lookup yields a palette, the previous one stays.
      Gif_Colormap* cm = fixed_colormap(name);
      if (!cm) cm = read_colormap_file(name, nullptr);
      if (cm) {
        // The output settings hold their own reference to the palette.
        ++cm->refcount;
        od->colormap_fixed = cm;
      }
      break;
    }
    case RESIZE_METHOD_OPT:
      mark_option(run, OUTPUT_SCOPE, "resize method");
      od->scale_method = clp->val.i;
      break;
    case RESIZE_COLORS_OPT:
      mark_option(run, OUTPUT_SCOPE, "resize colors");
      // Ends up within 0 to 256: -5 becomes 0 without a message, 300 becomes 256 with a warning.
      od->scale_colors = std::max(clp->val.i, 0);
      if (clp->val.i > 256) {
        warning("%s can be at most 256", current_option_name(run).c_str());
        od->scale_colors = 256;
      }
      break;
    case SCALE_OPT: {
      mark_option(run, OUTPUT_SCOPE, "resize");
      double sx, sy;
      if (clp->negated) od->scaling = 0;
      else if (!parse_scale(clp->val.s, &sx, &sy)) error("invalid scale factor %<%s%> (want XxY)", clp->val.s);
      else if (sx <= 0 || sy <= 0) error("%s X and Y factors must be positive", current_option_name(run).c_str());
      else od->scaling = 2, od->scale_x = sx, od->scale_y = sy;
      break;
    }
    case RESIZE_GEOMETRY_OPT:
      mark_option(run, OUTPUT_SCOPE, "resize");
      if (clp->negated) od->scaling = 0;
      else if (!parse_geometry(clp->val.s, od)) error("argument to %O must be a valid geometry specification");
      break;
    case RESIZE_OPT:
    case RESIZE_FIT_OPT:
    case RESIZE_TOUCH_OPT:
      mark_option(run, OUTPUT_SCOPE, "resize");
      if (clp->negated) {
        od->scaling = 0;
      } else if (run->parsed_dim[0] < 1 && run->parsed_dim[1] < 1) {
        error("one of W and H must be positive in %<%s WxH%>", current_option_name(run).c_str());
      } else {
        od->scaling = 1;
        od->resize_width = run->parsed_dim[0];
        od->resize_height = run->parsed_dim[1];
        // 3 is fit, 1 is touch and 0 is the plain resize.
        od->resize_flags = opt == RESIZE_OPT ? 0 : opt == RESIZE_FIT_OPT ? 3 : 1;
      }
      break;
    default: {  // the single-dimension forms
      mark_option(run, OUTPUT_SCOPE, "resize");
      if (clp->negated) {
        od->scaling = 0;
        break;
      }
      if (clp->val.u == 0) {
        error("%s argument must be positive", current_option_name(run).c_str());
        break;
      }
      const bool width = opt == RESIZE_WIDTH_OPT || opt == RESIZE_FIT_WIDTH_OPT || opt == RESIZE_TOUCH_WIDTH_OPT;
      // Capped while still unsigned, because a value above the range of int would not survive the
      // conversion.
      const int v = (int)std::min(clp->val.u, 1000000000u);
      od->scaling = 1;
      // The side not named is stored as 0, as for an empty side in a geometry.
      od->resize_width = width ? v : 0;
      od->resize_height = width ? 0 : v;
      od->resize_flags = opt == RESIZE_WIDTH_OPT || opt == RESIZE_HEIGHT_OPT ? 0
                         : opt == RESIZE_FIT_WIDTH_OPT || opt == RESIZE_FIT_HEIGHT_OPT ? 3 : 1;
    }
  }
}

}  // namespace

// Returns true even after an argument error, which is only reported. Setting output_pending
// records that def_output_data has changed since an output last took it.
bool output_option(Gt_Run* run, int opt) {
  Clp_Parser* clp = run->clp;
  switch (opt) {
    case OUTPUT_OPT:
      mark_option(run, OUTPUT_SCOPE, "output file");
      // Null stands for standard output. Only the pointer is kept, so the argument text must
      // outlive the output.
      run->def_output_data.output_name = strcmp(clp->val.s, "-") == 0 ? nullptr : clp->val.s;
      run->output_pending = true;
      break;
    case LOOPCOUNT_OPT:
      mark_option(run, OUTPUT_SCOPE, "loopcount");
      // Negated gives -1, no argument gives 0, and otherwise the given count is stored; -2 is kept
      // for the same-loopcount option.
      run->def_output_data.loopcount = clp->negated ? -1 : clp->have_val ? clp->val.i : 0;
      run->output_pending = true;
      break;
    case SAME_LOOPCOUNT_OPT:
      mark_option(run, OUTPUT_SCOPE, "loopcount");
      run->def_output_data.loopcount = -2;
      run->output_pending = true;
      break;
    case LOGICAL_SCREEN_OPT:
      mark_option(run, OUTPUT_SCOPE, "logical screen");
      run->def_output_data.screen_width = clp->negated ? 0 : run->parsed_dim[0];
      run->def_output_data.screen_height = clp->negated ? 0 : run->parsed_dim[1];
      run->output_pending = true;
      break;
    case SAME_LOGICAL_SCREEN_OPT:
      mark_option(run, OUTPUT_SCOPE, "logical screen");
      // Restores the -1 that gt_run_init sets, as distinct from the 0 of the negated option.
      run->def_output_data.screen_width = run->def_output_data.screen_height = -1;
      run->output_pending = true;
      break;
    case BACKGROUND_OPT:
      mark_option(run, OUTPUT_SCOPE, "background");
      if (clp->negated) run->def_output_data.background = Gif_Color{2, 0, 0, 0, 0};
      else run->def_output_data.background = run->parsed_color;
      run->output_pending = true;
      break;
    case SAME_BACKGROUND_OPT:
      mark_option(run, OUTPUT_SCOPE, "background");
      // Zero is the starting state; the negated background option stores 2 instead, so the two
      // stay apart.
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
      mark_option(run, OUTPUT_SCOPE, "optimization", clp->have_val && clp->val.i < 0);
      // The level and the GT_OPT_KEEPEMPTY bit share this integer. A new level replaces the old
      // one but keeps the bit: level 3 with the bit, then a bare option, gives level 1 with the
      // bit. Negation clears both.
      int& o = run->def_output_data.optimizing;
      if (clp->negated) o = 0;
      else if (!clp->have_val) o = (o & GT_OPT_KEEPEMPTY) | 1;
      else if (clp->val.i >= 0) o = (o & GT_OPT_KEEPEMPTY) | clp->val.i;
      else if (clp->val.i == -1 || clp->val.i == -4) o |= GT_OPT_KEEPEMPTY;  // keep-empty, no-drop-empty
      else o &= ~GT_OPT_KEEPEMPTY;
      run->output_pending = true;
      break;
    }
    case TRANSFORM_COLORMAP_OPT:
      mark_option(run, OUTPUT_SCOPE, "color transformation", true);
      // Both calls return the resulting list, which must be stored back in the run.
      if (clp->negated)
        run->output_transforms = delete_color_transforms(run->output_transforms, pipe_color_transformer);
      else
        run->output_transforms =
            append_color_transform(run->output_transforms, pipe_color_transformer, (void*)clp->val.s);
      break;
    case CONSERVE_MEMORY_OPT:
      mark_option(run, OUTPUT_SCOPE, "memory conservation");
      // Three states: 1 on, -1 explicitly off, and the initial 0 when the option was not given.
      run->def_output_data.conserve_memory = clp->negated ? -1 : 1;
      run->output_pending = true;
      break;
  }
  return true;
}

/*
 * Converts the text of option arguments into numbers, colours and rectangles. add_option_types
 * registers the parse functions with the command line parser and passes the run as their user
 * data. They return 1 on success and 0 on failure, with an error message only if complain is set;
 * the extension type instead stops the run itself. Results go to the run's parsed_ fields, or to
 * clp->val.i for loop counts and optimization levels. A new value overwrites the last one in the
 * same field, so an option must pick its value up before the next is parsed.
 */
#include "gif/tessel_option_types.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gif/tessel.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_run.h"

int parse_color_text(const char* arg, Gif_Color* c) {
  if (arg[0] == '#') {
    Gif_Color hex;
    const char* end;
    // Parsed into a local, so that a bad colour or trailing text leaves *c untouched.
    if (!parse_hex_color(arg, &hex, &end) || *end) return -1;
    *c = hex;
    c->haspixel = 1;
    return 1;
  }
  long v[3];
  const char* p = arg;
  int k = 0;
  for (; k < 3; ++k) {
    // strtol would accept leading spaces and signs; asking for a digit first rejects them and
    // keeps v[k] from being negative.
    if (!isdigit((unsigned char)*p)) return 0;
    char* e;
    errno = 0;
    v[k] = strtol(p, &e, 10);
    if (errno || v[k] > 255) return 0;
    p = e;
    // A lone number is a colormap index: "12" gives haspixel 2 and pixel 12, while "12,0/7" goes
    // on to haspixel 1 and the RGB values 12, 0 and 7.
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

namespace {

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
    // Tested after each digit, so v never exceeds 655359 and cannot overflow however long the
    // input is.
    if (v > 65535) return false;
    ++*p;
  }
  *out = (int)v;
  return true;
}

int parse_dimensions(Clp_Parser* clp, const char* arg, int complain, void* user_data) {
  Gt_Run* run = (Gt_Run*)user_data;
  const char* p = arg;
  int* dim = run->parsed_dim;
  // "_x50" gives 0 and 50. The first value is stored before the rest is checked, so parsed_dim is
  // meaningful only after a return of 1.
  if (parse_uint16(&p, &dim[0], true) && *p == 'x' && (++p, parse_uint16(&p, &dim[1], true)) &&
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
      // strtol saturates on overflow and the cap then brings the value into int range, so
      // 99999999999 becomes 1000000000 instead of being refused.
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
  int* pos = run->parsed_pos;
  if (parse_uint16(&p, &pos[0], false) && *p == ',' && (++p, parse_uint16(&p, &pos[1], false)) &&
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
  // Zeroing leaves the corner at 0,0 for the plain WxH form, which sets only the size.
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
          // Here "_" or 0 is accepted and stored as 0, unlike the plain WxH form, which needs both
          // sizes above zero.
          if (parse_uint16(&p, &a, true) && *p == 'x' && (++p, parse_uint16(&p, &b, true)) && !*p) {
            c.spec_w = a;
            c.spec_h = b;
            ok = true;
          }
        } else if (*p == '-') {
          ++p;
          // After the minus comes the opposite corner. A positive coordinate must lie beyond the
          // first corner and is turned into a size: "10,20-110,70" gives spec_w 100 and spec_h 50.
          // Zero and negative values are stored as they are, so "10,20--5,0" gives -5 and 0, and
          // code using spec_w and spec_h must not take them for plain sizes.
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
  // Base 0 also takes hexadecimal and octal: "0x10" is 16 and "010" is 8. strtol skips leading
  // blanks, hence the isspace test below.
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
      // Words become negative values, from -1 for keep-empty to -4 for no-drop-empty, so they
      // cannot collide with levels, which start at 0.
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
  // A single character other than a digit stands for its own code, so "A" gives 65; "7" goes on to
  // the number parser and gives 7.
  if (arg[0] && !arg[1] && !isdigit((unsigned char)arg[0])) {
    run->parsed_extension_kind = (unsigned char)arg[0];
    return 1;
  }
  char* end;
  errno = 0;
  long v = strtol(arg, &end, 0);
  if (!*arg || *end || errno || v < 0 || v > 255) {
    // Fatal: the run stops as soon as the parser returns.
    stop_fatally(run, "bad extension type: must be a number between 0 and 255");
    return 1;
  }
  run->parsed_extension_kind = (int)v;
  return 1;
}

}  // namespace

void add_option_types(Clp_Parser* clp, Gt_Run* run) {
  Clp_AddType(clp, COLOR_TYPE, Clp_DisallowOptions, parse_color, run);
  Clp_AddStringListType(clp, DISPOSAL_TYPE, Clp_AllowNumbers, "none", 0, "asis", 1, "background", 2,
                        "bg", 2, "previous", 3, (const char*)nullptr);
  Clp_AddType(clp, DIMENSIONS_TYPE, Clp_DisallowOptions, parse_dimensions, run);
  Clp_AddType(clp, POSITION_TYPE, Clp_DisallowOptions, parse_position, run);
  Clp_AddType(clp, RECTANGLE_TYPE, Clp_DisallowOptions, parse_rectangle, run);
  Clp_AddType(clp, LOOPCOUNT_TYPE, 0, parse_loopcount, run);
  Clp_AddType(clp, OPTIMIZE_TYPE, 0, parse_optimize, run);
  Clp_AddType(clp, EXTENSION_TYPE, 0, parse_extension_type, run);
  Clp_AddType(clp, RESIZE_DIMENSIONS_TYPE, Clp_DisallowOptions, parse_resize_dimensions, run);
  Clp_AddStringListType(clp, COLOR_METHOD_TYPE, 0, "diversity", 0, "blend-diversity", 1, "median-cut", 2,
                        (const char*)nullptr);
  // The values do not follow the listing order, and some words share one: lanczos and lanczos3 are
  // both 5, mix and good both 2.
  Clp_AddStringListType(clp, RESIZE_METHOD_TYPE, 0, "point", 0, "sample", 0, "mix", 2, "box", 1,
                        "catrom", 3, "lanczos", 5, "lanczos2", 4, "lanczos3", 5, "mitchell", 6, "fast", 0,
                        "good", 2, (const char*)nullptr);
}

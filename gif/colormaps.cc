// Fixed and file colormaps, colour lookup with warnings, colour transforms.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gif/tessel.h"
#include "gif/unfinished.h"

// Resolves a colour to an index in cm, or warns and returns -1. A haspixel of 2 means the colour
// was given as an index, which is only range-checked; otherwise its value is searched for. A null
// cm fails both ways.
int find_color_or_error(const Gif_Color* color, const Gif_Stream*, const Gif_Colormap* cm,
                        const char* landmark, const char* what) {
  if (color->haspixel == 2) {
    if (cm && (int)color->pixel < cm->ncol) return (int)color->pixel;
    lwarning(landmark, "%s color out of range", what);
    return -1;
  }
  int idx = cm ? Gif_FindColor(cm, color) : -1;
  if (idx >= 0) return idx;
  lwarning(landmark, "%s color not in colormap", what);
  return -1;
}

// Starts with n black entries and room for 256.
static Gif_Colormap* new_colormap(int n) {
  Gif_Colormap* cm = Gif_NewFullColormap(n, 256);
  for (int i = 0; i < n; ++i) cm->col[i] = Gif_Color{0, 0, 0, 0, 0};
  return cm;
}

// Builds one of the named palettes; an unknown name gives null, with no message.
Gif_Colormap* fixed_colormap(const char* name) {
  Gif_Colormap* cm = nullptr;
  if (strcmp(name, "web") == 0) {
    // A 6 by 6 by 6 cube with red changing slowest, in steps of 51. Entry 100 is 2 * 36 + 4 * 6 +
    // 4, giving 102, 204, 204.
    cm = new_colormap(216);
    for (int i = 0; i < 216; ++i)
      cm->col[i] = Gif_Color{0, (uint8_t)(51 * (i / 36)), (uint8_t)(51 * ((i / 6) % 6)),
                             (uint8_t)(51 * (i % 6)), 0};
  } else if (strcmp(name, "gray") == 0 || strcmp(name, "grey") == 0) {
    cm = new_colormap(256);
    for (int i = 0; i < 256; ++i) cm->col[i] = Gif_Color{0, (uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
  } else if (strcmp(name, "bw") == 0) {
    // Entry 0 stays the black that new_colormap put there.
    cm = new_colormap(2);
    cm->col[1] = Gif_Color{0, 255, 255, 255, 0};
  }
  return cm;
}

// Returns -1 for anything but a hex digit, which is also how parse_hex_color finds the end of the
// digits.
static int hexval(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = tolower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Accepts any digit count divisible by three. On success *end points past the last digit and the
// caller judges what follows; on failure neither output is written.
bool parse_hex_color(const char* s, Gif_Color* c, const char** end) {
  if (*s != '#') return false;
  int n = 0;
  while (hexval((unsigned char)s[1 + n]) >= 0) ++n;
  if (n == 0 || n % 3) return false;
  int per = n / 3;
  int v[3];
  for (int k = 0; k < 3; ++k) {
    const char* d = s + 1 + k * per;
    // A single digit is doubled, so "#f80" gives 255, 136, 0. With longer groups only the first
    // two digits of each count: "#ffff80000000" gives 255, 128, 0.
    v[k] = per == 1 ? hexval(d[0]) * 17 : hexval(d[0]) * 16 + hexval(d[1]);
  }
  *c = Gif_Color{0, (uint8_t)v[0], (uint8_t)v[1], (uint8_t)v[2], 0};
  *end = s + 1 + n;
  return true;
}

// Reads one colour per line, as "#" hex or three decimal numbers, and passes over lines that are
// neither. Returns null when no line held a colour; otherwise the caller owns the result.
Gif_Colormap* read_text_colormap(FILE* f, const char* landmark) {
  Gif_Colormap* cm = Gif_NewFullColormap(0, 256);
  char line[1024];
  bool warned = false;
  while (fgets(line, sizeof(line), f)) {
    size_t len = strlen(line);
    // A full buffer without a newline means the line goes on; its tail would otherwise be read as
    // a line of its own.
    if (len == sizeof(line) - 1 && line[len - 1] != '\n') {
      // Overlong line: skip the rest of it.
      int ch;
      while ((ch = getc(f)) != EOF && ch != '\n') {
      }
    }
    const char* s = line;
    while (isspace((unsigned char)*s)) ++s;
    Gif_Color c;
    bool ok = false;
    const char* end;
    if (*s == '#') {
      // "#ff0000x" is refused: only white space or the end of the line may follow the digits.
      ok = parse_hex_color(s, &c, &end) && (!*end || isspace((unsigned char)*end));
    } else {
      double v[3];
      int k = 0;
      const char* p = s;
      for (; k < 3; ++k) {
        char* e;
        v[k] = strtod(p, &e);
        // strtod also accepts words such as "inf" and "nan", which can't be turned into a channel
        // value.
        if (e == p || !(std::isfinite(v[k]))) break;
        p = e;
        // Numbers must be separated by white space, so "1,2,3" is not a colour. Text after the
        // third number is ignored.
        if (k < 2 && !isspace((unsigned char)*p)) break;
        while (k < 2 && isspace((unsigned char)*p)) ++p;
      }
      if (k == 3) {
        uint8_t ch[3];
        for (int i = 0; i < 3; ++i) {
          // Rounds to the nearest integer and then clamps: 127.5 becomes 128, 300 becomes 255 and
          // -5 becomes 0.
          double r = floor(v[i] + 0.5);
          ch[i] = (uint8_t)(r < 0 ? 0 : r > 255 ? 255 : r);
        }
        c = Gif_Color{0, ch[0], ch[1], ch[2], 0};
        ok = true;
      }
    }
    if (!ok) continue;
    if (cm->ncol >= 256) {
      if (!warned) lwarning(landmark, "maximum 256 colors allowed in colormap");
      warned = true;
      continue;
    }
    cm->col[cm->ncol++] = c;
  }
  if (cm->ncol == 0) {
    Gif_DeleteColormap(cm);
    return nullptr;
  }
  return cm;
}

// Reads a palette from f or, when f is null, from the named file or standard input for "-". Only a
// file opened here is closed here. Failures are reported and give null.
Gif_Colormap* read_colormap_file(const char* name, FILE* f) {
  const char* landmark = name;
  bool close = false;
  if (!f) {
    if (strcmp(name, "-") == 0) {
      f = stdin;
      landmark = "<stdin>";
    } else {
      f = fopen(name, "rb");
      if (!f) {
        lerror(name, "%s", strerror(errno));
        return nullptr;
      }
      close = true;
    }
  }
  Gif_Colormap* cm = nullptr;
  int c = getc(f);
  // The byte is put back so that whichever reader follows sees the input from its start. A leading
  // "G" alone selects the GIF reader.
  if (c != EOF) ungetc(c, f);
  if (c == 'G') {
    Gif_Stream* gfs = Gif_FullReadFile(f, 0, landmark, nullptr);
    if (!gfs) {
      lerror(landmark, "file not in GIF format");
    } else {
      if (gfs->errors) lwarning(landmark, "there were errors reading this GIF");
      const Gif_Colormap* src = gfs->global;
      // Without a global table, the first frame's local one serves.
      if (!src && gfs->nimages > 0) src = gfs->images[0]->local;
      if (src) {
        cm = Gif_NewFullColormap(src->ncol, 256);
        for (int i = 0; i < src->ncol; ++i) cm->col[i] = src->col[i];
      } else {
        lerror(landmark, "can%,t use as palette (no global color table)");
      }
      Gif_DeleteStream(gfs);
    }
  } else {
    cm = read_text_colormap(f, landmark);
    if (!cm) lerror(landmark, "file not in colormap format");
  }
  if (close) fclose(f);
  return cm;
}

// Adds to the end, so transforms run in the order they were added. Returns the list's head, which
// changes only when the list was empty.
Gt_ColorTransform* append_color_transform(Gt_ColorTransform* list, Gt_ColorTransformFunc func,
                                          void* data) {
  Gt_ColorTransform* t = Gif_NewArray<Gt_ColorTransform>(1);
  t->func = func;
  t->data = data;
  t->next = nullptr;
  t->prev = nullptr;
  if (!list) return t;
  Gt_ColorTransform* last = list;
  while (last->next) last = last->next;
  last->next = t;
  t->prev = last;
  return list;
}

// Unlinks every entry using func and returns the head, which may be new or null. The entries' data
// is not freed.
Gt_ColorTransform* delete_color_transforms(Gt_ColorTransform* list, Gt_ColorTransformFunc func) {
  Gt_ColorTransform* t = list;
  while (t) {
    // Read before t may be freed.
    Gt_ColorTransform* next = t->next;
    if (t->func == func) {
      if (t->prev) t->prev->next = t->next;
      else list = t->next;
      if (t->next) t->next->prev = t->prev;
      Gif_Free(t);
    }
    t = next;
  }
  return list;
}

// Each transform finishes all colormaps before the next begins, so a later one sees the earlier
// one's results.
void apply_color_transforms(Gt_ColorTransform* list, Gif_Stream* gfs) {
  for (Gt_ColorTransform* t = list; t; t = t->next) {
    if (gfs->global) t->func(gfs->global, t->data);
    for (int i = 0; i < gfs->nimages; ++i)
      if (gfs->images[i]->local) t->func(gfs->images[i]->local, t->data);
  }
}

// Applies a list of colour changes. The first match ends the search for an entry, so changes don't
// chain: with red to blue followed by blue to green, a red entry ends up blue.
void color_change_transformer(Gif_Colormap* cm, void* data) {
  for (int i = 0; i < cm->ncol; ++i)
    for (Gt_ColorChange* c = (Gt_ColorChange*)data; c; c = c->next) {
      bool match = c->old_color.haspixel == 2 ? (int)c->old_color.pixel == i
                                              : Gif_ColorEq(c->old_color, cm->col[i]);
      if (match) {
        cm->col[i].gfc_red = c->new_color.gfc_red;
        cm->col[i].gfc_green = c->new_color.gfc_green;
        cm->col[i].gfc_blue = c->new_color.gfc_blue;
        break;
      }
    }
}

// Writes all of buf to fd; false on any failure (EPIPE included).
static bool write_all(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, len);
    // An interrupted write is repeated, and a partial one continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= (size_t)n;
  }
  return true;
}

// Runs the user's command with the colormap on a pipe as its standard input
// and a private temporary file as its standard output; no shell ever sees
// the file name.
void pipe_color_transformer(Gif_Colormap* cm, void* data) {
  const char* command = (const char*)data;
  char tmpl[] = "/tmp/tessel.XXXXXX";
  int slot;
  // Sending the output to a file rather than a second pipe lets the parent write the whole
  // colormap before it reads anything back.
  int outfd = gt_mkstemp_tracked(tmpl, &slot);
  if (outfd < 0) fatal_error("can%,t create temporary file!");
  // Removed on every way out of here.
  struct Untrack {
    int slot;
    ~Untrack() { gt_untrack(slot); }
  } untrack{slot};
  fchmod(outfd, 0600);
  int fds[2];
  if (pipe(fds) != 0) {
    lerror(nullptr, "can%,t run color transformation command: %s", strerror(errno));
    close(outfd);
    unlink(tmpl);
    return;
  }
  // Pending output is written out before the fork, so the child holds no unflushed copy of it.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    lerror(nullptr, "can%,t run color transformation command: %s", strerror(errno));
    close(fds[0]);
    close(fds[1]);
    close(outfd);
    unlink(tmpl);
    return;
  }
  if (pid == 0) {
    dup2(fds[0], 0);
    dup2(outfd, 1);
    close(fds[0]);
    // If the child kept the pipe's write end open, the command would never see the end of its
    // input.
    close(fds[1]);
    close(outfd);
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command, (char*)nullptr);
    // Reached only if the shell could not be started; the parent sees a nonzero status and reports
    // failure.
    _exit(127);
  }
  close(fds[0]);
  close(outfd);
  struct sigaction ignore, old;
  memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  // A command that quits early now makes write fail with EPIPE instead of ending this process. The
  // child was forked earlier and is not affected.
  sigaction(SIGPIPE, &ignore, &old);
  std::string text;
  for (int i = 0; i < cm->ncol; ++i) {
    char line[40];
    snprintf(line, sizeof(line), "%d %d %d\n", cm->col[i].gfc_red, cm->col[i].gfc_green,
             cm->col[i].gfc_blue);
    text += line;
  }
  // A command that stops reading early is not an error by itself; its exit
  // status decides.
  write_all(fds[1], text.data(), text.size());
  // Gives the command its end of input. This must come before waitpid, or a command reading to the
  // end would wait forever, and so would this process.
  close(fds[1]);
  sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // On a nonzero exit or death by signal the colormap is left unchanged.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    lerror(nullptr, "color transformation command failed");
    unlink(tmpl);
    return;
  }
  FILE* f = fopen(tmpl, "rb");
  if (!f) {
    lerror(nullptr, "color transformation error: %s", strerror(errno));
    unlink(tmpl);
    return;
  }
  Gif_Colormap* result = read_text_colormap(f, nullptr);
  fclose(f);
  unlink(tmpl);
  if (!result) {
    lerror(nullptr, "color transformation command generated no output");
    return;
  }
  if (result->ncol < cm->ncol) lwarning(nullptr, "too few colors in color transformation results");
  else if (result->ncol > cm->ncol) lwarning(nullptr, "too many colors in color transformation results");
  // Only entries present on both sides are replaced. If 10 colours went out and 7 came back, the
  // last 3 keep their old values.
  int n = result->ncol < cm->ncol ? result->ncol : cm->ncol;
  for (int i = 0; i < n; ++i) {
    cm->col[i].gfc_red = result->col[i].gfc_red;
    cm->col[i].gfc_green = result->col[i].gfc_green;
    cm->col[i].gfc_blue = result->col[i].gfc_blue;
  }
  Gif_DeleteColormap(result);
}

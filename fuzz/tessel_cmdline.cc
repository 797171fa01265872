// The tessel command line end to end: the input holds the arguments (one per
// line, up to the first NUL byte) and then the bytes of a.gif and b.gif.
// Each run starts in a fresh scratch folder under TMPDIR, reads and writes
// real files there, and leaves nothing behind. The program's exits return
// here (exit and _exit are wrapped at link time); its state is reset before
// each run.
#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define main tessel_program_main
#include "gif/tessel_main.cc"
#undef main

namespace {

jmp_buf exit_jump;
bool in_run = false;

// A fresh folder under TMPDIR, or "" when none can be made.
std::string NewScratchFolder() {
  const char* t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tessel-fuzz-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

void EmptyFolder(const std::string& folder) {
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(d);
  }
}

bool StartsWith(const std::string& a, const char* prefix) { return a.rfind(prefix, 0) == 0; }

// Arguments that could reach outside the scratch folder (paths), run a
// command (--transform-colormap and its prefixes) or ask for huge pictures
// (resizing, scaling, numbers above 4096) are not fuzzed.
bool SafeArgument(const std::string& a) {
  if (a.find('/') != std::string::npos) return false;
  for (const char* p : {"--tr", "--no-tr", "--res", "--no-res", "--sc", "--no-sc"})
    if (StartsWith(a, p)) return false;
  long number = 0;
  for (char c : a) {
    number = isdigit((unsigned char)c) ? std::min(number * 10 + (c - '0'), 100000L) : 0;
    if (number > 4096) return false;
  }
  return true;
}

// Declared sizes bound what a run may decode: the screens and frames of a
// GIF read from every "GIF" signature in the bytes (as --multifile may).
uint64_t DeclaredPixels(const uint8_t* p, size_t n) {
  uint64_t total = 0;
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (p[i] != 'G' || p[i + 1] != 'I' || p[i + 2] != 'F') continue;
    Gif_Record rec{p + i, (uint32_t)(n - i)};
    Gif_Stream* gfs = Gif_FullReadRecord(&rec, READ_KEEP_COMPRESSED | READ_ALLOW_TRAILING, nullptr, nullptr);
    if (!gfs) continue;
    total += (uint64_t)gfs->screen_width * gfs->screen_height;
    for (int k = 0; k < gfs->nimages; ++k)
      total += (uint64_t)gfs->images[k]->width * gfs->images[k]->height;
    Gif_DeleteStream(gfs);
  }
  return total;
}

void WriteFile(const std::string& path, const uint8_t* p, size_t n) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(p, 1, n, f);
    fclose(f);
  }
}

// Puts the program's state back to what a fresh process starts with.
void ResetProgramState() {
  if (clp) Clp_DeleteParser(clp);
  clp = nullptr;
  mode = BLANK_MODE;
  explode_by_name_mode = infoing = verbosing = no_ignore_errors = 0;
  read_flags_extra = multifile = nextfile = unoptimizing = 0;
  memset(&def_frame, 0, sizeof(def_frame));
  frames = target = nullptr;  // lost with their streams when a run exits early
  first_input_frame = 0;
  input_frames_whole = selection_made = false;
  whole_once_name = nullptr;
  input = nullptr;
  input_name = nullptr;
  frame_change = NO_CHANGE;
  any_frame_change = false;
  change_input = nullptr;
  change_first = max_input_frames = 0;
  any_output_done = any_input_named = false;
  current_output_landmark = nullptr;
  output_pending = false;
  input_transforms = output_transforms = nullptr;
  last_color_change = nullptr;
  last_option_was_change_color = false;
  input_ids.clear();
  for (auto& kv : nextfile_files) fclose(kv.second);
  nextfile_files.clear();
  verbose_column = 0;
  for (auto& kinds : pending_kinds) kinds.clear();
  read_messages.clear();
  read_caps.clear();
  if (info_output.file) fclose(info_output.file);
  info_output = InfoOutput();
  no_warnings = error_count = thread_count = 0;
  warn_local_colormaps = 1;
  gt_remove_unfinished();
}

}  // namespace

// A run that exits early keeps what it had allocated: leaks are not this
// target's concern (the reader and writer targets check them).
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" void __real_exit(int status);
extern "C" void __real__exit(int status);

extern "C" void __wrap_exit(int status) {
  if (in_run) longjmp(exit_jump, 1);
  __real_exit(status);
}

extern "C" void __wrap__exit(int status) {
  if (in_run) longjmp(exit_jump, 1);
  __real__exit(status);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Standard input is never a terminal or a pipe that could block; standard
  // output (where GIFs go without -o) is discarded.
  if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t split = 0;
  while (split < size && data[split] != 0) ++split;
  const uint8_t* gif = data + (split < size ? split + 1 : size);
  const size_t gif_size = data + size - gif;
  if (DeclaredPixels(gif, gif_size) > (1u << 20)) return 0;

  std::vector<std::string> args{"tessel"};
  std::string current;
  for (size_t i = 0; i < split; ++i) {
    if (data[i] == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back((char)data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  if (args.size() > 24) return 0;
  for (const std::string& a : args)
    if (!SafeArgument(a)) return 0;

  const std::string folder = NewScratchFolder();
  if (folder.empty()) return 0;
  // The fuzzer reads its corpus by relative names: come back afterwards.
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  if (home < 0 || chdir(folder.c_str()) != 0) abort();
  WriteFile("a.gif", gif, gif_size);
  WriteFile("b.gif", gif, gif_size);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ResetProgramState();
  in_run = true;
  if (setjmp(exit_jump) == 0) {
    tessel_program_main((int)args.size(), argv.data());
    // A run that returns has released its parser and closed its files.
    clp = nullptr;
    nextfile_files.clear();
  }
  in_run = false;
  fflush(stdout);
  if (fchdir(home) != 0) abort();
  close(home);
  EmptyFolder(folder);
  rmdir(folder.c_str());
  return 0;
}

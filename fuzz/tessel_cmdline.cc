// The tessel command line end to end: the input holds the arguments (one per
// line, up to the first NUL byte) and then the bytes of a.gif and b.gif.
// Each run starts in a fresh scratch folder under TMPDIR, reads and writes
// real files there, and leaves nothing behind. The program's exits return
// here (exit and _exit are wrapped at link time); its run state is reset
// before each run.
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
#include <new>
#include <string>
#include <vector>

#include "gif/clp.h"
#include "gif/tessel.h"
#include "gif/tessel_options.h"
#include "gif/tessel_run.h"
#include "gif/unfinished.h"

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

Gt_Run g_run;

// Puts the program's state back to what a fresh process starts with. A run
// that exited early leaves its files open and its frames and streams lost.
void ResetProgramState() {
  Clp_DeleteParser(g_run.clp);
  for (auto& kv : g_run.nextfile_files) fclose(kv.second);
  if (g_run.info_output.file) fclose(g_run.info_output.file);
  gt_run_init(&g_run);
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
  gt_install_unfinished_cleanup();
  std::set_new_handler([] { gt_out_of_memory(); });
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
    // As the program's main does.
    try {
      run_tessel(&g_run, (int)args.size(), argv.data());
    } catch (const std::bad_alloc&) {
      gt_out_of_memory();
    }
  }
  in_run = false;
  fflush(stdout);
  if (fchdir(home) != 0) abort();
  close(home);
  EmptyFolder(folder);
  rmdir(folder.c_str());
  return 0;
}

/*
 * Support code for the densa tests: it starts the engine with callbacks that record its output,
 * and it provides file access and temporary directories. Text from the engine collects in
 * g_messages, and g_on_progress lets a test run code at each progress call. Both are globals that
 * Start resets, so they describe the latest start only.
 */
#include "tests/png/densa_test_util.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace densatest {

std::string g_messages;
std::function<void()> g_on_progress;

namespace {

void Print(const char* fmt, ...) {
  // vsnprintf cuts a single message at 4095 characters.
  char buffer[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  g_messages += buffer;
}
// Codes other than 13 and 11 leave no trace in g_messages.
void Control(int code) { g_messages += code == 13 ? "\r" : code == 11 ? "\v" : ""; }
void Progress(unsigned long long, unsigned long long) {
  if (g_on_progress) g_on_progress();
}
[[noreturn]] void Panic(const char* message) {
  std::fprintf(stderr, "panic: %s\n", message);
  std::_Exit(70);
}

void RemoveTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      // A symbolic link is not DT_DIR, so it is unlinked itself and its target is left alone.
      if (entry->d_type == DT_DIR) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  // rmdir takes only empty directories, so the entries have to go first.
  rmdir(path.c_str());
}

}  // namespace

dnsa_options DefaultOptions() {
  dnsa_options options;
  dnsa_options_init(&options);
  return options;
}

int Start(const dnsa_options& options) {
  g_messages.clear();
  // Set g_on_progress after calling Start, or it is lost here.
  g_on_progress = nullptr;
  const dnsa_ui ui = {Print, Control, Progress, Panic};
  return dnsa_initialize(&options, &ui);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::string FixturePath(const std::string& name) {
  return std::string(VOR_TEST_DATA_DIR) + "/png/" + name;
}

std::string Fixture(const std::string& name) { return ReadFile(FixturePath(name)); }

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/densa-test-XXXXXX";
  // mkdtemp replaces the X's in place. If it fails, path_ stays empty and the destructor finds
  // nothing to remove.
  path_ = mkdtemp(templ.data()) != nullptr ? templ : std::string();
}

TempDir::~TempDir() { RemoveTree(path_); }

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path_.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace densatest

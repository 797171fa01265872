// A run killed at any step of writing leaves every name as it was: the input
// intact, no temporary file, no stray backup. A forked child runs densa and
// is killed from inside the output operation chosen.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "png/engine.h"
#include "png/file_ops.h"
#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

using densatest::Fixture;
using densatest::ReadFile;
using densatest::TempDir;
using densatest::WriteFile;

// Where the child is killed: before the N-th call of one output operation,
// or (kAfterRename) right after the new file took the output name.
enum Step { kWrite, kFlush, kSync, kClose, kLink, kRename, kAfterRename };
const char* const kStepNames[] = {"write", "flush", "sync", "close", "link", "rename", "after rename"};

Step g_step;
int g_nth;
int g_signal;
int g_calls;

void KillAt(Step step) {
  if (step == g_step && ++g_calls == g_nth) kill(getpid(), g_signal);
}
size_t Write(const void* data, size_t size, FILE* stream) {
  KillAt(kWrite);
  return std::fwrite(data, 1, size, stream);
}
int Flush(FILE* stream) {
  KillAt(kFlush);
  return std::fflush(stream);
}
int Sync(int fd) {
  KillAt(kSync);
  return fsync(fd);
}
int Close(FILE* stream) {
  KillAt(kClose);
  return std::fclose(stream);
}
int Link(const char* from, const char* to) {
  KillAt(kLink);
  return linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}
int Rename(const char* from, const char* to) {
  KillAt(kRename);
  const int result = std::rename(from, to);
  KillAt(kAfterRename);
  return result;
}
const dnsa_output_ops kKillingOps = {Write, Flush, Sync, Close, Link, Rename};

struct Scenario {
  const char* name;
  const char* fixture;
  int optim_level;
  bool backup;
  bool to_other_file;  // -out new.png
  bool other_exists;   // ... which already holds a file
};

const Scenario kScenarios[] = {
    {"in place", "basi0g01.png", 2, false, false, false},
    {"in place -backup", "basi0g01.png", 2, true, false, false},
    {"in place, chunks copied", "oi2n0g16.png", 0, false, false, false},
    {"-out new file", "basi0g01.png", 2, false, true, false},
    {"-out over a file -backup", "basi0g01.png", 2, true, true, true},
};

struct Kill {
  Step step;
  int nth;
  int signal;
};

std::vector<Kill> Kills() {
  std::vector<Kill> kills;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    for (int nth : {1, 3, 6}) kills.push_back({kWrite, nth, sig});
    for (Step step : {kFlush, kSync, kClose}) kills.push_back({step, 1, sig});
    kills.push_back({kLink, 1, sig});  // before anything is named
    if (sig == SIGKILL) continue;      // the steps below name files a handler removes
    kills.push_back({kLink, 2, sig});
    kills.push_back({kRename, 1, sig});
    kills.push_back({kAfterRename, 1, sig});
  }
  return kills;
}

TEST(DensaInterruption, KilledAtAnyOutputStepLeavesTheInputAndNoStrayFile) {
  for (const Scenario& sc : kScenarios) {
    int killed = 0;
    for (const Kill& k : Kills()) {
      SCOPED_TRACE(std::string(sc.name) + ", signal " + std::to_string(k.signal) + " at " +
                   kStepNames[k.step] + " #" + std::to_string(k.nth));
      TempDir dir;
      const std::string in = dir / "in.png", out = sc.to_other_file ? dir / "new.png" : in;
      const std::string original = Fixture(sc.fixture);
      WriteFile(in, original);
      if (sc.other_exists) WriteFile(out, "old output");
      const std::vector<std::string> names_before = dir.List();

      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        g_step = k.step, g_nth = k.nth, g_signal = k.signal, g_calls = 0;
        dnsa_set_output_ops(&kKillingOps);
        dnsa_options options = densatest::DefaultOptions();
        options.optim_level = sc.optim_level;
        options.backup = sc.backup;
        if (sc.to_other_file) options.out_name = out.c_str();
        densatest::Start(options);
        const int result = dnsa_optimize(in.c_str());
        std::_Exit(result == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const bool unchanged = ReadFile(in) == original && dir.List() == names_before &&
                             (!sc.other_exists || ReadFile(out) == "old output");
      if (WIFSIGNALED(status)) {
        ++killed;
        EXPECT_EQ(WTERMSIG(status), k.signal);
        // Before anything is named a kill leaves every name as it was;
        // signals wait while the new file takes its name, so a run stopped
        // there ends as a finished one.
        if (k.signal == SIGKILL) {
          EXPECT_TRUE(unchanged);
        }
        if (k.step != kAfterRename && unchanged) continue;
      } else {
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "a step not reached leaves a normal run";
      }
      // Finished, or killed once the new file had its name: the output is
      // complete, and a backup holds what the output name held before.
      const densatest::PngImage written = densatest::ReadPng(out);
      ASSERT_TRUE(written.ok);
      EXPECT_EQ(written.rgba, densatest::ReadPng(densatest::FixturePath(sc.fixture)).rgba);
      std::vector<std::string> names = {"in.png"};
      if (sc.to_other_file) {
        names.push_back("new.png");
        EXPECT_EQ(ReadFile(in), original);
      }
      if (sc.backup) {
        names.push_back(sc.to_other_file ? "new.png.bak" : "in.png.bak");
        EXPECT_EQ(ReadFile(out + ".bak"), sc.other_exists ? "old output" : original);
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(dir.List(), names);
    }
    EXPECT_GE(killed, 20) << sc.name << ": most steps are reached";
  }
}

}  // namespace

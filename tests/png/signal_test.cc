// The densa program stopped by a signal while it writes a large output:
// the input stays as it was and the folder holds nothing new.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

using densatest::ReadFile;
using densatest::TempDir;

// True once process PID holds a file open in folder DIR (its output).
bool WritesInto(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(d)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    const std::string name = target;
    if (name.rfind(dir + "/", 0) == 0 && name != dir + "/in.png") found = true;
  }
  closedir(d);
  return found;
}

TEST(DensaSignals, StoppedWhileWritingALargeOutputLeavesTheInput) {
  densatest::PngSpec spec;
  spec.width = 2400, spec.height = 1600;
  for (uint32_t y = 0; y < spec.height; ++y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < spec.width * 3; ++x) {
      row.push_back(static_cast<uint8_t>((x * 7 + y * 13) ^ (x * y >> 6)));
    }
    spec.rows.push_back(row);
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const std::string in = dir / "in.png";
    densatest::WritePng(in, spec);
    const std::string original = ReadFile(in);
    const std::string densa = std::string(VOR_BIN_DIR) + "/densa";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      // One trial, selected without running it: the run goes straight to writing.
      execl(densa.c_str(), "densa", "-o1", "-force", in.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    bool seen = false;
    for (int i = 0; i < 600000 && !seen; ++i) {
      seen = WritesInto(pid, dir.path());
      if (!seen) usleep(100);
    }
    if (seen) kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(seen) << "the output was never seen open";
    ASSERT_TRUE(WIFSIGNALED(status)) << "finished before the signal";
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(ReadFile(in), original);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.png"});
  }
}

}  // namespace

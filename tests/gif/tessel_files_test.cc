// tessel as a program: which files it may replace, and that a write that
// fails leaves no broken output behind. Runs the built program in a forked
// child, as uid 65534 where permissions matter (they do not bind root) and
// with a file-size limit where a write must fail part way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/file_util.h"

namespace {

const uid_t kNobody = 65534;

std::string Slurp(const std::string& path) {
  const std::vector<uint8_t> d = vortest::ReadFile(path);
  return std::string(d.begin(), d.end());
}

void Spit(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A fresh folder under TMPDIR, removed with its files.
class Folder {
 public:
  Folder() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tessel-files-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    path_ = mkdtemp(buf.data()) ? buf.data() : "";
  }
  ~Folder() {
    for (const std::string& n : List()) unlink((path_ + "/" + n).c_str());
    rmdir(path_.c_str());
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string err;
};

struct Limits {
  bool unprivileged = false;  // run as uid 65534 when we are root
  long max_file_bytes = 0;    // RLIMIT_FSIZE, 0 for none
};

Outcome RunTessel(const std::vector<std::string>& args, const std::string& cwd, Limits limits) {
  int fds[2];
  Outcome out;
  if (pipe(fds) != 0) return out;
  const std::string prog = std::string(VOR_BIN_DIR) + "/tessel";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    if (limits.unprivileged && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(121);
    if (limits.max_file_bytes > 0) {
      // Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{(rlim_t)limits.max_file_bytes, (rlim_t)limits.max_file_bytes};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(122);
    }
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(123);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.err.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
  return out;
}

const std::string kSample = std::string(VOR_SOURCE_DIR) + "/samples/animated_loop.gif";

struct Mode {
  mode_t mode;
  uid_t owner;
};

// Replacing a file needs permission to write the file itself, not only its
// folder. The folder is open to everyone, so a temporary file could always
// be made there.
TEST(TesselFiles, FilesTheUserMayNotWriteAreNotReplaced) {
  struct Case {
    const char* name;
    bool needs_root;  // another user's file
    Mode file;
    bool batch;  // else -o naming the file
  };
  const uid_t self = geteuid() == 0 ? kNobody : geteuid();
  const Case cases[] = {
      {"another user's 0644 file, batch", true, {0644, 0}, true},
      {"own 0444 file, batch", false, {0444, self}, true},
      {"own 0444 file, -o", false, {0444, self}, false},
      {"another user's 0644 file, -o", true, {0644, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;
    Folder dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string target = dir / "t.gif";
    const std::string original = Slurp(kSample);
    Spit(target, original);
    ASSERT_EQ(chmod(target.c_str(), c.file.mode), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(target.c_str(), c.file.owner, c.file.owner), 0);
    }
    std::vector<std::string> args;
    if (c.batch) args = {"-b", "--loopcount=3", target};
    else args = {"--loopcount=3", kSample, "-o", target};
    const Outcome r = RunTessel(args, dir.path(), Limits{true, 0});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessel:" + target + ": Permission denied\n");
    EXPECT_EQ(Slurp(target), original);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"t.gif"});
  }
}

TEST(TesselFiles, RootKeepsTheOwnerGroupAndModeOfAReplacedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Folder dir;
  const std::string target = dir / "t.gif";
  Spit(target, Slurp(kSample));
  ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const Outcome r = RunTessel({"-b", "--loopcount=3", target}, dir.path(), Limits{});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(Slurp(target), Slurp(kSample));
}

// Every output the run could not complete is gone afterwards; a file that
// existed before keeps its old bytes.
TEST(TesselFiles, FailedWritesLeaveNoBrokenOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "IN" stands for the input's path
    const char* existing;           // a file there before the run, or none
  };
  const Case cases[] = {
      {"-o a new file", {"IN", "-o", "o.gif"}, nullptr},
      {"-o an existing file", {"IN", "-o", "o.gif"}, "o.gif"},
      {"explode", {"-e", "IN", "-o", "fr"}, nullptr},
      {"explode over earlier frames", {"-e", "IN", "-o", "fr"}, "fr.001"},
      {"batch", {"-b", "--loopcount=3", "IN"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    const std::string in = dir / "in.gif";
    Spit(in, Slurp(kSample));
    std::vector<std::string> expected{"in.gif"};
    if (c.existing) {
      Spit(dir / c.existing, "old");
      expected.push_back(c.existing);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "IN") a = in;
    const Outcome r = RunTessel(args, dir.path(), Limits{false, 20});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("write error: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(dir.List(), expected);
    EXPECT_EQ(Slurp(in), Slurp(kSample));
    if (c.existing) {
      EXPECT_EQ(Slurp(dir / c.existing), "old");
    }
  }
}

}  // namespace

// The input is never lost or replaced by a bad file: failing writes, flushes,
// syncs and closes, unwritable folders, read-only inputs, existing backups.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "png/engine.h"
#include "png/engine_internal.h"
#include "png/file_ops.h"
#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

using densatest::Fixture;
using densatest::ReadFile;
using densatest::TempDir;
using densatest::WriteFile;

// Writes that ShortWrite still lets through. Each call lowers it and nothing resets it, so a test
// must set it right before each run.
int g_writes_left = 0;

// Reports a short count without writing anything once the allowance is used up. With g_writes_left
// at 2, two calls reach fwrite; the third brings the counter to -1 and returns size / 2, as do the
// calls after it.
size_t ShortWrite(const void* data, size_t size, FILE* stream) {
  if (--g_writes_left < 0) return size / 2;
  return std::fwrite(data, 1, size, stream);
}
int FailingFlush(FILE*) { return EOF; }
int FailingSync(int) { return -1; }
// Really closes the stream, so its descriptor is released and buffered bytes may reach the file;
// just the reported result is a failure.
int FailingClose(FILE* stream) {
  std::fclose(stream);
  return EOF;
}
// Has no return statement, so it relies on dnsa_panic() not coming back.
size_t PanickingWrite(const void*, size_t, FILE*) { dnsa_panic("Wrong guess of the output IDAT size"); }

struct OpsCase {
  const char* name;
  dnsa_output_ops ops;
  // Loaded into g_writes_left before each run; it has no effect in rows whose write is StdWrite.
  int writes_before_failure;
};

// Passes 1 as the item size so that fwrite's result is a number of bytes, which can be compared
// with SIZE.
size_t StdWrite(const void* data, size_t size, FILE* stream) {
  return std::fwrite(data, 1, size, stream);
}

class DensaFileSafety : public ::testing::Test {
 protected:
  // gtest runs this even after a failed ASSERT, so operations installed by one test do not reach
  // the next.
  void TearDown() override { dnsa_set_output_ops(nullptr); }

  // Optimises DIR/in.png (a copy of basi0g01, which always gets smaller).
  int Optimize(const TempDir& dir, const dnsa_options& options) {
    EXPECT_EQ(densatest::Start(options), 0);
    // The result is held back so that dnsa_finalize() runs after a failed optimisation too. The
    // messages stay readable until the next Start().
    const int result = dnsa_optimize((dir / "in.png").c_str());
    dnsa_finalize();
    return result;
  }
};

// Crosses the five failing steps with backup off and on and with encoding and chunk copying, 20
// runs in all. Each must return -1, leave in.png byte for byte as it was and leave no temporary or
// backup file beside it.
TEST_F(DensaFileSafety, FailingOutputStepsRestoreTheInput) {
  // The two null members of each row are the link and rename steps, which these cases do not
  // replace.
  const OpsCase cases[] = {
      {"first write", {ShortWrite, std::fflush, fsync, std::fclose, nullptr, nullptr}, 0},
      {"later write", {ShortWrite, std::fflush, fsync, std::fclose, nullptr, nullptr}, 5},
      {"flush", {StdWrite, FailingFlush, fsync, std::fclose, nullptr, nullptr}, 0},
      {"sync", {StdWrite, std::fflush, FailingSync, std::fclose, nullptr, nullptr}, 0},
      {"close", {StdWrite, std::fflush, fsync, FailingClose, nullptr, nullptr}, 0},
  };
  const std::string original = Fixture("basi0g01.png");
  for (const OpsCase& c : cases) {
    for (int backup = 0; backup <= 1; ++backup) {
      for (int copy_path = 0; copy_path <= 1; ++copy_path) {
        SCOPED_TRACE(std::string(c.name) + (backup ? " -backup" : "") +
                     (copy_path ? " copy" : " encode"));
        TempDir dir;
        WriteFile(dir / "in.png", copy_path ? Fixture("oi2n0g16.png") : original);
        // Read back from the folder because the two paths start from different fixtures, so
        // comparing with ORIGINAL would be wrong for the copy path.
        const std::string before = ReadFile(dir / "in.png");
        dnsa_options options = densatest::DefaultOptions();
        options.backup = backup;
        if (copy_path) options.optim_level = 0;  // no trials: chunks are copied
        // Needed in each pass: the run before may have left the counter negative, and "later
        // write" would then fail at its first write instead of its sixth.
        g_writes_left = c.writes_before_failure;
        dnsa_set_output_ops(&c.ops);
        EXPECT_EQ(Optimize(dir, options), -1);
        dnsa_set_output_ops(nullptr);
        EXPECT_EQ(ReadFile(dir / "in.png"), before);
        EXPECT_EQ(dir.List(), std::vector<std::string>{"in.png"});
        // Whichever step fails, the user is told the same thing, so a failed sync or close counts
        // as a failed write.
        EXPECT_NE(densatest::g_messages.find("Error: Can't write the output file"),
                  std::string::npos)
            << densatest::g_messages;
      }
    }
  }
}

// new.png does not exist beforehand, so the folder must end up with in.png alone. The third write
// is the one that fails, after two have gone through, so there is already partial output to clear
// away.
TEST_F(DensaFileSafety, FailingWriteToANewOutputRemovesOnlyThatOutput) {
  TempDir dir;
  WriteFile(dir / "in.png", Fixture("basi0g01.png"));
  dnsa_options options = densatest::DefaultOptions();
  // options.out_name is a bare pointer into this string, which therefore has to live until
  // Optimize() has returned.
  const std::string out = dir / "new.png";
  options.out_name = out.c_str();
  static const dnsa_output_ops ops = {ShortWrite, std::fflush, fsync, std::fclose, nullptr, nullptr};
  g_writes_left = 2;
  dnsa_set_output_ops(&ops);
  EXPECT_EQ(Optimize(dir, options), -1);
  EXPECT_EQ(ReadFile(dir / "in.png"), Fixture("basi0g01.png"));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in.png"});
}

// The failure comes at close, after the data was written, flushed and synced, which is late enough
// for a complete new file to exist. The old content must still be back under its name, and the
// exact listing also rules out a leftover new.png.bak.
TEST_F(DensaFileSafety, FailingWriteOverAnExistingOutputBringsItBack) {
  TempDir dir;
  WriteFile(dir / "in.png", Fixture("basi0g01.png"));
  WriteFile(dir / "new.png", "precious");
  dnsa_options options = densatest::DefaultOptions();
  const std::string out = dir / "new.png";
  options.out_name = out.c_str();
  options.backup = 1;
  static const dnsa_output_ops ops = {StdWrite, std::fflush, fsync, FailingClose, nullptr, nullptr};
  dnsa_set_output_ops(&ops);
  EXPECT_EQ(Optimize(dir, options), -1);
  EXPECT_EQ(ReadFile(out), "precious");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.png", "new.png"}));
}

// A panic ends the process, so the run happens in a forked child and the parent inspects the
// folder afterwards. Nothing can tidy up after the exit, hence the input has to be back in place
// before it.
TEST_F(DensaFileSafety, PanicAfterTheBackupRestoresTheInputFirst) {
  TempDir dir;
  WriteFile(dir / "in.png", Fixture("basi0g01.png"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static const dnsa_output_ops ops = {PanickingWrite, std::fflush, fsync, std::fclose, nullptr, nullptr};
    dnsa_set_output_ops(&ops);
    dnsa_options options = densatest::DefaultOptions();
    densatest::Start(options);
    dnsa_optimize((dir / "in.png").c_str());
    // _Exit runs no destructors, so the child does not delete the folder the parent is about to
    // check. Status 0 would also fail the test for 70 below, which catches a run that did not
    // panic.
    std::_Exit(0);  // not reached: the test front end's panic exits with 70
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status is meaningful only after a normal exit; a child that crashed on a signal stops
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 70);
  EXPECT_EQ(ReadFile(dir / "in.png"), Fixture("basi0g01.png"));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in.png"});
}

// A file that already holds the backup name makes the run fail with -1 instead of being
// overwritten, and the input stays as it was.
TEST_F(DensaFileSafety, ExistingBackupIsNeverReplaced) {
  TempDir dir;
  WriteFile(dir / "in.png", Fixture("basi0g01.png"));
  WriteFile(dir / "in.png.bak", "mine");
  EXPECT_EQ(Optimize(dir, densatest::DefaultOptions()), -1);
  EXPECT_EQ(ReadFile(dir / "in.png.bak"), "mine");
  EXPECT_EQ(ReadFile(dir / "in.png"), Fixture("basi0g01.png"));
}

// The backup name is free when the run starts and gets taken while it works, so a check made only
// at the start would miss it. The run must notice when it makes the backup, both in place and when
// writing over another file.
TEST_F(DensaFileSafety, BackupAppearingDuringTheTrialsIsNeverReplaced) {
  for (int different_output = 0; different_output <= 1; ++different_output) {
    TempDir dir;
    WriteFile(dir / "in.png", Fixture("basi0g01.png"));
    dnsa_options options = densatest::DefaultOptions();
    const std::string out = dir / "out.png";
    // The backup is named after the file about to be displaced: in.png.bak for a run in place,
    // out.png.bak when an existing out.png is the output.
    std::string bak = dir / "in.png.bak";
    if (different_output) {
      WriteFile(out, "old output");
      options.out_name = out.c_str();
      options.backup = 1;
      bak = out + ".bak";
    }
    densatest::Start(options);
    // Has to follow Start(), which clears the hook; Optimize() calls Start() itself and so cannot
    // be used here.
    densatest::g_on_progress = [&] { WriteFile(bak, "someone else's"); };
    EXPECT_EQ(dnsa_optimize((dir / "in.png").c_str()), -1);
    dnsa_finalize();
    EXPECT_NE(densatest::g_messages.find(different_output ? "Error: Can't back up the output file"
                                                          : "Error: Can't back up the input file"),
              std::string::npos)
        << densatest::g_messages;
    EXPECT_EQ(ReadFile(bak), "someone else's");
    EXPECT_EQ(ReadFile(dir / "in.png"), Fixture("basi0g01.png"));
    if (different_output) {
      EXPECT_EQ(ReadFile(out), "old output");
    }
  }
}

TEST_F(DensaFileSafety, HardLinkedOutputIsWrittenUnderTheInputsName) {
  TempDir dir;
  WriteFile(dir / "in.png", Fixture("basi0g01.png"));
  // Both names now lead to one inode, so overwriting the file through either name would change
  // both. Different contents after the run show that in.png became a new file.
  ASSERT_EQ(link((dir / "in.png").c_str(), (dir / "link.png").c_str()), 0);
  dnsa_options options = densatest::DefaultOptions();
  const std::string out = dir / "link.png";
  options.out_name = out.c_str();
  EXPECT_EQ(Optimize(dir, options), 0);
  EXPECT_LT(ReadFile(dir / "in.png").size(), Fixture("basi0g01.png").size());
  // The other name keeps the original bytes (the input was replaced by rename).
  EXPECT_EQ(ReadFile(dir / "link.png"), Fixture("basi0g01.png"));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.png", "link.png"}));
}

// Runs BODY as an unprivileged user when we are root (permissions do not
// bind root), else directly. Returns BODY's result.
int RunUnprivileged(const std::function<int()>& body) {
  // The result is -1 or 0 from the forked branch, while -100 stands for a fork, wait or privilege
  // change that went wrong, so such trouble is not taken for a refusal by the engine.
  if (geteuid() != 0) return body();
  const pid_t pid = fork();
  if (pid < 0) return -100;
  // What the body changes in memory stays in the child, so callers have to look at g_messages
  // inside the body and fold the answer into its result.
  if (pid == 0) {
    // The order matters: setgroups and setgid need root, which setuid gives up for good. Extra
    // groups left in place could still grant access that an ordinary user would not have.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(100);
    std::_Exit(body() == -1 ? 1 : 0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -100;
  return WEXITSTATUS(status) == 1 ? -1 : WEXITSTATUS(status) == 0 ? 0 : -100;
}

// Does nothing without root, when the file already belongs to the user who will run the body. A
// failed ASSERT here leaves this helper only; the calling test goes on, marked as failed.
void GiveToNobody(const std::string& path) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
}

TEST_F(DensaFileSafety, UnwritableFolderLeavesTheInput) {
  TempDir dir;
  // Lets the unprivileged user pass through the outer folder, so that the read-only one inside is
  // the only obstacle.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string sub = dir / "ro";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string in = sub + "/in.png";
  WriteFile(in, Fixture("basi0g01.png"));
  GiveToNobody(in);
  // Reading and searching stay allowed, so the input can be opened, but no name can be added or
  // renamed in the folder, which stops the backup.
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  const int result = RunUnprivileged([&] {
    densatest::Start(densatest::DefaultOptions());
    const int r = dnsa_optimize(in.c_str());
    return r == -1 && densatest::g_messages.find("Error: Can't back up the input file") !=
                          std::string::npos ? -1 : 0;
  });
  // Without root, TempDir could not delete the file inside while the folder is read-only.
  chmod(sub.c_str(), 0755);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ReadFile(in), Fixture("basi0g01.png"));
}

TEST_F(DensaFileSafety, ReadOnlyInputIsNotReplaced) {
  TempDir dir;
  // Renaming needs write permission on the folder, not on the file. With the folder open to
  // everyone, the system would allow the replacement, so the refusal has to come from the engine
  // respecting the file's own mode.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string in = dir / "in.png";
  WriteFile(in, Fixture("basi0g01.png"));
  GiveToNobody(in);
  ASSERT_EQ(chmod(in.c_str(), 0444), 0);
  const int result = RunUnprivileged([&] {
    densatest::Start(densatest::DefaultOptions());
    const int r = dnsa_optimize(in.c_str());
    return r == -1 && densatest::g_messages.find("Error: Can't back up the existing output file") !=
                          std::string::npos ? -1 : 0;
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ReadFile(in), Fixture("basi0g01.png"));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in.png"});
}

TEST_F(DensaFileSafety, ThroughASymbolicLinkTheFileItLeadsToIsOptimised) {
  for (int backup = 0; backup <= 1; ++backup) {
    SCOPED_TRACE(backup ? "-backup" : "");
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "photos").c_str(), 0755), 0);
    const std::string target = dir / "photos/real.png", link = dir / "link.png";
    WriteFile(target, Fixture("basi0g01.png"));
    ASSERT_EQ(symlink("photos/real.png", link.c_str()), 0);
    dnsa_options options = densatest::DefaultOptions();
    options.backup = backup;
    densatest::Start(options);
    EXPECT_EQ(dnsa_optimize(link.c_str()), 0) << densatest::g_messages;
    dnsa_finalize();
    struct stat st;
    // lstat describes the link itself; stat would follow it and report on real.png.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    char text[64] = {};
    // readlink adds no terminator, so the zeroed buffer and the spare byte supply it. 15 is the
    // length of "photos/real.png".
    EXPECT_EQ(readlink(link.c_str(), text, sizeof(text) - 1), 15);
    EXPECT_STREQ(text, "photos/real.png");
    EXPECT_LT(ReadFile(target).size(), Fixture("basi0g01.png").size());
    EXPECT_EQ(densatest::ReadPng(target).rgba, densatest::ReadPng(densatest::FixturePath("basi0g01.png")).rgba);
    // A temporary file or backup made beside the link instead of beside its target would show up
    // here.
    EXPECT_EQ(dir.List(), std::vector<std::string>({"link.png", "photos"}));
    if (backup) {
      EXPECT_EQ(ReadFile(target + ".bak"), Fixture("basi0g01.png")) << "beside the file it keeps";
    }
  }
}

// Mode of NAME after densa ran on it in place as an ordinary user (uid
// 65534 when we are root), with the usual umask 022; -1 when the run failed.
int ModeAfterRunInPlace(const TempDir& dir, mode_t mode, uid_t owner, gid_t group) {
  const std::string in = dir / "in.png";
  WriteFile(in, Fixture("basi0g01.png"));
  if (geteuid() == 0 && chown(in.c_str(), owner, group) != 0) return -1;
  if (chmod(in.c_str(), mode) != 0 || chmod(dir.path().c_str(), 0777) != 0) return -1;
  const int result = RunUnprivileged([&] {
    // Makes plain file creation lose write permission for group and others, so modes such as 0660
    // survive only if they are set explicitly.
    umask(022);
    densatest::Start(densatest::DefaultOptions());
    return dnsa_optimize(in.c_str());
  });
  struct stat st;
  if (result != 0 || stat(in.c_str(), &st) != 0) return -1;
  // Without this check an untouched input would pass, since it trivially keeps its own mode.
  if (ReadFile(in).size() >= Fixture("basi0g01.png").size()) return -1;  // not replaced
  return static_cast<int>(st.st_mode & 07777);
}

TEST_F(DensaFileSafety, TheNewFileKeepsThePermissionBitsOfTheInput) {
  // Umask 022 alone would turn 0660 into 0640, 0606 into 0604 and 0664 into 0644, while 0700
  // checks the execute bit.
  for (mode_t mode : {0600, 0640, 0660, 0606, 0700, 0664}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    EXPECT_EQ(ModeAfterRunInPlace(dir, mode, 65534, 65534), static_cast<int>(mode));
  }
}

// The unprivileged run cannot give its new file to group root. Keeping 0660 would then open the
// file to group 65534, whose members had only the rights of others, here none; so the group bits
// drop to 0 and the mode becomes 0600.
TEST_F(DensaFileSafety, AGroupTheNewFileCannotTakeLosesWhatOthersMayNot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another group";
  TempDir dir;
  // Group root: the unprivileged run's new file belongs to its own group.
  EXPECT_EQ(ModeAfterRunInPlace(dir, 0660, 65534, 0), 0600);
}

// A file created by root would belong to root, so owner and group have to be carried over, and
// mode 0640 must hold afterwards.
TEST_F(DensaFileSafety, RunAsRootTheNewFileKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  const std::string in = dir / "in.png";
  WriteFile(in, Fixture("basi0g01.png"));
  ASSERT_EQ(chown(in.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(in.c_str(), 0640), 0);
  EXPECT_EQ(Optimize(dir, densatest::DefaultOptions()), 0);
  struct stat st;
  ASSERT_EQ(stat(in.c_str(), &st), 0);
  EXPECT_LT(ReadFile(in).size(), Fixture("basi0g01.png").size());
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(DensaFileSafety, ANewOutputIsNoMoreOpenThanTheInput) {
  TempDir dir;
  WriteFile(dir / "in.png", Fixture("basi0g01.png"));
  ASSERT_EQ(chmod((dir / "in.png").c_str(), 0600), 0);
  dnsa_options options = densatest::DefaultOptions();
  const std::string out = dir / "out.png";
  options.out_name = out.c_str();
  // With this mask a file created with 0666 would get 0644, readable by everyone although the
  // input is 0600. The mask belongs to the whole process, so it is put back after the run.
  const mode_t old_mask = umask(022);
  EXPECT_EQ(Optimize(dir, options), 0);
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(DensaCopyPathMalformed, ChunkLengthAbove31BitsIsADataError) {
  densatest::Start(densatest::DefaultOptions());
  TempDir dir;
  // 8 signature bytes plus an IHDR chunk of 25: length 4, type 4, data 13, CRC 4.
  std::string data = Fixture("basn2c08.png").substr(0, 33);  // signature + IHDR
  // The length field is 0x80000000, one more than the 2^31-1 that PNG allows. The explicit count
  // of 8 is needed because the literal contains zero bytes, where the string would otherwise end.
  data += std::string("\x80\x00\x00\x00IDAT", 8) + std::string(64, 'x');
  WriteFile(dir / "in.bin", data);
  dnsa_process proc;
  dnsa_process_init(&proc, "in.bin");
  FILE* in = std::fopen((dir / "in.bin").c_str(), "rb");
  FILE* out = std::fopen((dir / "out.png").c_str(), "wb");
  ASSERT_TRUE(in && out);
  // Calls the chunk copier directly, so the error is read from PROC and not from the printed
  // messages.
  EXPECT_EQ(dnsa_copy_file(&proc, in, out), -1);
  EXPECT_EQ(proc.error, "Data error");
  std::fclose(in);
  std::fclose(out);
  dnsa_finalize();
}

}  // namespace

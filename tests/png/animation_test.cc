// Animated PNGs with very many frames: every chunk kept, in order, at a cost
// that grows with the file (a quadratic chunk list took minutes here).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/engine.h"
#include "tests/png/densa_test_util.h"
#include "tests/png/png_image_util.h"

namespace {

using densatest::PngChunk;

std::string Be32(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(v >> shift);
  return s;
}

// FRAMES frames of a 1x1 grey image, each its own fcTL + fdAT pair.
std::string ManyFrameApng(uint32_t frames) {
  const std::string idat("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);  // one zero row
  std::vector<PngChunk> chunks;
  chunks.push_back({"IHDR", Be32(1) + Be32(1) + std::string("\x08\x00\x00\x00\x00", 5), 0});
  chunks.push_back({"acTL", Be32(frames) + Be32(0), 0});
  uint32_t sequence = 0;
  auto fctl = [&] {
    return PngChunk{"fcTL",
                    Be32(sequence++) + Be32(1) + Be32(1) + Be32(0) + Be32(0) +
                        std::string("\x00\x01\x00\x0a\x00\x00", 6),
                    0};
  };
  chunks.push_back(fctl());
  chunks.push_back({"IDAT", idat, 0});
  for (uint32_t i = 1; i < frames; ++i) {
    chunks.push_back(fctl());
    chunks.push_back({"fdAT", Be32(sequence++) + idat, 0});
  }
  chunks.push_back({"IEND", "", 0});
  return densatest::PngFromChunks(chunks);
}

TEST(DensaAnimation, HundredThousandFramesKeepEveryChunkInOrder) {
  densatest::TempDir dir;
  const std::string in = dir / "in.png";
  const std::string apng = ManyFrameApng(100000);
  densatest::WriteFile(in, apng);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A bound far above the fraction of a second this takes, far below the
    // minutes a cost in the square of the chunk count takes.
    const rlimit cpu = {60, 60};
    setrlimit(RLIMIT_CPU, &cpu);
    dnsa_options options = densatest::DefaultOptions();
    options.force = 1;
    densatest::Start(options);
    std::_Exit(dnsa_optimize(in.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<PngChunk> before = densatest::PngChunks(apng);
  std::vector<PngChunk> after = densatest::PngChunks(densatest::ReadFile(in));
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(after[i].type, before[i].type) << i;
    if (before[i].type != "IDAT") {
      ASSERT_EQ(after[i].data, before[i].data) << i;
    }
  }
}

}  // namespace

#include "imageio/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/common/file_util.h"

namespace {

std::string TempPath(const char* name) {
  return vortest::TempDir() + "/vor_output_file_" + std::to_string(getpid()) + "_" + name;
}

// Space reserved ahead and not written is given back: the file holds what
// was written, and no more disk than that.
TEST(ImgIoOutputFileReserve, CommitKeepsWhatWasWrittenOnly) {
  const std::string path = TempPath("reserve");
  for (const bool replaces : {false, true}) {
    if (replaces) {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("old", f);
      std::fclose(f);
    }
    ImgIoOutputFile out;
    ASSERT_TRUE(ImgIoOutputFileOpen(path.c_str(), &out));
    ImgIoOutputFileReserve(&out, 8u << 20);
    const std::string text(5000, 'x');
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out.file), text.size());
    ASSERT_TRUE(ImgIoOutputFileCommit(&out));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5000);
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 1 << 20) << "replaces " << replaces;
  }
  unlink(path.c_str());
}

// A failed run leaves neither the temporary file nor a changed target.
TEST(ImgIoOutputFileReserve, AbortRemovesTheReservedFile) {
  const std::string path = TempPath("abort");
  ImgIoOutputFile out;
  ASSERT_TRUE(ImgIoOutputFileOpen(path.c_str(), &out));
  const std::string temp = out.temp_path;
  ASSERT_FALSE(temp.empty());
  ImgIoOutputFileReserve(&out, 1u << 20);
  ImgIoOutputFileAbort(&out);
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace

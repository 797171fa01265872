// The shared corpus through densa, checked by independent tools (the script
// tools/densa_corpus_check.sh): the conformance suite and damaged files at
// -o2, a few photos and drawings at -o1. The whole corpus at three levels is
// the same script run by hand.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const std::string kCorpus = std::string(VOR_SOURCE_DIR) + "/../shared/corpus";

bool Available(std::string* why) {
  if (access((kCorpus + "/png/pngsuite").c_str(), R_OK) != 0) {
    *why = "no corpus at " + kCorpus;
  } else if (std::system("PATH=/tmp/oracles-bin:$PATH command -v oracle-img pngcheck "
                         ">/dev/null 2>&1") != 0) {
    *why = "oracle-img or pngcheck missing";
  } else {
    return true;
  }
  return false;
}

int RunCheck(const std::string& level, const std::string& paths) {
  const std::string command = "DENSA=" + std::string(VOR_BIN_DIR) + "/densa sh " +
                              VOR_SOURCE_DIR + "/tools/densa_corpus_check.sh unused '" + level +
                              "' " + paths;
  return std::system(command.c_str());
}

TEST(DensaCorpus, ConformanceSuiteAndBrokenFilesAtO2) {
  std::string why;
  if (!Available(&why)) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(RunCheck("-o2", kCorpus + "/png/pngsuite " + kCorpus + "/png/broken"), 0);
}

TEST(DensaCorpus, SomePhotosAndGraphicsAtO1) {
  std::string why;
  if (!Available(&why)) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }
  const std::string files = kCorpus + "/photo/jpeg/go/video-001.png " + kCorpus +
                            "/graphics/text/multiline_text.png " + kCorpus +
                            "/graphics/icons/adwaita-256x256_places_user-trash.png " + kCorpus +
                            "/graphics/icons/cmake-SplashScreen.png";
  EXPECT_EQ(RunCheck("-o1", files), 0);
}

}  // namespace

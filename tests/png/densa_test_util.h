// Shared helpers of the densa tests: a capturing front end and temp folders.
#ifndef TESTS_PNG_DENSA_TEST_UTIL_H_
#define TESTS_PNG_DENSA_TEST_UTIL_H_

#include <functional>
#include <string>
#include <vector>

#include "png/engine.h"
#include "png/options.h"

namespace densatest {

// Messages the engine printed since the last Start().
extern std::string g_messages;
// Called at every progress report, when set (Start() clears it).
extern std::function<void()> g_on_progress;

// Initialises the engine with OPTIONS (quiet capture). Returns the init result.
int Start(const dnsa_options& options);
dnsa_options DefaultOptions();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
std::string Fixture(const std::string& name);  // bytes of tests/data/png/NAME
std::string FixturePath(const std::string& name);

// A fresh folder under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> List() const;  // sorted names

 private:
  std::string path_;
};

}  // namespace densatest

#endif  // TESTS_PNG_DENSA_TEST_UTIL_H_

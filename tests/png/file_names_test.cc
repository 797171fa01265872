/*
 * Compares the names built by dnsa_png_name and dnsa_output_name with literal expected strings.
 */
#include "png/file_names.h"

#include <gtest/gtest.h>

namespace {

// A dot starts an extension when it follows the last slash and isn't the first character of that
// component, so a.b/pic gains .png while x.tar.gz loses just .gz.
TEST(DensaFileNames, ExtensionOnlyInTheLastComponent) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"pic.bmp", "pic.png"},        {"pic", "pic.png"},
      {"a.b/pic", "a.b/pic.png"},    {"a.b/pic.gif", "a.b/pic.png"},
      {".hidden", ".hidden.png"},    {"dir/.hidden", "dir/.hidden.png"},
      {"x.tar.gz", "x.tar.png"},     {"./pic", "./pic.png"},
      {"pic.", "pic.png"},           {"../up/pic.pnm", "../up/pic.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(dnsa_png_name(c.in), c.out) << c.in;
}

TEST(DensaFileNames, OutputName) {
  EXPECT_EQ(dnsa_output_name("a/b.png", true, nullptr, nullptr), "a/b.png");
  EXPECT_EQ(dnsa_output_name("a/b.bmp", false, nullptr, nullptr), "a/b.png");
  EXPECT_EQ(dnsa_output_name("a/b.png", true, "c.png", nullptr), "c.png");
  // The given folder replaces the input's own, and a trailing slash isn't doubled.
  EXPECT_EQ(dnsa_output_name("a/b.png", true, nullptr, "out"), "out/b.png");
  EXPECT_EQ(dnsa_output_name("a/b.gif", false, nullptr, "out/"), "out/b.png");
}

}  // namespace

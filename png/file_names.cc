/*
 * Derives output names by plain string work on '/' and '.', without touching the file system.
 * dnsa_output_name picks a base name, then moves its last component under the given directory.
 */
#include "png/file_names.h"

std::string dnsa_base_name(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string dnsa_png_name(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // A dot in a directory or leading the file name is no extension: "a.b/pic" and "a/.bmp" both get
  // ".png" appended.
  if (dot == std::string::npos || dot <= start) return name + ".png";
  return name.substr(0, dot) + ".png";
}

std::string dnsa_output_name(const char* in_name, bool is_png_file, const char* out_name,
                             const char* dir_name) {
  std::string name = out_name != nullptr ? std::string(out_name)
                     : is_png_file       ? std::string(in_name)
                                         : dnsa_png_name(in_name);
  if (dir_name != nullptr) {
    std::string dir(dir_name);
    if (dir.back() != '/') dir += '/';
    name = dir + dnsa_base_name(name);
  }
  return name;
}

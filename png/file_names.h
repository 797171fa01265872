// Output and backup names of the engine.
#ifndef DENSA_FILE_NAMES_H_
#define DENSA_FILE_NAMES_H_

#include <string>

// Names this long or longer are refused.
constexpr size_t kDnsaMaxPathLength = 4096;

// NAME with its extension (from the last "." of the last path component, not
// its first character) replaced by ".png", or ".png" appended when it has none.
std::string dnsa_png_name(const std::string& name);

// The last path component of NAME.
std::string dnsa_base_name(const std::string& name);

// The output name: the input itself for a PNG file at offset 0, else its PNG
// name; OUT_NAME replaces that; DIR_NAME (when given) takes the last component.
std::string dnsa_output_name(const char* in_name, bool is_png_file, const char* out_name,
                             const char* dir_name);

#endif  // DENSA_FILE_NAMES_H_

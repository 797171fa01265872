// The densa command line: options into a dnsa_options record, the rest into files.
#ifndef DENSA_OPTION_PARSER_H_
#define DENSA_OPTION_PARSER_H_

#include <string>
#include <vector>

#include "png/options.h"

struct dnsa_command_line {
  dnsa_options options;
  int help;
  int version;
  std::vector<const char*> files;  // in order; may include empty names
};

// Parses argv[1..argc-1]. Strings in the result point into argv. Returns 0, or
// -1 with the usage error's text (without the "** Error: " prefix) in *error.
int dnsa_parse_command_line(int argc, char* argv[], dnsa_command_line* result,
                            std::string* error);

#endif  // DENSA_OPTION_PARSER_H_

/*
 * Puts an options record into the state the parser treats as nothing given.
 */
#include "png/options.h"

#include <cstring>

void dnsa_options_init(dnsa_options* options) {
  std::memset(options, 0, sizeof(*options));
  options->out_name = nullptr;
  options->dir_name = nullptr;
  options->log_name = nullptr;
  options->interlace = -1;
  options->optim_level = -1;
}

#include "png/foreign_import.h"

// No foreign reader is built in yet; every such input is unrecognized.
int dnsa_foreign_read(png_structp, png_infop, FILE*, const unsigned char*, size_t,
                      const char** short_name) {
  *short_name = nullptr;
  return 0;
}

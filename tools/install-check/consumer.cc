// Decodes a WebP file with the installed codec library and prints its size.
#include <vorcodec/decode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
  int width = 0, height = 0;
  uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                 &width, &height);
  if (rgba == nullptr) return 1;
  std::printf("%dx%d\n", width, height);
  WebPFree(rgba);
  return 0;
}

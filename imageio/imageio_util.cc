/*
 * Reads whole files or standard input into malloc'ed memory and writes blocks back out, with a
 * null name or "-" standing for the standard streams. Regular files are measured and read in one
 * go; everything else goes through a growing buffer. Loaded data is followed by a zero byte not
 * counted in the size, and the caller frees it.
 */
#include "imageio/imageio_util.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

FILE* ImgIoUtilSetBinaryMode(FILE* file) { return file; }

// Reads `stream` to its end into a block that doubles as it fills, with room
// for the terminating zero byte.
static int ReadStream(FILE* stream, const char* error_message,
                      const uint8_t** data, size_t* data_size) {
  static const size_t kBlockSize = 16384;
  uint8_t* input = nullptr;
  size_t max_size = 0;
  size_t size = 0;
  *data = nullptr;
  *data_size = 0;
  while (!std::feof(stream)) {
    const size_t extra = (max_size == 0) ? kBlockSize : max_size;
    // Keeps 2 * max_size + 1 from wrapping. Capacity goes 16384, 32768, 65536 and so on.
    if (max_size > SIZE_MAX / 2 - 1) goto Error;
    // The result is kept apart from `input` because a failed realloc leaves the old block
    // allocated, and the error path must free it.
    uint8_t* const new_data =
        static_cast<uint8_t*>(std::realloc(input, max_size + extra + 1));
    if (new_data == nullptr) goto Error;
    input = new_data;
    max_size += extra;
    size += std::fread(input + size, 1, extra, stream);
    // A short read means end of data or an error; the ferror() test after the loop tells which.
    if (size < max_size) break;
  }
  if (std::ferror(stream)) goto Error;
  if (input != nullptr) input[size] = '\0';
  *data = input;
  *data_size = size;
  return 1;

Error:
  std::fprintf(stderr, "%s", error_message);
  std::free(input);
  return 0;
}

int ImgIoUtilReadFromStdin(const uint8_t** data, size_t* data_size) {
  if (data == nullptr || data_size == nullptr) return 0;
  return ReadStream(ImgIoUtilSetBinaryMode(stdin),
                    "Could not read from stdin\n", data, data_size);
}

int ImgIoUtilReadFile(const char* file_name, const uint8_t** data,
                      size_t* data_size) {
  if (data == nullptr || data_size == nullptr) return 0;
  *data = nullptr;
  *data_size = 0;
  if (file_name == nullptr || !std::strcmp(file_name, "-")) {
    return ImgIoUtilReadFromStdin(data, data_size);
  }
  FILE* const in = std::fopen(file_name, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "cannot open input file '%s'\n", file_name);
    return 0;
  }
  // The size of a regular file is taken by seeking; anything else (a pipe,
  // a terminal, a directory) is read as a stream, whatever seeking claims.
  long file_size = -1;
  struct stat st;
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) &&
      std::fseek(in, 0, SEEK_END) == 0) {
    file_size = std::ftell(in);
    if (file_size >= 0 && std::fseek(in, 0, SEEK_SET) != 0) file_size = -1;
  }
  if (file_size < 0) {
    // Clears flags left by the attempts above; a stale end-of-file flag would stop ReadStream()
    // before its first read.
    std::clearerr(in);
    char message[1024];
    std::snprintf(message, sizeof(message), "Could not read from file %s\n",
                  file_name);
    const int ok = ReadStream(in, message, data, data_size);
    std::fclose(in);
    // ReadStream() accepts empty input, as does reading stdin, but an empty named file counts as a
    // failure and its block is released.
    if (ok && *data_size == 0) {
      std::fprintf(stderr, "Could not read %d bytes of data from file %s\n", 0,
                   file_name);
      std::free(const_cast<uint8_t*>(*data));
      *data = nullptr;
      return 0;
    }
    return ok;
  }
  const uint64_t size = static_cast<uint64_t>(file_size);
  // The test keeps size + 1 from wrapping to 0.
  uint8_t* const file_data =
      (size < SIZE_MAX) ? static_cast<uint8_t*>(std::malloc(size + 1)) : nullptr;
  if (file_data == nullptr) {
    std::fclose(in);
    std::fprintf(stderr, "memory allocation failure when reading file %s\n",
                 file_name);
    return 0;
  }
  // Reading one item of `size` bytes makes any partial read a failure.
  const int ok = (size > 0) && (std::fread(file_data, size, 1, in) == 1);
  std::fclose(in);
  if (!ok) {
    std::fprintf(stderr, "Could not read %d bytes of data from file %s\n",
                 static_cast<int>(size), file_name);
    std::free(file_data);
    return 0;
  }
  file_data[size] = '\0';
  *data = file_data;
  *data_size = static_cast<size_t>(size);
  return 1;
}

int ImgIoUtilWriteFile(const char* file_name, const uint8_t* data,
                       size_t data_size) {
  if (data == nullptr) return 0;
  const bool to_stdout = (file_name == nullptr || !std::strcmp(file_name, "-"));
  FILE* const out =
      to_stdout ? ImgIoUtilSetBinaryMode(stdout) : std::fopen(file_name, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "Error! Cannot open output file '%s'\n", file_name);
    return 0;
  }
  // fwrite returns 0 for a zero-sized item, so empty data is handled apart.
  int ok = (data_size == 0) || (std::fwrite(data, data_size, 1, out) == 1);
  if (to_stdout) {
    // Standard output stays open for the caller, so it is flushed; for a named file, fclose
    // reports late write errors.
    if (std::fflush(out) != 0) ok = 0;
  } else if (std::fclose(out) != 0) {
    ok = 0;
  }
  return ok;
}

int ImgIoUtilCheckSizeArgumentsOverflow(uint64_t count, size_t size) {
  if (size == 0) return 1;
  // Returns 1 when count * size fits in size_t. Dividing avoids the very multiplication that could
  // wrap.
  return count <= SIZE_MAX / size;
}

// Whole-file reading and writing, shared by the codec front ends.
#ifndef VOR_IMAGEIO_IMAGEIO_UTIL_H_
#define VOR_IMAGEIO_IMAGEIO_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Returns the stream (no binary mode switch is needed on this platform).
FILE* ImgIoUtilSetBinaryMode(FILE* file);

// Reads the whole of standard input. The block (release with free()) holds
// one extra zero byte after the data. Empty input succeeds with no data.
int ImgIoUtilReadFromStdin(const uint8_t** data, size_t* data_size);

// Reads a whole file; a null name or "-" reads standard input. The block
// (release with free()) holds one extra zero byte after the data.
int ImgIoUtilReadFile(const char* file_name, const uint8_t** data,
                      size_t* data_size);

// Writes `data` to the file (null name or "-": standard output).
int ImgIoUtilWriteFile(const char* file_name, const uint8_t* data,
                       size_t data_size);

// 1 when count * size fits in size_t.
int ImgIoUtilCheckSizeArgumentsOverflow(uint64_t count, size_t size);

#endif  // VOR_IMAGEIO_IMAGEIO_UTIL_H_

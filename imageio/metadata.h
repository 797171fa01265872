// Metadata (ICC profile, EXIF, XMP) captured from a source image.
#ifndef VOR_IMAGEIO_METADATA_H_
#define VOR_IMAGEIO_METADATA_H_

#include <cstddef>
#include <cstdint>

struct MetadataPayload {
  uint8_t* bytes;  // owned, released with free() by MetadataFree
  size_t size;
};

struct Metadata {
  MetadataPayload exif;
  MetadataPayload iccp;
  MetadataPayload xmp;
};

void MetadataInit(Metadata* metadata);
void MetadataPayloadDelete(MetadataPayload* payload);
// Frees the three payloads and zeroes them.
void MetadataFree(Metadata* metadata);

// Stores a copy of `len` bytes of `data` in `payload` (which must be empty).
// Returns 0 when data is null, len is 0 or the allocation fails.
int MetadataCopy(const char* data, size_t len, MetadataPayload* payload);

#endif  // VOR_IMAGEIO_METADATA_H_

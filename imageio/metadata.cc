/*
 * Manages the heap blocks behind the metadata payloads. A Metadata is zeroed first, then filled
 * with malloc() blocks, and finally released. Releasing also clears pointer and size, so a payload
 * can be deleted twice or filled again afterwards.
 */
#include "imageio/metadata.h"

#include <cstdlib>
#include <cstring>

void MetadataInit(Metadata* metadata) {
  if (metadata == nullptr) return;
  std::memset(metadata, 0, sizeof(*metadata));
}

void MetadataPayloadDelete(MetadataPayload* payload) {
  if (payload == nullptr) return;
  std::free(payload->bytes);
  payload->bytes = nullptr;
  payload->size = 0;
}

void MetadataFree(Metadata* metadata) {
  if (metadata == nullptr) return;
  MetadataPayloadDelete(&metadata->exif);
  MetadataPayloadDelete(&metadata->iccp);
  MetadataPayloadDelete(&metadata->xmp);
}

int MetadataCopy(const char* data, size_t len, MetadataPayload* payload) {
  if (data == nullptr || len == 0 || payload == nullptr) return 0;
  payload->bytes = static_cast<uint8_t*>(std::malloc(len));
  if (payload->bytes == nullptr) return 0;
  payload->size = len;
  std::memcpy(payload->bytes, data, len);
  return 1;
}

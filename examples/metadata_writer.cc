/*
 * Copies an encoded WebP file to a stream and adds metadata chunks on the way. Flags and chunk
 * sizes are totalled first, because the RIFF size at the front must be final before the first byte
 * goes out: the stream is not rewound. With nothing to add, the input is copied unchanged.
 * Otherwise a new RIFF header and a VP8X chunk replace the old start of the file, and webp and
 * webp_size advance together past each part replaced.
 */
#include "examples/metadata_writer.h"

#include <cstring>

#include "examples/vorenc_options.h"
#include "src/utils/riff_writer.h"

// Writing the block as one item turns a short write into 0. A size of 0 fails as well, since
// fwrite then returns 0.
static int FileSink(const uint8_t* data, size_t size, void* ctx) {
  return std::fwrite(data, size, 1, static_cast<FILE*>(ctx)) == 1;
}

// Adds the chunk's disk size when its kind is requested and present.
static int UpdateFlagsAndSize(const MetadataPayload* const payload,
                              int keep, uint32_t flag, uint32_t* flags,
                              uint64_t* metadata_size) {
  if (keep && payload->bytes != nullptr && payload->size > 0) {
    *flags |= flag;
    *metadata_size += WebPChunkDiskSize(payload->size);
    return 1;
  }
  return 0;
}

int WriteWebPWithMetadata(FILE* const out, const WebPPicture* const picture,
                          const uint8_t* webp, size_t webp_size,
                          const Metadata* const metadata, int keep_metadata,
                          int* const metadata_written) {
  static const size_t kMinSize = 20;  // RIFF header + one chunk header
  // The whole RIFF chunk is limited to 32 bits; every size below is 64-bit
  // so that nothing can wrap before the comparison.
  const uint64_t kMaxRiffSize = MAX_CHUNK_PAYLOAD;
  uint32_t flags = 0;
  uint64_t metadata_size = 0;
  *metadata_written = 0;
  if (webp == nullptr || out == nullptr || metadata == nullptr) return 0;
  const int write_exif =
      UpdateFlagsAndSize(&metadata->exif, !!(keep_metadata & METADATA_EXIF),
                         EXIF_FLAG, &flags, &metadata_size);
  const int write_iccp =
      UpdateFlagsAndSize(&metadata->iccp, !!(keep_metadata & METADATA_ICC),
                         ICCP_FLAG, &flags, &metadata_size);
  const int write_xmp =
      UpdateFlagsAndSize(&metadata->xmp, !!(keep_metadata & METADATA_XMP),
                         XMP_FLAG, &flags, &metadata_size);

  if (webp_size < kMinSize) return 0;
  const int has_vp8x = !std::memcmp(webp + RIFF_HEADER_SIZE, "VP8X", 4);
  // Bytes this function reads from the encoded file: the whole VP8X chunk,
  // or the lossless header byte holding the alpha hint.
  if (has_vp8x && webp_size < RIFF_HEADER_SIZE + VP8X_CHUNK_DISK_SIZE) return 0;
  const int is_lossless = !std::memcmp(webp + RIFF_HEADER_SIZE, "VP8L", 4);
  // 12 bytes of RIFF header, 8 of chunk header and 5 of lossless header: the alpha hint tested
  // below is in the last of these.
  if (is_lossless && webp_size < 25) return 0;
  // The RIFF size leaves out its own tag and size field, hence the 8. A 1000-byte file without
  // VP8X that gains a 101-byte EXIF payload gives 992 + 110 (header, payload, pad byte) + 18 =
  // 1120.
  const uint64_t riff_size = static_cast<uint64_t>(webp_size) - 8 +
                             metadata_size +
                             ((metadata_size > 0 && !has_vp8x)
                                  ? VP8X_CHUNK_DISK_SIZE : 0);
  if (riff_size > kMaxRiffSize) {
    std::fprintf(stderr,
                 "Error! Addition of metadata would exceed "
                 "container size limit.\n");
    return 0;
  }

  if (metadata_size == 0) {
    return std::fwrite(webp, webp_size, 1, out) == 1;
  }

  uint8_t riff_header[RIFF_HEADER_SIZE];
  WebPPutRIFFHeader(riff_header, static_cast<uint32_t>(riff_size));
  if (!FileSink(riff_header, sizeof(riff_header), out)) return 0;
  webp += RIFF_HEADER_SIZE;
  webp_size -= RIFF_HEADER_SIZE;

  uint8_t vp8x[VP8X_CHUNK_DISK_SIZE];
  if (has_vp8x) {
    std::memcpy(vp8x, webp, sizeof(vp8x));
    // ORing into the first payload byte keeps the flags the file already had.
    vp8x[RIFF_CHUNK_HEADER_SIZE] |= static_cast<uint8_t>(flags);
    webp += VP8X_CHUNK_DISK_SIZE;
    webp_size -= VP8X_CHUNK_DISK_SIZE;
  } else {
    // The alpha-is-used hint of the lossless header (bit 4 of its 5th byte).
    if (is_lossless && (webp[RIFF_CHUNK_HEADER_SIZE + 4] & 0x10)) {
      // A lossy file with alpha already has a VP8X chunk, which its separate alpha chunk requires,
      // so only lossless input needs this.
      flags |= ALPHA_FLAG;
    }
    WebPPutVP8XChunk(vp8x, flags, picture->width, picture->height);
  }
  if (!FileSink(vp8x, sizeof(vp8x), out)) return 0;

  // The container format wants the colour profile before the image data, and EXIF and XMP after
  // it. Each bit is reported only once its chunk is written, so after a failure *metadata_written
  // still names the earlier chunks.
  if (write_iccp) {
    if (!WebPWriteChunk(FileSink, out, "ICCP", metadata->iccp.bytes,
                        metadata->iccp.size)) {
      return 0;
    }
    *metadata_written |= METADATA_ICC;
  }
  // Nothing is left when the input ended with its VP8X chunk; fwrite would return 0 for that and
  // look like a failure.
  if (webp_size > 0 && std::fwrite(webp, webp_size, 1, out) != 1) return 0;
  if (write_exif) {
    if (!WebPWriteChunk(FileSink, out, "EXIF", metadata->exif.bytes,
                        metadata->exif.size)) {
      return 0;
    }
    *metadata_written |= METADATA_EXIF;
  }
  if (write_xmp) {
    if (!WebPWriteChunk(FileSink, out, "XMP ", metadata->xmp.bytes,
                        metadata->xmp.size)) {
      return 0;
    }
    *metadata_written |= METADATA_XMP;
  }
  return 1;
}

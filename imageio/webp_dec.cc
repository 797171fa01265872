/*
 * Reads WebP files, decodes them in one call or through the incremental decoder, and turns
 * in-memory WebP data into a WebPPicture with its metadata. Both decode functions write to
 * config->output and consult config->input for the animation message, so that record has to be
 * filled by WebPGetFeatures first, as ImportWebP does. ImportWebP allocates the picture, lets the
 * decoder write into its planes, then copies metadata from the same bytes; a failure in either of
 * those last two steps frees the picture.
 */
#include "imageio/webp_dec.h"

#include <cstdio>
#include <cstdlib>

#include "imageio/image_dec.h"
#include "imageio/imageio_util.h"
#include "src/api/demux.h"

// Indexed by the numeric VP8StatusCode, so the strings must keep the enum's order: index 3 is
// BITSTREAM_ERROR.
static const char* const kStatusMessages[VP8_STATUS_NOT_ENOUGH_DATA + 1] = {
    "OK", "OUT_OF_MEMORY", "INVALID_PARAM", "BITSTREAM_ERROR",
    "UNSUPPORTED_FEATURE", "SUSPENDED", "USER_ABORT", "NOT_ENOUGH_DATA"};

void PrintWebPError(const char* const in_file, int status) {
  std::fprintf(stderr, "Decoding of %s failed.\n", in_file);
  std::fprintf(stderr, "Status: %d", status);
  // The status is a plain int; a value outside the table prints as a bare number instead of
  // indexing past the end.
  if (status >= VP8_STATUS_OK && status <= VP8_STATUS_NOT_ENOUGH_DATA) {
    std::fprintf(stderr, "(%s)", kStatusMessages[status]);
  }
  std::fprintf(stderr, "\n");
}

int OpenWebPFile(const char* const in_file, const uint8_t** data,
                 size_t* data_size, WebPBitstreamFeatures* bitstream) {
  WebPBitstreamFeatures local_features;
  if (bitstream == nullptr) bitstream = &local_features;
  if (!ImgIoUtilReadFile(in_file, data, data_size)) return 0;
  const VP8StatusCode status = WebPGetFeatures(*data, *data_size, bitstream);
  if (status != VP8_STATUS_OK) {
    // The file is already in memory here, so it is freed and the outputs cleared: a failed call
    // leaves the caller nothing to release.
    std::free(const_cast<uint8_t*>(*data));
    *data = nullptr;
    *data_size = 0;
    PrintWebPError(in_file, status);
    return 0;
  }
  return 1;
}

// Only prints; the decode call that follows still runs and returns its own status.
static void PrintAnimationWarning(const WebPDecoderConfig* const config) {
  if (config->input.has_animation) {
    std::fprintf(stderr,
                 "Error! Decoding of an animated WebP file is not supported.\n"
                 "       Use vorsplit to extract the individual frames or\n"
                 "       vorshow to view this image.\n");
  }
}

VP8StatusCode DecodeWebP(const uint8_t* const data, size_t data_size,
                         WebPDecoderConfig* const config) {
  if (config == nullptr) return VP8_STATUS_INVALID_PARAM;
  PrintAnimationWarning(config);
  return WebPDecode(data, data_size, config);
}

VP8StatusCode DecodeWebPIncremental(const uint8_t* const data, size_t data_size,
                                    WebPDecoderConfig* const config) {
  if (config == nullptr) return VP8_STATUS_INVALID_PARAM;
  PrintAnimationWarning(config);
  WebPIDecoder* const idec = WebPIDecode(nullptr, 0, config);
  if (idec == nullptr) {
    std::fprintf(stderr, "Failed during WebPINewDecoder().\n");
    return VP8_STATUS_OUT_OF_MEMORY;
  }
  // WebPIUpdate takes the buffer from its very start, unlike WebPIAppend, which takes only new
  // bytes. Truncated input comes back as VP8_STATUS_SUSPENDED, not OK.
  const VP8StatusCode status = WebPIUpdate(idec, data, data_size);
  WebPIDelete(idec);
  return status;
}

// Copies the first ICCP, EXIF and XMP chunks announced by the VP8X flags.
static int ExtractMetadata(const uint8_t* const data, size_t data_size,
                           Metadata* const metadata) {
  const WebPData webp_data = {data, data_size};
  WebPDemuxer* const demux = WebPDemux(&webp_data);
  if (demux == nullptr) return 0;
  const uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
  const struct {
    uint32_t flag;
    const char* fourcc;
    MetadataPayload* payload;
  } kChunks[] = {{ICCP_FLAG, "ICCP", &metadata->iccp},
                 {EXIF_FLAG, "EXIF", &metadata->exif},
                 {XMP_FLAG, "XMP ", &metadata->xmp}};
  for (const auto& kind : kChunks) {
    WebPChunkIterator iter;
    // Skips chunks the header does not announce and payloads the caller has already filled.
    // WebPDemuxGetChunk is tested last, so the iterator is released exactly when it was set up.
    if ((flags & kind.flag) && kind.payload->bytes == nullptr &&
        WebPDemuxGetChunk(demux, kind.fourcc, 1, &iter)) {
      // An empty chunk leaves the payload empty.
      MetadataCopy(reinterpret_cast<const char*>(iter.chunk.bytes),
                   iter.chunk.size, kind.payload);
      WebPDemuxReleaseChunkIterator(&iter);
    }
  }
  WebPDemuxDelete(demux);
  return 1;
}

int ImportWebP(const uint8_t* const data, size_t data_size,
               WebPPicture* const pic, int keep_alpha,
               Metadata* const metadata) {
  if (data == nullptr || data_size == 0 || pic == nullptr) return 0;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    std::fprintf(stderr, "Library version mismatch!\n");
    return 0;
  }
  WebPDecBuffer* const output_buffer = &config.output;
  WebPBitstreamFeatures* const bitstream = &config.input;
  VP8StatusCode status = WebPGetFeatures(data, data_size, bitstream);
  if (status != VP8_STATUS_OK) {
    PrintWebPError("input data", status);
    return 0;
  }
  const int has_alpha = keep_alpha && bitstream->has_alpha;
  pic->width = bitstream->width;
  pic->height = bitstream->height;
  // Must precede WebPPictureAlloc, which reads the colorspace to decide whether an alpha plane is
  // needed.
  if (!pic->use_argb) {
    pic->colorspace = has_alpha ? WEBP_YUV420A : WEBP_YUV420;
  }
  if (!WebPPictureAlloc(pic)) {
    PrintWebPError("input data", VP8_STATUS_OUT_OF_MEMORY);
    return 0;
  }
  // Decode straight into the picture's planes.
  output_buffer->is_external_memory = 1;
  if (pic->use_argb) {
    // BGRA bytes are the 0xAARRGGBB words in memory.
    output_buffer->colorspace = MODE_BGRA;
    output_buffer->u.RGBA.rgba = reinterpret_cast<uint8_t*>(pic->argb);
    // Picture strides count pixels, decoder strides count bytes: an argb_stride of 10 gives 40
    // bytes per row, and 5 rows give a size of 200.
    output_buffer->u.RGBA.stride = pic->argb_stride * 4;
    output_buffer->u.RGBA.size =
        static_cast<size_t>(output_buffer->u.RGBA.stride) * pic->height;
  } else {
    output_buffer->colorspace = has_alpha ? MODE_YUVA : MODE_YUV;
    WebPYUVABuffer* const yuva = &output_buffer->u.YUVA;
    // Rounds up so that an odd last luma row still has chroma: a height of 5 gives (5 + 1) / 2 = 3
    // rows.
    const size_t uv_rows = static_cast<size_t>(pic->height + 1) / 2;
    yuva->y = pic->y;
    yuva->u = pic->u;
    yuva->v = pic->v;
    yuva->a = has_alpha ? pic->a : nullptr;
    yuva->y_stride = pic->y_stride;
    yuva->u_stride = yuva->v_stride = pic->uv_stride;
    yuva->a_stride = has_alpha ? pic->a_stride : 0;
    yuva->y_size = static_cast<size_t>(pic->y_stride) * pic->height;
    yuva->u_size = yuva->v_size = static_cast<size_t>(pic->uv_stride) * uv_rows;
    yuva->a_size =
        has_alpha ? static_cast<size_t>(pic->a_stride) * pic->height : 0;
  }
  status = DecodeWebP(data, data_size, &config);
  if (status != VP8_STATUS_OK) {
    PrintWebPError("input data", status);
    WebPPictureFree(pic);
    return 0;
  }
  // MODE_BGRA stores the file's own alpha, so dropping it means forcing the top byte: 0x80102030
  // becomes 0xff102030. The YUV path bound no alpha plane and needs no such pass.
  if (!keep_alpha && pic->use_argb) {
    for (int y = 0; y < pic->height; ++y) {
      uint32_t* const row = pic->argb + y * pic->argb_stride;
      for (int x = 0; x < pic->width; ++x) row[x] |= 0xff000000u;
    }
  }
  // With is_external_memory set, this leaves the pixels alone; they belong to the picture.
  WebPFreeDecBuffer(output_buffer);
  if (metadata != nullptr && !ExtractMetadata(data, data_size, metadata)) {
    PrintWebPError("metadata", VP8_STATUS_BITSTREAM_ERROR);
    WebPPictureFree(pic);
    return 0;
  }
  return 1;
}

// JPEG sources through libjpeg, read from memory; APP1 (EXIF, XMP) and
// APP2 (ICC profile segments) metadata.
#include <setjmp.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "imageio/image_dec.h"
#include "imageio/imageio_util.h"
#include "src/utils/utils.h"

// libjpeg unwinds with longjmp: nothing with a destructor may live in the
// functions between setjmp and the library calls.

namespace {

constexpr int kICCMarker = JPEG_APP0 + 2;
constexpr size_t kICCPSignatureLength = 12;  // "ICC_PROFILE" and a zero
constexpr size_t kICCPSkipLength = 14;       // signature, sequence, count

struct ICCPSegment {
  const uint8_t* data;
  size_t data_length;
  int seq;  // 1-based sequence number
};

// pub has to stay the first member: libjpeg only hands back a jpeg_error_mgr pointer, and the exit
// handlers cast it to ErrorManager to reach setjmp_buffer.
struct ErrorManager {
  struct jpeg_error_mgr pub;
  jmp_buf setjmp_buffer;
};

// As in ErrorManager, pub comes first so that cinfo->src can be cast back to the whole struct. The
// bytes are borrowed and must outlive the decompressor.
struct JPEGReadContext {
  struct jpeg_source_mgr pub;
  const uint8_t* data;
  size_t data_size;
};

}  // namespace

// Reassembles the profile from its APP2 segments, which may come in any
// order but must be complete and consistent.
static int StoreICCP(j_decompress_ptr dinfo, MetadataPayload* const iccp) {
  // A sequence number is one byte and zero is refused below, so seq - 1 stays within 0 .. 254. The
  // slots point into libjpeg's saved markers and own nothing.
  ICCPSegment segments[255];
  int expected_count = 0;
  int actual_count = 0;
  int seq_max = 0;
  size_t total_size = 0;
  std::memset(segments, 0, sizeof(segments));
  for (jpeg_saved_marker_ptr marker = dinfo->marker_list; marker != nullptr;
       marker = marker->next) {
    // Comparing 12 bytes takes in the terminating zero of the literal. Requiring more than 14
    // bytes makes the sequence and count bytes readable and leaves at least one byte of payload.
    if (marker->marker != kICCMarker || marker->data_length <= kICCPSkipLength ||
        std::memcmp(marker->data, "ICC_PROFILE", kICCPSignatureLength) != 0) {
      continue;
    }
    const uint8_t* const payload = marker->data + kICCPSkipLength;
    const size_t payload_size = marker->data_length - kICCPSkipLength;
    const int seq = marker->data[kICCPSignatureLength];
    const int count = marker->data[kICCPSignatureLength + 1];
    if (payload_size == 0 || count == 0 || seq == 0) {
      std::fprintf(stderr,
                   "[ICCP] size (%d) / count (%d) / sequence number (%d)"
                   " cannot be 0!\n",
                   static_cast<int>(payload_size), count, seq);
      return 0;
    }
    if (expected_count == 0) {
      expected_count = count;
    } else if (expected_count != count) {
      std::fprintf(stderr, "[ICCP] Inconsistent segment count (%d / %d)!\n",
                   expected_count, count);
      return 0;
    }
    ICCPSegment* const segment = &segments[seq - 1];
    // The array starts zeroed and stored payloads are never empty, so a nonzero length means the
    // slot is taken.
    if (segment->data_length != 0) {
      std::fprintf(stderr, "[ICCP] Duplicate segment number (%d)!\n", seq);
      return 0;
    }
    segment->data = payload;
    segment->data_length = payload_size;
    segment->seq = seq;
    total_size += payload_size;
    if (seq > seq_max) seq_max = seq;
    ++actual_count;
  }
  // A picture without a profile is a success, and iccp is left as it was.
  if (actual_count == 0) return 1;
  // Duplicates are already refused, so the highest number equals the number of segments only when
  // there is no gap. Segments 1 and 3 give a maximum of 3 against a count of 2 and fail here.
  if (seq_max != actual_count) {
    std::fprintf(stderr,
                 "[ICCP] Discontinuous segments, expected: %d actual: %d!\n",
                 actual_count, seq_max);
    return 0;
  }
  // Catches missing segments at the end: 1 and 2 of a declared 3 have no gap, but 2 differs from
  // 3.
  if (expected_count != actual_count) {
    std::fprintf(stderr,
                 "[ICCP] Segment count: %d does not match expected: %d!\n",
                 actual_count, expected_count);
    return 0;
  }
  // Slots 0 .. actual_count - 1 are all filled, in sequence order.
  uint8_t* const bytes = static_cast<uint8_t*>(std::malloc(total_size));
  // The buffer comes from malloc() because MetadataFree releases payloads with free(). Nothing has
  // been stored in iccp yet, so failing here leaves it unchanged.
  if (bytes == nullptr) return 0;
  size_t offset = 0;
  for (int i = 0; i < actual_count; ++i) {
    std::memcpy(bytes + offset, segments[i].data, segments[i].data_length);
    offset += segments[i].data_length;
  }
  iccp->bytes = bytes;
  iccp->size = total_size;
  return 1;
}

// Works on the markers libjpeg saved while reading, so it finds only the types requested with
// jpeg_save_markers. Returning 0 may leave some payloads filled; ReadJPEG then releases them with
// MetadataFree.
static int ExtractMetadataFromJPEG(j_decompress_ptr dinfo,
                                   Metadata* const metadata) {
  static const struct {
    int marker;
    const char* signature;
    size_t signature_length;
    size_t storage_offset;
  } kJPEGMetadataMap[] = {
      // "Exif" and two zero bytes.
      {JPEG_APP0 + 1, "Exif\0", 6, offsetof(Metadata, exif)},
      // The XMP namespace, with its terminating zero.
      {JPEG_APP0 + 1, "http://ns.adobe.com/xap/1.0/", 29,
       offsetof(Metadata, xmp)},
  };
  if (!StoreICCP(dinfo, &metadata->iccp)) return 0;
  for (jpeg_saved_marker_ptr marker = dinfo->marker_list; marker != nullptr;
       marker = marker->next) {
    for (const auto& entry : kJPEGMetadataMap) {
      // The length must exceed the signature, both to keep memcmp in bounds and because
      // MetadataCopy fails on an empty payload, which would fail the whole read.
      if (marker->marker == entry.marker &&
          marker->data_length > entry.signature_length &&
          !std::memcmp(marker->data, entry.signature,
                       entry.signature_length)) {
        MetadataPayload* const payload = reinterpret_cast<MetadataPayload*>(
            reinterpret_cast<uint8_t*>(metadata) + entry.storage_offset);
        // The first marker of a kind wins; later ones are reported and skipped without failing the
        // read.
        if (payload->bytes == nullptr) {
          const char* const bytes =
              reinterpret_cast<const char*>(marker->data) +
              entry.signature_length;
          const size_t length = marker->data_length - entry.signature_length;
          if (!MetadataCopy(bytes, length, payload)) return 0;
        } else {
          std::fprintf(stderr, "Ignoring additional '%s' marker\n",
                       entry.signature);
        }
      }
    }
  }
  return 1;
}

// libjpeg requires that error_exit does not return. This one prints the message and jumps to the
// setjmp of the reading function, whose frame must still be active.
static void ErrorExit(j_common_ptr dinfo) {
  ErrorManager* const err = reinterpret_cast<ErrorManager*>(dinfo->err);
  dinfo->err->output_message(dinfo);
  longjmp(err->setjmp_buffer, 1);
}

// libjpeg calls this when it starts reading the header. The whole input becomes one full buffer,
// so no refill is ever needed for complete data.
static void ContextInit(j_decompress_ptr cinfo) {
  JPEGReadContext* const ctx = reinterpret_cast<JPEGReadContext*>(cinfo->src);
  ctx->pub.next_input_byte = ctx->data;
  ctx->pub.bytes_in_buffer = ctx->data_size;
}

// All the data is there from the start: asking for more is an error.
static boolean ContextFill(j_decompress_ptr cinfo) {
  // ERREXIT goes through error_exit, which jumps away; the return below only satisfies the
  // signature.
  ERREXIT(cinfo, JERR_FILE_READ);
  return FALSE;
}

static void ContextSkip(j_decompress_ptr cinfo, long jump_size) {
  JPEGReadContext* const ctx = reinterpret_cast<JPEGReadContext*>(cinfo->src);
  if (jump_size <= 0) return;
  const size_t jump = static_cast<size_t>(jump_size);
  // A skip past the end just empties the buffer, and the next read then fails in ContextFill. With
  // 4 bytes left, a skip of 10 advances by 4 and leaves 0.
  if (jump > ctx->pub.bytes_in_buffer) {
    ctx->pub.next_input_byte += ctx->pub.bytes_in_buffer;
    ctx->pub.bytes_in_buffer = 0;
  } else {
    ctx->pub.next_input_byte += jump;
    ctx->pub.bytes_in_buffer -= jump;
  }
}

// Nothing to release, since the input belongs to the caller.
static void ContextTerm(j_decompress_ptr) {}

// Points a created decompressor at the bytes in memory.
static void SetMemorySource(j_decompress_ptr dinfo, JPEGReadContext* const ctx,
                            const uint8_t* const data, size_t data_size) {
  // dinfo keeps a pointer to ctx, so ctx must live until the decompressor is destroyed.
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->data = data;
  ctx->data_size = data_size;
  ctx->pub.init_source = ContextInit;
  ctx->pub.fill_input_buffer = ContextFill;
  ctx->pub.skip_input_data = ContextSkip;
  ctx->pub.resync_to_restart = jpeg_resync_to_restart;
  ctx->pub.term_source = ContextTerm;
  dinfo->src = reinterpret_cast<struct jpeg_source_mgr*>(ctx);
}

static void QuietErrorExit(j_common_ptr dinfo) {
  longjmp(reinterpret_cast<ErrorManager*>(dinfo->err)->setjmp_buffer, 1);
}

// Replacing error_exit alone would not silence libjpeg, as its warnings also go through
// output_message.
static void NoMessage(j_common_ptr) {}

// Parses only the header and decodes no pixels. width and height are written only on success.
int ReadJPEGDimensions(const uint8_t* const data, size_t data_size,
                       int* const width, int* const height) {
  struct jpeg_decompress_struct dinfo;
  ErrorManager jerr;
  JPEGReadContext ctx;
  if (data == nullptr || data_size == 0) return 0;
  // An error can strike before jpeg_create_decompress has finished. With the struct zeroed,
  // jpeg_destroy_decompress sees a null memory manager and has nothing to free.
  std::memset(&dinfo, 0, sizeof(dinfo));
  dinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = QuietErrorExit;  // the reader reports what is wrong
  jerr.pub.output_message = NoMessage;
  if (setjmp(jerr.setjmp_buffer)) {
    jpeg_destroy_decompress(&dinfo);
    return 0;
  }
  jpeg_create_decompress(&dinfo);
  // Must follow jpeg_create_decompress, which clears the struct except for a few fields such as
  // err and would wipe src.
  SetMemorySource(&dinfo, &ctx, data, data_size);
  jpeg_read_header(&dinfo, TRUE);
  *width = static_cast<int>(dinfo.image_width);
  *height = static_cast<int>(dinfo.image_height);
  jpeg_destroy_decompress(&dinfo);
  return 1;
}

// Decodes to a temporary RGB buffer, collects the metadata, then imports the pixels into pic.
// keep_alpha has no effect because the output is always three-channel RGB. On failure the metadata
// is released as well.
int ReadJPEG(const uint8_t* const data, size_t data_size,
             WebPPicture* const pic, int keep_alpha, Metadata* const metadata) {
  (void)keep_alpha;
  volatile int ok = 0;
  // Assigned after setjmp and read after a longjmp: without volatile its value would be
  // indeterminate there and the buffer could leak or be freed wrongly.
  uint8_t* volatile rgb = nullptr;
  struct jpeg_decompress_struct dinfo;
  ErrorManager jerr;
  JPEGReadContext ctx;
  if (data == nullptr || data_size == 0 || pic == nullptr) return 0;

  std::memset(&dinfo, 0, sizeof(dinfo));
  dinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = ErrorExit;
  // setjmp returns 0 when first called and 1 when ErrorExit jumps back. The explicit checks below
  // enter the same cleanup through the label.
  if (setjmp(jerr.setjmp_buffer)) {
  Error:
    MetadataFree(metadata);
    jpeg_destroy_decompress(&dinfo);
    WebPSafeFree(rgb);
    return 0;
  }
  jpeg_create_decompress(&dinfo);
  SetMemorySource(&dinfo, &ctx, data, data_size);

  // libjpeg discards these markers by default, so saving must be requested before the header is
  // read. 0xffff covers the longest possible marker.
  if (metadata != nullptr) {
    jpeg_save_markers(&dinfo, JPEG_APP0 + 1, 0xffff);  // EXIF, XMP
    jpeg_save_markers(&dinfo, kICCMarker, 0xffff);     // ICC profile
  }
  jpeg_read_header(&dinfo, TRUE);
  // jpeg_read_header sets default output parameters, so these choices must come after it and
  // before jpeg_start_decompress.
  dinfo.out_color_space = JCS_RGB;
  dinfo.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&dinfo);
  if (dinfo.output_components != 3) goto Error;
  {
    const int width = static_cast<int>(dinfo.output_width);
    const int height = static_cast<int>(dinfo.output_height);
    // Computed in 64 bits and checked together with the height before allocating. A width of 5
    // gives 15 bytes per row, without padding.
    const uint64_t stride = static_cast<uint64_t>(width) * 3;
    if (width <= 0 || height <= 0 ||
        !ImgIoUtilCheckSizeArgumentsOverflow(stride, height)) {
      goto Error;
    }
    rgb = static_cast<uint8_t*>(WebPSafeMalloc(stride, height));
    if (rgb == nullptr) goto Error;
    // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and
    // ends the loop.
    while (dinfo.output_scanline < dinfo.output_height) {
      JSAMPROW row = rgb + dinfo.output_scanline * stride;
      if (jpeg_read_scanlines(&dinfo, &row, 1) != 1) goto Error;
    }
    // Must run before jpeg_finish_decompress, which releases the saved markers.
    if (metadata != nullptr && !ExtractMetadataFromJPEG(&dinfo, metadata)) {
      std::fprintf(stderr, "Error extracting JPEG metadata!\n");
      goto Error;
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);

    // The import takes its dimensions from pic, so they are set first.
    pic->width = width;
    pic->height = height;
    ok = WebPPictureImportRGB(pic, rgb, static_cast<int>(stride));
  }
  WebPSafeFree(rgb);
  // A failed import also drops the metadata, so a return of 0 never leaves any behind.
  if (!ok) MetadataFree(metadata);
  return ok;
}

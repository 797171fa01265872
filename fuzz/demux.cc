// Demultiplexer over whole and partial data: every frame and chunk it hands
// out must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/api/demux.h"

namespace {

void CheckRange(const WebPData& d, const uint8_t* data, size_t size) {
  // The order matters: d.size > size is tested before size - d.size is computed, so the unsigned
  // subtraction cannot wrap. With size 100 and d.size 30, an offset of 70 passes and 71 aborts.
  if (d.bytes < data || d.size > size || d.bytes - data > static_cast<ptrdiff_t>(size - d.size)) {
    abort();
  }
}

// Goes forward to the last frame and then back, so both directions are checked, and does the same
// for each chunk tag. Iterators are released whether or not the lookup succeeded, and before the
// caller deletes the demuxer.
void Walk(const WebPDemuxer* dmux, const uint8_t* data, size_t size) {
  const int frames = static_cast<int>(WebPDemuxGetI(dmux, WEBP_FF_FRAME_COUNT));
  WebPIterator it;
  if (WebPDemuxGetFrame(dmux, 1, &it)) {
    do {
      CheckRange(it.fragment, data, size);
      if (it.frame_num > frames) abort();
    } while (WebPDemuxNextFrame(&it));
    while (WebPDemuxPrevFrame(&it)) CheckRange(it.fragment, data, size);
  }
  WebPDemuxReleaseIterator(&it);
  static const char* const kTags[] = {"ICCP", "EXIF", "XMP ", "ALPH", "ANIM", "ANMF"};
  for (const char* tag : kTags) {
    WebPChunkIterator ci;
    if (WebPDemuxGetChunk(dmux, tag, 1, &ci)) {
      do CheckRange(ci.chunk, data, size);
      while (WebPDemuxNextChunk(&ci));
      while (WebPDemuxPrevChunk(&ci)) CheckRange(ci.chunk, data, size);
    }
    WebPDemuxReleaseChunkIterator(&ci);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WebPData webp_data = {data, size};
  for (int partial = 0; partial <= 1; ++partial) {
    WebPDemuxState state;
    WebPDemuxer* const dmux =
        WebPDemuxInternal(&webp_data, partial, &state, WEBP_DEMUX_ABI_VERSION);
    if (dmux != nullptr) {
      // In whole-file mode a demuxer is only acceptable for a complete file; in partial mode any
      // state may come with one.
      if (!partial && state != WEBP_DEMUX_DONE) abort();
      Walk(dmux, data, size);
      WebPDemuxDelete(dmux);
    }
  }
  return 0;
}

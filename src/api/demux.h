// Demultiplexer of the codec library: indexes the frames and chunks of a
// WebP file held in the caller's memory, without decoding image data. The
// bytes must outlive the demuxer.
#ifndef VOR_API_DEMUX_H_
#define VOR_API_DEMUX_H_

#include "types.h"  // beside this header, here and where installed

#define WEBP_DEMUX_ABI_VERSION 0x0107

// A borrowed byte range.
typedef struct WebPData {
  const uint8_t* bytes;
  size_t size;
} WebPData;

static inline void WebPDataInit(WebPData* data) {
  if (data != nullptr) {
    data->bytes = nullptr;
    data->size = 0;
  }
}

// What happens to a frame's area before the next frame is drawn.
typedef enum WebPMuxAnimDispose {
  WEBP_MUX_DISPOSE_NONE = 0,
  WEBP_MUX_DISPOSE_BACKGROUND = 1
} WebPMuxAnimDispose;

// How a frame is drawn over the canvas.
typedef enum WebPMuxAnimBlend {
  WEBP_MUX_BLEND = 0,
  WEBP_MUX_NO_BLEND = 1
} WebPMuxAnimBlend;

typedef enum WebPDemuxState {
  WEBP_DEMUX_PARSE_ERROR = -1,     // invalid data, or partial data refused
  WEBP_DEMUX_PARSING_HEADER = 0,   // not enough data for the headers yet
  WEBP_DEMUX_PARSED_HEADER = 1,    // headers parsed, frames may be missing
  WEBP_DEMUX_DONE = 2              // whole file parsed
} WebPDemuxState;

typedef enum WebPFormatFeature {
  WEBP_FF_FORMAT_FLAGS = 0,      // VP8X flags (WebPFeatureFlags)
  WEBP_FF_CANVAS_WIDTH = 1,
  WEBP_FF_CANVAS_HEIGHT = 2,
  WEBP_FF_LOOP_COUNT = 3,
  WEBP_FF_BACKGROUND_COLOR = 4,
  WEBP_FF_FRAME_COUNT = 5        // may grow while parsing partial data
} WebPFormatFeature;

typedef struct WebPDemuxer WebPDemuxer;

// Frame accessors fill this caller-owned record.
typedef struct WebPIterator {
  int frame_num;        // 1-based
  int num_frames;
  int x_offset, y_offset;
  int width, height;
  int duration;
  WebPMuxAnimDispose dispose_method;
  int complete;         // 0 when the frame's data is still partial
  WebPData fragment;    // ALPH (if any) through the end of the image chunk
  int has_alpha;
  WebPMuxAnimBlend blend_method;
  uint32_t pad[2];
  void* private_;
} WebPIterator;

// Chunk accessors fill this caller-owned record.
typedef struct WebPChunkIterator {
  int chunk_num;        // 1-based
  int num_chunks;
  WebPData chunk;       // payload, without header or padding
  uint32_t pad[6];
  void* private_;
} WebPChunkIterator;

// Returns null on a version mismatch, invalid data, or partial data when
// allow_partial is 0; `state` (may be null) receives the final state.
WebPDemuxer* WebPDemuxInternal(const WebPData* data, int allow_partial,
                               WebPDemuxState* state, int version);

static inline WebPDemuxer* WebPDemux(const WebPData* data) {
  return WebPDemuxInternal(data, 0, nullptr, WEBP_DEMUX_ABI_VERSION);
}

// Accepts a file cut short; frames and chunks found so far are indexed.
static inline WebPDemuxer* WebPDemuxPartial(const WebPData* data,
                                            WebPDemuxState* state) {
  return WebPDemuxInternal(data, 1, state, WEBP_DEMUX_ABI_VERSION);
}

void WebPDemuxDelete(WebPDemuxer* dmux);

// 0 for a null demuxer or an unknown feature.
uint32_t WebPDemuxGetI(const WebPDemuxer* dmux, WebPFormatFeature feature);

// Frame `frame` (1-based; 0 selects the last one). 1 on success.
int WebPDemuxGetFrame(const WebPDemuxer* dmux, int frame, WebPIterator* iter);
int WebPDemuxNextFrame(WebPIterator* iter);
int WebPDemuxPrevFrame(WebPIterator* iter);
void WebPDemuxReleaseIterator(WebPIterator* iter);

// Chunk `chunk_number` (1-based; 0 the last one) of the stored chunks with
// this FourCC: metadata announced by the VP8X flags and unknown chunks.
int WebPDemuxGetChunk(const WebPDemuxer* dmux, const char fourcc[4],
                      int chunk_number, WebPChunkIterator* iter);
int WebPDemuxNextChunk(WebPChunkIterator* iter);
int WebPDemuxPrevChunk(WebPChunkIterator* iter);
void WebPDemuxReleaseChunkIterator(WebPChunkIterator* iter);

// major << 16 | minor << 8 | revision.
int WebPGetDemuxVersion(void);

#endif  // VOR_API_DEMUX_H_

/*
 * Indexes a WebP file held in the caller's memory and serves its frames and metadata chunks
 * through iterators. WebPDemuxInternal reads the RIFF header, picks a parser by the first chunk's
 * tag, and the parsers move the shared MemBuffer cursor forward while appending Frame and Chunk
 * records to the demuxer's lists. A validator then checks the whole result before it is handed
 * out. The records hold offsets and the iterators hold pointers into the input, so those bytes
 * must outlive both the demuxer and its iterators. Data without a RIFF header is tried as a single
 * raw image.
 */
#include "src/api/demux.h"

#include <cstring>

#include "src/dec/webp_parse.h"
#include "src/utils/riff_layout.h"
#include "src/utils/utils.h"

namespace {

// Four bytes of background colour and two of loop count.
constexpr uint32_t kANIMChunkSize = 6;
// Five 24-bit fields (x, y, width, height, duration) and one byte of flags: 5 * 3 + 1 = 16.
constexpr uint32_t kANMFChunkSize = 16;
constexpr uint64_t kMaxImageArea = 1ULL << 32;

// PARSE_NEED_MORE_DATA is not a failure in itself: with partial input the demuxer is still
// returned with what was found so far. PARSE_ERROR discards everything.
enum ParseStatus { PARSE_OK = 0, PARSE_NEED_MORE_DATA = 1, PARSE_ERROR = 2 };

// Offsets into the caller's bytes.
struct MemBuffer {
  // Once ReadHeader has succeeded, start_ <= end_ <= riff_end_ holds. The parsers keep it by
  // testing sizes before they read or skip.
  size_t start_;     // read position
  size_t end_;       // end of available data
  size_t riff_end_;  // RIFF size + 8, 0 without RIFF
  size_t buf_size_;  // available bytes, cut to riff_end_
  const uint8_t* buf_;
};

struct ChunkData {
  size_t offset_;  // file offset of the chunk header
  size_t size_;    // header + payload available; 0 when absent
};

struct Frame {
  int x_offset_, y_offset_;
  int width_, height_;
  int has_alpha_;
  int duration_;
  WebPMuxAnimDispose dispose_method_;
  WebPMuxAnimBlend blend_method_;
  int frame_num_;  // 1-based; 0 while neither image nor alpha was stored
  int complete_;   // the image chunk is entirely available
  // These sizes include the padding byte and are cut at the end of partial data, unlike the one in
  // Chunk.
  ChunkData img_components_[2];  // [0] image, [1] alpha
  Frame* next_;
};

struct Chunk {
  ChunkData data_;  // header offset, 8 + unpadded payload size
  Chunk* next_;
};

}  // namespace

// Must be allocated zeroed, as InitDemux sets only the fields that start at something else. It
// must not be copied or moved, because the tail pointers may point into the record itself.
struct WebPDemuxer {
  MemBuffer mem_;
  WebPDemuxState state_;
  int is_ext_format_;
  uint32_t feature_flags_;
  int canvas_width_, canvas_height_;
  int loop_count_;
  uint32_t bgcolor_;
  int num_frames_;
  Frame* frames_;
  // Address of the null link that ends the list: frames_ itself while the list is empty, then the
  // last frame's next_. Appending thus needs no walk and no special case.
  Frame** frames_tail_;
  Chunk* chunks_;  // metadata and unknown chunks
  Chunk** chunks_tail_;
};

namespace {

// Ties the tag of a file's first chunk to the parser for that layout and to the check run on its
// result.
struct ChunkParser {
  uint8_t id[4];
  ParseStatus (*parse)(WebPDemuxer* dmux);
  int (*valid)(const WebPDemuxer* dmux);
};

// ---- Reading the buffer ----

void InitMemBuffer(MemBuffer* mem, const uint8_t* data, size_t size) {
  mem->buf_ = data;
  mem->end_ = mem->buf_size_ = size;
  mem->riff_end_ = 0;
  mem->start_ = 0;
}

size_t MemDataSize(const MemBuffer* mem) { return mem->end_ - mem->start_; }

// True when `size` bytes from the read position would pass the RIFF end.
bool SizeIsInvalid(const MemBuffer* mem, size_t size) {
  // Meaningful only after ReadHeader has set riff_end_. Failing this test means that the sizes in
  // the file contradict each other, which more data cannot cure, whereas exceeding MemDataSize may
  // only mean that bytes have yet to arrive.
  return size > mem->riff_end_ - mem->start_;
}

void Skip(MemBuffer* mem, size_t size) { mem->start_ += size; }
void Rewind(MemBuffer* mem, size_t size) { mem->start_ -= size; }
const uint8_t* GetBuffer(const MemBuffer* mem) { return mem->buf_ + mem->start_; }

uint8_t ReadByte(MemBuffer* mem) { return mem->buf_[mem->start_++]; }

// Little-endian read of n bytes, at most 4, without a bounds check: the caller must have compared
// MemDataSize first. The bytes 10 02 00 with n = 3 give 0x210 = 528.
uint32_t ReadLE(MemBuffer* mem, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(mem->buf_[mem->start_ + i]) << (8 * i);
  mem->start_ += n;
  return v;
}

bool TagIs(const uint8_t* p, const char tag[5]) { return memcmp(p, tag, RIFF_TAG_SIZE) == 0; }

// ---- Records ----

void InitDemux(WebPDemuxer* dmux, const MemBuffer* mem) {
  dmux->state_ = WEBP_DEMUX_PARSING_HEADER;
  // Kept for files without an ANIM chunk, which is what overwrites the loop count and the
  // background colour.
  dmux->loop_count_ = 1;
  dmux->bgcolor_ = 0xffffffffu;  // white
  // Marks the canvas as unknown; the validators refuse sizes of zero or less once the header
  // counts as parsed.
  dmux->canvas_width_ = -1;
  dmux->canvas_height_ = -1;
  dmux->frames_tail_ = &dmux->frames_;
  dmux->chunks_tail_ = &dmux->chunks_;
  dmux->mem_ = *mem;
}

// The list takes ownership of the frame, which WebPDemuxDelete frees later, so the caller must not
// free it after this call.
void AddFrame(WebPDemuxer* dmux, Frame* frame) {
  frame->next_ = nullptr;
  *dmux->frames_tail_ = frame;
  dmux->frames_tail_ = &frame->next_;
}

// Records where a chunk lies without copying its payload. Returns 0 only when the allocation
// fails.
int StoreChunk(WebPDemuxer* dmux, size_t start_offset, uint32_t size) {
  Chunk* const chunk = static_cast<Chunk*>(WebPSafeCalloc(1ULL, sizeof(*chunk)));
  if (chunk == nullptr) return 0;
  chunk->data_.offset_ = start_offset;
  chunk->data_.size_ = size;
  *dmux->chunks_tail_ = chunk;
  dmux->chunks_tail_ = &chunk->next_;
  return 1;
}

// Feature probe of one "VP8 " / "VP8L" chunk (header included).
VP8StatusCode GetChunkFeatures(const uint8_t* data, size_t size, int* width,
                               int* height, int* has_alpha) {
  // A lone chunk has no VP8X to fall back on, so one cut inside the bitstream header gives
  // VP8_STATUS_NOT_ENOUGH_DATA and no size.
  return ParseHeadersInternal(data, size, width, height, has_alpha, nullptr,
                              nullptr, nullptr);
}

// ---- Frames ----

// Collects the chunks of one frame: an optional ALPH, then VP8 or VP8L.
ParseStatus StoreFrame(int frame_num, uint32_t min_size, MemBuffer* mem,
                       Frame* frame) {
  int alpha_chunks = 0;
  int image_chunks = 0;
  // For an animation min_size is the rest of the ANMF payload, so a frame whose payload has not
  // all arrived is not stored. ParseSingleImage passes 0 and can keep a partly loaded image.
  bool done = MemDataSize(mem) < RIFF_CHUNK_HEADER_SIZE || MemDataSize(mem) < min_size;
  ParseStatus status = PARSE_OK;
  if (done) return PARSE_NEED_MORE_DATA;

  do {
    const size_t chunk_start_offset = mem->start_;
    const uint8_t* const tag = GetBuffer(mem);
    Skip(mem, RIFF_TAG_SIZE);
    const uint32_t payload_size = ReadLE(mem, 4);
    // Bounding the size first also keeps the padding step below from wrapping in 32 bits.
    if (payload_size > MAX_CHUNK_PAYLOAD) return PARSE_ERROR;
    const uint32_t payload_size_padded = payload_size + (payload_size & 1);
    if (SizeIsInvalid(mem, payload_size_padded)) return PARSE_ERROR;
    // Takes what is there of a truncated payload. With 1000 bytes announced and 300 left,
    // chunk_size is 308 and the status asks for more data, yet the chunk is still recorded.
    const size_t payload_available =
        payload_size_padded > MemDataSize(mem) ? MemDataSize(mem) : payload_size_padded;
    const size_t chunk_size = RIFF_CHUNK_HEADER_SIZE + payload_available;
    if (payload_size_padded > MemDataSize(mem)) status = PARSE_NEED_MORE_DATA;

    const bool is_vp8l = TagIs(tag, "VP8L");
    // A second ALPH fails this test and falls to the last branch, which ends the frame in front of
    // it.
    if (TagIs(tag, "ALPH") && alpha_chunks == 0) {
      ++alpha_chunks;
      frame->img_components_[1].offset_ = chunk_start_offset;
      frame->img_components_[1].size_ = chunk_size;
      frame->has_alpha_ = 1;
      // Setting the number marks the frame as holding something; ParseAnimationFrame drops frames
      // where it is still 0.
      frame->frame_num_ = frame_num;
      Skip(mem, payload_available);
    } else if (is_vp8l && alpha_chunks > 0) {
      return PARSE_ERROR;  // VP8L carries its own alpha
    } else if ((is_vp8l || TagIs(tag, "VP8 ")) && image_chunks == 0) {
      int width = 0, height = 0, has_alpha = 0;
      const VP8StatusCode vp8_status =
          GetChunkFeatures(mem->buf_ + chunk_start_offset, chunk_size, &width,
                           &height, &has_alpha);
      // Too few bytes to read the image size is excusable only when the chunk itself is cut. In a
      // complete chunk the same answer means a corrupt image.
      if (status == PARSE_NEED_MORE_DATA &&
          vp8_status == VP8_STATUS_NOT_ENOUGH_DATA) {
        return PARSE_NEED_MORE_DATA;
      }
      if (vp8_status != VP8_STATUS_OK) return PARSE_ERROR;
      ++image_chunks;
      frame->img_components_[0].offset_ = chunk_start_offset;
      frame->img_components_[0].size_ = chunk_size;
      // Replaces the size from an ANMF header with the one the bitstream states.
      frame->width_ = width;
      frame->height_ = height;
      // Or-ed in, since a lossy image reports no alpha of its own while an ALPH chunk before it
      // has already set the field.
      frame->has_alpha_ |= has_alpha;
      frame->frame_num_ = frame_num;
      // Must use the status of this chunk, before the end-of-data test below can change it.
      frame->complete_ = (status == PARSE_OK);
      Skip(mem, payload_available);
    } else {
      // Another frame's chunk or a top-level one: leave it to the caller.
      Rewind(mem, RIFF_CHUNK_HEADER_SIZE);
      done = true;
    }

    // Reaching the RIFF end is a regular finish. Running out of bytes before it means that another
    // header should follow.
    if (mem->start_ == mem->riff_end_) {
      done = true;
    } else if (MemDataSize(mem) < RIFF_CHUNK_HEADER_SIZE) {
      status = PARSE_NEED_MORE_DATA;
    }
  } while (!done && status == PARSE_OK);
  return status;
}

ParseStatus NewFrame(const MemBuffer* mem, uint32_t min_size,
                     uint32_t actual_size, Frame** frame) {
  // The order matters: a frame that cannot fit in the RIFF chunk or is too small for its fixed
  // fields is an error even when the data is partial.
  if (SizeIsInvalid(mem, min_size)) return PARSE_ERROR;
  if (actual_size < min_size) return PARSE_ERROR;
  if (MemDataSize(mem) < min_size) return PARSE_NEED_MORE_DATA;
  *frame = static_cast<Frame*>(WebPSafeCalloc(1ULL, sizeof(**frame)));
  return *frame == nullptr ? PARSE_ERROR : PARSE_OK;
}

// One ANMF chunk whose header was read; `frame_chunk_size` is its padded
// payload size.
ParseStatus ParseAnimationFrame(WebPDemuxer* dmux, uint32_t frame_chunk_size) {
  const bool is_animation = (dmux->feature_flags_ & ANIMATION_FLAG) != 0;
  MemBuffer* const mem = &dmux->mem_;
  Frame* frame = nullptr;
  ParseStatus status = NewFrame(mem, kANMFChunkSize, frame_chunk_size, &frame);
  if (status != PARSE_OK) return status;
  // Cannot wrap, because NewFrame refused sizes below 16.
  const uint32_t anmf_payload_size = frame_chunk_size - kANMFChunkSize;

  // Offsets are stored halved, so frames start on even coordinates: a stored 5 means 10.
  frame->x_offset_ = 2 * static_cast<int>(ReadLE(mem, 3));
  frame->y_offset_ = 2 * static_cast<int>(ReadLE(mem, 3));
  frame->width_ = 1 + static_cast<int>(ReadLE(mem, 3));
  frame->height_ = 1 + static_cast<int>(ReadLE(mem, 3));
  frame->duration_ = static_cast<int>(ReadLE(mem, 3));
  // Bit 0 selects disposal to the background, and bit 1 set means no blending.
  const int bits = ReadByte(mem);
  frame->dispose_method_ =
      (bits & 1) ? WEBP_MUX_DISPOSE_BACKGROUND : WEBP_MUX_DISPOSE_NONE;
  frame->blend_method_ = (bits & 2) ? WEBP_MUX_NO_BLEND : WEBP_MUX_BLEND;
  if (static_cast<uint64_t>(frame->width_) * frame->height_ >= kMaxImageArea) {
    WebPSafeFree(frame);
    return PARSE_ERROR;
  }

  // Frames of a file without the animation flag are parsed and dropped.
  bool added_frame = false;
  status = StoreFrame(dmux->num_frames_ + 1, anmf_payload_size, mem, frame);
  // Only a frame with at least one stored chunk enters the list. Its number is num_frames_ + 1, so
  // the numbers stay consecutive from 1.
  if (status != PARSE_ERROR && is_animation && frame->frame_num_ > 0) {
    AddFrame(dmux, frame);
    ++dmux->num_frames_;
    added_frame = true;
  }
  // Until AddFrame has run, the frame belongs to this function and has to be freed here.
  if (!added_frame) WebPSafeFree(frame);
  return status;
}

// A simple file, or an image met at the top level of an extended file.
ParseStatus ParseSingleImage(WebPDemuxer* dmux) {
  MemBuffer* const mem = &dmux->mem_;
  // A still picture has one image, so a second one at the top level is an error.
  if (dmux->frames_ != nullptr) return PARSE_ERROR;
  if (SizeIsInvalid(mem, RIFF_CHUNK_HEADER_SIZE)) return PARSE_ERROR;
  if (MemDataSize(mem) < RIFF_CHUNK_HEADER_SIZE) return PARSE_NEED_MORE_DATA;

  Frame* const frame = static_cast<Frame*>(WebPSafeCalloc(1ULL, sizeof(*frame)));
  if (frame == nullptr) return PARSE_ERROR;

  // The frame number is fixed at 1, and the minimum of 0 lets a partly loaded image through.
  const ParseStatus status = StoreFrame(1, 0, &dmux->mem_, frame);
  if (status == PARSE_ERROR) {
    WebPSafeFree(frame);
    return status;
  }
  ChunkData* const image = &frame->img_components_[0];
  ChunkData* const alpha = &frame->img_components_[1];
  // An ALPH chunk counts only when the flags announce alpha. Dropping it
  // leaves the image's own alpha (the VP8L hint) in place.
  if (!(dmux->feature_flags_ & ALPHA_FLAG) && alpha->size_ > 0) {
    alpha->offset_ = 0;
    alpha->size_ = 0;
    frame->has_alpha_ = 0;
    if (image->size_ > 0) {
      int image_alpha = 0;
      // The field held the alpha of both chunks merged, so the image is probed again to recover
      // its own share.
      if (GetChunkFeatures(mem->buf_ + image->offset_, image->size_, nullptr,
                           nullptr, &image_alpha) == VP8_STATUS_OK) {
        frame->has_alpha_ = image_alpha;
      }
    }
  }
  // A simple file's canvas is its image; a lossless image may bring alpha.
  if (!dmux->is_ext_format_ && frame->width_ > 0 && frame->height_ > 0) {
    // The canvas is known from here on, which makes the validator check it even when the rest of
    // the image has yet to arrive.
    dmux->state_ = WEBP_DEMUX_PARSED_HEADER;
    dmux->canvas_width_ = frame->width_;
    dmux->canvas_height_ = frame->height_;
    if (frame->has_alpha_) dmux->feature_flags_ |= ALPHA_FLAG;
  }
  // Added even when the data ended before anything was stored. Such a frame keeps the number 0, so
  // GetFrame does not find it although num_frames_ is 1.
  AddFrame(dmux, frame);
  dmux->num_frames_ = 1;
  return status;
}

// The top-level chunks after VP8X.
ParseStatus ParseVP8XChunks(WebPDemuxer* dmux) {
  const bool is_animation = (dmux->feature_flags_ & ANIMATION_FLAG) != 0;
  MemBuffer* const mem = &dmux->mem_;
  int anim_chunks = 0;
  ParseStatus status = PARSE_OK;

  // The caller has made sure that one chunk header is available, and the test at the bottom of the
  // loop does the same for every further pass.
  do {
    const size_t chunk_start_offset = mem->start_;
    const uint8_t* const tag = GetBuffer(mem);
    Skip(mem, RIFF_TAG_SIZE);
    const uint32_t chunk_size = ReadLE(mem, 4);
    if (chunk_size > MAX_CHUNK_PAYLOAD) return PARSE_ERROR;
    const uint32_t chunk_size_padded = chunk_size + (chunk_size & 1);
    if (SizeIsInvalid(mem, chunk_size_padded)) return PARSE_ERROR;

    bool store_chunk = true;
    bool skip_chunk = false;
    if (TagIs(tag, "VP8X")) {
      return PARSE_ERROR;
    } else if (TagIs(tag, "ALPH") || TagIs(tag, "VP8 ") || TagIs(tag, "VP8L")) {
      // Every image of an animation sits in an ANMF chunk.
      if (anim_chunks > 0 || is_animation) return PARSE_ERROR;
      // Goes back to the chunk header, because StoreFrame reads the tag and size itself.
      Rewind(mem, RIFF_CHUNK_HEADER_SIZE);
      status = ParseSingleImage(dmux);
    } else if (TagIs(tag, "ANIM")) {
      if (chunk_size_padded < kANIMChunkSize) return PARSE_ERROR;
      if (MemDataSize(mem) < chunk_size_padded) {
        status = PARSE_NEED_MORE_DATA;
      } else if (anim_chunks == 0) {
        // Only the first ANIM chunk counts. Later ones are stepped over without being stored.
        ++anim_chunks;
        dmux->bgcolor_ = ReadLE(mem, 4);
        dmux->loop_count_ = static_cast<int>(ReadLE(mem, 2));
        Skip(mem, chunk_size_padded - kANIMChunkSize);
      } else {
        store_chunk = false;
        skip_chunk = true;
      }
    } else if (TagIs(tag, "ANMF")) {
      if (anim_chunks == 0) return PARSE_ERROR;  // ANIM comes first
      // The header stays consumed here, unlike for a single image: NewFrame and the reads after it
      // start at the ANMF payload.
      status = ParseAnimationFrame(dmux, chunk_size_padded);
    } else {
      if (TagIs(tag, "ICCP")) {
        // ICCP, EXIF and XMP chunks whose flag is missing in VP8X are skipped and cannot be found
        // through the iterators. Chunks with unknown tags are stored.
        store_chunk = (dmux->feature_flags_ & ICCP_FLAG) != 0;
      } else if (TagIs(tag, "EXIF")) {
        store_chunk = (dmux->feature_flags_ & EXIF_FLAG) != 0;
      } else if (TagIs(tag, "XMP ")) {
        store_chunk = (dmux->feature_flags_ & XMP_FLAG) != 0;
      }
      skip_chunk = true;
    }
    if (skip_chunk) {
      // Metadata is stored only when complete, so a chunk iterator never exposes a payload that
      // runs past the available data.
      if (chunk_size_padded <= MemDataSize(mem)) {
        if (store_chunk &&
            !StoreChunk(dmux, chunk_start_offset,
                        static_cast<uint32_t>(RIFF_CHUNK_HEADER_SIZE) + chunk_size)) {
          return PARSE_ERROR;
        }
        // Skips the padded size, while the record above keeps the unpadded one: a 5-byte payload
        // is stored as 13 and moves the cursor by 6.
        Skip(mem, chunk_size_padded);
      } else {
        status = PARSE_NEED_MORE_DATA;
      }
    }

    if (mem->start_ == mem->riff_end_) break;
    if (MemDataSize(mem) < RIFF_CHUNK_HEADER_SIZE) status = PARSE_NEED_MORE_DATA;
  } while (status == PARSE_OK);
  return status;
}

ParseStatus ParseVP8X(WebPDemuxer* dmux) {
  MemBuffer* const mem = &dmux->mem_;
  if (MemDataSize(mem) < RIFF_CHUNK_HEADER_SIZE) return PARSE_NEED_MORE_DATA;
  // Set before any frame is parsed, because it stops ParseSingleImage from replacing the canvas
  // with the image size.
  dmux->is_ext_format_ = 1;
  Skip(mem, RIFF_TAG_SIZE);
  uint32_t vp8x_size = ReadLE(mem, 4);
  if (vp8x_size > MAX_CHUNK_PAYLOAD) return PARSE_ERROR;
  if (vp8x_size < VP8X_CHUNK_SIZE) return PARSE_ERROR;
  vp8x_size += vp8x_size & 1;
  if (SizeIsInvalid(mem, vp8x_size)) return PARSE_ERROR;
  if (MemDataSize(mem) < vp8x_size) return PARSE_NEED_MORE_DATA;

  // The flags steer the rest of the parse: which metadata is kept, whether ANMF frames are stored
  // and whether an ALPH chunk counts.
  dmux->feature_flags_ = ReadByte(mem);
  Skip(mem, 3);  // reserved
  dmux->canvas_width_ = 1 + static_cast<int>(ReadLE(mem, 3));
  dmux->canvas_height_ = 1 + static_cast<int>(ReadLE(mem, 3));
  if (static_cast<uint64_t>(dmux->canvas_width_) * dmux->canvas_height_ >=
      kMaxImageArea) {
    return PARSE_ERROR;
  }
  Skip(mem, vp8x_size - VP8X_CHUNK_SIZE);  // a longer payload is tolerated
  // From here a partial file has a usable canvas and flags, even if no frame follows yet.
  dmux->state_ = WEBP_DEMUX_PARSED_HEADER;

  // A VP8X chunk that ends the RIFF data leaves no room for an image, so this is an error and not
  // a wait for more bytes.
  if (SizeIsInvalid(mem, RIFF_CHUNK_HEADER_SIZE)) return PARSE_ERROR;
  if (MemDataSize(mem) < RIFF_CHUNK_HEADER_SIZE) return PARSE_NEED_MORE_DATA;
  return ParseVP8XChunks(dmux);
}

// ---- Validation ----

int IsValidSimpleFormat(const WebPDemuxer* dmux) {
  const Frame* const frame = dmux->frames_;
  // Nothing has been learned yet, so there is nothing to refute; the caller may come back with
  // more data.
  if (dmux->state_ == WEBP_DEMUX_PARSING_HEADER) return 1;
  if (dmux->canvas_width_ <= 0 || dmux->canvas_height_ <= 0) return 0;
  if (frame == nullptr) return 0;  // DONE (or headers parsed) without image
  if (frame->width_ <= 0 || frame->height_ <= 0) return 0;
  return 1;
}

// With exact set, for a still picture, the frame must cover the canvas precisely. Otherwise it
// only has to lie inside: on a canvas 100 wide, x = 40 with width 60 fits and width 61 does not.
int CheckFrameBounds(const Frame* frame, bool exact, int canvas_width,
                     int canvas_height) {
  if (exact) {
    if (frame->x_offset_ != 0 || frame->y_offset_ != 0) return 0;
    if (frame->width_ != canvas_width || frame->height_ != canvas_height) return 0;
  } else {
    if (frame->x_offset_ < 0 || frame->y_offset_ < 0) return 0;
    // The sum stays within int: an offset is below 1 << 25 and a width is at most 1 << 24.
    if (frame->width_ + frame->x_offset_ > canvas_width) return 0;
    if (frame->height_ + frame->y_offset_ > canvas_height) return 0;
  }
  return 1;
}

int IsValidExtendedFormat(const WebPDemuxer* dmux) {
  const bool is_animation = (dmux->feature_flags_ & ANIMATION_FLAG) != 0;
  if (dmux->state_ == WEBP_DEMUX_PARSING_HEADER) return 1;
  if (dmux->canvas_width_ <= 0 || dmux->canvas_height_ <= 0) return 0;
  if (dmux->loop_count_ < 0) return 0;
  // Having no frame is acceptable only while data is still expected.
  if (dmux->state_ == WEBP_DEMUX_DONE && dmux->frames_ == nullptr) return 0;
  if (dmux->feature_flags_ & ~ALL_VALID_FLAGS) return 0;

  for (const Frame* f = dmux->frames_; f != nullptr; f = f->next_) {
    const ChunkData* const image = &f->img_components_[0];
    const ChunkData* const alpha = &f->img_components_[1];
    if (!is_animation && f->frame_num_ > 1) return 0;
    if (f->complete_) {
      // The alpha chunk must come before its image, because GetFramePayload returns the two as one
      // span starting at the alpha chunk.
      if (alpha->size_ == 0 && image->size_ == 0) return 0;
      if (alpha->size_ > 0 && alpha->offset_ > image->offset_) return 0;
      if (f->width_ <= 0 || f->height_ <= 0) return 0;
    } else {
      // Only the last frame of partial data may be incomplete.
      if (dmux->state_ == WEBP_DEMUX_DONE) return 0;
      if (alpha->size_ > 0 && image->size_ > 0 &&
          alpha->offset_ > image->offset_) {
        return 0;
      }
      if (f->next_ != nullptr) return 0;
    }
    // A frame whose size is still unknown, such as a partial one with only its ALPH chunk, has no
    // bounds to check.
    if (f->width_ > 0 && f->height_ > 0 &&
        !CheckFrameBounds(f, !is_animation, dmux->canvas_width_,
                          dmux->canvas_height_)) {
      return 0;
    }
  }
  return 1;
}

// Searched by the tag of the first chunk after the RIFF header, up to the entry with a null
// parser.
const ChunkParser kMasterChunks[] = {
    {{'V', 'P', '8', ' '}, ParseSingleImage, IsValidSimpleFormat},
    {{'V', 'P', '8', 'L'}, ParseSingleImage, IsValidSimpleFormat},
    {{'V', 'P', '8', 'X'}, ParseVP8X, IsValidExtendedFormat},
    {{'0', '0', '0', '0'}, nullptr, nullptr},
};

// ---- Construction ----

ParseStatus ReadHeader(MemBuffer* mem) {
  // 12 bytes of RIFF header and the 8 of a first chunk header, so the tag lookup in
  // WebPDemuxInternal has its bytes.
  const size_t min_size = RIFF_HEADER_SIZE + RIFF_CHUNK_HEADER_SIZE;
  if (MemDataSize(mem) < min_size) return PARSE_NEED_MORE_DATA;
  if (!TagIs(GetBuffer(mem), "RIFF") || !TagIs(GetBuffer(mem) + 8, "WEBP")) {
    return PARSE_ERROR;
  }
  Skip(mem, RIFF_TAG_SIZE);
  const uint32_t riff_size = ReadLE(mem, 4);
  if (riff_size < RIFF_CHUNK_HEADER_SIZE) return PARSE_ERROR;
  if (riff_size > MAX_CHUNK_PAYLOAD) return PARSE_ERROR;
  // The stored size leaves out the RIFF tag and the size field, so 8 is added: a riff_size of 92
  // ends the file at offset 100.
  mem->riff_end_ = riff_size + RIFF_CHUNK_HEADER_SIZE;
  // Bytes after the RIFF chunk are not ours.
  if (mem->buf_size_ > mem->riff_end_) mem->buf_size_ = mem->end_ = mem->riff_end_;
  Skip(mem, RIFF_TAG_SIZE);  // "WEBP"
  return PARSE_OK;
}

// A bare VP8 / VP8L stream (or chunk) without RIFF header: one frame.
ParseStatus CreateRawImageDemuxer(MemBuffer* mem, WebPDemuxer** demuxer) {
  int width = 0, height = 0, has_alpha = 0;
  *demuxer = nullptr;
  // Probes from the start of the buffer, whatever ReadHeader has consumed.
  const VP8StatusCode status = ParseHeadersInternal(
      mem->buf_, mem->buf_size_, &width, &height, &has_alpha, nullptr, nullptr,
      nullptr);
  if (status != VP8_STATUS_OK) {
    return status == VP8_STATUS_NOT_ENOUGH_DATA ? PARSE_NEED_MORE_DATA
                                                : PARSE_ERROR;
  }
  WebPDemuxer* const dmux =
      static_cast<WebPDemuxer*>(WebPSafeCalloc(1ULL, sizeof(*dmux)));
  Frame* const frame = static_cast<Frame*>(WebPSafeCalloc(1ULL, sizeof(*frame)));
  // Either allocation may have failed alone, so both pointers are released.
  if (dmux == nullptr || frame == nullptr) {
    WebPSafeFree(dmux);
    WebPSafeFree(frame);
    return PARSE_ERROR;
  }
  InitDemux(dmux, mem);
  frame->img_components_[0].offset_ = 0;
  // The span is the whole input, including a chunk header or a leading ALPH chunk if present, so
  // the iterator hands back the caller's data unchanged.
  frame->img_components_[0].size_ = mem->buf_size_;
  frame->width_ = width;
  frame->height_ = height;
  frame->has_alpha_ = has_alpha;
  frame->frame_num_ = 1;
  frame->complete_ = 1;
  AddFrame(dmux, frame);
  dmux->state_ = WEBP_DEMUX_DONE;
  dmux->canvas_width_ = width;
  dmux->canvas_height_ = height;
  if (has_alpha) dmux->feature_flags_ |= ALPHA_FLAG;
  dmux->num_frames_ = 1;
  *demuxer = dmux;
  return PARSE_OK;
}

// ---- Access ----

const Frame* GetFrame(const WebPDemuxer* dmux, int frame_num) {
  // Compares stored numbers rather than list positions, so a frame that holds nothing (number 0)
  // is passed over. Returns null when there is no match.
  const Frame* frame = dmux->frames_;
  while (frame != nullptr && frame->frame_num_ != frame_num) frame = frame->next_;
  return frame;
}

// From the ALPH chunk (if any) to the end of the image chunk. Without an
// image chunk yet (partial data) the payload is the ALPH chunk alone.
const uint8_t* GetFramePayload(const uint8_t* mem_buf, const Frame* frame,
                               size_t* data_size) {
  const ChunkData* const image = &frame->img_components_[0];
  const ChunkData* const alpha = &frame->img_components_[1];
  size_t start_offset = image->offset_;
  *data_size = image->size_;
  // Joins both chunks into one span without copying. ALPH at offset 30 with 20 bytes and an image
  // at 50 with 100 bytes give 120 bytes from offset 30.
  if (alpha->size_ > 0) {
    const size_t alpha_end = alpha->offset_ + alpha->size_;
    // Validation keeps the alpha chunk before the image chunk.
    const size_t inter_size =
        (image->size_ > 0 && image->offset_ >= alpha_end)
            ? image->offset_ - alpha_end
            : 0;
    start_offset = alpha->offset_;
    *data_size += alpha->size_ + inter_size;
  }
  return mem_buf + start_offset;
}

int SynthesizeFrame(const WebPDemuxer* dmux, const Frame* frame,
                    WebPIterator* iter) {
  size_t payload_size = 0;
  const uint8_t* const payload =
      GetFramePayload(dmux->mem_.buf_, frame, &payload_size);
  iter->frame_num = frame->frame_num_;
  iter->num_frames = dmux->num_frames_;
  iter->x_offset = frame->x_offset_;
  iter->y_offset = frame->y_offset_;
  iter->width = frame->width_;
  iter->height = frame->height_;
  iter->has_alpha = frame->has_alpha_;
  iter->duration = frame->duration_;
  iter->dispose_method = frame->dispose_method_;
  iter->blend_method = frame->blend_method_;
  iter->complete = frame->complete_;
  iter->fragment.bytes = payload;
  iter->fragment.size = payload_size;
  return 1;
}

// Moves the iterator to a frame; 0 asks for the last one. On failure the iterator is left
// untouched, so it still describes the previous frame.
int SetFrame(int frame_num, WebPIterator* iter) {
  const WebPDemuxer* const dmux = static_cast<const WebPDemuxer*>(iter->private_);
  if (dmux == nullptr || frame_num < 0) return 0;
  if (frame_num > dmux->num_frames_) return 0;
  if (frame_num == 0) frame_num = dmux->num_frames_;
  const Frame* const frame = GetFrame(dmux, frame_num);
  // Possible even for a number in range, when partial data gave a frame with nothing stored in it.
  if (frame == nullptr) return 0;
  return SynthesizeFrame(dmux, frame, iter);
}

int ChunkCount(const WebPDemuxer* dmux, const char fourcc[4]) {
  int count = 0;
  for (const Chunk* c = dmux->chunks_; c != nullptr; c = c->next_) {
    // The tag is compared in the input itself, as the record holds no copy of it.
    if (!memcmp(dmux->mem_.buf_ + c->data_.offset_, fourcc, RIFF_TAG_SIZE)) ++count;
  }
  return count;
}

const Chunk* GetChunk(const WebPDemuxer* dmux, const char fourcc[4],
                      int chunk_num) {
  int count = 0;
  for (const Chunk* c = dmux->chunks_; c != nullptr; c = c->next_) {
    if (!memcmp(dmux->mem_.buf_ + c->data_.offset_, fourcc, RIFF_TAG_SIZE)) {
      // Numbers count matches of this tag only, from 1, in file order.
      if (++count == chunk_num) return c;
    }
  }
  return nullptr;
}

int SetChunk(const char fourcc[4], int chunk_num, WebPChunkIterator* iter) {
  const WebPDemuxer* const dmux = static_cast<const WebPDemuxer*>(iter->private_);
  if (dmux == nullptr || fourcc == nullptr || chunk_num < 0) return 0;
  // Counting first gives the meaning of 0 (the last one) and the upper bound, after which GetChunk
  // is sure to find its match.
  const int count = ChunkCount(dmux, fourcc);
  if (count == 0) return 0;
  if (chunk_num == 0) chunk_num = count;
  if (chunk_num > count) return 0;
  const Chunk* const chunk = GetChunk(dmux, fourcc, chunk_num);
  // Exposes the payload alone: a record of 108 bytes yields 100, starting 8 bytes after the chunk
  // header.
  iter->chunk.bytes = dmux->mem_.buf_ + chunk->data_.offset_ + RIFF_CHUNK_HEADER_SIZE;
  iter->chunk.size = chunk->data_.size_ - RIFF_CHUNK_HEADER_SIZE;
  iter->num_chunks = count;
  iter->chunk_num = chunk_num;
  return 1;
}

// The FourCC of the iterator's current chunk, in its header.
const char* CurrentFourCC(const WebPChunkIterator* iter) {
  if (iter->chunk.bytes == nullptr) return nullptr;  // no chunk selected
  // The payload pointer set by SetChunk directly follows the chunk header, so the tag is found 8
  // bytes before it and the iterator needs no field for it.
  return reinterpret_cast<const char*>(iter->chunk.bytes - RIFF_CHUNK_HEADER_SIZE);
}

}  // namespace

WebPDemuxer* WebPDemuxInternal(const WebPData* data, int allow_partial,
                               WebPDemuxState* state, int version) {
  // Preset so that the early returns below report an error without setting it again.
  if (state != nullptr) *state = WEBP_DEMUX_PARSE_ERROR;
  // Only the high part of the version has to agree; a difference in the low 8 bits is accepted.
  if ((version >> 8) != (WEBP_DEMUX_ABI_VERSION >> 8)) return nullptr;
  if (data == nullptr || data->bytes == nullptr || data->size == 0) return nullptr;

  MemBuffer mem;
  InitMemBuffer(&mem, data->bytes, data->size);
  ParseStatus status = ReadHeader(&mem);
  if (status != PARSE_OK) {
    // Not a RIFF file: maybe a raw bitstream (whatever allow_partial says).
    if (status == PARSE_ERROR) {
      WebPDemuxer* raw = nullptr;
      status = CreateRawImageDemuxer(&mem, &raw);
      if (status == PARSE_OK) {
        if (state != nullptr) *state = WEBP_DEMUX_DONE;
        return raw;
      }
    }
    // A null result with WEBP_DEMUX_PARSING_HEADER tells the caller to try again with more bytes,
    // while WEBP_DEMUX_PARSE_ERROR is final.
    if (state != nullptr) {
      *state = status == PARSE_NEED_MORE_DATA ? WEBP_DEMUX_PARSING_HEADER
                                              : WEBP_DEMUX_PARSE_ERROR;
    }
    return nullptr;
  }

  // The file is partial when the RIFF header promises more bytes than were given.
  const bool partial = mem.buf_size_ < mem.riff_end_;
  if (!allow_partial && partial) return nullptr;

  WebPDemuxer* const dmux =
      static_cast<WebPDemuxer*>(WebPSafeCalloc(1ULL, sizeof(*dmux)));
  if (dmux == nullptr) return nullptr;
  InitDemux(dmux, &mem);

  // Stays in force when no entry matches the first tag.
  status = PARSE_ERROR;
  for (const ChunkParser* parser = kMasterChunks; parser->parse != nullptr;
       ++parser) {
    if (!memcmp(parser->id, GetBuffer(&dmux->mem_), RIFF_TAG_SIZE)) {
      status = parser->parse(dmux);
      // Set before the validator runs, because the validators ask more of a finished file, such as
      // having a frame and no incomplete ones.
      if (status == PARSE_OK) dmux->state_ = WEBP_DEMUX_DONE;
      // When all promised bytes are present, a parser still asking for more has met inconsistent
      // sizes, and waiting would not help.
      if (status == PARSE_NEED_MORE_DATA && !partial) status = PARSE_ERROR;
      if (status != PARSE_ERROR && !parser->valid(dmux)) status = PARSE_ERROR;
      if (status == PARSE_ERROR) dmux->state_ = WEBP_DEMUX_PARSE_ERROR;
      break;
    }
  }
  // Copied out before the demuxer may be freed below.
  if (state != nullptr) *state = dmux->state_;

  if (status == PARSE_ERROR) {
    WebPDemuxDelete(dmux);
    return nullptr;
  }
  return dmux;
}

void WebPDemuxDelete(WebPDemuxer* dmux) {
  if (dmux == nullptr) return;
  for (Frame* f = dmux->frames_; f != nullptr;) {
    Frame* const cur = f;
    // The link is read before its record is freed.
    f = f->next_;
    WebPSafeFree(cur);
  }
  for (Chunk* c = dmux->chunks_; c != nullptr;) {
    Chunk* const cur = c;
    c = c->next_;
    WebPSafeFree(cur);
  }
  WebPSafeFree(dmux);
}

uint32_t WebPDemuxGetI(const WebPDemuxer* dmux, WebPFormatFeature feature) {
  if (dmux == nullptr) return 0;
  switch (feature) {
    case WEBP_FF_FORMAT_FLAGS: return dmux->feature_flags_;
    case WEBP_FF_CANVAS_WIDTH: return static_cast<uint32_t>(dmux->canvas_width_);
    case WEBP_FF_CANVAS_HEIGHT: return static_cast<uint32_t>(dmux->canvas_height_);
    case WEBP_FF_LOOP_COUNT: return static_cast<uint32_t>(dmux->loop_count_);
    case WEBP_FF_BACKGROUND_COLOR: return dmux->bgcolor_;
    case WEBP_FF_FRAME_COUNT: return static_cast<uint32_t>(dmux->num_frames_);
  }
  return 0;
}

int WebPDemuxGetFrame(const WebPDemuxer* dmux, int frame, WebPIterator* iter) {
  if (iter == nullptr) return 0;
  // Cleared first, so a failed lookup leaves frame_num at 0 and null pointers instead of old
  // contents.
  memset(iter, 0, sizeof(*iter));
  iter->private_ = const_cast<WebPDemuxer*>(dmux);
  return SetFrame(frame, iter);
}

int WebPDemuxNextFrame(WebPIterator* iter) {
  if (iter == nullptr) return 0;
  // Moving past the last frame returns 0 and keeps the iterator where it was, which ends a loop
  // over the frames.
  return SetFrame(iter->frame_num + 1, iter);
}

int WebPDemuxPrevFrame(WebPIterator* iter) {
  // Stops at frame 1, because SetFrame would take the number 0 as a request for the last frame and
  // wrap around.
  if (iter == nullptr || iter->frame_num <= 1) return 0;
  return SetFrame(iter->frame_num - 1, iter);
}

// Nothing to release: the iterator only borrows from the demuxer and the caller's bytes.
void WebPDemuxReleaseIterator(WebPIterator*) {}

int WebPDemuxGetChunk(const WebPDemuxer* dmux, const char fourcc[4],
                      int chunk_number, WebPChunkIterator* iter) {
  if (iter == nullptr) return 0;
  memset(iter, 0, sizeof(*iter));
  iter->private_ = const_cast<WebPDemuxer*>(dmux);
  return SetChunk(fourcc, chunk_number, iter);
}

int WebPDemuxNextChunk(WebPChunkIterator* iter) {
  if (iter == nullptr) return 0;
  const char* const fourcc = CurrentFourCC(iter);
  // Stays with the tag of the current chunk, and fails if no chunk was selected before.
  return fourcc != nullptr && SetChunk(fourcc, iter->chunk_num + 1, iter);
}

int WebPDemuxPrevChunk(WebPChunkIterator* iter) {
  // As with frames, the number 0 would mean the last chunk, so the walk ends at 1.
  if (iter == nullptr || iter->chunk_num <= 1) return 0;
  const char* const fourcc = CurrentFourCC(iter);
  return fourcc != nullptr && SetChunk(fourcc, iter->chunk_num - 1, iter);
}

void WebPDemuxReleaseChunkIterator(WebPChunkIterator*) {}

// One byte each for major, minor and revision: 1.0.2 gives 0x010002.
int WebPGetDemuxVersion(void) { return (1 << 16) | (0 << 8) | 2; }

// Container benchmark: header parse of a file with many metadata chunks, and
// demultiplexing of animations with many frames (indexing, then walking the
// frames and chunks through the iterators). Usage: bench_container [frames]
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/api/decode.h"
#include "src/api/demux.h"
#include "src/dec/webp_parse.h"

namespace {

using Bytes = std::vector<uint8_t>;

double Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec * 1e-6;
}

// Appends the low n bytes of v, least significant first, and drops any higher bits: PutLE(out,
// 300, 3) appends 0x2c, 0x01, 0x00.
void PutLE(Bytes* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size field holds the length without padding, while an odd payload gets one extra zero byte
// so that the next chunk starts at an even offset. A 3-byte payload therefore takes 4 + 4 + 3 + 1
// = 12 bytes.
void PutChunk(Bytes* out, const char* tag, const Bytes& payload) {
  out->insert(out->end(), tag, tag + 4);
  PutLE(out, payload.size(), 4);
  out->insert(out->end(), payload.begin(), payload.end());
  if (payload.size() & 1) out->push_back(0);
}

// Width and height are stored minus one in 14 bits each, so 16x16 gives 15 | 15 << 14 = 0x3c00f.
// The bytes after this header are zero filler, which is enough here because the benchmark parses
// and demuxes but does not decode pixels.
Bytes VP8L(int w, int h) {
  Bytes p = {0x2f};
  PutLE(&p, (w - 1) | ((h - 1) << 14), 4);
  p.resize(64, 0);
  return p;
}

Bytes Riff(const Bytes& body) {
  Bytes out = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own tag and size field but counts the 4 bytes of the WEBP tag.
  PutLE(&out, body.size() + 4, 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes VP8X(uint32_t flags, int w, int h) {
  Bytes p;
  PutLE(&p, flags, 4);
  PutLE(&p, w - 1, 3);
  PutLE(&p, h - 1, 3);
  return p;
}

Bytes Animation(int frames) {
  Bytes body;
  PutChunk(&body, "VP8X", VP8X(ANIMATION_FLAG | XMP_FLAG, 64, 64));
  PutChunk(&body, "ANIM", Bytes(6, 0));
  for (int i = 0; i < frames; ++i) {
    Bytes anmf;
    // The ANMF payload starts with 16 bytes: x and y offset, width and height minus one (15 means
    // 16), duration in milliseconds, then one flag byte. The width and height must agree with the
    // VP8L header placed after them.
    PutLE(&anmf, 0, 3);
    PutLE(&anmf, 0, 3);
    PutLE(&anmf, 15, 3);
    PutLE(&anmf, 15, 3);
    PutLE(&anmf, 40, 3);
    anmf.push_back(0);
    PutChunk(&anmf, "VP8L", VP8L(16, 16));
    PutChunk(&body, "ANMF", anmf);
    PutChunk(&body, "XMP ", Bytes(3, 'x'));  // one chunk per frame as well
  }
  return Riff(body);
}

Bytes StillWithMetadata(int chunks) {
  Bytes body;
  PutChunk(&body, "VP8X", VP8X(0, 16, 16));
  // The filler chunks come before the image, so the header parser has to step over each of them.
  // One takes 8 + 33 + 1 = 42 bytes, padding included.
  for (int i = 0; i < chunks; ++i) PutChunk(&body, "ABCD", Bytes(33, 0));
  PutChunk(&body, "VP8L", VP8L(16, 16));
  return Riff(body);
}

}  // namespace

int main(int argc, char** argv) {
  const int max_frames = argc > 1 ? atoi(argv[1]) : 10000;

  const Bytes still = StillWithMetadata(1000);
  int reps = 2000;
  double t = Now();
  for (int i = 0; i < reps; ++i) {
    WebPHeaderStructure hdr = {};
    hdr.data = still.data();
    hdr.data_size = still.size();
    hdr.have_all_data = 1;
    if (WebPParseHeaders(&hdr) != VP8_STATUS_OK) return 1;
  }
  t = Now() - t;
  printf("header parse, 1000 chunks before the image: %.1f us/file, %.0f MB/s\n",
         t / reps * 1e6, still.size() * reps / t / 1e6);

  // Frame counts grow tenfold from 100, so an argument below 100 runs no demux pass at all.
  for (int frames = 100; frames <= max_frames; frames *= 10) {
    const Bytes file = Animation(frames);
    // The WebPData only points into file, which must stay alive until the demuxer is deleted.
    const WebPData data = {file.data(), file.size()};
    double t0 = Now();
    WebPDemuxer* dmux = WebPDemux(&data);
    const double t_index = Now() - t0;
    if (dmux == nullptr) return 1;
    t0 = Now();
    WebPIterator it;
    int seen = 0;
    if (WebPDemuxGetFrame(dmux, 1, &it)) {
      do ++seen;
      while (WebPDemuxNextFrame(&it));
    }
    const double t_frames = Now() - t0;
    t0 = Now();
    WebPChunkIterator ci;
    int chunks = 0;
    if (WebPDemuxGetChunk(dmux, "XMP ", 1, &ci)) {
      do ++chunks;
      while (WebPDemuxNextChunk(&ci));
    }
    const double t_chunks = Now() - t0;
    WebPDemuxDelete(dmux);
    // Animation() writes one XMP chunk per frame, so both walks must arrive at the same count.
    if (seen != frames || chunks != frames) return 1;
    printf("demux %6d frames (%zu bytes): index %.2f ms, walk frames %.2f ms, "
           "walk chunks %.2f ms\n",
           frames, file.size(), t_index * 1e3, t_frames * 1e3, t_chunks * 1e3);
  }
  return 0;
}

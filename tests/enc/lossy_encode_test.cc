// The lossy encoder through the encoding API: reconstruction exactness
// against the decoder, thread independence, partitions, writer refusal,
// user aborts in every pass, and the header fields the options control.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/api/decode.h"
#include "src/api/encode.h"
#include "src/dec/vp8_dec.h"
#include "src/dec/vp8i_dec.h"
#include "src/utils/thread_utils.h"

namespace {

enum class Pattern { kFlat, kNoise, kGradient, kEdges };

// RGB pixels of a w x h picture.
std::vector<uint8_t> MakeRGB(int w, int h, Pattern pattern, uint32_t seed = 1) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  uint32_t s = seed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* const p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) {
        switch (pattern) {
          case Pattern::kFlat: p[c] = static_cast<uint8_t>(90 + 40 * c); break;
          case Pattern::kNoise:
            // The unsigned product wraps modulo 2^32, as this kind of generator needs. The byte is
            // taken from bits 23 to 30, because the low bits of such a sequence repeat quickly.
            // The state moves on for each channel, so the channels differ.
            s = s * 1103515245u + 12345u;
            p[c] = static_cast<uint8_t>(s >> 23);
            break;
          // The slopes are 3, 4 and 5 across for the three channels, so colour changes along with
          // brightness, and the wrap at 256 adds edges.
          case Pattern::kGradient: p[c] = static_cast<uint8_t>((x * (3 + c) + y * 2) & 255); break;
          // Cells of 6 by 5 pixels don't line up with 4x4 blocks or 16x16 macroblocks, so edges
          // fall inside the blocks.
          case Pattern::kEdges: p[c] = static_cast<uint8_t>(((x / 6 + y / 5) & 1) ? 220 : 30 + 20 * c); break;
        }
      }
    }
  }
  return rgb;
}

struct Result {
  int ok = 0;
  WebPEncodingError error = VP8_ENC_OK;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> recon;  // Y, U, V of the picture after encoding
  WebPAuxStats stats;
};

using ConfigFn = std::function<void(WebPConfig*)>;
using PictureFn = std::function<void(WebPPicture*)>;

// set adjusts the configuration before it is validated. setup runs last before the encode, when
// the pixels have been imported and the memory writer installed, so it may replace either.
Result Encode(int w, int h, Pattern pattern, const ConfigFn& set = nullptr,
              const PictureFn& setup = nullptr) {
  Result r;
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  // This makes the encoder write its reconstruction back into the picture planes, which is what
  // recon collects afterwards. Without it recon would hold the source.
  config.show_compressed = 1;
  if (set) set(&config);
  EXPECT_TRUE(WebPValidateConfig(&config));
  WebPPicture pic;
  EXPECT_TRUE(WebPPictureInit(&pic));
  pic.width = w;
  pic.height = h;
  const std::vector<uint8_t> rgb = MakeRGB(w, h, pattern);
  EXPECT_TRUE(WebPPictureImportRGB(&pic, rgb.data(), w * 3));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  pic.stats = &r.stats;
  if (setup) setup(&pic);
  r.ok = WebPEncode(&config, &pic);
  r.error = pic.error_code;
  // If setup installed another writer, nothing reached this one and bytes stays empty.
  r.bytes.assign(writer.mem, writer.mem + writer.size);
  // Chroma has half the size rounded up, so a width of 33 gives 17 samples. The planes are stored
  // without row padding, in the same layout as DecodePlanes returns, so the two vectors can be
  // compared directly.
  const int uv_w = (w + 1) / 2, uv_h = (h + 1) / 2;
  for (int y = 0; y < h; ++y) r.recon.insert(r.recon.end(), pic.y + y * pic.y_stride, pic.y + y * pic.y_stride + w);
  for (int y = 0; y < uv_h; ++y) r.recon.insert(r.recon.end(), pic.u + y * pic.uv_stride, pic.u + y * pic.uv_stride + uv_w);
  for (int y = 0; y < uv_h; ++y) r.recon.insert(r.recon.end(), pic.v + y * pic.uv_stride, pic.v + y * pic.uv_stride + uv_w);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&pic);
  return r;
}

// The decoder's Y, U, V planes, empty on failure.
std::vector<uint8_t> DecodePlanes(const std::vector<uint8_t>& file) {
  int w = 0, h = 0, stride = 0, uv_stride = 0;
  uint8_t *u = nullptr, *v = nullptr;
  uint8_t* const y = WebPDecodeYUV(file.data(), file.size(), &w, &h, &u, &v, &stride, &uv_stride);
  std::vector<uint8_t> out;
  if (y == nullptr) return out;
  for (int j = 0; j < h; ++j) out.insert(out.end(), y + j * stride, y + j * stride + w);
  for (int j = 0; j < (h + 1) / 2; ++j) out.insert(out.end(), u + j * uv_stride, u + j * uv_stride + (w + 1) / 2);
  for (int j = 0; j < (h + 1) / 2; ++j) out.insert(out.end(), v + j * uv_stride, v + j * uv_stride + (w + 1) / 2);
  // The three planes share one allocation that starts at y, so u and v must not be freed
  // separately.
  WebPFree(y);
  return out;
}

// The bytes of the "VP8 " chunk payload of a simple or extended file.
std::vector<uint8_t> VP8Payload(const std::vector<uint8_t>& file) {
  // The walk starts after the 12-byte RIFF header and ends when no full 8-byte chunk header is
  // left.
  for (size_t pos = 12; pos + 8 <= file.size();) {
    const uint32_t size = file[pos + 4] | (file[pos + 5] << 8) | (file[pos + 6] << 16) |
                          (static_cast<uint32_t>(file[pos + 7]) << 24);
    if (!memcmp(&file[pos], "VP8 ", 4)) {
      return std::vector<uint8_t>(file.begin() + pos + 8, file.begin() + pos + 8 + size);
    }
    // The stored size leaves out the padding to an even length: a chunk of 5 bytes moves the
    // position by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return {};
}

TEST(LossyEncode, ReconstructionIsWhatTheDecoderDecodes) {
  struct Case {
    int w, h;
    Pattern pattern;
    ConfigFn set;
  };
  // The sizes include a single pixel and dimensions just off a multiple of 16, where macroblocks
  // stick out of the picture. The settings walk through the methods 0 to 6, the quality extremes,
  // direct coding with partitions and the searches over several passes.
  const Case cases[] = {
      {1, 1, Pattern::kNoise, [](WebPConfig* c) { c->method = 0; }},
      {2, 2, Pattern::kNoise, [](WebPConfig* c) { c->method = 6; }},
      {15, 17, Pattern::kNoise, [](WebPConfig* c) { c->method = 1; c->quality = 0; }},
      {17, 33, Pattern::kGradient, [](WebPConfig* c) { c->method = 2; c->segments = 1; }},
      {40, 40, Pattern::kEdges, [](WebPConfig* c) { c->method = 3; c->sns_strength = 100; }},
      {64, 48, Pattern::kNoise, [](WebPConfig* c) { c->method = 4; c->quality = 100; }},
      {64, 48, Pattern::kEdges, [](WebPConfig* c) { c->method = 5; c->partition_limit = 100; }},
      {48, 64, Pattern::kNoise, [](WebPConfig* c) { c->method = 6; c->pass = 3; c->quality = 25; }},
      {33, 47, Pattern::kGradient, [](WebPConfig* c) { c->method = 4; c->low_memory = 1; c->partitions = 3; }},
      {48, 48, Pattern::kFlat, [](WebPConfig* c) { c->method = 2; c->emulate_jpeg_size = 1; }},
      {70, 30, Pattern::kEdges, [](WebPConfig* c) { c->method = 6; c->target_size = 600; c->pass = 4; }},
  };
  for (const Case& c : cases) {
    for (int m_override = 0; m_override < 1; ++m_override) {
      // The case's own settings come first so that the filter overrides below win. The decoder
      // filters its output but the exported reconstruction is unfiltered, so the planes can match
      // only with the filter off.
      const Result r = Encode(c.w, c.h, c.pattern, [&](WebPConfig* config) {
        c.set(config);
        config->filter_strength = 0;  // the reconstruction is the unfiltered one
        config->autofilter = 0;
      });
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(DecodePlanes(r.bytes), r.recon);
      // coded_size covers the whole file, container included.
      EXPECT_EQ(static_cast<int>(r.bytes.size()), r.stats.coded_size);
    }
  }
}

TEST(LossyEncode, FilteredFilesDecodeAndThreadsChangeNoByte) {
  for (int method = 0; method <= 6; ++method) {
    for (const Pattern pattern : {Pattern::kNoise, Pattern::kEdges}) {
      auto set = [&](WebPConfig* c) {
        c->method = method;
        c->segments = 4;
        c->filter_strength = 60;
        // Method 4 covers the automatic level, and the parity of the method switches between the
        // two filter types.
        c->autofilter = (method == 4);
        c->filter_type = method & 1;
      };
      const Result one = Encode(80, 200, pattern, set);
      const Result mt = Encode(80, 200, pattern, [&](WebPConfig* c) {
        set(c);
        c->thread_level = 1;
      });
      SCOPED_TRACE(method);
      ASSERT_TRUE(one.ok);
      // With the filter on, recon can't serve as the reference, so this checks only that the file
      // decodes. The exact check is between the two files.
      EXPECT_FALSE(DecodePlanes(one.bytes).empty());
      EXPECT_EQ(one.bytes, mt.bytes);
    }
  }
}

TEST(LossyEncode, TokenPartitionsAndTheirSizeBytes) {
  for (int log2 = 0; log2 <= 3; ++log2) {
    // The height of 160 gives 10 macroblock rows, so even 8 partitions each receive at least one.
    const Result r = Encode(64, 160, Pattern::kNoise, [&](WebPConfig* c) {
      c->low_memory = 1;  // direct coding keeps several partitions
      // The option is the base-2 logarithm, so 3 asks for 8 partitions.
      c->partitions = log2;
    });
    ASSERT_TRUE(r.ok);
    const std::vector<uint8_t> vp8 = VP8Payload(r.bytes);
    ASSERT_GE(vp8.size(), 10u);
    const uint32_t tag = vp8[0] | (vp8[1] << 8) | (vp8[2] << 16);
    // The 3-byte frame tag keeps flags in its low 5 bits and the first partition's size in the 19
    // above. That partition starts at byte 10, after the tag, the 3-byte start code and 4 bytes of
    // dimensions.
    const size_t part0 = tag >> 5;
    const int num_parts = 1 << log2;
    // The partition sizes follow the first partition and account for the
    // rest of the payload (the chunk counts its padding byte).
    size_t pos = 10 + part0;
    size_t sum = 0;
    // The last partition has no size entry, as it takes whatever remains. Four partitions
    // therefore have three entries of 3 bytes.
    for (int p = 0; p < num_parts - 1; ++p, pos += 3) {
      sum += vp8[pos] | (vp8[pos + 1] << 8) | (vp8[pos + 2] << 16);
    }
    const size_t last = vp8.size() - pos - sum;
    // If the sizes added up to more than the payload, the unsigned subtraction would wrap to a
    // huge number, which the upper bound catches.
    EXPECT_TRUE(last > 0 && last <= vp8.size());
    EXPECT_EQ(pos, 10 + part0 + 3 * (num_parts - 1));

    VP8Decoder* const dec = VP8New();
    VP8Io io;
    // The decoder is driven directly here, so the input structure is cleared before the data
    // fields are filled in.
    memset(&io, 0, sizeof(io));
    io.data = vp8.data();
    io.data_size = vp8.size();
    ASSERT_TRUE(VP8GetHeaders(dec, &io));
    EXPECT_EQ(dec->num_parts_minus_one_, static_cast<uint32_t>(num_parts - 1));
    VP8Delete(dec);
    EXPECT_FALSE(DecodePlanes(r.bytes).empty());
  }
}

// A writer that refuses its n-th call.
struct RefusingWriter {
  int calls = 0;
  int refuse_at = 0;
};
int Refuse(const uint8_t*, size_t, const WebPPicture* pic) {
  RefusingWriter* const w = static_cast<RefusingWriter*>(pic->custom_ptr);
  // The count goes up before the comparison, so refuse_at is 1-based and 0 never refuses. A zero
  // result tells the encoder that the write failed.
  return ++w->calls != w->refuse_at;
}

TEST(LossyEncode, WriterRefusalIsABadWrite) {
  for (const int with_alpha : {0, 1}) {
    int total_calls = 0;
    // n rises until an encode finishes before its n-th write. If a file takes 7 writes, n = 1 to 7
    // each refuse one, and n = 8 succeeds with calls at 7.
    for (int n = 1;; ++n) {
      RefusingWriter w;
      w.refuse_at = n;
      const Result r = Encode(40, 40, Pattern::kNoise, [](WebPConfig* c) { c->partitions = 2; c->low_memory = 1; },
                              [&](WebPPicture* pic) {
                                if (with_alpha) {
                                  ASSERT_TRUE(WebPPictureYUVAToARGB(pic));
                                  // One pixel that isn't opaque is enough to make the encoder
                                  // store alpha. The ARGB buffer must exist first, and use_argb
                                  // makes the encoder read it instead of the YUV planes.
                                  pic->argb[5] &= 0x00ffffffu;
                                  pic->use_argb = 1;
                                }
                                pic->writer = Refuse;
                                pic->custom_ptr = &w;
                              });
      if (r.ok) {
        total_calls = w.calls;
        break;
      }
      EXPECT_EQ(r.error, VP8_ENC_ERROR_BAD_WRITE) << n;
      // This bounds the otherwise endless loop if an encode never succeeds.
      ASSERT_LT(n, 50);
    }
    // RIFF header, chunk headers, the partitions...: each write was refused once.
    EXPECT_GE(total_calls, with_alpha ? 10 : 7);
  }
}

struct AbortingHook {
  int calls = 0;
  int abort_at = 0;
  std::vector<int> percents;
};
int Hook(int percent, const WebPPicture* pic) {
  AbortingHook* const h = static_cast<AbortingHook*>(pic->user_data);
  h->percents.push_back(percent);
  // As with the writer, abort_at is 1-based and 0 never aborts. The percentage is recorded before
  // the decision, so the aborting report is listed too.
  return ++h->calls != h->abort_at;
}

TEST(LossyEncode, UserAbortAtEveryReportStopsTheEncode) {
  struct Case {
    const char* name;
    ConfigFn set;
  };
  const Case cases[] = {
      {"direct, several analysis passes", [](WebPConfig* c) { c->method = 2; c->pass = 3; c->segments = 4; }},
      {"tokens, size search", [](WebPConfig* c) { c->method = 4; c->target_size = 900; c->pass = 3; }},
      {"one segment, threads", [](WebPConfig* c) { c->method = 6; c->segments = 1; c->thread_level = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The run without a hook is the reference. The run with a hook that never aborts then shows
    // that reporting leaves the bytes alone, and counts the reports for the abort loop.
    const Result plain = Encode(96, 96, Pattern::kEdges, c.set);
    AbortingHook never;
    const Result hooked = Encode(96, 96, Pattern::kEdges, c.set, [&](WebPPicture* pic) {
      pic->progress_hook = Hook;
      pic->user_data = &never;
    });
    ASSERT_TRUE(hooked.ok);
    EXPECT_EQ(plain.bytes, hooked.bytes);  // reporting changes nothing
    EXPECT_EQ(never.percents.back(), 100);
    for (size_t i = 1; i < never.percents.size(); ++i) {
      // Strict growth means that no percentage is reported twice, even when several passes share
      // the progress range.
      EXPECT_GT(never.percents[i], never.percents[i - 1]);
    }
    // The encode is deterministic, so report n of this run is the one recorded at index n - 1
    // before. Each report gets one run that aborts there.
    for (int n = 1; n <= never.calls; ++n) {
      AbortingHook h;
      h.abort_at = n;
      const Result r = Encode(96, 96, Pattern::kEdges, c.set, [&](WebPPicture* pic) {
        pic->progress_hook = Hook;
        pic->user_data = &h;
      });
      EXPECT_FALSE(r.ok) << "abort at report " << n << " (" << never.percents[n - 1] << "%)";
      EXPECT_EQ(r.error, VP8_ENC_ERROR_USER_ABORT) << n;
      EXPECT_EQ(h.calls, n) << "no report after the abort";
    }
  }
}

// The frame header's filter level and the decoder's view of the probabilities.
struct Header {
  // -1 remains when the headers can't be parsed, which no valid level or flag equals, so the
  // callers' comparisons fail.
  int level = -1;
  int use_segment = -1;
  int zero_probas = 0;
};
// Parsing the headers is enough to fill the filter, segment and probability fields; no pixels are
// decoded. The decoder reads from vp8, which must live until the decoder is deleted.
Header ReadHeader(const std::vector<uint8_t>& file) {
  Header hdr;
  const std::vector<uint8_t> vp8 = VP8Payload(file);
  VP8Decoder* const dec = VP8New();
  VP8Io io;
  memset(&io, 0, sizeof(io));
  io.data = vp8.data();
  io.data_size = vp8.size();
  if (VP8GetHeaders(dec, &io)) {
    hdr.level = dec->filter_hdr_.level_;
    hdr.use_segment = dec->segment_hdr_.use_segment_;
    // The loops go through block type, band, context and finally the single probabilities,
    // counting the zeros over the whole table.
    for (const auto& type : dec->proba_.bands_) {
      for (const auto& band : type) {
        for (const auto& ctx : band.probas_) {
          for (const uint8_t p : ctx) hdr.zero_probas += (p == 0);
        }
      }
    }
  }
  VP8Delete(dec);
  return hdr;
}

TEST(LossyEncode, AutomaticFilterLevelReachesTheHeaderWithOneSegment) {
  for (const int segments : {1, 4}) {
    const Result r = Encode(128, 128, Pattern::kEdges, [&](WebPConfig* c) {
      c->autofilter = 1;
      c->segments = segments;
      c->sns_strength = 0;     // equal quantisers and
      c->filter_strength = 0;  // levels: the segments merge into one
      c->quality = 20;
    });
    ASSERT_TRUE(r.ok);
    const Header hdr = ReadHeader(r.bytes);
    SCOPED_TRACE(segments);
    // Four requested segments must end up like one, with segmentation off in the header. The level
    // then has to travel in the frame-wide field, as there are no segment values to carry it.
    EXPECT_EQ(hdr.use_segment, 0);
    // The requested strength is 0, so a positive level can only come from the automatic choice.
    EXPECT_GT(r.stats.segment_level[0], 0);
    EXPECT_EQ(hdr.level, r.stats.segment_level[0]);
  }
}

TEST(LossyEncode, ZeroProbabilityIsCodedAndDecoded) {
  // At quality 100 every noise block has coefficients: some "more
  // coefficients follow" nodes only ever see 1 bits and adapt to 0.
  const Result r = Encode(128, 128, Pattern::kNoise, [](WebPConfig* c) {
    c->quality = 100;
    c->filter_strength = 0;
  });
  ASSERT_TRUE(r.ok);
  EXPECT_GT(ReadHeader(r.bytes).zero_probas, 0);
  // Equal planes show that encoder and decoder agree on how a zero probability behaves. The filter
  // is off so that this comparison is possible.
  EXPECT_EQ(DecodePlanes(r.bytes), r.recon);
}

TEST(LossyEncode, AlphaGoesInVP8XAndALPHBeforeTheFrame) {
  // Alpha quality 100 keeps the alpha plane lossless, which lets the test demand exact values in a
  // lossy file.
  const Result r = Encode(33, 21, Pattern::kGradient, [](WebPConfig* c) { c->alpha_quality = 100; },
                          [](WebPPicture* pic) {
                            ASSERT_TRUE(WebPPictureYUVAToARGB(pic));
                            for (int i = 0; i < 33 * 21; ++i) {
                              // The multiplication binds tighter than the mask, so this is (i * 7)
                              // & 255: pixel 37 gets 259 & 255 = 3. The cast comes before the
                              // shift so that values from 128 up don't overflow a signed int.
                              pic->argb[i] = (pic->argb[i] & 0x00ffffffu) | (static_cast<uint32_t>(i * 7 & 255) << 24);
                            }
                            pic->use_argb = 1;
                          });
  ASSERT_TRUE(r.ok);
  ASSERT_GT(r.bytes.size(), 40u);
  // The first chunk starts after the 12-byte RIFF header. Its payload begins at 20 with the flags
  // and is 10 bytes long, so the next chunk starts at 30.
  EXPECT_EQ(0, memcmp(&r.bytes[12], "VP8X", 4));
  EXPECT_EQ(r.bytes[20], 0x10);
  EXPECT_EQ(0, memcmp(&r.bytes[30], "ALPH", 4));
  int w = 0, h = 0;
  uint8_t* const rgba = WebPDecodeRGBA(r.bytes.data(), r.bytes.size(), &w, &h);
  ASSERT_NE(rgba, nullptr);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(rgba[4 * i + 3], i * 7 & 255) << i;
  WebPFree(rgba);
}

}  // namespace

namespace {

TEST(LossyEncode, OversizedFirstPartitionIsRefused) {
  // Noise in every 4x4 block: about 8 bytes of modes per macroblock at
  // method 0, whose quick analysis looks at too few macroblocks to notice.
  const int w = 4096, h = 4096;
  WebPConfig config;
  ASSERT_TRUE(WebPConfigInit(&config));
  config.method = 0;
  config.quality = 100;
  WebPPicture pic;
  ASSERT_TRUE(WebPPictureInit(&pic));
  pic.width = w;
  pic.height = h;
  ASSERT_TRUE(WebPPictureAlloc(&pic));
  uint32_t s = 7;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      // The top byte of the generator state varies best. Luma is written straight into the plane,
      // so no colour conversion softens the noise.
      pic.y[y * pic.y_stride + x] = static_cast<uint8_t>(s >> 24);
    }
  }
  memset(pic.u, 128, static_cast<size_t>(pic.uv_stride) * ((h + 1) / 2));
  memset(pic.v, 128, static_cast<size_t>(pic.uv_stride) * ((h + 1) / 2));
  int writes = 0;
  // A lambda without captures converts to the plain function pointer, so the counter travels
  // through custom_ptr.
  pic.writer = [](const uint8_t*, size_t, const WebPPicture* p) {
    ++*static_cast<int*>(p->custom_ptr);
    return 1;
  };
  pic.custom_ptr = &writes;
  EXPECT_FALSE(WebPEncode(&config, &pic));
  EXPECT_EQ(pic.error_code, VP8_ENC_ERROR_PARTITION0_OVERFLOW);
  EXPECT_EQ(writes, 2);  // the RIFF and chunk headers, nothing after
  WebPPictureFree(&pic);
}

// A worker interface whose threads can never be started.
int FailingReset(WebPWorker* const) { return 0; }

TEST(LossyEncode, WorkerThatCannotStartIsOutOfMemory) {
  // The interface is copied by value because the setter below may change the object behind the
  // returned pointer. A kept pointer could then no longer restore it.
  const WebPWorkerInterface saved = *WebPGetWorkerInterface();
  WebPWorkerInterface failing = saved;
  failing.Reset = FailingReset;
  struct Case {
    const char* name;
    int with_alpha;
    int segments;
  };
  // The first case has several segments and no alpha, the second has alpha and one segment, so
  // each leads to a different use of a worker.
  for (const Case c : {Case{"analysis split", 0, 4}, Case{"alpha job", 1, 1}}) {
    ASSERT_TRUE(WebPSetWorkerInterface(&failing));
    const Result r = Encode(64, 64, Pattern::kEdges,
                            [&](WebPConfig* config) {
                              // Without threading the encoder wouldn't need to start a worker, and
                              // the failing Reset would go unnoticed.
                              config->thread_level = 1;
                              config->segments = c.segments;
                            },
                            [&](WebPPicture* pic) {
                              if (c.with_alpha) {
                                ASSERT_TRUE(WebPPictureYUVAToARGB(pic));
                                pic->argb[0] &= 0x00ffffffu;
                                pic->use_argb = 1;
                              }
                            });
    // The interface is global to the process, so it is restored before any check on the result;
    // otherwise a failure could upset later tests.
    ASSERT_TRUE(WebPSetWorkerInterface(&saved));
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, VP8_ENC_ERROR_OUT_OF_MEMORY);
  }
}

}  // namespace

namespace {

TEST(LossyEncode, ConfigurationLimitsReachTheStatistics) {
  struct Case {
    const char* name;
    ConfigFn set;
    std::function<void(const Result&)> check;
  };
  const Case cases[] = {
      {"quality 100: quantiser 0 everywhere", [](WebPConfig* c) { c->quality = 100; },
       [](const Result& r) {
         // Unused segments are checked too, so all four entries must hold the limit.
         for (int s = 0; s < 4; ++s) EXPECT_EQ(r.stats.segment_quant[s], 0);
       }},
      {"quality 0: quantiser 127 everywhere", [](WebPConfig* c) { c->quality = 0; c->sns_strength = 0; },
       [](const Result& r) {
         for (int s = 0; s < 4; ++s) EXPECT_EQ(r.stats.segment_quant[s], 127);
       }},
      {"partition limit 100: no 4x4 macroblock",
       [](WebPConfig* c) { c->partition_limit = 100; c->method = 4; },
       [](const Result& r) {
         // block_count[0] counts macroblocks coded as 4x4 blocks and block_count[1] those coded as
         // 16x16. The second check shows that the macroblocks moved there rather than going
         // uncounted.
         EXPECT_EQ(r.stats.block_count[0], 0);
         EXPECT_GT(r.stats.block_count[1], 0);
       }},
      {"no spatial noise shaping: equal segments merge",
       [](WebPConfig* c) { c->sns_strength = 0; c->filter_strength = 0; },
       [](const Result& r) {
         // 96 / 16 = 6 macroblocks each way, so the first segment holds all 36 of them.
         EXPECT_EQ(r.stats.segment_size[0], 6 * 6);
         EXPECT_EQ(ReadHeader(r.bytes).use_segment, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Encode(96, 96, Pattern::kNoise, c.set);
    ASSERT_TRUE(r.ok);
    c.check(r);
  }
}

}  // namespace

namespace {

// Method 0 decides 16x16 against 4x4 from the block sums with unsigned
// 32-bit products: for a white block at quality 100 the threshold product
// wraps and the test picks 16x16, where a grey block gets 4x4.
TEST(LossyEncode, FastAnalysisProductsWrapModulo32Bits) {
  struct Case {
    uint8_t luma;
    // The expected number of 16x16 macroblocks, out of the 2 * 2 = 4 in a 32x32 picture.
    int intra16;
  };
  for (const Case c : {Case{255, 4}, Case{128, 0}}) {
    const Result r = Encode(32, 32, Pattern::kFlat,
                            [](WebPConfig* config) {
                              config->method = 0;
                              config->quality = 100;
                            },
                            [&](WebPPicture* pic) {
                              // These rows replace the imported flat colour after its conversion,
                              // so luma has exactly the wanted value. At 128 the chroma is neutral
                              // and the two cases differ in luma alone.
                              for (int y = 0; y < 32; ++y) memset(pic->y + y * pic->y_stride, c.luma, 32);
                              for (int y = 0; y < 16; ++y) {
                                memset(pic->u + y * pic->uv_stride, 128, 16);
                                memset(pic->v + y * pic->uv_stride, 128, 16);
                              }
                            });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.stats.block_count[1], c.intra16) << int{c.luma};
    // The remaining macroblocks must be 4x4, so the two counts always add up to 4.
    EXPECT_EQ(r.stats.block_count[0], 4 - c.intra16) << int{c.luma};
  }
}

}  // namespace

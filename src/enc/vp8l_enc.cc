// The lossless encoder driver: candidate configurations (on two threads when
// allowed), transforms, the main image and the RIFF/VP8L file. The palette,
// the analysis and the code storage have files of their own.
#include "src/enc/vp8l_enc.h"

#include <algorithm>
#include <cstring>

#include "src/dsp/lossless_common.h"
#include "src/dsp/lossless_enc.h"
#include "src/enc/histogram_enc.h"
#include "src/enc/vp8li_enc.h"
#include "src/utils/riff_writer.h"
#include "src/utils/thread_utils.h"
#include "src/utils/utils.h"

namespace {

// Slack for one AlignWords call, counted in 32-bit words: rounding up to a multiple of 32 bytes
// skips fewer than 8 words.
constexpr size_t kAlignCstWords = 8;        // 32 bytes
constexpr int kVP8LSignatureSize = 1;

// The arguments and the result of one EncodeStreamHook call. Each worker gets its own context,
// encoder and bit writer so that two can run at once, while config_ and picture_ are shared. The
// context owns nothing it points to.
struct StreamEncodeContext {
  const WebPConfig* config_;
  const WebPPicture* picture_;
  VP8LBitWriter* bw_;
  VP8LEncoder* enc_;
  int use_cache_;
  CrunchConfig crunch_configs_[kCrunchConfigsMax];
  int num_crunch_configs_;
  int red_and_blue_always_zero_;
  // Set by the hook before it returns; the hook's int result only says whether this is VP8_ENC_OK.
  WebPEncodingError err_;
  WebPAuxStats* stats_;
};

//------------------------------------------------------------------------------
// Transforms.

void ClearTransformBuffer(VP8LEncoder* enc) {
  // argb_, argb_scratch_ and transform_data_ point into this buffer and dangle until
  // AllocateTransformBuffer sets them again.
  WebPSafeFree(enc->transform_mem_);
  enc->transform_mem_ = nullptr;
  enc->transform_mem_size_ = 0;
}

uint32_t* AlignWords(uint32_t* p) {
  return reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~static_cast<uintptr_t>(31));
}

// One allocation for the working image, the predictor rows and the
// transform sub-image, reused while large enough.
WebPEncodingError AllocateTransformBuffer(VP8LEncoder* enc, int width, int height) {
  // The result depends on use_predict_, use_cross_color_ and transform_bits_, so these must be set
  // for the current configuration first. Sizes count 32-bit words and are computed in 64 bits, so
  // width * height cannot wrap.
  const uint64_t image_size = static_cast<uint64_t>(width) * height;
  // Two rows of width + 1 pixels plus two rows of one byte per pixel.
  const uint64_t argb_scratch_size =
      enc->use_predict_ ? (static_cast<uint64_t>(width) + 1) * 2 +
                              (static_cast<uint64_t>(width) * 2 + sizeof(uint32_t) - 1) / sizeof(uint32_t)
                        : 0;
  const uint64_t transform_data_size =
      (enc->use_predict_ || enc->use_cross_color_)
          ? static_cast<uint64_t>(VP8LSubSampleSize(width, enc->transform_bits_)) *
                VP8LSubSampleSize(height, enc->transform_bits_)
          : 0;
  const uint64_t mem_size = image_size + kAlignCstWords + argb_scratch_size + kAlignCstWords + transform_data_size;
  uint32_t* mem = enc->transform_mem_;
  // A reused buffer keeps argb_content_, so an untouched copy of the picture can serve the next
  // configuration. A new buffer holds nothing yet and is marked so.
  if (mem == nullptr || mem_size > enc->transform_mem_size_) {
    ClearTransformBuffer(enc);
    mem = static_cast<uint32_t*>(WebPSafeMalloc(mem_size, sizeof(*mem)));
    if (mem == nullptr) return VP8_ENC_ERROR_OUT_OF_MEMORY;
    enc->transform_mem_ = mem;
    enc->transform_mem_size_ = static_cast<size_t>(mem_size);
    enc->argb_content_ = kEncoderNone;
  }
  // The pointers are set on every successful call, since the sizes of the parts change with the
  // width and the flags even when the memory is kept. The image comes first, so it stays in place
  // while the buffer is reused.
  enc->argb_ = mem;
  mem = AlignWords(mem + image_size);
  enc->argb_scratch_ = mem;
  mem = AlignWords(mem + argb_scratch_size);
  enc->transform_data_ = mem;
  enc->current_width_ = width;
  return VP8_ENC_OK;
}

// The transforms work in place and must not touch the picture, so they get this copy. Its rows are
// packed, while those of the picture are argb_stride apart. The buffer is requested before the
// content is tested, because a new allocation resets argb_content_. If the mark still says
// kEncoderARGB, the configuration before left the pixels alone and no copy is made.
WebPEncodingError MakeInputImageCopy(VP8LEncoder* enc) {
  const WebPPicture* const picture = enc->pic_;
  const int width = picture->width;
  const int height = picture->height;
  const WebPEncodingError err = AllocateTransformBuffer(enc, width, height);
  if (err != VP8_ENC_OK) return err;
  if (enc->argb_content_ == kEncoderARGB) return VP8_ENC_OK;
  uint32_t* dst = enc->argb_;
  const uint32_t* src = picture->argb;
  for (int y = 0; y < height; ++y) {
    memcpy(dst, src, width * sizeof(*dst));
    dst += width;
    src += picture->argb_stride;
  }
  enc->argb_content_ = kEncoderARGB;
  return VP8_ENC_OK;
}

void ApplySubtractGreen(VP8LEncoder* enc, int width, int height, VP8LBitWriter* bw) {
  VP8LPutBits(bw, TRANSFORM_PRESENT, 1);
  VP8LPutBits(bw, SUBTRACT_GREEN, 2);
  VP8LSubtractGreenFromBlueAndRed(enc->argb_, width * height);
  enc->argb_content_ = kEncoderNone;  // no longer a reusable source copy
}

// Signals a transform with tiles of 1 << transform_bits_ pixels and codes its
// sub-sampled image, already in transform_data_.
WebPEncodingError EncodeTransformImage(VP8LEncoder* enc, int type, int width, int height,
                                       int quality, int low_effort, VP8LBitWriter* bw) {
  // Both callers have rewritten argb_ by now, so it no longer counts as a copy of the source. The
  // tile size is stored minus 2 in 3 bits, which asks for transform_bits_ from 2 to 9. The hash
  // chain and the two lists are work space here and are filled again for the main image.
  const int bits = enc->transform_bits_;
  enc->argb_content_ = kEncoderNone;
  VP8LPutBits(bw, TRANSFORM_PRESENT, 1);
  VP8LPutBits(bw, static_cast<uint32_t>(type), 2);
  VP8LPutBits(bw, static_cast<uint32_t>(bits - 2), 3);
  return VP8LEncodeImageNoHuffman(bw, enc->transform_data_, &enc->hash_chain_, &enc->refs_[0],
                                  &enc->refs_[1], static_cast<int>(VP8LSubSampleSize(width, bits)),
                                  static_cast<int>(VP8LSubSampleSize(height, bits)), quality,
                                  low_effort);
}

WebPEncodingError ApplyPredictFilter(VP8LEncoder* enc, int width, int height, int quality,
                                     int low_effort, int used_subtract_green, VP8LBitWriter* bw) {
  // Palette indices are never quantised.
  const int near_lossless_strength = enc->use_palette_ ? 100 : enc->config_->near_lossless;
  // Turns argb_ into residuals and puts the predictor of each tile into transform_data_, which is
  // then coded as the sub-image.
  VP8LResidualImage(width, height, enc->transform_bits_, low_effort, enc->argb_,
                    enc->argb_scratch_, enc->transform_data_, near_lossless_strength,
                    enc->config_->exact, used_subtract_green);
  return EncodeTransformImage(enc, PREDICTOR_TRANSFORM, width, height, quality, low_effort, bw);
}

WebPEncodingError ApplyCrossColorFilter(VP8LEncoder* enc, int width, int height, int quality,
                                        int low_effort, VP8LBitWriter* bw) {
  // When prediction is on, this runs on its residuals. Both steps use transform_data_, which is
  // free again once the predictor image has been coded.
  VP8LColorSpaceTransform(width, height, enc->transform_bits_, quality, enc->argb_,
                          enc->transform_data_);
  return EncodeTransformImage(enc, CROSS_COLOR_TRANSFORM, width, height, quality, low_effort,
                              bw);
}

// The colour-indexing transform and its delta-coded palette.
WebPEncodingError EncodePalette(VP8LBitWriter* bw, int low_effort, VP8LEncoder* enc) {
  uint32_t tmp_palette[MAX_PALETTE_SIZE];
  const int palette_size = enc->palette_size_;
  const uint32_t* const palette = enc->palette_;
  VP8LPutBits(bw, TRANSFORM_PRESENT, 1);
  VP8LPutBits(bw, COLOR_INDEXING_TRANSFORM, 2);
  // The size is stored minus 1, so 256 entries fit the 8-bit field, and an empty palette cannot be
  // expressed.
  assert(palette_size >= 1 && palette_size <= MAX_PALETTE_SIZE);
  VP8LPutBits(bw, static_cast<uint32_t>(palette_size - 1), 8);
  // Entry i becomes its difference from entry i - 1, channel by channel, and entry 0 is kept
  // whole, so a reader rebuilds the palette by adding from the left.
  for (int i = palette_size - 1; i >= 1; --i) tmp_palette[i] = VP8LSubPixels(palette[i], palette[i - 1]);
  tmp_palette[0] = palette[0];
  return VP8LEncodeImageNoHuffman(bw, tmp_palette, &enc->hash_chain_, &enc->refs_[0], &enc->refs_[1],
                                  palette_size, 1, 20, low_effort);
}

WebPEncodingError MapImageFromPalette(VP8LEncoder* enc) {
  const WebPPicture* const pic = enc->pic_;
  const int width = pic->width;
  const int height = pic->height;
  const int palette_size = enc->palette_size_;
  // Small palettes pack 1 << xbits indices into one pixel: 8 for up to 2 colours, 4 for up to 4, 2
  // for up to 16. With 10 colours and a width of 101, xbits is 1 and a packed row has 51 pixels.
  // That becomes current_width_, which the later steps must use in place of the picture's width.
  int xbits;
  if (palette_size <= 4) {
    xbits = (palette_size <= 2) ? 3 : 2;
  } else {
    xbits = (palette_size <= 16) ? 1 : 0;
  }
  WebPEncodingError err = AllocateTransformBuffer(enc, static_cast<int>(VP8LSubSampleSize(width, xbits)), height);
  if (err != VP8_ENC_OK) return err;
  err = VP8LApplyPalette(pic->argb, pic->argb_stride, enc->argb_, enc->current_width_, enc->palette_,
                         palette_size, width, height, xbits);
  enc->argb_content_ = kEncoderPalette;
  return err;
}

// Runs the configurations of one worker; the smallest result ends in bw.
int EncodeStreamHook(void* input, void* data2) {
  StreamEncodeContext* const params = static_cast<StreamEncodeContext*>(input);
  const WebPConfig* const config = params->config_;
  const WebPPicture* const picture = params->picture_;
  VP8LBitWriter* const bw = params->bw_;
  VP8LEncoder* const enc = params->enc_;
  const int use_cache = params->use_cache_;
  const CrunchConfig* const crunch_configs = params->crunch_configs_;
  const int num_crunch_configs = params->num_crunch_configs_;
  const int red_and_blue_always_zero = params->red_and_blue_always_zero_;
  WebPAuxStats* const stats = params->stats_;
  WebPEncodingError err = VP8_ENC_OK;
  const int quality = static_cast<int>(config->quality);
  const int low_effort = (config->method == 0);
  const int width = picture->width;
  const int height = picture->height;
  const size_t byte_position = VP8LBitWriterNumBytes(bw);
  int hdr_size = 0;
  int data_size = 0;
  size_t best_size = 0;
  // Only the fields of bw, for rewinding. With more than one configuration bw_best is a clone, so
  // that both buffers contain the bytes written before this call.
  const VP8LBitWriter bw_init = *bw;
  VP8LBitWriter bw_best;
  (void)data2;

  if (!VP8LBitWriterInit(&bw_best, 0) ||
      (num_crunch_configs > 1 && !VP8LBitWriterClone(bw, &bw_best))) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  // Each round writes a complete candidate from the same start: the transforms, a 0 bit that ends
  // them, then the main image. The transforms are signalled in the order they are applied, and a
  // reader undoes them in reverse.
  for (int idx = 0; idx < num_crunch_configs; ++idx) {
    const int entropy_idx = crunch_configs[idx].entropy_idx_;
    enc->use_palette_ = (entropy_idx == kPalette);
    enc->use_subtract_green_ = (entropy_idx == kSubGreen) || (entropy_idx == kSpatialSubGreen);
    enc->use_predict_ = (entropy_idx == kSpatial) || (entropy_idx == kSpatialSubGreen);
    // Cross colour is used only together with prediction. Low effort leaves it out, and when red
    // and blue are always zero it has nothing to gain.
    enc->use_cross_color_ = (low_effort || red_and_blue_always_zero) ? 0 : enc->use_predict_;
    // A 0 lets VP8LEncodeImageInternal search up to its own maximum. The reset is needed because
    // the round before left its result here.
    enc->cache_bits_ = 0;
    VP8LBackwardRefsClear(&enc->refs_[0]);
    VP8LBackwardRefsClear(&enc->refs_[1]);

    // Pixels are adjusted here only when no predictor runs. With prediction, ApplyPredictFilter
    // hands the near-lossless setting to the residual step instead, and palette images are left
    // exact.
    const int use_near_lossless =
        (config->near_lossless < 100) && !enc->use_palette_ && !enc->use_predict_;
    if (use_near_lossless) {
      err = AllocateTransformBuffer(enc, width, height);
      if (err != VP8_ENC_OK) goto Error;
      // The pass is skipped when the round before left its result in the buffer. The allocation
      // above has to come first, because a new buffer resets that mark.
      if (enc->argb_content_ != kEncoderNearLossless &&
          !VP8ApplyNearLossless(picture, config->near_lossless, enc->argb_)) {
        err = VP8_ENC_ERROR_OUT_OF_MEMORY;
        goto Error;
      }
      enc->argb_content_ = kEncoderNearLossless;
    } else if (enc->argb_content_ == kEncoderNearLossless) {
      enc->argb_content_ = kEncoderNone;
    }

    if (enc->use_palette_) {
      err = EncodePalette(bw, low_effort, enc);
      if (err != VP8_ENC_OK) goto Error;
      err = MapImageFromPalette(enc);
      if (err != VP8_ENC_OK) goto Error;
      // No cache larger than the palette.
      if (use_cache && enc->palette_size_ < (1 << MAX_COLOR_CACHE_BITS)) {
        // The smallest power of two above the palette size: 5 colours give 2 + 1 = 3 bits, or 8
        // entries. VP8LEncodeImageInternal takes this as its upper limit.
        enc->cache_bits_ = BitsLog2Floor(static_cast<uint32_t>(enc->palette_size_)) + 1;
      }
    } else if (enc->argb_content_ != kEncoderNearLossless) {
      err = MakeInputImageCopy(enc);
      if (err != VP8_ENC_OK) goto Error;
    }
    if (enc->use_subtract_green_) ApplySubtractGreen(enc, enc->current_width_, height, bw);
    if (enc->use_predict_) {
      err = ApplyPredictFilter(enc, enc->current_width_, height, quality, low_effort,
                               enc->use_subtract_green_, bw);
      if (err != VP8_ENC_OK) goto Error;
    }
    if (enc->use_cross_color_) {
      err = ApplyCrossColorFilter(enc, enc->current_width_, height, quality, low_effort, bw);
      if (err != VP8_ENC_OK) goto Error;
    }
    VP8LPutBits(bw, !TRANSFORM_PRESENT, 1);  // no more transforms

    err = VP8LEncodeImageInternal(bw, enc->argb_, &enc->hash_chain_, enc->refs_, enc->current_width_,
                                  height, quality, low_effort, use_cache, &crunch_configs[idx],
                                  &enc->cache_bits_, enc->histo_bits_, byte_position, &hdr_size,
                                  &data_size);
    if (err != VP8_ENC_OK) goto Error;

    // A tie keeps the earlier configuration. The size is read before the swap, as bw holds the
    // other buffer afterwards.
    if (idx == 0 || VP8LBitWriterNumBytes(bw) < best_size) {
      best_size = VP8LBitWriterNumBytes(bw);
      VP8LBitWriterSwap(bw, &bw_best);
      if (stats != nullptr) {
        // The statistics must be taken now, while the flags and sizes in enc still belong to the
        // winning round; the next round overwrites them.
        stats->lossless_features = 0;
        if (enc->use_predict_) stats->lossless_features |= 1;
        if (enc->use_cross_color_) stats->lossless_features |= 2;
        if (enc->use_subtract_green_) stats->lossless_features |= 4;
        if (enc->use_palette_) stats->lossless_features |= 8;
        stats->histogram_bits = enc->histo_bits_;
        stats->transform_bits = enc->transform_bits_;
        stats->cache_bits = enc->cache_bits_;
        stats->palette_size = enc->palette_size_;
        stats->lossless_size = static_cast<int>(best_size - byte_position);
        stats->lossless_hdr_size = hdr_size;
        stats->lossless_data_size = data_size;
      }
    }
    // Rewinds the spare buffer to the end of the image header. With one configuration this is
    // skipped, since bw then holds the uncloned bw_best, which has no header bytes.
    if (num_crunch_configs > 1) VP8LBitWriterReset(&bw_init, bw);
  }
  VP8LBitWriterSwap(&bw_best, bw);

// Reached on success too. After a failure bw may hold a partial stream, so the caller has to look
// at the result first.
Error:
  VP8LBitWriterWipeOut(&bw_best);
  params->err_ = err;
  return (err == VP8_ENC_OK);
}

WebPEncodingError WriteImage(const WebPPicture* pic, VP8LBitWriter* bw, size_t* coded_size) {
  const uint8_t* const webpll_data = VP8LBitWriterFinish(bw);
  const size_t webpll_size = VP8LBitWriterNumBytes(bw);
  const uint64_t vp8l_size = kVP8LSignatureSize + static_cast<uint64_t>(webpll_size);
  const uint64_t pad = vp8l_size & 1;
  // The RIFF size counts what follows its own 8-byte header. A stream of 100 bytes gives vp8l_size
  // 101 with the signature, pad 1 and riff_size 4 + 8 + 101 + 1 = 114; the whole file has 122
  // bytes.
  const uint64_t riff_size = RIFF_TAG_SIZE + RIFF_CHUNK_HEADER_SIZE + vp8l_size + pad;
  if (bw->error_) return VP8_ENC_ERROR_OUT_OF_MEMORY;
  // Sizes are 32-bit fields: refuse rather than write a wrapped size.
  if (riff_size > MAX_CHUNK_PAYLOAD) return VP8_ENC_ERROR_FILE_TOO_BIG;
  uint8_t riff[RIFF_HEADER_SIZE + RIFF_CHUNK_HEADER_SIZE + kVP8LSignatureSize];
  WebPPutRIFFHeader(riff, static_cast<uint32_t>(riff_size));
  // The chunk size leaves out the pad byte, which RIFF requires after an odd payload but does not
  // count in it.
  WebPPutChunkHeader(riff + RIFF_HEADER_SIZE, "VP8L", static_cast<uint32_t>(vp8l_size));
  riff[RIFF_HEADER_SIZE + RIFF_CHUNK_HEADER_SIZE] = VP8L_MAGIC_BYTE;
  // The errors above are returned before anything is sent. From here on, a failed writer call can
  // leave a partial file behind.
  if (!pic->writer(riff, sizeof(riff), pic) || !pic->writer(webpll_data, webpll_size, pic)) {
    return VP8_ENC_ERROR_BAD_WRITE;
  }
  if (pad) {
    const uint8_t pad_byte[1] = {0};
    if (!pic->writer(pad_byte, 1, pic)) return VP8_ENC_ERROR_BAD_WRITE;
  }
  *coded_size = static_cast<size_t>(RIFF_CHUNK_HEADER_SIZE + riff_size);
  return VP8_ENC_OK;
}

}  // namespace

// The encoder starts zeroed, which lets VP8LEncoderDelete run even before VP8LEncoderInit. It
// keeps config and picture as pointers, so both must outlive it.
VP8LEncoder* VP8LEncoderNew(const WebPConfig* config, const WebPPicture* picture) {
  VP8LEncoder* const enc = static_cast<VP8LEncoder*>(WebPSafeCalloc(1ULL, sizeof(*enc)));
  if (enc == nullptr) {
    WebPEncodingSetError(picture, VP8_ENC_ERROR_OUT_OF_MEMORY);
    return nullptr;
  }
  enc->config_ = config;
  enc->pic_ = picture;
  enc->argb_content_ = kEncoderNone;
  VP8LEncDspInit();
  return enc;
}

// Null is accepted: VP8LEncodeStream passes it for a side encoder that was never created.
void VP8LEncoderDelete(VP8LEncoder* enc) {
  if (enc != nullptr) {
    VP8LHashChainClear(&enc->hash_chain_);
    for (int i = 0; i < 3; ++i) VP8LBackwardRefsClear(&enc->refs_[i]);
    ClearTransformBuffer(enc);
    WebPSafeFree(enc);
  }
}

// Encodes after the image header already in bw_main and leaves the smallest candidate there. The
// analysis in the main encoder chooses the configurations; with threads they are split over two
// encoders, and the smaller of the two results is kept.
WebPEncodingError VP8LEncodeStream(const WebPConfig* config, const WebPPicture* picture,
                                   VP8LBitWriter* bw_main, int use_cache) {
  WebPEncodingError err = VP8_ENC_OK;
  VP8LEncoder* const enc_main = VP8LEncoderNew(config, picture);
  VP8LEncoder* enc_side = nullptr;
  CrunchConfig crunch_configs[kCrunchConfigsMax];
  int num_crunch_configs_main = 0, num_crunch_configs_side = 0;
  int red_and_blue_always_zero = 0;
  WebPWorker worker_main, worker_side;
  StreamEncodeContext params_main, params_side;
  WebPAuxStats stats_side;  // the side worker's statistics
  VP8LBitWriter bw_side;
  const WebPWorkerInterface* const worker_interface = WebPGetWorkerInterface();
  int ok_main;
  // Cleared, and the workers initialised, before the first jump to Error, where bw_side is wiped
  // and worker_side is ended in any case.
  memset(&bw_side, 0, sizeof(bw_side));
  memset(&params_main, 0, sizeof(params_main));
  memset(&params_side, 0, sizeof(params_side));
  memset(&stats_side, 0, sizeof(stats_side));
  worker_interface->Init(&worker_main);
  worker_interface->Init(&worker_side);
  if (picture->width < 1 || picture->height < 1 || picture->width > (1 << VP8L_IMAGE_SIZE_BITS) ||
      picture->height > (1 << VP8L_IMAGE_SIZE_BITS) || picture->argb == nullptr) {
    VP8LEncoderDelete(enc_main);
    return (picture->argb == nullptr) ? VP8_ENC_ERROR_NULL_PARAMETER : VP8_ENC_ERROR_BAD_DIMENSION;
  }

  if (enc_main == nullptr ||
      !VP8LEncoderAnalyze(enc_main, crunch_configs, &num_crunch_configs_main, &red_and_blue_always_zero) ||
      !VP8LEncoderInit(enc_main) || !VP8LBitWriterInit(&bw_side, 0)) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }

  // The side worker takes the last n / 2 configurations.
  if (config->thread_level > 0) {
    // Of 5 configurations the side gets 5 / 2 = 2, numbers 3 and 4, and the main worker keeps 0 to
    // 2. With one configuration the side gets none and no thread is started.
    num_crunch_configs_side = num_crunch_configs_main / 2;
    for (int idx = 0; idx < num_crunch_configs_side; ++idx) {
      params_side.crunch_configs_[idx] =
          crunch_configs[num_crunch_configs_main - num_crunch_configs_side + idx];
    }
    params_side.num_crunch_configs_ = num_crunch_configs_side;
  }
  num_crunch_configs_main -= num_crunch_configs_side;
  for (int idx = 0; idx < num_crunch_configs_main; ++idx) {
    params_main.crunch_configs_[idx] = crunch_configs[idx];
  }
  params_main.num_crunch_configs_ = num_crunch_configs_main;

  {
    const int params_size = (num_crunch_configs_side > 0) ? 2 : 1;
    for (int idx = 0; idx < params_size; ++idx) {
      WebPWorker* const worker = (idx == 0) ? &worker_main : &worker_side;
      StreamEncodeContext* const param = (idx == 0) ? &params_main : &params_side;
      param->config_ = config;
      param->picture_ = picture;
      param->use_cache_ = use_cache;
      param->red_and_blue_always_zero_ = red_and_blue_always_zero;
      if (idx == 0) {
        param->stats_ = picture->stats;
        param->bw_ = bw_main;
        param->enc_ = enc_main;
      } else {
        // The side worker gets a structure of its own, as the main worker writes to picture->stats
        // at the same time.
        param->stats_ = (picture->stats == nullptr) ? nullptr : &stats_side;
        // The clone carries the image header, so either stream can become the final one.
        if (!VP8LBitWriterClone(bw_main, &bw_side)) {
          err = VP8_ENC_ERROR_OUT_OF_MEMORY;
          goto Error;
        }
        param->bw_ = &bw_side;
        enc_side = VP8LEncoderNew(config, picture);
        if (enc_side == nullptr || !VP8LEncoderInit(enc_side)) {
          err = VP8_ENC_ERROR_OUT_OF_MEMORY;
          goto Error;
        }
        // The analysis ran on the main encoder only, so its results are copied before the side
        // encoder is used.
        enc_side->histo_bits_ = enc_main->histo_bits_;
        enc_side->transform_bits_ = enc_main->transform_bits_;
        enc_side->palette_size_ = enc_main->palette_size_;
        memcpy(enc_side->palette_, enc_main->palette_, sizeof(enc_main->palette_));
        param->enc_ = enc_side;
      }
      worker->data1 = param;
      worker->data2 = nullptr;
      worker->hook = EncodeStreamHook;
    }
  }

  if (num_crunch_configs_side != 0) {
    // Reset starts the worker's thread. The main worker needs none, because Execute runs its hook
    // in the calling thread.
    if (!worker_interface->Reset(&worker_side)) {
      err = VP8_ENC_ERROR_OUT_OF_MEMORY;
      goto Error;
    }
    // stats_side may later be copied back whole, so fields that the hook does not set, such as
    // PSNR, must be in it. The copy is made before either hook runs.
    if (picture->stats != nullptr) memcpy(&stats_side, picture->stats, sizeof(stats_side));
    params_side.err_ = VP8_ENC_OK;
    worker_interface->Launch(&worker_side);
  }
  worker_interface->Execute(&worker_main);
  ok_main = !worker_main.had_error;
  if (num_crunch_configs_side != 0) {
    // The side thread has to finish before bw_side and stats_side are read. This also holds when
    // the main worker failed, since the cleanup frees what the thread is using.
    const int ok_side = worker_interface->Sync(&worker_side);
    worker_interface->End(&worker_side);
    if (!ok_main || !ok_side) {
      err = ok_main ? params_side.err_ : params_main.err_;
      goto Error;
    }
    // The side stream wins only when strictly smaller, and its statistics then replace those of
    // the main worker.
    if (VP8LBitWriterNumBytes(&bw_side) < VP8LBitWriterNumBytes(bw_main)) {
      VP8LBitWriterSwap(bw_main, &bw_side);
      if (picture->stats != nullptr) memcpy(picture->stats, &stats_side, sizeof(*picture->stats));
    }
  } else if (!ok_main) {
    err = params_main.err_;
    goto Error;
  }

Error:
  worker_interface->End(&worker_side);  // no-op when it never started
  VP8LBitWriterWipeOut(&bw_side);
  VP8LEncoderDelete(enc_main);
  VP8LEncoderDelete(enc_side);
  return err;
}

int VP8LEncodeImage(const WebPConfig* config, const WebPPicture* picture) {
  int percent = 0;
  size_t coded_size = 0;
  WebPEncodingError err = VP8_ENC_OK;
  VP8LBitWriter bw;
  memset(&bw, 0, sizeof(bw));

  if (picture == nullptr) return 0;
  if (config == nullptr || picture->argb == nullptr) {
    WebPEncodingSetError(picture, VP8_ENC_ERROR_NULL_PARAMETER);
    return 0;
  }
  const int width = picture->width;
  const int height = picture->height;
  // The header has 14 bits per dimension; an empty picture has no pixel to
  // analyse.
  if (width < 1 || height < 1 || width > (1 << VP8L_IMAGE_SIZE_BITS) ||
      height > (1 << VP8L_IMAGE_SIZE_BITS)) {
    WebPEncodingSetError(picture, VP8_ENC_ERROR_BAD_DIMENSION);
    return 0;
  }
  {
    // About 8 bits per pixel for graphics, 16 for photos.
    const uint64_t initial_size = (config->image_hint == WEBP_HINT_GRAPH)
                                      ? static_cast<uint64_t>(width) * height
                                      : static_cast<uint64_t>(width) * height * 2;
    if (!VP8LBitWriterInit(&bw, static_cast<size_t>(initial_size))) {
      err = VP8_ENC_ERROR_OUT_OF_MEMORY;
      goto Error;
    }
  }
  if (!WebPReportProgress(picture, 1, &percent)) {
    err = VP8_ENC_ERROR_USER_ABORT;
    goto Error;
  }
  if (picture->stats != nullptr) {
    WebPAuxStats* const stats = picture->stats;
    memset(stats, 0, sizeof(*stats));
    for (int i = 0; i < 5; ++i) stats->PSNR[i] = 99.f;
  }
  // Dimensions are stored minus 1, so the largest, 16384, becomes 16383 and fits 14 bits; a
  // dimension of 0 could not be expressed.
  VP8LPutBits(&bw, static_cast<uint32_t>(width - 1), VP8L_IMAGE_SIZE_BITS);
  VP8LPutBits(&bw, static_cast<uint32_t>(height - 1), VP8L_IMAGE_SIZE_BITS);
  VP8LPutBits(&bw, WebPPictureHasTransparency(picture) ? 1 : 0, 1);
  VP8LPutBits(&bw, VP8L_VERSION, VP8L_VERSION_BITS);
  if (bw.error_) {
    err = VP8_ENC_ERROR_OUT_OF_MEMORY;
    goto Error;
  }
  if (!WebPReportProgress(picture, 5, &percent)) {
    err = VP8_ENC_ERROR_USER_ABORT;
    goto Error;
  }
  err = VP8LEncodeStream(config, picture, &bw, 1);
  if (err != VP8_ENC_OK) goto Error;
  if (!WebPReportProgress(picture, 90, &percent)) {
    err = VP8_ENC_ERROR_USER_ABORT;
    goto Error;
  }
  err = WriteImage(picture, &bw, &coded_size);
  if (err != VP8_ENC_OK) goto Error;
  if (!WebPReportProgress(picture, 100, &percent)) {
    err = VP8_ENC_ERROR_USER_ABORT;
    goto Error;
  }
  // Until here lossless_size held the size of the coded stream after the image header. It now
  // becomes the size of the whole file, container included.
  if (picture->stats != nullptr) {
    picture->stats->coded_size += static_cast<int>(coded_size);
    picture->stats->lossless_size = static_cast<int>(coded_size);
  }
  // The map has one entry per block of 16 x 16 pixels, partial blocks included: 100 x 50 pixels
  // give 7 * 4 = 28 entries, which the caller must have allocated.
  if (picture->extra_info != nullptr) {
    const int mb_w = (width + 15) >> 4;
    const int mb_h = (height + 15) >> 4;
    memset(picture->extra_info, 0, static_cast<size_t>(mb_w) * mb_h * sizeof(*picture->extra_info));
  }

Error:
  // A writer error replaces whatever was recorded before, and the flag has to be read before the
  // writer is wiped.
  if (bw.error_) err = VP8_ENC_ERROR_OUT_OF_MEMORY;
  VP8LBitWriterWipeOut(&bw);
  if (err != VP8_ENC_OK) {
    WebPEncodingSetError(picture, err);
    return 0;
  }
  return 1;
}

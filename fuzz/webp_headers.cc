// Container header parse: feature probing (internal and public) and the
// decoder's parse, with and without the whole file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/api/decode.h"
#include "src/dec/webp_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int w = 0, h = 0, alpha = 0, anim = 0, format = 0;
  const VP8StatusCode probe =
      ParseHeadersInternal(data, size, &w, &h, &alpha, &anim, &format, nullptr);
  // Success must come with positive dimensions; abort() turns a broken promise into a fuzzer
  // finding.
  if (probe == VP8_STATUS_OK && (w <= 0 || h <= 0)) abort();
  // The public probes report the same.
  WebPBitstreamFeatures features;
  // Null data is let off the status comparison, but fields are still compared whenever the probe
  // succeeded.
  if (WebPGetFeatures(data, size, &features) != probe && data != nullptr) abort();
  if (probe == VP8_STATUS_OK &&
      (features.width != w || features.height != h ||
       features.has_alpha != alpha || features.has_animation != anim ||
       features.format != format)) {
    abort();
  }
  int info_w = 0, info_h = 0;
  if (WebPGetInfo(data, size, &info_w, &info_h) != (probe == VP8_STATUS_OK)) abort();
  for (int have_all_data = 0; have_all_data <= 1; ++have_all_data) {
    WebPHeaderStructure hdr = {};
    hdr.data = data;
    hdr.data_size = size;
    hdr.have_all_data = have_all_data;
    if (WebPParseHeaders(&hdr) != VP8_STATUS_OK) continue;
    if (hdr.offset > size) abort();
    // An alpha chunk must start before or at hdr.offset and end inside the input: with size 100
    // and alpha at byte 30, up to 70 bytes pass.
    if (hdr.alpha_data != nullptr &&
        (hdr.alpha_data < data || hdr.alpha_data > data + hdr.offset ||
         hdr.alpha_data_size > size - (hdr.alpha_data - data))) {
      abort();
    }
    // offset <= size was checked above, so the subtraction cannot wrap. Only the whole-file mode
    // demands that the announced payload be present.
    if (have_all_data && hdr.compressed_size > size - hdr.offset) abort();
  }
  return 0;
}

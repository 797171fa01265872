/*
 * Collects the tables that each kernel family defines in its own source file into one array, so
 * that a caller can run every listed initialiser and inspect its entries.
 */
#include "src/dsp/kernel_registry.h"

// Families whose tables are listed with WEBP_KERNEL_REGISTRY.
#define WEBP_KERNEL_FAMILIES(X) \
  X(VP8DspInit)                 \
  X(VP8LDspInit)                \
  X(WebPInitAlphaProcessing)    \
  X(WebPInitUpsamplers)         \
  X(WebPInitSamplers)           \
  X(WebPInitYUV444Converters)   \
  X(WebPInitConvertARGBToYUV)   \
  X(WebPRescalerDspInit)        \
  X(VP8FiltersInit)             \
  X(VP8SSIMDspInit)             \
  X(VP8EncDspInit)              \
  X(VP8EncDspCostInit)          \
  X(VP8LEncDspInit)

// These declarations must match what WEBP_KERNEL_REGISTRY defines. A family listed without that
// definition fails at link time.
#define WEBP_KERNEL_DECLARE_(init)                 \
  void init(void);                                 \
  extern const WebPKernelEntry init##Entries[];    \
  extern const int init##NumEntries;
WEBP_KERNEL_FAMILIES(WEBP_KERNEL_DECLARE_)

const WebPKernelFamily* WebPKernelFamilies(int* num) {
#define WEBP_KERNEL_FAMILY_(init) {#init, init, init##Entries, init##NumEntries},
  // Static storage keeps the returned pointer valid after the call; callers must not free it.
  static const WebPKernelFamily kFamilies[] = {WEBP_KERNEL_FAMILIES(WEBP_KERNEL_FAMILY_)};
#undef WEBP_KERNEL_FAMILY_
  *num = static_cast<int>(sizeof(kFamilies) / sizeof(kFamilies[0]));
  return kFamilies;
}

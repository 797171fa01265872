// SSE2 members of the alpha-plane filters: the row-parallel ones (vertical
// filter and unfilter, horizontal filter). Results equal the portable ones.
#include <emmintrin.h>

#include "src/dsp/filters.h"

// Computes a minus b modulo 256, sixteen bytes at a time, then finishes the last n % 16 bytes
// singly. Loads and stores are unaligned because callers pass pointers such as in + 1. An n of 0
// writes nothing, which covers a plane one pixel wide.
static void SubRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(va, vb));
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] - b[i]);
}

// Each block is loaded before its result is stored, so out may be the same row as b.
static void AddRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(va, vb));
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] + b[i]);
}

static void FirstRow(const uint8_t* in, int width, uint8_t* out) {
  // The first pixel has no neighbour, so it is kept as is and the rest subtract their left one:
  // 10, 12, 9 becomes 10, 2, 253.
  out[0] = in[0];
  SubRow(in + 1, in, out + 1, width - 1);
}

static void HorizontalFilter_SSE2(const uint8_t* in, int width, int height, int stride,
                                  uint8_t* out) {
  FirstRow(in, width, out);
  for (int row = 1; row < height; ++row) {
    const uint8_t* const cur = in + row * stride;
    uint8_t* const dst = out + row * width;
    // Column 0 has no left pixel and is predicted from the pixel above.
    dst[0] = static_cast<uint8_t>(cur[0] - cur[-stride]);
    SubRow(cur + 1, cur, dst + 1, width - 1);
  }
}

static void VerticalFilter_SSE2(const uint8_t* in, int width, int height, int stride,
                                uint8_t* out) {
  FirstRow(in, width, out);
  for (int row = 1; row < height; ++row) {
    const uint8_t* const cur = in + row * stride;
    SubRow(cur, cur - stride, out + row * width, width);
  }
}

static void VerticalUnfilter_SSE2(const uint8_t* prev, const uint8_t* in, uint8_t* out,
                                  int width) {
  if (prev == nullptr) {
    // The first row was filtered against left pixels, so the horizontal entry undoes it. That
    // table entry must be set before this runs.
    WebPUnfilters[WEBP_FILTER_HORIZONTAL](nullptr, in, out, width);
  } else {
    AddRow(prev, in, out, width);
  }
}

void VP8FiltersInitSSE2(void) {
  WebPUnfilters[WEBP_FILTER_VERTICAL] = VerticalUnfilter_SSE2;
  WebPFilters[WEBP_FILTER_HORIZONTAL] = HorizontalFilter_SSE2;
  WebPFilters[WEBP_FILTER_VERTICAL] = VerticalFilter_SSE2;
}

// The rounded f x f block means (f = 2 or 4) that every box reduction of the
// library uses: one destination row of interleaved 8-bit samples, and one
// chroma row of a 4:2:0 semi-planar image. Sources must hold f times the
// destination; chroma rows and pairs past the source's end repeat its last.
#ifndef KEL_COMMON_FILTER_BOX_REDUCE_H
#define KEL_COMMON_FILTER_BOX_REDUCE_H

#include <stddef.h>
#include <stdint.h>

#include "common/image/image.h"

namespace kel_com_boxreduce {

inline uint8_t* rowOf(const kel_com_Image* img, int plane, int32_t y) {
  return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->stride[plane];
}

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Destination row y of plane 0: count pixels of ch channels, each channel the
// mean of its f x f source block, half rounded up.
inline void meanRow(const kel_com_Image* dst, const kel_com_Image* src, int32_t f, int32_t ch, int32_t y) {
  const int32_t shift = f == 2 ? 2 : 4, round = 1 << (shift - 1);
  uint8_t* out = rowOf(dst, 0, y);
  const uint8_t* rows[4];
  for (int32_t j = 0; j < f; ++j) rows[j] = rowOf(src, 0, f * y + j);
  const int32_t step = f * ch;
  for (int32_t c = 0; c < ch; ++c)
    for (int32_t x = 0, o = c, i0 = c; x < dst->width; ++x, o += ch, i0 += step) {
      int32_t sum = 0;
      for (int32_t j = 0; j < f; ++j)
        for (int32_t i = 0; i < f; ++i) sum += rows[j][i0 + i * ch];
      out[o] = static_cast<uint8_t>((sum + round) >> shift);
    }
}

// Chroma row k of a 4:2:0 semi-planar destination from source chroma rows
// f k .. f k + f - 1: ((dst width + 1) & ~1) bytes, averaged position by
// position so the source's chroma order is kept.
inline void meanChromaRow(const kel_com_Image* dst, const kel_com_Image* src, int32_t f, int32_t k) {
  const int32_t shift = f == 2 ? 2 : 4, round = 1 << (shift - 1);
  const int32_t srcRows = (src->height + 1) >> 1, srcPairs = (src->width + 1) >> 1;
  const int32_t bytes = (dst->width + 1) & ~1;
  uint8_t* cout = rowOf(dst, 1, k);
  for (int32_t b = 0; b < bytes; ++b) {
    const int32_t c = b & 1, p = b >> 1;
    int32_t sum = 0;
    for (int32_t j = 0; j < f; ++j) {
      const uint8_t* r = rowOf(src, 1, clampi(f * k + j, 0, srcRows - 1));
      for (int32_t i = 0; i < f; ++i) sum += r[2 * clampi(f * p + i, 0, srcPairs - 1) + c];
    }
    cout[b] = static_cast<uint8_t>((sum + round) >> shift);
  }
}

}  // namespace kel_com_boxreduce

#endif  // KEL_COMMON_FILTER_BOX_REDUCE_H

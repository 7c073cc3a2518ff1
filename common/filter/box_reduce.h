// The rounded f x f block means (f = 2 or 4) that every box reduction of the
// library uses: one destination row of interleaved 8-bit samples, and one
// chroma row of a 4:2:0 semi-planar image. Sources must hold f times the
// destination; chroma rows and pairs past the source's end repeat its last.
#ifndef KEL_COMMON_FILTER_BOX_REDUCE_H
#define KEL_COMMON_FILTER_BOX_REDUCE_H

#include <stddef.h>
#include <stdint.h>

#include "common/image/box_rows.h"
#include "common/image/image.h"

namespace kel_com_boxreduce {

inline uint8_t* rowOf(const kel_com_Image* img, int plane, int32_t y) {
  return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->stride[plane];
}

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The block means of f source rows (f = 2 or 4) into n output bytes of
// channels interleaved channels (1 or 2), through the common row kernel.
inline void meanOfRows(uint8_t* out, const uint8_t* const rows[4], int32_t f, int32_t n, int32_t channels) {
  if (f == 2)
    kel_com_BoxRows_halve(out, rows[0], rows[1], n, channels);
  else
    kel_com_BoxRows_quarter(out, rows, n, channels);
}

// Destination row y of plane 0: count pixels of ch channels (1 or 2), each
// channel the mean of its f x f source block, half rounded up.
inline void meanRow(const kel_com_Image* dst, const kel_com_Image* src, int32_t f, int32_t ch, int32_t y) {
  const uint8_t* rows[4] = {NULL, NULL, NULL, NULL};
  for (int32_t j = 0; j < f; ++j) rows[j] = rowOf(src, 0, f * y + j);
  meanOfRows(rowOf(dst, 0, y), rows, f, dst->width * ch, ch);
}

// Chroma row k of a 4:2:0 semi-planar destination from source chroma rows
// f k .. f k + f - 1: ((dst width + 1) & ~1) bytes, averaged position by
// position so the source's chroma order is kept. Rows and pairs past the
// source's end repeat its last.
inline void meanChromaRow(const kel_com_Image* dst, const kel_com_Image* src, int32_t f, int32_t k) {
  const int32_t shift = f == 2 ? 2 : 4, round = 1 << (shift - 1);
  const int32_t srcRows = (src->height + 1) >> 1, srcPairs = (src->width + 1) >> 1;
  const int32_t bytes = (dst->width + 1) & ~1;
  const uint8_t* rows[4] = {NULL, NULL, NULL, NULL};
  for (int32_t j = 0; j < f; ++j) rows[j] = rowOf(src, 1, clampi(f * k + j, 0, srcRows - 1));
  uint8_t* cout = rowOf(dst, 1, k);
  // Whole source blocks through the row kernel, the pairs past the end here.
  const int32_t whole = bytes < 2 * (srcPairs / f) ? bytes : 2 * (srcPairs / f);
  meanOfRows(cout, rows, f, whole, 2);
  for (int32_t b = whole; b < bytes; ++b) {
    const int32_t c = b & 1, p = b >> 1;
    int32_t sum = 0;
    for (int32_t j = 0; j < f; ++j)
      for (int32_t i = 0; i < f; ++i) sum += rows[j][2 * clampi(f * p + i, 0, srcPairs - 1) + c];
    cout[b] = static_cast<uint8_t>((sum + round) >> shift);
  }
}

}  // namespace kel_com_boxreduce

#endif  // KEL_COMMON_FILTER_BOX_REDUCE_H

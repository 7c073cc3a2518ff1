// The running window sum along one line with the edge sample replicated, shared
// by the box sums and the box mean: one sweep, three stretches so that the
// interior needs no clamping.
#ifndef KEL_COMMON_FILTER_BOX_LINE_H
#define KEL_COMMON_FILTER_BOX_LINE_H

#include <stdint.h>

#include "common/image/image.h"
#include "common/image/sample_io.h"

namespace kel_com_filter {

#include "common/filter/box_sweep-inl.h"

// Band height of the box passes: about an eighth of the rows, in whole
// multiples of four.
inline int32_t boxBandRows(int32_t rows) { return (((rows + 7) / 8) + 3) & ~3; }

// One transposing pass over source rows y0..y1-1: each row is summed channel by
// channel with radius r, scale(t) turns a sum into the stored sample, and the
// result for column x lands at row x, column y of dst, addressed as tightly
// packed (row pitch = dst width x C samples).
template <typename TIn, typename TOut, int C, typename Acc, class Scale>
inline void boxTransposeRows(kel_com_Image* dst, const kel_com_Image* src, int32_t r, int32_t y0,
                             int32_t y1, const Scale& scale) {
  const int32_t w = src->width;
  const size_t pitch = static_cast<size_t>(dst->width) * C * sizeof(TOut);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* s = src->plane[0] + static_cast<ptrdiff_t>(y) * src->stride[0];
    for (int c = 0; c < C; ++c) {
      boxRunningSum<Acc>(
          [&](int32_t i) { return static_cast<Acc>(kel_com_image::loadSample<TIn>(s, i * C + c)); },
          [&](int32_t x, Acc t) {
            kel_com_image::storeSample<TOut>(dst->plane[0] + pitch * static_cast<size_t>(x), y * C + c,
                                             scale(t));
          },
          w, r);
    }
  }
}

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_BOX_LINE_H

// The plane smoother's luma pre-pass and level stencils on blocks of eight
// pixels as vector bodies chosen at run time: the same sums, weights and
// reciprocal products as the pixel-by-pixel kernels in
// plane_smoother_luma.cpp, which remain the reference and do the rest.
#ifndef KEL_COMMON_FILTER_PLANE_SMOOTHER_LUMA_VEC_H
#define KEL_COMMON_FILTER_PLANE_SMOOTHER_LUMA_VEC_H

#include <stdint.h>

namespace kel_com_filter {

enum LumaStage { kLumaPrepass = 0, kLumaNarrow = 1, kLumaWide = 2 };

// What a block needs besides its rows: the weight threshold and shift (the
// weight of a difference d is min(max(t - d, 0) >> s, 3), the weight map
// where t lies in 0..255 and s in 0..7) and the reciprocals 0..31 of the run.
struct LumaLevel {
  int32_t t, s;
  int16_t recips[32];
};

// Row y + dy of the luma as the kernel reads it at rows[dy + 5]; only the
// stage's rows are read (pre-pass -1..1, narrow -3, 0, 2, wide -5, -1..1, 4).
struct LumaRows {
  const uint8_t* rows[11];
};

// Blocks of eight pixels x .. x + count - 1 of one row (count a multiple of
// 8), each computed from the rows as they stand and then written to `out`
// (the row's own bytes) before the next block reads. Luma sample x is byte x
// of a row (first < 0) or byte 2 x + first of a packed row, of which only the
// luma bytes are written. A packed block also reads the byte after its last
// luma sample. Returns the pixels done, or -1 where the target has no vector
// body.
int32_t lumaBlocks(int32_t stage, const LumaRows& rows, uint8_t* out, int32_t x, int32_t count, int32_t first,
                   const LumaLevel& level);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_PLANE_SMOOTHER_LUMA_VEC_H

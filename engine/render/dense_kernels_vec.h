// Vector bodies of the dense aligner's per-cell row kernels: the tensor sums,
// the mismatch sums and the grouped form of the matching error. Each lane is
// one cell, so every sum is the scalar body's own integer arithmetic and the
// bytes are those of the scalar loops in dense_kernels.cpp, which remain the
// reference and finish each row.
#ifndef KEL_ENGINE_RENDER_DENSE_KERNELS_VEC_H
#define KEL_ENGINE_RENDER_DENSE_KERNELS_VEC_H

#include <stdint.h>

namespace kel_vc_dense {

// Rows of one row of cells, each pointing at column 0 of its image row; cell
// i covers columns 2 + 4i .. 5 + 4i. `a` holds six rows, from the one above
// the cells' first row to the one below their last (the gradients' rows);
// `b` holds the cells' own four rows of the second image. Every function
// does cells [0, k) for a k <= cells and returns k; it reads only the
// columns those cells' gradients reach.

// Per cell the three INT32 sums Sxx, Sxy, Syy of a's gradients.
int32_t tensorCellsVec(int32_t* out, const uint8_t* const* a, int32_t cells);

// Per cell the two INT32 sums bx, by of a's gradients times (b - a).
int32_t mismatchCellsVec(int32_t* out, const uint8_t* const* a, const uint8_t* const* b, int32_t cells);

// Per cell the error byte of the grouped form: 16-bit residuals against the
// cell's flow bytes (dx, dy pairs in `flow`), the floor subtracted with
// saturation, the four rows of each column added with saturation, the four
// columns modulo 2^16, rounded by 8 and clamped to a byte.
int32_t groupedErrorCellsVec(uint8_t* out, const uint8_t* const* a, const uint8_t* const* b, const uint8_t* flow,
                             int32_t floor, int32_t cells);

}  // namespace kel_vc_dense

#endif  // KEL_ENGINE_RENDER_DENSE_KERNELS_VEC_H

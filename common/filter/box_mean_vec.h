// The 8-bit box mean's two passes in image order with vector bodies: the
// same sums and fixed-point scales as the transposing C passes of box_mean.cpp
// (which remain the reference), without the column-wise stores. Small windows
// sum each window directly; larger ones keep running sums.
#ifndef KEL_COMMON_FILTER_BOX_MEAN_VEC_H
#define KEL_COMMON_FILTER_BOX_MEAN_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// First pass of one row of w pixels of ch interleaved 8-bit channels: each
// value's window sum over columns x - r .. x + r (edges replicated), times q,
// rounded from Q`shift`, as 16 bits. Needs w >= 2r + 1.
void boxMeanRow8(uint16_t* out, const uint8_t* s, int32_t w, int32_t ch, int32_t r, uint32_t q, int32_t shift);
// Second pass of result row y: the sums of rows y - r .. y + r (replicated
// past 0 and h - 1) of n 16-bit values at `rows` (stride in values), times q,
// rounded from Q`shift`, as bytes.
void boxMeanColumn8(uint8_t* out, const uint16_t* rows, int32_t stride, int32_t y, int32_t h, int32_t r, int32_t n,
                    uint32_t q, int32_t shift);

// The second pass over result rows y0 .. y1 - 1 into out (outStride bytes a
// row): the same values as boxMeanColumn8 row by row.
void boxMeanColumns8(uint8_t* out, int32_t outStride, const uint16_t* rows, int32_t stride, int32_t y0, int32_t y1,
                     int32_t h, int32_t r, int32_t n, uint32_t q, int32_t shift);

// The scalar body of the second pass (every window summed directly), which
// finishes each row past the vector body's whole vectors.
void boxMeanColumn8_C(uint8_t* out, const uint16_t* rows, int32_t stride, int32_t y, int32_t h, int32_t r, int32_t n,
                      uint32_t q, int32_t shift);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_BOX_MEAN_VEC_H

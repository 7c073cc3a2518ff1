// The quarter bilateral filter's expansion of a group of four rows as a
// vector body: the bilinear values of the interior columns and the hat-
// weighted accumulation, each value by the float operations of the plain
// expansion job in bilateral_quarter.cpp, which remains the reference.
#ifndef KEL_COMMON_FILTER_BILATERAL_QUARTER_VEC_H
#define KEL_COMMON_FILTER_BILATERAL_QUARTER_VEC_H

#include <stdint.h>

#include "common/base/status.h"

namespace kel_com_bilateral {

// The expansion job (kel_com_BilateralQuarter_expandJob) in its plain form.
kel_com_Status expandPlain(void* job);

// Columns x of [xa, xb) of the four rows l = 0..3 (xa - 2 a multiple of 4,
// xb <= the bilinear columns' end): N[l][x] += t v1, D[l][x] += t v2 where
// the hat t = halfWidth - |g[l][x] - level| is positive, v1 and v2 the
// bilinear values from the quarter rows a (row j) and b (row j + 1) of the
// two quarter images. Returns the end of the columns done (a multiple of 4
// past xa); the rest is the caller's.
int32_t bilateralExpandGroup(float* const* N, float* const* D, const uint8_t* const* g, const float* a1,
                             const float* b1, const float* a2, const float* b2, int32_t level, int32_t halfWidth,
                             int32_t xa, int32_t xb);

}  // namespace kel_com_bilateral

#endif  // KEL_COMMON_FILTER_BILATERAL_QUARTER_VEC_H

// The middle of one row of the fixed-weight bilinear 2x and 4x enlargement:
// a vector body beside the scalar body that defines its bytes.
#ifndef KEL_COMMON_FILTER_RESAMPLE_VEC_H
#define KEL_COMMON_FILTER_RESAMPLE_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// Source column pairs (i, i + 1) for from <= i < pairs of two source rows r0
// and r1 blended with vertical weights w0 + w1 = 2f (f = 2 or 4), ch (1 or 2)
// interleaved channels: with v(i) = w0 r0[i] + w1 r1[i] per channel, output
// pixel f i + k (k < f) is ((2f - 1 - 2k) v(i) + (1 + 2k) v(i + 1) + 2 f f)
// >> (f == 2 ? 4 : 6). out points at the output pixel of pair 0, k = 0.
void expandPairsRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t w0, int32_t w1, int32_t from,
                      int32_t pairs, int32_t f, int32_t ch);
void expandPairsRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t w0, int32_t w1, int32_t pairs,
                    int32_t f, int32_t ch);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_RESAMPLE_VEC_H

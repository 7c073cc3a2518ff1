// Vector bodies of the 3x3 maximum, minimum and median over 8-bit samples. It returns
// how far it got; the C row kernel in rank3x3.h finishes the row and remains
// the reference.
#ifndef KEL_COMMON_FILTER_RANK3X3_VEC_H
#define KEL_COMMON_FILTER_RANK3X3_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// The extreme (the smallest when min) of each value's 3x3 window for values
// [from, to) of rows a (above), c (centre) and b (below), whose horizontal
// neighbours lie `step` values apart; returns the end of the values written.
int32_t rankRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                 int32_t step, bool min);

// The median of each value's 3x3 window, over the same rows and values.
int32_t medianRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                   int32_t step);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_RANK3X3_VEC_H

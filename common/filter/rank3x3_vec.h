// Vector bodies of the rank filters (maximum, minimum, median of nine, cross
// median of five): each returns how far it got, and the C row kernel in
// rank3x3.h, which defines the bytes, finishes the row.
#ifndef KEL_COMMON_FILTER_RANK3X3_VEC_H
#define KEL_COMMON_FILTER_RANK3X3_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// The selection a rank filter makes, as its row kernel names it to the
// vector bodies.
enum RankNet { kNetNone = 0, kNetMin = 1, kNetMax = 2, kNetMedian9 = 3, kNetCross5 = 4 };

// The extreme (the smallest when min) of each value's 3x3 window for values
// [from, to) of rows a (above), c (centre) and b (below), whose horizontal
// neighbours lie `step` values apart; returns the end of the values written.
int32_t rankRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                 int32_t step, bool min);

// The median of each value's 3x3 window, over the same rows and values.
int32_t medianRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                   int32_t step);

// The luma of packed pixels, pixelBytes (2 or 3) a pixel with the luma at
// byte `luma`: the selection `net` over each luma's window, for pixels
// [from, to) with to at most the row's last pixel (the right neighbours are
// read). grey: one result byte a pixel; otherwise whole pixels, the luma
// filtered and the other bytes those of the centre row. Returns the end of
// the pixels written.
int32_t packedLumaRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                       int32_t pixelBytes, int32_t luma, bool grey, int32_t net);

// The float filters' lane columns [from, to) (rows of floats at any byte
// address) with the IEEE 754-2019 minimum and maximum; a block whose window
// holds a NaN goes to `exact`, the C form of the same columns, which decides
// which NaN comes out. Returns the end of the columns written.
typedef void (*LaneColumnsFn)(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from,
                              int32_t to);
int32_t floatLaneRow(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                     int32_t net, LaneColumnsFn exact);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_RANK3X3_VEC_H

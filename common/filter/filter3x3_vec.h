// Vector bodies of the library's small 3x3 filters on 8-bit luma and their
// 16-bit and float siblings: the 3-tap row sums that the 3x3 mean and the
// sharpening share, the mean's column step, the sharpening's output step and
// the Laplacian's rows. Each returns how far it got (all of it when the values
// fill a vector); the plain loops beside
// their filters (gauss_small.cpp, sharpen3x3.cpp, laplacian3x3.cpp) define the
// bytes and finish the row.
#ifndef KEL_COMMON_FILTER_FILTER3X3_VEC_H
#define KEL_COMMON_FILTER_FILTER3X3_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// out[x] = s[x - 1] + s[x] + s[x + 1] for x in [from, to), from >= 1 and to at
// most the row's last index (both neighbours inside the row). Returns the end
// of the values written.
int32_t rowSums3(uint16_t* out, const uint8_t* s, int32_t from, int32_t to);

// The 3x3 mean's column step: out[x] = (S x 3640 + 2^14) >> 15 with S =
// a[x] + b[x] + c[x] (row sums of bytes, S <= 2295), for x from 0 on.
// Returns how many were written.
int32_t meanColumns3(uint8_t* out, const int16_t* a, const int16_t* b, const int16_t* c, int32_t n);

// The sharpening's output step for x from 0 on: S = a[x] + b[x] + c[x] (row
// sums), k = centre[x], D = (32 strength (9k - S) + 2^14) >> 15, out[x] =
// ((9k + D) 3640 + 2^14) >> 15 clamped to 0..255; |strength| <= 32768. out
// may be centre. Returns how many were written.
int32_t sharpenRow(uint8_t* out, const uint8_t* centre, const uint16_t* a, const uint16_t* b, const uint16_t* c,
                   int32_t n, int32_t strength);

// The 8-neighbour Laplacian L = 8 c[x] - c[x - 1] - c[x + 1] - a[x - 1] - a[x]
// - a[x + 1] - b[x - 1] - b[x] - b[x + 1] for x from 0 on, over padded rows
// (x - 1 = -1 and x + 1 = n readable): for bytes |L| clamped to 255, for
// 16-bit words |L| clamped to 65535, for floats L subtracted in that order.
// Returns how many were written.
int32_t laplacianRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t n);
int32_t laplacianRow16(uint16_t* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t n);
int32_t laplacianRowFloat(float* out, const float* a, const float* c, const float* b, int32_t n);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_FILTER3X3_VEC_H

// The float long-kernel pass's interior as a vector body: each lane is one
// output with the scalar pass's own order of operations (the centre product,
// then the symmetric pairs outwards, one multiply and one add apiece), so
// every value is the same float the scalar pass in gauss_pass.cpp gives; that
// pass remains the reference and does the row ends.
#ifndef KEL_COMMON_FILTER_GAUSS_PASS_VEC_H
#define KEL_COMMON_FILTER_GAUSS_PASS_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// out[x - from] for outputs x of [from, to) of a row whose taps at x - r ..
// x + r all lie inside it (from >= r, to <= w - r); k is the centre tap.
// Returns the end of the outputs written: the rest is the caller's.
int32_t gaussFloatInterior(float* out, const float* row, int32_t r, const float* k, int32_t from, int32_t to);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_GAUSS_PASS_VEC_H

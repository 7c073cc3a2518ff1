// Vector bodies of the separable maximum and minimum filters' two passes.
// Each returns how far it got (all of it when the values fill a vector); the plain loops in separable_rank.cpp, which
// define the bytes, finish the row. Byte samples take the lane maximum or
// minimum; float samples the same rule as the plain loops (a NaN never wins
// against a number; of two NaNs the later one stays), folded in the same
// order, so that even the NaN that comes out is the same.
#ifndef KEL_COMMON_FILTER_SEPARABLE_RANK_VEC_H
#define KEL_COMMON_FILTER_SEPARABLE_RANK_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// First pass over values [from, to) of a row whose windows all lie inside it
// (from >= r, to <= row width - r): out[x] = the extreme of s[x - r] ..
// s[x + r] folded left to right, r = 1 or 2. Float rows may sit at any byte
// address. Returns the end of the values written.
int32_t separableRow8(uint8_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t r, bool min);
int32_t separableRowFloat(float* out, const uint8_t* s, int32_t from, int32_t to, int32_t r, bool min);

// Second pass: out[x] = the extreme of rows[0][x] .. rows[n - 1][x] folded in
// that order, n = 3 or 5, for x from 0 on; out may sit at any byte address.
// Returns how many values were written.
int32_t separableColumns8(uint8_t* out, const uint8_t* const* rows, int32_t n, int32_t w, bool min);
int32_t separableColumnsFloat(uint8_t* out, const float* const* rows, int32_t n, int32_t w, bool min);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_SEPARABLE_RANK_VEC_H

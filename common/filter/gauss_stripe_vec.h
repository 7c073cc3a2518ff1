// Vector bodies of the stripe Gaussians' row and column kernels: the 8-bit
// fast (16-bit) forms of the seven-tap members, the exact 32-bit row sums of
// the RGB888 member, and the 16-bit members' fast forms at radius 1 to 3.
// Each returns how far it got; the C forms in gauss_stripe.h finish the rest
// and remain the reference.
#ifndef KEL_COMMON_FILTER_GAUSS_STRIPE_VEC_H
#define KEL_COMMON_FILTER_GAUSS_STRIPE_VEC_H

#include <stdint.h>

namespace kel_com_stripe {

// Horizontal fast-form values [from, to) of a row of 8-bit samples whose
// channels interleave `ch` apart (taps at i +- k ch); returns the end of the
// values written (from + a whole number of vectors).
int32_t gaussRow7Fast8(int16_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t ch, const int16_t* centre);
// The same for the luma of packed 4:2:2 pixels, one 16-bit pair per pixel
// with the luma in byte `lumaByte` (0 or 1) of the pair: out[x] for pixels
// x of [from, to).
int32_t gaussRow7Fast8Luma(int16_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t lumaByte,
                           const int16_t* centre);
// Vertical fast-form results [0, n) from the seven ring rows r[0..6]; returns
// how many were written.
int32_t gaussCol7Fast8(uint8_t* dst, const int16_t* const* r, int32_t n, const int16_t* centre);

// Exact row values [from, to) of 8-bit samples `ch` apart: (sum of the seven
// products + 512) >> 10 in 32 bits, kept as its low 16 bits; every tap must
// lie inside the row (from >= 3 ch, to <= values - 3 ch). Taps that are not
// symmetric are left to the caller.
int32_t gaussRow7Exact8(int16_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t ch, const int16_t* centre);

// 16-bit samples read as signed, radius k (1 to 3): the fast row values
// [from, to) and the fast column results [0, n) from the 2k + 1 ring rows.
// Both leave everything to the caller when a tap is -32768, the one tap
// whose truncated products can saturate.
int32_t gaussRowFast16(int16_t* out, const int16_t* s, int32_t from, int32_t to, int32_t k, const int16_t* centre);
int32_t gaussColFast16(int16_t* dst, const int16_t* const* r, int32_t n, int32_t k, const int16_t* centre);

// The difference-of-Gaussians combination in its fast form for pixels x of
// [0, n): base and detail column values from the seven ring rows a[0..6] and
// b[0..6] (taps NULL: the centre row as it is), the difference amplified by
// g8 (8 G in 16 bits) and cored by bound, the byte written at out[x]
// (lumaByte -1), or in byte lumaByte (0 or 1) of the 16-bit pair out[2x..2x+1]
// with the other byte kept. Returns how many pixels it wrote; it leaves them
// all to the caller when g8 or a tap is -32768, where the rounding products
// can saturate.
int32_t detailCombineFast(uint8_t* out, int32_t lumaByte, const int16_t* const* a, const int16_t* const* b,
                          int32_t n, const int16_t* baseTaps, const int16_t* detailTaps, int16_t g8, int16_t bound);

}  // namespace kel_com_stripe

#endif  // KEL_COMMON_FILTER_GAUSS_STRIPE_VEC_H

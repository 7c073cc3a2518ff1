// Vector bodies of the seven-tap Gaussian's 8-bit row and column kernels in
// their fast (16-bit) forms. Each returns how far it got; the C forms in
// gauss_stripe.h finish the rest and remain the reference.
#ifndef KEL_COMMON_FILTER_GAUSS_STRIPE_VEC_H
#define KEL_COMMON_FILTER_GAUSS_STRIPE_VEC_H

#include <stdint.h>

namespace kel_com_stripe {

// Horizontal fast-form values [from, to) of a row of 8-bit samples whose
// channels interleave `ch` apart (taps at i +- k ch); returns the end of the
// values written (from + a whole number of vectors).
int32_t gaussRow7Fast8(int16_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t ch, const int16_t* centre);
// Vertical fast-form results [0, n) from the seven ring rows r[0..6]; returns
// how many were written.
int32_t gaussCol7Fast8(uint8_t* dst, const int16_t* const* r, int32_t n, const int16_t* centre);

}  // namespace kel_com_stripe

#endif  // KEL_COMMON_FILTER_GAUSS_STRIPE_VEC_H

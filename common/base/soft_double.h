// Software double arithmetic: IEEE binary64 bit patterns operated on with
// integer instructions only. Multiplication and division keep about 32
// significant bits, so results differ from hardware doubles in the low bits.
#ifndef KEL_COMMON_BASE_SOFT_DOUBLE_H
#define KEL_COMMON_BASE_SOFT_DOUBLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sign bit 63, exponent field bits 52..62 (bias 1023), fraction bits 0..51.
// Subnormals are not supported: an exponent field of 0 with a non-zero
// fraction is read as a normal number with exponent field 0.
typedef uint64_t kel_com_SoftDouble;

// The family's NaN; overflow produces it too (with the result's sign).
#define KEL_COM_SOFTDOUBLE_NAN ((kel_com_SoftDouble)0x7FF0000000000001ull)

kel_com_SoftDouble kel_com_SoftDouble_fromInt(int32_t v);
kel_com_SoftDouble kel_com_SoftDouble_fromUint(uint32_t v);
kel_com_SoftDouble kel_com_SoftDouble_fromInt64(int64_t v);    // low bits truncated
kel_com_SoftDouble kel_com_SoftDouble_fromUint64(uint64_t v);  // low bits truncated
kel_com_SoftDouble kel_com_SoftDouble_fromQ15(int32_t v);      // v / 32768

// Truncation toward zero. toInt saturates outside the 32-bit range (NaN gives
// 0); toUint converts the magnitude and saturates likewise.
int32_t kel_com_SoftDouble_toInt(kel_com_SoftDouble x);
uint32_t kel_com_SoftDouble_toUint(kel_com_SoftDouble x);
int64_t kel_com_SoftDouble_toInt64(kel_com_SoftDouble x);
uint64_t kel_com_SoftDouble_toUint64(kel_com_SoftDouble x);
int32_t kel_com_SoftDouble_toQ15(kel_com_SoftDouble x);  // x * 32768, truncated

kel_com_SoftDouble kel_com_SoftDouble_add(kel_com_SoftDouble a, kel_com_SoftDouble b);
kel_com_SoftDouble kel_com_SoftDouble_sub(kel_com_SoftDouble a, kel_com_SoftDouble b);
kel_com_SoftDouble kel_com_SoftDouble_mul(kel_com_SoftDouble a, kel_com_SoftDouble b);
kel_com_SoftDouble kel_com_SoftDouble_div(kel_com_SoftDouble a, kel_com_SoftDouble b);
// 1 when a < b; -0 < +0, NaN patterns compare like numbers.
int kel_com_SoftDouble_lessThan(kel_com_SoftDouble a, kel_com_SoftDouble b);
// x * 2^k through the exponent field.
kel_com_SoftDouble kel_com_SoftDouble_scale(kel_com_SoftDouble x, int32_t k);
kel_com_SoftDouble kel_com_SoftDouble_sqrt(kel_com_SoftDouble x);  // -inf for x <= -0

kel_com_SoftDouble kel_com_SoftDouble_cos(kel_com_SoftDouble x);
kel_com_SoftDouble kel_com_SoftDouble_sin(kel_com_SoftDouble x);
kel_com_SoftDouble kel_com_SoftDouble_exp(kel_com_SoftDouble x);
// -inf for zeros, the NaN pattern for negative arguments.
kel_com_SoftDouble kel_com_SoftDouble_log(kel_com_SoftDouble x);
kel_com_SoftDouble kel_com_SoftDouble_pow(kel_com_SoftDouble x, kel_com_SoftDouble y);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_SOFT_DOUBLE_H

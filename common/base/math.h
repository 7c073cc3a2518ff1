// Elementary functions computed by the library's own formulas over IEEE binary64
// arithmetic only, so that every platform gets the same bits. They are not
// correctly rounded; callers rely on these exact results, not on the C library's.
#ifndef KEL_COMMON_BASE_MATH_H
#define KEL_COMMON_BASE_MATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Rounding by bit pattern. round() rounds halves away from zero.
double kel_com_Math_ceil(double x);
double kel_com_Math_floor(double x);
double kel_com_Math_round(double x);

// The two base functions; everything below is a formula over them.
double kel_com_Math_exp2(double x);
double kel_com_Math_log2(double x);

double kel_com_Math_exp(double x);
double kel_com_Math_log(double x);
double kel_com_Math_pow(double x, double y);  // exp2(log2(x) * y): NaN for x < 0
double kel_com_Math_sqrt(double x);
double kel_com_Math_cbrt(double x);
double kel_com_Math_hypot(double x, double y);
double kel_com_Math_sinh(double x);
double kel_com_Math_cosh(double x);
double kel_com_Math_tanh(double x);
// The spacing of doubles at x (2^-1074 for zeros and subnormals).
double kel_com_Math_ulp(double x);

double kel_com_Math_cos(double x);
double kel_com_Math_sin(double x);
double kel_com_Math_tan(double x);
double kel_com_Math_atan(double x);
double kel_com_Math_atan2(double y, double x);
double kel_com_Math_asin(double x);
double kel_com_Math_acos(double x);

// Cosine of a Q15 angle in radians (32768 = 1 rad) as Q15, from a table with
// 2048 steps per turn; defined for |a| < 2^26.
int32_t kel_com_Math_cosQ15(int32_t a);
// asin(i / 1024) in tenths of a degree, rounded down, for 0 <= i <= 1024; else 0.
int32_t kel_com_Math_asinTenthDegree(int32_t i);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_MATH_H

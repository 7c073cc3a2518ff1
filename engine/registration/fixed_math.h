// Fixed-point elementary functions for code that works in Q15 integers: table
// sine and cosine, tangent, hyperbolic tangent, arc sine, arc tangent,
// logarithm, integer square root and reciprocal square root, and a weighted
// second-moment accumulator. Q15: an int32 v stands for v / 32768; a Q15 angle
// is radians * 32768 (pi / 2 = 51472, pi = 102944).
#ifndef KEL_ENGINE_REGISTRATION_FIXED_MATH_H
#define KEL_ENGINE_REGISTRATION_FIXED_MATH_H

#include <stdint.h>

#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// The reference of a moment accumulation: the scale entry s and the origin
// (ox, oy) that the points are taken relative to.
typedef struct kel_vc_MomentReference {
  int32_t s;
  int32_t ox;
  int32_t oy;
} kel_vc_MomentReference;

// Sine in Q15 of a Q15 angle below 2^21 in magnitude.
int32_t kel_vc_FixedMath_sin(int32_t angle);
// Sine and cosine; the cosine is the sine of angle + 51472.
void kel_vc_FixedMath_sinCos(int32_t* sinOut, int32_t* cosOut, int32_t angle);
// Tangent in Q15; undefined at a quarter turn.
int32_t kel_vc_FixedMath_tan(int32_t angle);
// Hyperbolic tangent of a Q15 value, in Q15.
int32_t kel_vc_FixedMath_tanh(int32_t v);
// Arc sine of a Q15 value as a Q15 angle; 51472 above 1.0.
int32_t kel_vc_FixedMath_asin(int32_t v);
// Angle of the vector (x, y), any common scale, as a Q15 angle in (-pi, pi].
int32_t kel_vc_FixedMath_atan2(int32_t y, int32_t x);
// Natural logarithm of a positive Q15 value, in Q15.
int32_t kel_vc_FixedMath_log(int32_t v);
// floor(sqrt(v)) for 0 <= v < 2^31.
int32_t kel_vc_FixedMath_isqrt(int32_t v);
// 1 / sqrt(v / 32768) in Q15 for 1 <= v < 2^31.
int32_t kel_vc_FixedMath_rsqrt(int32_t v);
// Adds the weighted second moments of (dx, dy, s) to sums[6] (xx, xy, xs, yy,
// ys, ss), dx = (x >> 10) - ox, dy = (y >> 10) - oy for Q10 x, y and weight w.
// 0x80000001 for a null pointer.
kel_com_Status kel_vc_FixedMath_accumulateMoments(const kel_vc_MomentReference* ref, int32_t* sums, int32_t x,
                                                  int32_t y, int32_t w);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_FIXED_MATH_H

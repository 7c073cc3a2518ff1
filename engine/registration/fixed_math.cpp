// Table-driven fixed-point functions. They work in integers; only arguments
// beyond a table's reach fall back to the library's double functions.
#include "engine/registration/fixed_math.h"

#include <stddef.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/registration/fixed_math_tables.h"
#include "engine/registration/q15_arith.h"

namespace {

using namespace kel_fixed_tables;

constexpr int32_t kHalfPi = 51472;
constexpr int32_t kPi = 102944;
// 2pi, pi and pi/2 in Q25, the sine's working scale.
constexpr int64_t kTwoPiQ25 = 210828714;
constexpr int64_t kPiQ25 = 105414357;
constexpr int64_t kHalfPiQ25 = 52707179;

int64_t magnitude(int32_t v) { return v < 0 ? -(int64_t)v : (int64_t)v; }

// Linear interpolation between table entries i and i + 1 with `bits`
// fraction bits.
int32_t interpolate(const int32_t* table, int64_t i, int32_t fraction, int bits) {
  const int32_t one = 1 << bits;
  return kel_q15::add(kel_q15::mul(table[i], one - fraction), kel_q15::mul(table[i + 1], fraction)) >> bits;
}

// The tangent of 0 <= a <= 51472.
int32_t tanFirstQuadrant(int64_t a) {
  if (a <= 44917) return interpolate(kTangent, a >> 7, (int32_t)(a & 127), 7);
  // Close to the pole the table is too coarse.
  return kel_com_Arm_roundToInt32(kel_com_Math_tan((double)a / 32768.0) * 32768.0);
}

int32_t tanOfMagnitude(int64_t a) {
  if (a >= 51471) {
    a = (a + kHalfPi) % kPi - kHalfPi;
    if (a < 0) return kel_q15::neg(tanFirstQuadrant(-a));
  }
  return tanFirstQuadrant(a);
}

// atan of c / x for 0 <= c, 0 < x, both at most 0x7FFF, as a Q15 angle.
int32_t atanOfRatio(int64_t c, int64_t x) {
  int64_t theta = 25736 - ((((x - c) * 32768) / (x + c)) * 25736 >> 15);
  // Newton on tan(theta) = c / x: the step is cos^2(theta) (c / x - tan(theta)).
  for (int step = 0; step < 3; ++step) {
    const int64_t t = kel_vc_FixedMath_tan((int32_t)theta);
    const int64_t cs = kel_vc_FixedMath_sin((int32_t)theta + kHalfPi);
    theta += (cs * ((cs * ((c << 15) - x * t)) >> 15) >> 15) / x;
  }
  return (int32_t)theta;
}

int32_t atan2Int64(int64_t y, int64_t x) {
  if (x < 0) {
    const int64_t r = atan2Int64(y, -x);
    return (int32_t)(y >= 0 ? kPi - r : -kPi - r);
  }
  int64_t c = y < 0 ? -y : y;
  while (x > 0x7FFF || c > 0x7FFF) {
    x >>= 1;
    c >>= 1;
  }
  if (y == 0) return 0;
  if (x == 0) return y > 0 ? kHalfPi : -kHalfPi;
  const int32_t theta = atanOfRatio(c, x);
  return y < 0 ? -theta : theta;
}

}  // namespace

extern "C" {

int32_t kel_vc_FixedMath_sin(int32_t angle) {
  int64_t x = (int64_t)kel_q15::mul(angle, 1024) % kTwoPiQ25;
  if (x < 0) x += kTwoPiQ25;
  const int64_t y = x > kPiQ25 ? kTwoPiQ25 - x : x;
  const int64_t z = y > kHalfPiQ25 ? kPiQ25 - y : y;  // in [0, pi/2]
  const int64_t i = z >> 17;
  const int64_t j = (z + kHalfPiQ25) >> 17;  // a quarter turn on: the cosine at i
  const int32_t f = (int32_t)((z >> 10) & 127);
  const int32_t s = kSineQ20[i] + ((kSineQ20[j] * f) >> 15) + 16;
  const int32_t r = s < 0x100020 ? s >> 5 : 0x8000;
  return x > kPiQ25 ? -r : r;
}

void kel_vc_FixedMath_sinCos(int32_t* sinOut, int32_t* cosOut, int32_t angle) {
  if (sinOut != NULL) *sinOut = kel_vc_FixedMath_sin(angle);
  if (cosOut != NULL) *cosOut = kel_vc_FixedMath_sin(kel_q15::add(angle, kHalfPi));
}

int32_t kel_vc_FixedMath_tan(int32_t angle) {
  if (angle < 0) return kel_q15::neg(tanOfMagnitude(magnitude(angle)));
  return tanOfMagnitude(angle);
}

int32_t kel_vc_FixedMath_tanh(int32_t v) {
  const int64_t a = magnitude(v);
  int32_t r;
  if (a < 0x20000) {
    r = interpolate(kTanh, a >> 9, (int32_t)(a & 511), 9);
  } else {
    r = kel_com_Arm_roundToInt32(kel_com_Math_tanh((double)a / 32768.0) * 32768.0);
  }
  return v < 0 ? -r : r;
}

int32_t kel_vc_FixedMath_asin(int32_t v) {
  const int64_t a = magnitude(v);
  int32_t r;
  if (a < 32000) {
    r = interpolate(kAsinCoarse, a >> 7, (int32_t)(a & 127), 7);
  } else if (a < 32750) {
    r = interpolate(kAsinFine, (a - 32000) >> 3, (int32_t)(a & 7), 3);
  } else if (a <= 32768) {
    r = kAsinEnd[a - 32750];
  } else {
    r = kHalfPi;
  }
  return v < 0 ? -r : r;
}

int32_t kel_vc_FixedMath_atan2(int32_t y, int32_t x) { return atan2Int64(y, x); }

int32_t kel_vc_FixedMath_log(int32_t v) {
  if (v >= 256 && v <= 163711) return interpolate(kLog, v >> 7, v & 127, 7);
  return kel_com_Arm_roundToInt32(kel_com_Math_log((double)v / 32768.0) * 32768.0);
}

int32_t kel_vc_FixedMath_isqrt(int32_t v) {
  if (v <= 0) return 0;
  int32_t r = 1, c = v;
  while (r < c) {
    r <<= 1;
    c >>= 1;
  }
  // Newton from above: stops at floor(sqrt(v)).
  for (;;) {
    const int32_t next = (r + v / r) >> 1;
    if (next >= r) return r;
    r = next;
  }
}

int32_t kel_vc_FixedMath_rsqrt(int32_t v) {
  if (v < 1) v = 1;
  int b = 0;
  while (b < 31 && (v >> b) != 0) ++b;  // bit length, 1..31
  // The table gives the exact root at the bottom of the bit length's range,
  // so the estimate starts high by at most sqrt(2). Each correction takes the
  // Q30 defect t = 1 - v e^2 (v in Q15, e in Q15) and multiplies e by the
  // truncated binomial series 1 + t/2 + 3t^2/8 of (1 - t)^(-1/2); the
  // products stay in 64 bits, the square of the estimate times v in 128.
  int64_t e = kReciprocalRoot[b];
  for (int step = 0; step < 8; ++step) {
    const __int128 p = (__int128)(e * e) * v;  // v e^2 * 2^45
    const int64_t t = ((int64_t)1 << 30) - (int64_t)(p >> 15);
    const int64_t factor = ((int64_t)1 << 30) + t / 2 + ((3 * ((t * t) >> 30)) >> 3);
    const int64_t next = (int64_t)(((__int128)e * factor) >> 30);
    if (next == e) break;
    e = next;
  }
  return e > INT32_MAX ? INT32_MAX : (int32_t)e;
}

kel_com_Status kel_vc_FixedMath_accumulateMoments(const kel_vc_MomentReference* ref, int32_t* sums, int32_t x,
                                                  int32_t y, int32_t w) {
  if (ref == NULL || sums == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  using namespace kel_q15;
  const int32_t dx = sub(x >> 10, ref->ox), dy = sub(y >> 10, ref->oy), omega = w >> 10, s = ref->s;
  const int32_t v[3] = {dx, dy, s};
  int k = 0;
  for (int p = 0; p < 3; ++p) {
    for (int q = p; q < 3; ++q, ++k) sums[k] = add(sums[k], mul(mul(v[p], v[q]), omega) >> 8);
  }
  return KEL_COM_OK;
}

}  // extern "C"

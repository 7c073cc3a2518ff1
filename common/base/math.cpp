// Elementary functions from exp2/log2 polynomials, a cosine polynomial and an
// arctangent polynomial. Every expression is evaluated in the written order
// (the build forbids contraction into fused multiply-add): results are part of
// the library's behaviour and must match bit for bit on every platform.
#include "common/base/math.h"

#include <string.h>

#include "common/base/math_tables.h"

namespace {

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kFracMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kImplicitBit = 0x0010000000000000ull;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kLog2E = 1.4426950408889634;
constexpr double kTwoLog2E = 2.8853900817779268;
constexpr double kLn2 = 0.6931471805599453;

// exp2 on [0, 1): c0 .. c10.
constexpr double kExp2Poly[11] = {
    1.0000000000000002,     0.6931471805598729,     0.24022650696198009,
    0.05550410862015973,    0.00961812946262613,    0.0013333541706066724,
    1.5404004101871477e-4,  1.5243996624121435e-5,  1.3318412101751585e-6,
    9.433920362359275e-8,   1.0006697217452461e-8,
};

// log2 in s = (m - 1) / (m + 1), odd series in s: d0 .. d7.
constexpr double kLog2Poly[8] = {
    2.8853900817779268, 0.9617966939259899,  0.5770780163454408,  0.41219858585711044,
    0.3205985333399848, 0.2623344309522164,  0.22091114554609512, 0.2136777781712274,
};

// cos on [0, pi/2] in z = b^2 after 1 - z/2: q1 .. q8.
constexpr double kCosPoly[8] = {
    0.04166666666666666,     -0.001388888888888853,   2.4801587301492746e-5,
    -2.7557319209666754e-7,  2.087675566742367e-9,    -1.1470670199182995e-11,
    4.776872981008344e-14,   -1.5119893746599977e-16,
};

// atan on [-1, 1], odd series: r0 .. r19.
constexpr double kAtanPoly[20] = {
    0.9999999999999961,     -0.3333333333327423,    0.1999999999642143,
    -0.14285714170762942,   0.11111108844676319,    -0.09090879156425137,
    0.07692027114124143,    -0.0666472335167253,    0.05872109106447547,
    -0.05221133894328429,   0.04625375758514148,    -0.039914685169369954,
    0.03243006170557842,    -0.023774517687559032,  0.015008370685651312,
    -0.007764818061546401,  0.0031126159637883295,  -0.0008972802727697887,
    0.00016434320345232596, -1.4296106976230644e-5,
};

inline uint64_t bitsOf(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}

inline double fromBits(uint64_t b) {
  double x;
  memcpy(&x, &b, sizeof x);
  return x;
}

inline int biasedExponent(uint64_t b) { return (int)((b >> 52) & 0x7FF); }

inline double absOf(double x) { return fromBits(bitsOf(x) & ~kSignBit); }

inline bool isInfinite(double x) { return (bitsOf(x) & ~kSignBit) == 0x7FF0000000000000ull; }

// Horner from the last coefficient inward: c[0] + t*(c[1] + t*(... + t*c[n-1])).
template <int N>
inline double horner(const double (&c)[N], double t) {
  double p = c[N - 1];
  for (int i = N - 2; i >= 0; --i) p = c[i] + t * p;
  return p;
}

// A(u) for |u| <= 1.
inline double atanPoly(double u) { return u * horner(kAtanPoly, u * u); }

}  // namespace

extern "C" {

double kel_com_Math_ceil(double x) {
  uint64_t b = bitsOf(x);
  const int e = biasedExponent(b) - 1023;
  if (e > 51) return x;
  if (e < 0) {
    if (x > 0.0 && x < 1.0) return 1.0;
    return fromBits(b & kSignBit);
  }
  const uint64_t low = (1ull << (52 - e)) - 1;
  if (!(b & kSignBit)) b += low;
  return fromBits(b & ~low);
}

double kel_com_Math_floor(double x) {
  uint64_t b = bitsOf(x);
  const int e = biasedExponent(b) - 1023;
  if (e > 51) return x;
  if (e < 0) {
    if (x < 0.0 && x > -1.0) return -1.0;
    return fromBits(b & kSignBit);
  }
  const uint64_t low = (1ull << (52 - e)) - 1;
  if (b & kSignBit) b += low;
  return fromBits(b & ~low);
}

double kel_com_Math_round(double x) {
  // x +- 0.5 is inexact only below one half (0.49999999999999994 would give 1)
  // and from 2^52 on (an odd integer would step to the next even one); those
  // arguments already have their answer. Below one half that is the zero the
  // formula gives everywhere else: -0 from the ceil branch (x < 0), +0 from the
  // floor branch (x >= 0, so also for -0).
  const double a = absOf(x);
  if (a < 0.5) return x < 0.0 ? -0.0 : 0.0;
  if (a >= 4503599627370496.0) return x;
  if (x < 0.0) return kel_com_Math_ceil(x - 0.5);
  return kel_com_Math_floor(x + 0.5);
}

double kel_com_Math_exp2(double x) {
  if (x <= -1075.0) return 0.0;
  if (x <= -1074.0) return fromBits(1);
  if (x >= 1024.0) return fromBits(0x7FF0000000000000ull);
  // Here x is in (-1074, 1024) or NaN; a NaN truncates to 0 (as the target's
  // saturating conversion does) and then propagates through f.
  int32_t n = (x == x) ? (int32_t)x : 0;
  if ((double)n > x) n -= 1;
  const double s = (n + 1023 > 0) ? fromBits((uint64_t)(n + 1023) << 52)
                                  : fromBits(1ull << (n + 1074));
  if (x == (double)n) return s;
  const double f = x - (double)n;
  return horner(kExp2Poly, f) * s;
}

double kel_com_Math_log2(double x) {
  const uint64_t b = bitsOf(x);
  const int biased = biasedExponent(b);
  if (biased == 0x7FF) {
    if (!(b & kSignBit)) return x;
    return fromBits(b | 0x0008000000000000ull);
  }
  if ((b & ~kSignBit) == 0) return fromBits(0xFFF0000000000000ull);
  if (b & kSignBit) return fromBits(0xFFF8000000000000ull);

  uint64_t frac = b & kFracMask;
  int e;
  if (biased == 0) {
    int shift = 0;
    while (!(frac & kImplicitBit)) {
      frac <<= 1;
      ++shift;
    }
    frac &= kFracMask;
    e = -1022 - shift;
  } else {
    e = biased - 1023;
  }
  uint64_t mb = (0x3FFull << 52) | frac;
  if (mb >= 0x3FF6A09E667F3BCDull) {
    mb = (0x3FEull << 52) | frac;
    e += 1;
  }
  const double m = fromBits(mb);
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  return (double)e + s * horner(kLog2Poly, z);
}

double kel_com_Math_exp(double x) { return kel_com_Math_exp2(x * kLog2E); }

double kel_com_Math_log(double x) { return kel_com_Math_log2(x) * kLn2; }

double kel_com_Math_pow(double x, double y) { return kel_com_Math_exp2(kel_com_Math_log2(x) * y); }

double kel_com_Math_sqrt(double x) { return kel_com_Math_exp2(kel_com_Math_log2(x) * 0.5); }

double kel_com_Math_cbrt(double x) {
  if (x < 0.0) return -kel_com_Math_exp2(kel_com_Math_log2(-x) / 3.0);
  return kel_com_Math_exp2(kel_com_Math_log2(x) / 3.0);
}

double kel_com_Math_hypot(double x, double y) {
  if (isInfinite(x) || isInfinite(y)) return fromBits(0x7FF0000000000000ull);
  if (x == 0.0 && y == 0.0) return 0.0;
  const double a = absOf(x);
  const double b = absOf(y);
  if (a < b) {
    const double r = x / y;
    return b * kel_com_Math_exp2(kel_com_Math_log2(r * r + 1.0) * 0.5);
  }
  const double r = y / x;
  return a * kel_com_Math_exp2(kel_com_Math_log2(r * r + 1.0) * 0.5);
}

double kel_com_Math_sinh(double x) {
  const double t = x * kLog2E;
  return kel_com_Math_exp2(t - 1.0) - kel_com_Math_exp2(-1.0 - t);
}

double kel_com_Math_cosh(double x) {
  const double t = x * kLog2E;
  return kel_com_Math_exp2(t - 1.0) + kel_com_Math_exp2(-1.0 - t);
}

double kel_com_Math_tanh(double x) {
  const double u = kel_com_Math_exp2(x * kTwoLog2E);
  // Past x = 354.9 u overflows and (inf - 1) / (inf + 1) would be NaN; the
  // quotient's limit there is 1.
  if (isInfinite(u)) return 1.0;
  return (u - 1.0) / (u + 1.0);
}

double kel_com_Math_ulp(double x) {
  const uint64_t b = bitsOf(x);
  const int biased = biasedExponent(b);
  if (biased == 0x7FF) return absOf(x);
  const int k = (biased > 1 ? biased : 1) - 1075;
  if (k >= -1022) return fromBits((uint64_t)(k + 1023) << 52);
  return fromBits(1ull << (k + 1074));
}

double kel_com_Math_cos(double x) {
  if (biasedExponent(bitsOf(x)) == 0x7FF) return fromBits(0x7FF8000000000000ull);
  double a = absOf(x);
  while (a > kPi) {
    const double k = kel_com_Math_ceil((a - kPi) / kTwoPi);
    a = absOf(a - k * kTwoPi);
  }
  double b = a;
  double sign = 1.0;
  if (a > kHalfPi) {
    b = kPi - a;
    sign = -1.0;
  }
  const double z = b * b;
  return sign * (1.0 + z * (-0.5 + z * horner(kCosPoly, z)));
}

double kel_com_Math_sin(double x) { return kel_com_Math_cos(x - kHalfPi); }

double kel_com_Math_tan(double x) { return kel_com_Math_cos(x - kHalfPi) / kel_com_Math_cos(x); }

double kel_com_Math_atan(double x) {
  if (absOf(x) > 1.0) return atanPoly(-1.0 / x) + (x > 0.0 ? kHalfPi : -kHalfPi);
  return atanPoly(x);
}

double kel_com_Math_atan2(double y, double x) {
  double c;
  if (y == 0.0 && x == 0.0) {
    c = 0.0;
  } else {
    const double ay = absOf(y);
    const double ax = absOf(x);
    if (ay == ax) {
      c = kQuarterPi;
    } else if (ax > ay) {
      c = atanPoly(ay / ax);
    } else {
      // Also the NaN path: the quotient carries the NaN through.
      c = kHalfPi - atanPoly(ax / ay);
    }
  }
  if (bitsOf(x) & kSignBit) c = kPi - c;
  if (bitsOf(y) & kSignBit) c = -c;
  return c;
}

double kel_com_Math_asin(double x) {
  return 2.0 * kel_com_Math_atan2(x, 1.0 + kel_com_Math_sqrt(1.0 - x * x));
}

double kel_com_Math_acos(double x) {
  return kHalfPi - 2.0 * kel_com_Math_atan2(x, 1.0 + kel_com_Math_sqrt(1.0 - x * x));
}

int32_t kel_com_Math_cosQ15(int32_t a) {
  // Magnitude times 32 in 32 bits; the defined range |a| < 2^26 never wraps.
  const uint32_t ua = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
  const int32_t b = (int32_t)(ua * 32u);
  // b * 2/pi as b plus the high word of b * (2/pi - 1) * 2^32.
  const int64_t p = (int64_t)b + (((int64_t)b * -1560713947LL) >> 32);
  int32_t c = 32 * (int32_t)((uint64_t)(p >> 11) & 2047u);
  if (c > 32768) c = 65536 - c;
  if (c <= 16384) return kel_math_tables::kCosQuarterQ15[c / 16];
  return -kel_math_tables::kCosQuarterQ15[(32768 - c) / 16];
}

int32_t kel_com_Math_asinTenthDegree(int32_t i) {
  if (i < 0 || i > 1024) return 0;
  return kel_math_tables::kAsinTenthDegree[i];
}

}  // extern "C"

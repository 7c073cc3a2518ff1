// Software double arithmetic on binary64 bit patterns with integer operations
// only; multiplication and division round each significand to 32 bits first.
#include "common/base/soft_double.h"

namespace {

typedef kel_com_SoftDouble SD;

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kFracMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kImplicitBit = 0x0010000000000000ull;
constexpr uint64_t kInfBits = 0x7FF0000000000000ull;

constexpr SD kZero = 0;
constexpr SD kOne = 0x3FF0000000000000ull;         // 1.0
constexpr SD kTwo = 0x4000000000000000ull;         // 2.0
constexpr SD k710 = 0x4086300000000000ull;         // 710.0
constexpr SD kE = 0x4005BF0A8B145769ull;           // 2.718281828459045
constexpr SD kHalfPi = 0x3FF921FB54442D18ull;      // 1.5707963267948966
constexpr SD kPi = 0x400921FB54442D18ull;          // 3.141592653589793
constexpr SD kThreeHalfPi = 0x4012D97C7F3321D2ull; // 4.71238898038469
constexpr SD kTwoPi = 0x401921FB54442D18ull;       // 6.283185307179586
// Multiples of 2 pi for the coarse reduction, largest first: pi * 2^40, 2^30,
// 2^20, 2^10 (pi with its exponent field raised).
constexpr SD kPiTimes2Pow[4] = {0x428921FB54442D18ull, 0x41E921FB54442D18ull,
                                0x414921FB54442D18ull, 0x40A921FB54442D18ull};

inline uint64_t signOf(SD x) { return x >> 63; }
inline int expOf(SD x) { return (int)((x >> 52) & 0x7FF); }
inline uint64_t sigOf(SD x) { return (x & kFracMask) | kImplicitBit; }
inline bool isZero(SD x) { return (x & ~kSignBit) == 0; }
inline bool isInf(SD x) { return (x & ~kSignBit) == kInfBits; }
inline bool isNaN(SD x) { return expOf(x) == 0x7FF && (x & kFracMask) != 0; }
inline SD negate(SD x) { return x ^ kSignBit; }
inline SD absOf(SD x) { return x & ~kSignBit; }
inline SD infWithSign(uint64_t s) { return (s << 63) | kInfBits; }
inline SD nanWithSign(uint64_t s) { return (s << 63) | KEL_COM_SOFTDOUBLE_NAN; }

inline SD assemble(uint64_t s, int64_t e, uint64_t m) {
  return (s << 63) | ((uint64_t)e << 52) | (m & kFracMask);
}

inline int topBit(uint64_t v) { return 63 - __builtin_clzll(v); }  // v != 0

// The top 32 bits of a significand, rounded: 2^31 .. 2^32.
inline uint64_t sig32(SD x) { return (sigOf(x) + (1ull << 20)) >> 21; }

SD fromMagnitude(uint64_t s, uint64_t v) {
  if (v == 0) return (s << 63);
  const int p = topBit(v);
  const uint64_t m = p > 52 ? v >> (p - 52) : v << (52 - p);
  return assemble(s, p + 1023, m);
}

// Truncation toward zero of the magnitude with exponent field e (taken as a
// plain integer so that callers may raise it past the field's range).
uint64_t truncMagnitude(int64_t e, uint64_t m) {
  if (e < 1013) return 0;
  if (e <= 1074) return m >> (1075 - e);
  const int64_t top = e < 1138 ? e : 1138;
  return m << (top - 1075);
}

int32_t toInt32(SD x, int64_t e) {
  if (isNaN(x)) return 0;
  if (e >= 1054) return signOf(x) ? INT32_MIN : INT32_MAX;  // |x| >= 2^31
  const uint32_t v = (uint32_t)truncMagnitude(e, sigOf(x));
  return signOf(x) ? (int32_t)(0u - v) : (int32_t)v;
}

}  // namespace

extern "C" {

SD kel_com_SoftDouble_fromInt(int32_t v) {
  if (v < 0) return fromMagnitude(1, 0u - (uint32_t)v);
  return fromMagnitude(0, (uint32_t)v);
}

SD kel_com_SoftDouble_fromUint(uint32_t v) { return fromMagnitude(0, v); }

SD kel_com_SoftDouble_fromInt64(int64_t v) {
  if (v < 0) return fromMagnitude(1, 0ull - (uint64_t)v);
  return fromMagnitude(0, (uint64_t)v);
}

SD kel_com_SoftDouble_fromUint64(uint64_t v) { return fromMagnitude(0, v); }

SD kel_com_SoftDouble_fromQ15(int32_t v) {
  if (v == 0) return kZero;
  return kel_com_SoftDouble_fromInt(v) - (15ull << 52);
}

int32_t kel_com_SoftDouble_toInt(SD x) { return toInt32(x, expOf(x)); }

uint32_t kel_com_SoftDouble_toUint(SD x) {
  if (isNaN(x)) return 0;
  if (expOf(x) >= 1055) return UINT32_MAX;  // magnitude >= 2^32
  return (uint32_t)truncMagnitude(expOf(x), sigOf(x));
}

int64_t kel_com_SoftDouble_toInt64(SD x) {
  const uint64_t v = truncMagnitude(expOf(x), sigOf(x));
  return (int64_t)(signOf(x) ? 0ull - v : v);
}

uint64_t kel_com_SoftDouble_toUint64(SD x) { return truncMagnitude(expOf(x), sigOf(x)); }

int32_t kel_com_SoftDouble_toQ15(SD x) { return toInt32(x, (int64_t)expOf(x) + 15); }

SD kel_com_SoftDouble_add(SD a, SD b) {
  if (signOf(a) != signOf(b)) return kel_com_SoftDouble_sub(a, negate(b));
  const uint64_t s = signOf(a);
  if (isInf(a) || isInf(b)) return infWithSign(s);
  if (isNaN(a) || isNaN(b)) return nanWithSign(s);
  if (isZero(a)) return b;
  if (isZero(b)) return a;

  SD big = a, small = b;
  if (expOf(b) > expOf(a) || (expOf(b) == expOf(a) && sigOf(b) > sigOf(a))) {
    big = b;
    small = a;
  }
  const int e = expOf(big);
  int d = e - expOf(small);
  if (d > 63) d = 63;
  const uint64_t sum = sigOf(big) + (sigOf(small) >> d);
  if (sum >= (1ull << 53)) {
    if (e > 2045) return nanWithSign(s);
    return assemble(s, e + 1, (sum + 1) >> 1);
  }
  return assemble(s, e, sum);
}

SD kel_com_SoftDouble_sub(SD a, SD b) {
  if (signOf(a) != signOf(b)) return kel_com_SoftDouble_add(a, negate(b));
  const uint64_t s = signOf(a);
  if (isInf(a)) return infWithSign(s);
  if (isInf(b) && !isNaN(a)) return infWithSign(s);
  if (isNaN(a) || isNaN(b)) return nanWithSign(s);
  if (isZero(a)) return negate(b);
  if (isZero(b)) return a;

  SD big = a, small = b;
  uint64_t rs = s;
  if (expOf(b) > expOf(a) || (expOf(b) == expOf(a) && sigOf(b) > sigOf(a))) {
    big = b;
    small = a;
    rs = s ^ 1;
  }
  const int e = expOf(big);
  int d = e - expOf(small);
  if (d > 74) d = 74;
  const uint64_t shifted = d <= 11 ? sigOf(small) << (11 - d) : sigOf(small) >> (d - 11);
  const uint64_t diff = (sigOf(big) << 11) - shifted;
  if (diff == 0) return kZero;
  const int r = topBit(diff);
  const int re = e + r - 63;
  if (re < 0) return kZero;
  const uint64_t m = r >= 52 ? diff >> (r - 52) : diff << (52 - r);
  return assemble(rs, re, m);
}

SD kel_com_SoftDouble_mul(SD a, SD b) {
  const uint64_t s = signOf(a) ^ signOf(b);
  if (isInf(a) || isInf(b)) return infWithSign(s);
  if (isNaN(a) || isNaN(b)) return nanWithSign(s);
  if (isZero(a) || isZero(b)) return kZero;

  const uint64_t g = sig32(a) * sig32(b);  // wraps to 0 only when both are 2^32
  const int h = expOf(a) + expOf(b);
  int e;
  uint64_t m;
  if (g == 0) {
    e = h - 1021;
    m = kImplicitBit;
  } else if (g >= (1ull << 63)) {
    e = h - 1022;
    m = (g + 1024) >> 11;
  } else {
    e = h - 1023;
    m = (g + 512) >> 10;
  }
  if (m >= (1ull << 53)) {
    m >>= 1;
    e += 1;
  }
  if (e < 1) return kZero;
  if (e > 2046) return nanWithSign(s);
  return assemble(s, e, m);
}

SD kel_com_SoftDouble_div(SD a, SD b) {
  const uint64_t s = signOf(a) ^ signOf(b);
  if (isInf(a) || isInf(b)) return infWithSign(s);
  if (isNaN(a) || isNaN(b)) return nanWithSign(s);
  if (isZero(b)) return infWithSign(s);
  if (isZero(a)) return kZero;

  const uint64_t q = (sigOf(a) << 11) / sig32(b);  // 2^31 <= q < 2^33
  int e;
  uint64_t m;
  if (q & (1ull << 32)) {
    e = 1023 + expOf(a) - expOf(b);
    m = q << 20;
  } else {
    e = 1022 + expOf(a) - expOf(b);
    m = q << 21;
  }
  if (e < 0) return kZero;
  if (e > 2046) return nanWithSign(s);
  return assemble(s, e, m);
}

int kel_com_SoftDouble_lessThan(SD a, SD b) {
  if (signOf(a) != signOf(b)) return signOf(a) ? 1 : 0;
  const int ea = expOf(a), eb = expOf(b);
  const uint64_t ma = sigOf(a), mb = sigOf(b);
  if (!signOf(a)) return (ea < eb || (ea == eb && ma < mb)) ? 1 : 0;
  return (ea > eb || (ea == eb && ma > mb)) ? 1 : 0;
}

SD kel_com_SoftDouble_scale(SD x, int32_t k) {
  // Zeros, infinities and NaN keep their value: moving their exponent field
  // would turn them into ordinary numbers.
  if (isZero(x) || expOf(x) == 0x7FF) return x;
  const int64_t e = (int64_t)expOf(x) + k;
  if (e > 2046) return nanWithSign(signOf(x));
  if (e < 1) return kZero;
  return assemble(signOf(x), e, x);
}

SD kel_com_SoftDouble_sqrt(SD x) {
  if (signOf(x)) return 0xFFF0000000000000ull;
  if (x == 0) return kZero;
  const int e = expOf(x);
  // floor((e - 1023) / 2) with an arithmetic shift: rounds toward -inf.
  SD y = assemble(0, 1023 + ((e - 1023) >> 1), x);
  for (int i = 0; i < 16; ++i) {
    const int ye = expOf(y);
    const SD half = assemble(signOf(y), ye > 1 ? ye - 1 : 0, y);
    const SD next = kel_com_SoftDouble_add(
        half, kel_com_SoftDouble_div(x, kel_com_SoftDouble_mul(kTwo, y)));
    if (next == y) break;
    y = next;
  }
  return y;
}

SD kel_com_SoftDouble_cos(SD x) {
  if (kel_com_SoftDouble_lessThan(kPiTimes2Pow[0], absOf(x))) x = kZero;
  for (SD step : kPiTimes2Pow) {
    while (kel_com_SoftDouble_lessThan(step, absOf(x))) {
      x = signOf(x) ? kel_com_SoftDouble_add(x, step) : kel_com_SoftDouble_sub(x, step);
    }
  }
  while (signOf(x) && !isZero(x)) x = kel_com_SoftDouble_add(x, kTwoPi);
  while (kel_com_SoftDouble_lessThan(kTwoPi, x)) x = kel_com_SoftDouble_sub(x, kTwoPi);

  uint64_t sign = 0;
  if (!kel_com_SoftDouble_lessThan(x, kThreeHalfPi)) {
    x = kel_com_SoftDouble_sub(x, kTwoPi);
  } else if (!kel_com_SoftDouble_lessThan(x, kPi)) {
    x = kel_com_SoftDouble_sub(x, kPi);
    sign = 1;
  } else if (!kel_com_SoftDouble_lessThan(x, kHalfPi)) {
    x = kel_com_SoftDouble_sub(kPi, x);
    sign = 1;
  }

  // 1 - x^2/2! + x^4/4! - ... + x^12/12!
  const SD x2 = kel_com_SoftDouble_mul(x, x);
  SD power = kOne, factorial = kOne, sum = kOne;
  for (int i = 1; i <= 6; ++i) {
    power = kel_com_SoftDouble_mul(power, x2);
    factorial = kel_com_SoftDouble_mul(factorial, kel_com_SoftDouble_fromInt(2 * i - 1));
    factorial = kel_com_SoftDouble_mul(factorial, kel_com_SoftDouble_fromInt(2 * i));
    const SD term = kel_com_SoftDouble_div(power, factorial);
    sum = (i & 1) ? kel_com_SoftDouble_sub(sum, term) : kel_com_SoftDouble_add(sum, term);
  }
  return sign ? negate(sum) : sum;
}

SD kel_com_SoftDouble_sin(SD x) { return kel_com_SoftDouble_cos(kel_com_SoftDouble_sub(x, kHalfPi)); }

SD kel_com_SoftDouble_exp(SD x) {
  const int e = expOf(x);
  const uint64_t frac = x & kFracMask;
  if (!signOf(x) && (e > 1032 || (e == 1032 && frac > 0x6300000000000ull)))
    return KEL_COM_SOFTDOUBLE_NAN;
  if (signOf(x) && (e > 1032 || (e == 1032 && frac > 0x6200000000000ull))) return kZero;

  SD r = kOne;
  while (kel_com_SoftDouble_lessThan(kOne, x)) {
    r = kel_com_SoftDouble_mul(r, kE);
    x = kel_com_SoftDouble_sub(x, kOne);
  }
  // -0 counts as 0 here, so exp(-0) = exp(+0) = 1.
  while (signOf(x) && !isZero(x)) {
    r = kel_com_SoftDouble_div(r, kE);
    x = kel_com_SoftDouble_add(x, kOne);
  }
  SD power = kOne, factorial = kOne, sum = kOne;
  for (int i = 1; i <= 7; ++i) {
    power = kel_com_SoftDouble_mul(power, x);
    factorial = kel_com_SoftDouble_mul(factorial, kel_com_SoftDouble_fromInt(i));
    sum = kel_com_SoftDouble_add(sum, kel_com_SoftDouble_div(power, factorial));
  }
  return kel_com_SoftDouble_mul(r, sum);
}

SD kel_com_SoftDouble_log(SD x) {
  // The reduction loops below never end for these; give the limits instead.
  if (isZero(x)) return 0xFFF0000000000000ull;
  if (isNaN(x)) return nanWithSign(signOf(x));
  if (signOf(x)) return KEL_COM_SOFTDOUBLE_NAN;
  if (isInf(x)) return x;

  const SD arg = x;
  SD y = kOne;
  while (!kel_com_SoftDouble_lessThan(x, kE)) {
    x = kel_com_SoftDouble_div(x, kE);
    y = kel_com_SoftDouble_add(y, kOne);
  }
  while (kel_com_SoftDouble_lessThan(x, kOne)) {
    x = kel_com_SoftDouble_mul(x, kE);
    y = kel_com_SoftDouble_sub(y, kOne);
  }
  // From 710 on exp(y) overflows to the NaN pattern; log(x) = 1 + log(x / e)
  // keeps the Newton steps in range for the largest doubles.
  if (!kel_com_SoftDouble_lessThan(y, k710))
    return kel_com_SoftDouble_add(kel_com_SoftDouble_log(kel_com_SoftDouble_div(arg, kE)), kOne);
  for (int i = 0; i < 8; ++i) {
    y = kel_com_SoftDouble_add(kel_com_SoftDouble_sub(y, kOne),
                               kel_com_SoftDouble_div(arg, kel_com_SoftDouble_exp(y)));
  }
  return y;
}

SD kel_com_SoftDouble_pow(SD x, SD y) {
  if (isZero(x)) return kZero;
  // A negative base has no logarithm; without this the NaN's sign, which
  // follows y's, would send exp to 0 for negative y.
  if (signOf(x)) return KEL_COM_SOFTDOUBLE_NAN;
  return kel_com_SoftDouble_exp(kel_com_SoftDouble_mul(y, kel_com_SoftDouble_log(x)));
}

}  // extern "C"

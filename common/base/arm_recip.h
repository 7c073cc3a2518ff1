// The single-precision reciprocal estimate and Newton-Raphson step of the
// phone's vector unit, reproduced bit for bit in portable scalar code. Some 8-bit
// kernels replace a division by the estimate (about 8 significant bits) or by
// the estimate refined once, and their results depend on the exact bits; the
// default floating-point control of the target is assumed: round to nearest,
// no flush to zero, no default-NaN mode, no alternative half-precision flags.
#ifndef KEL_COMMON_BASE_ARM_RECIP_H
#define KEL_COMMON_BASE_ARM_RECIP_H

#include <stdint.h>

#include "common/base/float_bits.h"

#ifdef __cplusplus
extern "C" {
#endif

// FRECPE on one single-precision value. The operand's leading 9 bits (after
// normalising a subnormal) index a 256-entry estimate of 1/x in [1, 2) with 8
// fraction bits; the result exponent mirrors the operand's around 253, with a
// subnormal result for the largest operands. Zero gives an infinity, an
// infinity zero, an operand below 2^-128 the infinity of its sign (overflow),
// and a NaN comes back quieted.
static inline float kel_com_Arm_recipEstimate(float x) {
  const uint32_t u = kel_com_floatBits(x);
  const uint32_t sign = u & 0x80000000u;
  const uint32_t absBits = u & 0x7FFFFFFFu;
  if (absBits > 0x7F800000u) return kel_com_bitsFloat(u | 0x00400000u);  // NaN, quieted
  if (absBits == 0x7F800000u) return kel_com_bitsFloat(sign);            // +-0
  if (absBits == 0) return kel_com_bitsFloat(sign | 0x7F800000u);         // +-inf
  if (absBits < 0x00200000u) return kel_com_bitsFloat(sign | 0x7F800000u);  // |x| < 2^-128
  int32_t exp = (int32_t)(absBits >> 23);
  uint32_t frac = absBits & 0x007FFFFFu;  // 23 bits
  if (exp == 0) {  // subnormal: at least 2^-128 here, so one of the top two bits is set
    if ((frac & 0x00400000u) == 0) {
      exp = -1;
      frac = (frac << 2) & 0x007FFFFFu;
    } else {
      frac = (frac << 1) & 0x007FFFFFu;
    }
  }
  const uint32_t scaled = 256u + (frac >> 15);  // 0.5 <= scaled / 512 < 1
  const uint32_t q = (1u << 19) / (2u * scaled + 1u);
  const uint32_t estimate = (q + 1u) >> 1;  // 256 .. 511: [1, 2) in steps of 1/256
  int32_t resultExp = 253 - exp;
  uint32_t resultFrac = (estimate & 0xFFu) << 15;
  if (resultExp == 0) {
    resultFrac = (1u << 22) | (resultFrac >> 1);
  } else if (resultExp == -1) {
    resultFrac = (1u << 21) | (resultFrac >> 2);
    resultExp = 0;
  }
  return kel_com_bitsFloat(sign | ((uint32_t)resultExp << 23) | resultFrac);
}

// FRECPS: 2 - a*b with a single rounding to single precision, as a fused
// multiply-add gives it. The product of two floats is exact in double; the sum
// is formed exactly as a double pair and rounded to odd, which a second
// rounding to single precision cannot spoil. An infinity times a zero gives 2.
static inline float kel_com_Arm_recipStep(float a, float b) {
  uint32_t ua = kel_com_floatBits(a) ^ 0x80000000u;  // the operand is negated first
  const uint32_t ub = kel_com_floatBits(b);
  const int aNan = (ua & 0x7FFFFFFFu) > 0x7F800000u, bNan = (ub & 0x7FFFFFFFu) > 0x7F800000u;
  if (aNan || bNan) {
    const int aSignalling = aNan && !(ua & 0x00400000u);
    const int bSignalling = bNan && !(ub & 0x00400000u);
    uint32_t pick;
    if (aSignalling)
      pick = ua;
    else if (bSignalling)
      pick = ub;
    else
      pick = aNan ? ua : ub;
    return kel_com_bitsFloat(pick | 0x00400000u);
  }
  const int aInf = (ua & 0x7FFFFFFFu) == 0x7F800000u, bInf = (ub & 0x7FFFFFFFu) == 0x7F800000u;
  const int aZero = (ua & 0x7FFFFFFFu) == 0, bZero = (ub & 0x7FFFFFFFu) == 0;
  if ((aInf && bZero) || (aZero && bInf)) return 2.0f;
  if (aInf || bInf) return kel_com_bitsFloat(((ua ^ ub) & 0x80000000u) | 0x7F800000u);
  const double p = (double)kel_com_bitsFloat(ua) * (double)b;  // exact
  const double hi = 2.0 + p;
  const double bv = hi - 2.0;
  const double lo = (2.0 - (hi - bv)) + (p - bv);  // 2 + p == hi + lo exactly
  if (hi == 0.0) return 0.0f;                       // exact zero: +0 when rounding to nearest
  uint64_t bits = kel_com_doubleBits(hi);
  if (lo != 0.0 && (bits & 1u) == 0) {  // round to odd: step towards the lost part
    if ((lo > 0.0) == (hi > 0.0))
      ++bits;
    else
      --bits;
  }
  return (float)kel_com_bitsDouble(bits);
}

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_ARM_RECIP_H

// Conversions and divisions with the results of the phone's ARM instructions.
// The engine was designed on ARM, where a float-to-integer conversion saturates
// at the target type's limits and turns not-a-number into 0, and an integer
// division by zero yields 0. The bare C++ cast and division are undefined there
// (x86 gives INT_MIN for the cast and traps on the division), so every place
// that relies on the ARM results calls one of these helpers instead.
#ifndef KEL_COMMON_BASE_ARM_SEMANTICS_H
#define KEL_COMMON_BASE_ARM_SEMANTICS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// double to int32, truncating toward zero (FCVTZS): NaN gives 0, values beyond
// the range give INT32_MIN or INT32_MAX.
static inline int32_t kel_com_Arm_doubleToInt32(double x) {
  if (x != x) return 0;
  if (x >= 2147483648.0) return INT32_MAX;
  if (x <= -2147483649.0) return INT32_MIN;
  return (int32_t)x;
}

// float to int32 with the same rules (the float is widened exactly).
static inline int32_t kel_com_Arm_floatToInt32(float x) { return kel_com_Arm_doubleToInt32((double)x); }

// double to uint32, truncating toward zero (FCVTZU): NaN and anything below 1
// give 0, values beyond the range give UINT32_MAX.
static inline uint32_t kel_com_Arm_doubleToUint32(double x) {
  if (!(x > -1.0)) return 0;  // also NaN
  if (x >= 4294967296.0) return UINT32_MAX;
  return (uint32_t)x;
}

static inline uint32_t kel_com_Arm_floatToUint32(float x) { return kel_com_Arm_doubleToUint32((double)x); }

// double to int64, truncating toward zero, saturating, NaN gives 0.
static inline int64_t kel_com_Arm_doubleToInt64(double x) {
  if (x != x) return 0;
  if (x >= 9223372036854775808.0) return INT64_MAX;
  if (x < -9223372036854775808.0) return INT64_MIN;
  return (int64_t)x;
}

// The engine's usual double-to-integer rounding: half away from zero by adding
// 0.5 to a value that is not negative and -0.5 to a negative one, then the
// saturating truncation above (so NaN gives 0 and overflow the 32-bit limits).
static inline int32_t kel_com_Arm_roundToInt32(double x) {
  return kel_com_Arm_doubleToInt32(x >= 0.0 ? x + 0.5 : x - 0.5);
}

// Signed 32-bit division (SDIV): a divisor of 0 gives 0, and INT32_MIN / -1
// wraps to INT32_MIN; otherwise the quotient truncated toward zero.
static inline int32_t kel_com_Arm_divInt32(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return (int32_t)(0u - (uint32_t)a);
  return a / b;
}

// Remainder as ARM code forms it from the division, a - (a / b) * b: a divisor
// of 0 leaves a, and INT32_MIN % -1 gives 0.
static inline int32_t kel_com_Arm_remInt32(int32_t a, int32_t b) {
  if (b == 0) return a;
  if (b == -1) return 0;
  return a % b;
}

// Unsigned 32-bit division (UDIV): a divisor of 0 gives 0.
static inline uint32_t kel_com_Arm_divUint32(uint32_t a, uint32_t b) { return b == 0 ? 0u : a / b; }

// Remainder of the unsigned division: a divisor of 0 leaves a.
static inline uint32_t kel_com_Arm_remUint32(uint32_t a, uint32_t b) { return b == 0 ? a : a % b; }

// Signed 64-bit division with the rules of kel_com_Arm_divInt32.
static inline int64_t kel_com_Arm_divInt64(int64_t a, int64_t b) {
  if (b == 0) return 0;
  if (b == -1) return (int64_t)(0ull - (uint64_t)a);
  return a / b;
}

// Unsigned 64-bit division: a divisor of 0 gives 0.
static inline uint64_t kel_com_Arm_divUint64(uint64_t a, uint64_t b) { return b == 0 ? 0u : a / b; }

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_ARM_SEMANTICS_H

// The bits of a float or double and back, without aliasing a pointer.
#ifndef KEL_COMMON_BASE_FLOAT_BITS_H
#define KEL_COMMON_BASE_FLOAT_BITS_H

#include <stdint.h>
#include <string.h>

static inline uint32_t kel_com_floatBits(float x) {
  uint32_t u;
  memcpy(&u, &x, sizeof(u));
  return u;
}

static inline float kel_com_bitsFloat(uint32_t u) {
  float x;
  memcpy(&x, &u, sizeof(x));
  return x;
}

static inline uint64_t kel_com_doubleBits(double x) {
  uint64_t u;
  memcpy(&u, &x, sizeof(u));
  return u;
}

static inline double kel_com_bitsDouble(uint64_t u) {
  double x;
  memcpy(&x, &u, sizeof(x));
  return x;
}

// f clamped to [0, hi] (hi positive), with 0 for -0 and for every NaN,
// decided on the bits: as signed integers the non-negative floats order as
// their values, everything with the sign bit set is below 0 and the positive
// NaNs are above +inf. Written as compares and selects on the floats the same
// clamp is not safe: clang takes `f > 0 ? f : 0` for a maxNum (fmaxnm on
// AArch64), which turns a signalling NaN into a quiet NaN instead of 0, and a
// later upper clamp may then give hi. Integer compares leave the compiler no
// NaN rule to choose, and loops of them vectorise as well.
static inline float kel_com_floatClamp0(float f, float hi) {
  const int32_t top = (int32_t)kel_com_floatBits(hi);
  int32_t b = (int32_t)kel_com_floatBits(f);
  b = b > 0x7F800000 ? 0 : b;
  b = b < 0 ? 0 : b;
  b = b > top ? top : b;
  return kel_com_bitsFloat((uint32_t)b);
}

// x raised to at least lo (lo positive), a NaN of either sign taken as lo;
// decided on the bits for the same reason.
static inline double kel_com_doubleAtLeast(double x, double lo) {
  const int64_t b = (int64_t)kel_com_doubleBits(x), l = (int64_t)kel_com_doubleBits(lo);
  return kel_com_bitsDouble((uint64_t)(b > INT64_C(0x7FF0000000000000) || b < l ? l : b));
}

#endif  // KEL_COMMON_BASE_FLOAT_BITS_H

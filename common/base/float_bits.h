// The bits of a float or double and back, without aliasing a pointer, and
// the clamps of floats that are decided on those bits.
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
// signalling ones included, whatever the compiler: decided on the bits, as
// signed integers, where the non-negative floats order as their values,
// everything with the sign bit set is below 0 and the positive NaNs are above
// +inf. Not as compares and selects on the floats (why: docs/design.md,
// Target semantics).
static inline float kel_com_floatClamp0(float f, float hi) {
  const int32_t top = (int32_t)kel_com_floatBits(hi);
  int32_t b = (int32_t)kel_com_floatBits(f);
  b = b > 0x7F800000 ? 0 : b;
  b = b < 0 ? 0 : b;
  b = b > top ? top : b;
  return kel_com_bitsFloat((uint32_t)b);
}

// x raised to at least lo (lo positive), a NaN of either sign, signalling
// ones included, taken as lo; decided on the bits as above.
static inline double kel_com_doubleAtLeast(double x, double lo) {
  const int64_t b = (int64_t)kel_com_doubleBits(x), l = (int64_t)kel_com_doubleBits(lo);
  return kel_com_bitsDouble((uint64_t)(b > INT64_C(0x7FF0000000000000) || b < l ? l : b));
}

#endif  // KEL_COMMON_BASE_FLOAT_BITS_H

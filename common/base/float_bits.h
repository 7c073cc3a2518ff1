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

#endif  // KEL_COMMON_BASE_FLOAT_BITS_H

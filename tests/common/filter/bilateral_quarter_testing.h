// What the quarter bilateral expansion's tests share: the float contents of
// its quarter images and accumulators.
#ifndef KEL_TESTS_COMMON_FILTER_BILATERAL_QUARTER_TESTING_H
#define KEL_TESTS_COMMON_FILTER_BILATERAL_QUARTER_TESTING_H

#include <stdint.h>
#include <string.h>

#include <random>

namespace kel_test {

// A float of one of three kinds: 0, moderate of either sign with full
// mantissas; 1, positive of any finite exponent (sums that overflow to
// infinity, never NaN); 2, zero or subnormal.
inline float quarterFloat(int kind, std::mt19937& rng) {
  if (kind == 0) return (static_cast<float>(rng() % 2000001) - 1000000.0f) * 0.0137f;
  uint32_t bits = kind == 1 ? rng() % 0x7F800000u : (rng() % 3 == 0 ? 0u : rng() % 0x00800000u);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

}  // namespace kel_test

#endif  // KEL_TESTS_COMMON_FILTER_BILATERAL_QUARTER_TESTING_H

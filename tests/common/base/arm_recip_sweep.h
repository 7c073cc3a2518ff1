// The sweeps whose digests pin the reciprocal estimate and step: one loop body,
// compiled once against the vector instructions on an AArch64 machine (the
// golden generator) and once against the portable helpers (the test).
#ifndef KEL_TESTS_COMMON_BASE_ARM_RECIP_SWEEP_H
#define KEL_TESTS_COMMON_BASE_ARM_RECIP_SWEEP_H

#include <stdint.h>
#include <string.h>

namespace kel_recip_sweep {

// Biased exponents swept over all 2^23 fractions: subnormals, the smallest
// normals, the smoothing constants' floor (2^-40), the range of variances plus
// constants and of weight sums (2^-1 .. 2^18), and the two largest exponents,
// whose estimates are subnormal.
constexpr int kEstimateExponents[] = {0, 1, 87, 126, 127, 134, 141, 145, 253, 254};
// Exponents of the refinement sweep, x against its own estimate.
constexpr int kStepExponents[] = {87, 127, 134, 141, 145};

inline uint32_t bitsOf(float x) {
  uint32_t u;
  memcpy(&u, &x, 4);
  return u;
}
inline float floatOf(uint32_t u) {
  float x;
  memcpy(&x, &u, 4);
  return x;
}

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
};

// FNV-1a of the estimates of every fraction at one exponent (positive sign).
template <class Estimate>
uint64_t estimateDigest(int exponent, const Estimate& est) {
  Fnv f;
  for (uint32_t frac = 0; frac < (1u << 23); ++frac)
    f.add(bitsOf(est(floatOf((static_cast<uint32_t>(exponent) << 23) | frac))));
  return f.h;
}

// Digest of the step 2 - x*e and of the refined reciprocal e*(2 - x*e), e the
// estimate of x, for every fraction at one exponent.
template <class Estimate, class Step>
uint64_t stepDigest(int exponent, const Estimate& est, const Step& step) {
  Fnv f;
  for (uint32_t frac = 0; frac < (1u << 23); ++frac) {
    const float x = floatOf((static_cast<uint32_t>(exponent) << 23) | frac);
    const float e = est(x);
    const float s = step(x, e);
    f.add(bitsOf(s));
    f.add(bitsOf(e * s));
  }
  return f.h;
}

// Digest of the step over pseudo-random operand pairs of every sign and
// exponent (NaN and infinity patterns included), where products far from 1
// make the single rounding of 2 - a*b matter.
template <class Step>
uint64_t randomStepDigest(uint32_t count, const Step& step) {
  Fnv f;
  uint64_t s = 0x9E3779B97F4A7C15ull;
  for (uint32_t i = 0; i < count; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t a = static_cast<uint32_t>(s >> 32);
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    uint32_t b = static_cast<uint32_t>(s >> 32);
    // Half of the pairs put b near 1/a so that 2 - a*b lands near 1 or cancels.
    if (i & 1) b = (bitsOf(1.0f / floatOf(a)) & 0xFFFFFF00u) | (b & 0xFFu);
    f.add(bitsOf(step(floatOf(a), floatOf(b))));
  }
  return f.h;
}

}  // namespace kel_recip_sweep

#endif  // KEL_TESTS_COMMON_BASE_ARM_RECIP_SWEEP_H

// The float bit patterns that the float kernels' tests draw: NaNs of both
// kinds and both signs with payloads, infinities, zeros of both signs and
// subnormal values.
//
// Signalling NaNs need drawing on their own, of both signs: only such inputs
// show a clamp that the compiler made a minimum or maximum instruction (why:
// docs/design.md, Target semantics).
#ifndef KEL_TESTS_SUPPORT_FLOAT_SPECIALS_H
#define KEL_TESTS_SUPPORT_FLOAT_SPECIALS_H

#include <stdint.h>
#include <string.h>

#include <random>

#include "common/base/float_bits.h"

namespace kel_test {

constexpr uint32_t kQuietBit = 0x00400000u;

// Signalling NaNs of both signs: the smallest and the largest payloads, the
// top payload bit alone and an arbitrary one.
constexpr uint32_t kSignallingNaNs[] = {0x7F800001u, 0x7FA00000u, 0x7FBFFFFFu, 0x7F8DB01Fu,
                                        0xFF800001u, 0xFFA00000u, 0xFFBFFFFFu, 0xFF8DB01Fu};
// Quiet NaNs of both signs, with and without payloads.
constexpr uint32_t kQuietNaNs[] = {0x7FC00000u, 0xFFC00000u, 0x7FC00123u, 0xFFFFFFFFu};

inline bool isNaNBits(uint32_t u) { return (u & 0x7FFFFFFFu) > 0x7F800000u; }
inline bool isSignallingBits(uint32_t u) { return isNaNBits(u) && (u & kQuietBit) == 0; }
// The NaN an arithmetic instruction makes of a signalling one; other values
// as they are.
inline uint32_t quietedBits(uint32_t u) { return isNaNBits(u) ? u | kQuietBit : u; }

// A signalling NaN of either sign with a random payload.
// One draw a statement: the operands of | are drawn in an order each compiler
// chooses.
inline uint32_t signallingNaNBits(std::mt19937& rng) {
  const uint32_t sign = (rng() & 1u) << 31;
  return sign | 0x7F800000u | ((rng() & 0x3FFFFEu) + 1u);
}

// The listed quiet and signalling NaNs, and NaN k of them (k taken round).
constexpr size_t kQuietKinds = sizeof kQuietNaNs / sizeof kQuietNaNs[0];
constexpr size_t kNanKinds = kQuietKinds + sizeof kSignallingNaNs / sizeof kSignallingNaNs[0];
inline uint32_t nanKind(size_t k) {
  k %= kNanKinds;
  return k < kQuietKinds ? kQuietNaNs[k] : kSignallingNaNs[k - kQuietKinds];
}

// The bits of a float drawn to hit every rule of the float rank filters'
// column forms: ties, zeros of both signs, infinities, subnormal values and
// (when nans) quiet and signalling NaNs of either sign with payloads.
inline uint32_t specialFloatBits(std::mt19937& rng, bool nans) {
  const uint32_t r = rng() % 100, sign = (rng() & 1u) << 31;
  if (nans && r < 3) return sign | 0x7FC00000u | (rng() & 0x3FFFFFu);         // quiet
  if (nans && r < 6) return sign | 0x7F800000u | ((rng() & 0x3FFFFEu) + 1u);  // signalling
  if (r < 16) return sign;                                                    // +0 or -0
  if (r < 19) return sign | 0x7F800000u;                                      // infinity
  if (r < 22) return sign | (rng() & 0x7FFFFFu);                              // subnormal (or a zero)
  const float f = static_cast<float>(static_cast<int>(rng() % 9) - 4) * 0.5f;  // ties
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_FLOAT_SPECIALS_H

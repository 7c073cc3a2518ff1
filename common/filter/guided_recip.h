// The vector unit's reciprocal estimate as the guided filter's 8-bit kernels
// divide by it, with the common operands served from a table: the same bits as
// kel_com_Arm_recipEstimate for every operand.
#ifndef KEL_COMMON_FILTER_GUIDED_RECIP_H
#define KEL_COMMON_FILTER_GUIDED_RECIP_H

#include <stdint.h>

#include "common/base/arm_recip.h"

namespace kel_com_filter {

// kel_com_Arm_recipEstimate with the estimate's 256 mantissas in a table: an
// operand with a biased exponent of 1 to 252 has a normal estimate whose
// exponent mirrors its own around 253 and whose mantissa depends only on the
// operand's top 8 fraction bits; zeros, subnormals, the largest operands,
// infinities and NaNs take the function itself.
struct RecipMantissas {
  uint8_t m[256];
  constexpr RecipMantissas() : m() {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t q = (1u << 19) / (2u * (256u + i) + 1u);
      m[i] = static_cast<uint8_t>(((q + 1u) >> 1) & 0xFFu);
    }
  }
};
inline constexpr RecipMantissas kRecipMantissas;

inline float guidedRecipEstimate(float x) {
  const uint32_t u = kel_com_floatBits(x);
  const uint32_t e = (u >> 23) & 0xFFu;
  if (e - 1u >= 252u) return kel_com_Arm_recipEstimate(x);
  return kel_com_bitsFloat((u & 0x80000000u) | ((253u - e) << 23) |
                               (static_cast<uint32_t>(kRecipMantissas.m[(u >> 15) & 0xFFu]) << 15));
}

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_GUIDED_RECIP_H

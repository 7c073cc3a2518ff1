// 32-bit integer arithmetic as the engine's ARM code does it: products, sums
// and left shifts wrap around instead of overflowing, and right shifts of
// negative values are arithmetic. The fixed-point forms rely on both.
#ifndef KEL_ENGINE_REGISTRATION_Q15_ARITH_H
#define KEL_ENGINE_REGISTRATION_Q15_ARITH_H

#include <stdint.h>

namespace kel_q15 {

inline int32_t mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t neg(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
inline int32_t shl(int32_t a, int n) { return (int32_t)((uint32_t)a << n); }

}  // namespace kel_q15

#endif  // KEL_ENGINE_REGISTRATION_Q15_ARITH_H

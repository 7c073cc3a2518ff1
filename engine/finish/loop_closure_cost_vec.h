// Vector bodies of the strip registration's block search: the row sums of
// one template offset, in 32-bit integer lanes, so that the totals are those
// of the scalar loops in loop_closure_register.cpp, which remain the
// reference and finish each row.
#ifndef KEL_ENGINE_FINISH_LOOP_CLOSURE_COST_VEC_H
#define KEL_ENGINE_FINISH_LOOP_CLOSURE_COST_VEC_H

#include <stdint.h>

namespace kel_vc_loop {

// Over a prefix of [0, n): adds to *count the pairs (s[x], t[x]) whose bytes
// are both non-zero and to *sum their differences s - t clamped to
// [-16, 16]; returns the prefix's length.
int32_t pairSumsVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t* count, int32_t* sum);

// Over a prefix of [0, n): adds to *dev |256 (s - t) - mean| of the pairs
// whose bytes are both non-zero; returns the prefix's length.
int32_t pairDeviationVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t mean, int32_t* dev);

}  // namespace kel_vc_loop

#endif  // KEL_ENGINE_FINISH_LOOP_CLOSURE_COST_VEC_H

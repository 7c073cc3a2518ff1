// Vector bodies of the dense pyramid's local normalisation: each lane is one
// pixel with the scalar code's own single precision steps and the same
// divisor, so the bytes are those of the scalar loops in dense_align.cpp,
// which remain the reference and finish each row.
#ifndef KEL_ENGINE_RENDER_DENSE_NORMALISE_VEC_H
#define KEL_ENGINE_RENDER_DENSE_NORMALISE_VEC_H

#include <stdint.h>

namespace kel_vc_dense {

// i[x] = the byte as float, q[x] = i[x] x i[x] for a prefix of [0, n);
// returns its length.
int32_t squaresVec(float* i, float* q, const uint8_t* in, int32_t n);

// out[x] = (in - mean) 128 / root + 128 clamped to [1, 255], 0 where in is
// 0, root the local gain divisor of max(0, qb - mean x mean), for a prefix of
// [0, n); returns its length.
int32_t normaliseLineVec(uint8_t* out, const uint8_t* in, const float* mean, const float* qb, int32_t n);

// Vertical taps across rows of floats, for a prefix of [0, n) (returns its
// length). Pairs: out[x] = k[0] rows[r][x], then + (rows[r - j][x] +
// rows[r + j][x]) k[j] for j = 1 .. r. Sequence: out[x] = 0, then + w[i]
// rows[i][x] for i = 0 .. count - 1. Each product is rounded before its sum.
int32_t pairTapsVec(float* out, const float* const* rows, const float* k, int32_t r, int32_t n);
int32_t sequenceTapsVec(float* out, const float* const* rows, const float* w, int32_t count, int32_t n);

}  // namespace kel_vc_dense

#endif  // KEL_ENGINE_RENDER_DENSE_NORMALISE_VEC_H

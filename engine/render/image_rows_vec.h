// Vector bodies of the engine's row-parallel image operations and of the
// weighted cell blend. Each does a prefix of its row and returns its length;
// the C loops beside their callers finish the row and remain the reference.
// Internal to the engine.
#ifndef KEL_ENGINE_RENDER_IMAGE_ROWS_VEC_H
#define KEL_ENGINE_RENDER_IMAGE_ROWS_VEC_H

#include <stdint.h>

namespace kel_vc_render {

// d[i] = max(s[i], 1); d may be s.
int32_t liftZeroVec(uint8_t* d, const uint8_t* s, int32_t n);

// Groups of 8 of an enlarging row (step <= 32768): from output j, position p
// (Q15, >= 0), for each group while j < end, out[j + k] = (w b + (128 - w) a
// + 64) >> 7 with q = ((k step + 128) >> 8) + ((p >> 8) & 127), a and b the
// samples q >> 7 and (q >> 7) + 1 past in[p >> 15], w = q & 127; then p
// advances by 8 step. Stops before a group whose 16-sample window would reach
// past in[inLen - 1]. Returns the output index reached; *p follows it.
int32_t enlargeGroupsVec(uint8_t* out, int32_t j, int32_t end, const uint8_t* in, int32_t inLen, int32_t* p,
                         int32_t step);

// Pixels j.. of a row of `channels` (1 or 2) interleaved bytes by the 15-bit
// formula, byte c of pixel j = (f in[i + 1] + (32768 - f) in[i] + 16384) >>
// 15 of samples i = p >> 15 and i + 1, f = p & 0x7fff, p (>= 0) advancing by
// step, while j < end and a vector's last position keeps the word each lane
// reads inside the row of inLen samples. Returns the pixel index reached;
// *p follows it.
int32_t linearRowVec(uint8_t* out, int32_t j, int32_t end, const uint8_t* in, int32_t inLen, int32_t* p,
                     int32_t step, int32_t channels);

// out[x] = (f L[x] + (32768 - f) U[x] + 16384) >> 15 for a prefix of [0, n).
int32_t blendRows15Vec(uint8_t* out, const uint8_t* U, const uint8_t* L, int32_t f, int32_t n);

// out[x] = (w L[x] + (128 - w) U[x] + 64) >> 7 for a prefix of [0, n).
int32_t blendRows7Vec(uint8_t* out, const uint8_t* U, const uint8_t* L, int32_t w, int32_t n);

// The blend weights of columns tested one by one: A[i] = 128 where e[i] or
// o[i] is 0 (a null row tests nothing), else (M[i] + 1) >> 1.
int32_t cellWeightsVec(uint8_t* A, const uint8_t* M, const uint8_t* e, const uint8_t* o, int32_t n);

// d[i] = (d[i] (128 - A[i]) + S[i] A[i] + 64) >> 7 where S[i] != 0; d[i]
// unchanged where S[i] is 0.
int32_t cellBlendVec(uint8_t* d, const uint8_t* S, const uint8_t* A, int32_t n);

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_IMAGE_ROWS_VEC_H

// The four-sample means of the 2, 3 and 4 reductions and of the box halving,
// as a plain scalar body (_C) that defines their bytes and a vector body
// chosen at run time (the best instruction set of the machine on x86, NEON on
// AArch64). For step f and sample columns a < b of each group of f bytes:
// out[x] = (p[f x + a] + p[f x + b] + q[f x + a] + q[f x + b]) >> 2 for
// xs <= x < xe, the truncated mean. Neither body reads a byte past
// p[f xe - 1] or q[f xe - 1].
#ifndef KEL_ENGINE_ALIGNKIT_DOWNSCALE_VEC_H
#define KEL_ENGINE_ALIGNKIT_DOWNSCALE_VEC_H

#include <stddef.h>
#include <stdint.h>

namespace kel_vc_downscale {

// The supported (f, a, b): (2, 0, 1), (3, 0, 2) and (4, 1, 3).
void truncatedMeans_C(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe, int32_t f);
// Returns how many of the means the vector body did (from xs on; the scalar
// body does the rest): 0 where the instruction set has none.
int32_t truncatedMeans(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe, int32_t f);
// The same for `rows` rows, one dispatch for all: row k reads p + k step and
// q + k step and writes out + k outStep, in order of k.
int32_t truncatedMeanRows(uint8_t* out, ptrdiff_t outStep, const uint8_t* p, const uint8_t* q, ptrdiff_t step,
                          int32_t rows, int32_t xs, int32_t xe, int32_t f);

// The instruction-set target (a HWY_* bit) the vector body runs on now.
int64_t downscaleSimdTarget();

}  // namespace kel_vc_downscale

#endif  // KEL_ENGINE_ALIGNKIT_DOWNSCALE_VEC_H

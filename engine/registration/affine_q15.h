// kel_vc_AffineQ15: a 2x3 affine transform in Q15 fixed point, with identity,
// point mapping, composition in four precisions, inversion and re-expression
// for a moved origin or a rescaled frame. "A after B" is the transform that
// applies B first, then A.
#ifndef KEL_ENGINE_REGISTRATION_AFFINE_Q15_H
#define KEL_ENGINE_REGISTRATION_AFFINE_Q15_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// a, b, c, d in Q15 (0x8000 = 1.0), tx, ty in Q15 pixels. An integer point
// (x, y) maps to ((a x + b y + tx + 0x4000) >> 15, (c x + d y + ty + 0x4000) >> 15)
// in 32-bit arithmetic.
typedef struct kel_vc_AffineQ15 {
  int32_t a, b, tx;
  int32_t c, d, ty;
} kel_vc_AffineQ15;

// A new uninitialised transform from the system heap (the context is not
// used), or NULL.
kel_vc_AffineQ15* kel_vc_AffineQ15_alloc(kel_com_MemCtx* mem);
// Frees a non-null block; returns 1.
int32_t kel_vc_AffineQ15_free(kel_com_MemCtx* mem, kel_vc_AffineQ15* t);

kel_com_Status kel_vc_AffineQ15_copy(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* src);
kel_com_Status kel_vc_AffineQ15_setIdentity(kel_vc_AffineQ15* t);
kel_com_Status kel_vc_AffineQ15_setZero(kel_vc_AffineQ15* t);
// Adds a translation of whole pixels.
kel_com_Status kel_vc_AffineQ15_translate(kel_vc_AffineQ15* t, int32_t dx, int32_t dy);
kel_com_Status kel_vc_AffineQ15_mapPoint(const kel_vc_AffineQ15* t, int32_t* xOut, int32_t* yOut, int32_t x,
                                         int32_t y);
// Re-expresses t for coordinates relative to (x, y).
kel_com_Status kel_vc_AffineQ15_moveOrigin(kel_vc_AffineQ15* t, int32_t x, int32_t y);
// Conjugation by diag(sx, sy), Q15 scales.
kel_com_Status kel_vc_AffineQ15_rescale(kel_vc_AffineQ15* t, int32_t sx, int32_t sy);

// out = A after B; all inputs are read before out is written, so out may be
// A or B. 0x80000001 for a null argument.
kel_com_Status kel_vc_AffineQ15_compose(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a, const kel_vc_AffineQ15* b);
kel_com_Status kel_vc_AffineQ15_composeCoarse(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a,
                                              const kel_vc_AffineQ15* b);
kel_com_Status kel_vc_AffineQ15_composeFine(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a,
                                            const kel_vc_AffineQ15* b);
kel_com_Status kel_vc_AffineQ15_composeSoft(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a,
                                            const kel_vc_AffineQ15* b);

// Integer inverse, the translation first rounded to whole pixels. 0x80000000
// for a zero determinant (dst untouched).
kel_com_Status kel_vc_AffineQ15_invert(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* src);
// Inverse in software doubles. 0x80000000 for a zero determinant.
kel_com_Status kel_vc_AffineQ15_invertSoft(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* src);
// out = A after the inverse of B. 0x80000000 when B's determinant is 0.
kel_com_Status kel_vc_AffineQ15_composeInverse(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a,
                                               const kel_vc_AffineQ15* b);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_AFFINE_Q15_H

// The single-precision 4x4 matrix kel_vc_Mat4: identity, product and the
// elementary rotations by an angle in degrees.
#ifndef KEL_ENGINE_RENDER_MAT4_H
#define KEL_ENGINE_RENDER_MAT4_H

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Row-major: m[4 * row + column].
typedef struct kel_vc_Mat4 {
  float m[16];
  kel_com_MemCtx* memctx;
} kel_vc_Mat4;

// The identity; the memory context is only stored.
kel_com_Status kel_vc_Mat4_init(kel_vc_Mat4* mat, kel_com_MemCtx* memctx);

// out = a * b in single precision, each element summed left to right over the
// inner index; out may be a or b (the product of the operands as they were).
// out keeps its own memory context.
void kel_vc_Mat4_multiply(kel_vc_Mat4* out, const kel_vc_Mat4* a, const kel_vc_Mat4* b);

// mat = mat * R for the rotation about x, y or z by the angle in degrees, with
// c and s the library's cosine and sine rounded to float; rotateX's R has rows
// (1 0 0 0) (0 c s 0) (0 -s c 0) (0 0 0 1), the others alike in their planes.
kel_com_Status kel_vc_Mat4_rotateX(kel_vc_Mat4* mat, float degrees);
kel_com_Status kel_vc_Mat4_rotateY(kel_vc_Mat4* mat, float degrees);
kel_com_Status kel_vc_Mat4_rotateZ(kel_vc_Mat4* mat, float degrees);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_MAT4_H

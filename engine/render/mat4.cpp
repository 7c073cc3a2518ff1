// The single-precision 4x4 matrix: identity, product, rotations in degrees.
#include "engine/render/mat4.h"

#include "common/base/math.h"

namespace {

// The plane the rotation turns, as two axis indices i < j: R is the identity
// but for R[i][i] = R[j][j] = c, R[i][j] = s and R[j][i] = -s.
kel_com_Status rotate(kel_vc_Mat4* mat, float degrees, int i, int j) {
  const double t = static_cast<double>(degrees) * 3.141592653589793 / 180.0;
  const float c = static_cast<float>(kel_com_Math_cos(t));
  const float s = static_cast<float>(kel_com_Math_sin(t));
  kel_vc_Mat4 r;
  kel_vc_Mat4_init(&r, mat->memctx);
  r.m[4 * i + i] = c;
  r.m[4 * j + j] = c;
  r.m[4 * i + j] = s;
  r.m[4 * j + i] = -s;
  kel_vc_Mat4_multiply(mat, mat, &r);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Mat4_init(kel_vc_Mat4* mat, kel_com_MemCtx* memctx) {
  for (int k = 0; k < 16; ++k) mat->m[k] = (k % 5 == 0) ? 1.0f : 0.0f;
  mat->memctx = memctx;
  return KEL_COM_OK;
}

void kel_vc_Mat4_multiply(kel_vc_Mat4* out, const kel_vc_Mat4* a, const kel_vc_Mat4* b) {
  // Copies of both operands make out = a, out = b and a = b = out all safe.
  float x[16], y[16];
  for (int k = 0; k < 16; ++k) {
    x[k] = a->m[k];
    y[k] = b->m[k];
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = x[4 * r] * y[c];
      sum += x[4 * r + 1] * y[4 + c];
      sum += x[4 * r + 2] * y[8 + c];
      sum += x[4 * r + 3] * y[12 + c];
      out->m[4 * r + c] = sum;
    }
  }
}

kel_com_Status kel_vc_Mat4_rotateX(kel_vc_Mat4* mat, float degrees) { return rotate(mat, degrees, 1, 2); }
kel_com_Status kel_vc_Mat4_rotateY(kel_vc_Mat4* mat, float degrees) { return rotate(mat, degrees, 0, 2); }
kel_com_Status kel_vc_Mat4_rotateZ(kel_vc_Mat4* mat, float degrees) { return rotate(mat, degrees, 0, 1); }

}  // extern "C"

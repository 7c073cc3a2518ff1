// kel_vc_Transform and kel_vc_Mat3: identity, mapping, inversion, products.
#include "engine/registration/transform.h"

#include <stddef.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"

static_assert(sizeof(kel_vc_Mat3) == 9 * sizeof(double), "kel_vc_Mat3 is nine doubles");
static_assert(sizeof(kel_vc_Transform) == 12 * sizeof(double), "kel_vc_Transform is twelve doubles");
static_assert(offsetof(kel_vc_Transform, angles) == 9 * sizeof(double), "angles follow the matrix");

namespace {

// r = a * b for row-major 3x3 matrices; r must not alias a or b.
void product3(double* r, const double* a, const double* b) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
  }
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Transform_setIdentity(kel_vc_Transform* t) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int i = 0; i < 9; ++i) t->m[i] = 0.0;
  for (int i = 0; i < 3; ++i) t->angles[i] = 0.0;
  t->m[0] = t->m[4] = t->m[8] = 1.0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_mapPoint(const kel_vc_Transform* t, double* xOut, double* yOut, double x, double y) {
  if (t == NULL || xOut == NULL || yOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* m = t->m;
  double d = m[6] * x + m[7] * y + m[8];
  double u = (m[0] * x + m[1] * y + m[2]) / d;
  double v = (m[3] * x + m[4] * y + m[5]) / d;
  *xOut = u;
  *yOut = v;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_mapPointInt(const kel_vc_Transform* t, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y) {
  if (t == NULL || xOut == NULL || yOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  double u, v;
  kel_vc_Transform_mapPoint(t, &u, &v, (double)x, (double)y);
  *xOut = kel_com_Arm_roundToInt32(u);
  *yOut = kel_com_Arm_roundToInt32(v);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_mapPointQ15(const kel_vc_Transform* t, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y) {
  if (t == NULL || xOut == NULL || yOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* m = t->m;
  double xd = (double)x, yd = (double)y;
  double d = m[6] * xd + m[7] * yd + m[8] * 32768.0;
  double u = (m[0] * xd + m[1] * yd + m[2] * 32768.0) * 32768.0 / d;
  double v = (m[3] * xd + m[4] * yd + m[5] * 32768.0) * 32768.0 / d;
  *xOut = kel_com_Arm_roundToInt32(u);
  *yOut = kel_com_Arm_roundToInt32(v);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_mapVector(const kel_vc_Transform* t, double* xOut, double* yOut, double* zOut,
                                          double x, double y, double z) {
  if (t == NULL || xOut == NULL || yOut == NULL || zOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* m = t->m;
  double u = m[0] * x + m[1] * y + m[2] * z;
  double v = m[3] * x + m[4] * y + m[5] * z;
  double w = m[6] * x + m[7] * y + m[8] * z;
  *xOut = u;
  *yOut = v;
  *zOut = w;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_invert(kel_vc_Transform* out, const kel_vc_Transform* in) {
  if (out == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // All nine entries are read before anything is written: out may be in.
  const double a = in->m[0], b = in->m[1], c = in->m[2];
  const double d = in->m[3], e = in->m[4], f = in->m[5];
  const double g = in->m[6], h = in->m[7], l = in->m[8];
  const double m = a * e - b * d;
  const double o = d * h - e * g;
  const double r = b * g - a * h;
  const double det = m * l + c * o + f * r;
  const double absDet = det < 0.0 ? -det : det;
  if (absDet < 1e-16) {
    kel_vc_Transform_setIdentity(out);
    return KEL_COM_ERROR_FAILED;
  }
  const double t = 1.0 / det;
  out->m[0] = (e * l - f * h) * t;
  out->m[1] = (c * h - b * l) * t;
  out->m[2] = (b * f - c * e) * t;
  out->m[3] = (f * g - d * l) * t;
  out->m[4] = (a * l - c * g) * t;
  out->m[5] = (c * d - a * f) * t;
  out->m[6] = o * t;
  out->m[7] = r * t;
  out->m[8] = m * t;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_multiply(kel_vc_Transform* out, const kel_vc_Transform* a,
                                         const kel_vc_Transform* b) {
  if (out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  double r[9];
  product3(r, a->m, b->m);
  for (int i = 0; i < 9; ++i) out->m[i] = r[i];
  for (int i = 0; i < 3; ++i) out->angles[i] = 0.0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_normalizeDiagonal(kel_vc_Transform* out, const kel_vc_Transform* in) {
  if (out == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double s = 1.0 / kel_com_Math_sqrt(in->m[0] * in->m[0] + in->m[4] * in->m[4] + in->m[8] * in->m[8]);
  for (int i = 0; i < 9; ++i) out->m[i] = s * in->m[i];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_setRotationX(kel_vc_Transform* t, double angle) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double c = kel_com_Math_cos(angle), s = kel_com_Math_sin(angle);
  kel_vc_Transform_setIdentity(t);
  t->m[4] = c;
  t->m[5] = -s;
  t->m[7] = s;
  t->m[8] = c;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_setRotationY(kel_vc_Transform* t, double angle) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double c = kel_com_Math_cos(angle), s = kel_com_Math_sin(angle);
  kel_vc_Transform_setIdentity(t);
  t->m[0] = c;
  t->m[2] = s;
  t->m[6] = -s;
  t->m[8] = c;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_setRotationZ(kel_vc_Transform* t, double angle) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double c = kel_com_Math_cos(angle), s = kel_com_Math_sin(angle);
  kel_vc_Transform_setIdentity(t);
  t->m[0] = c;
  t->m[1] = -s;
  t->m[3] = s;
  t->m[4] = c;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_multiply(kel_vc_Mat3* out, const kel_vc_Mat3* a, const kel_vc_Mat3* b) {
  double r[9];
  product3(r, a->m, b->m);
  for (int i = 0; i < 9; ++i) out->m[i] = r[i];
  return KEL_COM_OK;
}

}  // extern "C"

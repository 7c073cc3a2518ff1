// Rotation fit from weighted vector pairs, and rotation conversions.
#include "engine/alignkit/rotation_fit.h"

#include <stddef.h>
#include <string.h>

#include "common/base/math.h"

namespace {

// A cosine and sine pair. Every term of the two angle conventions holds the
// (cos, sin) pair of each angle at most linearly, so the partial derivative
// by one angle is the formula with that pair replaced by (-sin, cos), less
// the terms free of it (the formula with the pair replaced by (0, 0)).
struct CS {
  double c, s;
};

CS cs(double t) { return {kel_com_Math_cos(t), kel_com_Math_sin(t)}; }
CS derivative(CS v) { return {-v.s, v.c}; }

void anglesA(double* m, CS a, CS b, CS c) {
  m[0] = a.c * c.c - b.s * a.s * c.s;
  m[1] = b.s * a.s * c.c + a.c * c.s;
  m[2] = -a.s * b.c;
  m[3] = -c.s * b.c;
  m[4] = b.c * c.c;
  m[5] = b.s;
  m[6] = a.s * c.c + b.s * a.c * c.s;
  m[7] = a.s * c.s - b.s * a.c * c.c;
  m[8] = b.c * a.c;
}

void anglesB(double* m, CS a, CS b, CS c) {
  m[0] = c.c * a.c + b.s * c.s * a.s;
  m[1] = b.c * a.s;
  m[2] = b.s * c.c * a.s - c.s * a.c;
  m[3] = b.s * c.s * a.c - c.c * a.s;
  m[4] = b.c * a.c;
  m[5] = b.s * c.c * a.c + c.s * a.s;
  m[6] = b.c * c.s;
  m[7] = -b.s;
  m[8] = b.c * c.c;
}

// The rotation of the three angle parameters in mode 0 or 1, and with
// derivativeOf in 0..2 its partial derivative by that parameter.
void anglesOfMode(double* m, int32_t mode, const CS* t) {
  if (mode == 0)
    anglesB(m, t[2], t[1], t[0]);
  else
    anglesA(m, t[0], t[1], t[2]);
}

void angleRotation(double* m, int32_t mode, const double* p, int derivativeOf) {
  CS t[3] = {cs(p[0]), cs(p[1]), cs(p[2])};
  if (derivativeOf < 0) {
    anglesOfMode(m, mode, t);
    return;
  }
  const CS v = t[derivativeOf];
  t[derivativeOf] = derivative(v);
  anglesOfMode(m, mode, t);
  double free[9];
  t[derivativeOf] = CS{0, 0};
  anglesOfMode(free, mode, t);
  for (int i = 0; i < 9; ++i) m[i] -= free[i];
}

// Trace of x * y.
double traceOf(const double* x, const double* y) {
  double s = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += x[3 * i + j] * y[3 * j + i];
  return s;
}

void multiply(double* out, const double* a, const double* b) {
  kel_vc_Mat3_multiply((kel_vc_Mat3*)out, (const kel_vc_Mat3*)a, (const kel_vc_Mat3*)b);
}

void transposeOf(double* out, const double* m) {
  kel_vc_Mat3_transpose((kel_vc_Mat3*)out, (const kel_vc_Mat3*)m);
}

double determinant(const double* m) {
  double d;
  kel_vc_Mat3_determinant(&d, (const kel_vc_Mat3*)m);
  return d;
}

// The full symmetric matrix of the six stored self-products.
void symmetric(double* s, const double* six) {
  s[0] = six[0], s[1] = six[1], s[2] = six[2];
  s[3] = six[1], s[4] = six[3], s[5] = six[4];
  s[6] = six[2], s[7] = six[4], s[8] = six[5];
}

// Solves n x = b by the inverse of n (its determinant already checked).
void solve3(double* x, const double* n, const double* b) {
  const double d = determinant(n);
  double inv[9];
  inv[0] = (n[4] * n[8] - n[5] * n[7]) / d;
  inv[1] = (n[2] * n[7] - n[1] * n[8]) / d;
  inv[2] = (n[1] * n[5] - n[2] * n[4]) / d;
  inv[3] = (n[5] * n[6] - n[3] * n[8]) / d;
  inv[4] = (n[0] * n[8] - n[2] * n[6]) / d;
  inv[5] = (n[2] * n[3] - n[0] * n[5]) / d;
  inv[6] = (n[3] * n[7] - n[4] * n[6]) / d;
  inv[7] = (n[1] * n[6] - n[0] * n[7]) / d;
  inv[8] = (n[0] * n[4] - n[1] * n[3]) / d;
  for (int i = 0; i < 3; ++i) x[i] = inv[3 * i] * b[0] + inv[3 * i + 1] * b[1] + inv[3 * i + 2] * b[2];
}

// Modes 0 and 1: Gauss-Newton on the residuals R^T r - v (the same length as
// R v - r), whose normal matrix and gradient need only the reference
// self-products U and the cross products C = sum w v r^T:
//   N_ab = tr(dR_a dR_b^T U), g_a = tr(dR_a R^T U) - tr(dR_a C).
void solveAngles(kel_vc_RotationFit* fit) {
  fit->notConverged = 0;
  if (fit->maxIterations < 1) {
    if (fit->maxIterations == 0) fit->notConverged = 1;
    return;
  }
  double U[9];
  symmetric(U, fit->self);
  for (int32_t k = 0;;) {
    double R[9], Rt[9], dR[3][9], dRt[3][9];
    angleRotation(R, fit->mode, fit->params, -1);
    transposeOf(Rt, R);
    double g[3], N[9];
    for (int a = 0; a < 3; ++a) {
      angleRotation(dR[a], fit->mode, fit->params, a);
      transposeOf(dRt[a], dR[a]);
      double RtU[9];
      multiply(RtU, Rt, U);
      g[a] = traceOf(dR[a], RtU) - traceOf(dR[a], fit->cross);
    }
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double tU[9];
        multiply(tU, dRt[b], U);
        N[3 * a + b] = traceOf(dR[a], tU);
      }
    for (int a = 0; a < 3; ++a) N[4 * a] += fit->damping;
    const double det = determinant(N);
    if (!(det >= 1e-8 || det <= -1e-8)) {
      fit->notConverged = 1;
      return;
    }
    double delta[3];
    solve3(delta, N, g);
    double relative = 0;
    for (int i = 0; i < 3; ++i) {
      fit->params[i] -= delta[i];
      const double p = fit->params[i];
      const double step = delta[i] < 0 ? -delta[i] : delta[i];
      const double r = step / (p > 1 ? p : 1);
      if (i == 0 || r > relative) relative = r;
    }
    if (relative < fit->tolerance) return;
    if (++k >= fit->maxIterations) {
      fit->notConverged = 1;
      return;
    }
  }
}

// Mode 2: Gauss-Newton over unit quaternions with a small rotation d applied
// on the left, q <- dq * q. With u = R v the normal matrix is
// tr(U') I - U' (U' = R V R^T) and the gradient -sum w u x r, both from the
// body self-products V and the cross products C.
void solveQuaternion(kel_vc_RotationFit* fit) {
  kel_vc_Quat q = {fit->params[0], fit->params[1], fit->params[2], fit->params[3]};
  if (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w < 1e-8) kel_vc_Quat_setIdentity(&q);
  kel_vc_Quat_normalize(&q, &q);
  double V[9];
  symmetric(V, fit->self);
  for (int32_t k = 0; k < fit->maxIterations; ++k) {
    double R[9], Rt[9], RV[9], Up[9], RC[9];
    kel_vc_Quat_toMat3((kel_vc_Mat3*)R, &q);
    transposeOf(Rt, R);
    multiply(RV, R, V);
    multiply(Up, RV, Rt);
    multiply(RC, R, fit->cross);
    const double tr = Up[0] + Up[4] + Up[8];
    double N[9];
    for (int i = 0; i < 9; ++i) N[i] = -Up[i];
    N[0] += tr, N[4] += tr, N[8] += tr;
    // sum w (u x r): (RC)_ij = sum w u_i r_j.
    const double g[3] = {-(RC[5] - RC[7]), -(RC[6] - RC[2]), -(RC[1] - RC[3])};
    const double det = determinant(N);
    if (!(det >= 1e-8 || det <= -1e-8)) break;
    double d[3];
    solve3(d, N, g);
    for (int i = 0; i < 3; ++i) d[i] = -d[i];
    const double angle = kel_com_Math_sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (angle > 0) {
      const double s = kel_com_Math_sin(0.5 * angle) / angle;
      const kel_vc_Quat dq = {d[0] * s, d[1] * s, d[2] * s, kel_com_Math_cos(0.5 * angle)};
      kel_vc_Quat_multiply(&q, &dq, &q);
      kel_vc_Quat_normalize(&q, &q);
    }
    if (angle < fit->tolerance) break;
  }
  fit->params[0] = q.x, fit->params[1] = q.y, fit->params[2] = q.z, fit->params[3] = q.w;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_RotationFit_init(kel_vc_RotationFit* fit, kel_com_MemCtx* mem) {
  if (fit == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(fit, 0, sizeof(*fit));
  fit->mem = mem;
  fit->mode = 1;
  fit->maxIterations = 10;
  fit->tolerance = 1e-12;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_RotationFit_reset(kel_vc_RotationFit* fit) {
  if (fit == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  fit->notConverged = 0;
  memset(fit->params, 0, sizeof(fit->params));
  memset(fit->self, 0, sizeof(fit->self));
  memset(fit->cross, 0, sizeof(fit->cross));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_RotationFit_release(kel_vc_RotationFit* fit) {
  (void)fit;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_RotationFit_accumulate(kel_vc_RotationFit* fit, const double v[3], const double r[3], double w) {
  if (fit == NULL || v == NULL || r == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (fit->mode < 0 || fit->mode > 2) return KEL_COM_ERROR_BAD_STATE;
  double a[3] = {v[0], v[1], v[2]}, b[3] = {r[0], r[1], r[2]};
  const double* selfOf = b;
  if (fit->mode == 2) {
    selfOf = a;
  } else {
    const double na = kel_com_Math_sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = kel_com_Math_sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // A zero vector has no direction; normalising it would poison every sum.
    if (!(na > 0) || !(nb > 0)) return KEL_COM_ERROR_BAD_ARGUMENT;
    for (int i = 0; i < 3; ++i) a[i] /= na, b[i] /= nb;
  }
  const double* s = selfOf;
  fit->self[0] += w * s[0] * s[0];
  fit->self[1] += w * s[0] * s[1];
  fit->self[2] += w * s[0] * s[2];
  fit->self[3] += w * s[1] * s[1];
  fit->self[4] += w * s[1] * s[2];
  fit->self[5] += w * s[2] * s[2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) fit->cross[3 * i + j] += w * a[i] * b[j];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_RotationFit_solve(kel_vc_RotationFit* fit) {
  if (fit == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (fit->mode == 0 || fit->mode == 1)
    solveAngles(fit);
  else if (fit->mode == 2)
    solveQuaternion(fit);
  else
    return KEL_COM_ERROR_BAD_STATE;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_RotationFit_getRotation(const kel_vc_RotationFit* fit, double out[9]) {
  if (fit == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (fit->mode == 0 || fit->mode == 1) {
    angleRotation(out, fit->mode, fit->params, -1);
  } else if (fit->mode == 2) {
    const kel_vc_Quat q = {fit->params[0], fit->params[1], fit->params[2], fit->params[3]};
    kel_vc_Quat_toMat3((kel_vc_Mat3*)out, &q);
  } else {
    return KEL_COM_ERROR_UNSUPPORTED;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Quat_toMat3(kel_vc_Mat3* m, const kel_vc_Quat* q) {
  const double x = q->x, y = q->y, z = q->z, w = q->w;
  double* r = m->m;
  r[0] = 1 - 2 * y * y - 2 * z * z;
  r[1] = 2 * x * y - 2 * z * w;
  r[2] = 2 * x * z + 2 * y * w;
  r[3] = 2 * x * y + 2 * z * w;
  r[4] = 1 - 2 * x * x - 2 * z * z;
  r[5] = 2 * y * z - 2 * x * w;
  r[6] = 2 * x * z - 2 * y * w;
  r[7] = 2 * x * w + 2 * y * z;
  r[8] = 1 - 2 * x * x - 2 * y * y;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_toQuat(kel_vc_Quat* q, const kel_vc_Mat3* mat) {
  const double* m = mat->m;
  kel_vc_Quat o;
  if (m[4] + m[8] > 0) {
    o.w = kel_com_Math_sqrt(m[0] + m[4] + m[8] + 1) / 2;
    const double k = 0.25 / o.w;
    o.x = k * (m[7] - m[5]);
    o.y = k * (m[2] - m[6]);
    o.z = k * (m[3] - m[1]);
  } else if (m[0] >= m[4] && m[0] >= m[8]) {
    o.x = kel_com_Math_sqrt(m[0] + 1 - m[4] - m[8]) / 2;
    const double k = 0.25 / o.x;
    o.y = k * (m[1] + m[3]);
    o.z = k * (m[2] + m[6]);
    o.w = k * (m[7] - m[5]);
  } else if (m[4] >= m[8]) {
    // Without the largest component as pivot the x-based form divides by
    // zero for a half turn about y or z; pivot on y or z instead.
    o.y = kel_com_Math_sqrt(m[4] + 1 - m[0] - m[8]) / 2;
    const double k = 0.25 / o.y;
    o.x = k * (m[1] + m[3]);
    o.z = k * (m[5] + m[7]);
    o.w = k * (m[2] - m[6]);
  } else {
    o.z = kel_com_Math_sqrt(m[8] + 1 - m[0] - m[4]) / 2;
    const double k = 0.25 / o.z;
    o.x = k * (m[2] + m[6]);
    o.y = k * (m[5] + m[7]);
    o.w = k * (m[3] - m[1]);
  }
  *q = o;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_fromAnglesA(kel_vc_Mat3* m, double a, double b, double c) {
  anglesA(m->m, cs(a), cs(b), cs(c));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_toAnglesA(double* a, double* b, double* c, const kel_vc_Mat3* mat) {
  const double* m = mat->m;
  const double bb = kel_com_Math_asin(m[5]), aa = kel_com_Math_atan2(-m[2], m[8]),
               cc = kel_com_Math_atan2(-m[3], m[4]);
  *a = aa, *b = bb, *c = cc;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_fromAnglesB(kel_vc_Mat3* m, double a, double b, double c) {
  anglesB(m->m, cs(a), cs(b), cs(c));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_toAnglesB(double* a, double* b, double* c, const kel_vc_Mat3* mat) {
  const double* m = mat->m;
  const double bb = kel_com_Math_asin(-m[7]), cc = kel_com_Math_atan2(m[6], m[8]),
               aa = kel_com_Math_atan2(m[1], m[4]);
  *a = aa, *b = bb, *c = cc;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_fromYawPitchRoll(kel_vc_Mat3* m, double a, double b, double c) {
  const CS y = cs(a), p = cs(b), r = cs(c);
  const kel_vc_Mat3 Ry = {{y.c, 0, y.s, 0, 1, 0, -y.s, 0, y.c}};
  const kel_vc_Mat3 Rx = {{1, 0, 0, 0, p.c, -p.s, 0, p.s, p.c}};
  const kel_vc_Mat3 Rz = {{r.c, -r.s, 0, r.s, r.c, 0, 0, 0, 1}};
  kel_vc_Mat3 t;
  kel_vc_Mat3_multiply(&t, &Ry, &Rx);
  kel_vc_Mat3_multiply(m, &t, &Rz);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_transpose(kel_vc_Mat3* out, const kel_vc_Mat3* m) {
  const kel_vc_Mat3 s = *m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out->m[3 * i + j] = s.m[3 * j + i];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_multiplyTransposed(kel_vc_Mat3* out, const kel_vc_Mat3* a, const kel_vc_Mat3* b) {
  kel_vc_Mat3 bt;
  kel_vc_Mat3_transpose(&bt, b);
  return kel_vc_Mat3_multiply(out, a, &bt);
}

kel_com_Status kel_vc_Mat3_setIdentity(kel_vc_Mat3* m) {
  for (int i = 0; i < 9; ++i) m->m[i] = (i % 4 == 0) ? 1.0 : 0.0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_mapVector(double out[3], const kel_vc_Mat3* m, const double v[3]) {
  const double x = v[0], y = v[1], z = v[2];
  const double* r = m->m;
  out[0] = r[0] * x + r[1] * y + r[2] * z;
  out[1] = r[3] * x + r[4] * y + r[5] * z;
  out[2] = r[6] * x + r[7] * y + r[8] * z;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Mat3_determinant(double* d, const kel_vc_Mat3* mat) {
  const double* m = mat->m;
  *d = m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] -
       (m[4] * m[6] * m[2] + m[8] * m[1] * m[3] + m[5] * m[0] * m[7]);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Quat_normalize(kel_vc_Quat* out, const kel_vc_Quat* q) {
  const kel_vc_Quat s = *q;
  const double n = kel_com_Math_sqrt(s.x * s.x + s.y * s.y + s.z * s.z + s.w * s.w);
  out->x = s.x / n, out->y = s.y / n, out->z = s.z / n, out->w = s.w / n;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Quat_multiply(kel_vc_Quat* out, const kel_vc_Quat* p, const kel_vc_Quat* q) {
  const kel_vc_Quat a = *p, b = *q;
  out->x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
  out->y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
  out->z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
  out->w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Quat_conjugate(kel_vc_Quat* out, const kel_vc_Quat* q) {
  const kel_vc_Quat s = *q;
  out->x = -s.x, out->y = -s.y, out->z = -s.z, out->w = s.w;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Quat_setIdentity(kel_vc_Quat* q) {
  q->x = q->y = q->z = 0;
  q->w = 1;
  return KEL_COM_OK;
}

}  // extern "C"

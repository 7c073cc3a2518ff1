// The pinhole camera: angles, rotation matrices and homographies of a turning camera.
#include "engine/registration/camera.h"

#include <stddef.h>

#include "common/base/math.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

double absolute(double x) { return x < 0.0 ? -x : x; }

// The order-0 rotation Rz(c) * Rx(b) * Ry(a), written out.
void rotationOrder0(double* r, double a, double b, double c) {
  const double ca = kel_com_Math_cos(a), sa = kel_com_Math_sin(a);
  const double cb = kel_com_Math_cos(b), sb = kel_com_Math_sin(b);
  const double cc = kel_com_Math_cos(c), sc = kel_com_Math_sin(c);
  r[0] = cc * ca - sc * sb * sa;
  r[1] = -sc * cb;
  r[2] = cc * sa + sc * sb * ca;
  r[3] = sc * ca + cc * sb * sa;
  r[4] = cc * cb;
  r[5] = sc * sa - cc * sb * ca;
  r[6] = -cb * sa;
  r[7] = sb;
  r[8] = cb * ca;
}

}  // namespace

extern "C" {

void kel_vc_Camera_scaledHomography(double* p, const double* r, double f, double cx, double cy) {
  const double g = f * r[8] - cx * r[6] - cy * r[7];
  p[0] = f * r[0] + cx * r[6];
  p[1] = f * r[1] + cx * r[7];
  p[2] = f * (f * r[2] - cx * r[0] - cy * r[1]) + cx * g;
  p[3] = f * r[3] + cy * r[6];
  p[4] = f * r[4] + cy * r[7];
  p[5] = f * (f * r[5] - cx * r[3] - cy * r[4]) + cy * g;
  p[6] = r[6];
  p[7] = r[7];
  p[8] = g;
}

double kel_vc_Camera_focalLength(int32_t w, int32_t h, double fov) {
  // The sum of squares wraps as the 32-bit arithmetic of the phone does.
  const int32_t sumSquares = (int32_t)((uint32_t)w * (uint32_t)w + (uint32_t)h * (uint32_t)h);
  return (kel_com_Math_sqrt((double)sumSquares) / 2.0) / kel_com_Math_tan(fov * kPi / 180.0 / 2.0);
}

void kel_vc_Camera_anglesToRotation(kel_vc_Mat3* out, int order, double first, double second, double third) {
  double r[9];
  rotationOrder0(r, first, second, third);
  if (order == 0) {
    for (int i = 0; i < 9; ++i) out->m[i] = r[i];
  } else {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) out->m[3 * i + j] = r[3 * j + i];
    }
  }
}

kel_com_Status kel_vc_Camera_anglesToHomographyFor(kel_vc_Transform* out, double f, double cx, double cy, int order,
                                                   double first, double second, double third) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Mat3 r;
  kel_vc_Camera_anglesToRotation(&r, order, first, second, third);
  double p[9];
  kel_vc_Camera_scaledHomography(p, r.m, f, cx, cy);
  const double s = 1.0 / kel_com_Math_sqrt(p[0] * p[0] + p[4] * p[4] + p[8] * p[8]);
  for (int i = 0; i < 9; ++i) out->m[i] = p[i] * s;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Camera_anglesToHomography(kel_vc_Transform* out, int32_t w, int32_t h, int order, double first,
                                                double second, double third, double fov) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Camera_anglesToHomographyFor(out, kel_vc_Camera_focalLength(w, h, fov), w / 2.0, h / 2.0, order,
                                             first, second, third);
}

kel_com_Status kel_vc_Camera_homographyToRotation(kel_vc_Mat3* out, const kel_vc_Transform* in, int32_t w, int32_t h,
                                                  double fov) {
  const double f = kel_vc_Camera_focalLength(w, h, fov);
  const double cx = w / 2.0, cy = h / 2.0;
  const double* m = in->m;
  // f * K^-1 * in * K: in * K first, then the rows of K^-1 times f.
  double b[9];
  for (int i = 0; i < 3; ++i) {
    b[3 * i] = f * m[3 * i];
    b[3 * i + 1] = f * m[3 * i + 1];
    b[3 * i + 2] = cx * m[3 * i] + cy * m[3 * i + 1] + m[3 * i + 2];
  }
  double q[9];
  for (int j = 0; j < 3; ++j) {
    q[j] = b[j] - cx * b[6 + j];
    q[3 + j] = b[3 + j] - cy * b[6 + j];
    q[6 + j] = f * b[6 + j];
  }
  const double s = 1.0 / kel_com_Math_sqrt(q[2] * q[2] + q[5] * q[5] + q[8] * q[8]);
  for (int i = 0; i < 9; ++i) out->m[i] = q[i] * s;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Camera_rotationToHomography(kel_vc_Transform* out, const kel_vc_Mat3* r, int32_t w, int32_t h,
                                                  int invert, double fov) {
  if (out == NULL || r == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double f = kel_vc_Camera_focalLength(w, h, fov);
  kel_vc_Transform p;
  kel_vc_Camera_scaledHomography(p.m, r->m, f, w / 2.0, h / 2.0);
  // K * r * K^-1 itself, so that the singularity test sees the true determinant.
  for (int i = 0; i < 9; ++i) p.m[i] /= f;
  p.angles[0] = p.angles[1] = p.angles[2] = 0.0;
  // A singular matrix inverts to the identity; that status is not passed on.
  if (invert != 0) (void)kel_vc_Transform_invert(&p, &p);
  const double s = 1.0 / kel_com_Math_sqrt(p.m[0] * p.m[0] + p.m[1] * p.m[1]);
  for (int i = 0; i < 9; ++i) out->m[i] = p.m[i] * s;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Camera_homographyToAngles(double* first, double* second, double* third,
                                                const kel_vc_Transform* hom, int32_t w, int32_t h, double fov) {
  if (first == NULL || second == NULL || third == NULL || hom == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Camera_homographyToAnglesFor(first, second, third, hom, kel_vc_Camera_focalLength(w, h, fov), w / 2.0,
                                             h / 2.0);
}

kel_com_Status kel_vc_Camera_homographyToAnglesFor(double* first, double* second, double* third,
                                                   const kel_vc_Transform* hom, double f, double cx, double cy) {
  if (first == NULL || second == NULL || third == NULL || hom == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform g;
  const kel_com_Status status = kel_vc_Transform_invert(&g, hom);

  // Where the reference frame's principal ray comes from: the first two angles.
  double x, y, z;
  kel_vc_Transform_mapVector(&g, &x, &y, &z, cx, cy, 1.0);
  double a, b, v;
  if (absolute(z) < 1e-16) {
    const double n = kel_com_Math_sqrt(x * x + y * y + z * z);
    double sine = y / n;
    if (sine > 1.0) sine = 1.0;
    if (sine < -1.0) sine = -1.0;
    b = kel_com_Math_asin(sine);
    a = kel_com_Math_atan2(-x, z);
    v = y;
  } else {
    const double u = x / z - cx;
    v = y / z - cy;
    a = z > 0.0 ? kel_com_Math_atan2(-u, f) : kel_com_Math_atan2(u, -f);
    const double s = u * kel_com_Math_sin(a) - f * kel_com_Math_cos(a);
    b = absolute(s) < 1e-16 ? kel_com_Math_atan2(v, 0.0) : kel_com_Math_atan(v / -s);
  }

  // The pixel right of the principal point gives the roll about the view axis.
  double x1, y1, z1;
  kel_vc_Transform_mapVector(&g, &x1, &y1, &z1, cx + 1.0, cy, 1.0);
  double c;
  if (absolute(z1) < 1e-16) {
    c = v > y1 ? kHalfPi : -kHalfPi;
  } else {
    double r0[9];
    rotationOrder0(r0, a, b, 0.0);
    const double rx = x1 / z1 - cx, ry = y1 / z1 - cy, rz = f;
    const double q = r0[0] * rx + r0[1] * ry + r0[2] * rz;
    const double p = r0[3] * rx + r0[4] * ry + r0[5] * rz;
    c = z1 > 0.0 ? kel_com_Math_atan2(-p, q) : kel_com_Math_atan2(p, -q);
  }
  *first = a;
  *second = b;
  *third = c;
  return status;
}

}  // extern "C"

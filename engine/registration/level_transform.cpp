// Level and frame transforms: rescale, change of level, pixel shift as rotation.
#include "engine/registration/level_transform.h"

#include <stddef.h>

#include "common/base/math.h"
#include "engine/registration/camera.h"

namespace {

// 2^n for n >= 0, exact (infinite from n = 1024 on).
double powerOfTwo(int32_t n) {
  double t = 1.0;
  for (int32_t i = 0; i < n && i < 1100; ++i) t *= 2.0;
  return t;
}

bool isFinite(double x) { return x - x == 0.0; }

}  // namespace

extern "C" {

void kel_vc_Camera_rotationFromAngles(double* out, double a, double b, double c) {
  kel_vc_Mat3 r;
  kel_vc_Camera_anglesToRotation(&r, 0, a, b, c);
  for (int i = 0; i < 9; ++i) out[i] = r.m[i];
}

kel_com_Status kel_vc_Transform_rescale(kel_vc_Transform* out, const kel_vc_Transform* in, const kel_com_Rect* crop,
                                        int direction, double s) {
  if (out == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((direction != 0 && direction != 1) || s == 0.0 || !isFinite(s)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double x0 = crop != NULL ? crop->x0 : 0, y0 = crop != NULL ? crop->y0 : 0;

  kel_vc_Transform scale, inverse;
  kel_vc_Transform_setIdentity(&scale);
  scale.m[0] = s;
  scale.m[2] = x0;
  scale.m[4] = s;
  scale.m[5] = y0;
  kel_vc_Transform_setIdentity(&inverse);
  inverse.m[0] = 1.0 / s;
  inverse.m[2] = -x0 / s;
  inverse.m[4] = 1.0 / s;
  inverse.m[5] = -y0 / s;

  const kel_vc_Transform* left = direction == 0 ? &scale : &inverse;
  const kel_vc_Transform* right = direction == 0 ? &inverse : &scale;
  kel_vc_Transform t;
  kel_com_Status status = kel_vc_Transform_multiply(&t, in, right);
  status |= kel_vc_Transform_multiply(&t, left, &t);
  status |= kel_vc_Transform_normalizeDiagonal(&t, &t);
  *out = t;
  return status;
}

kel_com_Status kel_vc_Transform_changeLevel(kel_vc_Transform* out, const kel_vc_Transform* in, int32_t srcWidth,
                                            int32_t srcHeight, int32_t srcLevel, int32_t dstWidth, int32_t dstHeight,
                                            int32_t dstLevel, double fov, int32_t solverType) {
  if (out == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool bySize = solverType != 4 && (srcLevel < 0 || dstLevel < 0);
  if (bySize && srcWidth <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solverType == 4 && (srcWidth <= 0 || srcHeight <= 0)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (out != in) *out = *in;
  double* m = out->m;

  if (solverType != 4) {
    if (bySize) {
      const double r = (double)dstWidth / (double)srcWidth;
      m[2] *= r;
      m[5] *= r;
      m[6] /= r;
      m[7] /= r;
    } else if (dstLevel >= srcLevel) {  // towards a coarser level
      const double t = powerOfTwo(dstLevel - srcLevel);
      m[2] /= t;
      m[5] /= t;
      m[6] *= t;
      m[7] *= t;
    } else {
      const double t = powerOfTwo(srcLevel - dstLevel);
      m[2] *= t;
      m[5] *= t;
      m[6] /= t;
      m[7] /= t;
    }
    return KEL_COM_OK;
  }

  // Rotation-aware: read the rotation off the source estimate and rebuild its
  // homography for the destination camera.
  const double a = srcWidth, b = srcHeight, d = dstWidth, e = dstHeight;
  const double f = kel_vc_Camera_focalLength(dstWidth, dstHeight, fov);
  const double halfA = (double)(srcWidth / 2), halfB = (double)(srcHeight / 2);
  kel_vc_Transform g;
  kel_com_Status status = kel_vc_Transform_invert(&g, out);
  double x, y, x1, y1;
  status |= kel_vc_Transform_mapPoint(&g, &x, &y, halfA, halfB);
  status |= kel_vc_Transform_mapPoint(&g, &x1, &y1, halfA + 1.0, halfB);
  const double u = (x - halfA) * d / a, v = (y - halfB) * e / b;
  const double u1 = (x1 - halfA) * d / a, v1 = (y1 - halfB) * e / b;
  const double first = kel_com_Math_atan2(-u, f);
  const double second = kel_com_Math_atan2(v, f * kel_com_Math_cos(first) - u * kel_com_Math_sin(first));
  double r0[9];
  kel_vc_Camera_rotationFromAngles(r0, first, second, 0.0);
  const double q = r0[0] * u1 + r0[1] * v1 + r0[2] * f;
  const double p = r0[3] * u1 + r0[4] * v1 + r0[5] * f;
  const double third = kel_com_Math_atan2(-p, q);
  double r[9];
  kel_vc_Camera_rotationFromAngles(r, first, second, third);
  kel_vc_Camera_scaledHomography(m, r, f, d * 0.5, e * 0.5);
  return status;
}

kel_com_Status kel_vc_Camera_applyPixelShift(kel_vc_Transform* out, const kel_vc_Transform* in, int32_t width,
                                             int32_t height, double dx, double dy, double fov) {
  if (out == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double f = kel_vc_Camera_focalLength(width, height, fov);
  double first, second, third;
  const kel_com_Status status = kel_vc_Camera_homographyToAngles(&first, &second, &third, in, width, height, fov);
  double r[9];
  kel_vc_Camera_rotationFromAngles(r, first + dx / f, second - dy / f, third);
  kel_vc_Camera_scaledHomography(out->m, r, f, width * 0.5, height * 0.5);
  out->angles[0] = out->angles[1] = out->angles[2] = 0.0;
  return status;
}

}  // extern "C"

// Gyroscope rotation prior: quaternion integration and the camera homography.
#include "engine/alignkit/gyro_prior.h"

#include <string.h>

#include "common/base/math.h"

extern "C" {

// Zeroes every field, qw included, so the rotation is not yet the identity. setSize sets qw to 1
// and sets the focal length, so it must run before any sample or takeHomography.
kel_com_Status kel_vc_GyroPrior_init(kel_vc_GyroPrior* p, kel_com_MemCtx* allocator) {
  if (p == NULL || allocator == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(p, 0, sizeof *p);
  p->allocator = allocator;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GyroPrior_destroy(kel_vc_GyroPrior* p) {
  return p == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_OK;
}

kel_com_Status kel_vc_GyroPrior_setFieldOfView(kel_vc_GyroPrior* p, int32_t kind, double degrees) {
  if (p == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Half the field of view in radians. For 60 degrees, t = tan(30°) ≈ 0.577 and invTanHalfFov ≈
  // 1.732.
  double t = kel_com_Math_tan(degrees * 3.141592653589793 / 180.0 / 2.0);
  // Rejects negative, NaN and near-zero angles. The failure still overwrites invTanHalfFov with
  // 2.0 but leaves kind as it was.
  if (!(t >= 0.01)) {  // NaN too
    p->invTanHalfFov = 2.0;
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  p->invTanHalfFov = 1.0 / t;
  p->kind = kind;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GyroPrior_setSize(kel_vc_GyroPrior* p, int32_t width, int32_t height) {
  if (p == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  p->width = width;
  p->height = height;
  // Resets the bias, the accumulated rotation and the sample count, so a size change starts a
  // fresh interval.
  p->biasX = p->biasY = p->biasZ = 0.0;
  p->qx = p->qy = p->qz = 0.0;
  p->qw = 1.0;
  p->sampleCount = 0;
  kel_com_Status st = KEL_COM_OK;
  switch (p->kind) {
    // The focal length uses the invTanHalfFov already stored, so setFieldOfView must come first.
    // With 60 degrees across a width of 1920, focal ≈ 1.732 × 960 ≈ 1663 pixels. An unknown kind
    // keeps the old focal length, but the reset above has already happened.
    case 0: p->focal = p->invTanHalfFov * width * 0.5; break;
    case 1: p->focal = p->invTanHalfFov * height * 0.5; break;
    case 2: p->focal = p->invTanHalfFov * kel_com_Math_hypot(width, height) * 0.5; break;
    default: st = KEL_COM_ERROR_BAD_ARGUMENT; break;
  }
  return st;
}

kel_com_Status kel_vc_GyroPrior_addSample(kel_vc_GyroPrior* p, uint64_t t, double rx, double ry, double rz) {
  if (p == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The first sample only starts the clock, because its dt is zero.
  if (p->sampleCount == 0) p->lastTime = t;
  // An out-of-order stamp would wrap the unsigned difference into a step of
  // centuries; such a sample only moves the clock.
  double dt = t >= p->lastTime ? (double)(t - p->lastTime) / 1e9 : 0.0;
  // Rotation vector of this step in radians: the bias-corrected rate in rad/s times dt in seconds.
  double ax = (rx - p->biasX) * dt, ay = (ry - p->biasY) * dt, az = (rz - p->biasZ) * dt;
  double theta = kel_com_Math_sqrt(ax * ax + ay * ay + az * az);
  double ux = 0, uy = 0, uz = 0, h = 0;
  // Below 1e-8 the axis is undefined, so h stays 0 and the step quaternion is the identity (cos 0
  // = 1, sin 0 = 0).
  if (theta > 1e-8) {
    ux = ax / theta;
    uy = ay / theta;
    uz = az / theta;
    h = -theta / 2;
  }
  double sh = kel_com_Math_sin(h);
  double dx = ux * sh, dy = uy * sh, dz = uz * sh, dw = kel_com_Math_cos(h);
  double qx = p->qx, qy = p->qy, qz = p->qz, qw = p->qw;
  // Hamilton product of the step quaternion (on the left) and the accumulated one. The result is
  // renormalised so that rounding cannot drift it off unit length.
  double w = dw * qw - dx * qx - dy * qy - dz * qz;
  double x = dw * qx + dx * qw + dy * qz - dz * qy;
  double y = dw * qy - dx * qz + dy * qw + dz * qx;
  double z = dw * qz + dx * qy - dy * qx + dz * qw;
  double n = kel_com_Math_sqrt(w * w + x * x + y * y + z * z);
  p->qx = x / n;
  p->qy = y / n;
  p->qz = z / n;
  p->qw = w / n;
  p->sampleCount += 1;
  p->lastTime = t;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GyroPrior_takeHomography(kel_vc_GyroPrior* p, kel_vc_MotionModel* model) {
  if (p == NULL || model == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  double x = p->qx, y = p->qy, z = p->qz, w = p->qw, f = p->focal;
  kel_vc_Transform h;
  memset(&h, 0, sizeof h);
  double* m = h.m;
  // Rotation matrix of the unit quaternion, with the third column scaled by f and the third row
  // divided by f. This gives K R K^-1 for K = diag(f, f, 1) with the principal point at the
  // origin.
  m[0] = 1 - 2 * y * y - 2 * z * z;
  m[1] = 2 * x * y - 2 * z * w;
  m[2] = (2 * x * z + 2 * y * w) * f;
  m[3] = 2 * x * y + 2 * z * w;
  m[4] = 1 - 2 * x * x - 2 * z * z;
  m[5] = (2 * y * z - 2 * x * w) * f;
  m[6] = (2 * x * z - 2 * y * w) / f;
  m[7] = (2 * y * z + 2 * x * w) / f;
  m[8] = 1 - 2 * x * x - 2 * y * y;
  // Resets the rotation for the next interval. lastTime and sampleCount stay, so the next sample's
  // dt counts from the last one.
  p->qx = p->qy = p->qz = 0.0;
  p->qw = 1.0;
  kel_com_Status st = kel_vc_MotionModel_setFromTransform(model, &h);
  // Moves the origin by width × 0x4000 and height × 0x4000, which is half of each size scaled by
  // 0x8000. Both statuses are OR-ed into the result.
  st |= kel_vc_MotionModel_moveOrigin(model, model, -p->width * 0x4000, -p->height * 0x4000);
  return st;
}

}  // extern "C"

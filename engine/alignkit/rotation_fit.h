// kel_vc_RotationFit: the rotation that best maps weighted body-frame
// directions onto reference directions, by damped Gauss-Newton on three
// angles or by steps on a unit quaternion; and the conversions between
// rotation matrices, two angle conventions and quaternions that the attitude
// code shares.
#ifndef KEL_ENGINE_ALIGNKIT_ROTATION_FIT_H
#define KEL_ENGINE_ALIGNKIT_ROTATION_FIT_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// A unit quaternion, w the scalar part; products are Hamilton products.
typedef struct kel_vc_Quat {
  double x, y, z, w;
} kel_vc_Quat;

typedef struct kel_vc_RotationFit {
  kel_com_MemCtx* mem;
  int32_t notConverged;  // 1 after a solve that hit a singular system or its step limit
  int32_t mode;          // 0: angles B (p2, p1, p0); 1: angles A (p0, p1, p2); 2: quaternion
  int32_t maxIterations;
  double damping;    // added to the normal matrix's diagonal
  double tolerance;  // on the largest relative step
  double params[4];
  // Weighted sums of accumulate: the six self-products (reference vectors in
  // modes 0 and 1, body vectors in mode 2) in the order xx, xy, xz, yy, yz, zz,
  // and the nine cross products body[i] * reference[j] at 3 * i + j.
  double self[6];
  double cross[9];
} kel_vc_RotationFit;

kel_com_Status kel_vc_RotationFit_init(kel_vc_RotationFit* fit, kel_com_MemCtx* mem);
kel_com_Status kel_vc_RotationFit_reset(kel_vc_RotationFit* fit);
kel_com_Status kel_vc_RotationFit_release(kel_vc_RotationFit* fit);
// Modes 0 and 1 normalise both vectors; a zero vector there is refused with
// 0x80000001 and adds nothing.
kel_com_Status kel_vc_RotationFit_accumulate(kel_vc_RotationFit* fit, const double v[3], const double r[3], double w);
kel_com_Status kel_vc_RotationFit_solve(kel_vc_RotationFit* fit);
kel_com_Status kel_vc_RotationFit_getRotation(const kel_vc_RotationFit* fit, double out[9]);

// Conversions; outputs may alias inputs.
kel_com_Status kel_vc_Quat_toMat3(kel_vc_Mat3* m, const kel_vc_Quat* q);
kel_com_Status kel_vc_Mat3_toQuat(kel_vc_Quat* q, const kel_vc_Mat3* m);
kel_com_Status kel_vc_Mat3_fromAnglesA(kel_vc_Mat3* m, double a, double b, double c);
kel_com_Status kel_vc_Mat3_toAnglesA(double* a, double* b, double* c, const kel_vc_Mat3* m);
kel_com_Status kel_vc_Mat3_fromAnglesB(kel_vc_Mat3* m, double a, double b, double c);
kel_com_Status kel_vc_Mat3_toAnglesB(double* a, double* b, double* c, const kel_vc_Mat3* m);
// Ry(a) Rx(b) Rz(c).
kel_com_Status kel_vc_Mat3_fromYawPitchRoll(kel_vc_Mat3* m, double a, double b, double c);
kel_com_Status kel_vc_Mat3_transpose(kel_vc_Mat3* out, const kel_vc_Mat3* m);
// out = a * b^T.
kel_com_Status kel_vc_Mat3_multiplyTransposed(kel_vc_Mat3* out, const kel_vc_Mat3* a, const kel_vc_Mat3* b);
kel_com_Status kel_vc_Mat3_setIdentity(kel_vc_Mat3* m);
kel_com_Status kel_vc_Mat3_mapVector(double out[3], const kel_vc_Mat3* m, const double v[3]);
kel_com_Status kel_vc_Mat3_determinant(double* d, const kel_vc_Mat3* m);
kel_com_Status kel_vc_Quat_normalize(kel_vc_Quat* out, const kel_vc_Quat* q);
kel_com_Status kel_vc_Quat_multiply(kel_vc_Quat* out, const kel_vc_Quat* p, const kel_vc_Quat* q);
kel_com_Status kel_vc_Quat_conjugate(kel_vc_Quat* out, const kel_vc_Quat* q);
kel_com_Status kel_vc_Quat_setIdentity(kel_vc_Quat* q);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_ROTATION_FIT_H

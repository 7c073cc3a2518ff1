// The 3x3 double homography kel_vc_Transform, the bare rotation matrix
// kel_vc_Mat3, and their identity, point mapping, inversion and products.
// Every operation is a pure function over caller-owned records.
#ifndef KEL_ENGINE_REGISTRATION_TRANSFORM_H
#define KEL_ENGINE_REGISTRATION_TRANSFORM_H

#include <stdint.h>

#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// A rotation matrix, nine doubles row-major (m[3 * row + column]). The first
// nine doubles of a kel_vc_Transform may be read as one (cast its address), so
// the type is declared as aliasing anything.
typedef struct __attribute__((may_alias)) kel_vc_Mat3 {
  double m[9];
} kel_vc_Mat3;

// A homography, nine doubles row-major: (x, y) maps as the column (x, y, 1),
// m[2] and m[5] hold the translation in pixels. The three angles (radians)
// belong to the matrix when it is a camera rotation: about y, about x, about z,
// in the meaning of kel_vc_Camera_anglesToRotation with order 0.
typedef struct kel_vc_Transform {
  double m[9];
  double angles[3];
} kel_vc_Transform;

kel_com_Status kel_vc_Transform_setIdentity(kel_vc_Transform* t);

// Maps (x, y) and rounds each coordinate half away from zero; a result beyond
// the 32-bit range saturates, not-a-number gives 0.
kel_com_Status kel_vc_Transform_mapPointInt(const kel_vc_Transform* t, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y);

// The same for Q15 pixel coordinates (value * 32768) in and out.
kel_com_Status kel_vc_Transform_mapPointQ15(const kel_vc_Transform* t, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y);

kel_com_Status kel_vc_Transform_mapPoint(const kel_vc_Transform* t, double* xOut, double* yOut, double x, double y);

// The matrix times (x, y, z), without the projective division.
kel_com_Status kel_vc_Transform_mapVector(const kel_vc_Transform* t, double* xOut, double* yOut, double* zOut,
                                          double x, double y, double z);

// Inverse by adjugate and determinant; out may be in. A determinant below 1e-16
// in magnitude gives 0x80000000 and the identity in out (angles included), so a
// caller that goes on regardless continues with no motion.
kel_com_Status kel_vc_Transform_invert(kel_vc_Transform* out, const kel_vc_Transform* in);

// out = a * b (b applied first to points); out may be a or b; out's angles
// become 0.
kel_com_Status kel_vc_Transform_multiply(kel_vc_Transform* out, const kel_vc_Transform* a, const kel_vc_Transform* b);

// out's matrix = in's divided by sqrt(m00^2 + m11^2 + m22^2); out's angles are
// left as they were.
kel_com_Status kel_vc_Transform_normalizeDiagonal(kel_vc_Transform* out, const kel_vc_Transform* in);

// Identity (angles 0), then the elementary rotation about x, y or z by the
// angle in radians.
kel_com_Status kel_vc_Transform_setRotationX(kel_vc_Transform* t, double angle);
kel_com_Status kel_vc_Transform_setRotationY(kel_vc_Transform* t, double angle);
kel_com_Status kel_vc_Transform_setRotationZ(kel_vc_Transform* t, double angle);

// out = a * b; out may be a or b. No checks: the records must be valid.
kel_com_Status kel_vc_Mat3_multiply(kel_vc_Mat3* out, const kel_vc_Mat3* a, const kel_vc_Mat3* b);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_TRANSFORM_H

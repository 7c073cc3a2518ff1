// The pinhole camera of the engine: conversions between a homography of the
// image plane and a camera rotation given as a matrix or as three angles.
//
// The camera of a w x h frame with the diagonal field of view fov (degrees)
// has the focal length f = (sqrt(w*w + h*h) / 2) / tan(fov * pi / 180 / 2) and
// the principal point (w / 2, h / 2); K = [[f, 0, cx], [0, f, cy], [0, 0, 1]]
// takes the ray (x - cx, y - cy, f) / f of a pixel back to the pixel.
#ifndef KEL_ENGINE_REGISTRATION_CAMERA_H
#define KEL_ENGINE_REGISTRATION_CAMERA_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// The focal length in pixels of the camera above. w*w + h*h is formed in
// 32-bit integers, as everywhere the engine derives its focal length.
double kel_vc_Camera_focalLength(int32_t w, int32_t h, double fov);

// f * K * R * K^-1 for the camera (f, cx, cy) and the row-major rotation r,
// nine doubles into p, not normalised. The factor f spares the divisions; the
// callers normalise or want this form.
void kel_vc_Camera_scaledHomography(double* p, const double* r, double f, double cx, double cy);

// order 0: out = Rz(third) * Rx(second) * Ry(first); any other order: the
// transpose of that matrix, Ry(-first) * Rx(-second) * Rz(-third). No checks.
void kel_vc_Camera_anglesToRotation(kel_vc_Mat3* out, int order, double first, double second, double third);

// out = K * R * K^-1 for R of kel_vc_Camera_anglesToRotation, scaled so that
// m00^2 + m11^2 + m22^2 = 1; out's angles are left as they were.
kel_com_Status kel_vc_Camera_anglesToHomography(kel_vc_Transform* out, int32_t w, int32_t h, int order, double first,
                                                double second, double third, double fov);

// out = K^-1 * in * K scaled so that its last column has unit length: for
// in = s * K * R * K^-1 with s > 0 this is R. No checks; always 0.
kel_com_Status kel_vc_Camera_homographyToRotation(kel_vc_Mat3* out, const kel_vc_Transform* in, int32_t w, int32_t h,
                                                  double fov);

// out = K * r * K^-1, inverted when invert is non-zero (a singular matrix
// becomes the identity), scaled so that m00^2 + m01^2 = 1; out's angles are
// left as they were.
kel_com_Status kel_vc_Camera_rotationToHomography(kel_vc_Transform* out, const kel_vc_Mat3* r, int32_t w, int32_t h,
                                                  int invert, double fov);

// The three angles of order 0 (about y, x, z; radians) of the rotation a
// homography describes. Returns the status of inverting hom: 0x80000000 for a
// singular matrix, whose angles then come out as (about) zero.
kel_com_Status kel_vc_Camera_homographyToAngles(double* first, double* second, double* third,
                                                const kel_vc_Transform* hom, int32_t w, int32_t h, double fov);

// The same two conversions for a camera given by its focal length and
// principal point; the forms above call these with the camera of (w, h, fov).
kel_com_Status kel_vc_Camera_anglesToHomographyFor(kel_vc_Transform* out, double f, double cx, double cy, int order,
                                                   double first, double second, double third);
kel_com_Status kel_vc_Camera_homographyToAnglesFor(double* first, double* second, double* third,
                                                   const kel_vc_Transform* hom, double f, double cx, double cy);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_CAMERA_H

// Moving a homography between a reduced, offset frame and the full frame,
// between pyramid levels, and turning a pixel shift into a change of camera
// rotation. The registration works on reduced pyramid levels of a cropped
// frame while its owners want transforms in frame pixels.
#ifndef KEL_ENGINE_REGISTRATION_LEVEL_TRANSFORM_H
#define KEL_ENGINE_REGISTRATION_LEVEL_TRANSFORM_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// S = [[s, 0, x0], [0, s, y0], [0, 0, 1]], (x0, y0) the crop's first corner
// ((0, 0) without a crop): a frame point is s times the reduced point plus the
// offset. direction 0 (towards the frame): out = S * in * S^-1; direction 1
// (towards the reduced image): out = S^-1 * in * S. The result is normalised
// by its diagonal and its angles are 0. 0x80000001 for a null in or out, a
// direction other than 0 and 1, or a scale that is zero or not finite.
kel_com_Status kel_vc_Transform_rescale(kel_vc_Transform* out, const kel_vc_Transform* in, const kel_com_Rect* crop,
                                        int direction, double s);

// Moves an estimate from one pyramid level (or size) to another; in may be
// out. Solver types other than 4 rescale the translation and perspective
// entries by powers of two between levels (or by the width ratio when either
// level is negative); type 4 rebuilds the rotation homography for the
// destination camera. 0x80000001 for a null pointer or, for a size-to-size
// change, a source width that is not positive.
kel_com_Status kel_vc_Transform_changeLevel(kel_vc_Transform* out, const kel_vc_Transform* in, int32_t srcWidth,
                                            int32_t srcHeight, int32_t srcLevel, int32_t dstWidth, int32_t dstHeight,
                                            int32_t dstLevel, double fov, int32_t solverType);

// Turns in's rotation by a pixel shift (dx, dy): a shift to the right adds
// dx / f to the first angle, a shift down subtracts dy / f from the second.
// out (may be in) is the unnormalised f * K * R * K^-1 with zero angles.
// Returns the status of the angle decomposition of in.
kel_com_Status kel_vc_Camera_applyPixelShift(kel_vc_Transform* out, const kel_vc_Transform* in, int32_t width,
                                             int32_t height, double dx, double dy, double fov);

// The nine entries of Rz(c) * Rx(b) * Ry(a), row-major.
void kel_vc_Camera_rotationFromAngles(double* out, double a, double b, double c);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_LEVEL_TRANSFORM_H

// The radial lens model: f(r) = 1 + k1 r^2 + k2 r^4 + k3 r^6 + k4 r^8 over a
// normalised radius, with two tables of factors over radii 0 to 2.047 (step
// 0.001) for both directions of the radial map R(r) = r f(r), the point maps
// through them (the remap of a whole image is render/lens_remap.h).
#ifndef KEL_ENGINE_REGISTRATION_LENS_MODEL_H
#define KEL_ENGINE_REGISTRATION_LENS_MODEL_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_TaskScheduler kel_com_TaskScheduler;

#define KEL_VC_LENS_TABLE_SIZE 2048

typedef struct kel_vc_LensModel {
  int32_t n;  // KEL_VC_LENS_TABLE_SIZE with tables, 0 without (no model)
  kel_com_MemCtx* ctx;
  float k1, k2, k3, k4;
  // 2n floats: table A (inverse factors, R -> r / R) in the first n, table B
  // (direct factors f(r)) in the next n. Entry i stands for the radius i / 1000.
  float* tables;
  kel_com_TaskScheduler* scheduler;  // for the remap, set by its user before each one
} kel_vc_LensModel;

// An empty model: no tables, coefficients 0.
kel_com_Status kel_vc_LensModel_init(kel_vc_LensModel* model, kel_com_MemCtx* ctx);
// Frees the tables; n and the coefficients become 0, the context stays.
kel_com_Status kel_vc_LensModel_destroy(kel_vc_LensModel* model);
// Stores the coefficients and (re)fills both tables. 0x80000004 when the
// tables cannot be allocated; the model is then empty (no lens step).
kel_com_Status kel_vc_LensModel_build(kel_vc_LensModel* model, float k1, float k2, float k3, float k4);

// Both point maps scale the point about the image centre ((width - 1) / 2,
// (height - 1) / 2) by the factor at its distance from the centre times
// `scale` (the normalisation): distortPoint by table A, moving a point at
// radius R(r) back to r; undistortPoint by table B, moving a point at radius r
// to R(r). A model without tables maps every point to itself.
kel_com_Status kel_vc_LensModel_distortPoint(const kel_vc_LensModel* model, double* xOut, double* yOut, double x,
                                             double y, double width, double height, double scale);
kel_com_Status kel_vc_LensModel_undistortPoint(const kel_vc_LensModel* model, double* xOut, double* yOut, double x,
                                               double y, double width, double height, double scale);

// Table A's (resp. B's) factor at a normalised radius, interpolated; 1 for a
// model without tables.
float kel_vc_LensModel_distortFactor(const kel_vc_LensModel* model, float radius);
float kel_vc_LensModel_inverseFactor(const kel_vc_LensModel* model, float radius);
// f(radius) from the stored coefficients, without the tables.
float kel_vc_LensModel_evaluate(const kel_vc_LensModel* model, float radius);


#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_LENS_MODEL_H

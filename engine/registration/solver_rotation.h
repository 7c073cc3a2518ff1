// Solver model type 4: one camera rotation (three angles) per free node for a
// camera that only turns about its optical centre. A correspondence says that
// the viewing rays of two pixels point at the same scene direction; the model
// keeps weighted ray moment sums and solves the angles by Gauss-Newton.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_H
#define KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/registration/homography_q15.h"
#include "engine/registration/solver.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sums of the correspondences between two free nodes k < l.
typedef struct kel_vc_SolverRotationPair {
  int32_t count;
  double cross[9];  // sum of w * a * b^T, a the ray of node k, b of node l, row-major
} kel_vc_SolverRotationPair;

// Doubles per free node in the node sums: M (xx, xy, xz, yy, yz, zz), the
// moments of the node's own rays, then C0 (9, row-major), the sum of
// w * a * b^T over its correspondences with node 0 (a the ray of node 0).
#define KEL_VC_SOLVER_ROTATION_NODE_SUMS 15

typedef struct kel_vc_SolverRotation {
  int32_t nodeCount;
  int32_t status;  // kel_vc_SolverStatus
  int32_t width, height;
  double fov;  // degrees
  double focal;
  double cx, cy;
  double threshold;  // convergence threshold of the angle increments
  double* angles;    // (a0, a1, a2) per free node, plus one spare double
  double* nodeSums;  // KEL_VC_SOLVER_ROTATION_NODE_SUMS per free node
  kel_vc_SolverRotationPair* pairs;  // pairs (1,2), (1,3) ... (2,3) ...; at least one
  kel_vc_Transform prior0;  // node 0's prior transform
  kel_com_MemCtx* mem;
} kel_vc_SolverRotation;

// The model's entry in the solver's table of types.
extern const kel_vc_SolverModel kel_vc_SolverRotation_model;

kel_com_Status kel_vc_SolverRotation_init(kel_vc_SolverRotation* s, kel_com_MemCtx* mem);
kel_com_Status kel_vc_SolverRotation_destroy(kel_vc_SolverRotation* s);
kel_com_Status kel_vc_SolverRotation_setup(kel_vc_SolverRotation* s, int32_t n);
kel_com_Status kel_vc_SolverRotation_clear(kel_vc_SolverRotation* s);
kel_com_Status kel_vc_SolverRotation_resize(kel_vc_SolverRotation* s, int32_t n);
kel_com_Status kel_vc_SolverRotation_copy(kel_vc_SolverRotation* s, const kel_vc_SolverRotation* source);
kel_com_Status kel_vc_SolverRotation_addPairInt(kel_vc_SolverRotation* s, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                                int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_SolverRotation_addPairQ15(kel_vc_SolverRotation* s, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                                int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_SolverRotation_addPairDouble(kel_vc_SolverRotation* s, int32_t i, int32_t j, double xi,
                                                   double yi, double xj, double yj, double w);
// Like addPairDouble with 3-D ray directions of any length instead of pixels.
kel_com_Status kel_vc_SolverRotation_addRayPair(kel_vc_SolverRotation* s, int32_t i, int32_t j, double xi, double yi,
                                                double zi, double xj, double yj, double zj, double w);
kel_com_Status kel_vc_SolverRotation_solve(kel_vc_SolverRotation* s);
kel_com_Status kel_vc_SolverRotation_getTransform(kel_vc_SolverRotation* s, kel_vc_Transform* out, int32_t i);
kel_com_Status kel_vc_SolverRotation_getHomographyQ15(kel_vc_SolverRotation* s, kel_vc_HomographyQ15* out, int32_t i);
// Ry(-a0) * Rx(-a1) * Rz(-a2) of node i's angles; the identity for node 0.
kel_com_Status kel_vc_SolverRotation_getRotation(kel_vc_SolverRotation* s, kel_vc_Mat3* out, int32_t i);
kel_com_Status kel_vc_SolverRotation_setPriorHomographyQ15(kel_vc_SolverRotation* s, const kel_vc_HomographyQ15* in,
                                                           int32_t i);
kel_com_Status kel_vc_SolverRotation_setPriorTransform(kel_vc_SolverRotation* s, const kel_vc_Transform* t, int32_t i);
kel_com_Status kel_vc_SolverRotation_setGeometry(kel_vc_SolverRotation* s, int32_t w, int32_t h, double fov);
kel_com_Status kel_vc_SolverRotation_getStatus(kel_vc_SolverRotation* s, int32_t* out);
kel_com_Status kel_vc_SolverRotation_clearPair(kel_vc_SolverRotation* s, int32_t i, int32_t j);
// K^-1 * h * K / f with the model's camera, not normalised.
kel_com_Status kel_vc_SolverRotation_homographyToCamera(kel_vc_SolverRotation* s, kel_vc_Mat3* out,
                                                        const kel_vc_Transform* h);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_H

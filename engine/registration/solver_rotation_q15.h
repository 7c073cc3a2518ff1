// Solver model type 5: the camera-rotation problem of type 4 (three angles per
// free node, residual R_k a - R_l b between viewing rays) with the rotation
// and its derivatives evaluated in Q15 fixed point, integer accumulation of
// the sums for small images (both sides at most 80 pixels), one Gauss-Newton
// step per solve, and an envelope factorisation that skips node pairs
// without correspondences.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_Q15_H
#define KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_Q15_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/registration/homography_q15.h"
#include "engine/registration/solver.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// The sums of one free node: M (xx, xy, xz, yy, yz, zz) of its rays, then C0
// (row-major, a the ray of node 0, b of this node), as doubles of unit rays,
// or with integer accumulation as int32 of Q5 rays at the block's start.
typedef union kel_vc_SolverRotationQ15Node {
  double sums[15];
  int32_t sumsInt[15];
} kel_vc_SolverRotationQ15Node;

// The sums of the correspondences between free nodes k < l, in either form.
typedef struct kel_vc_SolverRotationQ15Pair {
  int32_t count;
  union {
    double cross[9];  // sum of w * a * b^T, a the ray of node k, b of node l
    int32_t crossInt[9];
  };
} kel_vc_SolverRotationQ15Pair;

typedef struct kel_vc_SolverRotationQ15 {
  int32_t nodeCount;
  int32_t status;  // kel_vc_SolverStatus
  int32_t width, height;
  double fov;  // degrees
  double focal;
  double cx, cy;
  double* angles;          // (a0, a1, a2) per free node, plus one spare double
  int32_t integerSums;     // 1: sums in int32 of Q5 rays; setGeometry beyond 80 pixels turns it off for good
  int32_t focal5;          // focal length in Q5
  int32_t cx5, cy5;        // principal point in Q5
  kel_vc_SolverRotationQ15Node* nodes;  // one per free node
  kel_vc_SolverRotationQ15Pair* pairs;  // pairs (1,2), (1,3) ... (2,3) ...; at least one
  kel_com_MemCtx* mem;
} kel_vc_SolverRotationQ15;

// The model's entry in the solver's table of types.
extern const kel_vc_SolverModel kel_vc_SolverRotationQ15_model;

kel_com_Status kel_vc_SolverRotationQ15_init(kel_vc_SolverRotationQ15* s, kel_com_MemCtx* mem);
kel_com_Status kel_vc_SolverRotationQ15_destroy(kel_vc_SolverRotationQ15* s);
kel_com_Status kel_vc_SolverRotationQ15_setup(kel_vc_SolverRotationQ15* s, int32_t n);
kel_com_Status kel_vc_SolverRotationQ15_clear(kel_vc_SolverRotationQ15* s);
kel_com_Status kel_vc_SolverRotationQ15_resize(kel_vc_SolverRotationQ15* s, int32_t n);
kel_com_Status kel_vc_SolverRotationQ15_copy(kel_vc_SolverRotationQ15* s, const kel_vc_SolverRotationQ15* source);
kel_com_Status kel_vc_SolverRotationQ15_addPairInt(kel_vc_SolverRotationQ15* s, int32_t i, int32_t xi, int32_t yi,
                                                   int32_t j, int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_SolverRotationQ15_addPairQ15(kel_vc_SolverRotationQ15* s, int32_t i, int32_t xi, int32_t yi,
                                                   int32_t j, int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_SolverRotationQ15_addPairDouble(kel_vc_SolverRotationQ15* s, int32_t i, int32_t j, double xi,
                                                      double yi, double xj, double yj, double w);
// One Gauss-Newton step from the current angles.
kel_com_Status kel_vc_SolverRotationQ15_solve(kel_vc_SolverRotationQ15* s);
kel_com_Status kel_vc_SolverRotationQ15_getTransform(kel_vc_SolverRotationQ15* s, kel_vc_Transform* out, int32_t i);
kel_com_Status kel_vc_SolverRotationQ15_getHomographyQ15(kel_vc_SolverRotationQ15* s, kel_vc_HomographyQ15* out,
                                                         int32_t i);
kel_com_Status kel_vc_SolverRotationQ15_setPriorHomographyQ15(kel_vc_SolverRotationQ15* s,
                                                              const kel_vc_HomographyQ15* in, int32_t i);
kel_com_Status kel_vc_SolverRotationQ15_setPriorTransform(kel_vc_SolverRotationQ15* s, const kel_vc_Transform* t,
                                                          int32_t i);
kel_com_Status kel_vc_SolverRotationQ15_setGeometry(kel_vc_SolverRotationQ15* s, int32_t w, int32_t h, double fov);
kel_com_Status kel_vc_SolverRotationQ15_getStatus(kel_vc_SolverRotationQ15* s, int32_t* out);
kel_com_Status kel_vc_SolverRotationQ15_clearPair(kel_vc_SolverRotationQ15* s, int32_t i, int32_t j);
// K^-1 * h * K / f with the model's camera, not normalised.
kel_com_Status kel_vc_SolverRotationQ15_homographyToCamera(kel_vc_SolverRotationQ15* s, kel_vc_Mat3* out,
                                                           const kel_vc_Transform* h);

#ifdef __cplusplus
}

// The first column of each row of the step's normal matrix: the envelope
// that the factorisation works in. first must hold 3 (n - 1) entries.
void kel_vc_SolverRotationQ15_envelope(const kel_vc_SolverRotationQ15* s, int32_t* first);
#endif

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_Q15_H

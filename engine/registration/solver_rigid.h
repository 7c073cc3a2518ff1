// Solver model type 0: one planar rigid motion per free node, a rotation angle
// and a translation, T_k(p) = R(theta_k) p + t_k. A correspondence says that
// T_i(p_i) and T_j(p_j) are the same point of the reference plane; the model
// keeps weighted moment sums per node pair and solves by Gauss-Newton.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_RIGID_H
#define KEL_ENGINE_REGISTRATION_SOLVER_RIGID_H

#include <stdint.h>

#include "common/base/mem.h"
#include "engine/registration/solver.h"

#ifdef __cplusplus
extern "C" {
#endif

// Doubles per pair record, for first point a and second point b under weight
// w: w, w xa^2, w ya^2, w xb^2, w yb^2, w xa, w ya, w xb, w yb, w xa xb,
// w xa yb, w ya xb, w ya yb.
#define KEL_VC_SOLVER_RIGID_PAIR_SUMS 13

typedef struct kel_vc_SolverRigid {
  int32_t nodeCount;
  int32_t nodeCountCopy;  // the same count again
  int32_t status;         // kel_vc_SolverStatus
  // n x n records: k * n + l (k < l) holds the correspondences of nodes k and
  // l with a in node k; solve fills l * n + k with the roles exchanged.
  double* pairs;
  double* params;  // theta (radians), tx, ty (pixels) per node; node 0 stays zero
  kel_com_MemCtx* mem;
} kel_vc_SolverRigid;

// The model's entry in the solver's table of types.
extern const kel_vc_SolverModel kel_vc_SolverRigid_model;

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_RIGID_H

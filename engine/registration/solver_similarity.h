// Solver model type 1: one planar similarity per free node, a scaled rotation
// and a translation, T_k(p) = [[a_k, -b_k], [b_k, a_k]] p + t_k. Residuals are
// linear in the unknowns, so the model keeps its normal equations in block
// form as correspondences arrive and factors them once per solve.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_SIMILARITY_H
#define KEL_ENGINE_REGISTRATION_SOLVER_SIMILARITY_H

#include <stdint.h>

#include "common/base/mem.h"
#include "engine/registration/solver.h"

#ifdef __cplusplus
extern "C" {
#endif

// Doubles per block of the normal matrix; solve expands block (k, l) into the
// 4x4 block with rows (B0, B1, B2, B3), (-B1, B0, -B3, B2), (B4, -B5, B6, 0),
// (B5, B4, 0, B6).
#define KEL_VC_SOLVER_SIMILARITY_BLOCK 7

typedef struct kel_vc_SolverSimilarity {
  int32_t nodeCount;
  int32_t freeNodes;  // nodeCount - 1
  int32_t status;     // kel_vc_SolverStatus
  // freeNodes x freeNodes blocks, (k, l) at k * freeNodes + l for free nodes
  // counted from 0 for node 1; only k <= l are used.
  double* blocks;
  double* rhs;     // 4 per free node
  double* params;  // a, b, tx, ty per free node
  kel_com_MemCtx* mem;
} kel_vc_SolverSimilarity;

// The model's entry in the solver's table of types.
extern const kel_vc_SolverModel kel_vc_SolverSimilarity_model;

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_SIMILARITY_H

// Solver model type 2: one plane homography (eight parameters, last entry 1)
// per free node, carrying the node's points into node 0's frame. The model
// minimises the algebraic error of the correspondences, the difference of the
// two mapped points times both projective denominators, from 36 weighted
// moment sums per node pair.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_H
#define KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/registration/homography_q15.h"
#include "engine/registration/solver.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// The sums of one node pair: for every correspondence, w times each product of
// one of {1, x, y, x^2, xy, y^2} and one of {1, u, v, u^2, uv, v^2}, where
// (u, v) is the point of the pair's lower-numbered free node (of node k in the
// pair (0, k)) and (x, y) the point of the other node. Entry order:
//  0 1       1 u       2 v       3 x       4 y       5 u2      6 uv      7 v2
//  8 x2      9 y2     10 xy     11 xu     12 yu     13 xv     14 yv     15 xu2
// 16 yu2    17 xuv    18 yuv    19 xv2    20 yv2    21 x2u    22 y2u    23 xyu
// 24 x2v    25 y2v    26 xyv    27 x2u2   28 y2u2   29 xyu2   30 x2uv   31 y2uv
// 32 xyuv   33 x2v2   34 y2v2   35 xyv2
typedef struct kel_vc_ProjectivePairSums {
  double s[36];
} kel_vc_ProjectivePairSums;

typedef struct kel_vc_SolverProjective {
  int32_t nodeCount;
  int32_t status;  // kel_vc_SolverStatus
  // (n-1) x (n-1) grid: the pair (0, k) in cell (k-1, k-1), the pair (a, b),
  // 1 <= a < b, in cell (a-1, b-1); cell (r, c) is record r * (n-1) + c.
  kel_vc_ProjectivePairSums* pairs;
  double* params;  // h0..h7 per free node 1..n-1
  kel_com_MemCtx* mem;
} kel_vc_SolverProjective;

// The model's entry in the solver's table of types.
extern const kel_vc_SolverModel kel_vc_SolverProjective_model;

kel_com_Status kel_vc_SolverProjective_init(kel_vc_SolverProjective* s, kel_com_MemCtx* mem);
kel_com_Status kel_vc_SolverProjective_destroy(kel_vc_SolverProjective* s);
kel_com_Status kel_vc_SolverProjective_setup(kel_vc_SolverProjective* s, int32_t n);
kel_com_Status kel_vc_SolverProjective_clear(kel_vc_SolverProjective* s);
kel_com_Status kel_vc_SolverProjective_resize(kel_vc_SolverProjective* s, int32_t n);
kel_com_Status kel_vc_SolverProjective_copy(kel_vc_SolverProjective* s, const kel_vc_SolverProjective* source);
kel_com_Status kel_vc_SolverProjective_addPairInt(kel_vc_SolverProjective* s, int32_t i, int32_t xi, int32_t yi,
                                                  int32_t j, int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_SolverProjective_addPairQ15(kel_vc_SolverProjective* s, int32_t i, int32_t xi, int32_t yi,
                                                  int32_t j, int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_SolverProjective_addPairDouble(kel_vc_SolverProjective* s, int32_t i, int32_t j, double xi,
                                                     double yi, double xj, double yj, double w);
kel_com_Status kel_vc_SolverProjective_solve(kel_vc_SolverProjective* s);
// G_i^-1 scaled to last entry 1: node 0's frame into node i.
kel_com_Status kel_vc_SolverProjective_getTransform(kel_vc_SolverProjective* s, kel_vc_Transform* out, int32_t i);
kel_com_Status kel_vc_SolverProjective_getHomographyQ15(kel_vc_SolverProjective* s, kel_vc_HomographyQ15* out,
                                                        int32_t i);
// Node i's parameters from a transform of node 0's frame into node i (its
// last entry read as 1): the start of the next iterating solve.
kel_com_Status kel_vc_SolverProjective_setPriorTransform(kel_vc_SolverProjective* s, const kel_vc_Transform* in,
                                                         int32_t i);
kel_com_Status kel_vc_SolverProjective_setPriorHomographyQ15(kel_vc_SolverProjective* s,
                                                             const kel_vc_HomographyQ15* in, int32_t i);
kel_com_Status kel_vc_SolverProjective_getStatus(kel_vc_SolverProjective* s, int32_t* out);
kel_com_Status kel_vc_SolverProjective_clearPair(kel_vc_SolverProjective* s, int32_t i, int32_t j);

// Pieces of the normal equations of one pair record, in closed form from its
// sums. "Own" parameters belong to the node of (u, v), "other" ones to the
// node of (x, y) (NULL: node 0, the identity).
//
// Adds sum of w * Jp^T Jp, Jp the error's derivative by the own parameters,
// to the upper triangle of an 8 x 8 block (row-major, row stride in doubles);
// the entries between parameters 0..2 and 3..5 are always zero and untouched.
void kel_vc_SolverProjective_addPairBlock(double* block, const kel_vc_ProjectivePairSums* record, const double* other,
                                          size_t stride);
// Subtracts sum of w * Jp^T e from the own node's eight right-side entries.
void kel_vc_SolverProjective_addPairGradient(double* rhs, const kel_vc_ProjectivePairSums* record, const double* own,
                                             const double* other);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_H

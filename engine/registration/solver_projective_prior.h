// Solver model type 3: the homographies of model type 2 with a prior on every
// parameter (a mean and a scale). Each pair's share of the normal equations
// is extended by terms that pull its nodes' parameters toward their means in
// proportion to the pair's own error; the solve always iterates.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_PRIOR_H
#define KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_PRIOR_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/registration/homography_q15.h"
#include "engine/registration/solver.h"
#include "engine/registration/solver_projective.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_SolverProjectivePrior {
  int32_t nodeCount;
  int32_t status;                   // kel_vc_SolverStatus
  kel_vc_ProjectivePairSums* pairs;  // the grid of model type 2
  double* params;                   // h0..h7 per free node 1..n-1
  double* mean;                     // the prior mean of each parameter
  double* scale;                    // the prior scale s of each parameter (weight 1 / s^2)
  kel_com_MemCtx* mem;
} kel_vc_SolverProjectivePrior;

// The model's entry in the solver's table of types.
extern const kel_vc_SolverModel kel_vc_SolverProjectivePrior_model;

kel_com_Status kel_vc_SolverProjectivePrior_init(kel_vc_SolverProjectivePrior* s, kel_com_MemCtx* mem);
kel_com_Status kel_vc_SolverProjectivePrior_destroy(kel_vc_SolverProjectivePrior* s);
// Frees the four arrays and clears their pointers.
void kel_vc_SolverProjectivePrior_freeArrays(kel_vc_SolverProjectivePrior* s);
kel_com_Status kel_vc_SolverProjectivePrior_setup(kel_vc_SolverProjectivePrior* s, int32_t n);
kel_com_Status kel_vc_SolverProjectivePrior_clear(kel_vc_SolverProjectivePrior* s);
kel_com_Status kel_vc_SolverProjectivePrior_resize(kel_vc_SolverProjectivePrior* s, int32_t n);
kel_com_Status kel_vc_SolverProjectivePrior_copy(kel_vc_SolverProjectivePrior* s,
                                                 const kel_vc_SolverProjectivePrior* source);
kel_com_Status kel_vc_SolverProjectivePrior_addPairInt(kel_vc_SolverProjectivePrior* s, int32_t i, int32_t xi,
                                                       int32_t yi, int32_t j, int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_SolverProjectivePrior_addPairQ15(kel_vc_SolverProjectivePrior* s, int32_t i, int32_t xi,
                                                       int32_t yi, int32_t j, int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_SolverProjectivePrior_addPairDouble(kel_vc_SolverProjectivePrior* s, int32_t i, int32_t j,
                                                          double xi, double yi, double xj, double yj, double w);
kel_com_Status kel_vc_SolverProjectivePrior_solve(kel_vc_SolverProjectivePrior* s);
kel_com_Status kel_vc_SolverProjectivePrior_getTransform(kel_vc_SolverProjectivePrior* s, kel_vc_Transform* out,
                                                         int32_t i);
kel_com_Status kel_vc_SolverProjectivePrior_getHomographyQ15(kel_vc_SolverProjectivePrior* s,
                                                             kel_vc_HomographyQ15* out, int32_t i);
// Sets node i's parameters as model type 2 does, then its prior mean to them.
kel_com_Status kel_vc_SolverProjectivePrior_setPriorTransform(kel_vc_SolverProjectivePrior* s,
                                                              const kel_vc_Transform* in, int32_t i);
kel_com_Status kel_vc_SolverProjectivePrior_setPriorHomographyQ15(kel_vc_SolverProjectivePrior* s,
                                                                  const kel_vc_HomographyQ15* in, int32_t i);
kel_com_Status kel_vc_SolverProjectivePrior_getStatus(kel_vc_SolverProjectivePrior* s, int32_t* out);
kel_com_Status kel_vc_SolverProjectivePrior_clearPair(kel_vc_SolverProjectivePrior* s, int32_t i, int32_t j);
// Node i's eight prior scales; clear and setup restore the defaults.
kel_com_Status kel_vc_SolverProjectivePrior_setPriorScale(kel_vc_SolverProjectivePrior* s, const double* scales,
                                                          int32_t i);
// The same under the name the aligner's adapter knows it by: node i's eight
// prior terms.
kel_com_Status kel_vc_SolverProjectivePrior_setPriorTerms(kel_vc_SolverProjectivePrior* s, const double* terms,
                                                          int32_t i);
// sum of w * |e|^2 over a record's correspondences, own parameters for the
// node of (u, v), other ones for the node of (x, y) (NULL: the identity).
double kel_vc_SolverProjectivePrior_pairEnergy(const kel_vc_ProjectivePairSums* record, const double* own,
                                               const double* other);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_PRIOR_H

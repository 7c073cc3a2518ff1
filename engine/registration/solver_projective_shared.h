// What the two projective models (plain and with prior) share: the pair grid,
// the correspondence and read-out operations on it, and the closed-form
// pieces of a pair's normal equations. Both model states hold the same node
// count, pair grid and parameters; these functions take them apart.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_SHARED_H
#define KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_SHARED_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "engine/registration/solver_projective.h"

namespace kel_vc_projective {

constexpr int kParams = 8;
constexpr int kMaxIterations = 100;
// Beyond this many free nodes the pair grid and the normal matrix could not
// be addressed in memory; such counts are treated as an allocation failure.
constexpr int32_t kMaxFreeNodes = 1 << 20;

// The identity's parameters.
extern const double kIdentity[kParams];

// Free nodes of a count (none for n <= 1).
inline size_t freeNodes(int32_t n) { return n > 1 ? (size_t)(n - 1) : 0; }
// Records of the grid and parameter doubles of a count; at least one record
// each, so that a model without free nodes still owns its arrays.
inline size_t gridRecords(int32_t n) { return freeNodes(n) == 0 ? 1 : freeNodes(n) * freeNodes(n); }
inline size_t paramRecords(int32_t n) { return freeNodes(n) == 0 ? 1 : freeNodes(n); }

// Free nodes that a change of count from n to m keeps.
inline size_t keptNodes(int32_t m, int32_t n) { return freeNodes(m) < freeNodes(n) ? freeNodes(m) : freeNodes(n); }

// Allocates the grid and `count` arrays of eight doubles per node for a count:
// all of them, or none (false; a count beyond the limit counts as failed).
bool allocate(kel_com_MemCtx* mem, int32_t n, kel_vc_ProjectivePairSums** pairs, double** const* arrays, int count);

// Zeroes the grid and gives every node the identity.
void resetGrid(int32_t n, kel_vc_ProjectivePairSums* pairs, double* params);

// Copies the parameters of the nodes kept and the grid cells among them from
// a grid of count n into one of count m.
void copyKept(int32_t m, kel_vc_ProjectivePairSums* toPairs, double* toParams, int32_t n,
              const kel_vc_ProjectivePairSums* fromPairs, const double* fromParams);

// The correspondence and read-out operations on a grid of count n.
kel_com_Status addPair(int32_t n, kel_vc_ProjectivePairSums* pairs, int32_t i, int32_t j, double xi, double yi,
                       double xj, double yj, double w);
kel_com_Status clearPair(int32_t n, kel_vc_ProjectivePairSums* pairs, int32_t i, int32_t j);
kel_com_Status getTransform(int32_t n, const double* params, kel_vc_Transform* out, int32_t i);
kel_com_Status getHomographyQ15(int32_t n, const double* params, kel_vc_HomographyQ15* out, int32_t i);
// Sets h from the first eight entries m of a transform into the node (last
// entry taken as 1); false, and h unchanged, when it is degenerate.
bool paramsFromTransform(double* h, const double* m);

// A start given in Q15: the first eight entries over 32768, the last 1.
void transformFromQ15(kel_vc_Transform* t, const kel_vc_HomographyQ15* in);

// The record with the roles of (u, v) and (x, y) exchanged.
void exchange(kel_vc_ProjectivePairSums* out, const kel_vc_ProjectivePairSums* in);
// sum of w * (de/d own)^T (de/d other) into a full 8 x 8 block.
void addCrossBlock(double* block, const kel_vc_ProjectivePairSums* record, const double* own, const double* other,
                   size_t stride);
// sum of w * Jp^T e for the own node (the negated addPairGradient).
void gradient(double* g, const kel_vc_ProjectivePairSums* record, const double* own, const double* other);
// The normal-equation pieces of the record of the pair (lo, hi) at the
// parameters of the grid: the blocks sum of w * J^T J into the upper triangle
// of the N x N matrix a (both diagonal blocks and the cross block), and the
// gradients sum of w * J^T e of the own node (hi for lo = 0, else lo) and of
// the other node (only for lo >= 1).
void addRecord(double* a, size_t size, const kel_vc_ProjectivePairSums* record, int32_t lo, int32_t hi,
               const double* params, double* gOwn, double* gOther);
// sum of w * |e|^2.
double energy(const kel_vc_ProjectivePairSums* record, const double* own, const double* other);

// The iteration of both models from the parameters held: step() assembles
// and solves the system at the current parameters into d, or returns the
// status of a failed factorisation (the parameters then stay as they were).
// Stops when no parameter moves by 1e-8 or more, or after the 100th step.
template <class Step>
int32_t iterate(double* params, double* saved, const double* d, size_t size, Step step) {
  for (int iteration = 1;; ++iteration) {
    memcpy(saved, params, size * sizeof(double));
    const int32_t outcome = step();
    if (outcome != KEL_VC_SOLVER_SOLVED) return outcome;
    double change = 0.0;
    for (size_t u = 0; u < size; ++u) {
      params[u] = saved[u] + d[u];
      const double delta = params[u] > saved[u] ? params[u] - saved[u] : saved[u] - params[u];
      if (!(delta <= change)) change = delta;  // a not-a-number is kept
    }
    if (change < 1e-8) return KEL_VC_SOLVER_SOLVED;
    if (iteration == kMaxIterations) return KEL_VC_SOLVER_ITERATION_LIMIT;
  }
}

}  // namespace kel_vc_projective

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_PROJECTIVE_SHARED_H

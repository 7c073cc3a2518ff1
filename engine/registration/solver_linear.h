// Pieces the solver models share: the symmetric linear solve of their normal
// equations, integer products that wrap like the phone's 32-bit multiplies,
// the Q15 form of a planar transform and the prior slots of the planar models.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_LINEAR_H
#define KEL_ENGINE_REGISTRATION_SOLVER_LINEAR_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/mem.h"
#include "engine/registration/homography_q15.h"
#include "engine/registration/solver.h"
#include "engine/registration/transform.h"

namespace kel_vc_registration {

// Solves h x = g for the symmetric n x n matrix h (row-major, only its upper
// triangle read) by L D L^T without pivoting, row by row. L is written into
// h's lower triangle, D into diag (n doubles). Returns the model status:
// KEL_VC_SOLVER_PIVOT_TOO_SMALL when a pivot's magnitude is below 1e-16 (x
// then untouched), KEL_VC_SOLVER_SINGULAR when a diagonal factor is below it
// at the division, else KEL_VC_SOLVER_SOLVED with x the solution.
int32_t solveLdlt(double* h, double* diag, double* x, const double* g, size_t n);

// A 32-bit product that wraps as on ARM instead of being undefined on
// overflow; the double overload is the plain product, so one template forms
// the sums of integer and double correspondences.
inline int32_t product(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline double product(double a, double b) { return a * b; }
inline int32_t sum(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline double sum(double a, double b) { return a + b; }
inline int32_t difference(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline double difference(double a, double b) { return a - b; }

inline bool isFinite(double x) { return x - x == 0.0; }

// count doubles from the memory context, at least one so that an empty array
// is still a valid block; NULL when the allocation fails.
double* allocDoubles(kel_com_MemCtx* mem, size_t count);

// A model's arrays of doubles, made and released together: counts[k] zeroed
// doubles into *arrays[k] for each k < n. When an allocation fails, those made
// are freed, every pointer is set to NULL and the result is false.
bool allocArrays(kel_com_MemCtx* mem, double** const* arrays, const size_t* counts, int n);
// Frees every *arrays[k], k < n, and sets it to NULL.
void freeArrays(kel_com_MemCtx* mem, double** const* arrays, int n);

// The node counts a planar model takes: 0x80000001 below 1, 0x80000004 for
// more nodes than its tables could address, else 0.
kel_com_Status checkNodeCount(int32_t n);

// The bookkeeping after each Gauss-Newton step: the largest change so far,
// where a not-a-number, once seen, is kept (so it never counts as converged);
// then the model status to stop with (converged below the threshold, or the
// iteration limit reached), or -1 to iterate again.
inline double largerChange(double change, double v) { return v <= change ? change : v; }
inline int32_t stepOutcome(double change, double threshold, int iteration, int limit) {
  if (change < threshold) return KEL_VC_SOLVER_SOLVED;
  if (iteration >= limit) return KEL_VC_SOLVER_ITERATION_LIMIT;
  return -1;
}

// The prior slots of a model that always starts from zero: they take the
// prior and do nothing with it.
inline kel_com_Status ignorePriorHomographyQ15(void*, const kel_vc_HomographyQ15*, int32_t) { return KEL_COM_OK; }
inline kel_com_Status ignorePriorTransform(void*, const kel_vc_Transform*, int32_t) { return KEL_COM_OK; }

// The identity with its first two rows replaced by those of t times 32768,
// rounded half away from zero (translations thus in Q15 pixels).
void planarHomographyQ15(kel_vc_HomographyQ15* out, const kel_vc_Transform* t);

}  // namespace kel_vc_registration

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_LINEAR_H

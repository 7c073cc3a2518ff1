// Solver model type 3: the projective model with a prior on every parameter.
//
// Each pair record stands for the term (E_p / 2) * exp(sum over its unknowns
// t of (h_t - mean_t)^2 / s_t^2), E_p the record's algebraic error. The solve
// takes a Newton step of every such term divided by its exponential factor,
// with the Gauss-Newton matrix for the second derivatives of E_p / 2:
//   A += M + G q^T + q G^T + (E_p / 2) (diag(c) + q q^T),   b -= G + (E_p / 2) q,
// where G = sum of w J^T e, M = sum of w J^T J, q_t = 2 (h_t - mean_t) / s_t^2
// and c_t = 2 / s_t^2. The prior thus weighs in proportion to each record's
// own error: data that every record fits exactly are a solution whatever the
// prior says.
//
// With the plain model (solver_projective.cpp) it shares the pair records,
// their accumulation, Jacobian blocks, gradients and energy, and the step loop
// (solver_projective_shared.h); its normal equations add the prior term to
// every record, and its L D L^T solve lets negative pivots pass where the
// plain model's Cholesky solve stops.
#include "engine/registration/solver_projective_prior.h"

#include <stddef.h>
#include <string.h>

#include "engine/registration/solver_projective_shared.h"
#include "engine/registration/solver_slots.h"

using namespace kel_vc_projective;

namespace {

typedef kel_vc_SolverProjectivePrior State;

// The linear part held with scale 1, the translations practically free, the
// perspective parameters held tightly.
const double kDefaultScale[kParams] = {1, 1, 1e10, 1, 1, 1e10, 0.001, 0.001};

double absolute(double x) { return x < 0.0 ? -x : x; }

bool hasArrays(const State* s) {
  return s->pairs != NULL && s->params != NULL && s->mean != NULL && s->scale != NULL;
}

void setDefaults(int32_t n, kel_vc_ProjectivePairSums* pairs, double* params, double* mean, double* scale) {
  resetGrid(n, pairs, params);
  for (size_t k = 0; k < paramRecords(n); ++k) {
    memcpy(mean + kParams * k, kIdentity, sizeof kIdentity);
    memcpy(scale + kParams * k, kDefaultScale, sizeof kDefaultScale);
  }
}

bool validNode(const State* s, int32_t i) { return i >= 1 && i < s->nodeCount; }

// L D L^T with unit lower L of the upper triangle (L into the lower triangle,
// D onto the diagonal), then the solution of A d = b in place in d. Negative
// pivots pass; a pivot below 1e-8 in magnitude, or not a number, gives 1.
int32_t ldltSolve(double* a, const double* b, double* d, size_t n) {
  for (size_t l = 0; l < n; ++l) {
    double pivot = a[l * n + l];
    for (size_t m = 0; m < l; ++m) pivot -= a[l * n + m] * a[l * n + m] * a[m * n + m];
    if (!(absolute(pivot) >= 1e-8)) return KEL_VC_SOLVER_PIVOT_TOO_SMALL;
    a[l * n + l] = pivot;
    for (size_t v = l + 1; v < n; ++v) {
      double x = a[l * n + v];
      for (size_t m = 0; m < l; ++m) x -= a[l * n + m] * a[m * n + m] * a[v * n + m];
      a[v * n + l] = x / pivot;
    }
  }
  for (size_t j = 0; j < n; ++j) {
    double y = b[j];
    for (size_t m = 0; m < j; ++m) y -= a[j * n + m] * d[m];
    d[j] = y;
  }
  for (size_t j = 0; j < n; ++j) d[j] /= a[j * n + j];
  for (size_t l = n; l-- > 0;) {
    double x = d[l];
    for (size_t m = l + 1; m < n; ++m) x -= a[m * n + l] * d[m];
    d[l] = x;
  }
  return KEL_VC_SOLVER_SOLVED;
}

// The normal equations with the prior terms at the current parameters.
void assemble(const State* s, double* a, double* rhs, const double* q, const double* c, size_t size) {
  memset(a, 0, size * size * sizeof(double));
  memset(rhs, 0, size * sizeof(double));
  const size_t free = freeNodes(s->nodeCount);
  for (size_t k = 0; k < free; ++k) {
    for (size_t l = k; l < free; ++l) {
      // Cell (k, k) is the pair (0, k + 1), cell (k, l) the pair (k + 1, l + 1).
      const kel_vc_ProjectivePairSums* record = s->pairs + k * free + l;
      const double* own = s->params + kParams * k;
      const double* other = k == l ? NULL : s->params + kParams * l;
      double g[2 * kParams];
      addRecord(a, size, record, k == l ? 0 : (int32_t)k + 1, (int32_t)l + 1, s->params, g, g + kParams);
      const double half = kel_vc_SolverProjectivePrior_pairEnergy(record, own, other) / 2.0;
      // The record's unknowns: node k's eight, then node l's for a pair of
      // two free nodes; in increasing order, so p <= r stays upper.
      const int count = k == l ? kParams : 2 * kParams;
      size_t index[2 * kParams];
      for (int p = 0; p < count; ++p) index[p] = p < kParams ? kParams * k + p : kParams * l + (p - kParams);
      for (int p = 0; p < count; ++p) {
        const size_t ip = index[p];
        for (int r = p; r < count; ++r) {
          const size_t ir = index[r];
          double prior = q[ip] * q[ir];
          if (r == p) prior = c[ip] + prior;
          a[ip * size + ir] += g[p] * q[ir] + q[ip] * g[r] + half * prior;
        }
        rhs[ip] -= g[p] + half * q[ip];
      }
    }
  }
}


}  // namespace

extern "C" {

// Every slot but setGeometry: the model has no camera.
const kel_vc_SolverModel kel_vc_SolverProjectivePrior_model = {
    sizeof(kel_vc_SolverProjectivePrior),
    {kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_init>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_destroy>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_setup>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_clear>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_resize>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_copy>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_addPairInt>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_addPairQ15>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_addPairDouble>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_solve>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_getHomographyQ15>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_getTransform>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_setPriorHomographyQ15>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_setPriorTransform>::call,
     NULL,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_getStatus>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjectivePrior_clearPair>::call},
};

kel_com_Status kel_vc_SolverProjectivePrior_init(kel_vc_SolverProjectivePrior* s, kel_com_MemCtx* mem) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(s, 0, sizeof *s);
  s->status = KEL_VC_SOLVER_NOT_SOLVED;
  s->mem = mem;
  return KEL_COM_OK;
}

void kel_vc_SolverProjectivePrior_freeArrays(kel_vc_SolverProjectivePrior* s) {
  if (s == NULL) return;
  kel_com_Mem_free(s->mem, s->pairs);
  kel_com_Mem_free(s->mem, s->params);
  kel_com_Mem_free(s->mem, s->mean);
  kel_com_Mem_free(s->mem, s->scale);
  s->pairs = NULL;
  s->params = NULL;
  s->mean = NULL;
  s->scale = NULL;
}

kel_com_Status kel_vc_SolverProjectivePrior_destroy(kel_vc_SolverProjectivePrior* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_SolverProjectivePrior_freeArrays(s);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjectivePrior_setup(kel_vc_SolverProjectivePrior* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_SolverProjectivePrior_freeArrays(s);
  s->nodeCount = n;
  double** const arrays[] = {&s->params, &s->mean, &s->scale};
  if (!allocate(s->mem, n, &s->pairs, arrays, 3)) return KEL_COM_ERROR_NO_MEMORY;
  return kel_vc_SolverProjectivePrior_clear(s);
}

kel_com_Status kel_vc_SolverProjectivePrior_clear(kel_vc_SolverProjectivePrior* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  setDefaults(s->nodeCount, s->pairs, s->params, s->mean, s->scale);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjectivePrior_resize(kel_vc_SolverProjectivePrior* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_ProjectivePairSums* pairs;
  double *params, *mean, *scale;
  double** const arrays[] = {&params, &mean, &scale};
  if (!allocate(s->mem, n, &pairs, arrays, 3)) return KEL_COM_ERROR_NO_MEMORY;
  setDefaults(n, pairs, params, mean, scale);
  // A state whose setup failed has nothing to keep.
  if (hasArrays(s)) {
    copyKept(n, pairs, params, s->nodeCount, s->pairs, s->params);
    const size_t kept = keptNodes(n, s->nodeCount);
    memcpy(mean, s->mean, kept * kParams * sizeof(double));
    memcpy(scale, s->scale, kept * kParams * sizeof(double));
  }
  kel_vc_SolverProjectivePrior_freeArrays(s);
  s->pairs = pairs;
  s->params = params;
  s->mean = mean;
  s->scale = scale;
  s->nodeCount = n;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjectivePrior_copy(kel_vc_SolverProjectivePrior* s,
                                                 const kel_vc_SolverProjectivePrior* source) {
  if (s == NULL || source == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(source)) return KEL_COM_ERROR_BAD_STATE;
  if (s == source) return KEL_COM_OK;
  if (s->nodeCount != source->nodeCount || !hasArrays(s)) {
    const kel_com_Status status = kel_vc_SolverProjectivePrior_setup(s, source->nodeCount);
    if (status != KEL_COM_OK) return status;
  }
  const size_t doubles = paramRecords(s->nodeCount) * kParams * sizeof(double);
  memcpy(s->pairs, source->pairs, gridRecords(s->nodeCount) * sizeof(kel_vc_ProjectivePairSums));
  memcpy(s->params, source->params, doubles);
  memcpy(s->mean, source->mean, doubles);
  memcpy(s->scale, source->scale, doubles);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjectivePrior_addPairDouble(kel_vc_SolverProjectivePrior* s, int32_t i, int32_t j,
                                                          double xi, double yi, double xj, double yj, double w) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  return addPair(s->nodeCount, s->pairs, i, j, xi, yi, xj, yj, w);
}

kel_com_Status kel_vc_SolverProjectivePrior_addPairInt(kel_vc_SolverProjectivePrior* s, int32_t i, int32_t xi,
                                                       int32_t yi, int32_t j, int32_t xj, int32_t yj, int32_t w) {
  return kel_vc_SolverProjectivePrior_addPairDouble(s, i, j, (double)xi, (double)yi, (double)xj, (double)yj,
                                                    (double)w);
}

kel_com_Status kel_vc_SolverProjectivePrior_addPairQ15(kel_vc_SolverProjectivePrior* s, int32_t i, int32_t xi,
                                                       int32_t yi, int32_t j, int32_t xj, int32_t yj, int32_t w) {
  const double q = 1.0 / 32768.0;
  return kel_vc_SolverProjectivePrior_addPairDouble(s, i, j, xi * q, yi * q, xj * q, yj * q, w * q);
}

kel_com_Status kel_vc_SolverProjectivePrior_solve(kel_vc_SolverProjectivePrior* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  s->status = KEL_VC_SOLVER_SOLVED;
  const size_t free = freeNodes(s->nodeCount);
  if (free == 0) return KEL_COM_OK;
  const size_t size = kParams * free;
  // Matrix, right side, saved parameters, step, q and c.
  double* work = (double*)kel_com_Mem_malloc(s->mem, (size * size + 5 * size) * sizeof(double));
  if (work == NULL) {
    s->status = KEL_VC_SOLVER_NO_WORK_MEMORY;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  double* a = work;
  double* rhs = a + size * size;
  double* saved = rhs + size;
  double* d = saved + size;
  double* q = d + size;
  double* c = q + size;
  s->status = iterate(s->params, saved, d, size, [&] {
    for (size_t t = 0; t < size; ++t) {
      const double s2 = s->scale[t] * s->scale[t];
      q[t] = 2.0 * (s->params[t] - s->mean[t]) / s2;
      c[t] = 2.0 / s2;
    }
    assemble(s, a, rhs, q, c, size);
    return ldltSolve(a, rhs, d, size);
  });
  kel_com_Mem_free(s->mem, work);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjectivePrior_getTransform(kel_vc_SolverProjectivePrior* s, kel_vc_Transform* out,
                                                         int32_t i) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Without arrays only node 0 has a transform.
  return getTransform(hasArrays(s) ? s->nodeCount : 1, s->params, out, i);
}

kel_com_Status kel_vc_SolverProjectivePrior_getHomographyQ15(kel_vc_SolverProjectivePrior* s,
                                                             kel_vc_HomographyQ15* out, int32_t i) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return getHomographyQ15(hasArrays(s) ? s->nodeCount : 1, s->params, out, i);
}

kel_com_Status kel_vc_SolverProjectivePrior_setPriorTransform(kel_vc_SolverProjectivePrior* s,
                                                              const kel_vc_Transform* in, int32_t i) {
  if (s == NULL || in == NULL || !validNode(s, i)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  double* h = s->params + kParams * (size_t)(i - 1);
  paramsFromTransform(h, in->m);
  // The mean follows the parameters also when a degenerate input left them.
  memcpy(s->mean + kParams * (size_t)(i - 1), h, kParams * sizeof(double));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjectivePrior_setPriorHomographyQ15(kel_vc_SolverProjectivePrior* s,
                                                                  const kel_vc_HomographyQ15* in, int32_t i) {
  if (s == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform t;
  transformFromQ15(&t, in);
  return kel_vc_SolverProjectivePrior_setPriorTransform(s, &t, i);
}

kel_com_Status kel_vc_SolverProjectivePrior_getStatus(kel_vc_SolverProjectivePrior* s, int32_t* out) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = s->status;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjectivePrior_clearPair(kel_vc_SolverProjectivePrior* s, int32_t i, int32_t j) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  return clearPair(s->nodeCount, s->pairs, i, j);
}

kel_com_Status kel_vc_SolverProjectivePrior_setPriorTerms(kel_vc_SolverProjectivePrior* s, const double* terms,
                                                          int32_t i) {
  return kel_vc_SolverProjectivePrior_setPriorScale(s, terms, i);
}

kel_com_Status kel_vc_SolverProjectivePrior_setPriorScale(kel_vc_SolverProjectivePrior* s, const double* scales,
                                                          int32_t i) {
  if (s == NULL || scales == NULL || !validNode(s, i)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  memcpy(s->scale + kParams * (size_t)(i - 1), scales, kParams * sizeof(double));
  return KEL_COM_OK;
}

double kel_vc_SolverProjectivePrior_pairEnergy(const kel_vc_ProjectivePairSums* record, const double* own,
                                               const double* other) {
  return energy(record, own, other);
}

}  // extern "C"

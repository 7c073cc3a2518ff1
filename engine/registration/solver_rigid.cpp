// Solver model type 0: planar rigid motions by Gauss-Newton over pair sums.
//
// The energy is E = sum of w * |R(theta_k) a + t_k - R(theta_l) b - t_l|^2
// over the correspondences of nodes k < l, node 0 fixed at the identity.
// Expanding the square leaves thirteen weighted moments per node pair, so
// those are all the model keeps. The rotation makes the problem non-linear:
// every solve iterates from zero parameters.
#include "engine/registration/solver_rigid.h"

#include <string.h>

#include "common/base/math.h"
#include "engine/registration/solver_linear.h"

namespace {

using namespace kel_vc_registration;

typedef kel_vc_SolverRigid State;

constexpr int kSums = KEL_VC_SOLVER_RIGID_PAIR_SUMS;
constexpr int kMaxIterations = 100;
constexpr double kConverged = 1e-8;

State* of(void* state) { return static_cast<State*>(state); }

size_t pairDoubles(int32_t n) { return (size_t)n * (size_t)n * kSums; }
size_t paramDoubles(int32_t n) { return 3 * (size_t)n; }

double* record(const State* s, int32_t k, int32_t l) {
  return s->pairs + ((size_t)k * (size_t)s->nodeCount + (size_t)l) * kSums;
}

bool hasArrays(const State* s) { return s->pairs != NULL; }

bool validNode(const State* s, int32_t i) { return i >= 0 && i < s->nodeCount; }

void setCount(State* s, int32_t n) {
  s->nodeCount = n;
  s->nodeCountCopy = n;
}

// Fresh zeroed arrays for n nodes into pairs and params; false (both NULL)
// when an allocation fails.
bool allocFor(kel_com_MemCtx* mem, int32_t n, double** pairs, double** params) {
  double** const arrays[] = {pairs, params};
  const size_t counts[] = {pairDoubles(n), paramDoubles(n)};
  return allocArrays(mem, arrays, counts, 2);
}

void release(State* s) {
  double** const arrays[] = {&s->pairs, &s->params};
  freeArrays(s->mem, arrays, 2);
  setCount(s, 0);
}

// The thirteen sums of one correspondence, a the point of the lower node. The
// integer path forms its products in 32-bit arithmetic before they become
// doubles; the double path in doubles.
template <typename T>
void accumulate(double* r, T w, T xa, T ya, T xb, T yb) {
  const T wxa = product(w, xa), wya = product(w, ya), wxb = product(w, xb), wyb = product(w, yb);
  r[0] += (double)w;
  r[1] += (double)product(wxa, xa);
  r[2] += (double)product(wya, ya);
  r[3] += (double)product(wxb, xb);
  r[4] += (double)product(wyb, yb);
  r[5] += (double)wxa;
  r[6] += (double)wya;
  r[7] += (double)wxb;
  r[8] += (double)wyb;
  r[9] += (double)product(wxa, xb);
  r[10] += (double)product(wxa, yb);
  r[11] += (double)product(wya, xb);
  r[12] += (double)product(wya, yb);
}

template <typename T>
kel_com_Status addPair(State* s, int32_t i, T xi, T yi, int32_t j, T xj, T yj, T w) {
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  // A bad index would write outside the sums: refused, nothing added.
  if (i == j || !validNode(s, i) || !validNode(s, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i < j) {
    accumulate(record(s, i, j), w, xi, yi, xj, yj);
  } else {
    accumulate(record(s, j, i), w, xj, yj, xi, yi);
  }
  return KEL_COM_OK;
}

kel_com_Status rigidInit(void* state, kel_com_MemCtx* mem) {
  State* s = of(state);
  memset(s, 0, sizeof *s);
  s->status = KEL_VC_SOLVER_NOT_SOLVED;
  s->mem = mem;
  return KEL_COM_OK;
}

kel_com_Status rigidDestroy(void* state) {
  release(of(state));
  return KEL_COM_OK;
}

kel_com_Status rigidSetup(void* state, int32_t n) {
  State* s = of(state);
  release(s);
  const kel_com_Status status = checkNodeCount(n);
  if (status != KEL_COM_OK) return status;
  if (!allocFor(s->mem, n, &s->pairs, &s->params)) return KEL_COM_ERROR_NO_MEMORY;
  setCount(s, n);
  return KEL_COM_OK;
}

kel_com_Status rigidClear(void* state) {
  State* s = of(state);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  memset(s->pairs, 0, pairDoubles(s->nodeCount) * sizeof(double));
  memset(s->params, 0, paramDoubles(s->nodeCount) * sizeof(double));
  return KEL_COM_OK;
}

kel_com_Status rigidResize(void* state, int32_t n) {
  State* s = of(state);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  const kel_com_Status status = checkNodeCount(n);
  if (status != KEL_COM_OK) return status;
  if (n == s->nodeCount) return KEL_COM_OK;
  double *pairs, *params;
  if (!allocFor(s->mem, n, &pairs, &params)) return KEL_COM_ERROR_NO_MEMORY;
  const int32_t kept = n < s->nodeCount ? n : s->nodeCount;
  for (int32_t k = 0; k < kept; ++k) {
    for (int32_t l = k + 1; l < kept; ++l) {
      memcpy(pairs + ((size_t)k * (size_t)n + (size_t)l) * kSums, record(s, k, l), kSums * sizeof(double));
    }
  }
  memcpy(params, s->params, paramDoubles(kept) * sizeof(double));
  release(s);
  s->pairs = pairs;
  s->params = params;
  setCount(s, n);
  return KEL_COM_OK;
}

kel_com_Status rigidCopy(void* state, const void* source) {
  State* s = of(state);
  const State* src = static_cast<const State*>(source);
  if (!hasArrays(src)) return KEL_COM_ERROR_BAD_STATE;
  if (s == src) return KEL_COM_OK;
  if (!hasArrays(s) || s->nodeCount != src->nodeCount) {
    const kel_com_Status status = rigidSetup(s, src->nodeCount);
    if (status != KEL_COM_OK) return status;
  }
  memcpy(s->pairs, src->pairs, pairDoubles(s->nodeCount) * sizeof(double));
  memcpy(s->params, src->params, paramDoubles(s->nodeCount) * sizeof(double));
  return KEL_COM_OK;
}

kel_com_Status rigidAddPairInt(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                               int32_t w) {
  return addPair<int32_t>(of(state), i, xi, yi, j, xj, yj, w);
}

kel_com_Status rigidAddPairDouble(void* state, int32_t i, int32_t j, double xi, double yi, double xj, double yj,
                                  double w) {
  // A non-finite value would spoil the sums for good: refused.
  if (!isFinite(xi) || !isFinite(yi) || !isFinite(xj) || !isFinite(yj) || !isFinite(w)) {
    return hasArrays(of(state)) ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_BAD_STATE;
  }
  return addPair<double>(of(state), i, xi, yi, j, xj, yj, w);
}

kel_com_Status rigidAddPairQ15(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                               int32_t w) {
  const double q = 1.0 / 32768.0;
  return rigidAddPairDouble(state, i, j, xi * q, yi * q, xj * q, yj * q, w * q);
}

// Fills records l * n + k from k * n + l with the two points' roles
// exchanged. The mixed sums enter the solve only as P = s9 + s12 and
// Q = s10 - s11, so negating s10 and s11 in place exchanges them exactly.
void mirror(State* s) {
  const int32_t n = s->nodeCount;
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t l = k + 1; l < n; ++l) {
      const double* r = record(s, k, l);
      double* m = record(s, l, k);
      m[0] = r[0];
      m[1] = r[3];
      m[2] = r[4];
      m[3] = r[1];
      m[4] = r[2];
      m[5] = r[7];
      m[6] = r[8];
      m[7] = r[5];
      m[8] = r[6];
      m[9] = r[9];
      m[10] = -r[10];
      m[11] = -r[11];
      m[12] = r[12];
    }
  }
}

// The Gauss-Newton normal equations (J^T W J) d = -J^T W e of E linearised at
// the current parameters: h (size x size, upper triangle) and g. cs holds
// cos and sin of every node's angle.
void assemble(const State* s, const double* cs, double* h, double* g, size_t size) {
  const int32_t n = s->nodeCount;
  memset(h, 0, size * size * sizeof(double));
  memset(g, 0, size * sizeof(double));
  for (int32_t j = 1; j < n; ++j) {
    const size_t uj = 3 * (size_t)(j - 1);
    const double cj = cs[2 * j], sj = cs[2 * j + 1];
    const double* pj = s->params + 3 * j;
    double* row0 = h + uj * size;  // theta_j
    double* row1 = row0 + size;    // tx_j
    double* row2 = row1 + size;    // ty_j
    for (int32_t k = 0; k < n; ++k) {
      if (k == j) continue;
      const double* r = record(s, j, k);
      const double ck = cs[2 * k], sk = cs[2 * k + 1];
      const double* pk = s->params + 3 * k;
      const double p = r[9] + r[12], q = r[10] - r[11];
      const double thetaX = -sj * r[5] - cj * r[6];  // sum of w times d(R_j a)/d theta_j
      const double thetaY = cj * r[5] - sj * r[6];
      row0[uj] += r[1] + r[2];
      row0[uj + 1] += thetaX;
      row0[uj + 2] += thetaY;
      row1[uj + 1] += r[0];
      row2[uj + 2] += r[0];
      const double turn = pk[0] - pj[0];
      g[uj] -= (pj[1] - pk[1]) * thetaX + (pj[2] - pk[2]) * thetaY -
               (kel_com_Math_sin(turn) * p + kel_com_Math_cos(turn) * q);
      g[uj + 1] -= cj * r[5] - sj * r[6] + r[0] * pj[1] - (ck * r[7] - sk * r[8]) - r[0] * pk[1];
      g[uj + 2] -= sj * r[5] + cj * r[6] + r[0] * pj[2] - (sk * r[7] + ck * r[8]) - r[0] * pk[2];
      if (k == 0) continue;
      const size_t uk = 3 * (size_t)(k - 1);
      row0[uk] += (cj * sk - sj * ck) * q - (cj * ck + sj * sk) * p;
      row0[uk + 1] += sj * r[5] + cj * r[6];
      row0[uk + 2] += sj * r[6] - cj * r[5];
      row1[uk] += sk * r[7] + ck * r[8];
      row1[uk + 1] -= r[0];
      row2[uk] += sk * r[8] - ck * r[7];
      row2[uk + 2] -= r[0];
    }
  }
}

kel_com_Status rigidSolve(void* state) {
  State* s = of(state);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  const int32_t n = s->nodeCount;
  const size_t size = 3 * (size_t)(n - 1);
  s->status = KEL_VC_SOLVER_SOLVED;
  // Normal matrix, factor diagonal, right-hand side, increments, then cos
  // and sin of every node's angle.
  double* work = allocDoubles(s->mem, size * size + 3 * size + 2 * (size_t)n);
  if (work == NULL) {
    s->status = KEL_VC_SOLVER_NO_WORK_MEMORY;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  double* h = work;
  double* diag = h + size * size;
  double* g = diag + size;
  double* d = g + size;
  double* cs = d + size;
  memset(s->params, 0, paramDoubles(n) * sizeof(double));
  mirror(s);
  for (int iteration = 1;; ++iteration) {
    for (int32_t k = 0; k < n; ++k) {
      cs[2 * k] = kel_com_Math_cos(s->params[3 * k]);
      cs[2 * k + 1] = kel_com_Math_sin(s->params[3 * k]);
    }
    assemble(s, cs, h, g, size);
    // A failed factorisation keeps the parameters of the previous iteration.
    const int32_t outcome = solveLdlt(h, diag, d, g, size);
    if (outcome != KEL_VC_SOLVER_SOLVED) {
      s->status = outcome;
      break;
    }
    double change = 0.0;
    for (size_t u = 0; u < size; ++u) {
      s->params[3 + u] += d[u];
      change = largerChange(change, d[u] < 0.0 ? -d[u] : d[u]);
    }
    const int32_t stop = stepOutcome(change, kConverged, iteration, kMaxIterations);
    if (stop >= 0) {
      s->status = stop;
      break;
    }
  }
  kel_com_Mem_free(s->mem, work);
  return KEL_COM_OK;
}

kel_com_Status rigidGetTransform(void* state, kel_vc_Transform* out, int32_t i) {
  State* s = of(state);
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i == 0) return kel_vc_Transform_setIdentity(out);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (!validNode(s, i)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The inverse of the node's motion: reference coordinates into node i.
  const double* p = s->params + 3 * (size_t)i;
  const double co = kel_com_Math_cos(p[0]), si = kel_com_Math_sin(p[0]);
  const double q = co * co + si * si;
  const double c = co / q, sn = si / q, tx = p[1], ty = p[2];
  out->m[0] = c;
  out->m[1] = sn;
  out->m[2] = -(c * tx + sn * ty);
  out->m[3] = -sn;
  out->m[4] = c;
  out->m[5] = sn * tx - c * ty;
  out->m[6] = 0.0;
  out->m[7] = 0.0;
  out->m[8] = 1.0;
  return KEL_COM_OK;
}

kel_com_Status rigidGetHomographyQ15(void* state, kel_vc_HomographyQ15* out, int32_t i) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform t;
  const kel_com_Status status = rigidGetTransform(state, &t, i);
  if (status != KEL_COM_OK) return status;
  planarHomographyQ15(out, &t);
  return KEL_COM_OK;
}

kel_com_Status rigidGetStatus(void* state, int32_t* out) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = of(state)->status;
  return KEL_COM_OK;
}

kel_com_Status rigidClearPair(void* state, int32_t i, int32_t j) {
  State* s = of(state);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (!validNode(s, i) || !validNode(s, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(record(s, i, j), 0, kSums * sizeof(double));
  memset(record(s, j, i), 0, kSums * sizeof(double));
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

const kel_vc_SolverModel kel_vc_SolverRigid_model = {
    sizeof(kel_vc_SolverRigid),
    {rigidInit, rigidDestroy, rigidSetup, rigidClear, rigidResize, rigidCopy, rigidAddPairInt, rigidAddPairQ15,
     rigidAddPairDouble, rigidSolve, rigidGetHomographyQ15, rigidGetTransform, ignorePriorHomographyQ15,
     ignorePriorTransform, NULL, rigidGetStatus, rigidClearPair},
};

}  // extern "C"

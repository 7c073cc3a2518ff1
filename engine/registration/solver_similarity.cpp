// Solver model type 1: planar similarities by one linear least-squares solve.
//
// The energy is E = sum of w * |T_k(p) - T_l(q)|^2 over the correspondences
// of nodes k < l, node 0 fixed at the identity. With T(p) = A(p) u for the
// unknowns u = (a, b, tx, ty), A(p) = [[px, -py, 1, 0], [py, px, 0, 1]], the
// normal equations gather A(p)^T A(p) on the diagonal blocks, -A(p)^T A(q) on
// the block of two free nodes and A(q)^T p on the right-hand side of a node
// paired with node 0; each of those 4x4 blocks has only seven distinct sums.
#include "engine/registration/solver_similarity.h"

#include <string.h>

#include "engine/registration/solver_linear.h"

namespace {

using namespace kel_vc_registration;

typedef kel_vc_SolverSimilarity State;

constexpr int kBlock = KEL_VC_SOLVER_SIMILARITY_BLOCK;
// Below this a^2 + b^2 the similarity has no inverse worth handing out.
constexpr double kDegenerate = 1e-8;

State* of(void* state) { return static_cast<State*>(state); }

size_t blockDoubles(int32_t m) { return (size_t)m * (size_t)m * kBlock; }
size_t nodeDoubles(int32_t m) { return 4 * (size_t)m; }

double* block(const State* s, int32_t k, int32_t l) {
  return s->blocks + ((size_t)k * (size_t)s->freeNodes + (size_t)l) * kBlock;
}

bool hasArrays(const State* s) { return s->blocks != NULL; }

bool validNode(const State* s, int32_t i) { return i >= 0 && i < s->nodeCount; }

// Fresh zeroed arrays for m free nodes; false (all NULL) when an allocation
// fails. The parameters are zeroed too, so that a result read before the
// first solve is a defined (degenerate) one.
bool allocFor(kel_com_MemCtx* mem, int32_t m, double** blocks, double** rhs, double** params) {
  double** const arrays[] = {blocks, rhs, params};
  const size_t counts[] = {blockDoubles(m), nodeDoubles(m), nodeDoubles(m)};
  return allocArrays(mem, arrays, counts, 3);
}

void setCount(State* s, int32_t n) {
  s->nodeCount = n;
  s->freeNodes = n > 0 ? n - 1 : 0;
}

void release(State* s) {
  double** const arrays[] = {&s->blocks, &s->rhs, &s->params};
  freeArrays(s->mem, arrays, 3);
  setCount(s, 0);
}

// The sums of one correspondence, p the point of the lower node k, q that of
// node l. The integer path forms its products in 32-bit arithmetic before
// they become doubles; the double path in doubles.
template <typename T>
void accumulate(State* s, int32_t k, int32_t l, T w, T px, T py, T qx, T qy) {
  const auto addOwn = [s, w](int32_t node, T rx, T ry) {
    double* b = block(s, node - 1, node - 1);
    b[0] += (double)product(w, sum(product(rx, rx), product(ry, ry)));
    b[2] += (double)product(w, rx);
    b[3] += (double)product(w, ry);
    b[6] += (double)w;
  };
  if (k > 0) addOwn(k, px, py);
  addOwn(l, qx, qy);
  const double dot = (double)product(w, sum(product(px, qx), product(py, qy)));
  const double cross = (double)product(w, difference(product(qx, py), product(px, qy)));
  if (k == 0) {
    double* g = s->rhs + 4 * (size_t)(l - 1);
    g[0] += dot;
    g[1] += cross;
    g[2] += (double)product(w, px);
    g[3] += (double)product(w, py);
    return;
  }
  double* b = block(s, k - 1, l - 1);
  b[0] -= dot;
  b[1] -= cross;
  b[2] -= (double)product(w, px);
  b[3] -= (double)product(w, py);
  b[4] -= (double)product(w, qx);
  b[5] -= (double)product(w, qy);
  b[6] -= (double)w;
}

template <typename T>
kel_com_Status addPair(State* s, int32_t i, T xi, T yi, int32_t j, T xj, T yj, T w) {
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  // A bad index would write outside the sums: refused, nothing added.
  if (i == j || !validNode(s, i) || !validNode(s, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i < j) {
    accumulate(s, i, j, w, xi, yi, xj, yj);
  } else {
    accumulate(s, j, i, w, xj, yj, xi, yi);
  }
  return KEL_COM_OK;
}

kel_com_Status similarityInit(void* state, kel_com_MemCtx* mem) {
  State* s = of(state);
  memset(s, 0, sizeof *s);
  s->status = KEL_VC_SOLVER_NOT_SOLVED;
  s->mem = mem;
  return KEL_COM_OK;
}

kel_com_Status similarityDestroy(void* state) {
  release(of(state));
  return KEL_COM_OK;
}

kel_com_Status similaritySetup(void* state, int32_t n) {
  State* s = of(state);
  release(s);
  const kel_com_Status status = checkNodeCount(n);
  if (status != KEL_COM_OK) return status;
  if (!allocFor(s->mem, n - 1, &s->blocks, &s->rhs, &s->params)) return KEL_COM_ERROR_NO_MEMORY;
  setCount(s, n);
  return KEL_COM_OK;
}

kel_com_Status similarityClear(void* state) {
  State* s = of(state);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  memset(s->blocks, 0, blockDoubles(s->freeNodes) * sizeof(double));
  memset(s->rhs, 0, nodeDoubles(s->freeNodes) * sizeof(double));
  return KEL_COM_OK;
}

kel_com_Status similarityResize(void* state, int32_t n) {
  State* s = of(state);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  const kel_com_Status status = checkNodeCount(n);
  if (status != KEL_COM_OK) return status;
  if (n == s->nodeCount) return KEL_COM_OK;
  const int32_t m = n - 1;
  double *blocks, *rhs, *params;
  if (!allocFor(s->mem, m, &blocks, &rhs, &params)) return KEL_COM_ERROR_NO_MEMORY;
  const int32_t kept = m < s->freeNodes ? m : s->freeNodes;
  for (int32_t k = 0; k < kept; ++k) {
    for (int32_t l = k; l < kept; ++l) {
      memcpy(blocks + ((size_t)k * (size_t)m + (size_t)l) * kBlock, block(s, k, l), kBlock * sizeof(double));
    }
  }
  memcpy(rhs, s->rhs, nodeDoubles(kept) * sizeof(double));
  memcpy(params, s->params, nodeDoubles(kept) * sizeof(double));
  release(s);
  s->blocks = blocks;
  s->rhs = rhs;
  s->params = params;
  setCount(s, n);
  return KEL_COM_OK;
}

kel_com_Status similarityCopy(void* state, const void* source) {
  State* s = of(state);
  const State* src = static_cast<const State*>(source);
  if (!hasArrays(src)) return KEL_COM_ERROR_BAD_STATE;
  if (s == src) return KEL_COM_OK;
  if (!hasArrays(s) || s->nodeCount != src->nodeCount) {
    const kel_com_Status status = similaritySetup(s, src->nodeCount);
    if (status != KEL_COM_OK) return status;
  }
  memcpy(s->blocks, src->blocks, blockDoubles(s->freeNodes) * sizeof(double));
  memcpy(s->rhs, src->rhs, nodeDoubles(s->freeNodes) * sizeof(double));
  memcpy(s->params, src->params, nodeDoubles(s->freeNodes) * sizeof(double));
  return KEL_COM_OK;
}

kel_com_Status similarityAddPairInt(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj,
                                    int32_t yj, int32_t w) {
  return addPair<int32_t>(of(state), i, xi, yi, j, xj, yj, w);
}

kel_com_Status similarityAddPairDouble(void* state, int32_t i, int32_t j, double xi, double yi, double xj, double yj,
                                       double w) {
  // A non-finite value would spoil the sums for good: refused.
  if (!isFinite(xi) || !isFinite(yi) || !isFinite(xj) || !isFinite(yj) || !isFinite(w)) {
    return hasArrays(of(state)) ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_BAD_STATE;
  }
  return addPair<double>(of(state), i, xi, yi, j, xj, yj, w);
}

kel_com_Status similarityAddPairQ15(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj,
                                    int32_t yj, int32_t w) {
  const double q = 1.0 / 32768.0;
  return similarityAddPairDouble(state, i, j, xi * q, yi * q, xj * q, yj * q, w * q);
}

kel_com_Status similaritySolve(void* state) {
  State* s = of(state);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  const int32_t m = s->freeNodes;
  const size_t size = nodeDoubles(m);
  s->status = KEL_VC_SOLVER_SOLVED;
  double* work = allocDoubles(s->mem, size * size + 2 * size);
  if (work == NULL) {
    s->status = KEL_VC_SOLVER_NO_WORK_MEMORY;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  double* h = work;
  double* diag = h + size * size;
  double* x = diag + size;
  memset(h, 0, size * size * sizeof(double));
  for (int32_t k = 0; k < m; ++k) {
    for (int32_t l = k; l < m; ++l) {
      const double* b = block(s, k, l);
      const double rows[16] = {b[0], b[1], b[2], b[3], -b[1], b[0], -b[3], b[2],
                               b[4], -b[5], b[6], 0.0,  b[5],  b[4], 0.0,   b[6]};
      double* corner = h + 4 * (size_t)k * size + 4 * (size_t)l;
      for (int r = 0; r < 4; ++r) memcpy(corner + r * size, rows + 4 * r, 4 * sizeof(double));
    }
  }
  // A failed factorisation leaves the parameters of the previous solve.
  const int32_t outcome = solveLdlt(h, diag, x, s->rhs, size);
  if (outcome == KEL_VC_SOLVER_SOLVED) {
    memcpy(s->params, x, size * sizeof(double));
  }
  s->status = outcome;
  kel_com_Mem_free(s->mem, work);
  return KEL_COM_OK;
}

kel_com_Status similarityGetTransform(void* state, kel_vc_Transform* out, int32_t i) {
  State* s = of(state);
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i == 0) return kel_vc_Transform_setIdentity(out);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (!validNode(s, i)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The inverse similarity: reference coordinates into node i.
  const double* p = s->params + 4 * (size_t)(i - 1);
  const double a = p[0], b = p[1], tx = p[2], ty = p[3];
  const double d = a * a + b * b;
  if (!(d >= kDegenerate)) return KEL_COM_ERROR_FAILED;  // also not-a-number
  out->m[0] = a / d;
  out->m[1] = b / d;
  out->m[2] = -(a * tx + b * ty) / d;
  out->m[3] = -b / d;
  out->m[4] = a / d;
  out->m[5] = (b * tx - a * ty) / d;
  out->m[6] = 0.0;
  out->m[7] = 0.0;
  out->m[8] = 1.0;
  return KEL_COM_OK;
}

kel_com_Status similarityGetHomographyQ15(void* state, kel_vc_HomographyQ15* out, int32_t i) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform t;
  const kel_com_Status status = similarityGetTransform(state, &t, i);
  if (status == KEL_COM_ERROR_FAILED) {
    // A degenerate node: the identity with its first two rows cleared.
    memset(t.m, 0, 6 * sizeof(double));
  } else if (status != KEL_COM_OK) {
    return status;
  }
  planarHomographyQ15(out, &t);
  return status;
}

kel_com_Status similarityGetStatus(void* state, int32_t* out) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = of(state)->status;
  return KEL_COM_OK;
}

kel_com_Status similarityClearPair(void*, int32_t, int32_t) { return KEL_COM_ERROR_UNSUPPORTED; }

}  // namespace

extern "C" {

const kel_vc_SolverModel kel_vc_SolverSimilarity_model = {
    sizeof(kel_vc_SolverSimilarity),
    {similarityInit, similarityDestroy, similaritySetup, similarityClear, similarityResize, similarityCopy,
     similarityAddPairInt, similarityAddPairQ15, similarityAddPairDouble, similaritySolve,
     similarityGetHomographyQ15, similarityGetTransform, NULL, NULL, NULL, similarityGetStatus,
     similarityClearPair},
};

}  // extern "C"
